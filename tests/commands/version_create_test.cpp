/*
 * Tests "project version create" for project "demo" as a logged-in user: checks that fail before
 * any request, channel lookup failures, matching the channel type to --file or --dir, publishing
 * packages and static sites, the JSON result and the run log. create prepends the fixed command
 * words to a test's flags and runs them through the fixture, and publishedFilenames flattens the
 * fake API's stored versions into their artifact names. Tests check the command's output and error
 * against what the fake service recorded, both its requests and the versions it stored.
 */
#include <regex>

#include <nlohmann/json.hpp>

#include "command_fixture.h"

namespace pelmora::commandstest {
namespace {

class VersionCreateTest : public CommandTest {
 protected:
  void SetUp() override {
    LogIn();
    projectID_ = AddProject("demo");
  }

  // For example {"--channel", "package"} runs as {"project", "version", "create", "demo",
  // "--channel", "package"}.
  Outcome create(std::vector<std::string> flags) {
    std::vector<std::string> args{"project", "version", "create", "demo"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Run(args);
  }

  // Names come out in the order the fake returns versions, each version's artifacts in their own
  // order, so duplicates across versions are kept.
  std::vector<std::string> publishedFilenames() {
    std::vector<std::string> names;
    for (const auto& version : service_.API().Versions(projectID_)) {
      for (const auto& artifact : version.artifacts) names.push_back(artifact.filename);
    }
    return names;
  }

  std::string projectID_;
};

TEST_F(VersionCreateTest, ChecksBeforeAnyRequest) {
  // Removing the stored login lets the last call below reach the login check, which also happens
  // before any request.
  std::filesystem::remove_all(home_ / ".pelmora");
  std::string file = WriteFile("app.zip", "zip");
  struct EarlyCase {
    std::vector<std::string> flags;
    std::string message;
  };
  // 0 and 9 sit just outside the allowed 1 to 8, and --file with --dir conflict; all three fail as
  // usage errors.
  const EarlyCase cases[] = {
      {{"--channel", "package", "--file", file, "--upload-concurrency", "0"},
       "--upload-concurrency must be between 1 and 8"},
      {{"--channel", "package", "--file", file, "--upload-concurrency", "9"},
       "--upload-concurrency must be between 1 and 8"},
      {{"--channel", "package", "--file", file, "--dir", "dist"}, "--file and --dir cannot be used together"},
  };
  for (const auto& early : cases) EXPECT_EQ(create(early.flags).UsageMessage(), early.message);
  // With valid flags the first failure is the missing login, still without contacting the API.
  EXPECT_EQ(create({"--channel", "package", "--file", file}).err.Message(), "not logged in: run pelmora login");
  // None of the four runs above sent a request.
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(VersionCreateTest, AnUnusableChannelNamesTheEnabledOnes) {
  // A disabled channel is found but refused, and the message lists only the enabled package and
  // static-site channels.
  service_.API().AddChannel(projectID_, {.name = "Beta", .slug = "beta", .type = "package", .enabled = 0});
  std::string file = WriteFile("app.zip", "zip");
  auto disabled = create({"--channel", "beta", "--file", file});
  EXPECT_EQ(disabled.err.Message(),
            "channel \"beta\" is unavailable: channel is disabled; available channels: package, static-site");
  EXPECT_FALSE(disabled.UsageMessage());

  service_.API().SetChannelEnabled(projectID_, "package", false);
  service_.API().SetChannelEnabled(projectID_, "static-site", false);
  auto missing = create({"--channel", "nightly", "--file", file});
  // With both default channels disabled and "nightly" unknown, the lookup's 404 body is embedded
  // and the list of available channels is empty.
  EXPECT_EQ(missing.err.Message().rfind("channel \"nightly\" is unavailable: Pelmora API error 404: {", 0), 0u)
      << missing.err.Message();
  // The last 22 characters are exactly "; available channels: ", showing that nothing follows the
  // empty list.
  EXPECT_EQ(missing.err.Message().substr(missing.err.Message().size() - 22), "; available channels: ");
  EXPECT_TRUE(Requests("POST", ".*/sessions").empty()) << "nothing was opened";
}

TEST_F(VersionCreateTest, WhenTheChannelsCannotBeListedEitherTheLookupFailureIsKept) {
  // The channel lookup and the channel listing both fail, with different statuses.
  service_.Script({.method = "GET", .path = ".*/channels/.*", .status = 503, .body = "maintenance"});
  service_.Script({.method = "GET", .path = ".*/channels", .status = 500, .body = "also broken"});
  auto outcome = create({"--channel", "package", "--file", WriteFile("app.zip", "zip")});
  // The message keeps the lookup's 503 rather than the listing's 500.
  EXPECT_EQ(outcome.err.Message(), "channel \"package\" is unavailable: Pelmora API error 503: maintenance");
  EXPECT_TRUE(outcome.err.Cause()) << "the lookup failure is the cause";
}

TEST_F(VersionCreateTest, TheChannelTypeDecidesWhichInputFits) {
  // A channel whose type is neither package nor static-site exists and is enabled.
  service_.API().AddChannel(projectID_, {.name = "Odd", .slug = "odd", .type = "docs", .enabled = 1});
  std::string file = WriteFile("app.zip", "zip");
  std::filesystem::create_directories(home_ / "dist");
  std::string dir = (home_ / "dist").string();
  // A type mismatch is a usage error, while an unknown type below is a plain error with no usage
  // message.
  EXPECT_EQ(create({"--channel", "package", "--dir", dir}).UsageMessage(),
            "Package channel requires --file and does not accept --dir");
  EXPECT_EQ(create({"--channel", "static-site", "--file", file}).UsageMessage(),
            "Static Site channel requires --dir and does not accept --file");
  auto odd = create({"--channel", "odd", "--file", file});
  EXPECT_EQ(odd.err.Message(), "unsupported channel type \"docs\"");
  EXPECT_FALSE(odd.UsageMessage());
  EXPECT_TRUE(Requests("POST", ".*/sessions").empty());
}

TEST_F(VersionCreateTest, PublishesPackageFilesGivenEitherWay) {
  std::string a = WriteFile("build/a.zip", "first file");
  std::string b = WriteFile("build/b.tar.gz", "second");
  // Files given as one comma-separated value; the next run repeats --file instead, and both must
  // publish the same two names.
  auto joined = create({"--channel", "package", "--file", a + "," + b, "--version", "1.0.0", "--changelog", "notes"});
  ASSERT_FALSE(joined.err) << joined.err.Message() << joined.out;
  EXPECT_NE(joined.out.find("1.0.0"), std::string::npos) << joined.out;
  auto repeated = create({"--channel", "package", "--file", a, "--file", b, "--version", "1.0.1"});
  ASSERT_FALSE(repeated.err) << repeated.err.Message();

  EXPECT_EQ(publishedFilenames(), (std::vector<std::string>{"a.zip", "b.tar.gz", "a.zip", "b.tar.gz"}));
  auto sessions = Requests("POST", "/api/cli/projects/demo/sessions");
  // Both runs open their session on the project's user endpoint.
  ASSERT_EQ(sessions.size(), 2u) << "opened for the named project as the user";
  EXPECT_EQ(nlohmann::json::parse(sessions[0].body)["channel_slug"], "package");
  EXPECT_TRUE(Requests("POST", "/api/sessions").empty()) << "never the project-token endpoint";
  // Only the first run passed --changelog, so the first stored version must carry it.
  EXPECT_EQ(service_.API().Versions(projectID_)[0].changelog, "notes");
}

TEST_F(VersionCreateTest, PackageAsJSONPrintsOnlyTheVersionObject) {
  auto outcome = create({"--channel", "package", "--file", WriteFile("app.zip", "zip bytes"), "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // ordered_json keeps the keys in the order printed, so the list below checks that they come out
  // sorted.
  auto created = nlohmann::ordered_json::parse(outcome.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : created.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"artifacts", "channel", "projectSlug", "siteUrl", "versionId",
                                            "versionNumber"}));
  auto stored = service_.API().Versions(projectID_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(created["versionId"], stored[0].id);
  EXPECT_EQ(created["versionNumber"], stored[0].versionNumber);
  // No --version was given, so the version gets a generated label of "v-" and eight hex digits.
  EXPECT_TRUE(std::regex_match(stored[0].versionNumber, std::regex("v-[0-9a-f]{8}"))) << "a generated label";
  EXPECT_EQ(created["channel"], "package");
  EXPECT_EQ(created["projectSlug"], "demo");
  ASSERT_EQ(created["artifacts"].size(), 1u);
  EXPECT_EQ(created["artifacts"][0]["filename"], "app.zip");
  // With --json no progress line may appear on standard output.
  EXPECT_EQ(outcome.out.find("[pelmora]"), std::string::npos) << "no progress text: " << outcome.out;
}

TEST_F(VersionCreateTest, PublishesAStaticSite) {
  WriteFile("site/index.html", "<h1>hi</h1>");
  WriteFile("site/css/app.css", "body{}");
  auto outcome = create({"--channel", "static-site", "--dir", (home_ / "site").string(), "--version", "2.0", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // The site has index.html, so no missing-homepage warning is written to standard error.
  EXPECT_TRUE(outcome.errText.empty()) << "no missing-homepage warning: " << outcome.errText;
  auto created = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(created["channel"], "static-site");
  EXPECT_EQ(created["versionNumber"], "2.0");
  EXPECT_FALSE(created["siteUrl"].get<std::string>().empty());
  auto stored = service_.API().Versions(projectID_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].channelSlug, "static-site");
}

TEST_F(VersionCreateTest, TheRunIsLogged) {
  auto outcome = create({"--channel", "package", "--file", WriteFile("app.zip", "zip"), "--version", "3.1"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  std::vector<std::filesystem::path> logs;
  // One log file is expected under the home's .pelmora/logs for the single run.
  for (const auto& entry : std::filesystem::directory_iterator(home_ / ".pelmora" / "logs")) logs.push_back(entry);
  ASSERT_EQ(logs.size(), 1u);
  // The log file name carries the command path joined by hyphens.
  EXPECT_NE(logs[0].filename().string().find("project-version-create"), std::string::npos) << logs[0];
}

}  // namespace
}  // namespace pelmora::commandstest
