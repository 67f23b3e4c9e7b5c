#include "client/upload_put.h"

#include <algorithm>
#include <cctype>

#include <pugixml.hpp>

namespace pelmora::client {

namespace {

// libcurl's 64 KiB default costs about a third of the throughput on fast
// links; a larger buffer means fewer, larger reads and sends.
constexpr long uploadBufferSize = 1 << 20;
// The part of an answer's body that is parsed, and how much more is read
// so that the connection can be reused.
constexpr size_t errorBodyLimit = 8192;
constexpr size_t drainLimit = 8192;

std::string trim(std::string_view text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Code and Message of the first element of an S3-style error document;
// both empty when the body is empty or not XML.
struct storeError {
  std::string Code;
  std::string Message;
};

storeError parseStoreError(const std::string& body) {
  pugi::xml_document document;
  document.load_buffer(body.data(), body.size());
  pugi::xml_node root = document.document_element();
  return {root.child("Code").text().get(), root.child("Message").text().get()};
}

// Everything the callbacks of one PUT share.
struct putExchange {
  progressReader* body = nullptr;
  stallWatchdog* watchdog = nullptr;
  curl_off_t sent = 0;
  sdkerrors::Error readError;
  std::string etag;
  bool etagSeen = false;
  long status = 0;
  CURL* easy = nullptr;
  std::string errorBody;
  size_t drained = 0;
  bool bodyLimitReached = false;

  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<putExchange*>(self);
    auto read = exchange->body->Read(buffer, size * count);
    if (!read) {
      exchange->readError = read.error();
      return CURL_READFUNC_ABORT;
    }
    return *read;
  }

  static int seek(void* self, curl_off_t offset, int origin) {
    auto* exchange = static_cast<putExchange*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    exchange->readError = exchange->body->Rewind();
    return exchange->readError ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }

  // Bytes leaving for the store are progress too: a body is read a buffer
  // at a time, and a slow link may take longer than the stall period to
  // carry one buffer.
  static int sending(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* exchange = static_cast<putExchange*>(self);
    if (uploaded != exchange->sent) {
      exchange->sent = uploaded;
      exchange->watchdog->Rearm();
    }
    return 0;
  }

  static size_t header(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<putExchange*>(self);
    std::string_view line(data, size * count);
    if (startsWithIgnoringCase(line, "HTTP/")) {
      // A new answer (after an interim one) starts with fresh headers.
      exchange->etag.clear();
      exchange->etagSeen = false;
    } else if (!exchange->etagSeen && startsWithIgnoringCase(line, "etag:")) {
      exchange->etag = trim(line.substr(5));
      exchange->etagSeen = true;
    }
    return size * count;
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<putExchange*>(self);
    size_t length = size * count;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &exchange->status);
    size_t kept = 0;
    if (exchange->status >= 300) {
      kept = std::min(length, errorBodyLimit - exchange->errorBody.size());
      exchange->errorBody.append(data, kept);
    }
    exchange->drained += length - kept;
    if (exchange->drained > drainLimit) {
      // Too much to drain: give the connection up rather than read on.
      exchange->bodyLimitReached = true;
      return 0;
    }
    return length;
  }
};

bool usableURL(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool usable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return usable;
}

void preparePut(TransferHandle& handle, putExchange& exchange, const std::string& url, std::int64_t length,
                const CurlSlist& headers) {
  CURL* easy = handle.Easy();
  exchange.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &putExchange::read);
  curl_easy_setopt(easy, CURLOPT_READDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &putExchange::seek);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &putExchange::sending);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &putExchange::header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &putExchange::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
}

}  // namespace

sdkerrors::Result<size_t> fileRangeReader::Read(char* buffer, size_t capacity) {
  std::int64_t remaining = length_ - position_;
  if (remaining <= 0) return size_t{0};
  size_t wanted = static_cast<size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(capacity)));
  auto read = file_.ReadAt(buffer, wanted, offset_ + position_);
  if (!read) return read.error();
  if (*read == 0) return sdkerrors::New("unexpected end of file: the file is shorter than when the upload began");
  position_ += static_cast<std::int64_t>(*read);
  return *read;
}

sdkerrors::Error fileRangeReader::Rewind() {
  position_ = 0;
  return {};
}

sdkerrors::Result<size_t> progressReader::Read(char* buffer, size_t capacity) {
  auto read = reader_.Read(buffer, capacity);
  if (read && *read > 0) {
    uploaded_ += static_cast<std::int64_t>(*read);
    report();
  }
  return read;
}

sdkerrors::Error progressReader::Rewind() {
  if (auto err = reader_.Rewind()) return err;
  uploaded_ = 0;
  report();
  return {};
}

void progressReader::report() {
  if (onProgress_) onProgress_(UploadProgress{.Phase = "", .UploadedBytes = uploaded_, .TotalBytes = total_});
}

stallWatchdog::stallWatchdog(Duration period, const ctx::Cancel& cancel)
    : period_(period), cancel_(cancel), deadline_((ctx::Clock::now() + period).time_since_epoch().count()) {
  thread_ = std::thread([this] { watch(); });
}

stallWatchdog::~stallWatchdog() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void stallWatchdog::Rearm() { deadline_.store((ctx::Clock::now() + period_).time_since_epoch().count()); }

void stallWatchdog::watch() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    ctx::Clock::time_point deadline{ctx::Clock::duration(deadline_.load())};
    if (ctx::Clock::now() >= deadline) {
      cancel_();
      return;
    }
    // Re-arming only moves the deadline later; the wait below wakes at the
    // old one and goes to sleep again until the new one.
    wake_.wait_until(lock, deadline);
  }
}

putOutcome putUploadRange(TransferHandle& handle, Duration stallTimeout, const ctx::Context& ctx,
                          const std::string& url, const platform::File& file, std::int64_t offset,
                          std::int64_t length, const std::function<void(std::int64_t)>& onBytes,
                          const std::string& contentType) {
  // Released in reverse: the body first, then the watchdog, then the context.
  auto [transferCtx, cancelTransfer] = ctx::WithCancel(ctx);
  stallWatchdog watchdog(stallTimeout, cancelTransfer);
  fileRangeReader range(file, offset, length);
  progressReader body(range, length, [&](const UploadProgress& progress) {
    watchdog.Rearm();
    if (onBytes) onBytes(progress.UploadedBytes);
  });

  if (!usableURL(url)) return {.Err = sdkerrors::New("invalid R2 upload URL")};
  CurlSlist headers;
  // No "Expect: 100-continue": a whole round trip per part for nothing.
  for (const std::string& line : {"Content-Type: " + contentType, std::string("Expect:")}) {
    if (auto err = AppendHeader(headers, line)) return {.Err = err};
  }
  handle.Reset();
  putExchange exchange;
  exchange.body = &body;
  exchange.watchdog = &watchdog;
  preparePut(handle, exchange, url, length, headers);

  sdkerrors::Error performed = handle.Perform(transferCtx);
  if (exchange.readError || (performed && !exchange.bodyLimitReached)) {
    return {.Err = sdkerrors::New("R2 transfer interrupted")};
  }
  curl_easy_getinfo(handle.Easy(), CURLINFO_RESPONSE_CODE, &exchange.status);
  putOutcome outcome{.Status = static_cast<int>(exchange.status), .ETag = exchange.etag};
  if (outcome.Status >= 300) {
    storeError parsed = parseStoreError(exchange.errorBody);
    outcome.StoreCode = parsed.Code;
    if (parsed.Code == "AccessDenied" && lower(parsed.Message).find("expired") != std::string::npos) {
      outcome.StoreCode = "RequestExpired";
    }
  }
  return outcome;
}

}  // namespace pelmora::client
