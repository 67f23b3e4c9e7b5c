#pragma once

#include <exception>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sdkerrors/error.h"

namespace pelmora::text {

// Records keep their members in declared order; use this type for them.
using OrderedJSON = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused when parsing.
inline constexpr int maxJSONDepth = 512;

// Parses JSON from outside (a reply, a file). Bytes of invalid UTF-8 read as
// U+FFFD, nesting deeper than maxJSONDepth fails at once, and with
// `firstValueOnly` whatever follows the first value is not read. Fails with
// "invalid JSON: <reason>".
sdkerrors::Result<nlohmann::json> ParseJSON(std::string_view bytes, bool firstValueOnly);

// Encodes like a standard indented encoder: `"key": value` with two-blank
// indentation (or compact when `indented` is false), < > & and U+2028/U+2029
// escaped, control characters as \u00xx, invalid UTF-8 replaced by U+FFFD.
// The indented form ends with one line feed.
template <class Json>
std::string EncodeJSON(const Json& value, bool indented);

// Writes the indented encoding to `out`.
template <class Json>
sdkerrors::Error WriteJSON(std::ostream& out, const Json& value);

// A JSON library failure's message without the library's
// "[json.exception.<kind>.<id>] " tag.
std::string JSONFailure(const std::exception& failure);

}  // namespace pelmora::text
