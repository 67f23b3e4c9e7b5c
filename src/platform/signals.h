#pragma once

#include <functional>
#include <memory>
#include <string>

namespace pelmora::platform {

// Watches the requests to stop while it lives: on POSIX SIGINT
// ("interrupt") and SIGTERM ("terminated"); on Windows the console's Ctrl+C
// ("interrupt") and Ctrl+Break, close, log-off and shut-down
// ("terminated"). The first request is handed to `onSignal` on the watcher
// thread; every later one is absorbed, so it neither reaches the callback
// nor ends the process. Only one watch may be active at a time.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(const std::string& signalName)> onSignal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Same as Uninstall.
  ~SignalWatch();

  // Ends the watcher thread without delivering anything; requests stay
  // absorbed. Safe to call from a context callback: it never blocks.
  void StopWaiting();
  // Ends the watcher and gives the requests back to their previous handlers.
  void Uninstall();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::platform
