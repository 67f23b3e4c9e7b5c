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
bool retryablePut(const putOutcome& put) {
  if (put.Err) return true;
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

sdkerrors::Error transferSlots::Acquire(const ctx::Context& ctx) {
  ctx::Registration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    freed_.notify_all();
  });
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
  if (ctx.Done()) return ctx.Cause();
  --free_;
  return {};
}

void transferSlots::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_all();
}

sdkerrors::Result<std::string> uploadTaskPart(const client::Client& api, const Settings& settings,
                                              http::Connection& connection, const ctx::Context& ctx,
                                              const std::string& sessionID, const uploadTask& task, int partNumber,
                                              const platform::File& file, std::int64_t offset, std::int64_t length,
                                              const std::string& contentType, transferSlots& slots,
                                              const partProgressFunc& progress) {
  const nlohmann::json signRequest = {
      {"action", "parts"}, {"task_id", task.ID}, {"part_numbers", nlohmann::json::array({partNumber})}};
  for (int attempt = 0; attempt <= settings.MaxRetries; ++attempt) {
    if (ctx.Done()) return ctx.Cause();
    if (attempt > 0) {
      progress(0, "retrying");
      if (auto err = settings.RetrySleep(ctx, retryDelay(attempt))) return err;
    }

    signedParts signedURLs;
    if (auto err = uploadAction(api, ctx, sessionID, signRequest, client::DecodeInto(signedURLs))) {
      if (retryUploadAPI(err) && attempt < settings.MaxRetries) continue;
      return err;
    }
    if (signedURLs.URLs.size() != 1) return sdkerrors::New("missing signed part URL");

    if (auto err = slots.Acquire(ctx)) return err;
    putOutcome put = putUploadRange(
        connection, settings.StallTimeout, ctx, signedURLs.URLs.front(), file, offset, length,
        [&](std::int64_t bytes) { progress(bytes, "uploading"); }, contentType);
    slots.Release();

    if (!put.Err && put.Status >= 200 && put.Status <= 299) {
      if (task.Mode == "multipart" && put.ETag.empty()) return sdkerrors::New("R2 did not return an ETag");
      progress(length, "uploading");
      return withoutQuotes(put.ETag);
    }
    if (!retryablePut(put)) {
      return sdkerrors::Errorf("R2 part {} rejected: HTTP {} ({})", partNumber, put.Status, put.StoreCode);
    }
  }
  return sdkerrors::Errorf("R2 part {} failed after {} attempts", partNumber, settings.MaxRetries + 1);
}

}  // namespace pelmora::transfer
