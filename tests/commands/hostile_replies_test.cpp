// Hostile replies and input: what a careless service or a typo must not be
// able to do through the commands.
#include <filesystem>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every test runs as a logged-in user who owns the demo project.
class HostileRepliesTest : public CommandTest {
 protected:
  void SetUp() override {
    LogIn();
    projectID_ = AddProject("demo");
  }

  // Publishes one small file to demo's Package channel.
  Outcome CreateVersion() {
    std::string file = WriteFile("app.zip", "zip bytes");
    // A single file goes to demo's package channel as version 1.0.
    return Run({"project", "version", "create", "demo", "--channel", "package", "--file", file, "--version", "1.0"});
  }

  // Answers the next session request with this session ID.
  void ScriptSessionID(const std::string& sessionID) {
    // The reply body is the JSON object {"session_id": sessionID}, serialized, so any string can
    // reach the client as the session id.
    service_.Script({.method = "POST",
                     .path = "/api/cli/projects/demo/sessions",
                     .status = 200,
                     .body = nlohmann::json{{"session_id", sessionID}}.dump(),
                     .contentType = "application/json"});
  }

  std::string OnlyLog() {
    std::vector<std::filesystem::path> logs;
    // Exactly one log file is expected under the home's .pelmora/logs, and its text is returned.
    // With no log, the count check fails and an empty string is returned.
    for (const auto& entry : std::filesystem::directory_iterator(home_ / ".pelmora" / "logs")) {
      logs.push_back(entry.path());
    }
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? "" : testsupport::ReadFile(logs[0]);
  }

  std::string projectID_;
};

TEST_F(HostileRepliesTest, DotNamesAreUsageErrorsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "." and ".." are rejected wherever a project name, version, channel or project flag is taken.
  const Case cases[] = {
      {{"project", "delete", "..", "--yes"}, R"(invalid <project-name-or-id> "..")"},
      {{"project", "version", "delete", "victim", "..", "--channel", "package", "--yes"}, R"(invalid <version> "..")"},
      {{"project", "settings", "update", "..", "--description", "x"}, R"(invalid <project-name-or-id> "..")"},
      {{"project", "show", "."}, R"(invalid <project-name-or-id> ".")"},
      {{"project", "version", "show", "demo", "1", "--channel", ".."}, R"(invalid --channel "..")"},
      {{"upload", "--file", "a.zip", "--project", ".", "--version", "1"}, R"(invalid --project ".")"},
  };
  for (const auto& c : cases) {
    auto outcome = Run(c.args);
    // value_or falls back to the plain error message. A case that fails without a usage error then
    // still shows what it got.
    EXPECT_EQ(outcome.UsageMessage().value_or(outcome.err.Message()), c.message) << c.args[1];
  }
  // Checked after all cases: not one of them reached the service.
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(HostileRepliesTest, SessionIDsAreEscapedInEveryPath) {
  struct Case {
    std::string sessionID;
    std::string escaped;
  };
  const Case cases[] = {
      {"../cli/projects/victim?x=", "..%2Fcli%2Fprojects%2Fvictim%3Fx="},
      // Kept literal: a server that decodes it once still sees no dot segment.
      {"%2E%2E", "%252E%252E"},
  };
  for (const auto& c : cases) {
    // Clearing recorded requests keeps each case's targets to its own run.
    service_.ClearRequests();
    ScriptSessionID(c.sessionID);
    // Status updates succeed, so the upload goes on to ask for a part URL.
    service_.Script({.method = "PATCH", .path = "/api/sessions/.*", .status = 200, .body = "{}", .times = -1});
    auto outcome = CreateVersion();
    service_.ClearFaults();
    // The bogus session id makes the run fail. The request targets are checked anyway.
    ASSERT_TRUE(outcome.err) << c.sessionID;

    std::vector<std::string> targets;
    for (const auto& sent : service_.Requests()) targets.push_back(sent.target);
    const std::string session = "/api/sessions/" + c.escaped;
    EXPECT_THAT(targets, ::testing::Contains(session + "/status"));
    EXPECT_THAT(targets, ::testing::Contains(session + "/upload-url"));
    for (const auto& target : targets) {
      // Every target must sit either under the escaped session path or under the demo project's
      // CLI path.
      EXPECT_TRUE(target.starts_with(session + "/") || target.starts_with("/api/cli/projects/demo")) << target;
    }
  }
}

TEST_F(HostileRepliesTest, ServerTextReachesTheTerminalAndTheLogEscaped) {
  // The id carries raw control bytes. Printed, ESC must appear as \x1b and BEL as \a, in both the
  // terminal output and the log.
  ScriptSessionID("s\x1b]0;owned\x07\x1b[2J");
  auto outcome = CreateVersion();
  ASSERT_TRUE(outcome.err);
  EXPECT_THAT(outcome.out, HasSubstr("[pelmora] Session: s\\x1b]0;owned\\a\\x1b[2J\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("\x1b")));
  auto log = OnlyLog();
  EXPECT_THAT(log, HasSubstr("[pelmora] Session: s\\x1b]0;owned\\a\\x1b[2J\n"));
  EXPECT_THAT(log, Not(HasSubstr("\x1b")));
}

TEST_F(HostileRepliesTest, AnAPIErrorBodyIsPrintedWithItsControlsEscaped) {
  // Control characters in an error body are escaped as well. Per the expected text, carriage
  // return becomes \r while line feed and tab pass through.
  service_.Script({.path = "/api/cli/me", .status = 500, .body = "\x1b[2J\x1b]0;title\x07" "fake\r\nnext\tline"});
  auto result = RunPelmora({"whoami"}, BinaryEnvironment());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "[pelmora] Pelmora API error 500: \\x1b[2J\\x1b]0;title\\afake\\r\nnext\tline\n");
}

TEST_F(HostileRepliesTest, ShowOutputEscapesServerTextAndJSONStaysValid) {
  std::string id = AddProject("evil\x1b[31m", "multi\nline\x1b[2J");
  auto shown = Run({"project", "show", id});
  ASSERT_FALSE(shown.err) << shown.err.Message();
  // The human-readable view escapes ESC but keeps the description's real line break.
  EXPECT_THAT(shown.out, HasSubstr("Name: evil\\x1b[31m\nID: " + id + "\n"));
  EXPECT_THAT(shown.out, HasSubstr("Description: multi\nline\\x1b[2J\nChannels:\n"));

  auto json = Run({"project", "show", id, "--json"});
  ASSERT_FALSE(json.err) << json.err.Message();
  // The JSON view keeps the raw name, since JSON's own escaping already makes it valid.
  EXPECT_EQ(nlohmann::json::parse(json.out)["name"], "evil\x1b[31m");
}

TEST_F(HostileRepliesTest, TabsAndLineBreaksStayInsideTheirTableCell) {
  // A name with a line break and a description of 100000 tabs must not split the row or shift the
  // columns.
  AddProject("two\nlines", std::string(100000, '\t'));
  auto listed = Run({"project", "list"});
  ASSERT_FALSE(listed.err) << listed.err.Message();
  std::string tabs;
  for (int i = 0; i < 100000; ++i) tabs += "\\t";
  // Escaped, "two\nlines" is 10 characters; with two spaces of padding, the NAME column is 12
  // wide, as "demo" plus eight spaces shows.
  EXPECT_EQ(listed.out,
            "NAME        ID          DESCRIPTION\n"
            "demo        prj_000001  \n"
            "two\\nlines  prj_000004  " + tabs + "\n");
}

TEST_F(HostileRepliesTest, DeeplyNestedRepliesFailAtTheNestingLimit) {
  // 20 MiB of open brackets must fail at the 512-level limit.
  service_.Script({.path = "/api/cli/me", .status = 200, .body = std::string(20 << 20, '[')});
  auto outcome = Run({"whoami"});
  EXPECT_EQ(outcome.err.Message(), "decode API reply: invalid JSON: nested deeper than 512 levels");
}

TEST_F(HostileRepliesTest, RepliesReadTheirFirstValueAndNullAsEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string reply;
    std::string out;
  };
  const Case cases[] = {
      {{"whoami"}, "/api/cli/me", R"({"email":"a@b.test"} {"trailing": )", "a@b.test\n"},
      {{"whoami"}, "/api/cli/me", "null", "\n"},
      {{"project", "list"}, "/api/cli/projects", "null", "NAME  ID  DESCRIPTION\n"},
      {{"project", "list"}, "/api/cli/projects", R"([null])", "NAME  ID  DESCRIPTION\n" + std::string(10, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    service_.Script({.method = "GET", .path = c.path, .status = 200, .body = c.reply});
    auto outcome = Run(c.args);
    ASSERT_FALSE(outcome.err) << c.reply << ": " << outcome.err.Message();
    EXPECT_EQ(outcome.out, c.out) << c.reply;
  }
}

TEST_F(HostileRepliesTest, DecodeErrorsCarryNoLibraryTags) {
  service_.Script({.path = "/api/cli/me", .status = 200, .body = R"({"email": 5})"});
  auto outcome = Run({"whoami"});
  // After the prefix comes only the description of the type mismatch.
  EXPECT_EQ(outcome.err.Message(), "decode API reply: type must be string, but is number");
}

TEST_F(HostileRepliesTest, CredentialsInTheBaseURLAreNeitherPrintedNorLogged) {
  testsupport::ScopedEnvironment environment;
  std::string base = service_.BaseURL();
  // User information is put into the base URL taken from the environment.
  environment.Set("PELMORA_URL", "http://ci:secret@" + base.substr(std::string("http://").size()));
  auto outcome = CreateVersion();
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_THAT(outcome.out, HasSubstr("[pelmora] Version page: " + base + "/projects/demo/package/versions/1.0\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("secret")));
  auto log = OnlyLog();
  // The log records the base URL with its credentials removed.
  EXPECT_THAT(log, HasSubstr("[pelmora] baseUrl=" + base + "\n"));
  EXPECT_THAT(log, Not(HasSubstr("secret")));

  auto config = Run({"config"});
  ASSERT_FALSE(config.err) << config.err.Message();
  // config shows the same credential-free URL.
  EXPECT_THAT(config.out, HasSubstr("PELMORA_URL=" + base + "\n"));
  EXPECT_THAT(config.out, Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace pelmora::commandstest
