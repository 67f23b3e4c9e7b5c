#include "platform/utf8_path.h"

namespace pelmora::platform {

// A POSIX path is the bytes themselves.
std::filesystem::path PathFromUTF8(std::string_view path) { return std::filesystem::path(std::string(path)); }

std::string UTF8FromPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace pelmora::platform
