#pragma once

#include <string_view>

#include "sdkerrors/error.h"

// Signature checks: OpenSSL on POSIX; libsodium on Windows, whose CNG has
// no Ed25519.
namespace pelmora::platform {

inline constexpr std::size_t ed25519PublicKeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

// Whether `signature` (64 raw bytes) is the Ed25519 signature of `message`
// under `publicKey` (32 raw bytes). Wrong sizes do not verify; an error means
// the check itself could not run.
sdkerrors::Result<bool> VerifyEd25519(std::string_view publicKey, std::string_view message,
                                      std::string_view signature);

}  // namespace pelmora::platform
