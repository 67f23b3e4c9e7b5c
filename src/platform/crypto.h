#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "sdkerrors/error.h"

// Hashes and random bytes from the system's cryptography: OpenSSL on POSIX,
// CNG on Windows.
namespace pelmora::platform {

using Digest = std::array<std::uint8_t, 32>;

// A SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given; the hasher is spent afterwards.
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest Sha256Of(std::string_view bytes);

// MD5, for the ETags object stores give; no protection against tampering.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(std::string_view bytes);
  std::array<std::uint8_t, 16> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest HmacSha256(std::string_view key, std::string_view message);

// Fills `buffer` from the system's cryptographically secure random source.
sdkerrors::Error RandomBytes(std::span<std::uint8_t> buffer);

}  // namespace pelmora::platform
