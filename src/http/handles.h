#pragma once

// libcurl's handles behind the transport's types; only this folder sees them.

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "http/transport.h"

namespace pelmora::http {

struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// Runs curl_global_init once per process; every handle's constructor calls it.
void initCurl();

// Adds one "Name: value" line to a header list (which may start empty).
sdkerrors::Error appendHeader(CurlSlist& list, const std::string& line);

// The DNS answers and TLS sessions every connection of a Transport shares.
struct Transport::Share {
  Share();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLSH* handle = nullptr;
};

struct Connection::Handles {
  // `share` may be null; when given it must outlive the handles.
  explicit Handles(const Transport::Share* share);

  // Clears every option of the last transfer (connections are kept) and
  // sets the ones every transfer needs: the share, no signals, HTTP(S) only,
  // and an error buffer that Perform reports from.
  void Reset();

  // Performs the prepared transfer, waking at once when `ctx` ends. Returns
  // nothing when libcurl finished the transfer, the context's cause when the
  // context ended first, else a TransportError.
  sdkerrors::Error Perform(const ctx::Context& ctx);

  const Transport::Share* share;
  CurlEasy easy;
  CurlMulti multi;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
};

}  // namespace pelmora::http
