#pragma once

#include <chrono>
#include <string>

namespace pelmora::logging {

// The stamp that starts every log line, in local time with milliseconds and
// the zone offset, never "Z": 2025-03-01T09:05:07.042+01:00.
std::string FormatLocalLogTimestamp(std::chrono::system_clock::time_point instant);

// Local time as RFC 3339 to whole seconds, "Z" at offset zero:
// 2025-03-01T09:05:07+01:00.
std::string FormatLocalRFC3339(std::chrono::system_clock::time_point instant);

// The local time stamp of log file names: 20250301-090507-042.
std::string formatLogTimestamp(std::chrono::system_clock::time_point instant);

}  // namespace pelmora::logging
