/*
 * Each enabled Logger owns a heap State with the file's path, a BufferedFile, a mutex, a context
 * flag and the first write error; a default Logger has no State, and every method then returns at
 * once. NewAt makes and prunes the logs directory, then opens the file for appending. Log and
 * WriteContext hand whole lines to writeLinesLocked under the mutex, and Flush and Close go
 * through flushLocked; once writeErr is set, no further line is written and every Flush and Close
 * reports it with the path.
 */
#include "logging/logger.h"

#include <mutex>

#include "logging/buffered_file.h"
#include "logging/timestamps.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::logging {

struct Logger::State {
  // logPath is declared before writer, so it is initialised first and reads Path() while `file`
  // still owns the pointer; swapping the two fields would call Path() on a moved-from pointer.
  explicit State(std::unique_ptr<platform::OutputFile> file) : logPath(file->Path()), writer(std::move(file)) {}

  std::string logPath;
  BufferedFile writer;
  std::mutex mutex;
  bool contextWritten = false;
  sdkerrors::Error writeErr;

  // Called with `mutex` held. Each line gets its own stamp; the first
  // failure drops the rest and freezes the log.
  void writeLinesLocked(const std::vector<std::string>& texts) {
    for (const auto& entry : texts) {
      if (writeErr) return;
      std::string line = FormatLocalLogTimestamp(std::chrono::system_clock::now());
      line += ' ';
      line += text::Printable(entry);
      line += '\n';
      writeErr = writer.Write(line);
    }
  }

  sdkerrors::Error flushLocked() {
    // A flush error is kept only when no write failed before, so the first failure is the one
    // reported.
    if (auto err = writer.Flush(); err && !writeErr) writeErr = err;
    if (writeErr) return sdkerrors::Wrapf(writeErr, "failed to write command log to {}: {}", logPath, writeErr);
    return {};
  }
};

Logger::Logger() = default;
Logger::Logger(std::unique_ptr<State> state) : state_(std::move(state)) {}
Logger::Logger(Logger&&) noexcept = default;

Logger& Logger::operator=(Logger&& other) noexcept {
  if (this == &other) return *this;
  // Whoever needs the outcome closes the logger first; this only releases the file.
  if (state_) (void)Close();
  state_ = std::move(other.state_);
  return *this;
}

Logger::~Logger() {
  // As in move assignment: a destructor has no one to report to.
  if (state_) (void)Close();
}

void Logger::WriteContext(const CommandContext& context) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // The flag is set before the lines are written, so a block that fails part-way is not tried
  // again by a later call.
  if (state_->contextWritten || state_->writeErr) return;
  state_->contextWritten = true;
  state_->writeLinesLocked(formatContextLines(context));
}

void Logger::Log(std::string_view text) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->writeLinesLocked({std::string(text)});
}

sdkerrors::Error Logger::Flush() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->flushLocked();
}

sdkerrors::Error Logger::Close() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  // Close runs even when the flush failed, so the file is released either way; when both fail, the
  // flush error is returned.
  auto flushErr = state_->flushLocked();
  auto closeErr = state_->writer.Close();
  return flushErr ? flushErr : closeErr;
}

bool Logger::Enabled() const { return state_ != nullptr; }

std::string Logger::LogPath() const { return state_ ? state_->logPath : std::string(); }

sdkerrors::Result<Logger> New(const std::string& commandName, const std::string& homeDir, bool disabled) {
  return NewAt(commandName, homeDir, disabled, std::chrono::system_clock::now());
}

sdkerrors::Result<Logger> NewAt(const std::string& commandName, const std::string& homeDir, bool disabled,
                                std::chrono::system_clock::time_point startedAt) {
  if (disabled) return Logger();
  std::string logsDir = platform::JoinPath(homeDir, "logs");
  if (auto err = platform::MakeDirectories(logsDir, 0755)) {
    return sdkerrors::Wrapf(err, "failed to create log directory: {}", err);
  }
  // Pruning happens before the new file exists, so the new file is never removed and joins at most
  // 99 older logs.
  if (auto err = pruneOldLogFiles(logsDir)) return sdkerrors::Wrapf(err, "failed to prune old logs: {}", err);

  // For example "Deploy Site" becomes "deploy-site-", then the stamp from formatLogTimestamp, then
  // ".log".
  std::string fileName = normalizeCommandName(commandName) + "-" + formatLogTimestamp(startedAt) + ".log";
  std::string path = platform::JoinPath(logsDir, fileName);
  // Appending: a run started in the same millisecond shares the file.
  auto file = platform::OutputFile::Open(path, platform::Existing::Append, 0644);
  if (!file) return sdkerrors::Wrapf(file.error(), "failed to create command log: {}", file.error());
  return Logger(std::make_unique<Logger::State>(std::move(*file)));
}

std::string normalizeCommandName(std::string_view name) {
  std::string normalized;
  bool pendingDash = false;
  for (char c : text::TrimSpace(name)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) {
      pendingDash = true;
      continue;
    }
    // A dash goes only between kept characters, so leading and trailing runs vanish: "  Foo__Bar!
    // " gives "foo-bar".
    if (pendingDash && !normalized.empty()) normalized += '-';
    pendingDash = false;
    normalized += c;
  }
  return normalized.empty() ? "command" : normalized;
}

std::vector<std::string> formatContextLines(const CommandContext& context) {
  std::string files;
  for (std::size_t i = 0; i < context.Files.size(); ++i) files += (i == 0 ? "" : ", ") + context.Files[i];
  const std::string baseURL = text::WithoutUserInfo(context.BaseURL);
  std::vector<std::string> lines{"[pelmora] --- command context ---"};
  // Every pair must have the type pair<const char*, const std::string*> for the braced list to
  // deduce one element type, hence the casts on the local strings; the list order is the order of
  // the lines.
  for (auto [key, value] : {std::pair{"command", &context.Command}, std::pair{"sdkVersion", &context.SDKVersion},
                            std::pair{"cwd", &context.Cwd}, std::pair{"startedAt", &context.StartedAt},
                            std::pair{"baseUrl", static_cast<const std::string*>(&baseURL)}, std::pair{"version", &context.Version},
                            std::pair{"files", static_cast<const std::string*>(&files)},
                            std::pair{"dir", &context.Dir}}) {
    // Values that are empty or only blanks add no line, so an empty Files list writes no "files="
    // line.
    if (!text::TrimSpace(*value).empty()) lines.push_back(fmt::format("[pelmora] {}={}", key, *value));
  }
  lines.push_back("[pelmora] --- end command context ---");
  return lines;
}

}  // namespace pelmora::logging
