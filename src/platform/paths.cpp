#include "platform/paths.h"

namespace pelmora::platform {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (IsPathSeparator(directory.back())) return directory + name;
  return directory + "/" + name;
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

}  // namespace pelmora::platform
