#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "publish/events.h"
#include "transfer/media_types.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2026-12-17T21:30:05.123Z.
std::chrono::system_clock::time_point fixedTime() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797543005123));
}

std::unique_ptr<publish::EventStream> toStream(std::ostream& out) {
  auto events = publish::EventStream::Open("-", out, fixedTime);
  EXPECT_TRUE(events) << events.error().Message();
  return std::move(*events);
}

publish::PublishedFiles twoFiles() {
  return publish::PublishedFiles{.files = {{.filePath = "dist/app.zip", .name = "app.zip", .fileSize = 300},
                                           {.filePath = "dist/notes.txt", .name = "notes.txt", .fileSize = 12}},
                                 .totalSize = 312,
                                 .excluded = {"a.map", ".git/"}};
}

TEST(EventTimeTest, IsUTCWithMilliseconds) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {system_clock::time_point(), "1970-01-01T00:00:00.000Z"},
      {fixedTime(), "2026-12-17T21:30:05.123Z"},
      {system_clock::time_point(milliseconds(951782400007)), "2000-02-29T00:00:00.007Z"},
      {system_clock::time_point(milliseconds(1798761599999)), "2026-12-31T23:59:59.999Z"},
  };
  for (const auto& [instant, want] : cases) EXPECT_EQ(publish::FormatEventTime(instant), want);
}

TEST(EventStreamTest, APackageRunWritesEachEventAsOneLine) {
  std::ostringstream out;
  auto events = toStream(out);
  events->Plan(twoFiles(), false);
  events->Session("sess-1");
  transfer::Observer observer = events->Observer();
  observer.FileStarted(1);
  observer.PartRetried(1, 2, 1, "HTTP 503 (SlowDown)");
  observer.FileDone(1, {.TaskID = "task-9", .Bytes = 12, .Sha256 = ""});
  observer.FileDone(0, {.TaskID = "task-8", .Bytes = 300, .Sha256 = "ab01"});
  publish::PublishedVersion published{.Channel = "package",
                                      .VersionNumber = "1.0.0",
                                      .VersionPage = "http://h/projects/demo/package/versions/1.0.0",
                                      .Submitted = {},
                                      .Files = {},
                                      .DownloadURLs = {"http://h/a/app.zip", "http://h/a/notes.txt"}};
  published.Submitted.VersionID = "ver-1";
  published.Submitted.SiteURL = "http://ignored.example";
  events->Submitted(published);
  events->Verified(2, 312);
  events->Failed("[pelmora] boom", "store");
  EXPECT_FALSE(events->WriteError());

  const std::string head = R"({"v":1,"event":)";
  const std::string time = R"(,"time":"2026-12-17T21:30:05.123Z")";
  EXPECT_THAT(testsupport::LinesOf(out.str()),
              ElementsAre(head + R"("plan")" + time +
                              R"(,"files":[{"name":"app.zip","size":300,"content_type":")" + transfer::contentTypeFor("app.zip") + R"("},)"
                              R"({"name":"notes.txt","size":12,"content_type":")" + transfer::contentTypeFor("notes.txt") + R"("}],)"
                              R"("total_bytes":312})",
                          head + R"("session")" + time + R"(,"id":"sess-1"})",
                          head + R"("file_start")" + time + R"(,"file":"notes.txt","size":12})",
                          head + R"("part_retry")" + time +
                              R"j(,"file":"notes.txt","part":2,"attempt":1,"reason":"HTTP 503 (SlowDown)"})j",
                          head + R"("file_done")" + time + R"(,"file":"notes.txt","bytes":12,"task_id":"task-9"})",
                          head + R"("file_done")" + time +
                              R"(,"file":"app.zip","bytes":300,"task_id":"task-8","sha256":"ab01"})",
                          head + R"("submitted")" + time +
                              R"(,"version_id":"ver-1","version_number":"1.0.0","channel":"package",)"
                              R"("version_page":"http://h/projects/demo/package/versions/1.0.0",)"
                              R"("download_urls":["http://h/a/app.zip","http://h/a/notes.txt"]})",
                          head + R"("verified")" + time + R"(,"files":2,"bytes":312})",
                          head + R"("failed")" + time + R"(,"error":"[pelmora] boom","class":"store"})"));
}

TEST(EventStreamTest, ASiteCountsItsExcludedEntriesAndGivesItsAddress) {
  std::ostringstream out;
  auto events = toStream(out);
  events->Plan(twoFiles(), true);
  publish::PublishedVersion published;
  published.Channel = "static-site";
  published.VersionNumber = "v-1";
  published.Submitted.VersionID = "ver-2";
  published.Submitted.SiteURL = "https://user:secret@demo.example/";
  events->Submitted(published);

  auto lines = testsupport::LinesOf(out.str());
  ASSERT_EQ(lines.size(), 2u);
  auto plan = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(plan["excluded_count"], 2);
  EXPECT_EQ(plan["total_bytes"], 312);
  auto submitted = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(submitted["site_url"], "https://demo.example/");
  EXPECT_FALSE(submitted.contains("version_page"));
  EXPECT_FALSE(submitted.contains("download_urls"));
}

TEST(EventStreamTest, LinesFromManyThreadsStayWhole) {
  std::ostringstream out;
  auto events = toStream(out);
  events->Plan(twoFiles(), false);
  transfer::Observer observer = events->Observer();
  constexpr int threads = 4, perThread = 200;
  const std::string reason(300, 'r');
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) observer.PartRetried(t % 2, i, t, reason);
    });
  }
  for (auto& thread : running) thread.join();

  auto lines = testsupport::LinesOf(out.str());
  ASSERT_EQ(lines.size(), 1u + threads * perThread);
  for (const auto& line : lines) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
  }
}

TEST(EventStreamTest, NamesAreEncodedAsJSONWhateverTheirBytes) {
  std::ostringstream out;
  auto events = toStream(out);
  publish::PublishedFiles files;
  files.files.push_back({.filePath = "x", .name = "a\"b\\c\n\x1b\xff.txt", .fileSize = 1});
  events->Plan(files, false);
  auto plan = nlohmann::json::parse(testsupport::LinesOf(out.str()).at(0));
  EXPECT_EQ(plan["files"][0]["name"], "a\"b\\c\n\x1b\xEF\xBF\xBD.txt");
}

TEST(EventStreamTest, AFileIsTruncatedAndWrittenLineByLine) {
  testsupport::TempDir dir;
  auto path = dir.Write("events.jsonl", "old contents that must go\n").string();
  std::ostringstream unused;
  auto events = publish::EventStream::Open(path, unused, fixedTime);
  ASSERT_TRUE(events) << events.error().Message();
  (*events)->Session("s-1");
  // Nothing is held back: a reader sees the line before the stream ends.
  EXPECT_EQ(testsupport::ReadFile(path), R"({"v":1,"event":"session","time":"2026-12-17T21:30:05.123Z","id":"s-1"})"
                                         "\n");
  EXPECT_EQ(unused.str(), "");
}

TEST(EventStreamTest, AFileThatCannotBeOpenedIsAnError) {
  testsupport::TempDir dir;
  std::ostringstream unused;
  auto path = (dir / "missing" / "events.jsonl").string();
  auto events = publish::EventStream::Open(path, unused, fixedTime);
  ASSERT_FALSE(events);
  EXPECT_THAT(events.error().Message(), StartsWith("open " + path + ": "));
}

TEST(EventStreamTest, TheFirstLostLineIsKeptAndNothingMoreIsWritten) {
  std::ostringstream out;
  auto events = toStream(out);
  out.setstate(std::ios::badbit);
  events->Session("s-1");
  out.clear();
  events->Session("s-2");
  ASSERT_TRUE(events->WriteError());
  EXPECT_THAT(events->WriteError().Message(), HasSubstr("write standard error"));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pelmora
