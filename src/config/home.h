#pragma once

#include <string>

namespace pelmora::config {

// ".pelmora" in the user's home directory; relative ".pelmora" when the
// user's home directory is unknown.
std::string sdkHomeDir();

// The home of the product's former name, ".dovrel": read, never written.
std::string legacySDKHomeDir();

}  // namespace pelmora::config
