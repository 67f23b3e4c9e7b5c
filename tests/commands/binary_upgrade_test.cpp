/*
 * Tests the upgrade command end to end by copying the built client into a temporary install
 * directory and running it as a child process against a fake release service. InstalledClient owns
 * the fake, a temporary home and the install directory. Its constructor copies the binary and
 * records the version it reports, and PublishRelease registers a binary under a version for the
 * running OS and architecture. Checks cover printed messages, the version the installed file
 * reports afterwards, whether anything besides the manifest was downloaded, and that no
 * ".pelmora-update-" files are left beside it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeservice/fake_service.h"
#include "fakeservice/releases.h"
#include "platform/system.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "text/quote.h"

namespace pelmora::update {
namespace {

using ::testing::IsEmpty;
using testsupport::FilesStartingWith;
using testsupport::ProcessResult;
using testsupport::TempDir;

// The built client, and a second build of it that reports version 9.9.9.
constexpr const char* currentBinary = PELMORA_BINARY;
constexpr const char* nextBinary = PELMORA_NEXT_BINARY;

// A copy of the built client in a directory of its own, run with a clean
// configuration against the fake service.
class InstalledClient {
 public:
  // The version is read from the copied binary itself and trimmed of its newline, so expectations
  // follow whatever the build reports.
  InstalledClient() {
    std::filesystem::copy_file(currentBinary, Executable());
    CurrentVersion = text::TrimSpace(Run({"--sdk-version"}).out);
  }

  std::filesystem::path Executable() const { return installDir_ / "pelmora"; }

  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), Executable().string());
    // Home variables point at the temporary home and PELMORA_URL at the fake, so no real
    // configuration or service is touched.
    auto env = testsupport::HomeVariables(home_.Path());
    env["PELMORA_URL"] = Fake.BaseURL();
    return testsupport::RunProcess({.args = args, .env = env});
  }

  void PublishRelease(const std::string& version, const std::string& binary, bool latest) {
    // The platform key is OS and architecture joined by "-". The latest flag marks which release
    // counts as newest.
    Fake.Downloads().Publish(version, platform::ReleaseOS() + "-" + platform::ReleaseArch(), binary, latest);
  }

  // Manifest fetches are ignored; any other served path means a release file was downloaded.
  bool AnyFileDownloaded() {
    for (const auto& path : Fake.Downloads().Served()) {
      if (!path.ends_with("/manifest.json")) return true;
    }
    return false;
  }

  // Lists files in the install directory that start with the update prefix. This catches the
  // failure record as well as other update files.
  std::vector<std::string> Leftovers() const { return FilesStartingWith(installDir_.Path(), ".pelmora-update-"); }

  fakeservice::FakeService Fake;
  std::string CurrentVersion;

 private:
  TempDir home_;
  TempDir installDir_;
};

TEST(UpgradeBinaryTest, ReplacesTheInstalledExecutableWithTheVerifiedRelease) {
  InstalledClient client;
  client.PublishRelease("9.9.9", nextBinary, true);
  // The current version is published too, so "--version" with it can be resolved without
  // downloading.
  client.PublishRelease(client.CurrentVersion, currentBinary, false);

  auto check = client.Run({"upgrade", "--check"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "Pelmora CLI 9.9.9 is available (current: " + client.CurrentVersion + ").\n");
  EXPECT_FALSE(client.AnyFileDownloaded());

  // Asking for the installed version downloads nothing and leaves the binary unchanged.
  auto same = client.Run({"upgrade", "--version", client.CurrentVersion});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out, "Pelmora CLI " + client.CurrentVersion + " is already up to date.\n");
  EXPECT_FALSE(client.AnyFileDownloaded());
  EXPECT_EQ(client.Run({"--sdk-version"}).out, client.CurrentVersion + "\n");

  auto upgrade = client.Run({"upgrade"});
  EXPECT_EQ(upgrade.exitCode, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, "Pelmora CLI upgraded from " + client.CurrentVersion + " to 9.9.9.\n");
  EXPECT_EQ(upgrade.err, "");
  EXPECT_EQ(client.Run({"--sdk-version"}).out, "9.9.9\n");
  // The replaced executable ends with mode 0755.
  EXPECT_EQ(std::filesystem::status(client.Executable()).permissions(), std::filesystem::perms(0755));
  EXPECT_THAT(client.Leftovers(), IsEmpty());
}

TEST(UpgradeBinaryTest, RefusesABuildThatReportsAnotherVersion) {
  InstalledClient client;
  // The release is published as 10.0.0 but the binary reports 9.9.9. The upgrade is refused and
  // the old binary keeps running.
  client.PublishRelease("10.0.0", nextBinary, true);

  auto upgrade = client.Run({"upgrade"});
  EXPECT_EQ(upgrade.exitCode, 1);
  EXPECT_EQ(upgrade.out, "");
  EXPECT_EQ(upgrade.err, "[pelmora] downloaded executable reports version \"9.9.9\", expected \"10.0.0\"\n");
  EXPECT_EQ(client.Run({"--sdk-version"}).out, client.CurrentVersion + "\n");
  EXPECT_THAT(client.Leftovers(), IsEmpty());
}

// A swap that failed after the upgrading process had ended (a virus scanner
// held the new program) left a record beside the program: the next upgrade,
// a check or not, says so once.
TEST(UpgradeBinaryTest, ReportsAnUnfinishedEarlierUpgradeOnce) {
  InstalledClient client;
  client.PublishRelease("9.9.9", nextBinary, true);
  client.PublishRelease(client.CurrentVersion, currentBinary, false);
  // The record sits beside the executable, named after it. Its first line is the version and the
  // rest is the reason.
  const auto record = client.Executable().string() + ".pelmora-update-failed";
  const std::vector<std::vector<std::string>> runs = {{"upgrade", "--check"},
                                                      {"upgrade", "--version", client.CurrentVersion}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    // The record is written again before each run because reporting it removes it.
    testsupport::WriteFile(record, "9.9.9\nThe process cannot access the file because it is being used by another "
                                   "process.\x1b[2J\n");
    auto reported = client.Run(args);
    EXPECT_EQ(reported.exitCode, 0) << reported.err;
    // The escape byte in the reason is printed as the text \x1b rather than sent raw to the
    // terminal.
    EXPECT_EQ(reported.err,
              "[pelmora] the last upgrade to 9.9.9 did not finish: The process cannot access the file because it is "
              "being used by another process.\\x1b[2J\n");
    EXPECT_FALSE(std::filesystem::exists(record));

    // A second run reports nothing and prints the same standard output.
    auto again = client.Run(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, reported.out);
  }
  // Neither a check nor an upgrade to the current version fetches a release file.
  EXPECT_FALSE(client.AnyFileDownloaded());
}

}  // namespace
}  // namespace pelmora::update
