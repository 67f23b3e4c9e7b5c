/*
 * Writes a publication's progress as JSON lines, either to a truncated file or to the given
 * standard error stream. Plan records the file names and sizes that the transfer callbacks later
 * look up by index, so it has to run before the Observer's callbacks fire. Each event then goes
 * through write, which stamps the time and serialises the line under one mutex. The first failed
 * write is kept and stops every later line.
 */
#include "publish/events.h"

#include <fmt/format.h>

#include "text/url.h"
#include "transfer/media_types.h"

namespace pelmora::publish {

namespace {

constexpr unsigned eventsFileMode = 0644;

// One entry per file, in the order given, each with its published name, its size and the content
// type chosen from the name.
text::OrderedJSON planFiles(const PublishedFiles& files) {
  text::OrderedJSON listed = text::OrderedJSON::array();
  for (const auto& file : files.files) {
    listed.push_back(
        {{"name", file.name}, {"size", file.fileSize}, {"content_type", transfer::contentTypeFor(file.name)}});
  }
  return listed;
}

}  // namespace

std::string FormatEventTime(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the time of day non-negative for instants before the
  // epoch. For example, 45,005,123 ms past a day's start gives 12, 30, 5 and 123, printed as
  // 12:30:05.123.
  const auto millis = floor<milliseconds>(instant);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss clock{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

sdkerrors::Result<std::unique_ptr<EventStream>> EventStream::Open(const std::string& path,
                                                                  std::ostream& standardError, Clock now) {
  // With "-" the stream has no file, and writeLine falls back to the standard error stream.
  if (path == "-") return std::unique_ptr<EventStream>(new EventStream(nullptr, &standardError, std::move(now)));
  // Truncated, not replaced: a reader may follow the file as it grows.
  auto file = platform::OutputFile::Open(path, platform::Existing::Truncate, eventsFileMode);
  if (!file) return file.error();
  return std::unique_ptr<EventStream>(new EventStream(std::move(*file), nullptr, std::move(now)));
}

void EventStream::Plan(const PublishedFiles& files, bool site) {
  site_ = site;
  // The names and sizes are copied, so the callbacks can look them up by position without the
  // caller's list staying alive.
  files_.clear();
  for (const auto& file : files.files) files_.push_back({file.name, file.fileSize});
  text::OrderedJSON fields{{"files", planFiles(files)}, {"total_bytes", files.totalSize}};
  if (site) fields["excluded_count"] = files.excluded.size();
  write("plan", std::move(fields));
}

void EventStream::Session(const std::string& sessionID) { write("session", {{"id", sessionID}}); }

// Each callback captures this, so the observer must not be used after the EventStream is
// destroyed. An index outside the last Plan yields an empty name and a size of 0.
transfer::Observer EventStream::Observer() {
  return transfer::Observer{
      .FileStarted =
          [this](std::size_t index) {
            write("file_start", {{"file", nameOf(index)}, {"size", sizeOf(index)}});
          },
      .PartRetried =
          [this](std::size_t index, int part, int attempt, const std::string& reason) {
            write("part_retry", {{"file", nameOf(index)}, {"part", part}, {"attempt", attempt}, {"reason", reason}});
          },
      .FileDone =
          [this](std::size_t index, const transfer::UploadedFile& file) {
            text::OrderedJSON fields{{"file", nameOf(index)}, {"bytes", file.Bytes}, {"task_id", file.TaskID}};
            if (!file.Sha256.empty()) fields["sha256"] = file.Sha256;
            write("file_done", std::move(fields));
          },
  };
}

void EventStream::Submitted(const PublishedVersion& published) {
  text::OrderedJSON fields{{"version_id", published.Submitted.VersionID},
                           {"version_number", published.VersionNumber},
                           {"channel", published.Channel}};
  // site_ comes from the last Plan, so Submitted reports either a site address or a package's
  // pages according to how the files were planned.
  if (site_) {
    fields["site_url"] = text::WithoutUserInfo(published.Submitted.SiteURL);
  } else {
    fields["version_page"] = published.VersionPage;
    fields["download_urls"] = published.DownloadURLs;
  }
  write("submitted", std::move(fields));
}

void EventStream::Verified(int files, std::int64_t bytes) { write("verified", {{"files", files}, {"bytes", bytes}}); }

void EventStream::Failed(const std::string& error, std::string_view errorClass) {
  write("failed", {{"error", error}, {"class", errorClass}});
}

sdkerrors::Error EventStream::WriteError() const {
  std::lock_guard lock(mutex_);
  return err_;
}

void EventStream::write(const char* event, text::OrderedJSON fields) {
  // Stamped under the lock, so the times in the stream never go back.
  std::lock_guard lock(mutex_);
  // After the first failure every later event is dropped, which keeps err_ at that first error.
  if (err_) return;
  text::OrderedJSON line{{"v", eventsVersion}, {"event", event}, {"time", FormatEventTime(now_())}};
  // The event's own fields are merged after v, event and time.
  line.update(fields);
  err_ = writeLine(text::EncodeJSON(line, false) + "\n");
}

sdkerrors::Error EventStream::writeLine(const std::string& line) {
  if (file_) return file_->Write(line);
  // One insertion, so no other writer's text lands inside the line.
  *stream_ << line << std::flush;
  if (!*stream_) return sdkerrors::New("write standard error: failed");
  return {};
}

std::string EventStream::nameOf(std::size_t index) const {
  // An index past the planned files gives an empty name rather than failing.
  return index < files_.size() ? files_[index].name : "";
}

std::int64_t EventStream::sizeOf(std::size_t index) const { return index < files_.size() ? files_[index].size : 0; }

}  // namespace pelmora::publish
