#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pelmora::config {

// Parses RFC 3339 date-time text ("2025-03-01T10:00:00Z",
// "2025-03-01T10:00:00.123456+02:00", ...); nullopt when it is not one.
// Digits past nanoseconds are dropped.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parseRFC3339(std::string_view text);

}  // namespace pelmora::config
