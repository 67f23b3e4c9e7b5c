#include "transfer/part.h"

#include <optional>

#include "transfer/put.h"
#include "transfer/store_error.h"

namespace pelmora::transfer {

namespace {

std::string withoutQuotes(const std::string& etag) {
  size_t first = etag.find_first_not_of('"');
  if (first == std::string::npos) return "";
  return etag.substr(first, etag.find_last_not_of('"') - first + 1);
}

// A failed PUT worth another attempt: no answer at all, an aged signature
// or skewed clock (the next attempt signs anew), or a busy store.
bool retryablePut(const PutOutcome& put) {
  if (put.Err) return !put.Permanent;
  if (put.Status == 403) {
    return put.StoreCode == "RequestExpired" || put.StoreCode == "ExpiredToken" ||
           put.StoreCode == "RequestTimeTooSkewed";
  }
  switch (put.Status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// How one attempt ended: with the part's ETag, or with why not. A failure
// that no other attempt can mend also carries what the part ends with.
struct Attempt {
  std::optional<std::string> etag{};
  sdkerrors::Error cause{};
  sdkerrors::Error partError{};
};

Attempt retryable(sdkerrors::Error cause) { return {.cause = std::move(cause)}; }

Attempt conclusive(sdkerrors::Error cause, sdkerrors::Error partError) {
  return {.cause = std::move(cause), .partError = std::move(partError)};
}

// What every attempt of one part sends.
struct PartRequest {
  const client::Client& worker;
  const Settings& settings;
  const ctx::Context& ctx;
  const std::string& sessionID;
  const UploadTask& task;
  int partNumber;
  const platform::File& file;
  std::int64_t offset;
  std::int64_t length;
  const std::string& contentType;
  const PartProgressFunc& progress;
  Pacing* pacing;
  platform::Digest* digest;
};

// A freshly signed URL for the part, or why there is none.
Attempt signPart(const PartRequest& p, bool lastAttempt, std::string& url) {
  SignedParts signedURLs;
  if (auto err = uploadAction(p.worker, p.ctx, p.sessionID, partsRequest(p.task.ID, {p.partNumber}),
                              client::DecodeInto(signedURLs))) {
    if (p.pacing) p.pacing->Note(err);
    // A busy reply on the last attempt is the API's own error, not the attempts message.
    return retryUploadAPI(err) && !lastAttempt ? retryable(err) : conclusive(err, err);
  }
  if (signedURLs.URLs.size() != 1) {
    auto missing = sdkerrors::New("missing signed part URL");
    return conclusive(missing, missing);
  }
  url = std::move(signedURLs.URLs.front());
  return {};
}

// PUTs the range to `url`, signing one first when it is empty.
Attempt sendOnce(const PartRequest& p, bool lastAttempt, std::string url) {
  if (url.empty()) {
    if (Attempt failed = signPart(p, lastAttempt, url); failed.cause) return failed;
  }

  const StallWatch stall{.Timeout = p.settings.StallTimeout,
                         .Clock = p.settings.StallClocks ? p.settings.StallClocks() : http::StallClock()};
  PutOutcome put = putUploadRange(
      *p.worker.transport->Acquire(), stall, p.ctx, url, p.file, p.offset, p.length,
      [&](std::int64_t bytes) { p.progress(bytes, "uploading"); }, p.contentType, p.settings.RateLimiter.get(),
      p.digest != nullptr);

  if (!put.Err && put.Status >= 200 && put.Status <= 299) {
    if (p.task.Mode == "multipart" && put.ETag.empty()) {
      auto missing = sdkerrors::New("R2 did not return an ETag");
      return conclusive(missing, missing);
    }
    p.progress(p.length, "uploading");
    if (p.digest && put.Sha256) *p.digest = *put.Sha256;
    return Attempt{.etag = withoutQuotes(put.ETag)};
  }
  if (put.Err && put.Permanent) {
    return conclusive(put.Err, sdkerrors::Wrapf(put.Err, "R2 part {} not sent: {}", p.partNumber, put.Err));
  }
  if (put.Err) return retryable(put.Err);
  auto answer = sdkerrors::Make<StoreRefusal>(put.Status, put.StoreCode);
  if (retryablePut(put)) return retryable(answer);
  return conclusive(answer, sdkerrors::Wrapf(answer, "R2 part {} rejected: {}", p.partNumber, answer));
}

}  // namespace

sdkerrors::Result<std::string> uploadTaskPart(const client::Client& worker, const Settings& settings,
                                              const ctx::Context& ctx, const std::string& sessionID,
                                              const UploadTask& task, int partNumber, const platform::File& file,
                                              std::int64_t offset, std::int64_t length,
                                              const std::string& contentType, const PartProgressFunc& progress,
                                              const LogFunc& log, const std::string& signedAhead, Pacing* pacing,
                                              const PartRetryFunc& retried, platform::Digest* digest) {
  const PartRequest request{worker, settings, ctx,    sessionID,   task,     partNumber,
                            file,   offset,   length, contentType, progress, pacing, digest};
  const int attempts = settings.MaxRetries + 1;
  sdkerrors::Error lastCause;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (ctx.Done()) return ctx.Cause();
    if (attempt > 0) {
      progress(0, "retrying");
      if (auto err = settings.RetrySleep(ctx, retryDelay(attempt))) return err;
    }
    // A URL signed ahead serves the first attempt only: a retry may follow an aged one.
    Attempt tried = sendOnce(request, attempt + 1 == attempts, attempt == 0 ? signedAhead : "");
    if (tried.etag) return *tried.etag;
    // A transfer stopped by the cancellation did not fail on its own.
    if (ctx.Done()) return ctx.Cause();
    if (log) log(fmt::format("R2 part {} attempt {} of {} failed: {}", partNumber, attempt + 1, attempts, tried.cause));
    if (tried.partError) return tried.partError;
    if (retried && attempt + 1 < attempts) retried(partNumber, attempt + 1, tried.cause.Message());
    lastCause = tried.cause;
  }
  return sdkerrors::Wrapf(lastCause, "R2 part {} failed after {} attempts: {}", partNumber, attempts, lastCause);
}

}  // namespace pelmora::transfer
