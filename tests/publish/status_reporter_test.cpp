/*
 * Tests StatusReporter, which sends progress percentages to a client from a background thread. The
 * test client can block each call until it is released, so a test can hold one update in flight,
 * queue more values and see which of them arrive. Values queued during a send collapse into the
 * newest one, values of zero or below and values not above the last sent are dropped, and Close
 * sends the pending value and returns the first failure. Nothing is sent after a failure or after
 * Close.
 */
#include "publish/status_reporter.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelmora::publish {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every update; can hold updates in flight until released and fail
// a chosen update.
class RecordingStatusClient {
 public:
  // Numbers each call and wakes WaitStarted, then blocks until released_ reaches that number. The
  // value is recorded only after release, so Sent lists only calls that went through.
  sdkerrors::Error operator()(int progress) {
    std::unique_lock lock(mu_);
    int call = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= call; });
    sent_.push_back(progress);
    if (call == failingCall_) return failure_;
    return {};
  }

  // Resetting released_ to 0 makes every later call wait for ReleaseAll.
  void HoldUpdates() {
    std::lock_guard lock(mu_);
    released_ = 0;
  }
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    // 1 << 30 is a release count no test reaches, so every call passes, including calls made
    // later.
    released_ = 1 << 30;
    changed_.notify_all();
  }
  void WaitStarted(int calls) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_ >= calls; });
  }
  // Called before the reporter exists, so it takes no lock.
  void FailCall(int call, sdkerrors::Error failure) {
    failingCall_ = call;
    failure_ = std::move(failure);
  }
  std::vector<int> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 1 << 30;
  int failingCall_ = 0;
  sdkerrors::Error failure_;
  std::vector<int> sent_;
};

// The first value is held in flight while later offers replace one pending value. After release
// that value is sent only if it is above the last one sent: 40 then 25 leaves 25, which follows 10
// but is dropped after 30.
TEST(StatusReporterTest, OffersDuringAnUpdateCollapseIntoTheNewest) {
  struct Case {
    const char* name;
    int inFlight;
    std::vector<int> offered;
    std::vector<int> wantSent;
  };
  const Case cases[] = {
      {"rising values", 5, {10, 20, 30}, {5, 30}},
      {"newest is smaller but above the last sent", 10, {40, 25}, {10, 25}},
      {"newest is below the last sent", 30, {40, 25}, {30}},
      {"newest equals the last sent", 30, {30}, {30}},
  };
  for (const auto& c : cases) {
    RecordingStatusClient client;
    client.HoldUpdates();
    StatusReporter reporter(std::ref(client));
    reporter.Queue(c.inFlight);
    client.WaitStarted(1);
    for (int value : c.offered) reporter.Queue(value);
    client.ReleaseAll();
    EXPECT_FALSE(reporter.Close());
    EXPECT_EQ(client.Sent(), c.wantSent) << c.name;
  }
}

TEST(StatusReporterTest, IgnoresValuesOfZeroOrBelow) {
  RecordingStatusClient client;
  StatusReporter reporter(std::ref(client));
  reporter.Queue(0);
  reporter.Queue(-5);
  EXPECT_FALSE(reporter.Close());
  EXPECT_THAT(client.Sent(), IsEmpty());
}

// Close blocks until the pending 20 goes out, so a second thread has to release the client while
// the test thread waits inside Close.
TEST(StatusReporterTest, CloseSendsThePendingValueBeforeReturning) {
  RecordingStatusClient client;
  client.HoldUpdates();
  StatusReporter reporter(std::ref(client));
  reporter.Queue(10);
  client.WaitStarted(1);
  reporter.Queue(20);
  std::thread releaser([&] {
    client.WaitStarted(1);
    client.ReleaseAll();
  });
  EXPECT_FALSE(reporter.Close());
  releaser.join();
  EXPECT_THAT(client.Sent(), ElementsAre(10, 20));
}

TEST(StatusReporterTest, QueueAfterCloseDoesNothing) {
  RecordingStatusClient client;
  StatusReporter reporter(std::ref(client));
  EXPECT_FALSE(reporter.Close());
  reporter.Queue(50);
  EXPECT_FALSE(reporter.Close());
  EXPECT_THAT(client.Sent(), IsEmpty());
}

// Call 2 carries 20 and fails. Both Close calls return that same failure, and 30, queued after it,
// is never sent.
TEST(StatusReporterTest, FirstFailedUpdateStopsTheReporter) {
  RecordingStatusClient client;
  auto failure = sdkerrors::New("status endpoint unavailable");
  client.FailCall(2, failure);
  client.HoldUpdates();
  StatusReporter reporter(std::ref(client));
  reporter.Queue(10);
  client.WaitStarted(1);
  reporter.Queue(20);
  client.ReleaseAll();
  client.WaitStarted(2);

  // The failure is stored by the time the background task ends; Close waits
  // for exactly that and sends nothing more.
  auto first = reporter.Close();
  reporter.Queue(30);
  auto second = reporter.Close();
  EXPECT_EQ(first, failure);
  EXPECT_EQ(second, failure);
  EXPECT_THAT(client.Sent(), ElementsAre(10, 20));
}

// No updates are held here, so the first call fails at once, and 60 and 70, queued during or after
// it, are dropped.
TEST(StatusReporterTest, OffersAfterAFailedUpdateAreIgnored) {
  RecordingStatusClient client;
  auto failure = sdkerrors::New("rejected");
  client.FailCall(1, failure);
  StatusReporter reporter(std::ref(client));
  reporter.Queue(10);
  client.WaitStarted(1);
  // Offers made while or after the failing update ends must not be sent.
  reporter.Queue(60);
  reporter.Queue(70);
  EXPECT_EQ(reporter.Close(), failure);
  EXPECT_THAT(client.Sent(), ElementsAre(10));
}

// The thread factory throws as thread creation can when resources run out. StartError keeps the
// system's error text, Queue then does nothing, and Close returns no error.
TEST(StatusReporterTest, AThreadThatCannotStartSaysSoAndNothingIsSent) {
  RecordingStatusClient client;
  StatusReporter reporter(std::ref(client), [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(reporter.StartError().Message(), "cannot start the status reporter thread: Resource temporarily unavailable");
  reporter.Queue(10);
  EXPECT_FALSE(reporter.Close()) << "the start's failure is the caller's to report";
  EXPECT_THAT(client.Sent(), IsEmpty());
}

}  // namespace
}  // namespace pelmora::publish
