// The Number and Boolean prototype methods and the global parseInt and parseFloat.
//
// The texts follow the language's Number-to-String layout (`number_text`), which differs from
// the interpreter's general ToString of numbers (integral values as 64-bit integers, "inf"):
// (1e21).toString() is "1e+21" while String(1e21) is the interpreter's text.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/number_text.hpp"
#include "builtins/families.hpp"
#include "builtins/receiver_checks.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/runtime.hpp"
#include "vm/conversions.hpp"
#include "vm/interpreter.hpp"

namespace quindle::builtins {

using base::number_text;
using base::Result;
using base::Status;
namespace {

using runtime::BuiltinFunctionId;
using runtime::ValueTag;
using Id = BuiltinFunctionId;

constexpr const char* kRadixRange =
    "RangeError: Number.prototype.toString radix must be between 2 and 36";
constexpr const char* kFixedRange =
    "RangeError: Number.prototype.toFixed digits must be between 0 and 100";
constexpr const char* kExponentialRange =
    "RangeError: Number.prototype.toExponential digits must be between 0 and 100";
constexpr const char* kPrecisionRange =
    "RangeError: Number.prototype.toPrecision precision must be between 1 and 100";

// ---- Receivers and integer arguments ----

/// The integer of a radix, digit or precision argument: NaN and zeros give 0; infinities and
/// magnitudes of 2^63 or more are out of range (nothing).
Result<std::optional<std::int64_t>> integer_argument(const Runtime& runtime, const Value& value) {
  auto number = vm::coerce_to_number(runtime, value);
  QUINDLE_TRY(number);
  if (std::isnan(*number) || *number == 0) return std::optional<std::int64_t>(0);
  if (std::isinf(*number)) return std::optional<std::int64_t>();
  const double truncated = std::trunc(*number);
  if (std::fabs(truncated) >= 9223372036854775808.0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(static_cast<std::int64_t>(truncated));
}

/// The integer argument checked against [low, high], or the range error.
Result<int> ranged_argument(const Runtime& runtime, const Value& value, std::int64_t low,
                            std::int64_t high, const char* range_error) {
  auto integer = integer_argument(runtime, value);
  QUINDLE_TRY(integer);
  if (!*integer || **integer < low || **integer > high) return base::runtime_error(range_error);
  return static_cast<int>(**integer);
}

bool absent_or_undefined(const Args& args, std::size_t index) {
  return index >= args.size() || args[index].tag() == ValueTag::Undefined;
}

// ---- Formatting ----

std::string with_sign(double x, std::string text) {
  if (x != 0 && std::signbit(x)) return "-" + text;
  return text;
}

std::string format_number_radix(double x, int radix) {
  if (radix == 10 || !std::isfinite(x)) return number_text(x);
  const bool negative = std::signbit(x) && x != 0;
  const double m = std::fabs(x);
  double i = std::trunc(m);
  double f = m - i;
  auto digit_char = [](double d) -> char {
    const double clamped = std::fmin(std::fmax(d, 0.0), 4294967295.0);
    const auto digit = static_cast<std::uint32_t>(clamped);
    if (digit < 10) return static_cast<char>('0' + digit);
    if (digit < 36) return static_cast<char>('a' + digit - 10);
    return '?';
  };
  std::string integer;
  if (i == 0) {
    integer = "0";
  } else if (i <= 1099511627776.0) {
    // Below 2^40 the steps below are exact: fmod gives the remainder, and the quotient i / radix
    // lies farther than half a unit in its last place from the next integer, so its floor is
    // the integer quotient. The same digits come from integer division.
    char digits[64];
    char* start = digits + sizeof digits;
    auto n = static_cast<std::uint64_t>(i);
    const auto base = static_cast<std::uint64_t>(radix);
    do {
      const auto digit = static_cast<unsigned>(n % base);
      *--start = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
      n /= base;
    } while (n != 0);
    integer.assign(start, digits + sizeof digits);
  } else {
    while (integer.size() < 4096) {
      integer.push_back(digit_char(std::floor(std::fmod(i, radix))));
      const double next = std::floor(i / radix);
      if (next < 1 || next == i) break;
      i = next;
    }
    integer.assign(integer.rbegin(), integer.rend());
  }
  std::string text = std::move(integer);
  if (f != 0) {
    text.push_back('.');
    int produced = 0;
    while (f != 0 && produced < 64) {
      f *= radix;
      const double d = std::floor(f);
      text.push_back(digit_char(d));
      f -= d;
      ++produced;
    }
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return negative ? "-" + text : text;
}

/// printf's correctly rounded expansion (exact binary value, ties to even) of a non-negative x.
/// std::to_chars with a precision writes the text printf writes in the C locale, without the
/// format parsing and the locale; printf writes what it cannot.
std::string printf_format(const char* conversion, int digits, double x) {
  char buffer[512];
  const auto format =
      conversion[0] == 'e' ? std::chars_format::scientific : std::chars_format::fixed;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, format, digits);
  if (ec == std::errc()) return std::string(buffer, end);
  const char printf_conversion[] = {'%', '.', '*', conversion[0], '\0'};
  const int length = std::snprintf(buffer, sizeof buffer, printf_conversion, digits, x);
  return std::string(buffer, static_cast<std::size_t>(length));
}

/// Rewrites "…e<exp>" to the language's "e+N"/"e-N" form.
std::string to_js_exponent_form(const std::string& text) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string_view exponent(text);
  exponent.remove_prefix(e + 1);
  long long value = 0;
  const char* begin = exponent.data();
  if (!exponent.empty() && exponent[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, exponent.data() + exponent.size(), value);
  if (ec != std::errc() || end != exponent.data() + exponent.size()) value = 0;
  std::string result = text.substr(0, e);
  result += value >= 0 ? "e+" : "e";
  result += std::to_string(value);
  return result;
}

std::string format_number_exponential(double x, std::optional<int> digits) {
  if (!std::isfinite(x)) return number_text(x);
  const double m = std::fabs(x);
  std::string text;
  if (digits) {
    text = printf_format("e", *digits, m);
  } else {
    // Shortest round-trip digits in scientific form.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, m, std::chars_format::scientific);
    text.assign(buffer, end);
  }
  return with_sign(x, to_js_exponent_form(text));
}

std::string format_number_precision(double x, int precision) {
  if (!std::isfinite(x)) return number_text(x);
  const double m = std::fabs(x);
  std::int32_t e = 0;
  if (x != 0) {
    const double exponent = std::floor(std::log10(m));
    e = exponent >= 2147483647.0    ? 2147483647
        : exponent <= -2147483648.0 ? -2147483647 - 1
                                    : static_cast<std::int32_t>(exponent);
  }
  std::string text;
  if (x != 0 && (e < -6 || e >= precision)) {
    text = to_js_exponent_form(printf_format("e", precision - 1, m));
  } else {
    const std::int64_t fraction = static_cast<std::int64_t>(precision) - 1 - e;
    text = printf_format("f", static_cast<int>(fraction > 0 ? fraction : 0), m);
  }
  return with_sign(x, std::move(text));
}

std::string format_number_fixed(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (std::fabs(x) >= 1e21) return number_text(x);
  char buffer[base::kFixedPlacesTextCapacity];
  if (auto text = base::fixed_places_text(std::fabs(x), digits, buffer)) {
    return with_sign(x, std::string(*text));
  }
  return with_sign(x, printf_format("f", digits, std::fabs(x)));
}

// ---- Parsing ----

/// Bytes of the Unicode White_Space character at the start of `text`, 0 when there is none.
std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(text[0]);
  if (c0 == '\t' || c0 == '\n' || c0 == '\v' || c0 == '\f' || c0 == '\r' || c0 == ' ') return 1;
  if (c0 == 0xC2 && text.size() >= 2) {
    const auto c1 = static_cast<unsigned char>(text[1]);
    return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  const auto c1 = static_cast<unsigned char>(text[1]);
  const auto c2 = static_cast<unsigned char>(text[2]);
  if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view skip_white_space(std::string_view text) {
  while (std::size_t length = white_space_length(text)) text.remove_prefix(length);
  return text;
}

/// Charges one instruction at every 256th byte offset examined.
Status charge_at(Runtime& runtime, std::size_t offset) {
  if (offset % 256 != 0) return Status();
  return vm::charge_instruction_budget(runtime, 1);
}

// The text of parseInt's and parseFloat's argument: a string's own text read in place (its
// conversion is that text), any other value converted into `converted`.
Result<std::string_view> argument_text(Runtime& runtime, const Value& value,
                                       std::string& converted) {
  if (value.is_string()) return value.text();
  auto text = vm::coerce_to_string(runtime, value);
  QUINDLE_TRY(text);
  converted = std::move(*text);
  return std::string_view(converted);
}

Result<Value> number_parse_float(Runtime& runtime, const Args& args) {
  std::string converted;
  auto text = argument_text(runtime, argument(args, 0), converted);
  QUINDLE_TRY(text);
  const std::string_view s = skip_white_space(*text);
  constexpr std::string_view kInfinity = "Infinity";
  if (s.starts_with(kInfinity) || (s.starts_with("+") && s.substr(1).starts_with(kInfinity))) {
    return Value::number(std::numeric_limits<double>::infinity());
  }
  if (s.starts_with("-") && s.substr(1).starts_with(kInfinity)) {
    return Value::number(-std::numeric_limits<double>::infinity());
  }
  std::size_t at = 0;
  bool digit_seen = false, dot_seen = false, exponent_seen = false;
  bool complete = false;  // the prefix so far is a whole decimal literal
  std::size_t complete_end = 0;
  while (at < s.size()) {
    auto charged = charge_at(runtime, at);
    QUINDLE_TRY(charged);
    const char c = s[at];
    if ((c == '+' || c == '-') &&
        (at == 0 || (exponent_seen && (s[at - 1] == 'e' || s[at - 1] == 'E')))) {
      ++at;
    } else if (c >= '0' && c <= '9') {
      digit_seen = true;
      ++at;
      complete = true;
      complete_end = at;
    } else if (c == '.' && !dot_seen && !exponent_seen) {
      dot_seen = true;
      ++at;
      if (digit_seen) complete_end = at, complete = true;
    } else if ((c == 'e' || c == 'E') && !exponent_seen && digit_seen) {
      exponent_seen = true;
      ++at;
      complete = false;
    } else {
      break;
    }
  }
  // A literal that ends in an exponent marker or its sign is not complete.
  if (exponent_seen && !complete) return Value::number(std::numeric_limits<double>::quiet_NaN());
  if (!digit_seen || !complete) return Value::number(std::numeric_limits<double>::quiet_NaN());
  return Value::number(base::text_to_number(s.substr(0, complete_end)));
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

Result<Value> number_parse_int(Runtime& runtime, const Args& args) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string converted;
  auto text = argument_text(runtime, argument(args, 0), converted);
  QUINDLE_TRY(text);
  std::string_view s = skip_white_space(*text);
  bool automatic = absent_or_undefined(args, 1);
  int radix = 10;
  if (!automatic) {
    auto number = vm::coerce_to_number(runtime, args[1]);
    QUINDLE_TRY(number);
    if (std::isnan(*number) || *number == 0 || std::isinf(*number)) return Value::number(nan);
    const double truncated = std::trunc(*number);
    if (truncated < 2 || truncated > 36) return Value::number(nan);
    radix = static_cast<int>(truncated);
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1;
    s.remove_prefix(1);
  }
  if (automatic && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  }
  __int128 value = 0;
  bool overflow = false;
  std::size_t at = 0;
  constexpr __int128 kMax = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  while (at < s.size()) {
    auto charged = charge_at(runtime, at);
    QUINDLE_TRY(charged);
    const int digit = digit_value(s[at]);
    if (digit >= radix) break;
    if (!overflow) {
      if (value > (kMax - digit) / radix) {
        overflow = true;
      } else {
        value = value * radix + digit;
      }
    }
    ++at;
  }
  if (at == 0) return Value::number(nan);
  const double magnitude = overflow ? 0.0 : static_cast<double>(value);
  return Value::number(magnitude * sign);
}

}  // namespace

// The texts of numbers (digits, a sign, a point, an exponent, a radix's letters, NaN, Infinity)
// are ASCII: their strings are made with the flag and count known.
Result<Value> call_number_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args) {
  const Id id = callee.builtin_id();
  switch (id) {
    case Id::NumberParseInt:
      return number_parse_int(runtime, args);
    case Id::NumberParseFloat:
      return number_parse_float(runtime, args);
    case Id::BooleanToString:
    case Id::BooleanValueOf: {
      const bool to_string = id == Id::BooleanToString;
      auto value = this_boolean_value(runtime, this_value, to_string ? "toString" : "valueOf");
      QUINDLE_TRY(value);
      if (!to_string) return Value::boolean(*value);
      return Value::string(*value ? "true" : "false");
    }
    case Id::NumberValueOf: {
      auto x = this_number_value(runtime, this_value, "valueOf");
      QUINDLE_TRY(x);
      return Value::number(*x);
    }
    case Id::NumberToString: {
      auto x = this_number_value(runtime, this_value, "toString");
      QUINDLE_TRY(x);
      int radix = 10;
      if (!absent_or_undefined(args, 0)) {
        auto ranged = ranged_argument(runtime, args[0], 2, 36, kRadixRange);
        QUINDLE_TRY(ranged);
        radix = *ranged;
      }
      return Value::ascii_string(format_number_radix(*x, radix));
    }
    case Id::NumberToFixed: {
      auto x = this_number_value(runtime, this_value, "toFixed");
      QUINDLE_TRY(x);
      int digits = 0;
      if (!args.empty()) {  // present undefined goes through ToNumber (NaN, 0 digits)
        auto ranged = ranged_argument(runtime, args[0], 0, 100, kFixedRange);
        QUINDLE_TRY(ranged);
        digits = *ranged;
      }
      return Value::ascii_string(format_number_fixed(*x, digits));
    }
    case Id::NumberToExponential: {
      auto x = this_number_value(runtime, this_value, "toExponential");
      QUINDLE_TRY(x);
      std::optional<int> digits;
      if (!absent_or_undefined(args, 0)) {
        auto ranged = ranged_argument(runtime, args[0], 0, 100, kExponentialRange);
        QUINDLE_TRY(ranged);
        digits = *ranged;
      }
      return Value::ascii_string(format_number_exponential(*x, digits));
    }
    case Id::NumberToPrecision: {
      auto x = this_number_value(runtime, this_value, "toPrecision");
      QUINDLE_TRY(x);
      if (absent_or_undefined(args, 0)) return Value::ascii_string(number_text(*x));
      auto ranged = ranged_argument(runtime, args[0], 1, 100, kPrecisionRange);
      QUINDLE_TRY(ranged);
      return Value::ascii_string(format_number_precision(*x, *ranged));
    }
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
