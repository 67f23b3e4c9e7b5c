#include "support/signing_key.h"

#include <stdexcept>

#include <sodium.h>

namespace pelmora::testsupport {

namespace {

const unsigned char* unsignedBytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* unsignedBytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// libsodium's secret key: the seed followed by the public key.
std::string secretKey(const std::string& seed) {
  std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_seed_keypair(unsignedBytes(publicKey), unsignedBytes(secret), unsignedBytes(seed));
  return secret;
}

}  // namespace

SigningKey::SigningKey() {
  if (sodium_init() < 0) throw std::runtime_error("signing key: libsodium cannot be initialised");
  privateKey_.resize(crypto_sign_SEEDBYTES);
  randombytes_buf(privateKey_.data(), privateKey_.size());
  publicKey_ = secretKey(privateKey_).substr(crypto_sign_SEEDBYTES);
}

std::string SigningKey::Sign(std::string_view message) const {
  std::string signature(crypto_sign_BYTES, '\0');
  if (crypto_sign_detached(unsignedBytes(signature), nullptr, unsignedBytes(message), message.size(),
                           unsignedBytes(secretKey(privateKey_))) != 0) {
    throw std::runtime_error("signing key: libsodium cannot sign");
  }
  return signature;
}

}  // namespace pelmora::testsupport
