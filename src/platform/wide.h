#pragma once

#include <string>
#include <string_view>

// UTF-8, the program's own encoding, to and from the UTF-16 of the Windows
// API. Used by the Windows sources of this layer only.
namespace pelmora::platform {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// `path` as the wide file functions take it as it stands, made absolute from
// the current directory: WindowsVerbatimPath. Every path handed to them goes
// through this.
std::wstring VerbatimPath(std::string_view path);

}  // namespace pelmora::platform
