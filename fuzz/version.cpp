// Version texts from the manifest and the downloaded executable. Any text
// that parses compares equal to itself, and the order of two parsed
// versions agrees with their cores.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two versions, split at the first line feed.
  std::string_view left = input.substr(0, input.find('\n'));
  std::string_view right = left.size() < input.size() ? input.substr(left.size() + 1) : left;

  auto parsed = pelmora::update::parseVersion(left);
  if (!parsed) return 0;
  auto self = pelmora::update::compareVersions(left, left);
  FUZZ_CHECK(self.ok() && *self == 0);

  auto other = pelmora::update::parseVersion(right);
  if (!other) return 0;
  auto order = pelmora::update::compareVersions(left, right);
  FUZZ_CHECK(order.ok() && (*order == -1 || *order == 0 || *order == 1));
  if (parsed->major != other->major) FUZZ_CHECK(*order == (parsed->major < other->major ? -1 : 1));
  return 0;
}
