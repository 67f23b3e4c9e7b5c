#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "client/client.h"
#include "ctx/context.h"
#include "http/transport.h"
#include "platform/files.h"
#include "sdkerrors/error.h"
#include "transfer/actions.h"
#include "transfer/batch.h"

namespace pelmora::transfer {

// The transfer slots of one batch: a counting semaphore with one unit per
// PUT that may send bytes at a time, shared by every part of every file.
class transferSlots {
 public:
  explicit transferSlots(int capacity) : free_(capacity) {}
  transferSlots(const transferSlots&) = delete;
  transferSlots& operator=(const transferSlots&) = delete;

  // Waits for a free slot; when `ctx` ends first, its cause and no slot.
  sdkerrors::Error Acquire(const ctx::Context& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
};

// Receives a part's progress: the bytes of this part sent so far, and the
// phase ("uploading", or "retrying" with 0 when an attempt starts over).
using partProgressFunc = std::function<void(std::int64_t bytes, const std::string& phase)>;

// Sends one part of `task` with up to settings.MaxRetries retries: each
// attempt asks for a freshly signed URL, waits for a slot, and PUTs bytes
// [offset, offset + length) of `file` on `connection`, holding the slot only
// while bytes are in flight. Returns the part's ETag without quotes (empty
// only in single mode when the store sent none).
sdkerrors::Result<std::string> uploadTaskPart(const client::Client& api, const Settings& settings,
                                              http::Connection& connection, const ctx::Context& ctx,
                                              const std::string& sessionID, const uploadTask& task, int partNumber,
                                              const platform::File& file, std::int64_t offset, std::int64_t length,
                                              const std::string& contentType, transferSlots& slots,
                                              const partProgressFunc& progress);

}  // namespace pelmora::transfer
