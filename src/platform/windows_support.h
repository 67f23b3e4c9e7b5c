#pragma once

// Helpers of the Windows sources of this layer; no other file includes it.
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "sdkerrors/error.h"

namespace pelmora::platform::windows {

// The UTF-8 path as the wide text the Windows API takes.
inline std::wstring WidePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

inline std::string NarrowPath(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// "<operation> <path>: <system's reason>", the reason in lower case without a full stop.
inline sdkerrors::Error Failure(std::string_view operation, const std::string& path, DWORD code) {
  std::string reason = std::system_category().message(static_cast<int>(code));
  while (!reason.empty() && (std::isspace(static_cast<unsigned char>(reason.back())) || reason.back() == '.')) {
    reason.pop_back();
  }
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return sdkerrors::Errorf("{} {}: {}", operation, path, reason);
}

}  // namespace pelmora::platform::windows
