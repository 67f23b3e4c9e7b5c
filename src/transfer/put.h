#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ctx/context.h"
#include "http/body.h"
#include "http/transport.h"
#include "platform/files.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::transfer {

// Bytes [offset, offset + length) of a file, read with positioned reads so
// that many ranges of one open file can be read at once.
class fileRangeReader final : public http::BodyReader {
 public:
  fileRangeReader(const platform::File& file, std::int64_t offset, std::int64_t length)
      : file_(file), offset_(offset), length_(length) {}
  std::int64_t Size() const override { return length_; }
  // Fails when the file ends before the range does.
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override;
  sdkerrors::Error Rewind() override;

 private:
  const platform::File& file_;
  std::int64_t offset_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

// Counts what is read through it and reports every new count, with an
// empty phase, to `onProgress`. A rewind starts the count again from 0.
class progressReader final : public http::BodyReader {
 public:
  progressReader(http::BodyReader& reader, std::int64_t total, std::function<void(const UploadProgress&)> onProgress)
      : reader_(reader), total_(total), onProgress_(std::move(onProgress)) {}
  std::int64_t Size() const override { return reader_.Size(); }
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override;
  sdkerrors::Error Rewind() override;
  std::int64_t Uploaded() const { return uploaded_; }

 private:
  void report();

  http::BodyReader& reader_;
  std::int64_t total_;
  std::int64_t uploaded_ = 0;
  std::function<void(const UploadProgress&)> onProgress_;
};

// Cancels a transfer once a whole period passes without Rearm. Rearm is
// one atomic store, cheap enough for every read of a body.
class stallWatchdog {
 public:
  // `cancel` must outlive the watchdog.
  stallWatchdog(Duration period, const ctx::Cancel& cancel);
  ~stallWatchdog();
  stallWatchdog(const stallWatchdog&) = delete;
  stallWatchdog& operator=(const stallWatchdog&) = delete;

  void Rearm();

 private:
  void watch();

  const Duration period_;
  const ctx::Cancel& cancel_;
  std::atomic<ctx::Clock::rep> deadline_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

// What one PUT got back.
struct putOutcome {
  int Status = 0;
  std::string ETag{};       // the first ETag header, as sent
  std::string StoreCode{};  // Code of the store's XML error document
  // Set only when no HTTP response was obtained ("R2 transfer interrupted",
  // "invalid R2 upload URL"); any response fills the fields above instead.
  sdkerrors::Error Err{};
};

// One PUT of a file range to a signed URL on `connection` (its connections
// are reused), guarded by a stall watchdog of `stallTimeout` that every read
// of the body re-arms and that also covers connecting and awaiting the
// answer. Exactly `length` bytes are sent with an explicit Content-Length;
// the URL carries its own authorisation, so no API token goes with it.
// `onBytes` receives the bytes of the range read so far.
putOutcome putUploadRange(http::Connection& connection, Duration stallTimeout, const ctx::Context& ctx,
                          const std::string& url, const platform::File& file, std::int64_t offset,
                          std::int64_t length, const std::function<void(std::int64_t)>& onBytes,
                          const std::string& contentType);

}  // namespace pelmora::transfer
