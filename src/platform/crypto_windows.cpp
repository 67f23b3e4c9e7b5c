/*
 * Implements the same hashing and random-byte functions on Windows CNG (bcrypt). Algorithm
 * providers are opened lazily, once per process, in function-local statics and are kept for the
 * process's life. Each Sha256 or Md5 owns one hash object, created from its provider in the
 * constructor, fed through hashData and destroyed with the object. HMAC creates a keyed hash
 * object from the HMAC-flagged provider, uses it once and destroys it.
 */
#include <windows.h>

#include <bcrypt.h>

#include "platform/crypto.h"

namespace pelmora::platform {

namespace {

// The algorithm provider, opened once; BCRYPT_HASH_REUSABLE_FLAG is not
// needed since every hash object is used once.
BCRYPT_ALG_HANDLE md5Provider() {
  // C++ runs a static's initialiser once, even when threads make the first call together, so every
  // MD5 hash object shares this one provider handle.
  static BCRYPT_ALG_HANDLE opened = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    return handle;
  }();
  return opened;
}

// Returns one of two SHA-256 providers. `plain` serves Sha256; with `hmac`, the provider opened
// with BCRYPT_ALG_HANDLE_HMAC_FLAG is returned, so hash objects created from it take a key.
BCRYPT_ALG_HANDLE provider(bool hmac) {
  static BCRYPT_ALG_HANDLE plain = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return opened;
  }();
  static BCRYPT_ALG_HANDLE keyed = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return opened;
  }();
  return hmac ? keyed : plain;
}

// CNG takes non-const byte pointers for input, hence the casts; the view's bytes are passed in
// place.
PUCHAR bytesOf(std::string_view text) { return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())); }

// Owns a CNG hash handle and destroys it when the owning State goes; null means none was created.
struct HashObject {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~HashObject() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

void hashData(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  while (!bytes.empty()) {
    // BCryptHashData takes a ULONG length, so input goes in pieces of at most 1 << 30 bytes. A 3
    // GiB view is fed as three 1 GiB calls.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1 << 30));
    BCryptHashData(hash, bytesOf(bytes), chunk, 0);
    bytes.remove_prefix(chunk);
  }
}

}  // namespace

// Both States hold only a hash handle, so the constructors create the hash object straight into
// it.
struct Sha256::State : HashObject {};
struct Md5::State : HashObject {};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCryptCreateHash(provider(false), &state_->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { hashData(state_->hash, bytes); }

Digest Sha256::Finish() {
  Digest digest{};
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

Md5::Md5() : state_(std::make_unique<State>()) {
  BCryptCreateHash(md5Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0);
}

Md5::~Md5() = default;

void Md5::Update(std::string_view bytes) { hashData(state_->hash, bytes); }

std::array<std::uint8_t, 16> Md5::Finish() {
  std::array<std::uint8_t, 16> digest{};
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

Digest HmacSha256(std::string_view key, std::string_view message) {
  Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The key goes in when the hash object is created from the HMAC provider; an NTSTATUS of 0 means
  // success.
  if (BCryptCreateHash(provider(true), &hash, nullptr, 0, bytesOf(key), static_cast<ULONG>(key.size()), 0) != 0) {
    return digest;
  }
  BCryptHashData(hash, bytesOf(message), static_cast<ULONG>(message.size()), 0);
  BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // Destroyed here because no HashObject owns this one-shot handle.
  BCryptDestroyHash(hash);
  return digest;
}

sdkerrors::Error RandomBytes(std::span<std::uint8_t> buffer) {
  // With BCRYPT_USE_SYSTEM_PREFERRED_RNG no algorithm handle is given, hence the null first
  // argument.
  NTSTATUS status = BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status == 0) return {};
  return sdkerrors::New("read secure random bytes: the system's random source failed");
}

}  // namespace pelmora::platform
