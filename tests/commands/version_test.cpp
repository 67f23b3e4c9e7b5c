/*
 * Tests the read and delete commands around project channels and versions. ChannelCommandTest
 * never logs in and checks that the channel catalogue and the group's help print without any
 * request. VersionCommandTest logs in, adds project "demo" and two stored versions, a package
 * 1.0.0 with one named and one unnamed artifact and a static-site site-7 with a site URL, then
 * compares list, show and delete output as text and JSON and checks the request targets sent.
 * Usage errors are checked to stop before any API request.
 */
#include <nlohmann/json.hpp>

#include "command_fixture.h"

namespace pelmora::commandstest {
namespace {

// No SetUp and no login, so commands here must work without the service.
class ChannelCommandTest : public CommandTest {};

TEST_F(ChannelCommandTest, ListPrintsTheCatalogueOffline) {
  auto table = Run({"project", "channel", "list"});
  ASSERT_FALSE(table.err) << table.err.Message();
  EXPECT_EQ(table.out,
            "NAME         CHANNEL      TYPE         DESCRIPTION\n"
            "Package      package      package      Use this for APK, dmg, exe, zip, and other release files. "
            "Multiple files are supported.\n"
            "Static Site  static-site  static-site  Use this for built static site directories such as dist, build, "
            "or out. Files are published by relative path.\n");

  auto json = Run({"project", "channel", "list", "--json"});
  auto catalogue = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].dump(),
            R"({"name":"Package","slug":"package","type":"package","description":"Use this for APK, dmg, exe, zip, )"
            R"(and other release files. Multiple files are supported."})");
  EXPECT_EQ(catalogue[1]["slug"], "static-site");
  // The catalogue is printed without contacting the service.
  EXPECT_EQ(service_.Requests().size(), 0u);
}

TEST_F(ChannelCommandTest, TheGroupExplainsTheChannelKinds) {
  auto help = Run({"project", "channel"});
  ASSERT_FALSE(help.err);
  // rfind with position 0 succeeds only at the start, so this checks that the help text begins
  // with the description of the channel types.
  EXPECT_EQ(help.out.rfind("Inspect the release channel types supported by Pelmora.\n\nPackage: Use this for APK", 0),
            0u)
      << help.out;
  EXPECT_NE(help.out.find("\n  list        List supported release channel types\n"), std::string::npos) << help.out;
  // Extra arguments to the group or to list are usage errors that name every extra argument,
  // joined by commas.
  EXPECT_EQ(Run({"project", "channel", "extra"}).UsageMessage(), "unexpected arguments: extra");
  EXPECT_EQ(Run({"project", "channel", "list", "x", "y"}).UsageMessage(), "unexpected arguments: x, y");
}

class VersionCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    LogIn();
    projectID_ = AddProject("demo");
    // art_2 has an empty file name; text output drops it while JSON keeps it.
    service_.API().AddVersion({.projectID = projectID_,
                               .channelSlug = "package",
                               .versionNumber = "1.0.0",
                               .changelog = "First cut",
                               .createdAt = "2024-05-01T10:00:00Z",
                               .artifacts = {{.id = "art_1", .filename = "app.zip", .fileSize = 1234},
                                             {.id = "art_2", .filename = "", .fileSize = 9}}});
    service_.API().AddVersion({.projectID = projectID_,
                               .channelSlug = "static-site",
                               .versionNumber = "site-7",
                               .createdAt = "2024-05-02T11:30:00Z",
                               .artifacts = {{.id = "art_3", .filename = "site", .fileSize = 77, .fileCount = 3}},
                               .siteURL = "https://demo.example/site-7/"});
  }

  std::string projectID_;
};

TEST_F(VersionCommandTest, ListPrintsATableAndThePageFooter) {
  auto outcome = Run({"project", "version", "list", "demo"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // Newest first: site-7 was created later and is listed above 1.0.0, with columns padded to the
  // widest value.
  EXPECT_EQ(outcome.out,
            "VERSION  CHANNEL      STATUS     CREATED\n"
            "site-7   static-site  published  2024-05-02T11:30:00Z\n"
            "1.0.0    package      published  2024-05-01T10:00:00Z\n"
            "Page 1/1 (2 versions)\n");
  auto sent = Requests("GET", "/api/cli/projects/demo/versions");
  ASSERT_EQ(sent.size(), 1u);
  // Without flags the request uses limit 20 and page 1 and carries no channel parameter.
  EXPECT_EQ(sent[0].target, "/api/cli/projects/demo/versions?limit=20&page=1") << "no channel filter";
}

TEST_F(VersionCommandTest, ListPassesFilterAndPagingAndShowsAnEmptyPage) {
  auto outcome = Run({"project", "version", "list", "demo", "--channel", "package", "--page", "2", "--limit", "50"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(Requests("GET", ".*/versions")[0].target,
            "/api/cli/projects/demo/versions?channel=package&limit=50&page=2");
  // Page 2 of 1 has no rows, so only the header prints, padded to the header widths; the total
  // counts only the package version.
  EXPECT_EQ(outcome.out, "VERSION  CHANNEL  STATUS  CREATED\nPage 2/1 (1 versions)\n");
}

TEST_F(VersionCommandTest, ListAsJSON) {
  auto outcome = Run({"project", "version", "list", "demo", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  auto list = nlohmann::ordered_json::parse(outcome.out);
  EXPECT_EQ(list.begin().key(), "versions");
  EXPECT_EQ(list["versions"].size(), 2u);
  // The pagination fields come out in this order: page, limit, total, totalPages.
  EXPECT_EQ(list["pagination"].dump(), R"({"page":1,"limit":20,"total":2,"totalPages":1})");
}

TEST_F(VersionCommandTest, ShowPrintsTheVersionWithNamedArtifactsOnly) {
  auto package = Run({"project", "version", "show", "demo", "1.0.0", "--channel", "package"});
  ASSERT_FALSE(package.err) << package.err.Message();
  // The unnamed artifact is left out, so only app.zip is listed.
  EXPECT_EQ(package.out,
            "Version: 1.0.0\nID: ver_000004\nChannel: package\nStatus: published\nCreated: 2024-05-01T10:00:00Z\n"
            "Changelog: First cut\nArtifact: app.zip (1234 bytes)\n");

  auto site = Run({"project", "version", "show", "demo", "site-7", "--channel", "static-site"});
  ASSERT_FALSE(site.err) << site.err.Message();
  EXPECT_EQ(site.out,
            "Version: site-7\nID: ver_000005\nChannel: static-site\nStatus: published\nCreated: 2024-05-02T11:30:00Z\n"
            "Changelog: \nSite URL: https://demo.example/site-7/\nArtifact: site (77 bytes)\n");
}

TEST_F(VersionCommandTest, ShowAsJSON) {
  auto outcome = Run({"project", "version", "show", "demo", "1.0.0", "--channel", "package", "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  auto version = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(version["channel"]["slug"], "package");
  // JSON keeps both artifacts, the unnamed one included, and has no siteUrl for a package version.
  EXPECT_EQ(version["artifacts"].size(), 2u);
  EXPECT_FALSE(version.contains("siteUrl"));
  EXPECT_EQ(Requests("GET", ".*/versions/1.0.0")[0].target, "/api/cli/projects/demo/versions/1.0.0?channel=package");
}

TEST_F(VersionCommandTest, DeleteNeedsATerminalOrYes) {
  // Input that is not a terminal is never read as an answer, even "yes", so --yes is required and
  // nothing is sent.
  auto outcome = Run({"project", "version", "delete", "demo", "1.0.0", "--channel", "package"}, "yes\n");
  EXPECT_EQ(outcome.err.Message(), "non-interactive deletion requires --yes");
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(VersionCommandTest, DeleteWithYes) {
  auto text = Run({"project", "version", "delete", "demo", "1.0.0", "--channel", "package", "--yes"});
  ASSERT_FALSE(text.err) << text.err.Message();
  EXPECT_EQ(text.out, "Deleted version 1.0.0 from demo/package\n");
  EXPECT_EQ(Requests("DELETE", ".*")[0].target, "/api/cli/projects/demo/versions/1.0.0?channel=package");

  auto json = Run({"project", "version", "delete", "demo", "site-7", "--channel", "static-site", "--yes", "--json"});
  ASSERT_FALSE(json.err) << json.err.Message();
  // JSON keys in sorted order with two-space indentation.
  EXPECT_EQ(json.out,
            "{\n  \"channel\": \"static-site\",\n  \"ok\": true,\n  \"project\": \"demo\",\n"
            "  \"versionNumber\": \"site-7\"\n}\n");
  // Both stored versions have now been deleted.
  EXPECT_TRUE(service_.API().Versions(projectID_).empty());
}

TEST_F(VersionCommandTest, DeleteAsksOnATerminal) {
  // "N" cancels; "  Yes " with surrounding spaces still counts as yes; the cancel case runs first,
  // so two versions remain after it and one after the deletion.
  for (auto [typed, deletes] : {std::pair{"N\r", false}, std::pair{"  Yes \r", true}}) {
    auto answered = AnswerOnATerminal({"project", "version", "delete", "demo", "1.0.0", "--channel", "package"},
                                      "Delete version 1.0.0 from demo/package? [y/N]: ", typed);
    EXPECT_EQ(answered.exitCode, 0) << answered.out;
    EXPECT_NE(answered.out.find(deletes ? "Deleted version 1.0.0 from demo/package" : "Deletion canceled."),
              std::string::npos)
        << answered.out;
    EXPECT_EQ(service_.API().Versions(projectID_).size(), deletes ? 1u : 2u);
  }
}

TEST_F(VersionCommandTest, UsageErrors) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string message;
  };
  // Missing inputs are listed in argument order, values of only spaces or empty count as missing,
  // and missing and unexpected parts are joined with "; ".
  const UsageCase cases[] = {
      {{"list"}, "missing required inputs: <project-name-or-id>"},
      {{"show", "demo"}, "missing required inputs: <version>, --channel"},
      {{"show", "demo", "1.0.0", "extra"}, "missing required inputs: --channel; unexpected arguments: extra"},
      {{"delete", "demo", "1.0.0", "--channel", " ", "--yes"}, "missing required inputs: --channel"},
      {{"create"}, "missing required inputs: <project-name-or-id>, --channel, --file or --dir"},
      {{"create", "demo", "--channel", "static-site", "--dir", "   "}, "missing required inputs: --file or --dir"},
      {{"create", "demo", "--channel", "package", "--file", ""}, "missing required inputs: --file or --dir"},
  };
  for (const auto& usage : cases) {
    std::vector<std::string> args{"project", "version"};
    args.insert(args.end(), usage.args.begin(), usage.args.end());
    // The first argument names the subcommand in a failure message.
    EXPECT_EQ(Run(args).UsageMessage(), usage.message) << usage.args[0];
  }
  // None of the usage errors reached the API.
  EXPECT_EQ(APIRequestCount(), 0u);
}

}  // namespace
}  // namespace pelmora::commandstest
