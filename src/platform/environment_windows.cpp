#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include "platform/environment.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

// The C runtime keeps its own copy of the environment beside the system's;
// _wputenv_s changes both, so getenv and started programs agree.
void put(const std::string& name, const std::string& value) {
  ::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
  if (name == "TZ") ::_tzset();
}

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    // Entries such as "=C:=C:\" hold the current folder of each drive, not variables.
    if (*entry != L'=') entries.push_back(Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const wchar_t* value = ::_wgetenv(Widen(name).c_str());
  return value ? std::optional<std::string>(Narrow(value)) : std::nullopt;
}

void SetEnvironmentValue(const std::string& name, const std::string& value) { put(name, value); }

// An empty value removes the variable.
void UnsetEnvironmentValue(const std::string& name) { put(name, ""); }

}  // namespace pelmora::platform
