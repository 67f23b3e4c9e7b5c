/*
 * toLocalTime converts an instant once, through platform::LocalCalendar, into local calendar
 * fields, the UTC offset and the truncated millisecond. The three public formatters then print
 * those fields in their own layouts.
 */
#include "logging/timestamps.h"

#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/system.h"

namespace pelmora::logging {

namespace {

struct LocalTime {
  std::tm fields{};
  long offset = 0;  // seconds ahead of UTC
  int millisecond = 0;
};

// Milliseconds are truncated, not rounded.
LocalTime toLocalTime(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto wholeSeconds = floor<seconds>(instant);
  LocalTime local;
  // floor, rather than a cast, keeps the millisecond in 0–999 for instants before 1970 as well;
  // 0.9999 s past a whole second gives 999.
  local.millisecond = static_cast<int>(floor<milliseconds>(instant - wholeSeconds).count());
  std::time_t seconds = system_clock::to_time_t(wholeSeconds);
  platform::Calendar calendar = platform::LocalCalendar(seconds);
  local.fields = calendar.Fields;
  local.offset = calendar.UTCOffsetSeconds;
  return local;
}

std::string dateAndTime(const std::tm& fields) {
  // std::tm counts years from 1900 and months from 0, hence the additions.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                     fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

std::string zoneOffset(long offsetSeconds) {
  long magnitude = std::labs(offsetSeconds);
  // The digits come from the magnitude and the sign from the offset: -12600 gives "-03:30", and
  // any leftover seconds are dropped.
  return fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

}  // namespace

std::string FormatLocalLogTimestamp(std::chrono::system_clock::time_point instant) {
  LocalTime local = toLocalTime(instant);
  return fmt::format("{}.{:03}{}", dateAndTime(local.fields), local.millisecond, zoneOffset(local.offset));
}

std::string FormatLocalRFC3339(std::chrono::system_clock::time_point instant) {
  LocalTime local = toLocalTime(instant);
  // Only this format writes "Z"; the log-line stamp writes "+00:00" instead.
  if (local.offset == 0) return dateAndTime(local.fields) + "Z";
  return dateAndTime(local.fields) + zoneOffset(local.offset);
}

std::string formatLogTimestamp(std::chrono::system_clock::time_point instant) {
  LocalTime local = toLocalTime(instant);
  const std::tm& fields = local.fields;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", fields.tm_year + 1900, fields.tm_mon + 1,
                     fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, local.millisecond);
}

}  // namespace pelmora::logging
