#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::text {

// Decodes the UTF-8 sequence at `i` into `rune`; returns its length, or 0
// when it is invalid (overlong, a surrogate, beyond U+10FFFF or cut short).
std::size_t DecodeRune(std::string_view text, std::size_t i, char32_t& rune);

// The text with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD, one replacement per byte.
std::string ValidUTF8(std::string_view text);

}  // namespace pelmora::text
