/*
 * Windows answers to the system questions. Environment variables are read with
 * GetEnvironmentVariableW and narrowed, media types are enumerated from two registry class trees,
 * and the calendars use the CRT's _s functions and _mkgmtime. The package look-up finds nothing
 * here.
 */
#include <windows.h>

#include <cwctype>
#include <string_view>

#include "platform/system.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

std::string variable(const wchar_t* name) {
  // With no buffer, the call returns the size needed, counting the terminating null; 0 means the
  // variable is unset or empty.
  DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return "";
  std::wstring value(length, L'\0');
  // The second call returns the length without the null, so resize trims it off.
  length = GetEnvironmentVariableW(name, value.data(), length);
  value.resize(length);
  return Narrow(value);
}

std::string lowerASCII(std::wstring_view text) {
  std::string lowered = Narrow(text);
  for (char& c : lowered) {
    // Only ASCII A to Z are lowered; every other byte stays as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Adds the "Content Type" of every ".<ext>" key under `classes` that `types`
// does not hold yet.
void addContentTypes(HKEY root, const wchar_t* classes, std::map<std::string, std::string>& types) {
  HKEY classesKey = nullptr;
  // A missing key adds nothing.
  if (RegOpenKeyExW(root, classes, 0, KEY_READ, &classesKey) != ERROR_SUCCESS) return;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Reset on every pass, because RegEnumKeyExW overwrites it with the name's length; a longer
    // name fails and is skipped.
    DWORD nameLength = static_cast<DWORD>(std::size(name));
    LONG status = RegEnumKeyExW(classesKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Only keys beginning with a dot name extensions.
    if (status != ERROR_SUCCESS || name[0] != L'.') continue;
    wchar_t type[256];
    // RegGetValueW counts in bytes; a type too long for the buffer fails and is skipped.
    DWORD typeSize = sizeof type;
    if (RegGetValueW(classesKey, name, L"Content Type", RRF_RT_REG_SZ, nullptr, type, &typeSize) != ERROR_SUCCESS) {
      continue;
    }
    // emplace keeps an entry that is already there, so the classes read first win.
    types.emplace(lowerASCII(name), Narrow(type));
  }
  RegCloseKey(classesKey);
}

}  // namespace

std::string HomeDirectory() {
  return ProfileFolder(variable(L"USERPROFILE"), variable(L"HOMEDRIVE"), variable(L"HOMEPATH"));
}

// The registry's class registrations: the user's over the machine's, as
// HKEY_CLASSES_ROOT merges them (Wine's HKEY_CLASSES_ROOT shows the
// machine's alone).
std::map<std::string, std::string> RegisteredMediaTypes() {
  std::map<std::string, std::string> types;
  // The user's classes are read first, so they win over the machine's.
  addContentTypes(HKEY_CURRENT_USER, L"Software\\Classes", types);
  addContentTypes(HKEY_LOCAL_MACHINE, L"Software\\Classes", types);
  return types;
}

bool RegisteredMediaTypesComeFirst() { return true; }

std::string ReleaseOS() { return "windows"; }

std::string ReleaseArch() {
#if defined(__aarch64__)
  return "arm64";
#else
  // Every build that is not arm64 reports amd64.
  return "amd64";
#endif
}

Calendar LocalCalendar(std::time_t seconds) {
  Calendar local;
  localtime_s(&local.Fields, &seconds);
  std::tm copy = local.Fields;
  // _mkgmtime reads the local fields as if they were UTC, so the difference is the offset. For
  // example, local 14:00 for 12:00 UTC gives 7200.
  local.UTCOffsetSeconds = static_cast<long>(_mkgmtime(&copy) - seconds);
  return local;
}

std::tm UTCCalendar(std::time_t seconds) {
  std::tm fields{};
  gmtime_s(&fields, &seconds);
  return fields;
}

std::string PackageFileLists() { return ""; }

sdkerrors::Result<std::string> InstallingPackage(const std::string&, const std::string&) { return std::string(); }

}  // namespace pelmora::platform
