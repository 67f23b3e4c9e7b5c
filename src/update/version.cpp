/*
 * Parses semantic versions and orders them, so an upgrade can tell whether a release is newer than
 * the running program. parseVersion trims the text, drops one leading "v" and everything from "+"
 * on, splits off a pre-release at the first "-", and requires exactly three numeric core parts
 * that fit in 64 bits. compareVersions parses both sides, compares major, minor and patch
 * numerically, and then defers to comparePrerelease, which ranks a release above any pre-release
 * and otherwise compares identifiers one by one.
 */
#include "update/version.h"

#include <charconv>

#include "text/quote.h"

namespace pelmora::update {

namespace {

// False on empty input, so an empty part never counts as numeric.
bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Always returns at least one part: empty text gives one empty part, and "1..2" gives "1", "" and
// "2"; parseComponent then refuses the empty core parts.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// Signs, spaces and empty parts fail isDigits, and values above 2^64-1 fail with from_chars'
// out-of-range result; leading zeros are accepted, so "01" parses as 1.
sdkerrors::Result<std::uint64_t> parseComponent(const std::string& part) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (!isDigits(part) || ec != std::errc() || end != part.data() + part.size()) {
    return sdkerrors::Errorf("invalid numeric component {}", text::Quote(part));
  }
  return value;
}

// Compares two digit strings of any length by value.
int compareNumeric(std::string_view left, std::string_view right) {
  // Leading zeros are stripped first (all zeros leave an empty string), so the longer digit string
  // is the larger value, and equal lengths compare as text, which matches numeric order for
  // digits. Example: "007" against "10" becomes "7" against "10", giving -1.
  left.remove_prefix(std::min(left.find_first_not_of('0'), left.size()));
  right.remove_prefix(std::min(right.find_first_not_of('0'), right.size()));
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Called only for identifiers that differ as strings, which is why the last line never needs to
// return 0. Numeric identifiers rank below alphanumeric ones; two alphanumeric ones compare by
// byte order, so "alpha" against "beta" gives -1.
int compareIdentifiers(const std::string& left, const std::string& right) {
  bool leftNumeric = isDigits(left);
  bool rightNumeric = isDigits(right);
  if (leftNumeric && rightNumeric) {
    int order = compareNumeric(left, right);
    // Equal values spelled differently ("01" against "1"): the left one wins.
    return order == 0 ? 1 : order;
  }
  if (leftNumeric) return -1;
  if (rightNumeric) return 1;
  return left < right ? -1 : 1;
}

}  // namespace

sdkerrors::Result<SemanticVersion> parseVersion(std::string_view input) {
  std::string trimmed = text::TrimSpace(input);
  std::string_view rest = trimmed;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // Build metadata is cut before looking for "-", so a hyphen inside it ("1.0.0+build-7") does not
  // start a pre-release.
  rest = rest.substr(0, rest.find('+'));

  std::string_view core = rest;
  std::string_view prerelease;
  bool hasPrerelease = false;
  // Only the first "-" splits; later hyphens stay inside the pre-release, so "1.0.0-rc-1" gives
  // core "1.0.0" and the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    prerelease = rest.substr(dash + 1);
    hasPrerelease = true;
  }

  auto parts = split(core, '.');
  if (parts.size() != 3) return sdkerrors::New("expected major.minor.patch");
  SemanticVersion version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto value = parseComponent(parts[i]);
    if (!value) return value.error();
    *fields[i] = *value;
  }

  if (hasPrerelease) {
    // A trailing "-" with nothing after it is refused; otherwise the text is split at "." as it
    // stands.
    if (prerelease.empty()) return sdkerrors::New("empty prerelease");
    version.prerelease = split(prerelease, '.');
  }
  return version;
}

// A parse failure is wrapped with which side failed and the text given. Example: "1.4.0" against
// "1.3.9" stops at the minor parts, 4 > 3, giving 1; "1.4.0-rc.1" against "1.4.0" reaches
// comparePrerelease and gives -1.
sdkerrors::Result<int> compareVersions(std::string_view release, std::string_view current) {
  auto left = parseVersion(release);
  if (!left) {
    return sdkerrors::Wrapf(left.error(), "invalid release version {}: {}", text::Quote(release), left.error());
  }
  auto right = parseVersion(current);
  if (!right) {
    return sdkerrors::Wrapf(right.error(), "invalid current version {}: {}", text::Quote(current), right.error());
  }
  const std::uint64_t leftCore[] = {left->major, left->minor, left->patch};
  const std::uint64_t rightCore[] = {right->major, right->minor, right->patch};
  for (size_t i = 0; i < 3; ++i) {
    if (leftCore[i] != rightCore[i]) return leftCore[i] < rightCore[i] ? -1 : 1;
  }
  return comparePrerelease(left->prerelease, right->prerelease);
}

// With both lists non-empty, a shared prefix makes the shorter list lower: ["rc"] against ["rc",
// "1"] gives -1. The loop ends at the first differing identifier or when either list runs out.
int comparePrerelease(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  if (left.empty() || right.empty()) {
    if (left.empty() && right.empty()) return 0;
    return left.empty() ? 1 : -1;
  }
  for (size_t i = 0;; ++i) {
    bool leftEnded = i == left.size();
    bool rightEnded = i == right.size();
    if (leftEnded || rightEnded) {
      if (leftEnded && rightEnded) return 0;
      return leftEnded ? -1 : 1;
    }
    if (left[i] != right[i]) return compareIdentifiers(left[i], right[i]);
  }
}

}  // namespace pelmora::update
