#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// std::filesystem paths made from and read back as UTF-8, the program's own
// encoding. Nothing else converts between the two: on Windows a path built
// from a narrow string is decoded in the ANSI code page, which garbles every
// name outside it.
namespace pelmora::platform {

std::filesystem::path PathFromUTF8(std::string_view path);
std::string UTF8FromPath(const std::filesystem::path& path);

}  // namespace pelmora::platform
