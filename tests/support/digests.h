#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::testsupport {

// The SHA-256 of the bytes in lower-case hex.
std::string Sha256Hex(std::string_view bytes);

// What a file sent in parts of `partSize` bytes is known by, worked out
// here on its own: the SHA-256 over the parts' binary SHA-256s, then "-"
// and the number of parts.
std::string PartsDigest(std::string_view bytes, std::int64_t partSize);

}  // namespace pelmora::testsupport
