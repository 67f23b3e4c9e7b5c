#include <system_error>

#include "platform/process.h"
#include "platform/replace.h"
#include "text/quote.h"
#include "update/replace_windows.h"
#include "update/service.h"

namespace pelmora::update {

namespace {

// On POSIX a running program keeps its open file, so the verified download
// can take the executable's name at once, atomically.
sdkerrors::Result<bool> renameOver(const std::filesystem::path& current, const std::filesystem::path& update) {
  if (auto err = platform::CopyModeAndGroup(current.string(), update.string())) return err;
  std::error_code error;
  std::filesystem::rename(update, current, error);
  if (error) return sdkerrors::Errorf("rename {} {}: {}", update.string(), current.string(), error.message());
  return false;
}

}  // namespace

sdkerrors::Result<std::filesystem::path> resolvedExecutablePath() {
  auto reported = platform::ExecutablePath();
  if (!reported) return reported.error();
  std::filesystem::path path = *reported;
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (!error) return resolved;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return sdkerrors::Errorf("make {} absolute: {}", path.string(), error.message());
  return absolute;
}

sdkerrors::Result<std::string> binaryVersion(const ctx::Context& context, const std::filesystem::path& path,
                                             ctx::Clock::duration limit) {
  auto started = platform::ChildProcess::Start(path.string(), {"--sdk-version"});
  if (!started) return started.error();
  platform::ChildProcess& child = **started;
  auto probe = ctx::WithTimeoutCause(context, limit, sdkerrors::Errorf("{} did not report its version in time", path.string()));
  // Unregistered before the child is released, so Kill never outlives it.
  ctx::Registration stop = probe.context.OnDone([&child] { child.Kill(); });

  auto output = child.ReadOutput();
  auto status = child.Wait();
  if (context.Done()) return context.Cause();
  if (probe.context.Done()) return probe.context.Cause();
  if (!output) return output.error();
  if (!status) return status.error();
  if (status->Signal != 0) return sdkerrors::Errorf("{} ended by signal {}", path.string(), status->Signal);
  if (status->Code != 0) return sdkerrors::Errorf("{} exited with status {}", path.string(), status->Code);
  return text::TrimSpace(*output);
}

sdkerrors::Result<bool> replaceExecutable(const std::filesystem::path& current, const std::filesystem::path& update,
                                          std::string_view version) {
  if (platform::RunningExecutableIsLocked()) return replaceWithScript(current, update, version);
  return renameOver(current, update);
}

}  // namespace pelmora::update
