/*
 * Checks the upload progress output. formatBytes and renderProgress build the text and
 * percentages, PackageProgress and SiteProgress turn per-file reports into lines, ProgressDisplay
 * draws those lines, and StatusReporter receives a status percentage. Time comes from a callback
 * returning a settable time point, and terminal width from a callback returning a column count, so
 * throttling, speed and shortening are deterministic. On a terminal each draw starts with a
 * carriage return and redraws in place; elsewhere each update is a full line ending in a newline.
 * Expected strings are exact, down to padding spaces and the ellipsis character.
 */
#include "publish/progress.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publish/status_reporter.h"

namespace pelmora::publish {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Below 1024 the value is printed whole with "B". From 1024 it is divided and shown with one
// decimal, switching to MB at 1048576. 1048575 shows as "1024.0 KB" because 1048575 / 1024 =
// 1023.999 rounds up. MB is the largest unit, so 5 GiB shows as 5120.0 MB.
TEST(FormatBytesTest, PicksTheUnitBySize) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},
      {5368709120, "5120.0 MB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(formatBytes(bytes), want) << bytes;
}

// Percentages are truncated: 1023 / 2048 is 49.95% and shows as 49, and 1023 / 4096 is 24.97% and
// shows as 24. Both are capped at 100 when more was sent than the size, and a zero size gives 0%.
// statusPercent scales the total to 90 and truncates: 1023 * 90 / 4096 = 22.48 gives 22. key joins
// the name and both percentages.
TEST(RenderProgressTest, PercentagesAreCappedTruncatedAndStatusStopsAt90) {
  struct Case {
    std::int64_t totalSent, totalSize, fileSent, fileSize;
    std::string wantLine, wantKey;
    int wantStatus;
  };
  const Case cases[] = {
      {1023, 4096, 1023, 2048,
       "[pelmora] Current file: a.zip 49% (1023 B/2.0 KB) | Total: 24% (1023 B/4.0 KB)", "a.zip:49:24", 22},
      {4096, 4096, 2048, 2048,
       "[pelmora] Current file: a.zip 100% (2.0 KB/2.0 KB) | Total: 100% (4.0 KB/4.0 KB)", "a.zip:100:100", 90},
      // More sent than the size (a retried part counted twice): capped, shown as is.
      {5000, 4096, 3000, 2048,
       "[pelmora] Current file: a.zip 100% (2.9 KB/2.0 KB) | Total: 100% (4.9 KB/4.0 KB)", "a.zip:100:100", 90},
      {0, 0, 0, 0, "[pelmora] Current file: a.zip 0% (0 B/0 B) | Total: 0% (0 B/0 B)", "a.zip:0:0", 0},
  };
  for (const auto& c : cases) {
    auto rendered = renderProgress(c.totalSent, c.totalSize, "a.zip", c.fileSent, c.fileSize);
    EXPECT_EQ(rendered.line.Full(), c.wantLine);
    EXPECT_EQ(rendered.key, c.wantKey);
    EXPECT_EQ(rendered.statusPercent, c.wantStatus) << c.wantLine;
  }
}

// Status client for these tests. It records each value under a mutex because StatusReporter calls
// it from its own thread, and it always reports success.
class RecordingStatusClient {
 public:
  sdkerrors::Error operator()(int progress) {
    std::lock_guard lock(mu_);
    sent_.push_back(progress);
    return {};
  }
  std::vector<std::int64_t> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::vector<std::int64_t> sent_;
};

// Wires one PackageProgress to a ProgressDisplay writing into out, a StatusReporter feeding
// client, and a clock reading now, so a test moves time by changing now. The declaration order
// matters: out and client are declared before display and reporter, which are built from them.
struct PackageProgressFixture {
  explicit PackageProgressFixture(bool isTTY) : display(nullptr, out, isTTY) {}

  PackageProgress Make() {
    // Two files of 1000 bytes each and a 2000-byte total. The time callback captures this, so the
    // fixture has to outlive the PackageProgress.
    return PackageProgress({{"a.bin", 1000}, {"b.bin", 1000}}, 2000, reporter, display, [this] { return now; });
  }

  std::ostringstream out;
  ProgressDisplay display;
  RecordingStatusClient client;
  StatusReporter reporter{std::ref(client)};
  ctx::Clock::time_point now{};
};

// Splits captured output at newlines, so each printed update can be matched as one element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Off a terminal each shown update becomes one line. A routine report within 200 ms of the last
// shown one is dropped, and one whose percentages equal the last shown is skipped. The reports
// marked below bypass both rules. Speed stays at 0.0 MB/s because a few hundred bytes over about a
// second rounds to zero.
TEST(PackageProgressTest, ThrottlesRoutineReportsAndSkipsUnchangedPercentages) {
  PackageProgressFixture f(false);
  auto progress = f.Make();
  progress.Start();
  f.now += 1s;
  progress.Report(0, "uploading", 100, 1000);  // first report is always rendered
  f.now += 100ms;
  progress.Report(0, "uploading", 500, 1000);  // within 200 ms: dropped
  f.now += 200ms;
  progress.Report(0, "uploading", 501, 1000);  // rendered: 50% of the file, 25% in all
  f.now += 300ms;
  progress.Report(0, "uploading", 502, 1000);  // same percentages: not printed again
  f.now += 50ms;
  progress.Report(0, "uploading", 1000, 1000);   // all bytes sent: never throttled
  progress.Report(0, "confirming", 1000, 1000);  // finished file: never throttled
  progress.Report(1, "retrying", 0, 1000);       // phase change: never throttled
  progress.Report(1, "completed", 1000, 1000);

  EXPECT_THAT(lines(f.out.str()),
              ElementsAre("[pelmora] Current file: a.bin 10% (100 B/1000 B) | Total: 5% (100 B/2.0 KB) | 0.0 MB/s | uploading",
                          "[pelmora] Current file: a.bin 50% (501 B/1000 B) | Total: 25% (501 B/2.0 KB) | 0.0 MB/s | uploading",
                          "[pelmora] Current file: a.bin 100% (1000 B/1000 B) | Total: 50% (1000 B/2.0 KB) | 0.0 MB/s | uploading",
                          "[pelmora] Current file: a.bin 100% (1000 B/1000 B) | Total: 50% (1000 B/2.0 KB) | 0.0 MB/s | confirming",
                          "[pelmora] Current file: b.bin 0% (0 B/1000 B) | Total: 50% (1000 B/2.0 KB) | 0.0 MB/s | retrying",
                          "[pelmora] Current file: b.bin 100% (1000 B/1000 B) | Total: 100% (2.0 KB/2.0 KB) | 0.0 MB/s | completed"));
  // Close waits for the background sends and returns an empty error when they all succeeded.
  EXPECT_FALSE(f.reporter.Close());
  auto sent = f.client.Sent();
  ASSERT_FALSE(sent.empty());
  // The last status value is 90 even after the final file completes, matching the scaling in
  // renderProgress.
  EXPECT_EQ(sent.back(), 90);
}

// Speed is the bytes sent since Start divided by the elapsed time: 4 MiB over 2 s gives 2.0 MB/s.
TEST(PackageProgressTest, ShowsSpeedSinceTheStart) {
  PackageProgressFixture f(false);
  PackageProgress progress({{"big.bin", 4 * 1048576}}, 4 * 1048576, f.reporter, f.display, [&] { return f.now; });
  progress.Start();
  f.now += 2s;
  progress.Report(0, "completed", 4 * 1048576, 4 * 1048576);
  EXPECT_THAT(f.out.str(), ::testing::EndsWith("| 2.0 MB/s | completed\n"));
  EXPECT_FALSE(f.reporter.Close());
}

// On a terminal a shorter line is padded to cover the longer one before it: the long line is 24
// characters and the short one 15, so 9 spaces follow. Finish then adds one newline. Off a
// terminal each Show writes its own complete line.
TEST(ProgressDisplayTest, RedrawsInPlaceOnATerminalAndWritesOneLinePerUpdateOffIt) {
  const std::pair<bool, std::string> cases[] = {
      {true, "\r[pelmora] long line 100%\r[pelmora] short         \n"},
      {false, "[pelmora] long line 100%\n[pelmora] short\n"},
  };
  for (const auto& [terminal, want] : cases) {
    std::ostringstream out;
    ProgressDisplay display(nullptr, out, terminal);
    display.Show({.lead = "[pelmora] long line 100%"});
    display.Show({.lead = "[pelmora] short"});
    display.Finish();
    EXPECT_EQ(out.str(), want) << (terminal ? "terminal" : "pipe");
  }
}

// Abandon writes a newline only when something was drawn. On a terminal it leaves the partial line
// as it is and moves below it.
TEST(ProgressDisplayTest, AbandonEndsOnlyALineThatWasDrawn) {
  std::ostringstream quiet, drawn, piped;
  ProgressDisplay nothingShown(nullptr, quiet, true);
  nothingShown.Abandon();
  ProgressDisplay terminal(nullptr, drawn, true);
  terminal.Show({.lead = "[pelmora] half"});
  terminal.Abandon();
  ProgressDisplay pipe(nullptr, piped, false);
  pipe.Show({.lead = "[pelmora] half"});
  pipe.Abandon();
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(drawn.str(), "\r[pelmora] half\n");
  EXPECT_EQ(piped.str(), "[pelmora] half\n");
}

// Lines are kept within columns minus one. As the width shrinks, the name first gets a middle
// ellipsis, then the speed, the total, the byte counts and the phase are dropped in that order,
// and the name regains room each time a part goes. At 20 columns even the lead is cut, to 19
// characters. An escaped control character such as "\n" counts as the two characters it prints.
TEST(PackageProgressTest, ANarrowTerminalGetsTheNameShortenedThenSpeedTotalsBytesAndPhaseLeftOut) {
  struct Case {
    std::string name;
    int columns;
    std::string want;
  };
  const std::string longName = "release-candidate-build-2024.zip";
  const Case cases[] = {
      {longName, 200,
       "[pelmora] Current file: release-candidate-build-2024.zip 50% (1024.0 MB/2048.0 MB) | Total: 50% "
       "(1024.0 MB/2048.0 MB) | 512.0 MB/s | uploading"},
      {longName, 130,
       "[pelmora] Current file: release-c\u2026-2024.zip 50% (1024.0 MB/2048.0 MB) | Total: 50% (1024.0 MB/2048.0 MB) | "
       "512.0 MB/s | uploading"},
      {longName, 120,
       "[pelmora] Current file: release-can\u2026d-2024.zip 50% (1024.0 MB/2048.0 MB) | Total: 50% (1024.0 MB/2048.0 MB) | "
       "uploading"},
      {longName, 80, "[pelmora] Current file: release-\u20262024.zip 50% (1024.0 MB/2048.0 MB) | uploading"},
      {longName, 60, "[pelmora] Current file: release-c\u2026-2024.zip 50% | uploading"},
      {longName, 40, "[pelmora] Current file: relea\u20264.zip 50%"},
      {longName, 20, "[pelmora] Current f"},
      // Wide characters take two columns each and are never cut in half.
      {"\u53d1\u5e03\u7248\u672c-\u6700\u7ec8.zip", 40, "[pelmora] Current file: \u53d1\u5e03\u2026.zip 50%"},
      // Control characters are shown escaped, and the escape counts.
      {"new\nline-and-a-rather-long-tail.zip", 40, "[pelmora] Current file: new\\n\u2026l.zip 50%"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ProgressDisplay display(nullptr, out, true, [&] { return c.columns; });
    RecordingStatusClient client;
    StatusReporter reporter{std::ref(client)};
    ctx::Clock::time_point now{};
    // 2 << 30 bytes is 2 GiB, and 1 GiB of it is sent after 2 s, so every case shows 50% and 512.0
    // MB/s when the speed fits.
    PackageProgress progress({{c.name, std::int64_t{2} << 30}}, std::int64_t{2} << 30, reporter, display,
                             [&] { return now; });
    progress.Start();
    now += 2s;
    progress.Report(0, "uploading", std::int64_t{1} << 30, std::int64_t{2} << 30);
    // A single carriage return and no padding, because this is the first draw and nothing earlier
    // needs covering.
    EXPECT_EQ(out.str(), "\r" + c.want) << c.columns << " columns";
    EXPECT_FALSE(reporter.Close());
  }
}

// Site lines show the file's position, such as (1/2), and its published path. The percentage is of
// the whole site: 50 of the 200 total bytes is 25%. As the width drops, the path gets a middle
// ellipsis, then the speed and then the phase are left out.
TEST(SiteProgressTest, ANarrowTerminalGetsTheNameShortenedAndSpeedAndPhaseLeftOut) {
  const std::vector<PublishedFile> files = {
      {.filePath = "site/assets/img/very-long-logo-name.png", .name = "assets/img/very-long-logo-name.png", .fileSize = 100},
      {.filePath = "site/index.html", .name = "index.html", .fileSize = 100}};
  const std::pair<int, std::string> cases[] = {
      {100, "[pelmora] Uploading (1/2) assets/img/very-long-logo-name.png ... 25% | 0.0 MB/s | uploading"},
      {80, "[pelmora] Uploading (1/2) assets/img/\u2026o-name.png ... 25% | 0.0 MB/s | uploading"},
      {70, "[pelmora] Uploading (1/2) assets/img/\u2026go-name.png ... 25% | uploading"},
      {40, "[pelmora] Uploading (1/2) as\u2026ng ... 25%"},
  };
  for (const auto& [columns, want] : cases) {
    std::ostringstream out;
    ProgressDisplay display(nullptr, out, true, [columns = columns] { return columns; });
    // A constant time point makes the elapsed time zero, which gives a speed of 0.0 MB/s.
    SiteProgress progress(files, 200, display, [] { return ctx::Clock::time_point{}; });
    progress.Start();
    progress.Report(0, "uploading", 50, 100);
    EXPECT_EQ(out.str(), "\r" + want) << columns << " columns";
  }
}

// The padding reaches the widest line drawn so far, 53 columns for the first full line, but never
// goes past columns minus one. At 40 columns it covers 39, and at 100 columns it covers all 53.
// The first Show, with the width unknown (0), is drawn whole.
TEST(ProgressDisplayTest, ReadsTheWidthAtEveryRedrawAndCoversOnlyUpToTheEdge) {
  std::ostringstream out;
  int columns = 0;
  ProgressDisplay display(nullptr, out, true, [&] { return columns; });
  const ProgressLine wide{.lead = "[pelmora] Current file: ", .name = "a-name-of-twenty-six-chars", .parts = {{" 7%"}}};
  display.Show(wide);  // width unknown: drawn whole
  columns = 40;
  display.Show(wide);
  display.Show({.lead = "[pelmora] short"});
  columns = 100;
  display.Show({.lead = "[pelmora] short"});
  EXPECT_EQ(out.str(),
            "\r[pelmora] Current file: a-name-of-twenty-six-chars 7%"
            "\r[pelmora] Current file: a-name\u2026chars 7%"
            "\r[pelmora] short" + std::string(39 - 15, ' ') +
            "\r[pelmora] short" + std::string(53 - 15, ' '));
}

// Off a terminal the width callback is ignored: 20 columns would cut this line, yet it is written
// whole with a newline.
TEST(ProgressDisplayTest, OutputThatIsNoTerminalKeepsTheWholeLine) {
  std::ostringstream out;
  ProgressDisplay display(nullptr, out, false, [] { return 20; });
  display.Show({.lead = "[pelmora] Uploading (1/1) ", .name = "index.html", .parts = {{" ... 100%"}, {" | done", 1}}});
  EXPECT_EQ(out.str(), "[pelmora] Uploading (1/1) index.html ... 100% | done\n");
}

// Megabytes here are mebibytes over seconds: 3 MiB in 2 s is 1.5. Zero elapsed time yields 0
// rather than a division by zero.
TEST(MegabytesPerSecondTest, DividesMebibytesBySeconds) {
  ctx::Clock::time_point start{};
  EXPECT_DOUBLE_EQ(megabytesPerSecond(3 * 1048576, start, start + 2s), 1.5);
  EXPECT_DOUBLE_EQ(megabytesPerSecond(1048576, start, start), 0);
}

}  // namespace
}  // namespace pelmora::publish
