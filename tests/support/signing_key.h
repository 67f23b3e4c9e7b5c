#pragma once

#include <string>
#include <string_view>

namespace pelmora::testsupport {

// A fresh Ed25519 key pair: OpenSSL's on POSIX, as scripts/release signs;
// libsodium's on Windows.
class SigningKey {
 public:
  SigningKey();

  // The 32 raw bytes of the public key.
  const std::string& PublicKey() const { return publicKey_; }
  // The 64-byte signature of `message`.
  std::string Sign(std::string_view message) const;

 private:
  std::string privateKey_;  // the 32-byte seed
  std::string publicKey_;
};

}  // namespace pelmora::testsupport
