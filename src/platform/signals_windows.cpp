#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/console_handler.h"
#include "platform/signals.h"
#include "platform/watcher_thread.h"

namespace pelmora::platform {

namespace {

// The event the console handler sets, and the request's name. They live as
// long as the process: the system may run the handler on its own thread
// after a watch has ended.
struct RequestSlot {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<const char*> name{nullptr};
  std::atomic<bool> watching{false};
};

RequestSlot& processRequests() {
  static RequestSlot slot;
  return slot;
}

const char* requestName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "interrupt";
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return "terminated";
  }
  return nullptr;
}

BOOL WINAPI handleConsoleEvent(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleEvent(unsigned long event) {
  RequestSlot& slot = processRequests();
  const char* name = requestName(event);
  if (name == nullptr || !slot.watching.load()) return false;
  const char* none = nullptr;
  if (slot.name.compare_exchange_strong(none, name)) SetEvent(slot.event);
  return true;
}

struct SignalWatch::State {
  std::function<void(const std::string&)> onSignal;
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool installed = false;
  std::atomic<bool> delivered{false};
  std::mutex uninstallMutex;
  std::thread watcher;

  ~State() { CloseHandle(wake); }

  void watch() {
    RequestSlot& slot = processRequests();
    // The wake-up first: when both are set, the wait reports the lower one,
    // and a watch told to stop delivers nothing.
    HANDLE waited[2] = {wake, slot.event};
    if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    delivered.store(true);
    onSignal(slot.name.load());
  }
};

SignalWatch::SignalWatch(std::function<void(const std::string&)> onSignal) : state_(std::make_unique<State>()) {
  state_->onSignal = std::move(onSignal);
  RequestSlot& slot = processRequests();
  if (slot.event == nullptr || state_->wake == nullptr) return;
  ResetEvent(slot.event);
  slot.name.store(nullptr);
  slot.watching.store(true);
  SetConsoleCtrlHandler(handleConsoleEvent, TRUE);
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
  if (state_->wake != nullptr) SetEvent(state_->wake);
}

void SignalWatch::Uninstall() {
  std::lock_guard lock(state_->uninstallMutex);
  // Once a request was delivered the process is winding down for good: the
  // handler stays and absorbs late requests until it ends.
  if (state_->installed && !state_->delivered.load()) {
    SetConsoleCtrlHandler(handleConsoleEvent, FALSE);
    processRequests().watching.store(false);
    state_->installed = false;
  }
  StopWaiting();
  EndWatcherThread(state_->watcher);
}

}  // namespace pelmora::platform
