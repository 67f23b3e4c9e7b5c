#include "transfer/put.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "transfer/rate_limit.h"
#include "transfer/store_error.h"

namespace pelmora::transfer {

namespace {

// How much of a part is read and sent at a time. On loopback 256 KiB beat
// 64 KiB, 128 KiB, 512 KiB and 1 MiB in throughput and CPU alike: fewer
// calls than libcurl's 64 KiB default, while the buffer still stays in the
// CPU's cache between the read and the send, and the store is not left
// idle while a long read runs.
constexpr long uploadBufferSize = 256 << 10;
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

// The store's answer to one PUT: its ETag, and the start of an error body.
class PutReceiver final : public http::Receiver {
 public:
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

  std::string etag;
  std::string errorBody;
  bool bodyLimitReached = false;

 private:
  bool etagSeen_ = false;
  size_t drained_ = 0;
};

}  // namespace

sdkerrors::Result<size_t> FileRangeReader::Read(char* buffer, size_t capacity) {
  std::int64_t remaining = length_ - position_;
  if (remaining <= 0) return size_t{0};
  size_t wanted = static_cast<size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(capacity)));
  auto read = file_.ReadAt(buffer, wanted, offset_ + position_);
  if (!read) return read.error();
  if (*read == 0) return sdkerrors::New("unexpected end of file: the file is shorter than when the upload began");
  position_ += static_cast<std::int64_t>(*read);
  return *read;
}

sdkerrors::Error FileRangeReader::Rewind() {
  position_ = 0;
  return {};
}

sdkerrors::Result<size_t> ProgressReader::Read(char* buffer, size_t capacity) {
  auto read = reader_.Read(buffer, capacity);
  if (read && *read > 0) {
    uploaded_ += static_cast<std::int64_t>(*read);
    report();
  }
  return read;
}

sdkerrors::Error ProgressReader::Rewind() {
  if (auto err = reader_.Rewind()) return err;
  uploaded_ = 0;
  report();
  return {};
}

void ProgressReader::report() {
  if (onProgress_) onProgress_(UploadProgress{.Phase = "", .UploadedBytes = uploaded_, .TotalBytes = total_});
}

PutOutcome putUploadRange(http::Connection& connection, const StallWatch& stall, const ctx::Context& ctx,
                          const std::string& url, const platform::File& file, std::int64_t offset,
                          std::int64_t length, const std::function<void(std::int64_t)>& onBytes,
                          const std::string& contentType, RateLimit* rateLimit) {
  FileRangeReader range(file, offset, length);
  // The watchdog looks only between reads, and a read that returns bytes
  // rearms it, so a wait for the limit inside a read is never a stall.
  std::optional<RateLimitedReader> limited;
  if (rateLimit) limited.emplace(range, *rateLimit, ctx);
  ProgressReader body(limited ? static_cast<http::BodyReader&>(*limited) : range, length, [&](const UploadProgress& progress) {
    if (onBytes) onBytes(progress.UploadedBytes);
  });

  const http::Request request{.Method = "PUT",
                              .URL = url,
                              .Headers = {"Content-Type: " + contentType},
                              .Body = &body,
                              .HTTP11Only = true,
                              .UploadBufferSize = uploadBufferSize,
                              .StallTimeout = stall.Timeout,
                              .StallTimeoutClock = stall.Clock};
  const PutOutcome unusableURL{.Err = sdkerrors::New("invalid R2 upload URL"), .Permanent = true};
  if (http::CheckRequest(request)) return unusableURL;
  PutReceiver answer;
  http::Outcome sent = connection.Send(ctx, request, answer);
  if (sent.BodyError) return {.Err = sent.BodyError, .Permanent = true};
  if (sent.Err && !answer.bodyLimitReached) {
    const auto* failure = sent.Err.Find<http::TransportError>();
    if (failure && failure->Permanent()) return unusableURL;
    // The same certificate would be refused again.
    if (failure && failure->CertificateRejected()) return {.Err = sent.Err, .Permanent = true};
    return {.Err = sdkerrors::Wrapf(sent.Err, "R2 transfer interrupted: {}", sent.Err)};
  }
  PutOutcome outcome{.Status = sent.Status, .ETag = answer.etag};
  if (outcome.Status >= 300) {
    StoreError parsed = ParseStoreError(answer.errorBody);
    outcome.StoreCode = parsed.Code;
    if (parsed.Code == "AccessDenied" && lower(parsed.Message).find("expired") != std::string::npos) {
      outcome.StoreCode = "RequestExpired";
    }
  }
  return outcome;
}

}  // namespace pelmora::transfer
