#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::http {

// A request body, streamed as it is sent. The transport may rewind it to
// send it again on a fresh connection.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual std::int64_t Size() const = 0;
  // Copies up to `capacity` bytes into `buffer`; 0 at the end.
  virtual sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) = 0;
  // Starts again from the first byte.
  virtual sdkerrors::Error Rewind() = 0;
  // The whole body when it is held in memory, so that it can leave in one
  // send with the headers; nothing for a streamed body.
  virtual std::optional<std::string_view> InMemory() const { return std::nullopt; }
};

// A body held in memory (JSON documents and other small bodies).
class StringBody final : public BodyReader {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override;
  sdkerrors::Error Rewind() override;
  std::optional<std::string_view> InMemory() const override { return bytes_; }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace pelmora::http
