/*
 * Tests ParseRate's curl-style rate syntax and RateLimit, which lets one burst through at once,
 * makes later bytes wait for the rate, and saves up no more than one burst. The burst is the
 * larger of 64 KiB and a tenth of the rate. FakeTime supplies a clock that moves only when the
 * limiter's sleep runs or a test calls advance, so waits can be checked to the nanosecond without
 * real pauses. The last test runs an upload batch through a limiter on fake time to show that
 * limiter waits do not trip the stall watchdog.
 */
#include "transfer/rate_limit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "transfer_fixture.h"

namespace pelmora::transfertest {
namespace {

using namespace std::chrono_literals;
using transfer::ParseRate;
using transfer::RateLimit;
using testsupport::PatternBytes;
using testsupport::ReadFile;

TEST(ParseRateTest, ReadsCurlsSyntaxAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::int64_t rate;  // 0: refused with `reason`
    std::string reason;
  };
  // K, M and G are powers of 1024 in either case, and fractions are cut to whole bytes after
  // scaling, so 1.5M is 1572864. A result of 0 bytes is refused rather than rounded up.
  // 8589934591G is the largest gigabyte count whose byte value fits in a signed 64-bit integer,
  // and one more is out of range.
  const std::vector<Case> cases{
      {"1", 1, ""},
      {"1048576", 1048576, ""},
      {"500K", 500 * 1024, ""},
      {"500k", 500 * 1024, ""},
      {"2M", 2 << 20, ""},
      {"2m", 2 << 20, ""},
      {"1G", 1 << 30, ""},
      {"1g", 1 << 30, ""},
      {"1.5M", 3 << 19, ""},
      {"0.5K", 512, ""},
      {".5k", 512, ""},
      {"2.", 2, ""},
      {"1.9", 1, ""},  // bytes are whole
      {"8589934591G", 8589934591LL << 30, ""},
      {"", 0, "invalid syntax"},
      {"K", 0, "invalid syntax"},
      {".", 0, "invalid syntax"},
      {"+5K", 0, "invalid syntax"},
      {"-1", 0, "must be at least 1 byte per second"},
      {"-5K", 0, "must be at least 1 byte per second"},
      {"0", 0, "must be at least 1 byte per second"},
      {"0K", 0, "must be at least 1 byte per second"},
      {"0.0001", 0, "must be at least 1 byte per second"},
      {"5X", 0, R"(unknown suffix "X": use K, M or G)"},
      {"5KB", 0, R"(unknown suffix "KB": use K, M or G)"},
      {"5 K", 0, R"(unknown suffix " K": use K, M or G)"},
      {"1.2.3", 0, R"(unknown suffix ".3": use K, M or G)"},
      {"8589934592G", 0, "value out of range"},
      {"9223372036854775807", 9223372036854775807LL, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"9223372036854775807.9K", 0, "value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseRate(c.text);
    if (c.rate == 0) {
      // The streamed value is evaluated only when the assertion fails, that is, when a text that
      // should be refused parsed to a rate.
      ASSERT_FALSE(parsed) << *parsed;
      EXPECT_EQ(parsed.error().Message(), c.reason);
    } else {
      ASSERT_TRUE(parsed) << parsed.error().Message();
      EXPECT_EQ(*parsed, c.rate);
    }
  }
}

TEST(RateLimitTest, BurstIsTheLargerOf64KiBAndATenthOfTheRate) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
      {1, 64 << 10}, {640 << 10, 64 << 10}, {1 << 20, (1 << 20) / 10}, {8 << 20, (8 << 20) / 10}};
  for (const auto& [rate, burst] : cases) EXPECT_EQ(RateLimit(rate).Burst(), burst) << rate;
}

// A clock that moves only when a wait sleeps, and the waits it saw.
struct FakeTime {
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::nanoseconds> waits;

  // Clock reads take the same lock as sleep and advance, since the limiter may read the clock from
  // several threads.
  RateLimit::Clock clock() {
    return [this] {
      std::lock_guard lock(mu);
      return now;
    };
  }
  transfer::RetrySleepFunc sleep() {
    return [this](const ctx::Context& ctx, client::Duration duration) -> sdkerrors::Error {
      std::lock_guard lock(mu);
      waits.push_back(duration);
      // The clock moves by exactly the wait asked for, so the next reading sees that wait as
      // served.
      now += duration;
      return ctx.Done() ? ctx.Cause() : sdkerrors::Error();
    };
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu);
    now += by;
  }
};

TEST(RateLimitTest, AFullBurstGoesAtOnceThenBytesWaitForTheRate) {
  FakeTime time;
  RateLimit limit(1 << 20, time.clock(), time.sleep());
  // At 1 MiB/s the burst is 104857 bytes and is available from the start, so this take does not
  // sleep.
  ASSERT_FALSE(limit.Take({}, limit.Burst()));
  EXPECT_TRUE(time.waits.empty());
  ASSERT_FALSE(limit.Take({}, 1 << 19));
  // 524288 bytes at 1048576 bytes per second take half a second.
  EXPECT_EQ(time.waits, std::vector<std::chrono::nanoseconds>{500ms});
}

TEST(RateLimitTest, SteadyTakesKeepToTheRateOverAWholeRun) {
  FakeTime time;
  const std::int64_t rate = 3 << 20;
  RateLimit limit(rate, time.clock(), time.sleep());
  const std::int64_t chunk = 20 << 10;
  const int takes = 3000;
  for (int i = 0; i < takes; ++i) ASSERT_FALSE(limit.Take({}, chunk));
  // Everything beyond the first burst goes at the rate, to the nanosecond per take.
  const auto expected = std::chrono::duration<double>(static_cast<double>(chunk * takes - limit.Burst()) / rate);
  // At 3 MiB/s the burst is 314572 bytes. 3000 takes of 20 KiB are 61440000 bytes, which comes to
  // about 19.43 s of waiting, within 1 ns of rounding per take.
  const auto elapsed = time.now - std::chrono::steady_clock::time_point{};
  EXPECT_NEAR(std::chrono::duration<double>(elapsed).count(), expected.count(), takes * 1e-9);
}

TEST(RateLimitTest, AnIdleSpellSavesUpNoMoreThanOneBurst) {
  FakeTime time;
  RateLimit limit(1 << 20, time.clock(), time.sleep());
  ASSERT_FALSE(limit.Take({}, limit.Burst()));
  // An hour at 1 MiB/s would earn far more than a burst, but only one burst is kept.
  time.advance(1h);
  ASSERT_FALSE(limit.Take({}, limit.Burst()));
  EXPECT_TRUE(time.waits.empty());
  ASSERT_FALSE(limit.Take({}, 1 << 10));
  ASSERT_EQ(time.waits.size(), 1u);
  EXPECT_EQ(time.waits[0], std::chrono::nanoseconds(976563));  // 1 KiB at 1 MiB/s, rounded up
}

// While one caller waits, no lock is held: the next caller reserves behind
// it and is told to wait that much longer.
TEST(RateLimitTest, CallersQueueBehindAWaitWithoutBlockingOnIt) {
  const std::int64_t rate = 1 << 20;
  std::mutex mu;
  std::condition_variable changed;
  bool firstWaiting = false;
  bool released = false;
  std::vector<std::chrono::nanoseconds> waits;
  auto sleep = [&](const ctx::Context&, client::Duration duration) -> sdkerrors::Error {
    std::unique_lock lock(mu);
    waits.push_back(duration);
    if (waits.size() == 1) {
      firstWaiting = true;
      changed.notify_all();
      // The first taker stays parked inside its sleep until the main thread has made its own take.
      changed.wait(lock, [&] { return released; });
    }
    return {};
  };
  const auto frozen = std::chrono::steady_clock::time_point{};
  // The clock never moves, so every wait is owed in full. The first reservation costs 250 ms, and
  // the second, queued behind it, costs 500 ms.
  RateLimit limit(rate, [frozen] { return frozen; }, sleep);
  ASSERT_FALSE(limit.Take({}, limit.Burst()));
  std::thread first([&] { EXPECT_FALSE(limit.Take({}, rate / 4)); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return firstWaiting; });
  }
  // This returns only if Take holds no lock across the first thread's sleep. Otherwise the call
  // would block waiting for a release that comes only after it.
  EXPECT_FALSE(limit.Take({}, rate / 4));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{250ms, 500ms}));
}

TEST(RateLimitTest, AWaitEndsWithTheCauseWhenTheContextEnds) {
  auto [context, cancel] = ctx::WithCancel(ctx::Context::Background());
  std::atomic<bool> waiting = false;
  // The real pause, told apart only in that it says when it began.
  auto sleep = [&](const ctx::Context& ctx, client::Duration duration) {
    waiting = true;
    waiting.notify_all();
    return transfer::sleepWithContext(ctx, duration);
  };
  // At 1 byte per second the burst is the 64 KiB floor.
  RateLimit limit(1, {}, sleep);
  ASSERT_FALSE(limit.Take(context, limit.Burst()));
  sdkerrors::Error waited;
  // A day's wait at 1 byte per second, unless the cancellation ends it.
  std::thread taker([&] { waited = limit.Take(context, 86400); });
  // Blocks until the taker is inside its real sleep, so the cancel ends a wait rather than
  // preventing one.
  waiting.wait(false);
  cancel(sdkerrors::New("interrupt"));
  taker.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited.Message(), "interrupt");
  // A later take of one byte on the ended context also comes back with the cause.
  EXPECT_EQ(limit.Take(context, 1).Message(), "interrupt");
}

class RateLimitedBatchTest : public TransferTest {};

// The limiter holds every read for longer than the stall period, yet no
// PUT stalls: waiting for the limit is not a stall.
TEST_F(RateLimitedBatchTest, WaitsLongerThanTheStallPeriodAreNoStall) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  FakeTime time;
  const std::int64_t rate = 64 << 10;
  // The limiter and the stall clocks share one fake time, so every limiter wait also moves the
  // clock that the watchdog reads.
  settings_.RateLimiter = std::make_shared<RateLimit>(rate, time.clock(), time.sleep());
  settings_.StallTimeout = 100ms;
  settings_.StallClocks = [&time] { return http::StallClock(time.clock()); };
  std::vector<std::string> failures;
  std::mutex failuresMu;
  // Any logged line counts as a failure, so the engine is expected to log nothing here.
  settings_.Log = [&](const std::string& line) {
    std::lock_guard lock(failuresMu);
    failures.push_back(line);
  };
  std::vector<transfer::UploadInput> inputs;
  std::int64_t total = 0;
  for (std::int64_t size : {3 * testPartSize + 5, std::int64_t{1000}, testPartSize}) {
    const std::string name = fmt::format("f{}.bin", inputs.size());
    inputs.push_back({.Path = writeFile(name, PatternBytes(size, 7)), .Name = name, .Version = "1.0"});
    total += size;
  }
  // One PUT at a time, so the clock moves only while the PUT that reads it waits.
  auto ids = transfer::UploadBatch(*client_, settings_, {}, sessionID_, inputs, 1,
                                   [](size_t, const transfer::UploadProgress&) {});
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(failures, std::vector<std::string>{});
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(ReadFile(service_.Store().ObjectPath((*ids)[i])), ReadFile(inputs[i].Path)) << inputs[i].Name;
  }
  ASSERT_FALSE(time.waits.empty());
  // At 64 KiB/s at least one wait lasts a second or more, ten times the stall timeout, yet nothing
  // was logged.
  EXPECT_GE(*std::max_element(time.waits.begin(), time.waits.end()), 10 * settings_.StallTimeout);
  // Every byte beyond the first burst went at the rate.
  const auto expected = std::chrono::duration<double>(static_cast<double>(total - (64 << 10)) / rate);
  // At 64 KiB/s the burst is its 64 KiB floor. The three files total 263149 bytes, which gives
  // about 3.015 s of fake time.
  EXPECT_NEAR(std::chrono::duration<double>(time.now - std::chrono::steady_clock::time_point{}).count(),
              expected.count(), 1e-6);
}

}  // namespace
}  // namespace pelmora::transfertest
