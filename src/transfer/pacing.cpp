/*
 * Counts open files and outstanding parts under one mutex, and wakes every waiter through one
 * condition variable whenever either count drops.
 */
#include "transfer/pacing.h"

#include "client/client.h"

namespace pelmora::transfer {

void Pacing::Note(const sdkerrors::Error& err) {
  const client::APIError* apiError = err.Find<client::APIError>();
  // Only a 429 or UPLOAD_BUSY sets busy, and nothing clears it.
  if (!apiError || (apiError->StatusCode != 429 && apiError->Code != "UPLOAD_BUSY")) return;
  busy_.store(true);
}

void Pacing::EnterFile() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return openFiles_ < fileLimit(); });
  ++openFiles_;
}

void Pacing::LeaveFile() {
  {
    std::lock_guard lock(mu_);
    --openFiles_;
  }
  changed_.notify_all();
}

void Pacing::TakeParts(std::size_t count) {
  const auto limit = static_cast<std::size_t>(partsAhead * concurrency_);
  std::unique_lock lock(mu_);
  // With concurrency 4, at most 16 parts are out across the batch.
  changed_.wait(lock, [&] { return partsOut_ + count <= limit; });
  partsOut_ += count;
}

void Pacing::ReturnPart() {
  {
    std::lock_guard lock(mu_);
    --partsOut_;
  }
  changed_.notify_all();
}

}  // namespace pelmora::transfer
