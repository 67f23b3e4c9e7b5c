#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "publish/files.h"
#include "publish/outcome.h"
#include "sdkerrors/error.h"
#include "text/json.h"
#include "transfer/batch.h"

namespace pelmora::publish {

// The version of the event stream's format. It stays 1 while events and
// fields are only added; removing or renaming an event or a field, or
// changing what a field means or its type, raises it.
inline constexpr int eventsVersion = 1;

// A publication's steps as JSON lines for a program to follow: each line is
// one object with "v", "event" and "time" (UTC, milliseconds) first, written
// whole and flushed as it happens. Every method may be called from several
// threads at once. A line that cannot be written is dropped and so is every
// later one; WriteError then says why.
class EventStream {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates or truncates the file at `path`; "-" writes to `standardError`
  // instead. "open <path>: <reason>" when the file cannot be opened.
  static sdkerrors::Result<std::unique_ptr<EventStream>> Open(const std::string& path, std::ostream& standardError,
                                                              Clock now = std::chrono::system_clock::now);

  // "plan": the files in upload order with their sizes and content types,
  // the total, and for a site how many entries its excludes left out. The
  // files' names are the ones later events use.
  void Plan(const PublishedFiles& files, bool site);
  // "session": the upload session's identifier.
  void Session(const std::string& sessionID);
  // "file_start", "part_retry" and "file_done" as the engine reports them,
  // for the files of the last Plan by position.
  transfer::Observer Observer();
  // "submitted": the version and where it can be found: the version page
  // and download URLs of a package, the address of a site.
  void Submitted(const PublishedVersion& published);
  // "verified": `files` files of `bytes` bytes in all were fetched back and
  // matched what was uploaded.
  void Verified(int files, std::int64_t bytes);
  // "failed": the error as the run reports it, and its class (see
  // ErrorClassOf).
  void Failed(const std::string& error, std::string_view errorClass);

  // The first failure to write a line; empty while every line was written.
  sdkerrors::Error WriteError() const;

 private:
  EventStream(std::unique_ptr<platform::OutputFile> file, std::ostream* stream, Clock now)
      : file_(std::move(file)), stream_(stream), now_(std::move(now)) {}

  void write(const char* event, text::OrderedJSON fields);
  sdkerrors::Error writeLine(const std::string& line);
  std::string nameOf(std::size_t index) const;
  std::int64_t sizeOf(std::size_t index) const;

  struct PlannedFile {
    std::string name;
    std::int64_t size = 0;
  };

  std::unique_ptr<platform::OutputFile> file_;  // null: the stream is written
  std::ostream* stream_;
  Clock now_;
  bool site_ = false;
  std::vector<PlannedFile> files_;  // set before the upload's threads start
  mutable std::mutex mutex_;        // one line at a time; guards err_
  sdkerrors::Error err_;
};

// "2026-12-17T21:30:05.123Z".
std::string FormatEventTime(std::chrono::system_clock::time_point instant);

}  // namespace pelmora::publish
