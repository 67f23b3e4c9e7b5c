/*
 * Reads and changes the process environment through the C library's environ, getenv, setenv and
 * unsetenv. Setting or removing TZ is followed by tzset, so later local-time conversions use the
 * new zone.
 */
#include <stdlib.h>
#include <time.h>

#include "platform/environment.h"

extern char** environ;

namespace pelmora::platform {

namespace {

// The zone functions read TZ once; a changed zone must reach them.
void applyZone(const std::string& name) {
  if (name == "TZ") ::tzset();
}

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  // Walks environ up to its terminating null pointer, copying each "NAME=value" entry.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  // A null from getenv means the variable is absent; an empty value is still present as an empty
  // string.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnvironmentValue(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  applyZone(name);
}

void UnsetEnvironmentValue(const std::string& name) {
  ::unsetenv(name.c_str());
  applyZone(name);
}

}  // namespace pelmora::platform
