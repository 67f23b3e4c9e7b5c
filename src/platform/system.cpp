/*
 * Chooses the home folder from three variable values, without calling the system.
 */
#include "platform/system.h"

#include <string_view>

namespace pelmora::platform {

namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

std::string ProfileFolder(const std::string& userProfile, const std::string& homeDrive, const std::string& homePath) {
  if (!isBlank(userProfile)) return userProfile;
  // Blank counts as unset. For example, a blank USERPROFILE with "C:" and "\Users\a" gives
  // "C:\Users\a".
  if (isBlank(homeDrive) || isBlank(homePath)) return "";
  return homeDrive + homePath;
}

}  // namespace pelmora::platform
