#pragma once

#include <string>
#include <utility>

// Joining and splitting UTF-8 paths. "/" separates on every system; on
// Windows "\" does too.
namespace pelmora::platform {

bool IsPathSeparator(char c);

// `directory` and `name` with one separator between them, the system's own
// unless `directory` ends in one; `name` alone when `directory` is empty.
std::string JoinPath(const std::string& directory, const std::string& name);

// The directory part ("." when there is none) and the last name of `path`.
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace pelmora::platform
