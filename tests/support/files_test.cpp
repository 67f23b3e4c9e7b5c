/*
 * Tests that PatternBytes does not repeat its first part in its second at several part sizes and
 * depends on the seed but not the size, that WritePatternFile writes the same bytes across block
 * boundaries, and that TempDir removes its folder and contents.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelmora::testsupport {
namespace {

TEST(PatternBytesTest, NoPartRepeatsAnotherAtAnyPartSize) {
  constexpr std::int64_t mebibyte = 1 << 20;
  const std::string bytes = PatternBytes(17 * mebibyte);
  const std::int64_t partSizes[] = {4096, 64 * 1024, mebibyte, 8 * mebibyte};
  for (std::int64_t partSize : partSizes) {
    std::string first = bytes.substr(0, static_cast<size_t>(partSize));
    std::string second = bytes.substr(static_cast<size_t>(partSize), static_cast<size_t>(partSize));
    EXPECT_NE(first, second) << partSize;
  }
  EXPECT_NE(PatternBytes(64, 1), PatternBytes(64, 2));
  // The first 100 bytes of the large buffer must equal a separate 100-byte call.
  EXPECT_EQ(PatternBytes(100), bytes.substr(0, 100)) << "a byte does not depend on the size";
}

TEST(PatternBytesTest, AWrittenPatternFileHoldsTheSameBytes) {
  TempDir dir;
  // Two full one-mebibyte blocks plus 5 bytes, so the loop's shortened last block is checked too.
  const std::int64_t size = (1 << 20) * 2 + 5;  // past a block, with a short last one
  WritePatternFile(dir / "nested" / "big.bin", size, 7);
  EXPECT_EQ(ReadFile(dir / "nested" / "big.bin"), PatternBytes(size, 7));
}

TEST(TempDirTest, GoesAwayWithEverythingInIt) {
  std::filesystem::path was;
  {
    TempDir dir;
    was = dir.Path();
    dir.Write("nested/file", "x");
    EXPECT_TRUE(std::filesystem::is_directory(was));
  }
  EXPECT_FALSE(std::filesystem::exists(was));
}

}  // namespace
}  // namespace pelmora::testsupport
