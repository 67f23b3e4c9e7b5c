/*
 * Runs RunLoggedCommand through the fixture. A success writes one log file named after the
 * command, holding a context block and then the work's lines, and Debug prints that file's path. A
 * failure keeps the work's text and carries the log path. NoLog runs without any file. A log
 * folder that cannot be made stops the run before the work starts. A cancelled context turns a
 * quiet success into the cancellation's cause, but an error returned by the work still wins.
 */
#include "app/run.h"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "run_fixture.h"
#include "support/files.h"

namespace pelmora::app {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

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
  // The same file, whichever separators each path uses.
  EXPECT_EQ(files[0], std::filesystem::path(seenPath));
  // The name must be the command followed by groups of exactly 8, 6 and 3 digits, joined by
  // dashes.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(upload-\d{8}-\d{6}-\d{3}\.log)")));

  std::string log = ReadFile(files[0]);
  // Drops the first space-free token and its space from the start of each line, so the body can be
  // matched whatever prefix the logger puts before every line. For example, "X [pelmora] working"
  // becomes "[pelmora] working".
  std::string body = std::regex_replace(log, std::regex(R"((^|\n)\S+ )"), "$1");
  std::string cwd = std::filesystem::current_path().string();
  // The working directory is regex-escaped before it enters the pattern, so a path with dots or
  // brackets matches literally. startedAt accepts either Z or a numeric offset.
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
  std::string printed = out.str();
  ASSERT_TRUE(printed.starts_with("[pelmora] Log: ") && printed.ends_with("\n")) << printed;
  // The printed line is "[pelmora] Log: " (15 characters), then the path, then a newline, so
  // substr(15, size - 16) cuts out just the path.
  EXPECT_EQ(std::filesystem::path(printed.substr(15, printed.size() - 16)), files[0]);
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
  EXPECT_EQ(std::filesystem::path(sdkerrors::GetLogPath(err)), files[0]);
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunLoggedCommandTest, NoLogRunsTheWorkWithoutAFile) {
  RunOptions given = options();
  given.Config.NoLog = true;
  given.Config.Debug = true;
  // Starts as true, so the check below proves the logger reported itself disabled rather than
  // passing by default.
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
  // NoLog leaves the home untouched; not even the .pelmora folder is created.
  EXPECT_FALSE(std::filesystem::exists(home.Path() / ".pelmora"));

  // A second, successful run with Debug on still prints nothing, since there is no log path to
  // show.
  err = RunLoggedCommand({}, out, "config", [](ctx::Context, logging::Logger&) { return sdkerrors::Error(); }, given);
  EXPECT_FALSE(err);
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunLoggedCommandTest, LoggerThatCannotBeCreatedStopsTheRun) {
  // A plain file where a folder is needed makes creating the log directory fail with a mkdir
  // error.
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
  // rfind at position 0 tests only whether the message starts with this prefix.
  EXPECT_EQ(err.Message().rfind("failed to create log directory: mkdir ", 0), 0u) << err.Message();
  EXPECT_EQ(sdkerrors::GetLogPath(err), "");
}

TEST_F(RunLoggedCommandTest, QuietSuccessAfterCancellationBecomesTheCause) {
  auto interrupted = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  auto [context, cancel] = ctx::WithCancel({});
  auto err = RunLoggedCommand(context, out, "upload", [&](ctx::Context given, logging::Logger&) {
    // The work cancels with a cause and then returns no error. The run reports that cause instead,
    // with the log path still attached.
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
  // Cancelled without a cause, so the result must match ctx::Canceled().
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
  // The cancellation cause is not wrapped into the work's error.
  EXPECT_EQ(err.Find<sdkerrors::InterruptedError>(), nullptr);
}

}  // namespace
}  // namespace pelmora::app
