/*
 * Forwards SIGINT and SIGTERM through a self-pipe. forwardSignal writes the signal number as one
 * byte to the write end published in activeSignalWriteEnd. The watcher thread polls that pipe's
 * read end and a per-watch wake pipe, hands the first byte's name to the callback, and returns.
 * The constructor drains stale bytes, publishes the write end, then installs the handlers.
 * Uninstall restores the saved handlers, or ignores both signals once one was delivered, then
 * unpublishes the write end and ends the watcher.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/signals.h"
#include "platform/watcher_thread.h"
#include "platform/pipes_posix.h"

namespace pelmora::platform {

namespace {

// The self-pipe the signal handler writes to. It lives as long as the
// process: a handler running on another thread may still hold its
// descriptor after a watch ends, and a closed, reused descriptor would
// receive its byte.
struct SignalPipe {
  int readEnd = -1;
  int writeEnd = -1;
};

const SignalPipe& processSignalPipe() {
  // A function-local static is built once. If MakePipe fails, both ends stay -1 and every later
  // watch installs nothing.
  static const SignalPipe shared = [] {
    int ends[2];
    SignalPipe made;
    if (MakePipe(ends)) {
      made.readEnd = ends[0];
      made.writeEnd = ends[1];
    }
    return made;
  }();
  return shared;
}

// -1 means no watch is active, and the handler then writes nothing.
std::atomic<int> activeSignalWriteEnd{-1};

extern "C" void forwardSignal(int number) {
  // The handler's write may change errno under the interrupted code, so errno is put back.
  int savedErrno = errno;
  int fd = activeSignalWriteEnd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::string signalName(int number) {
  if (number == SIGINT) return "interrupt";
  if (number == SIGTERM) return "terminated";
  return "signal " + std::to_string(number);
}

// Drops bytes a previous watch left unread, such as a second signal that arrived after its watcher
// had delivered the first.
void drain(int fd) {
  unsigned char scratch[64];
  while (read(fd, scratch, sizeof scratch) > 0) {
  }
}

}  // namespace

struct SignalWatch::State {
  std::function<void(const std::string&)> onSignal;
  int signalRead = -1;
  OwnedFD wakeRead;
  OwnedFD wakeWrite;
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  bool installed = false;
  std::atomic<bool> delivered{false};
  std::mutex uninstallMutex;
  std::thread watcher;

  void watch() {
    pollfd fds[2] = {{signalRead, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is checked first, so a stop wins over a signal that is pending at the same
      // moment.
      if (fds[1].revents != 0) return;
      unsigned char number = 0;
      // A failed read goes back to polling.
      if ((fds[0].revents & POLLIN) != 0 && read(signalRead, &number, 1) == 1) {
        // Set before the callback, so an Uninstall that runs during or after it ignores the
        // signals instead of restoring them.
        delivered.store(true);
        onSignal(signalName(number));
        return;
      }
    }
  }
};

SignalWatch::SignalWatch(std::function<void(const std::string&)> onSignal) : state_(std::make_unique<State>()) {
  state_->onSignal = std::move(onSignal);
  const SignalPipe& signals = processSignalPipe();
  int wake[2];
  // Without both pipes, `installed` stays false and no handler is touched.
  if (signals.readEnd < 0 || !MakePipe(wake)) return;
  state_->wakeRead.reset(wake[0]);
  state_->wakeWrite.reset(wake[1]);

  drain(signals.readEnd);
  // Published before the handlers go in, so the first signal already finds a descriptor.
  activeSignalWriteEnd.store(signals.writeEnd);
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted on other threads resume.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &state_->previousInterrupt);
  sigaction(SIGTERM, &action, &state_->previousTerminate);
  state_->signalRead = signals.readEnd;
  state_->installed = true;
}

sdkerrors::Result<std::unique_ptr<SignalWatch>> SignalWatch::Start(std::function<void(const std::string&)> onSignal,
                                                                   const ThreadStarter& start) {
  std::unique_ptr<SignalWatch> watch(new SignalWatch(std::move(onSignal)));
  State& state = *watch->state_;
  return StartWatcher(std::move(watch), state, start);
}

SignalWatch::~SignalWatch() { Uninstall(); }

void SignalWatch::StopWaiting() {
  if (state_->wakeWrite.get() < 0) return;
  unsigned char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(state_->wakeWrite.get(), &byte, 1);
}

void SignalWatch::Uninstall() {
  // The lock serialises an explicit Uninstall with the destructor's. The `installed` flag makes
  // the handler work run once, while the stop and the thread end run on every call.
  std::lock_guard lock(state_->uninstallMutex);
  if (state_->installed) {
    if (state_->delivered.load()) {
      // The process is winding down for good: a late request must not end
      // it in the middle of writing its last words.
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_IGN);
    } else {
      sigaction(SIGINT, &state_->previousInterrupt, nullptr);
      sigaction(SIGTERM, &state_->previousTerminate, nullptr);
    }
    activeSignalWriteEnd.store(-1);
    state_->installed = false;
  }
  StopWaiting();
  EndWatcherThread(state_->watcher);
}

}  // namespace pelmora::platform
