// Drives the Windows build of pelmora under Wine against the fake service on
// loopback. Runs when the environment names the Windows build tree in
// PELMORA_WINDOWS_BUILD and the tests run under scripts/windows/with-wine;
// skipped otherwise.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "fakeservice/releases.h"
#include "support/certificates.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::PatternBytes;
using testsupport::ProcessResult;

const char* const projectToken = "proj-token-1";

void seed(fakeservice::FakeService& service) {
  service.API().AddUser("dev@example.com", "Dev", "user-token-1");
  fakeservice::ProjectSeed demo;
  demo.owner = "dev@example.com";
  demo.name = "demo";
  service.API().AddProjectToken(service.API().AddProject(demo), projectToken);
  service.Store().Configure({.partSize = 64 << 10, .singleLimit = 64 << 10});
}

// The Windows form of a path on this machine: Wine shows "/" as drive Z:.
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// `command` run by Wine in `workingDir`.
testsupport::ProcessSpec wineCommand(std::vector<std::string> command, std::map<std::string, std::string> env,
                                   const fs::path& workingDir) {
  // env finds wine on the PATH.
  command.insert(command.begin(), {"/usr/bin/env", "wine"});
  env.insert({{"LC_ALL", "C.UTF-8"}, {"WINEDEBUG", "-all"}});
  return {.args = std::move(command), .env = std::move(env), .workingDir = workingDir.string()};
}

class WindowsBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("PELMORA_WINDOWS_BUILD");
    if (build == nullptr || *build == '\0') GTEST_SKIP() << "no PELMORA_WINDOWS_BUILD given";
    build_ = build;
    if (std::getenv("WINEPREFIX") == nullptr) GTEST_SKIP() << "not under scripts/windows/with-wine";
    fs::create_directories(work_);
    seed(service_);
  }

  // Paths are given relative to the working folder, which Wine maps to Z:.
  testsupport::ProcessSpec UnderWine(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), Exe().string());
    return wineCommand(std::move(args), std::move(env), work_);
  }
  ProcessResult RunUnderWine(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return testsupport::RunProcess(UnderWine(std::move(args), std::move(env)));
  }

  std::string StoredObject(const std::string& name) { return StoredObject(service_, name); }
  std::string StoredObject(fakeservice::FakeService& service, const std::string& name) {
    for (const auto& task : service.Store().Tasks()) {
      if (task.name == name && task.status == "completed") {
        return testsupport::ReadFile(service.Store().ObjectPath(task.id));
      }
    }
    ADD_FAILURE() << "no completed upload task for " << name;
    return "";
  }

  fs::path Exe() const { return build_ / "pelmora.exe"; }
  // A test program of the Windows build.
  fs::path TestProgram(const std::string& name) const { return build_ / "tests" / "commands" / (name + ".exe"); }

  fs::path build_;
  fakeservice::FakeService service_;
  testsupport::TempDir scratch_;
  fs::path work_ = scratch_ / "work";
};

TEST_F(WindowsBuildTest, ReportsItsVersion) {
  auto result = RunUnderWine({"-V"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "1.0.16\n");
}

TEST_F(WindowsBuildTest, UploadsAMultiPartFileWithANonASCIIName) {
  std::string bytes = PatternBytes(200 << 10, 3);
  testsupport::WriteFile(work_ / "dist" / "Grüße-✓.bin", bytes);

  auto result = RunUnderWine({"--base-url", service_.BaseURL(), "upload", "--file", "dist/Grüße-✓.bin", "--token",
                              projectToken, "--version", "1.0"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(StoredObject("Grüße-✓.bin"), bytes);
  EXPECT_THAT(result.out, HasSubstr("[pelmora] \u2705 Version 1.0 submitted."));
}

TEST_F(WindowsBuildTest, DeploysANestedFolderUnderSlashSeparatedNames) {
  std::string page = "<p>hi</p>", logo = PatternBytes(150 << 10, 5);
  testsupport::WriteFile(work_ / "site" / "index.html", page);
  testsupport::WriteFile(work_ / "site" / "ünï" / "img" / "logo.png", logo);

  auto result = RunUnderWine(
      {"--base-url", service_.BaseURL(), "deploy-site", "--dir", "site", "--token", projectToken, "--version", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(StoredObject("index.html"), page);
  EXPECT_EQ(StoredObject("ünï/img/logo.png"), logo);
  EXPECT_THAT(result.out, HasSubstr("[pelmora] \U0001F310 "));
}

// Double-clicked in the file explorer, the console would close as soon as
// the program ends: it says so and waits instead, except for the version.
TEST_F(WindowsBuildTest, StartedByTheFileExplorerItPointsToTheCommandLine) {
  auto fromExplorer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {TestProgram("explorer").string(), windowsPath(Exe())});
    return testsupport::RunProcess(wineCommand(std::move(args), {}, work_));
  };

  auto plain = fromExplorer({});
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_EQ(plain.out, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");

  auto version = fromExplorer({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "1.0.16\n");
}

// The verified release goes to a hidden PowerShell that swaps the files
// once this program has exited. PowerShell is looked up on the PATH only: one
// planted in the current folder must not run. Neither it nor the release
// asked for its version sees the project token.
TEST_F(WindowsBuildTest, UpgradeHandsTheVerifiedReleaseToPowerShellFromThePath) {
  const fs::path install = work_ / "install", tools = work_ / "tools", planted = work_ / "planted";
  for (const auto& dir : {install, tools, planted}) fs::create_directories(dir);
  fs::copy_file(Exe(), install / "pelmora.exe");
  fs::copy_file(TestProgram("record-args"), tools / "powershell.exe");
  fs::copy_file(TestProgram("record-args"), planted / "powershell.exe");
  service_.Downloads().Publish("9.9.9", "windows-amd64", TestProgram("pelmora_next"), true);

  auto result = testsupport::RunProcess(wineCommand({windowsPath(install / "pelmora.exe"), "upgrade"},
                                                    {{"PELMORA_URL", service_.BaseURL()},
                                                     {"WINEPATH", windowsPath(tools)},
                                                     {"PELMORA_TOKEN", "pelmora-token-secret"},
                                                     {"DOVREL_TOKEN", "dovrel-token-secret"}},
                                                    planted));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "Pelmora CLI 9.9.9 downloaded and verified. The update will finish after this command exits.\n");

  // Started detached: its record may come after pelmora.exe ended.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(tools / "powershell.exe.args"); }));
  std::vector<std::string> arguments;
  std::istringstream record(testsupport::ReadFile(tools / "powershell.exe.args"));
  for (std::string line; std::getline(record, line);) arguments.push_back(line);
  ASSERT_EQ(arguments.size(), 8u);
  EXPECT_THAT(std::vector(arguments.begin(), arguments.end() - 1),
              ::testing::ElementsAre("-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                     "Bypass", "-File"));
  EXPECT_FALSE(fs::exists(planted / "powershell.exe.args")) << "the program in the current folder ran";
  std::string environment = testsupport::ReadFile(tools / "powershell.exe.env");
  EXPECT_THAT(environment, HasSubstr("PELMORA_URL=" + service_.BaseURL() + "\n")) << "the rest is inherited";
  EXPECT_THAT(environment, ::testing::Not(HasSubstr("token-secret")));

  // Beside the old program: the script PowerShell was given and the verified release.
  std::string download;
  bool scriptFound = false;
  for (const auto& name : testsupport::FilesStartingWith(install, ".pelmora-update-")) {
    if (name.ends_with(".ps1")) {
      scriptFound = arguments.back().starts_with(windowsPath(install)) && arguments.back().ends_with(name);
    } else {
      download = testsupport::ReadFile(install / name);
    }
  }
  EXPECT_TRUE(scriptFound) << arguments.back();
  EXPECT_EQ(download, testsupport::ReadFile(TestProgram("pelmora_next")));
  EXPECT_EQ(testsupport::ReadFile(install / "pelmora.exe"), testsupport::ReadFile(Exe()));
}

// Wine hands a SIGINT of the program to its console control handler as
// Ctrl+C, the path a Windows user's interrupt takes.
TEST_F(WindowsBuildTest, CtrlCDuringAnUploadAbortsItAndEndsTheCommand) {
  testsupport::WriteFile(work_ / "large.bin", PatternBytes(1 << 20, 5));
  // The second part never gets an answer, so the upload is surely in flight.
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Stall});
  testsupport::Process process(UnderWine({"--base-url", service_.BaseURL(), "upload", "--file", "large.bin", "--token",
                                          projectToken, "--version", "1.0", "--upload-concurrency", "1"}));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto tasks = service_.Store().Tasks();
    return service_.Store().PutsInFlight() > 0 && !tasks.empty() && tasks[0].etags.count(1) > 0;
  }));
  process.Signal(SIGINT);
  auto result = process.Wait();
  ASSERT_FALSE(result.timedOut) << "pelmora.exe did not end after Ctrl+C";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith("[pelmora] Interrupted (interrupt)\n")) << result.err;
  EXPECT_EQ(service_.Store().Tasks()[0].status, "aborted");
  auto sessions = service_.API().Snapshot()["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  auto session = *service_.API().Session(sessions[0]["id"].get<std::string>());
  ASSERT_FALSE(session.statusHistory.empty());
  EXPECT_EQ(session.statusHistory.back().status, "failed");
  EXPECT_TRUE(session.submitBodies.empty());
}

// API and store at localhost over TLS. Only a bundle makes Schannel under
// Wine check the chain (it accepts any certificate otherwise), so the
// refusal is shown with another authority's bundle.
TEST_F(WindowsBuildTest, UploadsOverHTTPSTrustingOnlyTheNamedAuthority) {
  testsupport::TestAuthority authority, other;
  const auto& certificate = authority.Localhost();
  fakeservice::FakeService service(fakeservice::Options{
      .tls = fakeservice::TLSFiles{certificate.certificate, certificate.key},
      .urlHost = "localhost",
      .storeHost = "localhost"});
  seed(service);
  std::string bytes = PatternBytes(150 << 10, 9);
  testsupport::WriteFile(work_ / "app.bin", bytes);
  auto upload = [&](const testsupport::TestAuthority& trusted, const std::string& version) {
    return RunUnderWine({"--base-url", service.BaseURL(), "upload", "--file", "app.bin", "--token", projectToken,
                         "--version", version},
                        {{"SSL_CERT_FILE", windowsPath(trusted.BundleFile())}, {"NO_PROXY", "localhost"}});
  };

  auto trusted = upload(authority, "1.0");
  ASSERT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
  EXPECT_EQ(StoredObject(service, "app.bin"), bytes);

  auto refused = upload(other, "1.1");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_THAT(refused.out + refused.err, HasSubstr("CertGetCertificateChain trust error"));
  EXPECT_THAT(refused.err, HasSubstr(" (trusting the bundle " + windowsPath(other.BundleFile()) +
                                     " named by SSL_CERT_FILE)"));
}

}  // namespace
}  // namespace pelmora
