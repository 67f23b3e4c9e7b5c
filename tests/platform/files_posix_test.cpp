#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

// Without a writer, a blocking open of a FIFO would never return.
TEST(FilesPosixTest, AFIFOWithoutAWriterOpensAtOnceAndIsNoRegularFile) {
  testsupport::TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (auto open : {&File::OpenRead, &File::OpenReadNoFollow}) {
    auto file = open(fifo);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    auto info = (*file)->Info();
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_FALSE(info->Regular);
    EXPECT_FALSE(info->Directory);
  }
}

}  // namespace
}  // namespace pelmora::platform
