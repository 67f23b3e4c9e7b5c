#include "platform/signature.h"

namespace pelmora::platform {

// CNG has no Ed25519; the build refuses a release key for Windows until a
// library for it is part of the Windows dependencies.
sdkerrors::Result<bool> VerifyEd25519(std::string_view, std::string_view, std::string_view) {
  return sdkerrors::New("Ed25519 signatures cannot be checked by this Windows build");
}

}  // namespace pelmora::platform
