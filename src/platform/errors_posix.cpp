/*
 * Builds SystemFailure errors on POSIX from an errno value, using strerror's text with its first
 * letter lowered.
 */
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/errors.h"

namespace pelmora::platform {

sdkerrors::Error SystemError(std::string_view operation, const std::string& path, int code) {
  std::string reason = std::strerror(code);
  // tolower needs an unsigned char value, so the char is cast first. For example, "No such file or
  // directory" becomes "no such file or directory".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  // A path below a regular file does not exist either.
  bool notFound = code == ENOENT || code == ENOTDIR;
  return sdkerrors::Make<SystemFailure>(fmt::format("{} {}: {}", operation, path, reason), notFound);
}

sdkerrors::Error LastSystemError(std::string_view operation, const std::string& path) {
  return SystemError(operation, path, errno);
}

}  // namespace pelmora::platform
