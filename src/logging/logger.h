#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "sdkerrors/error.h"

namespace pelmora::logging {

// The values of the block that opens every command log.
struct CommandContext {
  std::string Command;
  std::string SDKVersion;
  std::string Cwd;
  std::string StartedAt;
  std::string BaseURL;
  std::string Version;
  std::vector<std::string> Files;
  std::string Dir;
};

// The log of one command run. Safe to use from several threads: each call
// writes whole lines under one lock. Lines are buffered and reach the file
// on Flush (or when the buffer fills); the first write error freezes the
// log and is reported by every later Flush and Close.
//
// A default-constructed Logger is disabled: it accepts every call and does
// nothing, cheaply. A Logger is closed, at the latest, when destroyed.
class Logger {
 public:
  Logger();
  Logger(Logger&&) noexcept;
  Logger& operator=(Logger&&) noexcept;
  ~Logger();

  // Writes the context block; only the first call per logger has an effect.
  void WriteContext(const CommandContext& context);
  // Writes one line: the local time stamp, a blank and `text`.
  void Log(std::string_view text);
  // Formats the line only when the logger is enabled.
  template <class... Args>
  void Logf(fmt::format_string<Args...> format, Args&&... args) {
    if (Enabled()) Log(fmt::format(format, std::forward<Args>(args)...));
  }
  // Pushes buffered lines to the file: "failed to write command log to
  // <path>: <cause>" once any write has failed.
  sdkerrors::Error Flush();
  // Flushes and closes the file. Must not race with further writes.
  sdkerrors::Error Close();

  bool Enabled() const;
  // The log file's full path; empty when disabled.
  std::string LogPath() const;

 private:
  struct State;
  explicit Logger(std::unique_ptr<State> state);
  friend sdkerrors::Result<Logger> NewAt(const std::string&, const std::string&, bool,
                                         std::chrono::system_clock::time_point);
  std::unique_ptr<State> state_;
};

// Opens a new log "<command>-YYYYMMDD-hhmmss-mmm.log" in "logs" under
// `homeDir`, after pruning that directory to 99 older logs. With `disabled`
// nothing is created and a disabled logger is returned.
sdkerrors::Result<Logger> New(const std::string& commandName, const std::string& homeDir, bool disabled);

// Like New, with the file name taken from `startedAt` instead of now.
sdkerrors::Result<Logger> NewAt(const std::string& commandName, const std::string& homeDir, bool disabled,
                                std::chrono::system_clock::time_point startedAt);

// The command name as used in log file names: lower-case a-z and 0-9, every
// run of other characters one "-", none at the ends; "command" when empty.
std::string normalizeCommandName(std::string_view name);

// The lines of the context block, without time stamps.
std::vector<std::string> formatContextLines(const CommandContext& context);

// Removes the oldest "*.log" files of `dir` until at most 99 remain.
sdkerrors::Error pruneOldLogFiles(const std::string& dir);

}  // namespace pelmora::logging
