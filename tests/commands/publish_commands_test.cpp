// Drives the real pelmora binary against the fake service over loopback.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using fakeservice::FakeService;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::PatternBytes;
using testsupport::ProcessResult;
using testsupport::ProcessSpec;
using testsupport::ReadFile;

const char* const projectToken = "proj-token-1";
const char* const userToken = "user-token-1";

class PublishCommandsTest : public ::testing::Test {
 protected:
  // Each test runs against a fresh service: one user, a project called "demo" owned by that user,
  // and a project token. The store's part settings then apply to every upload the test makes.
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(work_);
    service_.API().AddUser("dev@example.com", "Dev", userToken);
    fakeservice::ProjectSeed demo;
    demo.owner = "dev@example.com";
    demo.name = "demo";
    projectID_ = service_.API().AddProject(demo);
    service_.API().AddProjectToken(projectID_, projectToken);
    // Part size and single-upload limit are both 64 << 10 = 65536 bytes. The tests that name part
    // 2 rely on this: a 102400-byte file splits into 65536 + 36864, and a 307200-byte file into
    // five parts.
    service_.Store().Configure({.partSize = 64 << 10, .singleLimit = 64 << 10});
  }

  // Releases anything a test scripted or held, such as stalls, delays and failing PUTs, so nothing
  // is left waiting when the service goes away.
  void TearDown() override { service_.ClearFaults(); }

  fs::path Write(const std::string& relative, const std::string& content) {
    return testsupport::WriteFile(work_ / relative, content);
  }

  // Writes the CLI login file read on the --project path. An empty expiresAt omits the expires_at
  // key, which the credential cases treat as a login without expiry.
  void StoreLogin(const std::string& expiresAt) {
    fs::create_directories(home_ / ".pelmora");
    nlohmann::json file = {{"user_token", userToken}, {"email", "dev@example.com"}};
    if (!expiresAt.empty()) file["expires_at"] = expiresAt;
    std::ofstream(home_ / ".pelmora" / "config.json") << file.dump();
  }

  // The command line is the binary, then --base-url pointing at the fake service, then the test's
  // arguments. std::map::merge keeps keys already in env, so a variable the test passes wins over
  // the same one from HomeVariables. The process runs in work_, so relative paths like
  // "dist/app.zip" resolve there.
  ProcessSpec Spec(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {PELMORA_BINARY, "--base-url", service_.BaseURL()});
    env.merge(testsupport::HomeVariables(home_));
    return ProcessSpec{.args = std::move(args), .env = std::move(env), .workingDir = work_.string()};
  }

  // Runs to completion and returns the exit code and both streams. Tests that need a signal, a
  // terminal or a change mid-run build a Spec and drive a Process instead.
  ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return testsupport::RunProcess(Spec(std::move(args), std::move(env)));
  }

  // The only session the service saw.
  fakeservice::StoredSession OnlySession() {
    // The pattern covers both opening endpoints: the token one and the per-project one used with a
    // login. Exactly one opening request and one stored session are expected, and that session is
    // looked up by its ID.
    auto opened = service_.Requests("POST", R"(/api/(sessions|cli/projects/[^/]+/sessions))");
    EXPECT_EQ(opened.size(), 1u);
    auto sessions = service_.API().Snapshot()["sessions"];
    EXPECT_EQ(sessions.size(), 1u);
    return *service_.API().Session(sessions[0]["id"].get<std::string>());
  }

  // The stored object of the completed task published under `name`.
  std::string StoredObject(const std::string& name) {
    // Returns the bytes of the first completed task with this name. Aborted or unfinished tasks
    // are skipped, so a name that never completed records a failure and gives "".
    for (const auto& task : service_.Store().Tasks()) {
      if (task.name == name && task.status == "completed") return ReadFile(service_.Store().ObjectPath(task.id));
    }
    ADD_FAILURE() << "no completed upload task for " << name;
    return "";
  }

  // Matches logs by the prefix command + "-" (rfind at position 0 is a starts-with test), so
  // "upload" finds "upload-..." but not "deploy-site-...". directory_iterator throws if the logs
  // folder is missing, so callers expect one to exist.
  std::string OnlyLog(const std::string& command) {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(home_ / ".pelmora" / "logs")) {
      if (entry.path().filename().string().rfind(command + "-", 0) == 0) logs.push_back(entry.path());
    }
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? "" : ReadFile(logs[0]);
  }

  FakeService service_;
  std::string projectID_;
  // scratch_ must stay declared before home_ and work_. Members are initialized in declaration
  // order, and both paths are built from it.
  testsupport::TempDir scratch_;
  fs::path home_ = scratch_ / "home";
  fs::path work_ = scratch_ / "work";
};

// Flattens each update to "status:progress", using "-" when an update carries no progress. For
// example, {uploading, 90} becomes "uploading:90".
std::vector<std::string> statuses(const fakeservice::StoredSession& session) {
  std::vector<std::string> result;
  for (const auto& update : session.statusHistory) {
    result.push_back(update.status + ":" + (update.progress ? std::to_string(*update.progress) : "-"));
  }
  return result;
}

TEST_F(PublishCommandsTest, UploadPublishesSeveralFilesWithAProjectToken) {
  // Three files are given through two --file flags, one of them comma-separated: 204800 + 14 +
  // 3000 = 207814 bytes in all.
  std::string big = PatternBytes(200 << 10, 1), small = "release notes\n", tiny = PatternBytes(3000, 7);
  Write("dist/app.zip", big);
  Write("dist/NOTES.txt", small);
  Write("extra/tool.bin", tiny);

  auto result = Run({"upload", "--file", "dist/app.zip,dist/NOTES.txt", "--file", "extra/tool.bin", "--token",
                     projectToken, "--version", "1.2.3", "--changelog", "Fixes"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

  auto opened = service_.Requests("POST", "/api/sessions");
  ASSERT_EQ(opened.size(), 1u);
  // The project token goes as a bearer token on the opening request, whose body names only the
  // channel, here "package".
  EXPECT_EQ(opened[0].Header("authorization"), std::string("Bearer ") + projectToken);
  EXPECT_EQ(nlohmann::json::parse(opened[0].body), nlohmann::json({{"channel_slug", "package"}}));
  auto session = OnlySession();
  EXPECT_EQ(session.channelSlug, "package");
  EXPECT_EQ(session.projectID, projectID_);

  EXPECT_EQ(StoredObject("app.zip"), big);
  EXPECT_EQ(StoredObject("NOTES.txt"), small);
  EXPECT_EQ(StoredObject("tool.bin"), tiny);

  // One submit carries the metadata and one artifact per file, in command-line order. Each
  // artifact names the store task that holds its bytes, and that task carries the same name.
  ASSERT_EQ(session.submitBodies.size(), 1u);
  const auto& body = session.submitBodies[0];
  EXPECT_EQ(body["version_number"], "1.2.3");
  EXPECT_EQ(body["changelog"], "Fixes");
  ASSERT_EQ(body["artifacts"].size(), 3u);
  const std::pair<std::string, size_t> want[] = {{"app.zip", big.size()}, {"NOTES.txt", small.size()},
                                                 {"tool.bin", tiny.size()}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& artifact = body["artifacts"][i];
    EXPECT_EQ(artifact["filename"], want[i].first);
    EXPECT_EQ(artifact["file_size"], want[i].second);
    auto task = service_.Store().Task(artifact["upload_task_id"].get<std::string>());
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->name, want[i].first);
  }

  // Progress sent to the session starts at "uploading:0" and never goes above 90 before the
  // submit. An update without progress counts as 0 here.
  auto history = statuses(session);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front(), "uploading:0");
  for (const auto& update : session.statusHistory) {
    EXPECT_EQ(update.status, "uploading");
    EXPECT_LE(update.progress.value_or(0), 90);
  }

  // Without a terminal, progress is written as whole lines, so no carriage return may appear.
  // Sizes use units of 1024: 3000 bytes show as 2.9 KB, and the 207814-byte total shows as 202.9
  // KB.
  auto lines = testsupport::LinesOf(result.out);
  EXPECT_THAT(result.out, Not(HasSubstr("\r")));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[pelmora] Creating session...");
  EXPECT_EQ(lines[1], "[pelmora] Session: " + session.id);
  EXPECT_THAT(lines, Contains(StartsWith("[pelmora] Current file: app.zip ")));
  EXPECT_THAT(lines, Contains(AllOf(StartsWith("[pelmora] Current file: tool.bin 100% (2.9 KB/2.9 KB) | Total: "),
                                    ::testing::EndsWith(" MB/s | completed"))));
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("| Total: 100% (202.9 KB/202.9 KB) | "),
                                    ::testing::EndsWith(" MB/s | completed"))));
  std::string base = service_.BaseURL();
  // The last six lines are the submit message, the version ID, the version page, and one download
  // URL per file in upload order, each path holding the version number.
  std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_THAT(tail, ElementsAre("[pelmora] Submitting version metadata...",
                                "[pelmora] \u2705 Version 1.2.3 submitted. ID: " + session.versionID,
                                "[pelmora] Version page: " + base + "/projects/demo/package/versions/1.2.3",
                                "[pelmora] Download URL: " + base + "/api/downloads/demo/1.2.3/app.zip",
                                "[pelmora] Download URL: " + base + "/api/downloads/demo/1.2.3/NOTES.txt",
                                "[pelmora] Download URL: " + base + "/api/downloads/demo/1.2.3/tool.bin"));
  EXPECT_EQ(result.err, "");

  // The command log opens with a context block (command, version, files joined by ", ") and then
  // repeats the progress and result lines printed on standard output.
  auto log = OnlyLog("upload");
  EXPECT_THAT(log, HasSubstr("[pelmora] --- command context ---"));
  EXPECT_THAT(log, HasSubstr("[pelmora] command=upload\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] version=1.2.3\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] files=dist/app.zip, dist/NOTES.txt, extra/tool.bin\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Upload started. version=1.2.3 files=dist/app.zip, dist/NOTES.txt, "
                             "extra/tool.bin\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Session: " + session.id + "\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Current file: app.zip "));
  EXPECT_THAT(log, HasSubstr("[pelmora] Download URL: " + base + "/api/downloads/demo/1.2.3/tool.bin\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Upload finished successfully.\n"));
}

// The credential decides where the session opens. A project token, by flag or PELMORA_TOKEN, goes
// to /api/sessions even when --project is given. A stored login with --project goes to the
// per-project endpoint. An expired or absent login fails.
TEST_F(PublishCommandsTest, CredentialsDecideTheSessionEndpoint) {
  Write("app.zip", "zip bytes");
  struct Case {
    const char* name;
    std::string expiresAt;  // "-": no stored login
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    int wantExit;
    std::string wantPath;  // where the session was opened, or the error
  };
  const Case cases[] = {
      {"token flag", "-", {"--token", projectToken}, {}, 0, "/api/sessions"},
      {"token variable wins over --project", "-", {"--project", "demo"}, {{"PELMORA_TOKEN", projectToken}}, 0,
       "/api/sessions"},
      {"login without expiry", "", {"--project", "demo"}, {}, 0, "/api/cli/projects/demo/sessions"},
      {"login valid until 2200", "2200-01-01T00:00:00Z", {"--project", "demo"}, {}, 0,
       "/api/cli/projects/demo/sessions"},
      {"expired login", "2001-01-01T00:00:00Z", {"--project", "demo"}, {}, 1,
       "[pelmora] CLI login is required for --project: run pelmora login\n"},
      {"nothing", "-", {}, {}, 1,
       "[pelmora] project token is required: pass --token or set PELMORA_TOKEN, or login and pass --project\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no config and no logs. A login is written only when expiresAt is not
    // "-", and an empty value writes one without expiry.
    fs::remove_all(home_ / ".pelmora");
    if (c.expiresAt != "-") StoreLogin(c.expiresAt);
    service_.ClearRequests();
    std::vector<std::string> args = {"upload", "--file", "app.zip"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto result = Run(args, c.env);
    EXPECT_EQ(result.exitCode, c.wantExit) << result.out << result.err;
    auto opened = service_.Requests("POST", ".*/sessions");
    // A credential failure ends the run before any request and before the log folder is created.
    // In that case wantPath holds the whole expected standard error.
    if (c.wantExit != 0) {
      EXPECT_EQ(result.err, c.wantPath);
      EXPECT_THAT(service_.Requests(), IsEmpty());
      EXPECT_FALSE(fs::exists(home_ / ".pelmora" / "logs"));
      continue;
    }
    EXPECT_EQ(opened.size(), 1u);
    if (opened.size() != 1) continue;
    EXPECT_EQ(opened[0].path, c.wantPath);
    EXPECT_EQ(nlohmann::json::parse(opened[0].body), nlohmann::json({{"channel_slug", "package"}}));
  }
}

// Each usage error prints its message, then a blank line, then the command's help.
// --upload-concurrency must lie in 1..8, so both 9 and 0 are refused. The last two cases pin only
// the help, not the message.
TEST_F(PublishCommandsTest, InputMistakesAreUsageErrorsWithTheCommandsHelp) {
  Write("app.zip", "x");
  fs::create_directories(work_ / "site");
  struct Case {
    std::vector<std::string> args;
    std::string wantFirstLine;
    std::string wantHelpStart;
  };
  const Case cases[] = {
      {{"upload", "--file", "app.zip", "--upload-concurrency", "9", "--token", projectToken},
       "[pelmora] --upload-concurrency must be between 1 and 8", "Compatibility command for package uploads."},
      {{"deploy-site", "--dir", "site", "--upload-concurrency", "0", "--token", projectToken},
       "[pelmora] --upload-concurrency must be between 1 and 8", "Compatibility command for Static Site deployments."},
      {{"deploy-site", "--token", projectToken}, "", "Compatibility command for Static Site deployments."},
      {{"upload", "extra", "--file", "app.zip", "--token", projectToken}, "",
       "Compatibility command for package uploads."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    auto lines = testsupport::LinesOf(result.err);
    EXPECT_GE(lines.size(), 3u) << result.err;
    if (lines.size() < 3) continue;
    // The first line is compared only when a case gives one. The blank second line and the start
    // of the help are checked for every case.
    if (!c.wantFirstLine.empty()) {
      EXPECT_EQ(lines[0], c.wantFirstLine);
    }
    EXPECT_EQ(lines[1], "");
    EXPECT_THAT(lines[2], StartsWith(c.wantHelpStart));
  }
  // None of these mistakes reaches the service or creates a log folder.
  EXPECT_THAT(service_.Requests(), IsEmpty());
  EXPECT_FALSE(fs::exists(home_ / ".pelmora" / "logs"));
}

// Uploads are stored under base names, so win/app.zip and mac/app.zip would both become "app.zip".
// This is refused before a session opens but after the command log exists, unlike the credential
// errors above.
TEST_F(PublishCommandsTest, UploadRefusesDuplicateBaseNamesBeforeOpeningASession) {
  Write("win/app.zip", "w");
  Write("mac/app.zip", "m");
  auto result = Run({"upload", "--file", "win/app.zip", "--file", "mac/app.zip", "--token", projectToken});
  EXPECT_EQ(result.exitCode, 1);
  auto lines = testsupport::LinesOf(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], "[pelmora] duplicate upload filename \"app.zip\": use unique basenames");
  // The client joins with "/" on every system.
  EXPECT_THAT(lines[1], StartsWith("[pelmora] Log: " + (home_ / ".pelmora" / "logs" / "upload-").string()));
  EXPECT_THAT(service_.Requests(), IsEmpty());
  auto log = OnlyLog("upload");
  EXPECT_THAT(log, HasSubstr("[pelmora] version=v-"));  // the generated label
  EXPECT_THAT(log, HasSubstr("[pelmora] Upload failed: duplicate upload filename \"app.zip\": use unique basenames"));
}

TEST_F(PublishCommandsTest, DeploySiteRefusesABackslashInAFileNameBeforeOpeningASession) {
  // "\" is an ordinary character in a name here: as a separator, the first
  // would be published over site/a/b, the second above the site's root.
  const std::vector<std::string> cases[] = {{"a/b", "a\\b"}, {"index.html", "..\\escape.html"}};
  // Each case writes both files of its pair, so the backslash name sits beside the path it could
  // be taken for. The error names the pair's last file, and the site folder is removed before the
  // next case.
  for (const auto& files : cases) {
    SCOPED_TRACE(files.back());
    for (const auto& file : files) Write("site/" + file, file);
    auto result = Run({"deploy-site", "--dir", "site", "--token", projectToken});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(testsupport::LinesOf(result.err),
                ElementsAre("[pelmora] site file name holds a backslash, which is not a separator on this system: site/" +
                                files.back(),
                            StartsWith("[pelmora] Log: ")));
    EXPECT_THAT(service_.Requests(), IsEmpty());
    fs::remove_all(work_ / "site");
  }
}

// The session ID becomes a path segment of later requests. "." and ".." fall to dot-segment
// removal in URL paths, and "" leaves an empty segment. The client must stop with no further
// request, not even one to mark the session failed, as its message says.
TEST_F(PublishCommandsTest, ASessionIDThatIsEmptyOrADotSegmentIsNeverUsed) {
  Write("app.zip", "zip bytes");
  struct Case {
    std::string id;
    std::vector<std::string> credentials;
  };
  const Case cases[] = {
      {"", {"--token", projectToken}},
      {".", {"--project", "demo"}},
      {"..", {"--token", projectToken}},
      {"..", {"--project", "demo"}},
  };
  // One login without expiry serves the --project cases; the token cases do not use it.
  StoreLogin("");
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.id + "\" " + c.credentials[0]);
    service_.ClearRequests();
    // Every opening, on either endpoint, is answered 200 with the scripted session_id.
    service_.Script({.method = "POST", .path = ".*/sessions", .status = 200,
                     .body = nlohmann::json{{"session_id", c.id}}.dump(), .contentType = "application/json"});
    std::vector<std::string> args = {"upload", "--file", "app.zip", "--version", "1.0"};
    args.insert(args.end(), c.credentials.begin(), c.credentials.end());
    auto result = Run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(testsupport::LinesOf(result.err),
                ElementsAre("[pelmora] invalid upload session response: session ID \"" + c.id +
                                "\" cannot be used, so the session cannot be marked failed",
                            StartsWith("[pelmora] Log: ")));
    std::vector<std::string> sent;
    for (const auto& request : service_.Requests()) sent.push_back(request.method + " " + request.path);
    // With --project and --version, a version check under the login endpoint comes before the
    // opening. A token run makes no such check, so only the opening request is expected.
    const std::vector<std::string> opening =
        c.credentials[0] == "--project"
            ? std::vector<std::string>{"GET /api/cli/projects/demo/versions/1.0",
                                       "POST /api/cli/projects/demo/sessions"}
            : std::vector<std::string>{"POST /api/sessions"};
    EXPECT_EQ(sent, opening) << "nothing but the version's check and the session's opening";
  }
}

// A 403 on part 2 of a five-part file is final. The message carries no attempt count, and the last
// status is "failed" with the error text and no progress. Nothing is submitted, and the store's
// only task ends aborted.
TEST_F(PublishCommandsTest, APartThatFailsForGoodMarksTheSessionFailed) {
  Write("app.zip", PatternBytes(300 << 10, 3));
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Reply, .status = 403,
                              .code = "AccessDenied", .message = "Access Denied", .times = -1});
  auto result = Run({"upload", "--file", "app.zip", "--token", projectToken, "--version", "2.0.0"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  auto lines = testsupport::LinesOf(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], "[pelmora] R2 part 2 rejected: HTTP 403 (AccessDenied)");
  EXPECT_THAT(lines[1], StartsWith("[pelmora] Log: "));

  auto session = OnlySession();
  ASSERT_FALSE(session.statusHistory.empty());
  const auto& last = session.statusHistory.back();
  EXPECT_EQ(last.status, "failed");
  EXPECT_FALSE(last.progress.has_value());
  EXPECT_EQ(last.errorMessage.value_or(""), "R2 part 2 rejected: HTTP 403 (AccessDenied)");
  EXPECT_THAT(session.submitBodies, IsEmpty());
  auto tasks = service_.Store().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].status, "aborted");
  EXPECT_THAT(OnlyLog("upload"), HasSubstr("[pelmora] Upload failed: R2 part 2 rejected: HTTP 403 (AccessDenied)\n"));
}

// Unlike the 403, a 503 on part 2 is retried. The error reports 4 attempts, and the log holds one
// line per attempt, numbered 1 to 4. At 65536 bytes per part, the 102400-byte file has two parts,
// so part 2 is the last.
TEST_F(PublishCommandsTest, APartThatRunsOutOfAttemptsSaysWhyOnScreenAndInTheLog) {
  Write("app.zip", PatternBytes(100 << 10, 4));
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Reply, .status = 503,
                              .code = "SlowDown", .message = "Reduce your request rate.", .times = -1});
  auto result = Run({"upload", "--file", "app.zip", "--token", projectToken, "--version", "2.0.0"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  const std::string failure = "R2 part 2 failed after 4 attempts: HTTP 503 (SlowDown)";
  auto lines = testsupport::LinesOf(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], "[pelmora] " + failure);

  auto log = OnlyLog("upload");
  for (int attempt = 1; attempt <= 4; ++attempt) {
    auto line = fmt::format("[pelmora] app.zip: R2 part 2 attempt {} of 4 failed: HTTP 503 (SlowDown)\n", attempt);
    EXPECT_THAT(log, HasSubstr(line));
  }
  EXPECT_THAT(log, HasSubstr("[pelmora] Upload failed: " + failure + "\n"));
}

TEST_F(PublishCommandsTest, InterruptDuringALargeUploadAbortsAndMarksTheSessionFailed) {
  // 4 << 20 = 4194304 bytes makes 64 parts at the configured size. With concurrency 1, the parts
  // go one after another.
  Write("large.bin", PatternBytes(4 << 20, 5));
  // The second part never gets an answer, so the upload is surely in flight.
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Stall});
  testsupport::Process process(
      Spec({"upload", "--file", "large.bin", "--token", projectToken, "--upload-concurrency", "1"}));
  // The first wait is for a PUT in flight and a task to exist. The second is for part 1's ETag, so
  // part 1 is done and part 2 is the held PUT when SIGINT arrives.
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return service_.Store().PutsInFlight() > 0 && !service_.Store().Tasks().empty(); }));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto task = service_.Store().Tasks()[0];
    return task.etags.count(1) > 0;
  }));
  process.Signal(SIGINT);
  auto result = process.Wait();
  ASSERT_FALSE(result.timedOut) << "pelmora did not end after the interrupt";
  EXPECT_EQ(result.exitCode, 1);
  auto lines = testsupport::LinesOf(result.err);
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], "[pelmora] Interrupted (interrupt)");
  EXPECT_THAT(lines.back(), StartsWith("[pelmora] Log: "));

  // The abort goes through the session's upload-url endpoint with "abort" in its body. Afterwards
  // the task is aborted, the session ends failed with the interrupt's text, and nothing is
  // submitted.
  auto aborts = service_.Requests("POST", R"(/api/sessions/[^/]+/upload-url)");
  EXPECT_THAT(aborts, Contains(::testing::Field(&fakeservice::RecordedRequest::body, HasSubstr("\"abort\""))));
  EXPECT_EQ(service_.Store().Tasks()[0].status, "aborted");
  auto session = OnlySession();
  ASSERT_FALSE(session.statusHistory.empty());
  EXPECT_EQ(session.statusHistory.back().status, "failed");
  EXPECT_THAT(session.statusHistory.back().errorMessage.value_or(""), HasSubstr("Interrupted (interrupt)"));
  EXPECT_THAT(session.submitBodies, IsEmpty());
}

TEST_F(PublishCommandsTest, AReaderThatGoesAwayLeavesNoSessionOpen) {
  std::string bytes = PatternBytes(300 << 10, 7);
  Write("app.zip", bytes);
  ProcessSpec spec = Spec({"upload", "--file", "app.zip", "--token", projectToken, "--version", "2.0.0"});
  // As `pelmora upload ... | head -n 0`: the reader closes the pipe at once.
  spec.args.insert(spec.args.begin(), {"/bin/sh", "-c", "{ \"$0\" \"$@\"; echo \"exit status $?\" >&2; } | true"});
  // sh gets the -c script followed by the original arguments, so "$0" is the binary and "$@" the
  // rest. The script prints the binary's exit status on standard error and pipes its standard
  // output into true, which exits without reading.
  auto result = testsupport::RunProcess(spec);
  // The failed write is reported and the exit status is 1. Even so, the upload and the submit
  // completed, and the log got the lines printed after the failure.
  EXPECT_THAT(result.err, HasSubstr("[pelmora] write standard output: failed\n")) << result.err;
  EXPECT_THAT(result.err, HasSubstr("exit status 1\n"));

  auto session = OnlySession();
  EXPECT_EQ(session.submitBodies.size(), 1u) << "the publication went on without its progress lines";
  EXPECT_EQ(StoredObject("app.zip"), bytes);
  EXPECT_THAT(OnlyLog("upload"), HasSubstr("Version page"));
}

// Between listing the site and reading it, b.txt is replaced: either by a symlink to a file
// outside the site, or by a copy of that file renamed over it. Either way the run must fail, and
// b.txt must never be completed.
TEST_F(PublishCommandsTest, ASiteFileSwappedAfterTheWalkIsNotPublished) {
  Write("private/secret.txt", "the private bytes");
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> swap;
    const char* err;
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& file) { fs::remove(file); fs::create_symlink(work_ / "private/secret.txt", file); },
       "open site/b.txt: too many levels of symbolic links"},
      {"another file", [&](const fs::path& file) { fs::copy_file(work_ / "private/secret.txt", file.string() + ".new");
                                                    fs::rename(file.string() + ".new", file); },
       "file changed during upload: site/b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("site/a.html", "<p>a</p>");
    Write("site/b.txt", "plain");
    // The first file's PUT is held, so the second is swapped after the walk but before it is read.
    service_.Store().ScriptPut({.part = 1, .action = fakeservice::PutFaultAction::Stall});
    testsupport::Process process(Spec({"deploy-site", "--dir", "site", "--token", projectToken, "--version", c.name,
                                       "--upload-concurrency", "1"}));
    // Wait until the store holds it: a release before then would leave it held for good.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return service_.StalledNow() > 0; }));
    // Swapping while a.html's PUT is held puts the change after the walk. ClearFaults then
    // releases that PUT, so the run goes on to b.txt.
    c.swap(work_ / "site/b.txt");
    service_.ClearFaults();
    auto result = process.Wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(c.err));
    // b.txt may be opened ahead, before the swap; it is never completed.
    for (const auto& task : service_.Store().Tasks()) {
      if (task.name == "b.txt") {
        EXPECT_EQ(task.status, "aborted") << "nothing of b.txt is published";
      }
    }
    fs::remove_all(work_ / "site");
  }
}

// Nested and hidden folders are published and an empty folder adds nothing. The symlinked folder
// is not followed, so outside/secret.txt never becomes a task. Neither Index.html nor
// docs/index.html counts as a root index.html, so the warning is printed but the deploy succeeds.
TEST_F(PublishCommandsTest, DeploySitePublishesNestedAndHiddenFoldersAndWarnsWithoutIndex) {
  std::string css = "body { color: black }\n", logo = PatternBytes(150 << 10, 9);
  Write("site/assets/css/site.css", css);
  Write("site/assets/img/logo.png", logo);
  Write("site/.well-known/security.txt", "Contact: dev@example.com\n");
  Write("site/docs/index.html", "<p>docs</p>");
  Write("site/Index.html", "<p>wrong case</p>");
  fs::create_directories(work_ / "site/empty");
  Write("outside/secret.txt", "not part of the site");
  fs::create_directory_symlink(work_ / "outside", work_ / "site/linked");

  auto result = Run({"deploy-site", "--dir", "site", "--token", projectToken, "--version", "2024.1 beta",
                     "--changelog", "First"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err,
            "[pelmora] WARNING: No index.html was found in the directory root. The deployment will continue, but "
            "the site root URL will return 404. Add index.html to the directory root to provide a homepage.\n");

  auto opened = service_.Requests("POST", "/api/sessions");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(opened[0].body), nlohmann::json({{"channel_slug", "static-site"}}));
  auto session = OnlySession();
  EXPECT_EQ(session.channelSlug, "static-site");
  // A site reports progress only at 0 and at 90.
  EXPECT_THAT(statuses(session), ElementsAre("uploading:0", "uploading:90"));

  // The expected order is the byte order of the names: '.' sorts before 'I', which sorts before
  // lowercase letters.
  const std::vector<std::string> names = {".well-known/security.txt", "Index.html", "assets/css/site.css",
                                          "assets/img/logo.png", "docs/index.html"};
  ASSERT_EQ(session.submitBodies.size(), 1u);
  const auto& body = session.submitBodies[0];
  EXPECT_EQ(body["version_number"], "2024.1 beta");
  EXPECT_EQ(body["file_count"], 5);
  EXPECT_EQ(body["changelog"], "First");
  std::vector<std::string> submitted;
  for (const auto& artifact : body["artifacts"]) submitted.push_back(artifact["filename"]);
  EXPECT_EQ(submitted, names);
  EXPECT_EQ(StoredObject("assets/css/site.css"), css);
  EXPECT_EQ(StoredObject("assets/img/logo.png"), logo);
  for (const auto& task : service_.Store().Tasks()) {
    EXPECT_TRUE(task.site);
    EXPECT_THAT(task.name, Not(HasSubstr("secret")));
  }

  auto lines = testsupport::LinesOf(result.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[pelmora] Creating session...");
  EXPECT_EQ(lines[1], "[pelmora] Session: " + session.id);
  // The five files total 22 + 153600 + 25 + 11 + 17 = 153675 bytes, shown as 0.1 MB.
  EXPECT_EQ(lines[2], "[pelmora] Uploading 5 files from site (0.1 MB)...");
  EXPECT_THAT(lines, Contains(AllOf(StartsWith("[pelmora] Uploading ("), HasSubstr("/5) assets/img/logo.png ... "),
                                    ::testing::EndsWith(" MB/s | completed"))));
  auto version = service_.API().Versions(projectID_);
  ASSERT_EQ(version.size(), 1u);
  // The last three lines are the submit message, the version ID and the site URL the service
  // stored for the new version.
  std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_THAT(tail, ElementsAre("[pelmora] Submitting site metadata...",
                                "[pelmora] \u2705 Site deployed. Version ID: " + session.versionID,
                                "[pelmora] \U0001F310 " + version[0].siteURL));

  auto log = OnlyLog("deploy-site");
  EXPECT_THAT(log, HasSubstr("[pelmora] command=deploy-site\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] dir=site\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Site deploy started. version=2024.1 beta dir=site\n"));
  EXPECT_THAT(log, HasSubstr("[pelmora] WARNING: No index.html was found"));
  EXPECT_THAT(log, HasSubstr("[pelmora] Site deploy finished successfully.\n"));
}

// Windows would take "nul.html" or "com1.log" for a device and drop a name's
// trailing dot or blank, unless every path goes to it whole with "\\?\" in
// front; that form also lifts the old limit of 260 characters. The files are
// written that way, below folders that put their paths past 300 characters.
TEST_F(PublishCommandsTest, LongPathsAndNamesWindowsWouldReinterpretArePublishedAsThemselves) {
  std::string deep;
  // Four levels of 70 characters plus a slash make deep 284 characters. Together with the site
  // folder and the scratch prefix, a file below it passes 300 characters, which the assertion
  // checks.
  for (char level = 'a'; level <= 'd'; ++level) deep += std::string(70, level) + "/";
  const std::string names[] = {"nul.html", "con", "aux.txt", "com1.log", "dot.", "blank "};
  for (const auto& name : names) {
    testsupport::WriteFileVerbatim(work_ / "site" / name, "root " + name);
    testsupport::WriteFileVerbatim(work_ / "site" / deep / name, "deep " + name);
  }
  // "dot" sits next to "dot.", so dropping the trailing dot would make the two collide. Each must
  // keep its own bytes.
  Write("site/dot", "not the dot");
  ASSERT_GT((work_ / "site" / deep / "nul.html").string().size(), 300u);

  auto site = Run({"deploy-site", "--dir", "site", "--token", projectToken, "--version", "1"});
  ASSERT_EQ(site.exitCode, 0) << site.out << site.err;
  for (const auto& name : names) {
    EXPECT_EQ(StoredObject(name), "root " + name);
    EXPECT_EQ(StoredObject(deep + name), "deep " + name);
  }
  EXPECT_EQ(StoredObject("dot"), "not the dot");

  // The same holds for upload, which publishes only the base name "com1.log" of the long path. The
  // one task not flagged as a site file is the upload's.
  testsupport::WriteFileVerbatim(work_ / "dist" / deep / "com1.log", "released");
  auto upload = Run({"upload", "--file", "dist/" + deep + "com1.log", "--token", projectToken, "--version", "1"});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  auto tasks = service_.Store().Tasks();
  auto released = std::find_if(tasks.begin(), tasks.end(), [](const auto& task) { return !task.site; });
  ASSERT_NE(released, tasks.end());
  EXPECT_EQ(released->name, "com1.log");
  EXPECT_EQ(ReadFile(service_.Store().ObjectPath(released->id)), "released");
}

TEST_F(PublishCommandsTest, DeploySiteRefusesAnEmptyDirectoryBeforeOpeningASession) {
  // A folder holding only empty folders counts as empty and is refused before any request.
  fs::create_directories(work_ / "site/only/empty");
  auto result = Run({"deploy-site", "--dir", "site", "--token", projectToken});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(testsupport::LinesOf(result.err), ElementsAre("[pelmora] directory is empty: site", StartsWith("[pelmora] Log: ")));
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(PublishCommandsTest, ProgressRedrawsOneLineInPlaceOnATerminal) {
  Write("app.zip", PatternBytes(300 << 10, 2));
  Write("b.zip", PatternBytes(100 << 10, 4));
  auto spec = Spec({"upload", "--file", "app.zip,b.zip", "--token", projectToken, "--version", "1.0"});
  spec.terminal = true;
  auto result = testsupport::RunProcess(spec);
  ASSERT_EQ(result.exitCode, 0) << result.out;

  // The terminal turns each line feed into CR LF; redraws start with a bare CR.
  const std::string& out = result.out;
  size_t first = out.find("[pelmora] Current file:");
  size_t last = out.rfind("[pelmora] Current file:");
  ASSERT_NE(first, std::string::npos) << out;
  // "\r\n\r" means the line before ended with a line feed, which the terminal shows as CR LF, and
  // the first redraw starts with its own CR.
  EXPECT_EQ(out.substr(first - 3, 3), "\r\n\r") << "the first progress line starts a fresh line";
  EXPECT_EQ(out.substr(first, last - first).find('\n'), std::string::npos) << "progress stays on one line";
  EXPECT_GT(last, first) << "more than one redraw";
  size_t lineEnd = out.find("\r\n", last);
  ASSERT_NE(lineEnd, std::string::npos);
  // The 42 characters are the CR LF plus the 40 characters of "[pelmora] Submitting version
  // metadata...".
  EXPECT_EQ(out.substr(lineEnd, 2 + 40), "\r\n[pelmora] Submitting version metadata...")
      << "a line feed ends the progress display";
}

// The lines drawn in place on a terminal, from the first progress line to
// the line feed that ends the display, without the blanks that cover a
// longer line drawn before.
std::vector<std::string> redrawsOf(const std::string& out) {
  // If no progress line is found, start is npos, and a find from npos also gives npos, so the
  // result is empty. The leading CR is skipped and the region is split on CR. A line of blanks
  // only trims to "", since find_last_not_of gives npos and npos + 1 wraps to 0.
  size_t start = out.find("\r[pelmora] Current file:");
  size_t end = out.find("\r\n", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::vector<std::string> redraws;
  std::istringstream region(out.substr(start + 1, end - start - 1));
  for (std::string line; std::getline(region, line, '\r');) {
    redraws.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return redraws;
}

// A file name whose first two characters take two columns each.
const std::string wideName = "\u53d1\u5e03-release-candidate-build.zip";

// The columns of a redrawn line: one per character, and one more for each
// wide character of `wideName`.
size_t columnsOf(const std::string& line) {
  size_t characters = 0;
  // Counts characters by counting bytes that are not UTF-8 continuation bytes (10xxxxxx); each
  // wide character found then adds one. For example, "发布-" is 7 bytes, 3 characters and 5 columns.
  for (unsigned char byte : line) characters += (byte & 0xC0) != 0x80;
  size_t wide = 0;
  for (const char* character : {"\u53d1", "\u5e03"}) {
    for (size_t at = line.find(character); at != std::string::npos; at = line.find(character, at + 1)) ++wide;
  }
  return characters + wide;
}

TEST_F(PublishCommandsTest, OnANarrowTerminalTheProgressLineIsFittedToItsWidth) {
  Write(wideName, PatternBytes(60 << 10, 3));
  // Each redraw must stay under the column count. At 40 columns the last line is 24 + 4 + 1 + 1 +
  // 4 + 1 + 4 = 39 columns. At 80 it keeps the file's sizes but drops the total, coming to 79.
  const std::pair<int, std::string> cases[] = {
      {80, "[pelmora] Current file: \u53d1\u5e03-relea\u2026build.zip 100% (60.0 KB/60.0 KB) | completed"},
      {40, "[pelmora] Current file: \u53d1\u5e03-\u2026.zip 100%"},
  };
  for (const auto& [columns, lastLine] : cases) {
    // Each case publishes under its column count as the version, so the two runs use different
    // versions.
    auto spec = Spec({"upload", "--file", wideName, "--token", projectToken, "--version", std::to_string(columns)});
    spec.terminal = true;
    spec.terminalColumns = columns;
    auto result = testsupport::RunProcess(spec);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    auto redraws = redrawsOf(result.out);
    ASSERT_FALSE(redraws.empty()) << result.out;
    for (const auto& line : redraws) EXPECT_LT(columnsOf(line), static_cast<size_t>(columns)) << line;
    EXPECT_EQ(redraws.back(), lastLine) << columns << " columns";
  }
  // The command logs keep the whole lines.
  for (const auto& entry : fs::directory_iterator(home_ / ".pelmora" / "logs")) {
    EXPECT_THAT(ReadFile(entry.path()),
                HasSubstr("[pelmora] Current file: " + wideName +
                          " 100% (60.0 KB/60.0 KB) | Total: 100% (60.0 KB/60.0 KB) | "));
  }
}

TEST_F(PublishCommandsTest, TheProgressLineFollowsTheTerminalWhenItsWindowIsResized) {
  // A one-hour Delay holds the only PUT until ClearFaults. The window is narrowed to 40 while it
  // is held, so the first redraw, made at 200 columns, is whole and the last fits 40.
  Write(wideName, PatternBytes(60 << 10, 5));
  // The PUT is held until the window is narrower.
  service_.Store().ScriptPut({.action = fakeservice::PutFaultAction::Delay, .delay = std::chrono::hours(1)});
  auto spec = Spec({"upload", "--file", wideName, "--token", projectToken, "--version", "1.0"});
  spec.terminal = true;
  spec.terminalColumns = 200;
  testsupport::Process upload(spec);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return service_.StalledNow() == 1; }));
  upload.ResizeTerminal(40);
  service_.ClearFaults();
  auto result = upload.Wait();
  ASSERT_EQ(result.exitCode, 0) << result.out;
  auto redraws = redrawsOf(result.out);
  ASSERT_FALSE(redraws.empty()) << result.out;
  EXPECT_THAT(redraws.front(), HasSubstr(" | Total: ")) << "drawn whole while the window was wide";
  EXPECT_EQ(redraws.back(), "[pelmora] Current file: \u53d1\u5e03-\u2026.zip 100%");
}

// The requests that could have changed something on the service or the store.
std::vector<std::string> changingRequests(const FakeService& service) {
  std::vector<std::string> seen;
  for (const auto& request : service.Requests()) {
    if (request.method != "GET") seen.push_back(request.method + " " + request.path);
  }
  return seen;
}

// With a login, the client asks whether the version already exists in the target channel before
// doing anything else. This covers upload, deploy-site, project version create and dry runs. A hit
// fails with nothing on standard output, no non-GET request and no store task. " 1.0.0 " is asked
// about trimmed.
TEST_F(PublishCommandsTest, AVersionTheChannelHoldsStopsThePublicationBeforeASessionOpens) {
  StoreLogin("");
  for (const char* channel : {"package", "static-site"}) {
    service_.API().AddVersion({.projectID = projectID_, .channelSlug = channel, .versionNumber = "1.0.0"});
  }
  Write("app.zip", "zip");
  Write("site/index.html", "home");
  struct Case {
    std::vector<std::string> args;
    std::string channel;
  };
  const Case cases[] = {
      {{"upload", "--project", "demo", "--file", "app.zip", "--version", " 1.0.0 "}, "package"},
      {{"deploy-site", "--project", "demo", "--dir", "site", "--version", "1.0.0"}, "static-site"},
      {{"project", "version", "create", "demo", "--channel", "package", "--file", "app.zip", "--version", "1.0.0"},
       "package"},
      {{"project", "version", "create", "demo", "--channel", "static-site", "--dir", "site", "--version", "1.0.0"},
       "static-site"},
      {{"upload", "--project", "demo", "--file", "app.zip", "--version", "1.0.0", "--dry-run"}, "package"},
      {{"project", "version", "create", "demo", "--channel", "static-site", "--dir", "site", "--version", "1.0.0",
        "--dry-run", "--json"},
       "static-site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    service_.ClearRequests();
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(testsupport::LinesOf(result.err).at(0),
              "[pelmora] version 1.0.0 already exists in the " + c.channel + " channel of demo");
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(changingRequests(service_), IsEmpty());
    // Exactly one check per case, with the target channel in the query.
    auto asked = service_.Requests("GET", "/api/cli/projects/demo/versions/1.0.0");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Query("channel"), c.channel);
  }
  EXPECT_THAT(service_.Store().Tasks(), IsEmpty());
}

TEST_F(PublishCommandsTest, AnyOtherAnswerAboutTheVersionLetsThePublicationGoOn) {
  StoreLogin("");
  std::string otherID = service_.API().AddVersion({.projectID = projectID_, .channelSlug = "package",
                                                   .versionNumber = "0.9.0"});
  Write("app.zip", "zip");

  // A version found by its identifier is another version.
  auto byID = Run({"upload", "--project", "demo", "--file", "app.zip", "--version", otherID});
  EXPECT_EQ(byID.exitCode, 0) << byID.err;
  // The service failing to answer.
  service_.Script({.method = "GET", .path = ".*/versions/.*", .status = 500, .body = "down"});
  // The check answers 500 and the run still publishes 2.0.0. The token run below collides with
  // that published version.
  auto failing = Run({"upload", "--project", "demo", "--file", "app.zip", "--version", "2.0.0"});
  EXPECT_EQ(failing.exitCode, 0) << failing.err;
  // A generated label is not asked about.
  service_.ClearRequests();
  auto generated = Run({"upload", "--project", "demo", "--file", "app.zip"});
  EXPECT_EQ(generated.exitCode, 0) << generated.err;
  EXPECT_THAT(service_.Requests("GET", ".*/versions/.*"), IsEmpty());

  // A project token cannot read versions: the bytes go and the submit refuses, as before.
  service_.ClearRequests();
  // The token run reuses 2.0.0, already published by the run above. The service refuses at submit
  // with VERSION_EXISTS, after the session was opened, and no version GET is made.
  auto withToken = Run({"upload", "--token", projectToken, "--file", "app.zip", "--version", "2.0.0"});
  EXPECT_EQ(withToken.exitCode, 1);
  EXPECT_THAT(withToken.err, HasSubstr("VERSION_EXISTS"));
  EXPECT_THAT(service_.Requests("GET", ".*/versions/.*"), IsEmpty());
  EXPECT_EQ(service_.Requests("POST", "/api/sessions").size(), 1u);
}

TEST_F(PublishCommandsTest, ADryRunShowsThePlanAndSendsNothing) {
  // 3 << 20 = 3145728 bytes plus 14 bytes of notes give 3145742, shown as 3.0 MB, with columns
  // padded to the longest name. A dry run makes no request and creates no log folder.
  Write("dist/app.zip", PatternBytes(3 << 20, 1));
  Write("dist/NOTES.txt", "release notes\n");
  auto result = Run({"upload", "--token", projectToken, "--file", "dist/app.zip,dist/NOTES.txt", "--version", "1.0.0",
                     "--dry-run"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "[pelmora] Dry run: version 1.0.0 to the package channel; nothing is sent\n"
            "app.zip    3.0 MB  application/zip\n"
            "NOTES.txt  14 B    text/plain; charset=utf-8\n"
            "[pelmora] Total: 2 files, 3.0 MB (3145742 bytes)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(service_.Requests(), IsEmpty());
  EXPECT_FALSE(fs::exists(home_ / ".pelmora" / "logs"));
}

TEST_F(PublishCommandsTest, ADryRunFailsWithTheErrorOfTheRealRun) {
  Write("a/app.zip", "1");
  Write("b/app.zip", "2");
  Write("site/.keep", "");
  fs::create_directories(work_ / "empty");
  // The cases are: a missing file, duplicate base names, a folder given as --file, no credentials,
  // --project without a login, concurrency out of range, an empty site, a file given as --dir, a
  // site whose only file is excluded, and a version create with neither token nor login.
  const std::vector<std::string> cases[] = {
      {"upload", "--token", projectToken, "--file", "missing.zip"},
      {"upload", "--token", projectToken, "--file", "a/app.zip,b/app.zip"},
      {"upload", "--token", projectToken, "--file", "a"},
      {"upload", "--file", "a/app.zip"},
      {"upload", "--project", "demo", "--file", "a/app.zip"},
      {"upload", "--token", projectToken, "--file", "a/app.zip", "--upload-concurrency", "9"},
      {"deploy-site", "--token", projectToken, "--dir", "empty"},
      {"deploy-site", "--token", projectToken, "--dir", "a/app.zip"},
      {"deploy-site", "--token", projectToken, "--dir", "site", "--exclude", ".keep"},
      {"project", "version", "create", "demo", "--channel", "package", "--file", "a/app.zip"},
  };
  // Each command runs for real and then with --dry-run. The dry run must fail with the same
  // standard error, minus the "Log:" line only the real run prints, and with nothing on standard
  // output.
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto real = Run(args);
    auto dry = Run([&] {
      auto withDryRun = args;
      withDryRun.push_back("--dry-run");
      return withDryRun;
    }());
    ASSERT_EQ(real.exitCode, 1);
    EXPECT_EQ(dry.exitCode, 1);
    // The real run adds where its log is.
    std::string realErr = std::regex_replace(real.err, std::regex(R"(\[pelmora\] Log: .*\n)"), "");
    EXPECT_EQ(dry.err, realErr);
    EXPECT_EQ(dry.out, "");
  }
  // No POST is seen at all, since every real run fails before opening a session.
  EXPECT_THAT(service_.Requests("POST", ".*"), IsEmpty());

  // --exclude is refused together with --file.
  auto excludeWithFiles =
      Run({"project", "version", "create", "demo", "--channel", "package", "--file", "a/app.zip", "--exclude", "*.map"});
  EXPECT_EQ(excludeWithFiles.exitCode, 1);
  EXPECT_EQ(testsupport::LinesOf(excludeWithFiles.err).at(0), "[pelmora] --exclude applies to --dir only");
}

TEST_F(PublishCommandsTest, ASiteDryRunInJSONNamesWhatItLeavesOut) {
  Write("site/index.html", "<h1>hi</h1>");
  Write("site/js/app.js", "js();");
  Write("site/js/app.js.map", "{}");
  Write("site/.git/HEAD", "ref");
  Write("site/sub/.DS_Store", "x");
  auto result = Run({"deploy-site", "--token", projectToken, "--dir", "site", "--version", "7", "--dry-run", "--json",
                     "--exclude", "*.map", "--exclude", ".git/", "--exclude", "**/.DS_Store"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto plan = nlohmann::ordered_json::parse(result.out);
  // Windows joins the folder given and a published name with its own separator.
  for (auto& file : plan["files"]) {
    std::string path = file.at("path");
    std::replace(path.begin(), path.end(), '\\', '/');
    file["path"] = path;
  }
  EXPECT_EQ(plan, nlohmann::ordered_json::parse(R"({
    "channel": "static-site",
    "dryRun": true,
    "excluded": [".git/", "js/app.js.map", "sub/.DS_Store"],
    "files": [
      {"name": "index.html", "path": "site/index.html", "size": 11, "contentType": "text/html; charset=utf-8"},
      {"name": "js/app.js", "path": "site/js/app.js", "size": 5, "contentType": "text/javascript; charset=utf-8"}
    ],
    "totalBytes": 16,
    "totalFiles": 2,
    "versionNumber": "7"
  })")) << result.out;
  EXPECT_THAT(service_.Requests(), IsEmpty());

  // Without the .git/ and .DS_Store patterns those files are kept, and excluding index.html brings
  // the warning back: 3 + 5 + 1 = 9 bytes in 3 files. In text form, excluded names follow the file
  // list.
  auto text = Run({"deploy-site", "--token", projectToken, "--dir", "site", "--version", "7", "--dry-run",
                   "--exclude", "*.map", "--exclude", "index.html"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.err, StartsWith("[pelmora] WARNING: No index.html was found in the directory root."));
  EXPECT_THAT(testsupport::LinesOf(text.out), ElementsAre("[pelmora] Dry run: version 7 to the static-site channel; nothing is sent",
                                             ".git/HEAD      3 B  application/octet-stream",
                                             "js/app.js      5 B  text/javascript; charset=utf-8",
                                             "sub/.DS_Store  1 B  application/octet-stream",
                                             "[pelmora] Excluded: index.html",
                                             "[pelmora] Excluded: js/app.js.map",
                                             "[pelmora] Total: 3 files, 9 B (9 bytes)"));
}

// With --json the result is one JSON object on standard output, while progress goes to standard
// error. The space in "1.0 rc" is written as %20 in every URL. A package result has an empty
// siteUrl; a site result has an empty versionPage and no downloadUrl.
TEST_F(PublishCommandsTest, JSONResultsOnStandardOutputWithProgressOnStandardError) {
  Write("dist/app.zip", PatternBytes(100 << 10, 3));
  Write("dist/NOTES.txt", "notes");
  auto upload = Run({"upload", "--token", projectToken, "--file", "dist/app.zip,dist/NOTES.txt", "--version", "1.0 rc",
                     "--json"});
  ASSERT_EQ(upload.exitCode, 0) << upload.err;
  auto session = OnlySession();
  auto taskID = [&](size_t i) {
    return session.submitBodies.at(0)["artifacts"].at(i)["upload_task_id"].get<std::string>();
  };
  const std::string base = service_.BaseURL();
  auto json = nlohmann::ordered_json::parse(upload.out);
  EXPECT_EQ(json, nlohmann::ordered_json({
                      {"channel", "package"},
                      {"files",
                       {{{"name", "app.zip"}, {"size", 100 << 10}, {"taskId", taskID(0)},
                         {"downloadUrl", base + "/api/downloads/demo/1.0%20rc/app.zip"}},
                        {{"name", "NOTES.txt"}, {"size", 5}, {"taskId", taskID(1)},
                         {"downloadUrl", base + "/api/downloads/demo/1.0%20rc/NOTES.txt"}}}},
                      {"projectSlug", "demo"},
                      {"siteUrl", ""},
                      {"versionId", session.versionID},
                      {"versionNumber", "1.0 rc"},
                      {"versionPage", base + "/projects/demo/package/versions/1.0%20rc"},
                  }));
  EXPECT_THAT(testsupport::LinesOf(upload.err), Contains("[pelmora] Creating session..."));
  EXPECT_THAT(testsupport::LinesOf(upload.err),
              Contains("[pelmora] Download URL: " + base + "/api/downloads/demo/1.0%20rc/app.zip"));

  Write("site/index.html", "home");
  Write("site/app.js.map", "{}");
  auto deploy = Run({"deploy-site", "--token", projectToken, "--dir", "site", "--version", "s1", "--json",
                     "--exclude", "*.map"});
  ASSERT_EQ(deploy.exitCode, 0) << deploy.err;
  auto site = nlohmann::ordered_json::parse(deploy.out);
  // The upload above made the first version, so the deploy is versions[1].
  auto versions = service_.API().Versions(projectID_);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(site["siteUrl"], versions[1].siteURL);
  EXPECT_EQ(site["versionId"], versions[1].id);
  EXPECT_EQ(site["channel"], "static-site");
  EXPECT_EQ(site["versionPage"], "");
  ASSERT_EQ(site["files"].size(), 1u);
  EXPECT_EQ(site["files"][0]["name"], "index.html");
  EXPECT_FALSE(site["files"][0].contains("downloadUrl"));
  EXPECT_THAT(deploy.err, HasSubstr("[pelmora] \u2705 Site deployed. Version ID: " + versions[1].id));
  for (const auto& task : service_.Store().Tasks()) EXPECT_NE(task.name, "app.js.map");
}

}  // namespace
}  // namespace pelmora
