/*
 * Converts between UTF-8 and UTF-16 with the Windows API, and makes paths absolute against the
 * current directory they are relative to. Each conversion and directory query first asks for the
 * size it needs, then fills a buffer of exactly that size.
 */
#include <windows.h>

#include "platform/paths.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

std::wstring currentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(size, L'\0');
  DWORD length = GetCurrentDirectoryW(size, folder.data());
  // The first call counts the terminating null and a successful second call does not, so a length
  // below size means the folder fit. Otherwise it changed between the calls, and an empty string
  // is returned.
  folder.resize(length < size ? length : 0);
  return folder;
}

// The system keeps a current directory per drive; GetFullPathNameW of "D:"
// names that of drive D:.
std::wstring driveDirectory(const std::wstring& drive) {
  DWORD size = GetFullPathNameW(drive.c_str(), 0, nullptr, nullptr);
  std::wstring folder(size, L'\0');
  DWORD length = GetFullPathNameW(drive.c_str(), size, folder.data(), nullptr);
  folder.resize(length < size ? length : 0);
  return folder;
}

// The current directory that a relative `path` starts from.
std::string currentDirectoryFor(std::string_view path) {
  // Two characters ending in ':' with no separator after them, as in "D:notes", are relative to
  // that drive's own directory. Anything else starts from the process's current directory.
  bool driveRelative = path.size() >= 2 && path[1] == ':' && (path.size() == 2 || !IsPathSeparator(path[2]));
  return Narrow(driveRelative ? driveDirectory(Widen(path.substr(0, 2))) : currentDirectory());
}

}  // namespace

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  // The length is in UTF-16 units. When the call fails it returns 0, and the result is empty.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::wstring VerbatimPath(std::string_view path) {
  return Widen(WindowsVerbatimPath(path, currentDirectoryFor(path)));
}

}  // namespace pelmora::platform
