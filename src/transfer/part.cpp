#include "transfer/part.h"

#include <optional>

#include "transfer/put.h"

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
};

// Signs a URL for the part and PUTs the range to it.
Attempt sendOnce(const PartRequest& p, bool lastAttempt) {
  const nlohmann::json signRequest = {
      {"action", "parts"}, {"task_id", p.task.ID}, {"part_numbers", nlohmann::json::array({p.partNumber})}};
  SignedParts signedURLs;
  if (auto err = uploadAction(p.worker, p.ctx, p.sessionID, signRequest, client::DecodeInto(signedURLs))) {
    // A busy reply on the last attempt is the API's own error, not the attempts message.
    return retryUploadAPI(err) && !lastAttempt ? retryable(err) : conclusive(err, err);
  }
  if (signedURLs.URLs.size() != 1) {
    auto missing = sdkerrors::New("missing signed part URL");
    return conclusive(missing, missing);
  }

  const StallWatch stall{.Timeout = p.settings.StallTimeout,
                         .Clock = p.settings.StallClocks ? p.settings.StallClocks() : http::StallClock()};
  PutOutcome put = putUploadRange(
      *p.worker.transport->Acquire(), stall, p.ctx, signedURLs.URLs.front(), p.file, p.offset, p.length,
      [&](std::int64_t bytes) { p.progress(bytes, "uploading"); }, p.contentType);

  if (!put.Err && put.Status >= 200 && put.Status <= 299) {
    if (p.task.Mode == "multipart" && put.ETag.empty()) {
      auto missing = sdkerrors::New("R2 did not return an ETag");
      return conclusive(missing, missing);
    }
    p.progress(p.length, "uploading");
    return Attempt{.etag = withoutQuotes(put.ETag)};
  }
  if (put.Err && put.Permanent) {
    return conclusive(put.Err, sdkerrors::Wrapf(put.Err, "R2 part {} not sent: {}", p.partNumber, put.Err));
  }
  if (put.Err) return retryable(put.Err);
  auto answer = sdkerrors::Errorf("HTTP {} ({})", put.Status, put.StoreCode);
  if (retryablePut(put)) return retryable(answer);
  return conclusive(answer, sdkerrors::Errorf("R2 part {} rejected: {}", p.partNumber, answer));
}

}  // namespace

sdkerrors::Result<std::string> uploadTaskPart(const client::Client& worker, const Settings& settings,
                                              const ctx::Context& ctx, const std::string& sessionID,
                                              const UploadTask& task, int partNumber, const platform::File& file,
                                              std::int64_t offset, std::int64_t length,
                                              const std::string& contentType, const PartProgressFunc& progress,
                                              const LogFunc& log) {
  const PartRequest request{worker, settings, ctx,    sessionID,   task,    partNumber,
                            file,   offset,   length, contentType, progress};
  const int attempts = settings.MaxRetries + 1;
  sdkerrors::Error lastCause;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (ctx.Done()) return ctx.Cause();
    if (attempt > 0) {
      progress(0, "retrying");
      if (auto err = settings.RetrySleep(ctx, retryDelay(attempt))) return err;
    }
    Attempt tried = sendOnce(request, attempt + 1 == attempts);
    if (tried.etag) return *tried.etag;
    // A transfer stopped by the cancellation did not fail on its own.
    if (ctx.Done()) return ctx.Cause();
    if (log) log(fmt::format("R2 part {} attempt {} of {} failed: {}", partNumber, attempt + 1, attempts, tried.cause));
    if (tried.partError) return tried.partError;
    lastCause = tried.cause;
  }
  return sdkerrors::Wrapf(lastCause, "R2 part {} failed after {} attempts: {}", partNumber, attempts, lastCause);
}

}  // namespace pelmora::transfer
