/*
 * Reads and clears the record that a failed after-exit swap leaves beside the executable, and
 * turns it into a one-line notice. TakeUnfinishedUpgrade finds the record through
 * failedUpgradeRecordPath, reads at most 4096 bytes of it without following a symbolic link,
 * ignores whether removing it succeeds, and splits it at the first newline into version and
 * reason.
 */
#include "update/unfinished.h"

#include <array>

#include <fmt/format.h>

#include "platform/files.h"
#include "text/quote.h"

namespace pelmora::update {

namespace {

// A reason is a sentence or two; anything past this is not worth reading.
constexpr size_t recordLimit = 4096;

// Nothing for a missing, unopenable, non-regular or unreadable file. ReadAt is given the running
// offset, and the loop stops at end of file or once the buffer is full, so a longer record is cut
// at recordLimit bytes.
std::optional<std::string> readRecord(const std::string& path) {
  auto file = platform::File::OpenReadNoFollow(path);
  if (!file) return std::nullopt;
  auto info = (*file)->Info();
  if (!info || !info->Regular) return std::nullopt;
  std::array<char, recordLimit> buffer;
  size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = (*file)->ReadAt(buffer.data() + filled, buffer.size() - filled, static_cast<std::int64_t>(filled));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    filled += *n;
  }
  return std::string(buffer.data(), filled);
}

}  // namespace

std::string failedUpgradeRecordPath(std::string_view executable) {
  return std::string(executable) + ".pelmora-update-failed";
}

std::optional<UnfinishedUpgrade> TakeUnfinishedUpgrade(std::string_view executable) {
  std::string path = failedUpgradeRecordPath(executable);
  auto record = readRecord(path);
  if (!record) return std::nullopt;
  // Reported once: a record that stays would be reported by every upgrade.
  (void)platform::RemoveFile(path);
  // A record without a newline is all version with an empty reason; otherwise the version is the
  // trimmed text before the first newline and the reason the trimmed text from it on.
  size_t lineEnd = record->find('\n');
  if (lineEnd == std::string::npos) lineEnd = record->size();
  return UnfinishedUpgrade{.Version = text::TrimSpace(std::string_view(*record).substr(0, lineEnd)),
                           .Reason = text::TrimSpace(std::string_view(*record).substr(lineEnd))};
}

std::string UnfinishedUpgradeNotice(const UnfinishedUpgrade& unfinished) {
  return fmt::format("the last upgrade to {} did not finish: {}", text::PrintableLine(unfinished.Version),
                     text::PrintableLine(unfinished.Reason));
}

}  // namespace pelmora::update
