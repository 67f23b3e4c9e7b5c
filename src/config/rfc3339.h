#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pelmora::config {

// A point in time as whole seconds since the epoch and the fraction of the
// next second, so any four-digit year fits (a count of nanoseconds ends in 2262).
struct RFC3339Time {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds fraction{0};

  // Whether this lies strictly after `now`.
  bool After(std::chrono::system_clock::time_point now) const;
};

// Parses RFC 3339 date-time text ("2025-03-01T10:00:00Z",
// "2025-03-01T10:00:00.123456+02:00", ...); nullopt when it is not one.
// Digits past nanoseconds are dropped.
std::optional<RFC3339Time> parseRFC3339(std::string_view text);

}  // namespace pelmora::config
