/*
 * Runs a command's work inside a command log. The context block records the build's version, the
 * working directory, a local start time and the command's options before the work starts. After
 * the work, the log is flushed and its path is attached to any error that is returned.
 */
#include "app/run.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "logging/timestamps.h"
#include "platform/utf8_path.h"
#include "sdkerrors/values.h"

namespace pelmora::app {

namespace {

std::string workingDirectory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  // An unreadable working directory is logged as "." instead of failing the command.
  if (error) return ".";
  return platform::UTF8FromPath(cwd);
}

logging::CommandContext commandContext(const std::string& commandName, const RunOptions& options) {
  logging::CommandContext context;
  context.Command = commandName;
  context.SDKVersion = std::string(buildinfo::Version());
  context.Cwd = workingDirectory();
  context.StartedAt = logging::FormatLocalRFC3339(std::chrono::system_clock::now());
  context.BaseURL = options.BaseURL;
  context.Version = options.Version;
  context.Files = options.Files;
  context.Dir = options.Dir;
  return context;
}

}  // namespace

sdkerrors::Error RunLoggedCommand(ctx::Context context, std::ostream& out, std::string commandName, LoggedWork work,
                                  RunOptions options) {
  auto created = logging::New(commandName, options.Config.HomeDir, options.Config.NoLog);
  if (!created.ok()) return created.error();
  // Closed when this scope ends, after the result is formed.
  logging::Logger logger = std::move(created).value();
  logger.WriteContext(commandContext(commandName, options));

  // The work gets the caller's context as it is. When the work returns no error but the context
  // has ended, the context's cause becomes the result.
  sdkerrors::Error result = work(context, logger);
  // A work that gave up quietly on cancellation still reports why.
  if (!result && context.Done()) result = context.Cause();

  // The flush runs on both paths. After a failed work, a flush error only becomes a detail under
  // the work's error. After a successful work, the flush error is the error returned.
  auto flushErr = logger.Flush();
  if (result) {
    std::vector<std::string> details;
    if (flushErr) details.push_back(flushErr.Message());
    return sdkerrors::WithLogPath(result, logger.LogPath(), details);
  }
  if (flushErr) return sdkerrors::WithLogPath(flushErr, logger.LogPath());
  // When the logger has no path, nothing is printed, even with Debug on.
  if (options.Config.Debug && !logger.LogPath().empty()) {
    out << fmt::format("[pelmora] Log: {}\n", logger.LogPath());
    out.flush();
  }
  return {};
}

}  // namespace pelmora::app
