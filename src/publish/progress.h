#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "logging/logger.h"
#include "publish/files.h"

namespace pelmora::platform {
class TerminalWidth;
}

namespace pelmora::publish {

class StatusReporter;

// "1023 B", "1024.0 KB", "1.0 MB".
std::string formatBytes(std::int64_t bytes);

// A progress line in its parts, so that a narrow terminal can be given a
// shorter form of it.
struct ProgressLine {
  // What follows the file name. A part with a `dropOrder` is left out on a
  // terminal too narrow for it, lowest order first; 0 is never left out.
  struct Part {
    std::string text;
    int dropOrder = 0;
  };
  std::string lead = "";  // everything before the file name
  std::string name = "";
  std::vector<Part> parts = {};

  std::string Full() const;
};

// The orders in which a narrow terminal goes without the parts of a line.
inline constexpr int dropSpeed = 1;
inline constexpr int dropTotals = 2;
inline constexpr int dropFileBytes = 3;
inline constexpr int dropPhase = 4;

// The line as drawn in place on a terminal `columns` wide (more than 0),
// leaving the last column free so the cursor never wraps: whole when it
// fits; else with the name shortened in the middle, down to a readable
// length, and parts left out in their order until it fits; failing even
// that, with the name in what room is left, or the line cut.
std::string FitProgressLine(const ProgressLine& line, int columns);

struct RenderedProgress {
  ProgressLine line;
  std::string key;  // equal keys mean the same percentages of the same file
  int statusPercent = 0;  // the session's progress, 0 to 90
};

RenderedProgress renderProgress(std::int64_t totalSent, std::int64_t totalSize, const std::string& filename,
                                std::int64_t fileSent, std::int64_t fileSize);

// The width of the terminal, in columns, at the time of a redraw; 0 when unknown.
using ColumnsFunc = std::function<int()>;

// Where progress lines go: the command log always, whole; standard output
// either redrawn in place, fitted to the terminal's width (a terminal), or
// one whole line per update.
class ProgressDisplay {
 public:
  // On a terminal, `out` being std::cout, the width is that of the terminal
  // on standard output, followed as its window changes size.
  ProgressDisplay(logging::Logger* logger, std::ostream& out, bool isTTY);
  ProgressDisplay(logging::Logger* logger, std::ostream& out, bool isTTY, ColumnsFunc columns);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void Show(const ProgressLine& line);
  // Ends a line that was redrawn in place.
  void Finish();
  // After a failed transfer: ends the redrawn line only when one was drawn,
  // so that the error does not continue it.
  void Abandon();

 private:
  logging::Logger* logger_;
  std::ostream& out_;
  bool isTTY_;
  std::unique_ptr<platform::TerminalWidth> terminal_;
  ColumnsFunc columns_;
  size_t shownWidth_ = 0;  // in columns: the widest line drawn in place
};

// The clock of the progress renderers; tests step it by hand.
using NowFunc = std::function<ctx::Clock::time_point()>;

// Decides which progress reports are rendered: every report that ends a
// phase or a file, and otherwise at most one per 200 ms.
class ProgressThrottle {
 public:
  bool Admit(ctx::Clock::time_point now, std::string_view phase, std::int64_t uploadedBytes, std::int64_t totalBytes);

 private:
  std::optional<ctx::Clock::time_point> lastRendered_;
};

// MB/s of `bytes` sent between `start` and `now`; 0 before any time passed.
double megabytesPerSecond(std::int64_t bytes, ctx::Clock::time_point start, ctx::Clock::time_point now);

// What both progress lines keep: the bytes sent of every file, the clock
// and the throttle.
class ProgressTally {
 public:
  ProgressTally(size_t files, NowFunc now) : sent_(files, 0), now_(std::move(now)) {}
  void Start() { start_ = now_(); }
  // Records a report of the file at `index` (others are ignored); says
  // whether it is to be rendered now.
  bool Admit(size_t index, std::string_view phase, std::int64_t uploadedBytes, std::int64_t totalBytes);
  // For the last admitted report: all bytes sent, and the rate so far.
  std::int64_t TotalSent() const;
  double MegabytesPerSecond() const { return megabytesPerSecond(TotalSent(), start_, admitted_); }

 private:
  std::vector<std::int64_t> sent_;
  NowFunc now_;
  ProgressThrottle throttle_;
  ctx::Clock::time_point start_;
  ctx::Clock::time_point admitted_;
};

// The package workflow's progress line: renders the engine's reports,
// offers the status percentage to the reporter, and skips lines whose
// percentages and phase did not change. Called one report at a time.
class PackageProgress {
 public:
  struct File {
    std::string filename;
    std::int64_t fileSize = 0;
  };
  PackageProgress(std::vector<File> files, std::int64_t totalSize, StatusReporter& reporter, ProgressDisplay& display,
                  NowFunc now);

  void Start() { tally_.Start(); }
  void Report(size_t index, std::string_view phase, std::int64_t uploadedBytes, std::int64_t totalBytes);

 private:
  std::vector<File> files_;
  std::int64_t totalSize_;
  StatusReporter& reporter_;
  ProgressDisplay& display_;
  ProgressTally tally_;
  std::string lastKey_;
};

// The site workflow's progress line; every admitted report is shown.
class SiteProgress {
 public:
  SiteProgress(const std::vector<PublishedFile>& files, std::int64_t totalSize, ProgressDisplay& display,
               NowFunc now);
  void Start() { tally_.Start(); }
  void Report(size_t index, std::string_view phase, std::int64_t uploadedBytes, std::int64_t totalBytes);

 private:
  const std::vector<PublishedFile>& files_;
  std::int64_t totalSize_;
  ProgressDisplay& display_;
  ProgressTally tally_;
};

}  // namespace pelmora::publish
