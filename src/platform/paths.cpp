#include "platform/paths.h"

#include <filesystem>

namespace pelmora::platform {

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

}  // namespace pelmora::platform
