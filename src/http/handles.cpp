#include "http/handles.h"

#include <algorithm>
#include <stdexcept>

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

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Transport::Share*>(self)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* self) {
  static_cast<Transport::Share*>(self)->locks[data].unlock();
}

}  // namespace

StallGuard::StallGuard(std::chrono::nanoseconds period) : period_(period) { Rearm(); }

void StallGuard::Rearm() {
  if (period_ > std::chrono::nanoseconds::zero()) deadline_ = Clock::now() + period_;
}

bool StallGuard::Expired() const { return period_ > std::chrono::nanoseconds::zero() && Clock::now() >= deadline_; }

int StallGuard::PollMillis(int limit) const {
  if (period_ <= std::chrono::nanoseconds::zero()) return limit;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, limit));
}

void initCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error("libcurl: global initialisation failed");
}

sdkerrors::Error appendHeader(CurlSlist& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (!extended) return sdkerrors::New("libcurl: out of memory for a header");
  list.release();
  list.reset(extended);
  return {};
}

Transport::Share::Share() {
  initCurl();
  handle = checked(curl_share_init(), "a share handle");
  curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lockShared);
  curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlockShared);
  curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  auto fromEnvironment = TrustFromEnvironment();
  if (fromEnvironment) {
    trust = *fromEnvironment;
  } else {
    trustError = fromEnvironment.error();
  }
}

Transport::Share::~Share() { curl_share_cleanup(handle); }

Connection::Handles::Handles(const Transport::Share* share) : share(share) {
  initCurl();
  easy.reset(checked(curl_easy_init(), "an easy handle"));
  multi.reset(checked(curl_multi_init(), "a multi handle"));
  Reset();
}

void Connection::Handles::Reset() {
  CURL* handle = easy.get();
  curl_easy_reset(handle);
  if (share) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share->handle);
    if (share->trust.Custom()) trustOnly(handle, share->trust);
  }
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  errorBuffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer.data());
}

sdkerrors::Error Connection::Handles::Perform(const ctx::Context& ctx, const StallGuard& stall) {
  CURLM* waiting = multi.get();
  errorBuffer[0] = '\0';
  if (ctx.Done()) return ctx.Cause();
  // The wake-up only touches the multi handle, which outlives it.
  ctx::Registration wake = ctx.OnDone([waiting] { curl_multi_wakeup(waiting); });
  Attachment attached(waiting, easy.get());
  if (attached.Code() != CURLM_OK) return multiError(attached.Code());

  CURLcode result = CURLE_OK;
  for (;;) {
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
    code = curl_multi_poll(waiting, nullptr, 0, stall.PollMillis(pollTimeoutMillis), nullptr);
    if (code != CURLM_OK) return multiError(code);
  }
  if (!finishedResult(waiting, result)) {
    return sdkerrors::Make<TransportError>(CURLE_FAILED_INIT, "libcurl: transfer ended without a result");
  }
  if (result == CURLE_OK) return {};
  if (ctx.Done()) return ctx.Cause();
  std::string detail = errorBuffer[0] != '\0' ? errorBuffer.data() : curl_easy_strerror(result);
  return sdkerrors::Make<TransportError>(result, std::move(detail));
}

}  // namespace pelmora::http
