#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "logging/timestamps.h"
#include "support/temp_dir.h"

namespace pelmora::logging {
namespace {

using namespace std::chrono;
using testsupport::TempDir;

const system_clock::time_point startedAt = sys_days(year(2024) / 1 / 2) + hours(3);

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// A log whose file is a link to /dev/full, so every write to it fails.
std::filesystem::path fullLog(const TempDir& home) {
  auto logs = home.Path() / "logs";
  std::filesystem::create_directories(logs);
  auto path = logs / ("config-" + formatLogTimestamp(startedAt) + ".log");
  std::filesystem::create_symlink("/dev/full", path);
  return path;
}

TEST(Logger, TheLogIsReadableByAllAndOnlyItsOwnerWrites) {
  TempDir home;
  mode_t previousMask = umask(022);
  auto logger = NewAt("config", (home.Path() / "nested").string(), false, startedAt);
  umask(previousMask);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  EXPECT_EQ(permissionsOf(logger->LogPath()), 0644u);
  EXPECT_EQ(permissionsOf(home.Path() / "nested" / "logs"), 0755u);
}

TEST(Logger, FirstWriteErrorFreezesTheLog) {
  TempDir home;
  auto path = fullLog(home);

  auto logger = NewAt("config", home.Path().string(), false, startedAt);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  logger->Log(std::string(5000, 'a'));  // larger than the buffer: written at once, and fails
  logger->Log("dropped");
  CommandContext context;
  context.Command = "config";
  logger->WriteContext(context);

  const std::string want = "failed to write command log to " + path.string() + ": write " + path.string() +
                           ": no space left on device";
  auto flushErr = logger->Flush();
  ASSERT_TRUE(flushErr);
  EXPECT_EQ(flushErr.Message(), want);
  EXPECT_TRUE(flushErr.Cause());
  EXPECT_EQ(logger->Flush().Message(), want);
  EXPECT_EQ(logger->Close().Message(), want);
}

TEST(Logger, FlushReportsABufferThatCannotBeWritten) {
  TempDir home;
  auto path = fullLog(home);

  auto logger = NewAt("config", home.Path().string(), false, startedAt);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  logger->Log("short line stays in the buffer");
  auto err = logger->Flush();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed to write command log to " + path.string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace pelmora::logging
