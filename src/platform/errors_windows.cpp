/*
 * Builds SystemFailure errors on Windows from a GetLastError code. The system's message is brought
 * to the same form POSIX gives: lower-case start, no trailing spaces or full stop. File-not-found
 * and path-not-found codes are marked as not found.
 */
#include <windows.h>

#include <cwctype>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

// The system's text for `code`: first letter lower case, no full stop.
std::string reasonText(DWORD code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text into `buffer`, which is
  // released by LocalFree below. FORMAT_MESSAGE_MAX_WIDTH_MASK drops the message's ordinary line
  // breaks.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // `length` counts the characters written, without the terminating null; 0 means the system had
  // no text.
  std::wstring reason = length > 0 ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  while (!reason.empty() && (std::iswspace(reason.back()) || reason.back() == L'.')) reason.pop_back();
  // A code with no text, or text of only spaces and full stops, gives "system error <code>", such
  // as "system error 1234".
  if (reason.empty()) return fmt::format("system error {}", code);
  reason[0] = static_cast<wchar_t>(std::towlower(reason[0]));
  return Narrow(reason);
}

}  // namespace

sdkerrors::Error SystemError(std::string_view operation, const std::string& path, int code) {
  auto error = static_cast<DWORD>(code);
  bool notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return sdkerrors::Make<SystemFailure>(fmt::format("{} {}: {}", operation, path, reasonText(error)), notFound);
}

sdkerrors::Error LastSystemError(std::string_view operation, const std::string& path) {
  return SystemError(operation, path, static_cast<int>(GetLastError()));
}

}  // namespace pelmora::platform
