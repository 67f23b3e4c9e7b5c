#include "publish/progress.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include <fmt/format.h>

#include "publish/status_reporter.h"
#include "text/quote.h"

namespace pelmora::publish {

namespace {

constexpr auto renderInterval = std::chrono::milliseconds(200);

std::int64_t capped(std::int64_t sent, std::int64_t size) { return size > 0 ? std::min(sent, size) : sent; }

int percentOf(std::int64_t sent, std::int64_t size, std::int64_t scale) {
  std::int64_t divisor = size > 0 ? size : 1;
  return static_cast<int>(std::clamp<std::int64_t>(capped(sent, size) * scale / divisor, 0, scale));
}

}  // namespace

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1024 / 1024);
}

RenderedProgress renderProgress(std::int64_t totalSent, std::int64_t totalSize, const std::string& filename,
                                std::int64_t fileSent, std::int64_t fileSize) {
  int totalPercent = percentOf(totalSent, totalSize, 100);
  int filePercent = percentOf(fileSent, fileSize, 100);
  return RenderedProgress{
      .line = fmt::format("[pelmora] Current file: {} {}% ({}/{}) | Total: {}% ({}/{})", filename, filePercent,
                          formatBytes(fileSent), formatBytes(fileSize), totalPercent, formatBytes(totalSent),
                          formatBytes(totalSize)),
      .key = fmt::format("{}:{}:{}", filename, filePercent, totalPercent),
      .statusPercent = percentOf(totalSent, totalSize, 90),
  };
}

void ProgressDisplay::Show(const std::string& line) {
  if (logger_) logger_->Log(line);
  const std::string shown = text::PrintableLine(line);
  if (!isTTY_) {
    out_ << shown << '\n' << std::flush;
    return;
  }
  // Blanks cover what is left of a longer line drawn before.
  size_t width = shown.size();
  out_ << '\r' << shown << std::string(shownWidth_ > width ? shownWidth_ - width : 0, ' ') << std::flush;
  shownWidth_ = std::max(shownWidth_, width);
}

void ProgressDisplay::Finish() {
  if (isTTY_) out_ << '\n' << std::flush;
}

void ProgressDisplay::Abandon() {
  if (shownWidth_ > 0) Finish();
}

bool ProgressThrottle::Admit(ctx::Clock::time_point now, std::string_view phase, std::int64_t uploadedBytes,
                             std::int64_t totalBytes) {
  bool routine = phase == "uploading" && uploadedBytes < totalBytes;
  if (routine && lastRendered_ && now - *lastRendered_ < renderInterval) return false;
  lastRendered_ = now;
  return true;
}

double megabytesPerSecond(std::int64_t bytes, ctx::Clock::time_point start, ctx::Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - start).count();
  if (seconds <= 0) return 0;
  return static_cast<double>(bytes) / 1048576.0 / seconds;
}

bool ProgressTally::Admit(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                          std::int64_t totalBytes) {
  if (index >= sent_.size()) return false;
  sent_[index] = uploadedBytes;
  admitted_ = now_();
  return throttle_.Admit(admitted_, phase, uploadedBytes, totalBytes);
}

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
  if (!tally_.Admit(index, phase, uploadedBytes, totalBytes)) return;
  const File& current = files_[index];
  RenderedProgress rendered =
      renderProgress(tally_.TotalSent(), totalSize_, current.filename, uploadedBytes, current.fileSize);
  reporter_.Queue(rendered.statusPercent);
  std::string key = fmt::format("{}:{}", rendered.key, phase);
  if (key == lastKey_) return;
  lastKey_ = std::move(key);
  display_.Show(fmt::format("{} | {:.1f} MB/s | {}", rendered.line, tally_.MegabytesPerSecond(), phase));
}

SiteProgress::SiteProgress(const std::vector<PublishedFile>& files, std::int64_t totalSize, ProgressDisplay& display,
                           NowFunc now)
    : files_(files), totalSize_(totalSize), display_(display), tally_(files.size(), std::move(now)) {}

void SiteProgress::Report(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                          std::int64_t totalBytes) {
  if (!tally_.Admit(index, phase, uploadedBytes, totalBytes)) return;
  std::int64_t percent = totalSize_ == 0 ? 100 : tally_.TotalSent() * 100 / totalSize_;
  display_.Show(fmt::format("[pelmora] Uploading ({}/{}) {} ... {}% | {:.1f} MB/s | {}", index + 1, files_.size(),
                            files_[index].name, percent, tally_.MegabytesPerSecond(), phase));
}

}  // namespace pelmora::publish
