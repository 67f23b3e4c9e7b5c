/*
 * Finds the running program's real path, asks a candidate binary for its version under a time
 * limit, and swaps the program for a verified download. The swap is a rename done now when the
 * running file is not locked, or is handed to a PowerShell script that finishes after exit. The
 * returned bool tells the caller which of the two happened.
 */
#include <system_error>

#include "platform/process.h"
#include "platform/replace.h"
#include "platform/utf8_path.h"
#include "text/quote.h"
#include "update/replace_windows.h"
#include "update/service.h"

namespace pelmora::update {

namespace {

// On POSIX a running program keeps its open file, so the verified download
// can take the executable's name at once, atomically.
sdkerrors::Result<bool> renameOver(const std::filesystem::path& current, const std::filesystem::path& update) {
  const std::string from = platform::UTF8FromPath(update), to = platform::UTF8FromPath(current);
  // Any failure here returns before the rename, leaving the installed program as it was.
  if (auto err = platform::CopyModeAndGroup(to, from)) return err;
  std::error_code error;
  std::filesystem::rename(update, current, error);
  if (error) return sdkerrors::Errorf("rename {} {}: {}", from, to, error.message());
  // False: the swap is already complete, and nothing waits for this process to exit.
  return false;
}

}  // namespace

sdkerrors::Result<std::filesystem::path> resolvedExecutablePath() {
  auto reported = platform::ExecutablePath();
  if (!reported) return reported.error();
  std::error_code error;
  // canonical resolves symlinks, so the later rename replaces the real program rather than a link
  // to it. It fails for a path that does not exist, and then the unresolved absolute path is used.
  auto resolved = std::filesystem::canonical(platform::PathFromUTF8(*reported), error);
  if (!error) return resolved;
  auto absolute = std::filesystem::absolute(platform::PathFromUTF8(*reported), error);
  if (error) return sdkerrors::Errorf("make {} absolute: {}", *reported, error.message());
  return absolute;
}

sdkerrors::Result<std::string> binaryVersion(const ctx::Context& context, const std::filesystem::path& path,
                                             ctx::Clock::duration limit) {
  const std::string program = platform::UTF8FromPath(path);
  auto started = platform::ChildProcess::Start(program, {"--sdk-version"});
  if (!started) return started.error();
  platform::ChildProcess& child = **started;
  auto probe =
      ctx::WithTimeoutCause(context, limit, sdkerrors::Errorf("{} did not report its version in time", program));
  // Unregistered before the child is released, so Kill never outlives it.
  ctx::Registration stop = probe.context.OnDone([&child] { child.Kill(); });

  // The child's output is read to its end before Wait reaps it.
  auto output = child.ReadOutput();
  auto status = child.Wait();
  // The outer context is checked before the probe's own deadline, and both before the exit status.
  // So a child killed by the timeout reports "did not report its version in time" instead of
  // "ended by signal".
  if (context.Done()) return context.Cause();
  if (probe.context.Done()) return probe.context.Cause();
  if (!output) return output.error();
  if (!status) return status.error();
  if (status->Signal != 0) return sdkerrors::Errorf("{} ended by signal {}", program, status->Signal);
  if (status->Code != 0) return sdkerrors::Errorf("{} exited with status {}", program, status->Code);
  // The reported version is trimmed, so a trailing newline does not break the comparison with the
  // manifest.
  return text::TrimSpace(*output);
}

sdkerrors::Result<bool> replaceExecutable(const std::filesystem::path& current, const std::filesystem::path& update,
                                          std::string_view version) {
  // Where the running executable is locked, the swap is left to a script after exit (true).
  // Otherwise the download is renamed over it now (false).
  if (platform::RunningExecutableIsLocked()) return replaceWithScript(current, update, version);
  return renameOver(current, update);
}

}  // namespace pelmora::update
