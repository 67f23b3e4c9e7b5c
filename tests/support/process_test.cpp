#include "support/process.h"

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace pelmora::testsupport {
namespace {

TEST(RunProcessTest, GivesTheChildInputFolderAndOnlyTheVariablesATestAllows) {
  TempDir dir;
  ScopedEnvironment environment;
  environment.Set("PELMORA_URL", "https://leaked.test");
  environment.Set("https_proxy", "http://proxy.test:3128");
  environment.Set("KEPT", "kept");
  auto result = RunProcess({.args = {PROCESS_CHILD_BINARY, "copy-input", "err", "oops", "cwd", "env", "PELMORA_URL",
                                     "env", "https_proxy", "env", "KEPT", "env", "SET", "exit", "3"},
                            .env = {{"SET", "set"}, {"KEPT", "replaced"}},
                            .workingDir = dir.Path().string()},
                           "typed\n");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, "typed\n" + dir.Path().string() + "\n\n\nreplaced\nset\n");
  EXPECT_EQ(result.err, "oops\n");
}

TEST(RunProcessTest, AProgramThatCannotStartExitsWith127) {
  auto result = RunProcess({.args = {"/nonexistent/program"}});
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_FALSE(result.timedOut);
}

TEST(ProcessTest, PastTheTimeLimitTheChildIsKilled) {
  Process process({.args = {PROCESS_CHILD_BINARY, "sleep"}, .timeLimit = std::chrono::seconds(1)});
  auto result = process.Wait();
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_TRUE(process.Wait().timedOut) << "a second wait gives the same result";
}

TEST(ProcessTest, WritingToAnEndedChildDoesNotEndTheTest) {
  Process process({.args = {PROCESS_CHILD_BINARY}});
  ASSERT_EQ(process.Wait().exitCode, 0);
  process.Write("too late\n");
}

}  // namespace
}  // namespace pelmora::testsupport
