#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ctx/context.h"
#include "http/body.h"
#include "http/transport.h"
#include "platform/files.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::transfer {

// Bytes [offset, offset + length) of a file, read with positioned reads so
// that many ranges of one open file can be read at once.
class FileRangeReader final : public http::BodyReader {
 public:
  FileRangeReader(const platform::File& file, std::int64_t offset, std::int64_t length)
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
class ProgressReader final : public http::BodyReader {
 public:
  ProgressReader(http::BodyReader& reader, std::int64_t total, std::function<void(const UploadProgress&)> onProgress)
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

// What one PUT got back.
struct PutOutcome {
  int Status = 0;
  std::string ETag{};       // the first ETag header, as sent
  std::string StoreCode{};  // Code of the store's XML error document
  // Set only when no HTTP response was obtained ("R2 transfer interrupted:
  // <why>", "invalid R2 upload URL", a certificate that failed verification,
  // or the file's own read failure); any response fills the fields above
  // instead.
  sdkerrors::Error Err{};
  // Err cannot go away on another attempt: the file could not be read, the
  // URL cannot be used, or the store's certificate is not trusted.
  bool Permanent = false;
};

// The stall watchdog of one PUT: it cancels the transfer once `Timeout`
// passes on `Clock` (empty: the steady clock) without a byte read from the
// file, sent or received, connecting and awaiting the answer included.
struct StallWatch {
  Duration Timeout;
  http::StallClock Clock{};
};

// One PUT of a file range to a signed URL on `connection` (its connections
// are reused), guarded by `stall`. Exactly `length` bytes are sent with an
// explicit Content-Length; the URL carries its own authorisation, so no API
// token goes with it. `onBytes` receives the bytes of the range read so far.
// A `rateLimit` paces the reads; its waits do not count as a stall.
[[nodiscard]] PutOutcome putUploadRange(http::Connection& connection, const StallWatch& stall,
                                        const ctx::Context& ctx, const std::string& url, const platform::File& file,
                                        std::int64_t offset, std::int64_t length,
                                        const std::function<void(std::int64_t)>& onBytes,
                                        const std::string& contentType, RateLimit* rateLimit = nullptr);

}  // namespace pelmora::transfer
