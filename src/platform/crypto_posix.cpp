/*
 * Implements SHA-256, MD5, HMAC-SHA-256 and secure random bytes on OpenSSL's EVP, HMAC and RAND
 * interfaces. Each hasher owns one EVP message-digest context, which is created and set to its
 * algorithm in the constructor, fed by Update and finalised by Finish. Calls therefore run as the
 * constructor, any number of Updates, then one Finish. HMAC keeps no context and runs in one call.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace pelmora::platform {

struct Sha256::State {
  // EVP_DigestInit_ex picks SHA-256 at construction, so Update can be called straight away.
  State() : context(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr); }
  // The deleter frees the context with EVP_MD_CTX_free when the hasher is destroyed.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

// Bytes given in pieces give the same digest as one call over the joined bytes.
void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()); }

Digest Sha256::Finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length);
  return digest;
}

struct Md5::State {
  State() : context(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr); }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;

void Md5::Update(std::string_view bytes) { EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()); }

std::array<std::uint8_t, 16> Md5::Finish() {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length);
  return digest;
}

Digest HmacSha256(std::string_view key, std::string_view message) {
  Digest digest{};
  unsigned int length = 0;
  // OpenSSL's one-shot HMAC keys, hashes and finalises into `digest` in one call; the key length
  // is passed as an int.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest.data(), &length);
  return digest;
}

sdkerrors::Error RandomBytes(std::span<std::uint8_t> buffer) {
  // RAND_bytes reports success with 1, and any other value becomes the error.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1) return {};
  return sdkerrors::New("read secure random bytes: the system's random source failed");
}

}  // namespace pelmora::platform
