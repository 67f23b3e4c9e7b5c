/*
 * Builds the current and legacy home directory paths under the user's home directory.
 */
#include "config/home.h"

#include "platform/paths.h"

#include "platform/system.h"
#include "text/quote.h"

namespace pelmora::config {

namespace {

std::string homeSubdirectory(const std::string& name) {
  std::string userHome = platform::HomeDirectory();
  // A blank or whitespace-only home gives the bare relative name.
  if (text::TrimSpace(userHome).empty()) return name;
  return platform::JoinPath(userHome, name);
}

}  // namespace

std::string sdkHomeDir() { return homeSubdirectory(".pelmora"); }

std::string legacySDKHomeDir() { return homeSubdirectory(".dovrel"); }

}  // namespace pelmora::config
