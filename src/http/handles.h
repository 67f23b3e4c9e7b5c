#pragma once

// libcurl's handles behind the transport's types; only this folder sees them.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "http/transport.h"
#include "http/trust.h"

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

// Whether `url`'s scheme is https, in any case. A prefix test: cheap enough
// for every request, and the URL has been checked before it is sent.
bool IsHTTPS(const std::string& url);

// The deadline of a transfer that must keep moving bytes. Its callbacks
// re-arm it; the thread that performs the transfer checks it between polls.
class StallGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // A zero period never expires; an empty clock is the steady clock.
  StallGuard(std::chrono::nanoseconds period, StallClock clock);

  void Rearm();
  bool Expired() const;
  // How long a poll may wait, at most `limit`, without sleeping past the deadline.
  int PollMillis(int limit) const;
  std::chrono::nanoseconds Period() const { return period_; }

 private:
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

  std::chrono::nanoseconds period_;
  StallClock clock_;
  Clock::time_point deadline_;
};

// The proxies the environment names, as libcurl reads them: http_proxy
// (never HTTP_PROXY) for http, https_proxy or HTTPS_PROXY for https, else
// all_proxy or ALL_PROXY; hosts in no_proxy or NO_PROXY go direct. An empty
// variable counts as unset; an empty proxy means none.
struct Proxies {
  std::string HTTP;
  std::string HTTPS;
  std::string Bypass;

  static Proxies FromEnvironment();
  // The proxy for `url`, by its scheme.
  const std::string& For(const std::string& url) const;
};

// What every connection of a Transport shares: DNS answers, TLS sessions,
// the certificate authorities that peers must chain to and the proxies.
struct Transport::Share {
  // Takes the trust to use, or why the environment's cannot be used.
  explicit Share(sdkerrors::Result<Trust> chosen);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLSH* handle = nullptr;
  Trust trust;
  // Why the environment's trust cannot be used; every request fails with it.
  sdkerrors::Error trustError;
  // Read once: libcurl would read the variables again for every request.
  Proxies proxies;
};

struct Connection::Handles {
  // `share` may be null; when given it must outlive the handles.
  explicit Handles(const Transport::Share* share);

  // Drops the pointers into the finished request's headers, body and
  // callbacks; the options every request shares stay set.
  void Release();

  // Sets how much of a request body is read at a time, once per change:
  // libcurl drops its upload buffer whenever the option is set.
  void UploadBufferSize(long size);

  // Names the proxy and the hosts that bypass it, once per change; null
  // for both lets libcurl read the environment itself.
  void UseProxy(const std::string* proxy, const std::string* bypass);

  // Performs the prepared transfer, waking at once when `ctx` ends. Returns
  // nothing when libcurl finished the transfer, the context's cause when the
  // context ended first, else a TransportError (also once `stall` expires).
  sdkerrors::Error Perform(const ctx::Context& ctx, const StallGuard& stall);

  const Transport::Share* share;
  CurlEasy easy;
  CurlMulti multi;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

 private:
  long uploadBufferSize_ = 0;
  const std::string* proxy_ = nullptr;
  const std::string* bypass_ = nullptr;
};

}  // namespace pelmora::http
