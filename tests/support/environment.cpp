/*
 * Keeps tests from leaking settings into the code under test: a name is cleared when it starts
 * with one of the client's prefixes or equals one of the proxy or certificate names.
 * ChildEnvironment builds a child's entry list from the current environment, while
 * ScopedEnvironment changes the test process's own variables, keeping each name's value from
 * before its first change in saved_ so the destructor can put every one back.
 */
#include "support/environment.h"

#include "platform/environment.h"
#include "platform/utf8_path.h"

namespace pelmora::testsupport {

namespace {

constexpr const char* clearedPrefixes[] = {"PELMORA_", "DOVREL_"};
constexpr const char* clearedNames[] = {"http_proxy",    "HTTP_PROXY",    "https_proxy",  "HTTPS_PROXY",
                                        "all_proxy",     "ALL_PROXY",     "no_proxy",     "NO_PROXY",
                                        "SSL_CERT_FILE", "SSL_CERT_DIR",  "CURL_CA_BUNDLE"};

// An entry without '=' yields the whole entry as its name, because find returns npos and substr
// then takes everything.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool MustClear(const std::string& name) {
  for (const char* prefix : clearedPrefixes) {
    // Only a prefix match counts, so a bare "PELMORA" without the underscore is kept.
    if (name.starts_with(prefix)) return true;
  }
  for (const char* cleared : clearedNames) {
    if (name == cleared) return true;
  }
  return false;
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (const auto& entry : platform::EnvironmentEntries()) {
    std::string name = nameOf(entry);
    // A name also given in extra is dropped here, so the child sees it once, with the extra value.
    if (!MustClear(name) && extra.count(name) == 0) entries.push_back(entry);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::map<std::string, std::string> HomeVariables(const std::filesystem::path& home) {
  const std::string path = platform::UTF8FromPath(home);
  return {{"HOME", path}, {"USERPROFILE", path}};
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      platform::SetEnvironmentValue(name, *value);
    } else {
      platform::UnsetEnvironmentValue(name);
    }
  }
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  remember(name);
  platform::SetEnvironmentValue(name, value);
}

void ScopedEnvironment::Unset(const std::string& name) {
  remember(name);
  platform::UnsetEnvironmentValue(name);
}

void ScopedEnvironment::Isolate(const std::filesystem::path& home) {
  std::vector<std::string> cleared;
  for (const auto& entry : platform::EnvironmentEntries()) {
    std::string name = nameOf(entry);
    if (MustClear(name)) cleared.push_back(name);
  }
  for (const auto& name : cleared) Unset(name);
  SetHome(platform::UTF8FromPath(home));
}

void ScopedEnvironment::SetHome(const std::string& home) {
  for (const auto& [name, value] : HomeVariables(home)) Set(name, value);
}

void ScopedEnvironment::remember(const std::string& name) {
  // Only the first earlier value is kept, so Set followed by Unset of the same name still restores
  // what was there before this object touched it.
  if (saved_.count(name) > 0) return;
  saved_[name] = platform::EnvironmentValue(name);
}

}  // namespace pelmora::testsupport
