/*
 * POSIX answers to the system questions. The home folder comes from $HOME or getpwuid_r, the media
 * types from /etc/mime.types, the build target from predefined macros, and the calendars from
 * localtime_r and gmtime_r. For the dpkg look-up, InstallingPackage resolves the path and walks
 * the sorted ".list" files. listNames streams each file through eachLine, which keeps each line to
 * a bounded length, and resolves only the lines that end in the file's name.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"

namespace pelmora::platform {

namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string passwordDatabaseHome() {
  // sysconf returns -1 when it knows no limit, and 16384 bytes are used then.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer is too small, so it doubles until the entry fits. Any other failure,
  // or no entry, leaves `found` null.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

// No path in a package's list is longer; a longer line is skipped.
constexpr size_t maxListedPath = 4096;

// `path` with every link resolved, or "" when it cannot be.
std::string realPath(const std::string& path) {
  std::error_code error;
  // canonical fails for a path that does not exist, and that gives "".
  auto resolved = std::filesystem::canonical(path, error);
  return error ? "" : resolved.string();
}

// Calls `line` with each line of the file at `path`, until it returns false.
// Memory stays bounded whatever the file holds.
sdkerrors::Error eachLine(const std::string& path, const std::function<bool(std::string_view)>& line) {
  auto file = File::OpenRead(path);
  if (!file) return file.error();
  auto info = (*file)->Info();
  if (!info) return info.error();
  // Anything but a regular file reads as having no lines.
  if (!info->Regular) return {};
  std::string current;
  bool tooLong = false;
  std::vector<char> block(1 << 16);
  std::int64_t offset = 0;
  for (;;) {
    // The loop ends when a read at the current offset returns 0 bytes.
    auto n = (*file)->ReadAt(block.data(), block.size(), offset);
    if (!n) return n.error();
    offset += static_cast<std::int64_t>(*n);
    for (size_t i = 0; i < *n; ++i) {
      if (block[i] != '\n') {
        // Once a line reaches 4096 characters, the rest is dropped and the whole line is skipped
        // at its newline; the flag resets for the next line.
        tooLong = tooLong || current.size() == maxListedPath;
        if (!tooLong) current.push_back(block[i]);
        continue;
      }
      // A callback returning false ends the read without an error.
      if (!tooLong && !line(current)) return {};
      current.clear();
      tooLong = false;
    }
    if (*n == 0) break;
  }
  // A last line without a newline is still delivered; its result no longer matters.
  if (!tooLong && !current.empty()) (void)line(current);
  return {};
}

// Whether dpkg's list at `list` names the file whose real path is `real`.
// Only listed paths that end in its name are resolved, which keeps the
// look-up cheap on a system with thousands of files.
sdkerrors::Result<bool> listNames(const std::string& list, const std::string& real) {
  // The leading slash makes "/usr/bin/x" match the name "x" but not "/usr/bin/ax".
  const std::string name = "/" + std::filesystem::path(real).filename().string();
  bool found = false;
  auto err = eachLine(list, [&](std::string_view listed) {
    // An exact match saves the canonical call. `found` tracks only the current line, because the
    // read stops at the first true.
    found = listed.ends_with(name) && (listed == real || realPath(std::string(listed)) == real);
    return !found;
  });
  if (err) return err;
  return found;
}

}  // namespace

std::string PackageFileLists() { return "/var/lib/dpkg/info"; }

sdkerrors::Result<std::string> InstallingPackage(const std::string& path, const std::string& lists) {
  // An empty folder name, as on Windows, means no package manager.
  if (lists.empty()) return std::string();
  std::string real = realPath(path);
  // A path that cannot be resolved is compared as given.
  if (real.empty()) real = path;
  auto names = ListDirectory(lists);
  if (!names) {
    // A missing folder means no package, not an error.
    if (IsNotFound(names.error())) return std::string();
    return names.error();
  }
  // Sorting makes the result the same on every run when two packages list the same file: the first
  // name wins.
  std::sort(names->begin(), names->end());
  constexpr std::string_view suffix = ".list";
  for (const auto& fileName : *names) {
    // A bare ".list" is skipped; "bash.list" gives "bash".
    if (fileName.size() <= suffix.size() || !fileName.ends_with(suffix)) continue;
    auto found = listNames(lists + "/" + fileName, real);
    if (!found) return found.error();
    if (*found) return fileName.substr(0, fileName.size() - suffix.size());
  }
  return std::string();
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An unset or blank HOME falls through to the password database.
  if (home != nullptr && !isBlank(home)) return home;
  return passwordDatabaseHome();
}

std::map<std::string, std::string> RegisteredMediaTypes() {
  std::map<std::string, std::string> types;
  // A missing file fails the first getline, which leaves the map empty.
  std::ifstream file("/etc/mime.types");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string type;
    std::string extension;
    // Comment lines and first fields without a slash are skipped. For example, "text/html html
    // htm" maps ".html" and ".htm" to text/html.
    if (!(fields >> type) || type[0] == '#' || type.find('/') == std::string::npos) continue;
    // A field beginning with '#' starts a trailing comment and ends the line's extensions.
    while (fields >> extension && extension[0] != '#') {
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A later line overrides an earlier one for the same extension.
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
  // Any other processor reports "unknown".
  return "unknown";
#endif
}

Calendar LocalCalendar(std::time_t seconds) {
  Calendar local;
  localtime_r(&seconds, &local.Fields);
  // tm_gmtoff holds the seconds east of UTC that localtime_r computed.
  local.UTCOffsetSeconds = local.Fields.tm_gmtoff;
  return local;
}

std::tm UTCCalendar(std::time_t seconds) {
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

}  // namespace pelmora::platform
