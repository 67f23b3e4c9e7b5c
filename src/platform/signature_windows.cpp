/*
 * Checks an Ed25519 signature with libsodium, which is initialised once per process before the
 * first check.
 */
#include <sodium.h>

#include "platform/signature.h"

namespace pelmora::platform {

namespace {

// sodium_init picks its implementations once per process; later calls
// return at once.
bool sodiumReady() {
  // A function-local static, so initialisation runs once. A failure is kept too, and every later
  // check reports the error.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

sdkerrors::Result<bool> VerifyEd25519(std::string_view publicKey, std::string_view message,
                                      std::string_view signature) {
  // Checks at compile time that the shared size constants match libsodium's.
  static_assert(ed25519PublicKeySize == crypto_sign_PUBLICKEYBYTES && ed25519SignatureSize == crypto_sign_BYTES);
  if (publicKey.size() != ed25519PublicKeySize || signature.size() != ed25519SignatureSize) return false;
  if (!sodiumReady()) return sdkerrors::New("start an Ed25519 check: libsodium cannot be initialised");
  int verified = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                             reinterpret_cast<const unsigned char*>(publicKey.data()));
  // crypto_sign_verify_detached returns 0 only for a valid signature.
  return verified == 0;
}

}  // namespace pelmora::platform
