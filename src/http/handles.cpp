/*
 * Wraps libcurl for the transport: one global init per process, a share handle whose DNS cache and
 * TLS sessions are guarded by per-kind mutexes, and easy and multi handles configured once and
 * reused. Perform drives one transfer through the multi interface, checking the context each turn,
 * waking from a poll when the context ends and failing when the stall guard expires. Failures
 * become TransportError values with libcurl's code and message, plus the trusted authorities for
 * TLS failures.
 */
#include "http/handles.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "http/tls_library.h"
#include "platform/environment.h"

namespace pelmora::http {

namespace {

// Upper bound of one wait; cancellation and libcurl's own timers wake earlier.
constexpr int pollTimeoutMillis = 1000;

template <class T>
T* checked(T* handle, const char* what) {
  if (!handle) throw std::runtime_error(std::string("libcurl: cannot create ") + what);
  return handle;
}

// Removes the easy handle from its multi handle on every way out.
class Attachment {
 public:
  // The handle is added here; the destructor removes it only if adding succeeded.
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy), code_(curl_multi_add_handle(multi, easy)) {}
  ~Attachment() {
    if (code_ == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  CURLMcode Code() const { return code_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode code_;
};

sdkerrors::Error multiError(CURLMcode code) {
  return sdkerrors::Make<TransportError>(CURLE_FAILED_INIT, curl_multi_strerror(code));
}

// The finished transfer's result code, once libcurl reports it.
bool finishedResult(CURLM* multi, CURLcode& result) {
  int remaining = 0;
  // With one easy handle attached, the first DONE message belongs to this transfer; other kinds
  // are skipped.
  while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
    if (message->msg == CURLMSG_DONE) {
      result = message->data.result;
      return true;
    }
  }
  return false;
}

// The named authorities in place of the system's, for the server and for a
// proxy spoken to over TLS alike. Null leaves a location out.
void trustOnly(CURL* handle, const Trust& trust) {
  auto orNull = [](const std::string& location) { return location.empty() ? nullptr : location.c_str(); };
  curl_easy_setopt(handle, CURLOPT_CAINFO, orNull(trust.BundleFile));
  curl_easy_setopt(handle, CURLOPT_CAPATH, orNull(trust.Folder));
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, orNull(trust.BundleFile));
  curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, orNull(trust.Folder));
}

// The first of `names` that is set and not empty, else "".
std::string firstSet(std::initializer_list<const char*> names) {
  // Names are tried in order, so a lowercase variable wins over its uppercase form; an empty value
  // counts as unset.
  for (const char* name : names) {
    auto value = platform::EnvironmentValue(name);
    if (value && !value->empty()) return *value;
  }
  return "";
}

// What the TLS library of this build needs on every handle, for the server
// and for a proxy spoken to over TLS alike.
void tlsOptions(CURL* handle, const TLSLibrary& library) {
  long options = library.RevocationBestEffort ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0;
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, options);
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS, options);
}

// Failures of a TLS handshake or of the peer's certificate: the message
// then says which authorities the peer was checked against.
bool isTLSFailure(CURLcode result) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // One mutex per kind of shared data; the access mode is ignored, so every lock is exclusive.
  static_cast<Transport::Share*>(self)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* self) {
  static_cast<Transport::Share*>(self)->locks[data].unlock();
}

}  // namespace

StallGuard::StallGuard(std::chrono::nanoseconds period, StallClock clock)
    : period_(period), clock_(std::move(clock)) {
  Rearm();
}

void StallGuard::Rearm() {
  // A zero or negative period turns the guard off; otherwise the deadline moves a full period past
  // now.
  if (period_ > std::chrono::nanoseconds::zero()) deadline_ = now() + period_;
}

bool StallGuard::Expired() const { return period_ > std::chrono::nanoseconds::zero() && now() >= deadline_; }

int StallGuard::PollMillis(int limit) const {
  if (period_ <= std::chrono::nanoseconds::zero()) return limit;
  // Rounded up and clamped: 250.3 ms left polls 251 ms, a passed deadline 0, more than `limit`
  // gives `limit`.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, limit));
}

void initCurl() {
  // A function-local static runs the global init once, even with concurrent callers; a failure is
  // kept and thrown on every call.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error("libcurl: global initialisation failed");
}

sdkerrors::Error appendHeader(CurlSlist& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (!extended) return sdkerrors::New("libcurl: out of memory for a header");
  // Released before reset, since on success `extended` is the same head and reset alone would free
  // the list just extended; on failure `list` still owns the old list.
  list.release();
  list.reset(extended);
  return {};
}

bool IsHTTPS(const std::string& url) {
  constexpr std::string_view scheme = "https:";
  return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

Proxies Proxies::FromEnvironment() {
  return {.HTTP = firstSet({"http_proxy", "all_proxy", "ALL_PROXY"}),
          .HTTPS = firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
          .Bypass = firstSet({"no_proxy", "NO_PROXY"})};
}

const std::string& Proxies::For(const std::string& url) const { return IsHTTPS(url) ? HTTPS : HTTP; }

Transport::Share::Share(sdkerrors::Result<Trust> chosen) : proxies(Proxies::FromEnvironment()) {
  initCurl();
  handle = checked(curl_share_init(), "a share handle");
  curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lockShared);
  curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlockShared);
  // `this` is the lock functions' data, so a Share must stay at one address while the handle
  // lives.
  curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // A failed trust choice is kept in trustError rather than thrown, and `trust` stays default.
  if (chosen) {
    trust = std::move(*chosen);
  } else {
    trustError = chosen.error();
  }
}

Transport::Share::~Share() { curl_share_cleanup(handle); }

Connection::Handles::Handles(const Transport::Share* share) : share(share) {
  initCurl();
  easy.reset(checked(curl_easy_init(), "an easy handle"));
  multi.reset(checked(curl_multi_init(), "a multi handle"));
  // What every request on this handle shares is set once, not per request.
  CURL* handle = easy.get();
  if (share) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share->handle);
    if (share->trust.Custom()) trustOnly(handle, share->trust);
  }
  tlsOptions(handle, ThisTLSLibrary());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl writes its detail message here, so errorBuffer must stay at this address while the
  // handle lives.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer.data());
  // Dot segments stay as built: removing them would aim the request at a parent resource.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // libcurl skips progress callbacks by default; 0 turns them on.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

void Connection::Handles::Release() {
  CURL* handle = easy.get();
  // Clears pointers into the finished request's objects, so the reused handle keeps none of them.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
}

void Connection::Handles::UploadBufferSize(long size) {
  if (size == uploadBufferSize_) return;
  curl_easy_setopt(easy.get(), CURLOPT_UPLOAD_BUFFERSIZE, size);
  uploadBufferSize_ = size;
}

void Connection::Handles::UseProxy(const std::string* proxy, const std::string* bypass) {
  // Compared by pointer, not content, so the same strings are not set again.
  if (proxy == proxy_ && bypass == bypass_) return;
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, bypass ? bypass->c_str() : nullptr);
  proxy_ = proxy;
  bypass_ = bypass;
}

sdkerrors::Error Connection::Handles::Perform(const ctx::Context& ctx, const StallGuard& stall) {
  CURLM* waiting = multi.get();
  // Cleared so an earlier transfer's message is never reported for this one.
  errorBuffer[0] = '\0';
  if (ctx.Done()) return ctx.Cause();
  // The wake-up only touches the multi handle, which outlives it.
  ctx::Registration wake = ctx.OnDone([waiting] { curl_multi_wakeup(waiting); });
  Attachment attached(waiting, easy.get());
  if (attached.Code() != CURLM_OK) return multiError(attached.Code());

  CURLcode result = CURLE_OK;
  for (;;) {
    // Checked every turn; each early return detaches the handle through Attachment's destructor.
    if (ctx.Done()) return ctx.Cause();
    int running = 0;
    CURLMcode code = curl_multi_perform(waiting, &running);
    if (code != CURLM_OK) return multiError(code);
    if (running == 0) break;
    if (stall.Expired()) {
      return sdkerrors::Make<TransportError>(
          CURLE_OPERATION_TIMEDOUT,
          "no bytes moved for " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stall.Period()).count()) + " ms");
    }
    // Waits for socket activity, a wake-up, or the sooner of the stall deadline and one second.
    code = curl_multi_poll(waiting, nullptr, 0, stall.PollMillis(pollTimeoutMillis), nullptr);
    if (code != CURLM_OK) return multiError(code);
  }
  if (!finishedResult(waiting, result)) {
    return sdkerrors::Make<TransportError>(CURLE_FAILED_INIT, "libcurl: transfer ended without a result");
  }
  if (result == CURLE_OK) return {};
  // If the context ended meanwhile, its cause is reported in place of libcurl's failure.
  if (ctx.Done()) return ctx.Cause();
  std::string detail = errorBuffer[0] != '\0' ? errorBuffer.data() : curl_easy_strerror(result);
  if (isTLSFailure(result)) {
    detail += " (trusting " + TrustSource(share ? share->trust : Trust{}, ThisTLSLibrary().SystemStore) + ")";
  }
  return sdkerrors::Make<TransportError>(result, std::move(detail));
}

}  // namespace pelmora::http
