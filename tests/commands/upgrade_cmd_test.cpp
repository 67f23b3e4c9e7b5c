/*
 * Tests the upgrade command by mounting it alone under a root "pelmora" command and having its
 * service factory return the test Installation's service. Each test publishes a version on the
 * installation's fake server, runs the command with flags, and compares the printed text, the
 * returned error and, where it matters, whether the installation was changed. The current version
 * in every expected line is 1.0.16. The fixture points the environment at a temporary home before
 * each test, and one test also sets URL variables per case.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "commands/upgrade_cmd.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/update_installation.h"

namespace pelmora::update {
namespace {

using testsupport::Installation;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::VersionScript;

// What one run produced: the text written to the command's output stream and the error returned by
// Execute; a test checks both, since success prints a line and failure prints nothing.
struct CommandRun {
  std::string out;
  sdkerrors::Error err;
};

// Runs `pelmora upgrade <args>` in a tree that holds only the upgrade
// command, with the installation's service.
CommandRun runUpgradeCommand(Installation& installation, std::vector<std::string> args) {
  // The command writes here rather than to standard output, so each run's text can be compared
  // exactly.
  std::ostringstream out;
  std::string baseURL;
  cli::Command root("pelmora", "Pelmora SDK CLI");
  // Declared on the root as a persistent flag so that --base-url given after "upgrade" is
  // accepted; baseURL itself is not read here.
  root.PersistentFlags().StringVar(&baseURL, "base-url", "", "", "Pelmora base URL");
  // The lambda captures the installation by reference and returns its service when the command
  // asks for it, so changes a test makes to installation.service before running, such as
  // replaceExecutable or packageFileLists, reach the command.
  root.AddCommand(commands::newUpgradeCommand(out, [&installation] { return installation.service; }));
  // Callers pass only the upgrade's own arguments; for example {"--check"} becomes {"upgrade",
  // "--check"} before Execute.
  args.insert(args.begin(), "upgrade");
  auto err = root.Execute(ctx::Context(), args);
  return {out.str(), err};
}

class UpgradeCommandTest : public ::testing::Test {
 protected:
  // Runs before every test, so settings from the user's real home and environment do not leak into
  // the expected output.
  void SetUp() override { environment_.Isolate(home_.Path()); }

  ScopedEnvironment environment_;
  TempDir home_;
};

// Each case names the published version, whether it is marked latest, the extra flags, whether the
// executable swap reports finishing later, and the exact line expected.
TEST_F(UpgradeCommandTest, PrintsWhatTheRunFoundOrDid) {
  struct Case {
    std::string published;
    bool latest;
    std::vector<std::string> flags;
    bool finishesAfterExit;
    std::string out;
  };
  const Case cases[] = {
      {"1.2.0", true, {"--check"}, false, "Pelmora CLI 1.2.0 is available (current: 1.0.16).\n"},
      {"1.2.0", true, {}, false, "Pelmora CLI upgraded from 1.0.16 to 1.2.0.\n"},
      {"1.2.0", true, {}, true,
       "Pelmora CLI 1.2.0 downloaded and verified. The update will finish after this command exits.\n"},
      {"1.0.16", false, {"--version", "1.0.16"}, false, "Pelmora CLI 1.0.16 is already up to date.\n"},
      {"1.0.16", true, {"--check"}, false, "Pelmora CLI 1.0.16 is already up to date.\n"},
      {"1.0.3", false, {"--version=1.0.3"}, false, "Pelmora CLI upgraded from 1.0.16 to 1.0.3.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Installation installation;
    installation.Publish(c.published, VersionScript(c.published), c.latest);
    // This stub returns true without touching any file, which is the case where the command prints
    // the "will finish after this command exits" line instead of "upgraded from".
    if (c.finishesAfterExit) {
      installation.service.replaceExecutable = [](const std::filesystem::path&, const std::filesystem::path&,
                                                  std::string_view) -> sdkerrors::Result<bool> {
        return true;
      };
    }
    auto args = c.flags;
    // The fake server's URL goes after the case's own flags; both "--version 1.0.16" and
    // "--version=1.0.3" forms are exercised above.
    args.insert(args.end(), {"--base-url", installation.fake.BaseURL()});
    auto run = runUpgradeCommand(installation, args);
    EXPECT_FALSE(run.err) << run.err.Message();
    EXPECT_EQ(run.out, c.out);
  }
}

// Each case sets one URL variable to the fake server with a trailing slash and no --base-url
// pointing at it; the check must still reach the fake and report 1.2.0.
TEST_F(UpgradeCommandTest, UsesTheServiceURLOfTheEnvironment) {
  struct Case {
    std::string variable;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"PELMORA_URL", {}},
      {"DOVREL_URL", {}},
      // The API URL variable wins even over the flag.
      {"PELMORA_API_URL", {"--base-url", "http://127.0.0.1:9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Declared inside the loop so the variable set for one case ends with that iteration and does
    // not affect the next.
    ScopedEnvironment caseEnvironment;
    Installation installation;
    installation.Publish("1.2.0", VersionScript("1.2.0"));
    caseEnvironment.Set(c.variable, installation.fake.BaseURL() + "/");
    auto args = c.flags;
    args.push_back("--check");
    auto run = runUpgradeCommand(installation, args);
    EXPECT_FALSE(run.err) << run.err.Message();
    EXPECT_EQ(run.out, "Pelmora CLI 1.2.0 is available (current: 1.0.16).\n");
  }
}

TEST_F(UpgradeCommandTest, ReturnsTheRunsErrorUnchangedAndPrintsNothing) {
  Installation installation;
  // The published executable reports 7.7.7 although 1.2.0 was published, so the downloaded file
  // fails its version check.
  installation.Publish("1.2.0", VersionScript("7.7.7"));
  auto run = runUpgradeCommand(installation, {"--base-url", installation.fake.BaseURL()});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Message(), R"(downloaded executable reports version "7.7.7", expected "1.2.0")");
  EXPECT_EQ(run.out, "");
  // The failed run must leave the installed executable as it was.
  EXPECT_TRUE(installation.Untouched());
}

// The package manager keeps track of the files it installed: a program it
// installed is upgraded through it, never replaced behind its back.
TEST_F(UpgradeCommandTest, LeavesAProgramThePackageManagerInstalledToIt) {
  Installation installation;
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  TempDir lists;
  // A package file list that names the installed executable among directory entries, so the
  // executable counts as owned by the package.
  testsupport::WriteFile(lists / "pelmora.list", "/.\n/usr/bin\n" + installation.Executable().string() + "\n");
  installation.service.packageFileLists = lists.Path().string();

  // Checking is still allowed for a package-owned program; only the actual upgrade is refused.
  auto check = runUpgradeCommand(installation, {"--check", "--base-url", installation.fake.BaseURL()});
  EXPECT_FALSE(check.err) << check.err.Message();
  EXPECT_EQ(check.out, "Pelmora CLI 1.2.0 is available (current: 1.0.16).\n");

  auto run = runUpgradeCommand(installation, {"--base-url", installation.fake.BaseURL()});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Message(), installation.Executable().string() +
                                   " belongs to the Debian package \"pelmora\": upgrade that package with apt or dpkg "
                                   "instead, so that dpkg keeps track of its files");
  EXPECT_EQ(run.out, "");
  // Zero downloads shows the ownership check happens before anything is fetched.
  EXPECT_EQ(installation.AssetDownloads(), 0u);
  EXPECT_TRUE(installation.Untouched());
}

}  // namespace
}  // namespace pelmora::update
