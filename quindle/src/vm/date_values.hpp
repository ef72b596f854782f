// Time values of Date objects: the clock, the time clip, and the time value that a constructor
// argument stands for (numbers, strict ISO 8601 texts, other dates). Dates are UTC only.
#pragma once

#include "runtime/runtime.hpp"
#include "vm/engine_error.hpp"

namespace quindle::vm {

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

}  // namespace quindle::vm
