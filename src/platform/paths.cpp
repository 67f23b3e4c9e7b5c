#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelmora::platform {

namespace {

bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// "D:" at the start.
bool hasDrive(std::string_view path) {
  char letter = path.empty() ? '\0' : static_cast<char>(path[0] | 0x20);
  return path.size() >= 2 && path[1] == ':' && letter >= 'a' && letter <= 'z';
}

size_t nextSeparator(std::string_view path, size_t from) {
  while (from < path.size() && !isWindowsSeparator(path[from])) ++from;
  return from;
}

// An absolute Windows path as its root in verbatim form and the names after it.
struct Rooted {
  std::string root;
  std::string_view rest;
};

std::optional<Rooted> splitRoot(std::string_view path) {
  if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
    size_t serverEnd = nextSeparator(path, 2);
    size_t shareEnd = nextSeparator(path, std::min(serverEnd + 1, path.size()));
    std::string root = "\\\\?\\UNC\\" + std::string(path.substr(2, serverEnd - 2));
    if (shareEnd > serverEnd + 1) root.append("\\").append(path.substr(serverEnd + 1, shareEnd - serverEnd - 1));
    return Rooted{std::move(root), path.substr(shareEnd)};
  }
  if (hasDrive(path) && path.size() >= 3 && isWindowsSeparator(path[2])) {
    return Rooted{"\\\\?\\" + std::string(path.substr(0, 2)), path.substr(3)};
  }
  return std::nullopt;
}

// A current directory that the system gave in verbatim form, as a plain path.
std::string plainForm(std::string_view directory) {
  if (directory.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(directory.substr(8));
  if (directory.starts_with("\\\\?\\")) return std::string(directory.substr(4));
  return std::string(directory);
}

// `path` made absolute from `currentDirectory`; `storage` keeps a joined path.
std::optional<Rooted> rootedFrom(std::string_view path, std::string_view currentDirectory, std::string& storage) {
  if (auto rooted = splitRoot(path)) return rooted;
  storage = plainForm(currentDirectory);
  if (isWindowsSeparator(path[0])) {
    // The root of the current drive or share.
    auto current = splitRoot(storage);
    if (!current) return std::nullopt;
    return Rooted{std::move(current->root), path};
  }
  // "D:name" goes on from the current directory of drive D:.
  storage.append("\\").append(hasDrive(path) ? path.substr(2) : path);
  return splitRoot(storage);
}

// The names of `rest` with "." and ".." resolved, never above the root.
std::vector<std::string_view> resolvedNames(std::string_view rest) {
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = nextSeparator(rest, start);
    std::string_view name = rest.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  return names;
}

}  // namespace

std::string JoinPath(const std::string& directory, const std::string& name) {
  // The system's own separator, so a joined path does not mix "/" and "\".
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (directory.empty()) return name;
  if (IsPathSeparator(directory.back())) return directory + name;
  return directory + separator + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t last = path.size();
  while (last > 0 && !IsPathSeparator(path[last - 1])) --last;
  if (last == 0) return {".", path};
  std::string directory = path.substr(0, last);
  // Keeps a root ("/", "C:\") whole.
  while (directory.size() > 1 && IsPathSeparator(directory.back()) && directory[directory.size() - 2] != ':') {
    directory.pop_back();
  }
  return {directory, path.substr(last)};
}

std::string WindowsVerbatimPath(std::string_view path, std::string_view currentDirectory) {
  if (path.empty() || path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return std::string(path);
  std::string storage;
  auto rooted = rootedFrom(path, currentDirectory, storage);
  if (!rooted) return std::string(path);
  auto names = resolvedNames(rooted->rest);
  std::string verbatim = std::move(rooted->root);
  for (std::string_view name : names) verbatim.append("\\").append(name);
  if (names.empty()) verbatim += "\\";
  return verbatim;
}

}  // namespace pelmora::platform
