#pragma once

#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::platform {

// A call to the operating system that failed: "<operation> <path>: <reason>",
// the system's reason starting in lower case and without a final full stop.
class SystemFailure final : public sdkerrors::ErrorValue {
 public:
  SystemFailure(std::string message, bool notFound) : message_(std::move(message)), notFound_(notFound) {}
  std::string Message() const override { return message_; }
  // The path, or a directory on the way to it, does not exist.
  bool NotFound() const { return notFound_; }

 private:
  std::string message_;
  bool notFound_;
};

// `code` is the system's error number: errno on POSIX, GetLastError() on
// Windows.
sdkerrors::Error SystemError(std::string_view operation, const std::string& path, int code);

// The same with the calling thread's last error.
sdkerrors::Error LastSystemError(std::string_view operation, const std::string& path);

// Whether the chain holds a SystemFailure that found nothing at its path.
bool IsNotFound(const sdkerrors::Error& error);

}  // namespace pelmora::platform
