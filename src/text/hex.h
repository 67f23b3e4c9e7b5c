#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sdkerrors/error.h"

namespace pelmora::text {

// The bytes as lower-case hexadecimal, two digits each.
std::string Hex(std::span<const std::uint8_t> bytes);

// `byteCount` bytes from the system's secure random source, as Hex writes them.
sdkerrors::Result<std::string> RandomHex(std::size_t byteCount);

}  // namespace pelmora::text
