/*
 * Exercises the publish file listing: extractFilename picks a base name, describeFiles turns an
 * explicit list of paths into named, sized entries, and describeSiteFiles walks a directory into
 * entries named by their slash-separated path below the root. Each test builds real files in a
 * TempDir, calls one function and compares either the entries (name, filePath, fileSize,
 * totalSize, excluded) or the exact error message. Messages are matched word for word, so a
 * changed library message must be changed here too. Symbolic links and FIFOs made with mkfifo tie
 * these tests to a POSIX file system.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publish/files.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::TempDir;

// Both "/" and "\" count as separators, whatever the platform. A trailing separator is dropped, so
// "dist/out/" gives "out", while a path made only of separators comes back unchanged.
TEST(ExtractFilenameTest, TakesTheLastPieceBetweenEitherSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"app.zip", "app.zip"},         {"dist/app.zip", "app.zip"},   {"C:\\build\\app.exe", "app.exe"},
      {"dist/win\\app.exe", "app.exe"}, {"dist/out/", "out"},         {"//", "//"},
      {"/", "/"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(publish::extractFilename(path), want) << path;
}

// Entries keep the order of the input list rather than being sorted: b is given first and stays at
// index 0. name is the base name even for a file in a nested folder, and totalSize is the sum of
// the sizes, 5 + 3 = 8.
TEST(DescribeFilesTest, CollectsSizesInTheGivenOrder) {
  TempDir dir;
  auto b = dir.Write("b.tar.gz", "12345");
  auto a = dir.Write("nested/a.zip", "123");
  auto described = publish::describeFiles({b.string(), a.string()});
  ASSERT_TRUE(described.ok()) << described.error().Message();
  ASSERT_EQ(described->files.size(), 2u);
  EXPECT_EQ(described->files[0].filePath, b.string());
  EXPECT_EQ(described->files[0].name, "b.tar.gz");
  EXPECT_EQ(described->files[0].fileSize, 5);
  EXPECT_EQ(described->files[1].name, "a.zip");
  EXPECT_EQ(described->totalSize, 8);
}

// Each case carries one kind of bad input and expects its exact message. Directories and FIFOs
// share one message about regular files. A duplicate base name is quoted with its inner quotes
// escaped, as the quoted pair shows. Distinct files in different folders still clash when their
// base names match.
TEST(DescribeFilesTest, RefusesBadInputsBeforeAnythingElse) {
  TempDir dir;
  auto first = dir.Write("one/app.zip", "1").string();
  auto second = dir.Write("two/app.zip", "2").string();
  auto quoted = dir.Write("three/say \"hi\".txt", "3").string();
  auto again = dir.Write("four/say \"hi\".txt", "4").string();
  // Base names are split at "\" too, so this one's would be "..".
  auto dotDot = dir.Write("five/up\\..", "5").string();
  // Opening it for reading would wait for a writer.
  auto fifo = (dir.Path() / "pipe.zip").string();
  // ASSERT stops the test if the pipe cannot be made, because the fifo case below would then test
  // a missing file instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  };
  const Case cases[] = {
      {{first, ""}, "file path must not be empty"},
      {{first, second}, "duplicate upload filename \"app.zip\": use unique basenames"},
      {{quoted, again}, "duplicate upload filename \"say \\\"hi\\\".txt\": use unique basenames"},
      {{dir.Path().string()}, "upload requires a regular file no larger than 5 GiB: " + dir.Path().string()},
      {{fifo}, "upload requires a regular file no larger than 5 GiB: " + fifo},
      {{dotDot}, "invalid published name \"..\" for " + dotDot + ": empty, \".\" or \"..\" segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto described = publish::describeFiles(c.paths);
    // An ok result maps to the empty string, so a wrongly accepted input shows up as a mismatch
    // against the wanted message instead of reading error() from a success.
    EXPECT_EQ(described.ok() ? "" : described.error().Message(), c.want);
  }
  // For a missing file only the path is pinned in the message, leaving the rest of its wording
  // free.
  auto missing = publish::describeFiles({(dir.Path() / "absent.zip").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), HasSubstr("absent.zip"));
}

// Collects the published names in result order, so tests can compare them with ElementsAre.
std::vector<std::string> relativePaths(const publish::PublishedFiles& files) {
  std::vector<std::string> names;
  for (const auto& file : files.files) names.push_back(file.name);
  return names;
}

// The expected order matches a byte comparison of the slash-joined names: "-" is below "/", so
// "assets-old.txt" comes before "assets/css/site.css", and ".well-known" leads because "." is
// below the letters. Empty folders, even nested ones, add no entries and do not make the directory
// count as empty. Sizes add to 11 + 6 + 1 + 7 + 2 = 27.
TEST(DescribeSiteFilesTest, WalksNestedAndHiddenFoldersSortedBySlashPath) {
  TempDir dir;
  dir.Write("index.html", "<h1>hi</h1>");
  dir.Write("assets/css/site.css", "body{}");
  dir.Write("assets-old.txt", "x");
  dir.Write(".well-known/security.txt", "contact");
  dir.Write("b/z.txt", "zz");
  fs::create_directories(dir.Path() / "empty/deeper");

  auto described = publish::describeSiteFiles(dir.Path().string());
  ASSERT_TRUE(described.ok()) << described.error().Message();
  EXPECT_THAT(relativePaths(*described), ElementsAre(".well-known/security.txt", "assets-old.txt",
                                                     "assets/css/site.css", "b/z.txt", "index.html"));
  EXPECT_EQ(described->totalSize, 11 + 6 + 1 + 7 + 2);
  // filePath is the real path under the root, while name is the published form relative to it.
  EXPECT_EQ(described->files[2].filePath, (dir.Path() / "assets/css/site.css").string());
  EXPECT_EQ(described->files[2].fileSize, 6);
}

// Links to directories, links to files, dangling links and FIFOs inside the tree are all left out
// without an error, so only index.html is listed and nothing under the linked secret folder
// appears.
TEST(DescribeSiteFilesTest, NeverFollowsOrUploadsLinksAndSkipsSpecialFiles) {
  TempDir outside;
  outside.Write("secret/key.pem", "private");
  auto outsideFile = outside.Write("notes.txt", "outside");
  TempDir dir;
  dir.Write("index.html", "home");
  fs::create_directory_symlink(outside.Path() / "secret", dir.Path() / "linked-dir");
  fs::create_symlink(outsideFile, dir.Path() / "linked-file.txt");
  fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "dangling");
  ASSERT_EQ(mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);

  auto described = publish::describeSiteFiles(dir.Path().string());
  ASSERT_TRUE(described.ok()) << described.error().Message();
  EXPECT_THAT(relativePaths(*described), ElementsAre("index.html"));
}

// backslashSeparates decides how a "\" in a file name is read. When false, any such name is an
// error that gives the full path. When true, each "\" becomes "/", and the converted name then
// goes through the duplicate and segment checks: "a\b" clashes with the real "a/b", while "..\", a
// doubled "\", "\.\" or a trailing "\" yield a "..", empty or "." segment.
TEST(DescribeSiteFilesTest, ABackslashSeparatesOnlyWhereTheSystemSaysSo) {
  struct Case {
    std::vector<std::string> files;  // below the root, "/" between folders
    bool backslashSeparates;
    std::string want;  // the published names, or the error with <root> for the root
  };
  const std::string backslash = "site file name holds a backslash, which is not a separator on this system: <root>/";
  const std::string segment = ": empty, \".\" or \"..\" segment";
  const Case cases[] = {
      {{"a/b", "a\\b"}, false, backslash + "a\\b"},
      {{"index.html", "..\\escape.html"}, false, backslash + "..\\escape.html"},
      {{"docs/v1\\old.html"}, false, backslash + "docs/v1\\old.html"},
      {{"index.html", "assets\\site.css"}, true, "assets/site.css index.html"},
      {{"a/b", "a\\b"}, true, "duplicate site file name \"a/b\": <root>/a/b and <root>/a\\b"},
      {{"..\\escape.html"}, true, "invalid published name \"../escape.html\" for <root>/..\\escape.html" + segment},
      {{"a\\\\b.txt"}, true, "invalid published name \"a//b.txt\" for <root>/a\\\\b.txt" + segment},
      {{"x\\.\\y.txt"}, true, "invalid published name \"x/./y.txt\" for <root>/x\\.\\y.txt" + segment},
      {{"ends\\"}, true, "invalid published name \"ends/\" for <root>/ends\\" + segment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    TempDir dir;
    for (const auto& file : c.files) dir.Write(file, "x");
    // The flag is passed explicitly in each case, so the outcome does not depend on the system the
    // test runs on.
    auto described = publish::describeSiteFiles(dir.Path().string(), c.backslashSeparates);
    std::string got;
    if (described.ok()) {
      // A success collapses to its names joined by single spaces, so one want string can hold
      // either outcome.
      for (const auto& name : relativePaths(*described)) got += (got.empty() ? "" : " ") + name;
    } else {
      got = described.error().Message();
    }
    std::string want = c.want;
    // Every "<root>" is replaced by this case's temporary directory; 6 is the length of "<root>".
    for (size_t at; (at = want.find("<root>")) != std::string::npos;) want.replace(at, 6, dir.Path().string());
    EXPECT_EQ(got, want);
  }
}

// The excluded entries are ones the walk would otherwise reject: "odd\name.txt" holds a backslash
// while backslashSeparates is false, and .git holds "objects\pack". The walk still succeeds, so
// excluded names are skipped before those checks and an excluded directory is not entered.
// "!keep.log" takes docs/keep.log back in after "*.log". excluded lists the skipped names in
// sorted order, with a directory marked by a trailing "/".
TEST(DescribeSiteFilesTest, WhatIsExcludedIsNamedButNeitherEnteredNorChecked) {
  TempDir dir;
  dir.Write("index.html", "home");
  dir.Write("app.js", "js");
  dir.Write("app.js.map", "map");
  dir.Write("odd\\name.txt", "a name this system cannot publish");
  dir.Write(".git/objects\\pack", "entering .git would fail the walk");
  dir.Write("docs/keep.log", "k");
  dir.Write("docs/drop.log", "d");

  auto described = publish::describeSiteFiles(dir.Path().string(), false,
                                              publish::ExcludeRules({"*.map", ".git/", "odd*", "*.log", "!keep.log"}));
  ASSERT_TRUE(described.ok()) << described.error().Message();
  EXPECT_THAT(relativePaths(*described), ElementsAre("app.js", "docs/keep.log", "index.html"));
  EXPECT_EQ(described->totalSize, 2 + 1 + 4);
  EXPECT_THAT(described->excluded, ElementsAre(".git/", "app.js.map", "docs/drop.log", "odd\\name.txt"));

  // Excluding everything leaves no files, which is reported in the same way as a directory with
  // nothing in it.
  auto everything = publish::describeSiteFiles(dir.Path().string(), false, publish::ExcludeRules({"*"}));
  ASSERT_FALSE(everything.ok());
  EXPECT_EQ(everything.error().Message(), "directory is empty: " + dir.Path().string());
}

// A link given as the root itself is followed, unlike links found during the walk.
TEST(DescribeSiteFilesTest, FollowsALinkNamedAsTheRoot) {
  TempDir dir;
  dir.Write("site/index.html", "home");
  fs::create_directory_symlink(dir.Path() / "site", dir.Path() / "current");
  auto described = publish::describeSiteFiles((dir.Path() / "current").string());
  ASSERT_TRUE(described.ok()) << described.error().Message();
  EXPECT_THAT(relativePaths(*described), ElementsAre("index.html"));
}

// Three roots are refused: a directory holding only empty folders, a regular file, and a path that
// does not exist, whose message takes the form "stat <path>: <reason>".
TEST(DescribeSiteFilesTest, RefusesWhatIsNoSite) {
  TempDir dir;
  fs::create_directories(dir.Path() / "only/empty/dirs");
  auto file = dir.Write("file.txt", "x");
  auto emptyDir = (dir.Path() / "only").string();

  auto empty = publish::describeSiteFiles(emptyDir);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "directory is empty: " + emptyDir);

  auto notDir = publish::describeSiteFiles(file.string());
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().Message(), "path is not a directory: " + file.string());

  auto missing = publish::describeSiteFiles((dir.Path() / "absent").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "stat " + (dir.Path() / "absent").string() + ": no such file or directory");
}

}  // namespace
}  // namespace pelmora
