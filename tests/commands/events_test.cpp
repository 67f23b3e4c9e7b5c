// Reads whole event streams of the real binary's runs against the fake service.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "fakeservice/object_store.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/process.h"
#include "transfer/media_types.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::PatternBytes;

// This is the token SetUp registers for the demo project. Every run passes it with --token.
const char* const projectToken = "proj-token-1";

// Every line one event with the version and a UTC time to the millisecond.
std::vector<json> eventsIn(const std::string& text) {
  // The pattern is static, so it is compiled once for all calls. It demands a four-digit year,
  // seconds with exactly three decimals, and a trailing Z.
  static const std::regex utcMillis(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::vector<json> events;
  for (const auto& line : testsupport::LinesOf(text)) {
    // Passing false for exceptions makes a malformed line parse to a discarded value instead of
    // throwing. The test records a failure and goes on to the next line.
    json event = json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << line;
    if (event.is_discarded()) continue;
    // operator[] on this non-const value adds a null member when "v" is missing, so an absent
    // version fails the comparison rather than throwing.
    EXPECT_EQ(event["v"], 1) << line;
    // value() yields an empty string when "time" is missing, which the pattern rejects.
    EXPECT_TRUE(std::regex_match(event.value("time", ""), utcMillis)) << line;
    events.push_back(event);
  }
  return events;
}

// Collects the event names in stream order so tests can compare whole sequences at once.
std::vector<std::string> namesOf(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event["event"]);
  return names;
}

// The events about `file`, in the order written.
std::vector<json> eventsOf(const std::vector<json>& events, const std::string& file) {
  std::vector<json> found;
  for (const auto& event : events) {
    // Events without a "file" field read as an empty name, so they never match a real file.
    if (event.value("file", "") == file) found.push_back(event);
  }
  return found;
}

class EventsTest : public commandstest::CommandTest {
 protected:
  void SetUp() override {
    // Logs in, adds the demo project and registers the project token. Every test then uploads as
    // that project.
    LogIn();
    projectID_ = AddProject("demo");
    service_.API().AddProjectToken(projectID_, projectToken);
    // Both limits are 64 KiB. A 150 KiB file goes up as three parts: 65536, 65536 and 22528 bytes.
    service_.Store().Configure({.partSize = 64 << 10, .singleLimit = 64 << 10});
  }

  // Drops any scripted faults that a test left unconsumed.
  void TearDown() override { service_.ClearFaults(); }

  testsupport::ProcessResult Pelmora(const std::vector<std::string>& args) {
    // Runs the built binary as its own process with the fixture's environment. The events file is
    // therefore written and closed by a real run.
    return commandstest::RunPelmora(args, BinaryEnvironment());
  }

  // The events file lives in the fixture's home directory, a fresh path for each test.
  std::string EventsPath() const { return (home_ / "events.jsonl").string(); }
  std::vector<json> Events() const { return eventsIn(testsupport::ReadFile(EventsPath())); }

  fakeservice::StoredSession OnlySession() {
    auto sessions = service_.API().Snapshot()["sessions"];
    // The check expects exactly one session in the fake API's snapshot. The stored record is then
    // looked up by that session's id.
    EXPECT_EQ(sessions.size(), 1u);
    return *service_.API().Session(sessions[0]["id"].get<std::string>());
  }

  std::string projectID_;
};

TEST_F(EventsTest, APackageRunWithARetriedPartTellsEveryStepInOrder) {
  // 150 << 10 is 153600 bytes, the three-part size worked out in SetUp, so the scripted fault on
  // part 2 lands inside app.zip.
  std::string big = PatternBytes(150 << 10, 1), small = "notes\n";
  auto app = WriteFile("dist/app.zip", big);
  auto notes = WriteFile("dist/notes.txt", small);
  // The second part of app.zip is refused once, then taken.
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Reply, .status = 503,
                              .code = "SlowDown", .message = "Reduce your request rate."});

  // Two files are uploaded as version 1.0.0, and the events go to a file rather than to standard
  // error.
  auto result = Pelmora({"upload", "--file", app, "--file", notes, "--token", projectToken, "--version", "1.0.0",
                         "--events", EventsPath()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(testsupport::LinesOf(result.out).back(), StartsWith("[pelmora] Download URL: "));

  auto events = Events();
  auto names = namesOf(events);
  // Eight is the least possible count: plan, session, three app.zip events, two notes.txt events
  // and submitted.
  ASSERT_GE(names.size(), 8u);
  EXPECT_EQ(names.front(), "plan");
  EXPECT_EQ(names[1], "session");
  EXPECT_EQ(names.back(), "submitted");

  // The plan lists each file in command-line order with its size and the content type
  // transfer::contentTypeFor gives its name.
  EXPECT_EQ(events[0]["files"], json::parse(R"([{"name":"app.zip","size":153600,"content_type":")" +
                                            transfer::contentTypeFor("app.zip") +
                                            R"("},{"name":"notes.txt","size":6,"content_type":")" +
                                            transfer::contentTypeFor("notes.txt") + R"("}])"));
  // 153600 + 6 = 153606, the bytes of both files.
  EXPECT_EQ(events[0]["total_bytes"], big.size() + small.size());
  // Nothing was excluded, and in that case the plan carries no excluded_count at all.
  EXPECT_FALSE(events[0].contains("excluded_count"));

  auto session = OnlySession();
  EXPECT_EQ(events[1]["id"], session.id);

  // These are the artifacts in the first submit body the service received. The file_done task ids
  // must match them, in file order.
  auto submitted = session.submitBodies.at(0)["artifacts"];
  auto appEvents = eventsOf(events, "app.zip");
  // Three events: file_start, one part_retry for the refused part, and file_done.
  ASSERT_EQ(appEvents.size(), 3u);
  // The time is copied from the event itself because its value cannot be known ahead. Comparing
  // the whole object means no extra field may appear.
  EXPECT_EQ(appEvents[0], json({{"v", 1}, {"event", "file_start"}, {"time", appEvents[0]["time"]},
                                {"file", "app.zip"}, {"size", big.size()}}));
  EXPECT_EQ(appEvents[1]["event"], "part_retry");
  EXPECT_EQ(appEvents[1]["part"], 2);
  EXPECT_EQ(appEvents[1]["attempt"], 1);
  // The reason is built from the scripted reply's status and code.
  EXPECT_EQ(appEvents[1]["reason"], "HTTP 503 (SlowDown)");
  EXPECT_EQ(appEvents[2], json({{"v", 1}, {"event", "file_done"}, {"time", appEvents[2]["time"]},
                                {"file", "app.zip"}, {"bytes", big.size()},
                                {"task_id", submitted[0]["upload_task_id"]}}));
  auto notesEvents = eventsOf(events, "notes.txt");
  EXPECT_THAT(namesOf(notesEvents), ElementsAre("file_start", "file_done"));
  EXPECT_EQ(notesEvents.back()["task_id"], submitted[1]["upload_task_id"]);

  std::string base = service_.BaseURL();
  // The version page and download URLs are built from the service's base URL, the project, the
  // channel and the version. The version id comes from the stored session.
  EXPECT_EQ(events.back(), json({{"v", 1},
                                 {"event", "submitted"},
                                 {"time", events.back()["time"]},
                                 {"version_id", session.versionID},
                                 {"version_number", "1.0.0"},
                                 {"channel", "package"},
                                 {"version_page", base + "/projects/demo/package/versions/1.0.0"},
                                 {"download_urls",
                                  {base + "/api/downloads/demo/1.0.0/app.zip",
                                   base + "/api/downloads/demo/1.0.0/notes.txt"}}}));
}

TEST_F(EventsTest, AVerifiedRunGivesEachFilesDigestAndEndsWithWhatWasFetchedBack) {
  std::string big = PatternBytes(150 << 10, 2), small = "notes\n";
  auto app = WriteFile("dist/app.zip", big);
  auto notes = WriteFile("dist/notes.txt", small);

  // --verify adds a final step after submitting, which the checks below find in the events.
  auto result = Pelmora({"upload", "--file", app, "--file", notes, "--token", projectToken, "--version", "1.0.0",
                         "--verify", "--events", EventsPath()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

  auto events = Events();
  auto names = namesOf(events);
  ASSERT_GE(names.size(), 2u);
  // submitted must come second to last, just before the verified event.
  EXPECT_EQ(names[names.size() - 2], "submitted");
  EXPECT_EQ(events.back(), json({{"v", 1}, {"event", "verified"}, {"time", events.back()["time"]}, {"files", 2},
                                 {"bytes", big.size() + small.size()}}));
  // The multi-part app.zip is checked against PartsDigest at the 64 KiB part size. The single-part
  // notes.txt is checked against the plain SHA-256 hex of its bytes.
  EXPECT_EQ(eventsOf(events, "app.zip").back()["sha256"], testsupport::PartsDigest(big, 64 << 10));
  EXPECT_EQ(eventsOf(events, "notes.txt").back()["sha256"], testsupport::Sha256Hex(small));
}

TEST_F(EventsTest, ASiteRunWritesToStandardErrorAndKeepsItsProgressLines) {
  WriteFile("site/index.html", "<p>hi</p>");
  WriteFile("site/app.js", "run()");
  WriteFile("site/app.js.map", "{}");
  WriteFile("site/.git/HEAD", "ref");

  // "-" sends the events to standard error, leaving the progress lines on standard output where
  // the check below finds them.
  auto result = Pelmora({"deploy-site", "--dir", (home_ / "site").string(), "--token", projectToken, "--version",
                         "2.0.0", "--exclude", "*.map", "--exclude", ".git/", "--events", "-"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("[pelmora] \u2705 Site deployed. Version ID: "));

  auto events = eventsIn(result.err);
  auto names = namesOf(events);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "plan");
  EXPECT_EQ(names.back(), "submitted");
  // Two paths are excluded: app.js.map by *.map and .git/HEAD by .git/.
  EXPECT_EQ(events[0]["excluded_count"], 2);
  // 9 bytes of index.html plus 5 of app.js make 14.
  EXPECT_EQ(events[0]["total_bytes"], 14);
  // The plan lists app.js ahead of index.html.
  EXPECT_EQ(events[0]["files"][0]["name"], "app.js");
  EXPECT_EQ(events[0]["files"][1]["name"], "index.html");
  for (const char* file : {"app.js", "index.html"}) {
    EXPECT_THAT(namesOf(eventsOf(events, file)), ElementsAre("file_start", "file_done")) << file;
  }
  auto session = OnlySession();
  EXPECT_EQ(events.back()["version_id"], session.versionID);
  EXPECT_EQ(events.back()["channel"], "static-site");
  EXPECT_TRUE(events.back().contains("site_url"));
  // A site run reports a site_url and no download_urls.
  EXPECT_FALSE(events.back().contains("download_urls"));
}

TEST_F(EventsTest, ADryRunWritesItsPlanOnly) {
  auto app = WriteFile("app.zip", "zip");
  // A dry run sends nothing, so the stream holds the plan and no other event.
  auto result = Pelmora({"upload", "--file", app, "--token", projectToken, "--dry-run", "--events", EventsPath()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  auto events = Events();
  EXPECT_THAT(namesOf(events), ElementsAre("plan"));
  // The plan still counts the file's 3 bytes, "zip".
  EXPECT_EQ(events[0]["total_bytes"], 3);
}

TEST_F(EventsTest, AFailedRunEndsWithTheErrorAsPrintedAndItsClass) {
  const struct {
    const char* name;
    std::function<void(fakeservice::FakeService&)> arrange;
    std::vector<std::string> args;
    std::vector<std::string> before;  // the events ahead of "failed"
    const char* errorClass;
  } cases[] = {
      {"the store refuses a part for good",
       [](fakeservice::FakeService& service) {
         // Part 1 is refused with 403 and never succeeds. The stream therefore stops after
         // file_start, with no file_done.
         service.Store().ScriptPut({.part = 1, .action = fakeservice::PutFaultAction::Reply, .status = 403,
                                          .code = "AccessDenied", .message = "Access Denied"});
       },
       {"upload", "--token", projectToken},
       {"plan", "session", "file_start"},
       "store"},
      {"the service refuses the submit",
       [](fakeservice::FakeService& service) {
         // The submit is refused after the file is up. file_done is written before the failed
         // event.
         service.Script({.method = "POST", .path = ".*/submit", .status = 409,
                               .body = R"({"error":{"code":"VERSION_EXISTS","message":"exists"}})",
                               .contentType = "application/json"});
       },
       {"project", "version", "create", "demo", "--channel", "package"},
       {"plan", "session", "file_start", "file_done"},
       "service"},
      {"a bad value the command checks", [](fakeservice::FakeService&) {}, {"upload", "--token", projectToken,
       "--upload-concurrency", "9"}, {}, "usage"},
      {"a file that is missing", [](fakeservice::FakeService&) {}, {"upload", "--token", projectToken, "--file", "missing.zip"},
       {}, "local"},
  };
  // One file serves every case. The loop appends it with --file to each argument list.
  auto app = WriteFile("app.zip", "zip bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(service_);
    std::vector<std::string> args = c.args;
    // In the missing-file case this adds a second --file. The run fails on missing.zip before
    // writing any event.
    args.insert(args.end(), {"--file", app, "--events", EventsPath()});
    auto result = Pelmora(args);
    // Faults are cleared right after the run, so a script one case did not consume cannot hit the
    // next case.
    service_.ClearFaults();
    EXPECT_EQ(result.exitCode, 1) << result.out;

    // Every case reuses one path. For the `before` check to hold, each run must leave only its own
    // events in the file.
    auto events = Events();
    ASSERT_FALSE(events.empty());
    std::vector<std::string> before = namesOf(events);
    // Removes the final event, which is checked in full below.
    before.pop_back();
    EXPECT_EQ(before, c.before);
    // The failed event's error must equal the first line the run printed on standard error.
    EXPECT_EQ(events.back(), json({{"v", 1},
                                   {"event", "failed"},
                                   {"time", events.back()["time"]},
                                   {"error", testsupport::LinesOf(result.err).at(0)},
                                   {"class", c.errorClass}}));
  }
}

TEST_F(EventsTest, AnInterruptedRunEndsWithClassInterrupted) {
  // 1 MiB at 64 KiB per part is sixteen parts, so the run is still busy when part 2 stalls.
  auto large = WriteFile("large.bin", PatternBytes(1 << 20, 5));
  // The second part is never answered, so the run is surely in flight.
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::Stall});
  // With concurrency 1, parts go one at a time, and the stalled part 2 holds the run in flight.
  testsupport::Process process({.args = {PELMORA_BINARY, "upload", "--file", large, "--token", projectToken,
                                         "--upload-concurrency", "1", "--events", EventsPath()},
                                .env = BinaryEnvironment()});
  // The events are in the file while the run goes on.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    // The test waits until the file shows file_start and a PUT is open at the store. Only then
    // does SIGINT arrive during the transfer, not before it.
    return fs::exists(EventsPath()) && testsupport::ReadFile(EventsPath()).find("file_start") != std::string::npos &&
           service_.Store().PutsInFlight() > 0;
  }));
  // SIGINT is sent to the running process.
  process.Signal(SIGINT);
  auto result = process.Wait();
  // timedOut being false means the process ended by itself after the signal, without being killed
  // by the harness.
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "failed");
  EXPECT_EQ(events.back()["class"], "interrupted");
  EXPECT_EQ(events.back()["error"], "[pelmora] Interrupted (interrupt)");
}

TEST_F(EventsTest, ARunWhoseEventsCannotBeWrittenPublishesButFails) {
  auto app = WriteFile("app.zip", "zip");
  // Writes to /dev/full fail, so every event write fails while the upload itself can proceed.
  auto result = Pelmora({"upload", "--file", app, "--token", projectToken, "--version", "1.0.0", "--events",
                         "/dev/full"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, StartsWith("[pelmora] event stream incomplete: write /dev/full: "));
  // Despite the failed exit, the service got exactly one submit.
  EXPECT_EQ(OnlySession().submitBodies.size(), 1u) << "the publication goes on without its events";
}

TEST_F(EventsTest, AFileThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
  auto app = WriteFile("app.zip", "zip");
  // The parent folder does not exist, so the events file cannot be opened.
  auto path = (home_ / "no-such-folder" / "events.jsonl").string();
  auto result = Pelmora({"upload", "--file", app, "--token", projectToken, "--events", path});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, StartsWith("[pelmora] open " + path + ": "));
  // The open failure comes first: no session is created and no API request is made.
  EXPECT_THAT(service_.API().Snapshot()["sessions"], IsEmpty());
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(EventsTest, AnEmptyFileNameIsAUsageError) {
  auto app = WriteFile("app.zip", "zip");
  // An empty name is rejected as a usage error before any request.
  auto outcome = Run({"upload", "--file", app, "--token", projectToken, "--events", ""});
  EXPECT_EQ(outcome.UsageMessage(), "--events needs a file name, or - for standard error");
  EXPECT_EQ(APIRequestCount(), 0u);
}

}  // namespace
}  // namespace pelmora
