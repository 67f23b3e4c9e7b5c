/*
 * Works out the digests a test expects: SHA-256 in lower-case hex, and a parts digest made by
 * hashing each slice's raw SHA-256 together.
 */
#include "support/digests.h"

#include "platform/crypto.h"
#include "text/hex.h"

namespace pelmora::testsupport {

std::string Sha256Hex(std::string_view bytes) { return text::Hex(platform::Sha256Of(bytes)); }

std::string PartsDigest(std::string_view bytes, std::int64_t partSize) {
  std::string digests;
  int parts = 0;
  // A last slice may be shorter than partSize; empty bytes give no parts, so the result ends in
  // "-0".
  for (size_t offset = 0; offset < bytes.size(); offset += static_cast<size_t>(partSize), ++parts) {
    auto digest = platform::Sha256Of(bytes.substr(offset, static_cast<size_t>(partSize)));
    digests.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return Sha256Hex(digests) + "-" + std::to_string(parts);
}

}  // namespace pelmora::testsupport
