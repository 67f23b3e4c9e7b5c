/*
 * Parses RFC 3339 timestamps by fixed positions: date and time digits at set offsets, an optional
 * fraction, then a zone offset that must end the text. The result is normalised to UTC whole
 * seconds plus a nanosecond fraction, which After compares with a clock reading.
 */
#include "config/rfc3339.h"

namespace pelmora::config {

namespace {

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isAt(std::string_view text, std::size_t pos, char lower) {
  // Accepts the letter in either case; `lower` must be a lowercase letter.
  return pos < text.size() && (text[pos] == lower || text[pos] == lower - 'a' + 'A');
}

// The fraction after a '.', as nanoseconds; `pos` moves past its digits.
std::optional<std::chrono::nanoseconds> fraction(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  std::int64_t nanos = 0;
  int scale = 100'000'000;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Each digit is worth a tenth of the one before: in ".25", 2 adds 200000000 and 5 adds
    // 50000000; from the tenth digit the scale is 0, so later digits add nothing.
    nanos += (text[pos] - '0') * static_cast<std::int64_t>(scale);
    scale /= 10;
    ++pos;
  }
  // A '.' with no digit after it is rejected.
  if (pos == start) return std::nullopt;
  return std::chrono::nanoseconds(nanos);
}

// The zone offset ("Z" or "+hh:mm"/"-hh:mm") that must end the text.
std::optional<std::chrono::minutes> zoneOffset(std::string_view text, std::size_t pos) {
  if (isAt(text, pos, 'z')) {
    if (pos + 1 != text.size()) return std::nullopt;
    return std::chrono::minutes(0);
  }
  // The length check runs first, so text[pos] and text[pos + 3] are read only when exactly six
  // characters remain; text ending after the seconds fails here.
  if (pos + 6 != text.size() || (text[pos] != '+' && text[pos] != '-') || text[pos + 3] != ':') return std::nullopt;
  auto hours = digits(text, pos + 1, 2);
  auto minutes = digits(text, pos + 4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  std::chrono::minutes offset(*hours * 60 + *minutes);
  return text[pos] == '-' ? -offset : offset;
}

}  // namespace

bool RFC3339Time::After(std::chrono::system_clock::time_point now) const {
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  // Whole seconds decide unless equal; then the fraction is compared with now's part past its
  // floored second: this at 10:00:00.7 is after now at 10:00:00.5.
  if (seconds != nowSeconds) return seconds > nowSeconds;
  return fraction > std::chrono::duration_cast<std::chrono::nanoseconds>(now - nowSeconds);
}

std::optional<RFC3339Time> parseRFC3339(std::string_view text) {
  using namespace std::chrono;
  // 20 characters is the shortest valid form, "YYYY-MM-DDTHH:MM:SSZ", and guarantees that index 19
  // exists below.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || !isAt(text, 10, 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() rejects days such as February 30; a seconds value of 60 is rejected too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds subsecond{0};
  if (text[pos] == '.') {
    ++pos;
    auto parsed = fraction(text, pos);
    if (!parsed) return std::nullopt;
    subsecond = *parsed;
  }
  auto offset = zoneOffset(text, pos);
  if (!offset) return std::nullopt;

  sys_seconds local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  // Subtracting the offset gives UTC: 10:00 at +02:00 becomes 08:00.
  return RFC3339Time{local - *offset, subsecond};
}

}  // namespace pelmora::config
