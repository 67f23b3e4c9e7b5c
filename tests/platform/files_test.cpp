#include <algorithm>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(FilesTest, ANewFileRenamedOverAnotherReplacesItAndLeavesNothingBeside) {
  testsupport::TempDir dir;
  std::string path = (dir / "config.json").string();
  testsupport::WriteFile(path, "old content that is longer");

  auto file = OutputFile::CreateNew(dir.Path().string(), ".config.json.", ".tmp");
  ASSERT_TRUE(file.ok());
  ASSERT_FALSE((*file)->Write("new"));
  ASSERT_FALSE((*file)->Close());
  ASSERT_FALSE(RenameOver((*file)->Path(), path));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  auto names = ListDirectory(dir.Path().string());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"config.json"});
}

TEST(FilesTest, AMissingFolderIsReportedAsNotFound) {
  testsupport::TempDir dir;
  std::string missing = JoinPath((dir / "missing").string(), "config.json");
  auto read = ReadWholeFile(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(IsNotFound(read.error()));
  EXPECT_EQ(read.error().Message().rfind("open " + missing + ": ", 0), 0u);
}

TEST(FilesTest, ListingAndStatusKeepNonASCIINamesAndTellLinksApart) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "ünï" / "Grüße-✓.txt", "hello");
  std::filesystem::create_directory_symlink(dir / "ünï", dir / "link");

  auto names = ListDirectory(dir.Path().string());
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"link", "ünï"}));

  auto file = StatPath(JoinPath(dir.Path().string(), "ünï/Grüße-✓.txt"));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->Regular);
  EXPECT_EQ(file->Size, 5);
  auto link = LinkStatPath((dir / "link").string());
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE(link->Link);
  EXPECT_FALSE(link->Directory);
  auto followed = StatPath((dir / "link").string());
  ASSERT_TRUE(followed.ok());
  EXPECT_TRUE(followed->Directory);
}

TEST(FilesTest, AnOpenFileKnowsItIsTheSameAsItsPath) {
  testsupport::TempDir dir;
  std::string path = testsupport::WriteFile(dir / "a.bin", "0123456789").string();
  testsupport::WriteFile(dir / "b.bin", "0123456789");
  auto file = File::OpenRead(path);
  ASSERT_TRUE(file.ok());
  auto opened = (*file)->Info();
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(SameFile(*opened, *StatPath(path)));
  EXPECT_FALSE(SameFile(*opened, *StatPath((dir / "b.bin").string())));

  char buffer[4];
  auto read = (*file)->ReadAt(buffer, sizeof buffer, 8);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, *read), "89");
  EXPECT_EQ(*(*file)->ReadAt(buffer, sizeof buffer, 10), 0u);
}

}  // namespace
}  // namespace pelmora::platform
