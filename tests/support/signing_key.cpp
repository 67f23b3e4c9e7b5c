#include "support/signing_key.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace pelmora::testsupport {

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string rawKey(EVP_PKEY* key, int (*get)(const EVP_PKEY*, unsigned char*, size_t*)) {
  std::string bytes(32, '\0');
  size_t length = bytes.size();
  if (get(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1 || length != 32) {
    throw std::runtime_error("signing key: OpenSSL cannot export the key");
  }
  return bytes;
}

}  // namespace

SigningKey::SigningKey() {
  EVP_PKEY* made = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
    throw std::runtime_error("signing key: OpenSSL cannot make an Ed25519 key");
  }
  KeyPointer key(made, EVP_PKEY_free);
  privateKey_ = rawKey(key.get(), EVP_PKEY_get_raw_private_key);
  publicKey_ = rawKey(key.get(), EVP_PKEY_get_raw_public_key);
}

std::string SigningKey::Sign(std::string_view message) const {
  KeyPointer key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(privateKey_.data()),
                                              privateKey_.size()),
                 EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t length = signature.size();
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("signing key: OpenSSL cannot sign");
  }
  return signature;
}

}  // namespace pelmora::testsupport
