#include "config/home.h"

#include <filesystem>

#include "platform/platform.h"
#include "text/quote.h"

namespace pelmora::config {

namespace {

std::string homeSubdirectory(const std::string& name) {
  std::string userHome = platform::HomeDirectory();
  if (text::TrimSpace(userHome).empty()) return name;
  return (std::filesystem::path(userHome) / name).string();
}

}  // namespace

std::string sdkHomeDir() { return homeSubdirectory(".pelmora"); }

std::string legacySDKHomeDir() { return homeSubdirectory(".dovrel"); }

}  // namespace pelmora::config
