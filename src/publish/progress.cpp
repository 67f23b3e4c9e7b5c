/*
 * Builds and draws upload progress lines. renderProgress turns byte counts into a ProgressLine of
 * parts with drop orders, FitProgressLine shortens such a line for a terminal's width, and
 * ProgressDisplay writes it to the log and to standard output, redrawing in place on a terminal.
 * ProgressTally records each file's latest byte count and asks ProgressThrottle whether a report
 * is drawn now. PackageProgress and SiteProgress sit on top of these; the package one also queues
 * a status percentage for the StatusReporter and skips lines that did not change.
 */
#include "publish/progress.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <numeric>

#include <fmt/format.h>

#include "platform/terminal.h"
#include "publish/status_reporter.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace pelmora::publish {

namespace {

// The least time between two routine redraws, used by ProgressThrottle::Admit.
constexpr auto renderInterval = std::chrono::milliseconds(200);

// Below this a name says too little; parts of the line go first.
constexpr std::size_t readableNameColumns = 16;

// Caps only when the size is positive; with size 0 the sent count is returned as it is.
std::int64_t capped(std::int64_t sent, std::int64_t size) { return size > 0 ? std::min(sent, size) : sent; }

// A size of 0 or less divides by 1, and the clamp keeps the result within 0 to scale: sent 300 of
// size 200 gives 100, and sent 5 of size 0 gives 500 clamped to 100.
int percentOf(std::int64_t sent, std::int64_t size, std::int64_t scale) {
  std::int64_t divisor = size > 0 ? size : 1;
  return static_cast<int>(std::clamp<std::int64_t>(capped(sent, size) * scale / divisor, 0, scale));
}

// The line with `name` and without the parts whose order is `dropped` or below.
std::string joined(const ProgressLine& line, std::string_view name, int dropped) {
  std::string text = line.lead;
  text += name;
  for (const auto& part : line.parts) {
    // Order 0 is always kept, and with `dropped` 0 every part is kept.
    if (part.dropOrder == 0 || part.dropOrder > dropped) text += part.text;
  }
  return text;
}

}  // namespace

// The unfitted line, with the raw name and every part; the log gets this form.
std::string ProgressLine::Full() const { return joined(*this, name, 0); }

std::string FitProgressLine(const ProgressLine& line, int columns) {
  // The name is made printable before its width is measured in display columns.
  const std::string name = text::PrintableLine(line.name);
  const std::size_t nameWidth = text::DisplayWidth(name);
  // One column is kept free; a width of 0 or less leaves a budget of 0.
  const std::size_t budget = static_cast<std::size_t>(std::max(columns - 1, 0));
  int lastOrder = 0;
  for (const auto& part : line.parts) lastOrder = std::max(lastOrder, part.dropOrder);
  std::size_t room = 0;
  // Each pass leaves out every part whose order is at most `dropped`. With 80 columns (budget 79),
  // others 60 wide and a 40-column name, room is 19 ≥ min(40, 16), so the first pass returns the
  // line with ShortenMiddle(name, 19).
  for (int dropped = 0; dropped <= lastOrder; ++dropped) {
    std::size_t others = text::DisplayWidth(joined(line, "", dropped));
    room = budget > others ? budget - others : 0;
    if (room >= std::min(nameWidth, readableNameColumns)) {
      return joined(line, text::ShortenMiddle(name, room), dropped);
    }
  }
  // Even with every droppable part gone the name lacked readable room; the shortest form is cut to
  // the budget.
  return std::string(text::CutToWidth(joined(line, text::ShortenMiddle(name, room), lastOrder), budget));
}

std::string formatBytes(std::int64_t bytes) {
  // 1536 gives "1.5 KB"; negative counts also take the "B" form.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1024 / 1024);
}

RenderedProgress renderProgress(std::int64_t totalSent, std::int64_t totalSize, const std::string& filename,
                                std::int64_t fileSent, std::int64_t fileSize) {
  // The line shows percentages out of 100 while statusPercent is computed on a 0 to 90 scale.
  int totalPercent = percentOf(totalSent, totalSize, 100);
  int filePercent = percentOf(fileSent, fileSize, 100);
  return RenderedProgress{
      .line = {.lead = "[pelmora] Current file: ",
               .name = filename,
               .parts = {{fmt::format(" {}%", filePercent)},
                         {fmt::format(" ({}/{})", formatBytes(fileSent), formatBytes(fileSize)), dropFileBytes},
                         {fmt::format(" | Total: {}% ({}/{})", totalPercent, formatBytes(totalSent),
                                      formatBytes(totalSize)),
                          dropTotals}}},
      .key = fmt::format("{}:{}:{}", filename, filePercent, totalPercent),
      .statusPercent = percentOf(totalSent, totalSize, 90),
  };
}

ProgressDisplay::ProgressDisplay(logging::Logger* logger, std::ostream& out, bool isTTY)
    : logger_(logger), out_(out), isTTY_(isTTY) {
  // Only a terminal on std::cout gets a TerminalWidth; otherwise columns_ stays empty, the width
  // counts as unknown and whole lines are drawn.
  if (!isTTY || &out != &std::cout) return;
  terminal_ = std::make_unique<platform::TerminalWidth>();
  // The raw pointer stays valid while terminal_ holds the object, which lasts as long as this
  // display.
  columns_ = [terminal = terminal_.get()] { return terminal->Columns(); };
}

ProgressDisplay::ProgressDisplay(logging::Logger* logger, std::ostream& out, bool isTTY, ColumnsFunc columns)
    : logger_(logger), out_(out), isTTY_(isTTY), columns_(std::move(columns)) {}

ProgressDisplay::~ProgressDisplay() = default;

void ProgressDisplay::Show(const ProgressLine& line) {
  const std::string full = line.Full();
  if (logger_) logger_->Log(full);
  if (!isTTY_) {
    // Off a terminal each update is its own line and nothing is redrawn.
    out_ << text::PrintableLine(full) << '\n' << std::flush;
    return;
  }
  int columns = columns_ ? columns_() : 0;
  const std::string shown = columns > 0 ? FitProgressLine(line, columns) : text::PrintableLine(full);
  // Blanks cover what is left of a longer line drawn before, up to the
  // terminal's edge.
  size_t width = text::DisplayWidth(shown);
  // shownWidth_ is the widest line so far, capped at columns - 1 so the padding cannot wrap: after
  // 70 columns, a 50-column line gets 20 blanks.
  size_t cover = columns > 0 ? std::min(shownWidth_, static_cast<size_t>(columns - 1)) : shownWidth_;
  out_ << '\r' << shown << std::string(cover > width ? cover - width : 0, ' ') << std::flush;
  shownWidth_ = std::max(shownWidth_, width);
}

void ProgressDisplay::Finish() {
  // Off a terminal every line already ended with a newline.
  if (isTTY_) out_ << '\n' << std::flush;
}

void ProgressDisplay::Abandon() {
  // shownWidth_ grows only on the terminal path, so nothing is written before the first in-place
  // draw.
  if (shownWidth_ > 0) Finish();
}

bool ProgressThrottle::Admit(ctx::Clock::time_point now, std::string_view phase, std::int64_t uploadedBytes,
                             std::int64_t totalBytes) {
  // Only mid-transfer "uploading" reports are throttled; any other report, and the first one, is
  // admitted and restarts the interval. Admitted at 0 ms, a routine report at 150 ms is refused
  // and one at 210 ms admitted.
  bool routine = phase == "uploading" && uploadedBytes < totalBytes;
  if (routine && lastRendered_ && now - *lastRendered_ < renderInterval) return false;
  lastRendered_ = now;
  return true;
}

double megabytesPerSecond(std::int64_t bytes, ctx::Clock::time_point start, ctx::Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - start).count();
  // No elapsed time, or a clock that went back, gives 0 rather than a division by zero.
  if (seconds <= 0) return 0;
  return static_cast<double>(bytes) / 1048576.0 / seconds;
}

bool ProgressTally::Admit(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                          std::int64_t totalBytes) {
  // An index past the files is neither recorded nor drawn.
  if (index >= sent_.size()) return false;
  // The latest count replaces the previous one, and the time is recorded even when the throttle
  // then refuses the report.
  sent_[index] = uploadedBytes;
  admitted_ = now_();
  return throttle_.Admit(admitted_, phase, uploadedBytes, totalBytes);
}

// The sum of each file's latest count.
std::int64_t ProgressTally::TotalSent() const { return std::accumulate(sent_.begin(), sent_.end(), std::int64_t{0}); }

PackageProgress::PackageProgress(std::vector<File> files, std::int64_t totalSize, StatusReporter& reporter,
                                 ProgressDisplay& display, NowFunc now)
    : files_(std::move(files)),
      totalSize_(totalSize),
      reporter_(reporter),
      display_(display),
      tally_(files_.size(), std::move(now)) {}

void PackageProgress::Report(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                             std::int64_t totalBytes) {
  // A refused report is still counted in the tally, so the next drawn total includes it.
  if (!tally_.Admit(index, phase, uploadedBytes, totalBytes)) return;
  // The index is within files_ because the tally was sized from files_.size(), which works since
  // files_ is declared before tally_ and is filled first.
  const File& current = files_[index];
  RenderedProgress rendered =
      renderProgress(tally_.TotalSent(), totalSize_, current.filename, uploadedBytes, current.fileSize);
  // The status percentage is queued before the repeat check, so it is offered even when the line
  // is not redrawn.
  reporter_.Queue(rendered.statusPercent);
  std::string key = fmt::format("{}:{}", rendered.key, phase);
  // Speed is not part of the key, so a change in speed alone does not redraw the line.
  if (key == lastKey_) return;
  lastKey_ = std::move(key);
  ProgressLine& line = rendered.line;
  line.parts.push_back({fmt::format(" | {:.1f} MB/s", tally_.MegabytesPerSecond()), dropSpeed});
  line.parts.push_back({fmt::format(" | {}", phase), dropPhase});
  display_.Show(line);
}

// files_ holds a reference, so the caller's vector must outlive this object.
SiteProgress::SiteProgress(const std::vector<PublishedFile>& files, std::int64_t totalSize, ProgressDisplay& display,
                           NowFunc now)
    : files_(files), totalSize_(totalSize), display_(display), tally_(files.size(), std::move(now)) {}

void SiteProgress::Report(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                          std::int64_t totalBytes) {
  if (!tally_.Admit(index, phase, uploadedBytes, totalBytes)) return;
  // An empty total shows 100%; 3 MiB of 4 MiB sent shows 75%.
  std::int64_t percent = totalSize_ == 0 ? 100 : tally_.TotalSent() * 100 / totalSize_;
  // The count is 1-based: index 0 of 3 files shows "(1/3)".
  display_.Show({.lead = fmt::format("[pelmora] Uploading ({}/{}) ", index + 1, files_.size()),
                 .name = files_[index].name,
                 .parts = {{fmt::format(" ... {}%", percent)},
                           {fmt::format(" | {:.1f} MB/s", tally_.MegabytesPerSecond()), dropSpeed},
                           {fmt::format(" | {}", phase), dropPhase}}});
}

}  // namespace pelmora::publish
