#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::update {

// A semantic version; build metadata is dropped when parsing.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release
};

// Parses "major.minor.patch[-prerelease][+build]", with an optional leading "v".
sdkerrors::Result<SemanticVersion> parseVersion(std::string_view text);

// -1, 0 or 1 as `release` is lower than, equal to or higher than `current`.
sdkerrors::Result<int> compareVersions(std::string_view release, std::string_view current);

// Orders pre-release identifier lists; an empty list (a release) is highest.
int comparePrerelease(const std::vector<std::string>& left, const std::vector<std::string>& right);

}  // namespace pelmora::update
