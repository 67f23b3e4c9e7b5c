#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "logging/logger.h"
#include "platform/platform.h"

namespace pelmora::logging {

namespace {

constexpr std::size_t keptLogFiles = 99;

struct FileStat {
  std::string path;
  timespec modTime{};
};

bool olderThan(const FileStat& a, const FileStat& b) {
  if (a.modTime.tv_sec != b.modTime.tv_sec) return a.modTime.tv_sec < b.modTime.tv_sec;
  return a.modTime.tv_nsec < b.modTime.tv_nsec;
}

bool hasLogSuffix(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".log"; }

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

// The "*.log" entries of `dir` that are not directories. A file removed
// between listing and inspection (a concurrent run pruning too) is skipped.
sdkerrors::Result<std::vector<FileStat>> listLogFiles(const std::string& dir) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(dir.c_str()));
  if (!directory) return platform::SystemError("open", dir, errno);
  std::vector<FileStat> logs;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(directory.get());
    if (entry == nullptr) break;
    if (!hasLogSuffix(entry->d_name)) continue;
    std::string path = (std::filesystem::path(dir) / entry->d_name).string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return platform::SystemError("lstat", path, errno);
    }
    if (S_ISDIR(info.st_mode)) continue;
    logs.push_back({path, info.st_mtim});
  }
  if (errno != 0) return platform::SystemError("readdirent", dir, errno);
  return logs;
}

}  // namespace

sdkerrors::Error pruneOldLogFiles(const std::string& dir) {
  auto logs = listLogFiles(dir);
  if (!logs.ok()) return logs.error();
  if (logs->size() <= keptLogFiles) return {};
  std::size_t excess = logs->size() - keptLogFiles;
  std::partial_sort(logs->begin(), logs->begin() + static_cast<std::ptrdiff_t>(excess), logs->end(), olderThan);
  for (std::size_t i = 0; i < excess; ++i) {
    const std::string& path = (*logs)[i].path;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return platform::SystemError("remove", path, errno);
  }
  return {};
}

}  // namespace pelmora::logging
