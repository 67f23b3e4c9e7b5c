/*
 * Checks that WriteFile creates nested folders, applies a named mode exactly and returns the path,
 * and that ReadFile gives an empty string for a missing file.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelmora::testsupport {
namespace {

TEST(WriteFileTest, MakesTheFoldersAndSetsAModeWhenOneIsNamed) {
  TempDir dir;
  auto path = WriteFile(dir / "a" / "b" / "tool", "#!/bin/sh\n", std::filesystem::perms(0750));
  EXPECT_EQ(ReadFile(path), "#!/bin/sh\n");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(dir.Write("c/notes.txt", "notes"), dir / "c/notes.txt");
  EXPECT_EQ(ReadFile(dir / "c/notes.txt"), "notes");
  EXPECT_EQ(ReadFile(dir / "missing"), "");
}

}  // namespace
}  // namespace pelmora::testsupport
