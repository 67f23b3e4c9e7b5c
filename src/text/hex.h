#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::text {

// The bytes as lower-case hexadecimal, two digits each.
std::string Hex(std::span<const std::uint8_t> bytes);

// The bytes written as hexadecimal digits (either case); nothing when `hex`
// has an odd length or another character.
std::optional<std::string> ParseHex(std::string_view hex);

// `byteCount` bytes from the system's secure random source, as Hex writes them.
sdkerrors::Result<std::string> RandomHex(std::size_t byteCount);

}  // namespace pelmora::text
