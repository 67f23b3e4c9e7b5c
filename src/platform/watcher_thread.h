#pragma once

#include <memory>
#include <thread>

#include "platform/threads.h"
#include "sdkerrors/error.h"

// Shared by the signal watches of both systems.
namespace pelmora::platform {

// Starts the watcher thread of an installed watch. When the thread cannot
// start, the watch goes away with the error and so gives the requests back.
template <class Watch, class State>
sdkerrors::Result<std::unique_ptr<Watch>> StartWatcher(std::unique_ptr<Watch> watch, State& state,
                                                       const ThreadStarter& start) {
  if (!state.installed) return watch;
  auto watcher = StartThread(start, "the interrupt watch thread", [&state] { state.watch(); });
  if (!watcher) return watcher.error();
  state.watcher = std::move(*watcher);
  return watch;
}

// Waits for a watcher thread to end; when the watcher itself asks (from the
// callback it runs), lets it go instead.
inline void EndWatcherThread(std::thread& watcher) {
  if (!watcher.joinable()) return;
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
  } else {
    watcher.join();
  }
}

}  // namespace pelmora::platform
