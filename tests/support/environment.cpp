#include "support/environment.h"

#include <stdlib.h>
#include <time.h>

extern char** environ;

namespace pelmora::testsupport {

namespace {

constexpr const char* clearedPrefixes[] = {"PELMORA_", "DOVREL_"};
constexpr const char* clearedNames[] = {"http_proxy",    "HTTP_PROXY",    "https_proxy",  "HTTPS_PROXY",
                                        "all_proxy",     "ALL_PROXY",     "no_proxy",     "NO_PROXY",
                                        "SSL_CERT_FILE", "SSL_CERT_DIR",  "CURL_CA_BUNDLE"};

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The zone functions read TZ once; a changed zone must reach them.
void applyZone(const std::string& name) {
  if (name == "TZ") tzset();
}

}  // namespace

bool MustClear(const std::string& name) {
  for (const char* prefix : clearedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  for (const char* cleared : clearedNames) {
    if (name == cleared) return true;
  }
  return false;
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string name = nameOf(*entry);
    if (!MustClear(name) && extra.count(name) == 0) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
    applyZone(name);
  }
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
  applyZone(name);
}

void ScopedEnvironment::Unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
  applyZone(name);
}

void ScopedEnvironment::Isolate(const std::filesystem::path& home) {
  std::vector<std::string> cleared;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string name = nameOf(*entry);
    if (MustClear(name)) cleared.push_back(name);
  }
  for (const auto& name : cleared) Unset(name);
  Set("HOME", home.string());
}

void ScopedEnvironment::remember(const std::string& name) {
  if (saved_.count(name) > 0) return;
  const char* value = getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace pelmora::testsupport
