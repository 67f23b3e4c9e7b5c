// A FIFO where a file is expected: opening one for reading waits for a
// writer, for ever and deaf to interrupts, so each run has a time limit and
// must end well within it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>

#include "command_fixture.h"
#include "fakeservice/object_store.h"
#include "support/lines.h"

namespace pelmora::commandstest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class SpecialFilesTest : public CommandTest {
 protected:
  void SetUp() override {
    LogIn();
    AddProject("demo");
  }

  testsupport::ProcessSpec Spec(std::vector<std::string> args) const {
    args.insert(args.begin(), PELMORA_BINARY);
    return {.args = std::move(args), .env = BinaryEnvironment(), .timeLimit = std::chrono::seconds(30)};
  }

  // Runs pelmora with every `method` request to `path` held, swaps `file`
  // for a FIFO while one waits, then lets the run go on to its end.
  testsupport::ProcessResult RunSwappingWhileHeld(std::vector<std::string> args, const std::string& method,
                                                  const std::string& path, const std::string& file) {
    service_.Script({.method = method, .path = path, .action = fakeservice::FaultAction::Delay,
                     .delay = std::chrono::minutes(10), .times = -1});
    testsupport::Process process(Spec(std::move(args)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return service_.StalledNow() > 0; }));
    fs::remove(file);
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    service_.ClearFaults();
    return process.Wait();
  }
};

TEST_F(SpecialFilesTest, UploadRefusesAFIFOAtOnce) {
  std::string fifo = (home_ / "pipe.zip").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto result =
      testsupport::RunProcess(Spec({"upload", "--project", "demo", "--file", fifo, "--version", "1"}));
  ASSERT_FALSE(result.timedOut) << "pelmora hung on the FIFO";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(testsupport::LinesOf(result.err),
              ElementsAre("[pelmora] upload requires a regular file no larger than 5 GiB: " + fifo,
                          StartsWith("[pelmora] Log: ")));
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(SpecialFilesTest, ASiteFileSwappedForAFIFOAfterTheWalkIsRefusedAtOnce) {
  WriteFile("site/index.html", "<p>home</p>");
  std::string swapped = WriteFile("site/notes.txt", "plain");
  auto result = RunSwappingWhileHeld(
      {"deploy-site", "--project", "demo", "--dir", (home_ / "site").string(), "--version", "1"}, "POST",
      ".*/sessions", swapped);
  ASSERT_FALSE(result.timedOut) << "pelmora hung on the FIFO";
  EXPECT_EQ(result.exitCode, 1);
  const std::string refusal = "upload requires a regular file no larger than 5 GiB: " + swapped;
  EXPECT_THAT(testsupport::LinesOf(result.err), ElementsAre("[pelmora] " + refusal, StartsWith("[pelmora] Log: ")));
  auto sessions = service_.API().Snapshot()["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  auto session = service_.API().Session(sessions[0]["id"].get<std::string>());
  ASSERT_FALSE(session->statusHistory.empty());
  EXPECT_EQ(session->statusHistory.back().status, "failed");
  EXPECT_EQ(session->statusHistory.back().errorMessage.value_or(""), refusal);
  for (const auto& task : service_.Store().Tasks()) EXPECT_NE(task.name, "notes.txt");
}

TEST_F(SpecialFilesTest, AnAvatarSwappedForAFIFOBeforeItsUploadIsRefusedAtOnce) {
  std::string avatar = WriteFile("avatar.png", std::string("\x89PNG\r\n\x1a\n", 8) + "image");
  // The avatar is checked first and opened again for its upload, after the
  // metadata update.
  auto result = RunSwappingWhileHeld(
      {"project", "settings", "update", "demo", "--description", "New", "--avatar", avatar}, "PATCH",
      "/api/cli/projects/demo", avatar);
  ASSERT_FALSE(result.timedOut) << "pelmora hung on the FIFO";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "[pelmora] project settings were updated, but avatar update failed: read " + avatar +
                ": not a regular file\n");
  EXPECT_TRUE(Requests("PUT", ".*/avatar").empty());
  EXPECT_EQ(service_.API().Project("demo")->description, "New");
}

}  // namespace
}  // namespace pelmora::commandstest
