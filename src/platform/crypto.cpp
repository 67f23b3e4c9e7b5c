/*
 * Computes the SHA-256 digest of one whole buffer in a single call.
 */
#include "platform/crypto.h"

namespace pelmora::platform {

Digest Sha256Of(std::string_view bytes) {
  Sha256 hasher;
  hasher.Update(bytes);
  return hasher.Finish();
}

}  // namespace pelmora::platform
