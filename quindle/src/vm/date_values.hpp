// Time values of Date objects: the clock, the time clip, and the time value that a constructor
// argument stands for (numbers, strict ISO 8601 texts, other dates). Dates are UTC only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;

/// The wall clock in milliseconds since 1970-01-01 UTC (truncated); a clock before 1970 reads 0.
double date_now();
/// A finite value of magnitude at most 8.64e15 truncated toward zero (a zero result is +0);
/// every other value becomes NaN.
double clip_time_value(double t);
/// The clipped time value of undefined (NaN), a number, a date text or a Date object; anything
/// else fails with "TypeError: Date currently supports only numeric, string, or Date arguments".
Result<double> date_time_value_from_argument(const runtime::Runtime& runtime,
                                             const runtime::Value& value);
/// The time value of a text in the form YYYY-MM-DD or YYYY-MM-DDTHH:mm:ss[.fff](Z|+HH:mm|-HH:mm)
/// (years of four digits, or a sign and six), not clipped; NaN for any other text.
double parse_date_string(std::string_view text);

/// The UTC calendar fields of a time value (proleptic Gregorian, year 0 exists).
struct UtcDateFields {
  std::int64_t year = 0;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
/// The fields of a time value; nothing for NaN, infinities and magnitudes above 2^63.
std::optional<UtcDateFields> utc_fields_from_time_value(double t);
/// "YYYY-MM-DDTHH:mm:ss.sssZ" (years outside 0..9999 as a sign and at least six digits);
/// nothing when the time value has no fields.
std::optional<std::string> format_iso_date_string(double t);

}  // namespace quindle::vm
