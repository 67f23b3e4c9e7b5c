#pragma once

#include <functional>
#include <memory>
#include <string>

// Everything that differs between operating systems lives behind this header.
namespace pelmora::platform {

// The user's home directory: $HOME, else the password database's entry for
// the current user; "" when both fail, so callers fall back to a relative path.
std::string HomeDirectory();

// Whether the descriptor refers to a terminal device.
bool IsTerminalFD(int fd);

// Watches the interrupt (SIGINT, "interrupt") and termination (SIGTERM,
// "terminated") signals while it lives. The first signal is handed to
// `onSignal` on the watcher thread; every later one is absorbed, so it
// neither reaches the callback nor ends the process. Only one watch may be
// active at a time.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(const std::string& signalName)> onSignal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Same as Uninstall.
  ~SignalWatch();

  // Ends the watcher thread without delivering anything; signals stay
  // absorbed. Safe to call from a context callback: it never blocks.
  void StopWaiting();
  // Ends the watcher and gives the signals back to their previous handlers.
  void Uninstall();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::platform
