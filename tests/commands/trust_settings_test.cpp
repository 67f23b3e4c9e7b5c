// Certificate settings that cannot be used fail a command that talks to the
// network before its first request, with their own message.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each command runs as the built program against the fake service, with CURL_CA_BUNDLE naming a
// file that was never written.
class TrustSettingsTest : public CommandTest {};

TEST_F(TrustSettingsTest, AnUnusableBundleFailsEveryNetworkCommandBeforeItsFirstRequest) {
  LogIn();
  std::string projectID = AddProject("demo");
  service_.API().AddProjectToken(projectID, "proj-token-1");
  std::string file = WriteFile("app.zip", "zip bytes");
  WriteFile("site/index.html", "<p>hi</p>");
  std::string siteDir = (home_ / "site").string();
  // The list covers token uploads, logged-in project commands, account commands, login, logout and
  // the upgrade check, so every network path is held to the same rule.
  const std::vector<std::vector<std::string>> commands = {
      {"upload", "--file", file, "--version", "1.0", "--token", "proj-token-1"},
      {"deploy-site", "--dir", siteDir, "--version", "1.0", "--token", "proj-token-1"},
      {"upload", "--file", file, "--version", "1.0", "--project", "demo"},
      {"project", "version", "create", "demo", "--channel", "package", "--file", file, "--version", "1.0"},
      {"project", "list"},
      {"whoami"},
      {"login", "--no-browser"},
      {"logout"},
      {"upgrade", "--check"},
  };
  const std::string bundle = (home_ / "missing.pem").string();
  // The config file is read once before the loop so every run can be compared against it.
  const std::string storedLogin = ReadConfigFile();
  for (const auto& args : commands) {
    std::string name = ::testing::PrintToString(args);
    auto env = BinaryEnvironment();
    // The fake service's URL is set so any request that did go out would be recorded.
    env["PELMORA_URL"] = service_.BaseURL();
    env["CURL_CA_BUNDLE"] = bundle;
    auto result = RunPelmora(args, env);
    EXPECT_EQ(result.exitCode, 1) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_THAT(result.err, StartsWith("[pelmora] CURL_CA_BUNDLE names a certificate bundle that cannot be read: "))
        << name;
    // Exactly one newline means the refusal is the only stderr line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << name << ": " << result.err;
    EXPECT_THAT(service_.Requests(), IsEmpty()) << name;
    // A failing login or logout must not rewrite the stored login.
    EXPECT_EQ(ReadConfigFile(), storedLogin) << name << ": the login is kept";
  }
}

}  // namespace
}  // namespace pelmora::commandstest
