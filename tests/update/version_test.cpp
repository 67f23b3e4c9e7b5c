/*
 * Tests version parsing and ordering. compareVersions returns the sign of the release against the
 * current version, and parseVersion splits a version into major, minor, patch and prerelease
 * identifiers. Errors name the side that failed and keep the parse error as their cause.
 */
#include <gtest/gtest.h>

#include "update/version.h"

namespace pelmora::update {
namespace {

TEST(CompareVersionsTest, OrdersReleasesAndPrereleases) {
  struct Case {
    std::string release;
    std::string current;
    int order;
  };
  // A leading v, surrounding whitespace, build metadata after '+' and leading zeros in the core
  // numbers do not change the order. A prerelease ranks below its release. Numeric identifiers
  // rank below alphanumeric ones, and a shorter identifier list with an equal prefix ranks lower.
  // Numeric identifiers are compared by value even past 64 bits, so rc.99999999999999999999 ranks
  // below rc.100000000000000000000.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3", "v1.2.3", 0},
      {" 1.2.3\n", "1.2.3", 0},
      {"1.2.3+build.5", "1.2.3", 0},
      {"1.2.3-rc.1+build.7", "1.2.3-rc.1", 0},
      {"01.02.03", "1.2.3", 0},
      {"1.2.3-rc.1", "1.2.3", -1},
      {"1.2.3", "1.2.3-rc.1", 1},
      {"1.2.3-rc.1", "1.2.3-rc.2", -1},
      {"1.2.3-rc.2", "1.2.3-rc.1", 1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-alpha.1", "1.2.3-alpha", 1},
      {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-alpha", "1.2.3-1", 1},
      {"1.2.3-alpha", "1.2.3-beta", -1},
      {"1.2.3-rc.9", "1.2.3-rc.10", -1},
      {"1.2.3-rc.99999999999999999999", "1.2.3-rc.100000000000000000000", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.9.0", "1.10.0", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.2.4", "1.2.3", 1},
      {"1.0.17", "1.0.16", 1},
      // Equal numbers spelled differently: the left side counts as higher.
      {"1.2.3-01", "1.2.3-1", 1},
      {"1.2.3-1", "1.2.3-01", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release + " vs " + c.current);
    auto order = compareVersions(c.release, c.current);
    EXPECT_TRUE(order.ok()) << order.error().Message();
    if (order.ok()) {
      EXPECT_EQ(*order, c.order);
    }
  }
}

TEST(CompareVersionsTest, RejectsMalformedVersionsNamingTheSide) {
  struct Case {
    std::string release;
    std::string current;
    std::string message;
  };
  // Only whitespace around the whole version is trimmed, so " 3" inside it is a bad component. A
  // core number too large for its type is rejected, unlike the same digits inside a prerelease. A
  // trailing '-' with nothing after it is an empty prerelease.
  const Case cases[] = {
      {"1.2", "1.0.0", R"(invalid release version "1.2": expected major.minor.patch)"},
      {"1.2.3.4", "1.0.0", R"(invalid release version "1.2.3.4": expected major.minor.patch)"},
      {"1.2.x", "1.0.0", R"(invalid release version "1.2.x": invalid numeric component "x")"},
      {"1..3", "1.0.0", R"(invalid release version "1..3": invalid numeric component "")"},
      {"1.2. 3", "1.0.0", R"(invalid release version "1.2. 3": invalid numeric component " 3")"},
      {"1.2.3-", "1.0.0", R"(invalid release version "1.2.3-": empty prerelease)"},
      {"1.2.99999999999999999999", "1.0.0",
       R"(invalid release version "1.2.99999999999999999999": invalid numeric component "99999999999999999999")"},
      {"1.0.0", "dev", R"(invalid current version "dev": expected major.minor.patch)"},
      {"", "1.0.0", R"(invalid release version "": expected major.minor.patch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release + " vs " + c.current);
    auto order = compareVersions(c.release, c.current);
    EXPECT_FALSE(order.ok());
    if (order.ok()) continue;
    EXPECT_EQ(order.error().Message(), c.message);
    // Cause() keeps the underlying parse error reachable beneath the message that names the side.
    EXPECT_TRUE(order.error().Cause()) << "the parse failure stays reachable";
  }
}

TEST(ParseVersionTest, KeepsEmptyPrereleaseIdentifiers) {
  // "rc..1" keeps an empty middle identifier, although "1.2.3-" with nothing after the dash is
  // rejected. "+meta-data" is dropped as build metadata, and the hyphen inside it does not start a
  // prerelease.
  auto version = parseVersion("v3.4.5-rc..1+meta-data");
  ASSERT_TRUE(version.ok()) << version.error().Message();
  EXPECT_EQ(version->major, 3u);
  EXPECT_EQ(version->minor, 4u);
  EXPECT_EQ(version->patch, 5u);
  EXPECT_EQ(version->prerelease, (std::vector<std::string>{"rc", "", "1"}));
}

}  // namespace
}  // namespace pelmora::update
