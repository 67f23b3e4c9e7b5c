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

// Wide file functions take this form as it stands: no length limit, no
// trailing dots or blanks dropped, no device names.
TEST(PathsTest, WindowsVerbatimPathIsAbsoluteWithTheDotSegmentsResolved) {
  struct Case {
    std::string path, currentDirectory, want;
  };
  const Case cases[] = {
      {R"(C:\site\index.html)", R"(D:\elsewhere)", R"(\\?\C:\site\index.html)"},
      {"C:/site/img//logo.png", "", R"(\\?\C:\site\img\logo.png)"},
      {R"(C:\)", "", R"(\\?\C:\)"},
      {R"(site\nul.html)", R"(C:\Users\Zoë)", R"(\\?\C:\Users\Zoë\site\nul.html)"},
      {"site/name. ", R"(C:\work\)", R"(\\?\C:\work\site\name. )"},
      {R"(.\a\.\b\..\c)", R"(C:\work)", R"(\\?\C:\work\a\c)"},
      {R"(..\..\..\x)", R"(C:\work)", R"(\\?\C:\x)"},
      {R"(\top\file)", R"(C:\work\deep)", R"(\\?\C:\top\file)"},
      {"D:file", R"(D:\on-d)", R"(\\?\D:\on-d\file)"},
      {R"(\\server\share\dir\file)", "", R"(\\?\UNC\server\share\dir\file)"},
      {R"(\\server\share)", "", R"(\\?\UNC\server\share\)"},
      {R"(\\server\share\..\..\x)", "", R"(\\?\UNC\server\share\x)"},
      {"relative", R"(\\server\share\work)", R"(\\?\UNC\server\share\work\relative)"},
      {R"(\top)", R"(\\server\share\work)", R"(\\?\UNC\server\share\top)"},
      {"relative", R"(\\?\C:\long\work)", R"(\\?\C:\long\work\relative)"},
      {"relative", R"(\\?\UNC\server\share\work)", R"(\\?\UNC\server\share\work\relative)"},
      {R"(\\?\C:\kept\..\as\is)", R"(D:\)", R"(\\?\C:\kept\..\as\is)"},
      {R"(\\.\pipe\name)", R"(C:\)", R"(\\.\pipe\name)"},
      {"", R"(C:\work)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsVerbatimPath(c.path, c.currentDirectory), c.want) << c.path;
}

}  // namespace
}  // namespace pelmora::platform
