#pragma once

#include <string>
#include <string_view>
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

// The form of `path` that the wide file functions of Windows take as it
// stands: absolute, "\\?\" in front ("\\?\UNC\server\share\..." for a
// share), "\" between names, "." and ".." segments resolved. Without it a path
// ends at 260 characters, a name loses its trailing dots and blanks, and
// "nul.html" or "com1" opens a device. A relative path starts from
// `currentDirectory`, which for "D:name" is the current directory of drive
// D:. A path already in this form, or naming a device ("\\.\"), is kept.
std::string WindowsVerbatimPath(std::string_view path, std::string_view currentDirectory);

}  // namespace pelmora::platform
