#pragma once

#include <thread>

// Shared by the signal watches of both systems.
namespace pelmora::platform {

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
