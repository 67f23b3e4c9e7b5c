#include "logging/logger.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "logging/timestamps.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::logging {
namespace {

using namespace std::chrono;
using testsupport::ReadFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::WriteFile;

// 2024-01-02T03:04:05.006789Z
const system_clock::time_point fixedInstant =
    sys_days(year(2024) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + microseconds(6789);

// POSIX zone strings need no zone database; the sign is inverted.
constexpr const char* zoneBehindByThreeAndAHalf = "XYZ3:30";
constexpr const char* zoneUTC = "UTC0";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

CommandContext contextOf(std::string command, std::string sdkVersion) {
  CommandContext context;
  context.Command = std::move(command);
  context.SDKVersion = std::move(sdkVersion);
  return context;
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(NormalizeCommandName, KeepsLowerCaseLettersAndDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"config", "config"},
      {"project-version-create", "project-version-create"},
      {"deploy-site", "deploy-site"},
      {"Upload  Files!", "upload-files"},
      {"--", "command"},
      {"", "command"},
      {"   ", "command"},
      {" v2_Deploy.site ", "v2-deploy-site"},
      {"caf\xC3\xA9 cr\xC3\xA8me", "caf-cr-me"},
      {"bad\xFF\xFEname", "bad-name"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(normalizeCommandName(input), want) << input;
}

TEST(FormatContextLines, WritesOnlyTheValuesThatAreNotBlank) {
  EXPECT_EQ(formatContextLines({}), (std::vector<std::string>{"[pelmora] --- command context ---",
                                                              "[pelmora] --- end command context ---"}));

  CommandContext context{"upload", "1.0.16", "/work", "2024-01-02T03:04:05Z", "https://x.test/", " ", {}, ""};
  EXPECT_EQ(formatContextLines(context), (std::vector<std::string>{
                                             "[pelmora] --- command context ---",
                                             "[pelmora] command=upload",
                                             "[pelmora] sdkVersion=1.0.16",
                                             "[pelmora] cwd=/work",
                                             "[pelmora] startedAt=2024-01-02T03:04:05Z",
                                             "[pelmora] baseUrl=https://x.test/",
                                             "[pelmora] --- end command context ---",
                                         }));

  context.Version = "v1 ";
  context.Files = {"a.zip", "dir/b c.zip"};
  context.Dir = "site";
  auto withAll = formatContextLines(context);
  ASSERT_EQ(withAll.size(), 10u);
  EXPECT_EQ(withAll[6], "[pelmora] version=v1 ");
  EXPECT_EQ(withAll[7], "[pelmora] files=a.zip, dir/b c.zip");
  EXPECT_EQ(withAll[8], "[pelmora] dir=site");
}

TEST(Timestamps, FollowTheLocalZone) {
  ScopedEnvironment environment;
  environment.Set("TZ", zoneBehindByThreeAndAHalf);
  EXPECT_EQ(FormatLocalLogTimestamp(fixedInstant), "2024-01-01T23:34:05.006-03:30");
  EXPECT_EQ(FormatLocalRFC3339(fixedInstant), "2024-01-01T23:34:05-03:30");
  EXPECT_EQ(formatLogTimestamp(fixedInstant), "20240101-233405-006");

  environment.Set("TZ", zoneUTC);
  EXPECT_EQ(FormatLocalLogTimestamp(fixedInstant), "2024-01-02T03:04:05.006+00:00");
  EXPECT_EQ(FormatLocalRFC3339(fixedInstant), "2024-01-02T03:04:05Z");
  EXPECT_EQ(formatLogTimestamp(fixedInstant + microseconds(993'210)), "20240102-030405-999");

  environment.Set("TZ", "XYZ-5:45");
  EXPECT_EQ(FormatLocalLogTimestamp(fixedInstant), "2024-01-02T08:49:05.006+05:45");
}

TEST(Logger, DisabledLoggerCreatesNothingAndAcceptsEverything) {
  TempDir home;
  auto logger = New("config", home.Path().string(), true);
  ASSERT_TRUE(logger.ok());
  EXPECT_FALSE(logger->Enabled());
  EXPECT_EQ(logger->LogPath(), "");
  logger->WriteContext(contextOf("config", ""));
  logger->Log("ignored");
  EXPECT_FALSE(logger->Flush());
  EXPECT_FALSE(logger->Close());
  EXPECT_FALSE(std::filesystem::exists(home.Path() / "logs"));

  Logger absent;
  absent.Logf("{}", 1);
  EXPECT_FALSE(absent.Flush());
  EXPECT_EQ(absent.LogPath(), "");
}

TEST(Logger, NamesTheFileAfterCommandAndLocalStartTime) {
  TempDir home;
  ScopedEnvironment environment;
  environment.Set("TZ", zoneBehindByThreeAndAHalf);
  auto logger = NewAt("Project Version Create", (home.Path() / "nested").string(), false, fixedInstant);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  EXPECT_TRUE(logger->Enabled());
  EXPECT_EQ(logger->LogPath(),
            (home.Path() / "nested" / "logs" / "project-version-create-20240101-233405-006.log").string());
  EXPECT_TRUE(std::filesystem::exists(logger->LogPath()));
}

TEST(Logger, LinesCarryTheLocalOffset) {
  for (auto [zone, suffix] : {std::pair{zoneBehindByThreeAndAHalf, "-03:30"}, std::pair{zoneUTC, "\\+00:00"}}) {
    SCOPED_TRACE(zone);
    TempDir home;
    ScopedEnvironment environment;
    environment.Set("TZ", zone);
    auto logger = New("config", home.Path().string(), false);
    EXPECT_TRUE(logger.ok()) << logger.error().Message();
    if (!logger.ok()) continue;
    logger->Log("first line");
    logger->Logf("second {}\ncontinued", 2);
    EXPECT_FALSE(logger->Close());

    auto written = lines(ReadFile(logger->LogPath()));
    EXPECT_EQ(written.size(), 3u);
    if (written.size() != 3) continue;
    const std::regex stamped(std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})") + suffix + " (.*)");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(written[0], match, stamped)) << written[0];
    EXPECT_EQ(match[1], "first line");
    EXPECT_TRUE(std::regex_match(written[1], match, stamped)) << written[1];
    EXPECT_EQ(match[1], "second 2");
    EXPECT_EQ(written[2], "continued");
  }
}

TEST(Logger, WritesTheContextBlockOnce) {
  TempDir home;
  auto logger = New("config", home.Path().string(), false);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  logger->WriteContext(contextOf("config", "1.0.16"));
  logger->WriteContext(contextOf("again", "9.9.9"));
  ASSERT_FALSE(logger->Flush());
  auto written = lines(ReadFile(logger->LogPath()));
  ASSERT_EQ(written.size(), 4u);
  EXPECT_NE(written[1].find(" [pelmora] command=config"), std::string::npos);
  EXPECT_NE(written[3].find(" [pelmora] --- end command context ---"), std::string::npos);
}

TEST(Logger, RunsStartedInTheSameMillisecondShareTheFile) {
  TempDir home;
  auto first = NewAt("deploy-site", home.Path().string(), false, fixedInstant);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  first->Log("from the first run");
  ASSERT_FALSE(first->Close());
  auto second = NewAt("deploy-site", home.Path().string(), false, fixedInstant + microseconds(100));
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->LogPath(), first->LogPath());
  second->Log("from the second run");
  ASSERT_FALSE(second->Close());

  auto written = lines(ReadFile(first->LogPath()));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("from the first run"), std::string::npos);
  EXPECT_NE(written[1].find("from the second run"), std::string::npos);
}

TEST(Logger, LinesFromSeveralThreadsNeverInterleave) {
  TempDir home;
  auto logger = New("upload", home.Path().string(), false);
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  constexpr int threadCount = 8;
  constexpr int linesPerThread = 300;
  const std::string padding(70, 'x');  // lines straddle the buffer's edge
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < threadCount; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < linesPerThread; ++i) logger->Logf("thread {} line {} {}", t, i, padding);
      });
    }
  }
  ASSERT_FALSE(logger->Close());

  const std::regex wellFormed(R"(\S+ thread (\d) line (\d+) x{70})");
  std::vector<int> nextLine(threadCount, 0);
  auto written = lines(ReadFile(logger->LogPath()));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(threadCount * linesPerThread));
  for (const auto& line : written) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, wellFormed)) << line;
    int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextLine[thread]++);
  }
}

TEST(Logger, CreationFailuresNameTheStep) {
  TempDir home;
  WriteFile(home.Path() / "plain-file", "x");
  auto noDirectory = New("config", (home.Path() / "plain-file").string(), false);
  ASSERT_FALSE(noDirectory.ok());
  // The reason after the path is the system's own text.
  EXPECT_EQ(noDirectory.error().Message().rfind(
                "failed to create log directory: mkdir " + (home.Path() / "plain-file").string() + ": ", 0),
            0u)
      << noDirectory.error().Message();
  EXPECT_TRUE(noDirectory.error().Cause());

  auto taken = home.Path() / "logs" / ("config-" + formatLogTimestamp(fixedInstant) + ".log");
  std::filesystem::create_directories(taken);
  auto noFile = NewAt("config", home.Path().string(), false, fixedInstant);
  ASSERT_FALSE(noFile.ok());
  EXPECT_EQ(noFile.error().Message().rfind("failed to create command log: open " + taken.string() + ": ", 0), 0u)
      << noFile.error().Message();
}

// `count` "*.log" files whose modification times rise by `step` with their
// number, from the start of a whole second, next to entries that pruning must not touch.
void fillLogs(const std::filesystem::path& logs, int count, std::filesystem::file_time_type::duration step) {
  std::filesystem::create_directories(logs);
  auto base = std::chrono::floor<seconds>(std::filesystem::file_time_type::clock::now() - hours(1000));
  for (int i = 0; i < count; ++i) {
    auto path = logs / fmt::format("run-{:03}.log", count - i);  // name order opposite to age
    WriteFile(path, "old\n");
    std::filesystem::last_write_time(path, base + step * i);
  }
  for (const char* bystander : {"notes.txt", "SHOUTING.LOG", "log"}) {
    WriteFile(logs / bystander, "keep\n");
    std::filesystem::last_write_time(logs / bystander, base - hours(1));
  }
  // A folder keeps its own time (the C++ library on Windows cannot set one);
  // counted as a log it would still push a file out.
  std::filesystem::create_directories(logs / "archive.log");
}

struct PruneCase {
  int existing;
  int wantRemoved;
  std::filesystem::file_time_type::duration step;
};

void expectPruned(const PruneCase& c) {
  SCOPED_TRACE(fmt::format("{} logs {} ns apart", c.existing, std::chrono::nanoseconds(c.step).count()));
  TempDir home;
  auto logs = home.Path() / "logs";
  fillLogs(logs, c.existing, c.step);

  auto logger = New("config", home.Path().string(), false);
  EXPECT_TRUE(logger.ok()) << logger.error().Message();
  auto names = namesIn(logs);
  // The oldest files carry the highest numbers.
  for (int n = 1; n <= c.existing; ++n) {
    bool removed = n > c.existing - c.wantRemoved;
    EXPECT_EQ(names.count(fmt::format("run-{:03}.log", n)), removed ? 0u : 1u) << n;
  }
  for (const char* bystander : {"notes.txt", "SHOUTING.LOG", "log", "archive.log"}) {
    EXPECT_EQ(names.count(bystander), 1u) << bystander;
  }
  auto logCount = std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".log" && name != "archive.log";
  });
  EXPECT_EQ(logCount, std::min(c.existing, 99) + 1);
}

TEST(Logger, PrunesTheOldestLogsBeforeCreatingOne) {
  for (const auto& c : {PruneCase{99, 0, seconds(1)}, PruneCase{100, 1, seconds(1)}, PruneCase{150, 51, seconds(1)}}) {
    expectPruned(c);
  }
}

TEST(Logger, PrunesLogsOfOneSecondByTheirExactTimes) { expectPruned({150, 51, milliseconds(1)}); }

}  // namespace
}  // namespace pelmora::logging
