/*
 * Runs the project subcommands in-process through CommandTest's Run against the fake service. Each
 * test checks the exact text or JSON output and the requests recorded, through Requests and
 * APIRequestCount. SetUp logs in before every test, so commands carry the user token, and
 * AddProject seeds the fake store. The tests cover list, show, create and delete, including
 * confirmation by --yes, by a terminal prompt or refusal without either. They also check usage
 * errors that must stop before any request, and the help of the group. Runs of the real binary
 * through RunPelmora check the exit code and the stderr layout.
 */
#include <nlohmann/json.hpp>

#include "command_fixture.h"

namespace pelmora::commandstest {
namespace {

class ProjectTest : public CommandTest {
 protected:
  void SetUp() override { LogIn(); }
};

TEST_F(ProjectTest, ListPrintsATableInTheServicesOrder) {
  // The table keeps the service's order, so zeta comes first although alpha-game sorts earlier.
  AddProject("zeta", "last letter");
  AddProject("alpha-game", "");
  auto outcome = Run({"project", "list"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // Each column is as wide as its widest cell plus two spaces: "alpha-game" has 10 characters, so
  // NAME takes 12. The empty description leaves only the padding after the ID.
  EXPECT_EQ(outcome.out,
            "NAME        ID          DESCRIPTION\n"
            "zeta        prj_000001  last letter\n"
            "alpha-game  prj_000004  \n");
}

TEST_F(ProjectTest, ListWithoutProjects) {
  auto table = Run({"project", "list"});
  // With no rows, the headers are still printed, each followed by just the two separating spaces.
  EXPECT_EQ(table.out, "NAME  ID  DESCRIPTION\n");
  auto json = Run({"project", "list", "--json"});
  EXPECT_EQ(json.out, "[]\n");
}

TEST_F(ProjectTest, ListAsJSONWritesTheRecordsWithTheirOmissionRules) {
  // The third argument is the category, left empty here so that it comes out as null.
  AddProject("demo", "a <b> & c", "");
  auto outcome = Run({"project", "list", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  auto projects = nlohmann::ordered_json::parse(outcome.out);
  ASSERT_EQ(projects.size(), 1u);
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order they were written, so this list is the output order.
  for (const auto& [key, value] : projects[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "slug", "name", "description", "category", "type", "enabled",
                                            "accessMode", "role", "channels", "hasCustomAvatar", "avatarUrl"}));
  EXPECT_TRUE(projects[0]["category"].is_null());
  EXPECT_TRUE(projects[0]["avatarUrl"].is_null());
  EXPECT_NE(outcome.out.find(R"("description": "a \u003cb\u003e \u0026 c")"), std::string::npos) << outcome.out;
}

TEST_F(ProjectTest, ShowPrintsDetailsAndEveryChannel) {
  auto id = AddProject("demo", "Shiny", "");
  service_.API().SetChannelEnabled(id, "static-site", false);
  // A channel whose enabled value is 2 is shown as disabled, like the built-in one turned off
  // above.
  service_.API().AddChannel(id, {.name = "Beta", .slug = "beta", .type = "package", .enabled = 2, .description = "odd"});
  auto outcome = Run({"project", "show", "demo"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // The built-in channels carry fixed descriptions, and an empty category prints as Uncategorized.
  EXPECT_EQ(outcome.out,
            "Name: demo\nID: " + id +
                "\nRole: owner\nAccess: public\nCategory: Uncategorized\nDescription: Shiny\nChannels:\n"
                "  Package (channel: package, enabled) - Use this for APK, dmg, exe, zip, and other release files. "
                "Multiple files are supported.\n"
                "  Static Site (channel: static-site, disabled) - Use this for built static site directories such as "
                "dist, build, or out. Files are published by relative path.\n"
                "  Beta (channel: beta, disabled) - odd\n");
}

TEST_F(ProjectTest, ShowAsJSONAndByAPathUnsafeName) {
  AddProject("my game/2", "", "tool");
  auto outcome = Run({"project", "show", "my game/2", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  auto project = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(project["name"], "my game/2");
  EXPECT_EQ(project["category"], "tool");
  EXPECT_EQ(project["channels"].size(), 2u);
  auto sent = Requests("GET", "/api/cli/projects/.*");
  ASSERT_EQ(sent.size(), 1u);
  // The name is encoded as a single path segment: the space becomes %20 and the slash %2F.
  EXPECT_EQ(sent[0].target, "/api/cli/projects/my%20game%2F2");
  EXPECT_EQ(sent[0].Header("Authorization"), std::string("Bearer ") + userToken);
}

TEST_F(ProjectTest, ShowOfAnUnknownProjectReportsTheAPIError) {
  auto outcome = Run({"project", "show", "nope"});
  // rfind with position 0 only finds a match at the start, so this checks the prefix.
  EXPECT_EQ(outcome.err.Message().rfind("Pelmora API error 404: {", 0), 0u) << outcome.err.Message();
}

TEST_F(ProjectTest, CreateSendsTheInputAndShowsTheProjectAsStored) {
  auto outcome = Run({"project", "create", "--name", "Space Race", "--category", "game", "--description", "Go fast"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  auto stored = service_.API().Project("Space Race");
  ASSERT_TRUE(stored);
  EXPECT_EQ(outcome.out, "Created project Space Race (" + stored->id + ")\nChannels: package, static-site\n");
  auto posted = Requests("POST", "/api/cli/projects");
  ASSERT_EQ(posted.size(), 1u);
  // The body lists name, description and category in that order.
  EXPECT_EQ(posted[0].body, R"({"name":"Space Race","description":"Go fast","category":"game"})");
  EXPECT_EQ(Requests("GET", "/api/cli/projects/" + stored->id).size(), 1u) << "fetched again by ID";
}

TEST_F(ProjectTest, CreateAsJSONWithoutDescription) {
  auto outcome = Run({"project", "create", "--name", "Toolbox", "--category", "tool", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // Without --description the key is left out of the body, not sent empty.
  EXPECT_EQ(Requests("POST", "/api/cli/projects")[0].body, R"({"name":"Toolbox","category":"tool"})");
  auto project = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(project["name"], "Toolbox");
  EXPECT_EQ(project["channels"].size(), 2u) << "the fetched project, with its channels";
}

TEST_F(ProjectTest, CreateRefusesAnUnknownCategoryBeforeTheLogin) {
  // Removing the config directory logs the user out, so the category must be refused before any
  // login check. The cases cover wrong case, an unknown name, a trailing space and a quote, which
  // the message escapes as a JSON string.
  std::filesystem::remove_all(home_ / ".pelmora");
  for (const char* category : {"Game", "app", "game ", "t\"ool"}) {
    auto outcome = Run({"project", "create", "--name", "x", "--category", category});
    EXPECT_EQ(outcome.UsageMessage(), "invalid --category " + nlohmann::json(category).dump()) << category;
  }
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(ProjectTest, DeleteRefusesWithoutATerminalOrYes) {
  AddProject("demo");
  // Input "y" on a pipe is not a terminal, so it does not count as a confirmation.
  auto outcome = Run({"project", "delete", "demo"}, "y\n");
  EXPECT_EQ(outcome.err.Message(), "non-interactive deletion requires --yes");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(APIRequestCount(), 0u);
  EXPECT_TRUE(service_.API().Project("demo"));
}

TEST_F(ProjectTest, DeleteWithYes) {
  AddProject("demo");
  AddProject("other");
  auto text = Run({"project", "delete", "demo", "--yes"});
  ASSERT_FALSE(text.err) << text.err.Message();
  EXPECT_EQ(text.out, "Deleted project demo\n");
  EXPECT_FALSE(service_.API().Project("demo"));

  auto json = Run({"project", "delete", "other", "--yes", "--json"});
  ASSERT_FALSE(json.err) << json.err.Message();
  // The JSON result is indented by two spaces.
  EXPECT_EQ(json.out, "{\n  \"ok\": true,\n  \"project\": \"other\"\n}\n");
}

TEST_F(ProjectTest, DeleteAsksOnATerminal) {
  AddProject("demo");
  struct Answer {
    const char* typed;
    bool deletes;
  };
  // Only " YES " deletes: the answer is trimmed and compared without case, "yep" is no yes, and an
  // empty answer means No. The deleting case comes last because the project is gone after it.
  for (auto [typed, deletes] : {Answer{"n\r", false}, Answer{"\r", false}, Answer{"yep\r", false}, Answer{" YES \r", true}}) {
    auto answered =
        AnswerOnATerminal({"project", "delete", "demo"}, "Delete project demo and all its versions? [y/N]: ", typed);
    EXPECT_EQ(answered.exitCode, 0) << typed << answered.out;
    EXPECT_NE(answered.out.find(deletes ? "Deleted project demo" : "Deletion canceled."), std::string::npos)
        << typed << answered.out;
    EXPECT_EQ(service_.API().Project("demo").has_value(), !deletes) << typed;
  }
}

TEST_F(ProjectTest, UsageErrors) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string message;
  };
  const UsageCase cases[] = {
      {{"project", "list", "extra"}, "unexpected arguments: extra"},
      {{"project", "show"}, "missing required inputs: <project-name-or-id>"},
      {{"project", "show", "a", "b", "c"}, "unexpected arguments: b, c"},
      {{"project", "create"}, "missing required inputs: --name, --category"},
      {{"project", "create", "--name", "  ", "--category", "game"}, "missing required inputs: --name"},
      {{"project", "create", "--name", "x", "--category", "game", "stray"}, "unexpected arguments: stray"},
      {{"project", "delete", "--yes"}, "missing required inputs: <project-name-or-id>"},
  };
  for (const auto& usage : cases) {
    auto outcome = Run(usage.args);
    EXPECT_EQ(outcome.UsageMessage(), usage.message) << usage.args.back();
  }
  // Every usage error is caught before any request is sent.
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(ProjectTest, AUsageErrorFromTheBinaryShowsTheCommandsHelp) {
  auto result = RunPelmora({"project", "show"}, BinaryEnvironment());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // The usage error is followed by a blank line and then the help of the command itself.
  EXPECT_EQ(result.err.rfind("[pelmora] missing required inputs: <project-name-or-id>\n\nShow project details and "
                             "channels\n\nUsage:\n  pelmora project show <project-name-or-id> [flags]\n",
                             0),
            0u)
      << result.err;
}

TEST_F(ProjectTest, TheGroupAlonePrintsItsHelp) {
  auto outcome = Run({"project"});
  ASSERT_FALSE(outcome.err);
  // The group alone is no error: it prints its help to stdout.
  EXPECT_EQ(outcome.out.rfind("Manage Pelmora projects and their release lifecycle.\n\nEach new project", 0), 0u);
  EXPECT_NE(outcome.out.find("Use \"pelmora project [command] --help\""), std::string::npos);
}

}  // namespace
}  // namespace pelmora::commandstest
