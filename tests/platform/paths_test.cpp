#include <filesystem>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace pelmora::platform {
namespace {

TEST(PathsTest, SplitPathKeepsRootsAndDropsSeparatorsBetweenTheParts) {
  struct Case {
    std::string path, directory, name;
  };
  const Case cases[] = {
      {"config.json", ".", "config.json"},
      {"home/.pelmora/config.json", "home/.pelmora", "config.json"},
      {"home//config.json", "home", "config.json"},
      {"/config.json", "/", "config.json"},
  };
  for (const auto& c : cases) {
    auto [directory, name] = SplitPath(c.path);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(PathsTest, JoinPathAddsOneSeparatorOnlyWhereNeeded) {
  // The system's own separator, as std::filesystem joins.
  EXPECT_EQ(JoinPath("home", "logs"), (std::filesystem::path("home") / "logs").string());
  EXPECT_EQ(JoinPath("home/", "logs"), "home/logs");
  EXPECT_EQ(JoinPath("", "logs"), "logs");
}

}  // namespace
}  // namespace pelmora::platform
