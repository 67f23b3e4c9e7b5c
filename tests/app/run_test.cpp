#include "app/run.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::app {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Limits how large this process may make a file, so that writing the log
// fails with "file too large" instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

class RunLoggedCommandTest : public ::testing::Test {
 protected:
  RunOptions options() const {
    RunOptions options;
    options.Config.HomeDir = (home.Path() / ".pelmora").string();
    options.Config.BaseURL = "https://x.test/";
    options.BaseURL = options.Config.BaseURL;
    return options;
  }
  std::vector<std::filesystem::path> logFiles() const {
    std::vector<std::filesystem::path> files;
    auto logs = home.Path() / ".pelmora" / "logs";
    if (!std::filesystem::exists(logs)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path());
    return files;
  }

  TempDir home;
  std::ostringstream out;
};

TEST_F(RunLoggedCommandTest, SuccessWritesContextAndWorkLines) {
  RunOptions given = options();
  given.Version = "v1.2";
  given.Files = {"a.zip", "b.zip"};
  given.Dir = "site";
  std::string seenPath;
  auto err = RunLoggedCommand({}, out, "upload", [&](ctx::Context, logging::Logger& logger) {
    seenPath = logger.LogPath();
    logger.Log("[pelmora] working");
    return sdkerrors::Error();
  }, given);

  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(out.str(), "");
  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].string(), seenPath);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(upload-\d{8}-\d{6}-\d{3}\.log)")));

  std::string log = ReadFile(files[0]);
  std::string body = std::regex_replace(log, std::regex(R"((^|\n)\S+ )"), "$1");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_TRUE(std::regex_match(
      body, std::regex("\\[pelmora\\] --- command context ---\n"
                       "\\[pelmora\\] command=upload\n"
                       "\\[pelmora\\] sdkVersion=1\\.0\\.16\n"
                       "\\[pelmora\\] cwd=" + std::regex_replace(cwd, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
                       "\n"
                       "\\[pelmora\\] startedAt=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n"
                       "\\[pelmora\\] baseUrl=https://x\\.test/\n"
                       "\\[pelmora\\] version=v1\\.2\n"
                       "\\[pelmora\\] files=a\\.zip, b\\.zip\n"
                       "\\[pelmora\\] dir=site\n"
                       "\\[pelmora\\] --- end command context ---\n"
                       "\\[pelmora\\] working\n")))
      << log;
}

TEST_F(RunLoggedCommandTest, DebugPrintsTheLogPathAfterSuccess) {
  RunOptions given = options();
  given.Config.Debug = true;
  auto err = RunLoggedCommand({}, out, "config", [](ctx::Context, logging::Logger&) { return sdkerrors::Error(); },
                              given);
  ASSERT_FALSE(err) << err.Message();
  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(out.str(), "[pelmora] Log: " + files[0].string() + "\n");
}

TEST_F(RunLoggedCommandTest, FailingWorkKeepsItsTextAndCarriesThePath) {
  auto workErr = sdkerrors::New("upload failed");
  RunOptions given = options();
  given.Config.Debug = true;
  auto err = RunLoggedCommand({}, out, "upload", [&](ctx::Context, logging::Logger&) { return workErr; }, given);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "upload failed");
  EXPECT_TRUE(err.Is(workErr));
  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(sdkerrors::GetLogPath(err), files[0].string());
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunLoggedCommandTest, NoLogRunsTheWorkWithoutAFile) {
  RunOptions given = options();
  given.Config.NoLog = true;
  given.Config.Debug = true;
  bool sawEnabled = true;
  auto err = RunLoggedCommand({}, out, "upload", [&](ctx::Context, logging::Logger& logger) {
    sawEnabled = logger.Enabled();
    logger.Log("nowhere");
    return sdkerrors::New("upload failed");
  }, given);
  ASSERT_TRUE(err);
  EXPECT_FALSE(sawEnabled);
  EXPECT_EQ(err.Message(), "upload failed");
  EXPECT_EQ(sdkerrors::GetLogPath(err), "");
  EXPECT_FALSE(std::filesystem::exists(home.Path() / ".pelmora"));

  err = RunLoggedCommand({}, out, "config", [](ctx::Context, logging::Logger&) { return sdkerrors::Error(); }, given);
  EXPECT_FALSE(err);
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunLoggedCommandTest, LoggerThatCannotBeCreatedStopsTheRun) {
  WriteFile(home.Path() / "plain-file", "x");
  RunOptions given = options();
  given.Config.HomeDir = (home.Path() / "plain-file" / ".pelmora").string();
  bool ran = false;
  auto err = RunLoggedCommand({}, out, "config", [&](ctx::Context, logging::Logger&) {
    ran = true;
    return sdkerrors::Error();
  }, given);
  ASSERT_TRUE(err);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.Message().rfind("failed to create log directory: mkdir ", 0), 0u) << err.Message();
  EXPECT_EQ(sdkerrors::GetLogPath(err), "");
}

TEST_F(RunLoggedCommandTest, QuietSuccessAfterCancellationBecomesTheCause) {
  auto interrupted = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  auto [context, cancel] = ctx::WithCancel({});
  auto err = RunLoggedCommand(context, out, "upload", [&](ctx::Context given, logging::Logger&) {
    cancel(interrupted);
    EXPECT_TRUE(given.Done());
    return sdkerrors::Error();
  }, options());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(interrupted));
  EXPECT_EQ(err.Message(), "Interrupted (interrupt)");
  EXPECT_NE(sdkerrors::GetLogPath(err), "");
}

TEST_F(RunLoggedCommandTest, CancellationWithoutCauseGivesTheContextError) {
  auto [context, cancel] = ctx::WithCancel({});
  cancel();
  auto err = RunLoggedCommand(context, out, "upload", [](ctx::Context, logging::Logger&) { return sdkerrors::Error(); },
                              options());
  EXPECT_TRUE(err.Is(ctx::Canceled()));
}

TEST_F(RunLoggedCommandTest, WorkErrorWinsOverTheEndedContext) {
  auto [context, cancel] = ctx::WithCancel({});
  cancel(sdkerrors::Make<sdkerrors::InterruptedError>("terminated"));
  auto err = RunLoggedCommand(context, out, "upload",
                              [](ctx::Context, logging::Logger&) { return sdkerrors::New("session failed"); }, options());
  EXPECT_EQ(err.Message(), "session failed");
  EXPECT_EQ(err.Find<sdkerrors::InterruptedError>(), nullptr);
}

TEST_F(RunLoggedCommandTest, FlushFailureIsAddedToTheWorkError) {
  auto workErr = sdkerrors::New("upload failed");
  std::string path;
  sdkerrors::Error err;
  {
    FileSizeLimit limit(16);
    err = RunLoggedCommand({}, out, "upload", [&](ctx::Context, logging::Logger& logger) {
      path = logger.LogPath();
      return workErr;
    }, options());
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "upload failed\nfailed to write command log to " + path + ": write " + path +
                               ": file too large");
  EXPECT_TRUE(err.Is(workErr));
  EXPECT_EQ(sdkerrors::GetLogPath(err), path);
}

TEST_F(RunLoggedCommandTest, FlushFailureFailsASuccessfulWork) {
  RunOptions given = options();
  given.Config.Debug = true;
  std::string path;
  sdkerrors::Error err;
  {
    FileSizeLimit limit(16);
    err = RunLoggedCommand({}, out, "config", [&](ctx::Context, logging::Logger& logger) {
      path = logger.LogPath();
      return sdkerrors::Error();
    }, given);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to write command log to " + path + ": write " + path + ": file too large");
  EXPECT_TRUE(err.Cause());
  EXPECT_EQ(sdkerrors::GetLogPath(err), path);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pelmora::app
