#include "support/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace pelmora::testsupport {
namespace {

// Whether the process is gone or only waits to be reaped.
bool ended(const std::string& pid) {
  std::string stat = ReadFile("/proc/" + pid + "/stat");
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST(ProcessTest, PastTheTimeLimitWhatTheChildStartedIsKilledToo) {
  Process process({.args = {"/bin/sh", "-c", "sleep 600 & echo $!; sleep 600"}, .timeLimit = std::chrono::seconds(1)});
  auto result = process.Wait();
  EXPECT_TRUE(result.timedOut);
  std::string started = result.out.substr(0, result.out.find('\n'));
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(WaitUntil([&] { return ended(started); }, std::chrono::seconds(10))) << "the background sleep lives on";
}

TEST(ProcessTest, ASignalEndsTheChildWithoutAnExitCode) {
  Process process({.args = {"/bin/sh", "-c", "echo ready; exec sleep 600"}});
  process.WaitForOutput("ready\n");
  process.Signal(SIGTERM);
  auto result = process.Wait();
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_FALSE(result.timedOut);
}

TEST(ProcessTest, ATerminalCarriesInputAndBothOutputs) {
  Process process({.args = {"/bin/sh", "-c", "test -t 0 && printf 'Name: ' && read name && echo \"hi $name\" >&2"},
                   .terminal = true});
  EXPECT_NE(process.WaitForOutput("Name: ").find("Name: "), std::string::npos);
  process.Write("ada\r");
  auto result = process.Wait();
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("hi ada\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace pelmora::testsupport
