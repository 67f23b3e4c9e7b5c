/*
 * Tests the interrupt watch on POSIX by raising real SIGINT and SIGTERM in the test process. The
 * first signal cancels the context with an InterruptedError naming it, and later signals are
 * absorbed without ending the process. Stop, or a watcher thread that cannot start, puts back the
 * signal handling that was there before. The last test runs the signal_waiter program as a child
 * process, to check that a second interrupt during wind-down still lets it exit with code 0.
 */
#include <signal.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "signals/signals.h"
#include "support/process.h"

namespace pelmora::signals {
namespace {

using namespace std::chrono_literals;

// Generous bound for a signal to reach the watcher; never reached when it works.
constexpr auto delivery = 30s;

// Each signal gets a fresh watch. Signal() is empty until a signal arrives. The context then ends
// within the delivery bound, with a cause naming the signal, while Err stays plain Canceled. The
// later raises show the handler stays installed until Stop, and the first signal's name is kept.
TEST(NotifyContextTest, FirstSignalCancelsWithItsNameLaterOnesAreAbsorbed) {
  const std::pair<int, const char*> cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};
  for (const auto& [number, name] : cases) {
    SCOPED_TRACE(name);
    auto notified = NotifyContext(ctx::Context());
    ASSERT_TRUE(notified) << notified.error().Message();
    auto [context, handler] = *notified;
    EXPECT_EQ(handler.Signal(), "");
    EXPECT_EQ(raise(number), 0);
    EXPECT_TRUE(context.WaitFor(delivery));
    const auto* interrupted = context.Cause().Find<sdkerrors::InterruptedError>();
    EXPECT_EQ(interrupted ? interrupted->Signal : "", name);
    EXPECT_EQ(context.Cause().Message(), std::string("Interrupted (") + name + ")");
    EXPECT_EQ(context.Err(), ctx::Canceled());
    EXPECT_EQ(handler.Signal(), name);

    EXPECT_EQ(raise(SIGINT), 0) << "a second signal must not end the process";
    EXPECT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(handler.Signal(), name);
    handler.Stop();
  }
}

// Compares the SIGINT handler before, during and after the watch: installing changes it and Stop
// restores it. Stop also cancels the context with plain Canceled as its cause, and a second Stop
// does no harm.
TEST(NotifyContextTest, StopCancelsWithoutACauseAndGivesTheSignalsBack) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  auto notified = NotifyContext(ctx::Context());
  ASSERT_TRUE(notified) << notified.error().Message();
  auto [context, handler] = *notified;
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  EXPECT_NE(during.sa_handler, before.sa_handler);

  handler.Stop();
  EXPECT_TRUE(context.Done());
  EXPECT_EQ(context.Cause(), ctx::Canceled());
  EXPECT_EQ(handler.Signal(), "");
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  handler.Stop();
}

// After the refused start the SIGTERM handler must be as it was before. A normal watch made
// afterwards still catches SIGTERM and names it in the cause.
TEST(NotifyContextTest, ARefusedWatcherThreadGivesTheSignalsBack) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  auto refused = NotifyContext(ctx::Context(), [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_FALSE(refused);
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  auto watched = NotifyContext(ctx::Context());
  ASSERT_TRUE(watched) << "a later watch starts as usual";
  EXPECT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(watched->context.WaitFor(delivery));
  EXPECT_EQ(watched->context.Cause().Message(), "Interrupted (terminated)");
  watched->handler.Stop();
}

// The child prints "ready" once watching and prints its cause after the first SIGINT. Two more
// signals arrive while it is still reading stdin and must not end it. Closing stdin lets it stop
// the watch and exit 0, reporting "interrupt" as the signal it recorded.
TEST(NotifyContextTest, AProcessSurvivesASecondInterruptWhileWindingDown) {
  testsupport::Process waiter({.args = {SIGNAL_WAITER_BINARY}});
  EXPECT_EQ(waiter.WaitForOutput("ready\n"), "ready\n");
  waiter.Signal(SIGINT);
  EXPECT_EQ(waiter.WaitForOutput("Interrupted (interrupt)\n"), "ready\nInterrupted (interrupt)\n");
  waiter.Signal(SIGINT);
  waiter.Signal(SIGTERM);
  waiter.CloseInput();
  auto result = waiter.Wait();
  EXPECT_EQ(result.exitCode, 0) << "-1: ended by a signal";
  EXPECT_EQ(result.out, "ready\nInterrupted (interrupt)\nfinished after interrupt\n");
}

}  // namespace
}  // namespace pelmora::signals
