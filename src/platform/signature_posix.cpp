/*
 * Checks an Ed25519 signature with OpenSSL: the raw key becomes an EVP_PKEY, a digest-verify
 * context starts with no digest, and one call verifies the whole message.
 */
#include <memory>

#include <openssl/evp.h>

#include "platform/signature.h"

namespace pelmora::platform {

sdkerrors::Result<bool> VerifyEd25519(std::string_view publicKey, std::string_view message,
                                      std::string_view signature) {
  // A wrong size is a failed check, not an error, and never reaches OpenSSL.
  if (publicKey.size() != ed25519PublicKeySize || signature.size() != ed25519SignatureSize) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  if (!key) return sdkerrors::New("load the Ed25519 public key: OpenSSL refused it");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The null digest is what Ed25519 requires, since it hashes internally.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return sdkerrors::New("start an Ed25519 check: OpenSSL failed");
  }
  // Ed25519 is one-shot: the whole message in one call.
  int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
  // Only 1 is a match; 0 (mismatch) and negative results (other failures) both become false.
  return verified == 1;
}

}  // namespace pelmora::platform
