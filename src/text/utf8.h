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

// The columns the text takes on a terminal: two for a wide East Asian
// character or emoji, none for a combining mark or a zero-width character,
// one for anything else (an invalid byte included).
std::size_t DisplayWidth(std::string_view text);

// The text in at most `columns` columns: whole when it fits, otherwise its
// start and its end around "…" (the start gets the odd column).
std::string ShortenMiddle(std::string_view text, std::size_t columns);

// The longest start of the text that fits in `columns` columns.
std::string_view CutToWidth(std::string_view text, std::size_t columns);

}  // namespace pelmora::text
