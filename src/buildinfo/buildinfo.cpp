/*
 * Exposes the values fixed by the build's macros as string views over those constants.
 */
#include "buildinfo/buildinfo.h"

namespace pelmora::buildinfo {

std::string_view Version() { return PELMORA_VERSION; }

std::string_view DefaultBaseURL() { return PELMORA_DEFAULT_BASE_URL; }

std::string_view ReleasePublicKey() { return PELMORA_RELEASE_PUBLIC_KEY; }

}  // namespace pelmora::buildinfo
