#pragma once

#include <string>
#include <string_view>

namespace pelmora::text {

// The text in double quotes, with quotes, backslashes and unprintable
// characters escaped as Go's %q writes them (\n, \t, \x01, \u00a0, ...).
std::string Quote(std::string_view text);

// Decodes one UTF-8 sequence at `i` into `rune`; returns its length, or 0
// when the bytes there are not valid UTF-8.
size_t DecodeRune(std::string_view s, size_t i, char32_t& rune);

// The text without leading and trailing white space.
std::string TrimSpace(std::string_view text);

}  // namespace pelmora::text
