#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace pelmora::client {

// Runs curl_global_init once per process; every constructor below calls it.
void InitCurl();

struct curlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct curlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct curlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, curlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, curlMultiCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, curlSlistFree>;

// Adds one "Name: value" line to a header list (which may start empty).
sdkerrors::Error AppendHeader(CurlSlist& list, const std::string& line);

// A libcurl failure: the result code and libcurl's most specific text.
class CurlError final : public sdkerrors::ErrorValue {
 public:
  CurlError(CURLcode code, std::string detail) : Code(code), Detail(std::move(detail)) {}
  std::string Message() const override { return Detail; }
  CURLcode Code;
  std::string Detail;
};

// DNS answers and TLS sessions shared by every handle of one HTTPClient.
// Live connections are not shared: libcurl does not support that across
// concurrently running threads.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;
  CURLSH* Get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_ = nullptr;
};

// An easy handle with the multi handle it always runs on. The multi handle
// keeps the connection cache, so connections survive from one transfer to
// the next on the same TransferHandle.
class TransferHandle {
 public:
  // `share` may be null; when given it must outlive the handle.
  explicit TransferHandle(const CurlShare* share);
  CURL* Easy() const { return easy_.get(); }

  // Clears every option of the last transfer (connections are kept) and
  // sets the ones every transfer needs: the share, no signals, HTTP(S) only,
  // and an error buffer that Perform reports from.
  void Reset();

  // Performs the prepared transfer, waking at once when `ctx` ends. Returns
  // nothing when libcurl finished the transfer, the context's cause when the
  // context ended first, else a CurlError.
  sdkerrors::Error Perform(const ctx::Context& ctx);

 private:
  const CurlShare* share_;
  CurlEasy easy_;
  CurlMulti multi_;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
};

// The HTTP transport of one command run, safe for concurrent use: it lends
// idle TransferHandles (with their open connections) to whichever thread
// needs one, and takes them back when the lease ends.
class HTTPClient {
 public:
  HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  class Lease {
   public:
    Lease(HTTPClient& owner, std::unique_ptr<TransferHandle> handle)
        : owner_(&owner), handle_(std::move(handle)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    TransferHandle& operator*() const { return *handle_; }
    TransferHandle* operator->() const { return handle_.get(); }

   private:
    HTTPClient* owner_;
    std::unique_ptr<TransferHandle> handle_;
  };

  // A freshly Reset handle, reused when one is idle.
  Lease Acquire();

 private:
  void giveBack(std::unique_ptr<TransferHandle> handle);

  CurlShare share_;
  std::mutex mu_;
  std::vector<std::unique_ptr<TransferHandle>> idle_;
};

}  // namespace pelmora::client
