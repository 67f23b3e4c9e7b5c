#pragma once

// The --limit-rate of a run: one token bucket shared by every PUT, so that
// all transfers together stay under the rate. The bytes are taken as the
// PUT reads its body, a burst at most at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "ctx/context.h"
#include "http/body.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::transfer {

// A rate in curl's syntax: bytes per second, or a number (decimals allowed,
// as in "1.5M") with K, M or G in either case for powers of 1024. Refuses
// what is not such a number, and a rate of less than 1 byte per second.
sdkerrors::Result<std::int64_t> ParseRate(std::string_view text);

class RateLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Starts with a full burst. Empty `clock`: the steady clock; `sleep`
  // must end early when its context ends.
  explicit RateLimit(std::int64_t bytesPerSecond, Clock clock = {}, RetrySleepFunc sleep = sleepWithContext);

  std::int64_t BytesPerSecond() const { return rate_; }
  // What may go at once after an idle spell: the larger of 64 KiB and a
  // tenth of a second's worth, so that many small files do not each get a
  // free burst while a fast rate is not chopped into tiny sends.
  std::int64_t Burst() const { return burst_; }

  // Waits until `bytes` more may go. Callers queue in the order they ask,
  // each waiting on its own, with no lock held. When `ctx` ends first, its
  // cause, at once.
  [[nodiscard]] sdkerrors::Error Take(const ctx::Context& ctx, std::int64_t bytes);

 private:
  std::chrono::steady_clock::time_point now() const;
  // Reserves `bytes` and says how long until they are covered.
  std::chrono::nanoseconds reserve(std::int64_t bytes);

  const std::int64_t rate_;
  const std::int64_t burst_;
  const Clock clock_;
  const RetrySleepFunc sleep_;
  std::mutex mu_;
  double tokens_;  // below 0 while earlier callers wait for what they reserved
  std::chrono::steady_clock::time_point last_;
};

// Hands the bytes of `reader` on no faster than `limit` lets them go: at
// most a burst per read, each read's bytes taken before they are returned.
// A wait that the context ends fails the read with the context's cause.
class RateLimitedReader final : public http::BodyReader {
 public:
  RateLimitedReader(http::BodyReader& reader, RateLimit& limit, const ctx::Context& ctx)
      : reader_(reader), limit_(limit), ctx_(ctx) {}
  std::int64_t Size() const override { return reader_.Size(); }
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override;
  sdkerrors::Error Rewind() override { return reader_.Rewind(); }

 private:
  http::BodyReader& reader_;
  RateLimit& limit_;
  const ctx::Context& ctx_;
};

}  // namespace pelmora::transfer
