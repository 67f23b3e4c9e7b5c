/*
 * Collector threads call received and outputEnded and the reaper calls childEnded; each updates
 * state under mu_ and notifies changed_, which WaitForOutput and Wait sleep on until deadline_.
 */
#include "support/process.h"

namespace pelmora::testsupport {

using Clock = std::chrono::steady_clock;

void Process::received(size_t stream, const char* bytes, size_t size) {
  std::lock_guard lock(mu_);
  (stream == 0 ? output_ : errors_).append(bytes, size);
  changed_.notify_all();
}

void Process::outputEnded() {
  std::lock_guard lock(mu_);
  --openOutputs_;
  changed_.notify_all();
}

void Process::childEnded(int exitCode) {
  std::lock_guard lock(mu_);
  exitCode_ = exitCode;
  ended_ = true;
  changed_.notify_all();
}

std::string Process::WaitForOutput(const std::string& text) {
  std::unique_lock lock(mu_);
  changed_.wait_until(lock, deadline_, [&] {
    return output_.find(text) != std::string::npos || errors_.find(text) != std::string::npos || openOutputs_ == 0;
  });
  // Only standard output is returned, even when the text turned up in the error output.
  return output_;
}

ProcessResult Process::Wait() {
  std::unique_lock lock(mu_);
  // After a time-out the child's group is killed and the waits for the reaper and for every
  // collector have no deadline, so the result keeps all output gathered before the kill.
  if (!changed_.wait_until(lock, deadline_, [this] { return ended_ && openOutputs_ == 0; })) {
    timedOut_ = true;
    killAll();
    changed_.wait(lock, [this] { return ended_; });
    // Something the kill did not reach may still hold an output open.
    wakeCollectors();
    changed_.wait(lock, [this] { return openOutputs_ == 0; });
  }
  return {.exitCode = exitCode_, .timedOut = timedOut_, .out = output_, .err = errors_};
}

std::string Process::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

std::string Process::Errors() {
  std::lock_guard lock(mu_);
  return errors_;
}

ProcessResult RunProcess(const ProcessSpec& spec, const std::string& input) {
  Process process(spec);
  process.Write(input);
  process.CloseInput();
  return process.Wait();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto giveUp = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pelmora::testsupport
