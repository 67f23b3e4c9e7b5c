/*
 * Parses curl-style rate strings and keeps a token bucket shared by all readers. reserve takes a
 * request's bytes under the mutex, letting the balance go negative, and returns how long until
 * that deficit is repaid. Take then sleeps that long outside the lock, so later callers queue
 * behind earlier reservations. RateLimitedReader reads at most a burst, then takes its bytes
 * before handing them on.
 */
#include "transfer/rate_limit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "text/quote.h"

namespace pelmora::transfer {

namespace {

// Floor for the burst, so that slow rates still send chunks of a useful size.
constexpr std::int64_t minBurst = 64 << 10;
// Fraction digits beyond these change a rate by less than a byte.
constexpr int fractionDigitsKept = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

sdkerrors::Result<std::int64_t> multiplierOf(std::string_view suffix) {
  if (suffix.empty()) return std::int64_t{1};
  if (suffix.size() == 1) {
    switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
      case 'K': return std::int64_t{1} << 10;
      case 'M': return std::int64_t{1} << 20;
      case 'G': return std::int64_t{1} << 30;
      default: break;
    }
  }
  return sdkerrors::Errorf("unknown suffix {}: use K, M or G", text::Quote(std::string(suffix)));
}

}  // namespace

sdkerrors::Result<std::int64_t> ParseRate(std::string_view text) {
  const auto tooSmall = [] { return sdkerrors::New("must be at least 1 byte per second"); };
  if (!text.empty() && text.front() == '-') return tooSmall();
  size_t at = 0;
  std::int64_t whole = 0;
  bool digits = false;
  for (; at < text.size() && isDigit(text[at]); ++at, digits = true) {
    const int digit = text[at] - '0';
    // Checked before multiplying, so whole * 10 + digit can never pass the int64 maximum.
    if (whole > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return sdkerrors::New("value out of range");
    whole = whole * 10 + digit;
  }
  std::int64_t fraction = 0;
  std::int64_t scale = 1;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && isDigit(text[at]); ++at, digits = true) {
      // Further fraction digits are still accepted as valid syntax but no longer counted.
      if (scale >= 1'000'000'000) continue;
      fraction = fraction * 10 + (text[at] - '0');
      scale *= 10;
    }
  }
  if (!digits) return sdkerrors::New("invalid syntax");
  // Whatever follows the number must be a single suffix letter, so "1.5MB" fails here.
  auto multiplier = multiplierOf(text.substr(at));
  if (!multiplier) return multiplier.error();
  if (whole > std::numeric_limits<std::int64_t>::max() / *multiplier) return sdkerrors::New("value out of range");
  // Below 2^30 times below 10^9: no overflow, and the sum stays below 2^63.
  const std::int64_t fractionBytes = fraction * *multiplier / scale;
  // For "1.5M": whole 1, fraction 5, scale 10 and multiplier 1048576 give fractionBytes 524288 and
  // a total rate of 1572864.
  const std::int64_t rate = whole * *multiplier;
  if (rate > std::numeric_limits<std::int64_t>::max() - fractionBytes) return sdkerrors::New("value out of range");
  if (rate + fractionBytes < 1) return tooSmall();
  return rate + fractionBytes;
}

RateLimit::RateLimit(std::int64_t bytesPerSecond, Clock clock, RetrySleepFunc sleep)
    : rate_(std::max<std::int64_t>(bytesPerSecond, 1)),
      burst_(std::max(minBurst, rate_ / 10)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      tokens_(static_cast<double>(burst_)),
      last_(now()) {}

std::chrono::steady_clock::time_point RateLimit::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::chrono::nanoseconds RateLimit::reserve(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  const auto current = now();
  // A clock that steps back gives no refill, and last_ never moves backwards.
  const double elapsed = std::chrono::duration<double>(std::max(current - last_, decltype(current - last_){})).count();
  last_ = std::max(current, last_);
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + elapsed * static_cast<double>(rate_));
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0) return std::chrono::nanoseconds::zero();
  // The deficit in nanoseconds, rounded up: at 1000 bytes per second, a balance of -500 waits
  // 500000000 ns.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(-tokens_ * 1e9 / static_cast<double>(rate_))));
}

sdkerrors::Error RateLimit::Take(const ctx::Context& ctx, std::int64_t bytes) {
  if (ctx.Done()) return ctx.Cause();
  const auto wait = reserve(bytes);
  if (wait == std::chrono::nanoseconds::zero()) return {};
  return sleep_(ctx, wait);
}

sdkerrors::Result<size_t> RateLimitedReader::Read(char* buffer, size_t capacity) {
  // Capping the read at a burst keeps any single reservation from exceeding what the bucket can
  // hold.
  auto read = reader_.Read(buffer, std::min(capacity, static_cast<size_t>(limit_.Burst())));
  if (!read || *read == 0) return read;
  // The wait comes after the read, so the bytes are returned only once their tokens are covered.
  if (auto err = limit_.Take(ctx_, static_cast<std::int64_t>(*read))) return err;
  return read;
}

}  // namespace pelmora::transfer
