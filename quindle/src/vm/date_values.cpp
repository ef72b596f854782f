// Date time values: the clock, the clip and the strict ISO 8601 reader.
#include "vm/date_values.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace quindle::vm {

using base::Result;
using base::runtime_error;

namespace {

// This is 100,000,000 days of milliseconds on either side of the epoch. It lies below 2^53, so
// every whole millisecond within the limit is exact in a double.
constexpr double kMaxTimeValue = 8.64e15;
constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March here, which puts the leap day at the end of the year; January and
  // February therefore belong to the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted by 399 first to get the floor: y
  // = -1 gives era -1 and year_of_era 399, never a negative year_of_era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const std::int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // A 400-year era has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01, so that date yields 0.
  return era * 146097 + day_of_era - 719468;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t month_length(std::int64_t year, std::int64_t month) {
  constexpr std::int64_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to be 1..12, since it indexes the table unchecked.
  return month == 2 && leap_year(year) ? 29 : kLengths[month - 1];
}

// A forward reader over the text; every read checks the bounds.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}
  bool at_end() const { return at_ == text_.size(); }
  // A mismatch consumes nothing, so a caller can try one character after another at the same
  // position.
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool digit_next() const { return !at_end() && text_[at_] >= '0' && text_[at_] <= '9'; }
  /// The next digit; only after `digit_next()`.
  std::int64_t digit() { return text_[at_++] - '0'; }
  // A failure on the second digit leaves the first one consumed; read_date_time gives up on any
  // failure, so nothing is reread.
  std::optional<std::int64_t> two_digits() {
    if (!digit_next()) return std::nullopt;
    const std::int64_t high = text_[at_++] - '0';
    if (!digit_next()) return std::nullopt;
    return high * 10 + (text_[at_++] - '0');
  }
  // A digit run: its value (of at most `max_digits` digits) and its length.
  std::optional<std::pair<std::int64_t, std::size_t>> digits(std::size_t max_digits) {
    std::int64_t value = 0;
    std::size_t count = 0;
    while (digit_next()) {
      // A run longer than the limit fails as a whole instead of being split. An empty run succeeds
      // with length 0, which leaves the length check to the caller.
      if (count == max_digits) return std::nullopt;
      value = value * 10 + (text_[at_++] - '0');
      ++count;
    }
    return std::pair<std::int64_t, std::size_t>(value, count);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<__int128> read_date_time(std::string_view text) {
  DateReader in(text);
  int sign = 0;
  if (in.take('+')) {
    sign = 1;
  } else if (in.take('-')) {
    sign = -1;
  }
  auto year_digits = in.digits(6);
  if (!year_digits || in.at_end()) return std::nullopt;
  // The sign decides the width: "+2024-01-01" fails for having four digits after a sign, and
  // "12024-01-01" for having five without one.
  if (year_digits->second != (sign == 0 ? 4u : 6u)) return std::nullopt;
  const std::int64_t year = sign < 0 ? -year_digits->first : year_digits->first;
  if (!in.take('-')) return std::nullopt;
  auto month = in.two_digits();
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.two_digits();
  // The month's range is tested before month_length is called, because short-circuiting is what
  // keeps the table index valid.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > month_length(year, *month)) {
    return std::nullopt;
  }
  const __int128 days = days_from_civil(year, *month, *day);
  // A date alone means midnight UTC; once a 'T' follows, seconds and a zone are both required.
  if (in.at_end()) return days * kMsPerDay;
  if (!in.take('T')) return std::nullopt;
  auto hours = in.two_digits();
  if (!hours || !in.take(':')) return std::nullopt;
  auto minutes = in.two_digits();
  if (!minutes || !in.take(':')) return std::nullopt;
  auto seconds = in.two_digits();
  if (!seconds || *hours >= 24 || *minutes >= 60 || *seconds >= 60) return std::nullopt;
  std::int64_t millis = 0;
  if (in.take('.')) {
    if (!in.digit_next()) return std::nullopt;
    std::size_t count = 0;
    for (; in.digit_next(); ++count) {
      const std::int64_t digit = in.digit();
      if (count < 3) millis = millis * 10 + digit;  // digits after the third are ignored
    }
    // Short fractions are scaled up to milliseconds: ".5" reads 5 and is padded twice to 500,
    // while ".1239" stops at 123 and needs no padding.
    for (std::size_t pad = count; pad < 3; ++pad) millis *= 10;
  }
  std::int64_t offset = 0;
  if (in.take('Z')) {
    if (!in.at_end()) return std::nullopt;
  } else {
    int zone_sign = 0;
    if (in.take('+')) {
      zone_sign = 1;
    } else if (in.take('-')) {
      zone_sign = -1;
    } else {
      return std::nullopt;
    }
    auto zone_hours = in.two_digits();
    if (!zone_hours || *zone_hours > 23 || !in.take(':')) return std::nullopt;
    auto zone_minutes = in.two_digits();
    if (!zone_minutes || *zone_minutes > 59 || !in.at_end()) return std::nullopt;
    offset = zone_sign * (*zone_hours * 3'600'000 + *zone_minutes * 60'000);
  }
  // The offset is subtracted because local time runs ahead of UTC in a positive zone:
  // "1970-01-01T00:00:00+01:00" gives -3600000.
  return days * kMsPerDay + *hours * 3'600'000 + *minutes * 60'000 + *seconds * 1000 + millis -
         offset;
}

}  // namespace

std::optional<UtcDateFields> utc_fields_from_time_value(double t) {
  if (!std::isfinite(t)) return std::nullopt;
  const double truncated = std::trunc(t) + 0.0;  // -0 becomes +0
  if (std::fabs(truncated) > 9223372036854775808.0) return std::nullopt;
  // The magnitude test above lets both -2^63 and 2^63 through, but only the negative one fits an
  // int64, so the positive one is stopped before the cast.
  if (truncated >= 9223372036854775808.0) return std::nullopt;
  const auto n = static_cast<std::int64_t>(truncated);
  // Rounding down keeps the time of day non-negative before 1970: t = -1 falls on day -1 at
  // 86399999 ms, which is 23:59:59.999.
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
  };
  const std::int64_t days = floor_div(n, 86400000);
  const std::int64_t ms_of_day = n - days * 86400000;
  // From here the steps of days_from_civil are undone, again with years that start in March.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. The last term matters only on the final day of
  // an era: doe = 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // This inverts the month formula. For 1970-01-01 doy is 306, so mp is 10, which becomes month 1
  // and day 1, and the year gains one below.
  const std::int64_t mp = (5 * doy + 2) / 153;
  UtcDateFields fields;
  fields.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  fields.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  fields.year = yoe + era * 400 + (fields.month <= 2 ? 1 : 0);
  fields.hour = static_cast<int>(ms_of_day / 3600000);
  fields.minute = static_cast<int>((ms_of_day % 3600000) / 60000);
  fields.second = static_cast<int>((ms_of_day % 60000) / 1000);
  fields.millisecond = static_cast<int>(ms_of_day % 1000);
  return fields;
}

std::optional<std::string> format_iso_date_string(double t) {
  auto fields = utc_fields_from_time_value(t);
  if (!fields) return std::nullopt;
  char year[32];
  if (fields->year >= 0 && fields->year <= 9999) {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(fields->year));
  } else if (fields->year < 0) {
    // Adding one before negating keeps the negation within int64 for any negative year; year -1
    // becomes 0, then 1, and prints as "-000001".
    std::snprintf(year, sizeof year, "-%06llu",
                  static_cast<unsigned long long>(-(fields->year + 1)) + 1ULL);
  } else {
    std::snprintf(year, sizeof year, "+%06lld", static_cast<long long>(fields->year));
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", year, fields->month,
                fields->day, fields->hour, fields->minute, fields->second, fields->millisecond);
  return std::string(text);
}

double date_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) return 0;
  // Whole seconds and the leftover milliseconds are converted separately, with integer division
  // dropping the finer part: 1234567890 ns gives 1000 + 234.
  return static_cast<double>(nanos / 1'000'000'000) * 1000 +
         static_cast<double>((nanos % 1'000'000'000) / 1'000'000);
}

double clip_time_value(double t) {
  if (!std::isfinite(t) || std::fabs(t) > kMaxTimeValue) return std::nan("");
  const double truncated = std::trunc(t);
  // Truncating -0.5 gives -0, which compares equal to 0 and is replaced by +0.
  return truncated == 0 ? 0.0 : truncated;
}

double parse_date_string(std::string_view text) {
  auto value = read_date_time(text);
  if (!value || *value > INT64_MAX || *value < INT64_MIN) return std::nan("");
  // Six-digit years can exceed 2^53 milliseconds, where this conversion may round, but such values
  // are past kMaxTimeValue and clip_time_value turns them into NaN.
  return static_cast<double>(static_cast<std::int64_t>(*value));
}

Result<double> date_time_value_from_argument(const runtime::Runtime& runtime,
                                             const runtime::Value& value) {
  if (value.is_undefined()) return std::nan("");
  if (value.is_number()) return clip_time_value(value.as_number());
  // An unreadable text is not an error: its NaN passes through the clip, and the caller receives
  // it as a successful result.
  if (value.is_string()) return clip_time_value(parse_date_string(value.text()));
  if (value.is_object()) {
    // A key that finds no object, or an object of another kind, leaves `date` null and falls
    // through to the TypeError.
    const auto* object = runtime.objects.get(value.as_object());
    const auto* date = object ? std::get_if<runtime::DateKind>(&object->kind) : nullptr;
    if (date != nullptr) return clip_time_value(date->time_value);
  }
  return runtime_error(
      "TypeError: Date currently supports only numeric, string, or Date arguments");
}

}  // namespace quindle::vm
