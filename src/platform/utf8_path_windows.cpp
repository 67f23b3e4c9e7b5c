/*
 * On Windows the native path is UTF-16, so both directions go through Widen and Narrow.
 */
#include "platform/utf8_path.h"
#include "platform/wide.h"

namespace pelmora::platform {

std::filesystem::path PathFromUTF8(std::string_view path) { return std::filesystem::path(Widen(path)); }

std::string UTF8FromPath(const std::filesystem::path& path) { return Narrow(path.native()); }

}  // namespace pelmora::platform
