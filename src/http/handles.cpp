#include "client/curl_transfer.h"

#include <stdexcept>

namespace pelmora::client {

namespace {

// How many idle handles (each with its open connections) are kept for reuse.
constexpr size_t maxIdleHandles = 16;

// Upper bound of one wait; cancellation and libcurl's own timers wake earlier.
constexpr int pollTimeoutMillis = 1000;

template <class T>
T* checked(T* handle, const char* what) {
  if (!handle) throw std::runtime_error(std::string("libcurl: cannot create ") + what);
  return handle;
}

// Removes the easy handle from its multi handle on every way out.
class attachment {
 public:
  attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy), code_(curl_multi_add_handle(multi, easy)) {}
  ~attachment() {
    if (code_ == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
  }
  attachment(const attachment&) = delete;
  attachment& operator=(const attachment&) = delete;
  CURLMcode Code() const { return code_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode code_;
};

sdkerrors::Error multiError(CURLMcode code) {
  return sdkerrors::Make<CurlError>(CURLE_FAILED_INIT, curl_multi_strerror(code));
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

}  // namespace

void InitCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error("libcurl: global initialisation failed");
}

sdkerrors::Error AppendHeader(CurlSlist& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (!extended) return sdkerrors::New("libcurl: out of memory for a header");
  list.release();
  list.reset(extended);
  return {};
}

CurlShare::CurlShare() {
  InitCurl();
  share_ = checked(curl_share_init(), "a share handle");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() { curl_share_cleanup(share_); }

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

TransferHandle::TransferHandle(const CurlShare* share) : share_(share) {
  InitCurl();
  easy_.reset(checked(curl_easy_init(), "an easy handle"));
  multi_.reset(checked(curl_multi_init(), "a multi handle"));
  Reset();
}

void TransferHandle::Reset() {
  CURL* easy = easy_.get();
  curl_easy_reset(easy);
  if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_->Get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
}

sdkerrors::Error TransferHandle::Perform(const ctx::Context& ctx) {
  CURLM* multi = multi_.get();
  errorBuffer_[0] = '\0';
  if (ctx.Done()) return ctx.Cause();
  // The wake-up only touches the multi handle, which outlives it.
  ctx::Registration wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });
  attachment attached(multi, easy_.get());
  if (attached.Code() != CURLM_OK) return multiError(attached.Code());

  CURLcode result = CURLE_OK;
  for (;;) {
    if (ctx.Done()) return ctx.Cause();
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return multiError(code);
    if (running == 0) break;
    code = curl_multi_poll(multi, nullptr, 0, pollTimeoutMillis, nullptr);
    if (code != CURLM_OK) return multiError(code);
  }
  if (!finishedResult(multi, result)) return sdkerrors::Make<CurlError>(CURLE_FAILED_INIT, "libcurl: transfer ended without a result");
  if (result == CURLE_OK) return {};
  if (ctx.Done()) return ctx.Cause();
  std::string detail = errorBuffer_[0] != '\0' ? errorBuffer_.data() : curl_easy_strerror(result);
  return sdkerrors::Make<CurlError>(result, std::move(detail));
}

HTTPClient::Lease::~Lease() {
  if (handle_) owner_->giveBack(std::move(handle_));
}

HTTPClient::HTTPClient() { InitCurl(); }

HTTPClient::Lease HTTPClient::Acquire() {
  std::unique_ptr<TransferHandle> handle;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handle) handle = std::make_unique<TransferHandle>(&share_);
  return Lease(*this, std::move(handle));
}

void HTTPClient::giveBack(std::unique_ptr<TransferHandle> handle) {
  handle->Reset();
  std::lock_guard lock(mu_);
  if (idle_.size() < maxIdleHandles) idle_.push_back(std::move(handle));
}

}  // namespace pelmora::client
