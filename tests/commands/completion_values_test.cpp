// What the hidden completion entry point of the real tree offers as values.
#include "cli/completion.h"
#include "command_fixture.h"

namespace pelmora::commandstest {
namespace {

// Prepends the hidden entry point, so `words` are what a shell passes after the program name. The
// last word is the one being completed, and an empty word means nothing has been typed yet.
class CompletionValuesTest : public CommandTest {
 protected:
  Outcome Complete(std::vector<std::string> words) {
    words.insert(words.begin(), cli::completeCommandName);
    return Run(words);
  }
};

TEST_F(CompletionValuesTest, FlagsOfAFixedSetOfferItAndOnlyFileFlagsOfferFiles) {
  // Each expected output lists the candidate values one per line and ends with a directive telling
  // the shell whether to offer files, directories or neither. For example, "--channel=s" keeps
  // only the channel starting with "s", which is static-site.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"project", "version", "create", "demo", "--channel", ""}, "package\nstatic-site\n:nofiles\n"},
      {{"project", "version", "list", "demo", "--channel=s"}, "static-site\n:nofiles\n"},
      {{"project", "create", "--category", ""}, "game\ntool\n:nofiles\n"},
      {{"project", "settings", "update", "demo", "--category=t"}, "tool\n:nofiles\n"},
      {{"project", "settings", "update", "demo", "--access-mode", ""}, "public\ninternal\npassword\nteam\n:nofiles\n"},
      {{"upload", "--upload-concurrency", ""}, "1\n2\n3\n4\n5\n6\n7\n8\n:nofiles\n"},
      {{"upload", "--file", ""}, ":files\n"},
      {{"project", "settings", "update", "demo", "--avatar=x"}, ":files\n"},
      {{"deploy-site", "--dir", ""}, ":dirs\n"},
      {{"project", "version", "create", "demo", "--changelog", ""}, ":nofiles\n"},
      {{"login", ""}, ":nofiles\n"},
      {{"whoami", ""}, ":nofiles\n"},
      {{"project", "version", "show", "demo", ""}, ":nofiles\n"},
  };
  for (const auto& [words, printed] : cases) {
    auto outcome = Complete(words);
    EXPECT_FALSE(outcome.err) << ::testing::PrintToString(words);
    EXPECT_EQ(outcome.out, printed) << ::testing::PrintToString(words);
  }
  // No login exists here, and none of these completions may contact the service.
  EXPECT_EQ(APIRequestCount(), 0u);
}

// "Other Game" is offered under the slug "other-game", so the prefix "o" keeps only it and "d"
// keeps only demo.
TEST_F(CompletionValuesTest, AProjectIsOneOfTheLoggedInUsersSlugs) {
  LogIn();
  AddProject("demo");
  AddProject("Other Game");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"project", "show", ""}, "demo\nother-game\n:nofiles\n"},
      {{"project", "version", "create", "--channel", "package", "o"}, "other-game\n:nofiles\n"},
      {{"upload", "--project", "d"}, "demo\n:nofiles\n"},
      {{"deploy-site", "--project="}, "demo\nother-game\n:nofiles\n"},
  };
  for (const auto& [words, printed] : cases) EXPECT_EQ(Complete(words).out, printed) << ::testing::PrintToString(words);
  // Each project listing sent the stored login as a bearer token.
  for (const auto& request : Requests("GET", "/api/cli/projects")) {
    EXPECT_EQ(request.Header("authorization"), std::string("Bearer ") + userToken);
  }
}

TEST_F(CompletionValuesTest, NoProjectsWithoutALoginOnAFailureOrForAURLOnTheLine) {
  AddProject("demo");
  // Without a stored login only the directive is printed, and no request is made.
  EXPECT_EQ(Complete({"project", "show", ""}).out, ":nofiles\n");
  EXPECT_EQ(APIRequestCount(), 0u);

  LogIn();
  // A URL still being typed never receives the login.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--base-url", service_.BaseURL(), "project", "show", ""},
           {"project", "show", "--base-url=" + service_.BaseURL(), ""}}) {
    EXPECT_EQ(Complete(words).out, ":nofiles\n") << ::testing::PrintToString(words);
  }
  // Still zero although a login now exists, because a base URL on the line suppresses the lookup.
  EXPECT_EQ(APIRequestCount(), 0u);

  // A 500 from the service still completes silently: no error is returned, only the directive is
  // printed, and standard error stays empty.
  service_.Script({.path = "/api/cli/projects", .status = 500, .body = "{\"error\":\"down\"}"});
  auto failed = Complete({"project", "show", ""});
  EXPECT_FALSE(failed.err);
  EXPECT_EQ(failed.out, ":nofiles\n");
  EXPECT_EQ(failed.errText, "");
}

// The real program, so that its limit on the service's answer is its own.
TEST_F(CompletionValuesTest, GivesUpOnAServiceThatDoesNotAnswerAndLeavesNoTrace) {
  LogIn();
  // The fake never answers, so the binary must give up on its own within the 20 s limit.
  service_.Script({.path = "/api/cli/projects", .action = fakeservice::FaultAction::Stall});
  // Far below the request core's own 30 s time-out.
  testsupport::ProcessResult result =
      testsupport::RunProcess({.args = {PELMORA_BINARY, cli::completeCommandName, "project", "show", ""},
                               .env = BinaryEnvironment(),
                               .timeLimit = std::chrono::seconds(20)});
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, ":nofiles\n");
  EXPECT_EQ(result.err, "");
  // Even the abandoned request leaves no logs directory behind.
  EXPECT_FALSE(std::filesystem::exists(home_ / ".pelmora" / "logs"));
  service_.ClearFaults();
}

}  // namespace
}  // namespace pelmora::commandstest
