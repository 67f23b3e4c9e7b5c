#include "transfer/part.h"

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

}  // namespace

sdkerrors::Result<std::string> uploadTaskPart(const client::Client& worker, const Settings& settings,
                                              const ctx::Context& ctx, const std::string& sessionID,
                                              const UploadTask& task, int partNumber, const platform::File& file,
                                              std::int64_t offset, std::int64_t length,
                                              const std::string& contentType, const PartProgressFunc& progress) {
  const nlohmann::json signRequest = {
      {"action", "parts"}, {"task_id", task.ID}, {"part_numbers", nlohmann::json::array({partNumber})}};
  for (int attempt = 0; attempt <= settings.MaxRetries; ++attempt) {
    if (ctx.Done()) return ctx.Cause();
    if (attempt > 0) {
      progress(0, "retrying");
      if (auto err = settings.RetrySleep(ctx, retryDelay(attempt))) return err;
    }

    SignedParts signedURLs;
    if (auto err = uploadAction(worker, ctx, sessionID, signRequest, client::DecodeInto(signedURLs))) {
      if (retryUploadAPI(err) && attempt < settings.MaxRetries) continue;
      return err;
    }
    if (signedURLs.URLs.size() != 1) return sdkerrors::New("missing signed part URL");

    PutOutcome put = putUploadRange(
        *worker.transport->Acquire(), settings.StallTimeout, ctx, signedURLs.URLs.front(), file, offset, length,
        [&](std::int64_t bytes) { progress(bytes, "uploading"); }, contentType);

    if (!put.Err && put.Status >= 200 && put.Status <= 299) {
      if (task.Mode == "multipart" && put.ETag.empty()) return sdkerrors::New("R2 did not return an ETag");
      progress(length, "uploading");
      return withoutQuotes(put.ETag);
    }
    if (put.Err && put.Permanent) return sdkerrors::Wrapf(put.Err, "R2 part {} not sent: {}", partNumber, put.Err);
    if (!retryablePut(put)) {
      return sdkerrors::Errorf("R2 part {} rejected: HTTP {} ({})", partNumber, put.Status, put.StoreCode);
    }
  }
  return sdkerrors::Errorf("R2 part {} failed after {} attempts", partNumber, settings.MaxRetries + 1);
}

}  // namespace pelmora::transfer
