#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace pelmora::platform {

namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string passwordDatabaseHome() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

}  // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && !isBlank(home)) return home;
  return passwordDatabaseHome();
}

std::map<std::string, std::string> RegisteredMediaTypes() {
  std::map<std::string, std::string> types;
  std::ifstream file("/etc/mime.types");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string type;
    std::string extension;
    if (!(fields >> type) || type[0] == '#' || type.find('/') == std::string::npos) continue;
    while (fields >> extension && extension[0] != '#') {
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      types["." + extension] = type;
    }
  }
  return types;
}

bool RegisteredMediaTypesComeFirst() { return false; }

std::string ReleaseOS() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string ReleaseArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

Calendar LocalCalendar(std::time_t seconds) {
  Calendar local;
  localtime_r(&seconds, &local.Fields);
  local.UTCOffsetSeconds = local.Fields.tm_gmtoff;
  return local;
}

std::tm UTCCalendar(std::time_t seconds) {
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

}  // namespace pelmora::platform
