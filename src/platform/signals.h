#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::platform {

// Watches the requests to stop while it lives: on POSIX SIGINT
// ("interrupt") and SIGTERM ("terminated"); on Windows the console's Ctrl+C
// ("interrupt") and Ctrl+Break, close, log-off and shut-down
// ("terminated"). The first request is handed to `onSignal` on the watcher
// thread; every later one is absorbed, so it neither reaches the callback
// nor ends the process. Only one watch may be active at a time.
class SignalWatch {
 public:
  // Installs a watch whose watcher thread `start` starts. When the thread
  // cannot start, the requests go back to their previous handlers and the
  // error is "cannot start the interrupt watch thread: <reason>".
  static sdkerrors::Result<std::unique_ptr<SignalWatch>> Start(
      std::function<void(const std::string& signalName)> onSignal, const ThreadStarter& start);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Same as Uninstall.
  ~SignalWatch();

  // Ends the watcher thread without delivering anything; requests stay
  // absorbed. Safe to call from a context callback: it never blocks.
  void StopWaiting();
  // Ends the watcher and gives the requests back to their previous handlers,
  // unless a request was delivered: then the process is ending, and later
  // requests stay absorbed until it has.
  void Uninstall();

 private:
  explicit SignalWatch(std::function<void(const std::string& signalName)> onSignal);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::platform
