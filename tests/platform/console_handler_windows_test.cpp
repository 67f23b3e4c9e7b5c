#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console_handler.h"
#include "platform/signals.h"

// The console delivers its events only to programs attached to it, which
// tests under a pipe are not: most tests call the handler as the console
// would, and one makes a console of its own.
namespace pelmora::platform {
namespace {

// The names a watch handed to its callback.
class Received {
 public:
  void Add(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      names_.push_back(name);
    }
    arrived_.notify_all();
  }
  // The first name, once one arrives; "" after 10 s without one.
  std::string First() {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !names_.empty(); });
    return names_.empty() ? "" : names_.front();
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> names_;
};

std::unique_ptr<SignalWatch> startWatch(std::function<void(const std::string&)> onSignal) {
  auto watch = SignalWatch::Start(std::move(onSignal), SystemThread);
  if (!watch) throw std::runtime_error(watch.error().Message());
  return std::move(*watch);
}

TEST(ConsoleHandlerTest, CtrlCInterruptsAndTheOtherStopEventsTerminate) {
  const std::pair<DWORD, const char*> cases[] = {
      {CTRL_C_EVENT, "interrupt"},       {CTRL_BREAK_EVENT, "terminated"},    {CTRL_CLOSE_EVENT, "terminated"},
      {CTRL_LOGOFF_EVENT, "terminated"}, {CTRL_SHUTDOWN_EVENT, "terminated"},
  };
  for (const auto& [event, name] : cases) {
    SCOPED_TRACE(name);
    Received received;
    auto watch = startWatch([&](const std::string& signal) { received.Add(signal); });
    EXPECT_TRUE(HandleConsoleEvent(event));
    EXPECT_EQ(received.First(), name);
  }
}

TEST(ConsoleHandlerTest, TheFirstRequestIsDeliveredAndLaterOnesAbsorbed) {
  Received received;
  auto watch = startWatch([&](const std::string& signal) { received.Add(signal); });
  EXPECT_TRUE(HandleConsoleEvent(CTRL_BREAK_EVENT));
  EXPECT_TRUE(HandleConsoleEvent(CTRL_C_EVENT));
  EXPECT_EQ(received.First(), "terminated");
  EXPECT_TRUE(HandleConsoleEvent(CTRL_CLOSE_EVENT));
  watch->Uninstall();  // the watcher has ended: nothing can arrive later
  EXPECT_EQ(received.All(), std::vector<std::string>{"terminated"});
  EXPECT_TRUE(HandleConsoleEvent(CTRL_C_EVENT)) << "the process is ending: still absorbed";
}

TEST(ConsoleHandlerTest, AStoppedWatchStillAbsorbsRequests) {
  Received received;
  auto watch = startWatch([&](const std::string& signal) { received.Add(signal); });
  watch->StopWaiting();
  EXPECT_TRUE(HandleConsoleEvent(CTRL_C_EVENT));
  watch->Uninstall();
  EXPECT_TRUE(received.All().empty());
}

// A console of the test's own while the object lives; afterwards the
// program shares its parent's again, if that has one.
class OwnConsole {
 public:
  OwnConsole() {
    FreeConsole();
    made_ = AllocConsole() != FALSE;
  }
  ~OwnConsole() {
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;
  bool Made() const { return made_; }

 private:
  bool made_ = false;
};

// Ctrl+Break cannot be generated under Wine (invalid handle), Ctrl+C can.
TEST(ConsoleHandlerTest, CtrlCFromTheConsoleReachesTheWatch) {
  OwnConsole console;
  ASSERT_TRUE(console.Made()) << GetLastError();
  Received received;
  auto watch = startWatch([&](const std::string& signal) { received.Add(signal); });
  // Were the watch's handler not installed, the default one would end the program.
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(received.First(), "interrupt");
}

TEST(ConsoleHandlerTest, EventsGoToTheNextHandlerWhenNoWatchTakesThem) {
  EXPECT_FALSE(HandleConsoleEvent(CTRL_C_EVENT)) << "before any watch";
  {
    auto watch = startWatch([](const std::string&) {});
    EXPECT_FALSE(HandleConsoleEvent(99)) << "an event that asks for no stop";
    watch->Uninstall();
    EXPECT_FALSE(HandleConsoleEvent(CTRL_C_EVENT)) << "after the watch";
  }
}

}  // namespace
}  // namespace pelmora::platform
