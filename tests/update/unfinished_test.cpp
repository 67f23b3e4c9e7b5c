/*
 * Tests the record that a failed swap leaves beside the program: its first line is the version,
 * and the rest is the reason. TakeUnfinishedUpgrade reads the file at failedUpgradeRecordPath,
 * deletes it and returns its contents once. UnfinishedUpgradeNotice turns those contents into a
 * single line with control characters escaped.
 */
#include "update/unfinished.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::update {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The record a failed swap leaves, as the replacement script writes it.
TEST(UnfinishedUpgradeTest, ARecordIsTakenOnceAndPrintedEscaped) {
  struct Case {
    const char* name;
    std::string record;
    std::string notice;
  };
  // Line ends, including \r\n, are trimmed from both parts. Inner newlines, ESC and BEL are
  // written as \n, \x1b and \a. Reading stops at 4096 bytes: "9.9.9\n" uses 6 of them, which
  // leaves 4090 'x' for the reason.
  const Case cases[] = {
      {"as the script writes it",
       "9.9.9\nThe process cannot access the file because it is being used by another process.\n",
       "the last upgrade to 9.9.9 did not finish: The process cannot access the file because it is being used by "
       "another process."},
      {"Windows line ends", "9.9.9\r\nAccess to the path is denied.\r\n",
       "the last upgrade to 9.9.9 did not finish: Access to the path is denied."},
      {"terminal controls and a reason of several lines", "9.9.9\x1b]0;x\x07\nfirst\nsecond\x1b[2J\n",
       "the last upgrade to 9.9.9\\x1b]0;x\\a did not finish: first\\nsecond\\x1b[2J"},
      {"only what fits the limit is read", "9.9.9\n" + std::string(8192, 'x'),
       "the last upgrade to 9.9.9 did not finish: " + std::string(4096 - 6, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string executable = (dir / "pelmora.exe").string();
    testsupport::WriteFile(failedUpgradeRecordPath(executable), c.record);

    auto unfinished = TakeUnfinishedUpgrade(executable);
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(UnfinishedUpgradeNotice(*unfinished), c.notice);
    EXPECT_FALSE(fs::exists(failedUpgradeRecordPath(executable)));
    // The first take removed the file, so a second take returns nothing.
    EXPECT_FALSE(TakeUnfinishedUpgrade(executable)) << "reported once";
  }
}

TEST(UnfinishedUpgradeTest, NoRecordOrOneThatIsNoFileIsNothingToReport) {
  TempDir dir;
  const std::string executable = (dir / "pelmora.exe").string();
  EXPECT_FALSE(TakeUnfinishedUpgrade(executable));

  // A directory at the record's path is no record: it is neither reported nor removed.
  fs::create_directory(failedUpgradeRecordPath(executable));
  EXPECT_FALSE(TakeUnfinishedUpgrade(executable));
  EXPECT_TRUE(fs::is_directory(failedUpgradeRecordPath(executable)));
}

}  // namespace
}  // namespace pelmora::update
