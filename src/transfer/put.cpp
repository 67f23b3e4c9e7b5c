#include "transfer/put.h"

#include <algorithm>
#include <cctype>

#include <pugixml.hpp>

namespace pelmora::transfer {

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

// The store's answer to one PUT: its ETag, and the start of an error body.
class PutReceiver final : public http::Receiver {
 public:
  explicit PutReceiver(stallWatchdog& watchdog) : watchdog_(watchdog) {}

  void Header(std::string_view line) override {
    if (startsWithIgnoringCase(line, "HTTP/")) {
      // A new answer (after an interim one) starts with fresh headers.
      etag.clear();
      etagSeen_ = false;
    } else if (!etagSeen_ && startsWithIgnoringCase(line, "etag:")) {
      etag = trim(line.substr(5));
      etagSeen_ = true;
    }
  }

  bool Body(int status, std::string_view bytes) override {
    size_t kept = 0;
    if (status >= 300) {
      kept = std::min(bytes.size(), errorBodyLimit - errorBody.size());
      errorBody.append(bytes.data(), kept);
    }
    drained_ += bytes.size() - kept;
    // Too much to drain: give the connection up rather than read on.
    bodyLimitReached = drained_ > drainLimit;
    return !bodyLimitReached;
  }

  // Bytes leaving for the store are progress too: a body is read a buffer
  // at a time, and a slow link may take longer than the stall period to
  // carry one buffer.
  void Sent(std::int64_t) override { watchdog_.Rearm(); }

  std::string etag;
  std::string errorBody;
  bool bodyLimitReached = false;

 private:
  stallWatchdog& watchdog_;
  bool etagSeen_ = false;
  size_t drained_ = 0;
};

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

putOutcome putUploadRange(http::Connection& connection, Duration stallTimeout, const ctx::Context& ctx,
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

  const http::Request request{.Method = "PUT",
                              .URL = url,
                              .Headers = {"Content-Type: " + contentType},
                              .Body = &body,
                              .HTTP11Only = true,
                              .UploadBufferSize = uploadBufferSize};
  if (http::CheckRequest(request)) return {.Err = sdkerrors::New("invalid R2 upload URL")};
  PutReceiver answer(watchdog);
  http::Outcome sent = connection.Send(transferCtx, request, answer);
  if (sent.BodyError || (sent.Err && !answer.bodyLimitReached)) {
    return {.Err = sdkerrors::New("R2 transfer interrupted")};
  }
  putOutcome outcome{.Status = sent.Status, .ETag = answer.etag};
  if (outcome.Status >= 300) {
    storeError parsed = parseStoreError(answer.errorBody);
    outcome.StoreCode = parsed.Code;
    if (parsed.Code == "AccessDenied" && lower(parsed.Message).find("expired") != std::string::npos) {
      outcome.StoreCode = "RequestExpired";
    }
  }
  return outcome;
}

}  // namespace pelmora::transfer
