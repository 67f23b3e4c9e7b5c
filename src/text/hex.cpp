#include "text/hex.h"

#include <vector>

#include "platform/crypto.h"

namespace pelmora::text {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

sdkerrors::Result<std::string> RandomHex(std::size_t byteCount) {
  std::vector<std::uint8_t> bytes(byteCount);
  if (auto err = platform::RandomBytes(bytes)) return err;
  return Hex(bytes);
}

}  // namespace pelmora::text
