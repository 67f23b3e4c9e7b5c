// The programs the client starts (the browser opener, a downloaded release
// asked for its version) never see the project token, under either name.
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "fakeservice/releases.h"
#include "platform/system.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A shell program that writes its environment to `record` (whole, once
// written), then does `rest`.
std::string recordingScript(const fs::path& record, const std::string& rest) {
  return "#!/bin/sh\nenv > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() +
         "'\n" + rest;
}

class ChildEnvironmentTest : public CommandTest {
 protected:
  // The binary's environment with the project token under both names.
  std::map<std::string, std::string> WithTokens() const {
    auto env = BinaryEnvironment();
    env["PELMORA_TOKEN"] = "pelmora-token-secret";
    env["DOVREL_TOKEN"] = "dovrel-token-secret";
    env["PELMORA_URL"] = service_.BaseURL();
    return env;
  }

  void ExpectNoToken(const fs::path& record) {
    std::string environment = testsupport::ReadFile(record);
    EXPECT_THAT(environment, HasSubstr("HOME=" + home_.Path().string() + "\n")) << "the rest is inherited";
    EXPECT_THAT(environment, Not(HasSubstr("token-secret")));
  }
};

TEST_F(ChildEnvironmentTest, TheBrowserOpenerDoesNotSeeTheToken) {
  auto record = home_ / "opener.env";
  testsupport::WriteFile(home_ / "bin" / "xdg-open", recordingScript(record, ""), fs::perms(0755));
  auto env = WithTokens();
  env["PATH"] = (home_ / "bin").string() + ":/usr/bin:/bin";
  testsupport::Process login({.args = {PELMORA_BINARY, "login"}, .env = env});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(record); }));
  login.Signal(SIGINT);
  login.Wait();
  ExpectNoToken(record);
}

TEST_F(ChildEnvironmentTest, TheDownloadedReleaseAskedForItsVersionDoesNotSeeTheToken) {
  fs::create_directories(home_ / "install");
  fs::copy_file(PELMORA_BINARY, home_ / "install" / "pelmora");
  auto record = home_ / "release.env";
  auto release = testsupport::WriteFile(home_ / "release" / "pelmora", recordingScript(record, "echo 9.9.9\n"));
  service_.Downloads().Publish("9.9.9", platform::ReleaseOS() + "-" + platform::ReleaseArch(), release, true);

  auto upgrade =
      testsupport::RunProcess({.args = {(home_ / "install" / "pelmora").string(), "upgrade"}, .env = WithTokens()});
  ASSERT_EQ(upgrade.exitCode, 0) << upgrade.err;
  ExpectNoToken(record);
}

}  // namespace
}  // namespace pelmora::commandstest
