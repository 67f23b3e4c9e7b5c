#pragma once

#include <string_view>

namespace pelmora::buildinfo {

// The client's version, fixed at build time.
std::string_view Version();

// The service base URL used when no flag, variable or config file names one.
std::string_view DefaultBaseURL();

// The Ed25519 key release manifests must be signed with, as 64 hexadecimal
// digits; empty when the build accepts unsigned manifests.
std::string_view ReleasePublicKey();

}  // namespace pelmora::buildinfo
