/*
 * Runs the built binary's config command in a temporary home and checks what it prints, the log
 * file it leaves and how it fails. The fixture isolates the environment in its constructor. `run`
 * puts the binary's path before the words and passes the test's extra variables. `logFiles` lists
 * home/.pelmora/logs, and an empty list means no log was written. The cases cover the defaults, a
 * stored login, the --base-url flag, debug output, disabled logging, an unusable home, a broken
 * config file, the legacy .dovrel home and an extra argument.
 */
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::config {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the real binary with a temporary HOME and no configuration variables
// beyond those a test adds.
class ConfigCommandTest : public ::testing::Test {
 protected:
  // Isolation happens before any test runs the binary, so no real user's config or variables are
  // read.
  ConfigCommandTest() {
    environment.Isolate(home.Path());
  }

  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), PELMORA_BINARY);
    return testsupport::RunProcess({.args = args, .env = env});
  }

  std::filesystem::path clientHome() const { return home.Path() / ".pelmora"; }

  // Returns nothing when the directory is absent. The tests read entries only when exactly one
  // file exists, so directory order does not matter.
  std::vector<std::filesystem::path> logFiles() const {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(clientHome() / "logs")) return files;
    for (const auto& entry : std::filesystem::directory_iterator(clientHome() / "logs")) files.push_back(entry.path());
    return files;
  }

  TempDir home;
  ScopedEnvironment environment;
};

TEST_F(ConfigCommandTest, PrintsTheDefaultURLsAndLogsTheRun) {
  auto result = run({"config"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "PELMORA_URL=https://pelmora.dev\nPELMORA_API_URL=https://pelmora.dev\n");
  EXPECT_EQ(result.err, "");

  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  // The name is the command, then eight, six and three digits separated by dashes, with a .log
  // suffix.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(config-\d{8}-\d{6}-\d{3}\.log)")));
  std::string log = ReadFile(files[0]);
  EXPECT_NE(log.find(" [pelmora] command=config\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [pelmora] baseUrl=https://pelmora.dev\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [pelmora] Config output printed\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(clientHome() / "config.json"));
}

TEST_F(ConfigCommandTest, PrintsTheStoredLoginWithoutItsToken) {
  // The fields are given by position: base URL, token, email, expiry, in the same declaration
  // order LogIn names them.
  ASSERT_FALSE(WriteFileConfig(clientHome().string(),
                               {"https://stored.test/", "secret-login-token", "dev@example.test", "2030-01-01T00:00:00Z"}));
  auto result = run({"config"}, {{"PELMORA_TOKEN", "secret-project-token"}});
  EXPECT_EQ(result.exitCode, 0);
  // PELMORA_API_URL loses the stored trailing slash while PELMORA_URL keeps it, and the token is
  // never printed.
  EXPECT_EQ(result.out,
            "PELMORA_URL=https://stored.test/\nPELMORA_API_URL=https://stored.test\n"
            "PELMORA_USER=dev@example.test\nPELMORA_USER_EXPIRES_AT=2030-01-01T00:00:00Z\n");
  ASSERT_EQ(logFiles().size(), 1u);
  std::string log = ReadFile(logFiles()[0]);
  // Both the login token and the PELMORA_TOKEN value contain "secret", so this checks that neither
  // reached the log.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(ConfigCommandTest, BaseURLFlagWorksBeforeAndAfterTheCommand) {
  for (const auto& args : {std::vector<std::string>{"--base-url", "https://flag.test//", "config"},
                           std::vector<std::string>{"config", "--base-url=https://flag.test//"}}) {
    auto result = run(args, {{"PELMORA_URL", "https://env.test"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "PELMORA_URL=https://flag.test//\nPELMORA_API_URL=https://flag.test\n");
  }
  // An explicit PELMORA_API_URL wins over the value derived from the base URL, with its trailing
  // slash trimmed.
  auto withAPI = run({"config", "--base-url", "https://flag.test"}, {{"PELMORA_API_URL", "https://api.test/"}});
  EXPECT_EQ(withAPI.out, "PELMORA_URL=https://flag.test\nPELMORA_API_URL=https://api.test\n");
}

TEST_F(ConfigCommandTest, DebugPrintsTheLogPath) {
  auto result = run({"config"}, {{"PELMORA_DEBUG", "1"}});
  EXPECT_EQ(result.exitCode, 0);
  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  // With debug on, the log path follows the config values on standard output.
  EXPECT_EQ(result.out, "PELMORA_URL=https://pelmora.dev\nPELMORA_API_URL=https://pelmora.dev\n[pelmora] Log: " +
                            files[0].string() + "\n");
}

TEST_F(ConfigCommandTest, NoLogLeavesNoFile) {
  // Disabling logs outranks debug: no log line is printed and not even home/.pelmora is created.
  auto result = run({"config"}, {{"PELMORA_NO_LOG", "1"}, {"PELMORA_DEBUG", "true"}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "PELMORA_URL=https://pelmora.dev\nPELMORA_API_URL=https://pelmora.dev\n");
  EXPECT_FALSE(std::filesystem::exists(clientHome()));
}

TEST_F(ConfigCommandTest, HomeWhereNoLogDirectoryCanBeMadeFails) {
  WriteFile(home.Path() / "plain-file", "x");
  // HOME points at a regular file, so creating the log directory beneath it fails and the run
  // exits with 1.
  auto result = run({"config"}, testsupport::HomeVariables(home.Path() / "plain-file"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  std::string failed = "[pelmora] failed to create log directory: mkdir " + (home.Path() / "plain-file").string();
  // The system's own reason.
  EXPECT_THAT(result.err, AnyOf(Eq(failed + ": not a directory\n"), Eq(failed + ": directory name invalid\n")));
}

TEST_F(ConfigCommandTest, BrokenConfigFileFailsBeforeAnythingElse) {
  // "email" is a number here. Reading the config fails before logging starts, so the file stays
  // unchanged and no logs directory appears.
  WriteFile(clientHome() / "config.json", "{\"email\": 42}");
  auto result = run({"config"}, {{"PELMORA_DEBUG", "1"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "[pelmora] read CLI config " + (clientHome() / "config.json").string() +
                            ": member \"email\" has JSON type number, not string\n");
  EXPECT_EQ(ReadFile(clientHome() / "config.json"), "{\"email\": 42}");
  EXPECT_FALSE(std::filesystem::exists(clientHome() / "logs"));
}

TEST_F(ConfigCommandTest, LegacyHomeIsReadButNeverChanged) {
  // The legacy file uses the key base_url and is only read. No log, and no copy under .pelmora, is
  // written.
  const std::string legacy = "{\"base_url\": \"https://legacy.test\", \"email\": \"old@example.test\"}";
  WriteFile(home.Path() / ".dovrel" / "config.json", legacy);
  auto result = run({"config"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "PELMORA_URL=https://legacy.test\nPELMORA_API_URL=https://legacy.test\nPELMORA_USER=old@example.test\n");
  EXPECT_EQ(ReadFile(home.Path() / ".dovrel" / "config.json"), legacy);
  EXPECT_FALSE(std::filesystem::exists(home.Path() / ".dovrel" / "logs"));
  EXPECT_FALSE(std::filesystem::exists(clientHome() / "config.json"));
}

TEST_F(ConfigCommandTest, ExtraArgumentIsAUsageError) {
  // The error is followed by the command's help text. The run fails before any log file is opened.
  auto result = run({"config", "extra"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("[pelmora] unexpected arguments: extra\n\nPrint SDK config values\n", 0), 0u)
      << result.err;
  EXPECT_TRUE(logFiles().empty());
}

}  // namespace
}  // namespace pelmora::config
