// A service URL may carry a user name and password; no command prints them
// or writes them to its log, whatever URL it shows.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PrintedURLsTest : public CommandTest {
 protected:
  // Every command log written so far.
  std::string Logs() const {
    std::string logs;
    auto folder = home_ / ".pelmora" / "logs";
    if (!std::filesystem::exists(folder)) return logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) logs += testsupport::ReadFile(entry.path());
    return logs;
  }
};

TEST_F(PrintedURLsTest, NoCommandShowsTheUserInformationOfAURL) {
  LogIn();
  service_.API().AddProjectToken(AddProject("demo"), "proj-token-1");
  std::string file = WriteFile("app.zip", "zip bytes");
  const std::string shown = service_.BaseURL();  // what may be shown of the URL
  const std::string withPassword = "http://alice:s3cret@" + shown.substr(std::string("http://").size());
  struct Case {
    std::string name;
    std::string url;  // PELMORA_URL
    std::vector<std::string> args;
    std::string dropped;  // a path whose requests get no answer
    int exitCode;
  };
  const Case cases[] = {
      {"manifest unanswered", withPassword, {"upgrade", "--check"}, ".*/manifest.json", 1},
      {"API request unanswered", withPassword, {"whoami"}, "/api/cli/me", 1},
      {"upload unanswered", withPassword, {"upload", "--file", file, "--version", "1.0", "--token", "proj-token-1"},
       "/api/sessions", 1},
      {"configuration", withPassword, {"config"}, "", 0},
      {"unusable API URL", withPassword + "/a b", {"whoami"}, "", 1},
      {"unusable login URL", withPassword + "/\x01", {"login", "--no-browser"}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearFaults();
    if (!c.dropped.empty()) service_.Script({.path = c.dropped, .action = fakeservice::FaultAction::Drop, .times = -1});
    auto env = BinaryEnvironment();
    env["PELMORA_URL"] = c.url;
    auto result = RunPelmora(c.args, env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    std::string everything = result.out + result.err + Logs();
    EXPECT_THAT(everything, HasSubstr(shown)) << "a URL is shown";
    EXPECT_THAT(everything, Not(HasSubstr("s3cret")));
    EXPECT_THAT(everything, Not(HasSubstr("alice")));
  }
}

}  // namespace
}  // namespace pelmora::commandstest
