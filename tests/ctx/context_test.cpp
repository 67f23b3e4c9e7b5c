#include "ctx/context.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"

namespace pelmora::ctx {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context background;
  EXPECT_FALSE(background.Done());
  EXPECT_FALSE(background.Err());
  EXPECT_FALSE(background.Deadline());
  EXPECT_FALSE(background.WaitFor(1ms));
}

TEST(ContextTest, CancelWithCauseReachesChildrenNotParents) {
  auto parent = WithCancel(Context());
  auto child = WithCancel(parent.context);
  auto grandchild = WithTimeout(child.context, 1h);

  Error cause = sdkerrors::New("Interrupted (interrupt)");
  child.cancel(cause);

  EXPECT_FALSE(parent.context.Done());
  EXPECT_TRUE(child.context.Done());
  EXPECT_TRUE(grandchild.context.Done());
  EXPECT_EQ(grandchild.context.Err(), Canceled());
  EXPECT_EQ(grandchild.context.Cause(), cause);
}

TEST(ContextTest, CancelWithoutCauseReportsCanceled) {
  auto derived = WithCancel(Context());
  derived.cancel();
  EXPECT_EQ(derived.context.Err(), Canceled());
  EXPECT_EQ(derived.context.Cause(), Canceled());
  EXPECT_EQ(derived.context.Err().Message(), "context canceled");
}

TEST(ContextTest, FirstCancellationWins) {
  auto derived = WithCancel(Context());
  Error first = sdkerrors::New("first");
  derived.cancel(first);
  derived.cancel(sdkerrors::New("second"));
  EXPECT_EQ(derived.context.Cause(), first);
}

TEST(ContextTest, DestroyingTheCancelCancels) {
  Context kept;
  {
    auto derived = WithCancel(Context());
    kept = derived.context;
  }
  EXPECT_TRUE(kept.Done());
}

TEST(ContextTest, DeadlinePassesWithItsCause) {
  auto plain = WithTimeout(Context(), 20ms);
  EXPECT_TRUE(plain.context.WaitFor(5s));
  EXPECT_EQ(plain.context.Err(), DeadlineExceeded());
  EXPECT_EQ(plain.context.Err().Message(), "context deadline exceeded");

  Error stalled = sdkerrors::New("stalled");
  auto withCause = WithTimeoutCause(Context(), 10ms, stalled);
  EXPECT_TRUE(withCause.context.WaitFor(5s));
  EXPECT_EQ(withCause.context.Err(), DeadlineExceeded());
  EXPECT_EQ(withCause.context.Cause(), stalled);
}

TEST(ContextTest, ChildTakesTheEarlierDeadline) {
  auto parent = WithTimeout(Context(), 30ms);
  auto child = WithTimeout(parent.context, 1h);
  ASSERT_TRUE(child.context.Deadline());
  EXPECT_EQ(*child.context.Deadline(), *parent.context.Deadline());
  EXPECT_TRUE(child.context.WaitFor(5s));
  EXPECT_EQ(child.context.Err(), DeadlineExceeded());
}

TEST(ContextTest, PastDeadlineIsDoneAtOnce) {
  auto derived = WithDeadline(Context(), Clock::now() - 1s);
  EXPECT_TRUE(derived.context.Done());
}

TEST(ContextTest, DerivingFromADoneParentIsDoneAtOnce) {
  auto parent = WithCancel(Context());
  Error cause = sdkerrors::New("gone");
  parent.cancel(cause);
  auto child = WithCancel(parent.context);
  EXPECT_TRUE(child.context.Done());
  EXPECT_EQ(child.context.Cause(), cause);
}

TEST(ContextTest, CancellationWakesABlockedWaiterAtOnce) {
  auto derived = WithCancel(Context());
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    derived.context.Wait();
    woke = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke);
  derived.cancel();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterRelease) {
  auto derived = WithCancel(Context());
  int fired = 0;
  int released = 0;
  Registration kept = derived.context.OnDone([&] { ++fired; });
  {
    Registration dropped = derived.context.OnDone([&] { ++released; });
  }
  derived.cancel();
  derived.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(released, 0);

  int late = 0;
  Registration after = derived.context.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1) << "a done context runs the callback at once";
}

TEST(ContextTest, ReleaseWaitsForARunningCallback) {
  auto derived = WithCancel(Context());
  std::atomic<bool> inCallback{false};
  std::atomic<bool> finished{false};
  auto registration = std::make_unique<Registration>(derived.context.OnDone([&] {
    inCallback = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([&] { derived.cancel(); });
  while (!inCallback) std::this_thread::yield();
  registration.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(DeadlineTimerTest, ARefusedThreadEndsTheContextThatNeedsItAndTheNextDeadlineTriesAgain) {
  auto run = testsupport::RunProcess({.args = {REFUSED_TIMER_BINARY}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::erase(run.out, '\r');
  EXPECT_EQ(run.out,
            "done\n"
            "context canceled\n"
            "cannot start the deadline timer thread: Resource temporarily unavailable\n"
            "context deadline exceeded\n");
}

}  // namespace
}  // namespace pelmora::ctx
