#pragma once

#include <string>
#include <string_view>

namespace pelmora::text {

// The URL without its user information ("https://user:secret@host/x"
// becomes "https://host/x"), for printing and logging; other text unchanged.
std::string WithoutUserInfo(std::string_view url);

// The URL as messages quote it: without user information, in double quotes
// with escapes (see Quote).
std::string QuotedURL(std::string_view url);

}  // namespace pelmora::text
