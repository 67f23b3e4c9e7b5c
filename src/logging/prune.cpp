/*
 * Lists the "*.log" entries of a directory that are not directories, with their modification
 * times. When there are more than 99, deletes the oldest until 99 remain. Files that are already
 * gone during listing or removal count as done.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "logging/logger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pelmora::logging {

namespace {

constexpr std::size_t keptLogFiles = 99;

struct FileStat {
  std::string path;
  std::int64_t modifiedNanos = 0;
};

// Equal times have no order between them, so which of two logs of the same age goes first is
// unspecified.
bool olderThan(const FileStat& a, const FileStat& b) { return a.modifiedNanos < b.modifiedNanos; }

bool hasLogSuffix(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".log"; }

// The "*.log" entries of `dir` that are not directories. A file removed
// between listing and inspection (a concurrent run pruning too) is skipped.
sdkerrors::Result<std::vector<FileStat>> listLogFiles(const std::string& dir) {
  auto names = platform::ListDirectory(dir);
  if (!names) return names.error();
  std::vector<FileStat> logs;
  for (const auto& name : *names) {
    if (!hasLogSuffix(name)) continue;
    std::string path = platform::JoinPath(dir, name);
    auto info = platform::LinkStatPath(path);
    if (!info) {
      if (platform::IsNotFound(info.error())) continue;
      return info.error();
    }
    if (info->Directory) continue;
    logs.push_back({path, info->ModifiedNanos});
  }
  return logs;
}

}  // namespace

sdkerrors::Error pruneOldLogFiles(const std::string& dir) {
  auto logs = listLogFiles(dir);
  if (!logs.ok()) return logs.error();
  if (logs->size() <= keptLogFiles) return {};
  std::size_t excess = logs->size() - keptLogFiles;
  // Only the oldest `excess` entries are ordered: with 105 logs, excess is 6, and the six smallest
  // times move to positions 0–5.
  std::partial_sort(logs->begin(), logs->begin() + static_cast<std::ptrdiff_t>(excess), logs->end(), olderThan);
  for (std::size_t i = 0; i < excess; ++i) {
    const std::string& path = (*logs)[i].path;
    auto err = platform::RemoveFile(path);
    // Another run may have deleted the file already; any other error stops pruning, and the
    // remaining files are kept.
    if (err && !platform::IsNotFound(err)) return err;
  }
  return {};
}

}  // namespace pelmora::logging
