// The engine's number texts: number-to-text printing, the number syntax of texts, and the
// range-checked double-to-integer conversion.
#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quindle::base {

namespace {

// 2^63: the first double outside the signed 64-bit range (the largest one inside is 2^63 - 1024).
constexpr double kTwoTo63 = 9223372036854775808.0;
// From this magnitude on, integral numbers print in exponent form.
constexpr int kFirstExponentFormPower = 21;
// Decimal exponents beyond this size are saturated while reading a literal: any literal whose
// exponent reaches it is far outside the double range, whatever its digits.
constexpr std::int64_t kExponentSaturation = 1'000'000'000;
// Enough for the longest shortest-plain text of a double (a subnormal: "0." + 323 zeros + 17).
constexpr std::size_t kNumberTextCapacity = 400;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An unsigned decimal literal split into its parts; `valid` is false when the text is not one.
struct DecimalLiteral {
  bool valid = false;
  std::string_view integer_digits;
  std::string_view fraction_digits;
  std::int64_t exponent = 0;  // saturated at +-kExponentSaturation
};

// literal := digits ["." [digits]] [exponent] | "." digits [exponent]
// exponent := ("e" | "E") ["+" | "-"] digits
DecimalLiteral read_decimal_literal(std::string_view text) {
  DecimalLiteral literal;
  std::size_t i = 0;
  auto digits = [&]() {
    std::size_t start = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return text.substr(start, i - start);
  };
  literal.integer_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    literal.fraction_digits = digits();
  }
  if (literal.integer_digits.empty() && literal.fraction_digits.empty()) return literal;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view exponent_digits = digits();
    if (exponent_digits.empty()) return literal;
    for (char c : exponent_digits) {
      literal.exponent = std::min(literal.exponent * 10 + (c - '0'), kExponentSaturation);
    }
    if (negative) literal.exponent = -literal.exponent;
  }
  literal.valid = i == text.size();
  return literal;
}

// For a literal the double range cannot hold: infinity when its leading digit's decimal power is
// positive, else zero (underflow).
double out_of_range_value(const DecimalLiteral& literal) {
  std::int64_t order = 0;
  std::size_t first = literal.integer_digits.find_first_not_of('0');
  if (first != std::string_view::npos) {
    order = static_cast<std::int64_t>(literal.integer_digits.size() - first) - 1;
  } else {
    first = literal.fraction_digits.find_first_not_of('0');
    if (first == std::string_view::npos) return 0.0;
    order = -static_cast<std::int64_t>(first) - 1;
  }
  return order + literal.exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// An integral double at or beyond 2^63 in magnitude: shortest round-trip digits, zero-padded
// below 1e21 and in exponent form ("1e+21", "1.5e+300") from there.
std::string large_integer_text(double number) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = scientific.find('e');
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (exponent >= kFirstExponentFormPower) return std::string(scientific);
  std::string out;
  std::size_t significant = 0;
  for (char c : scientific.substr(0, e)) {
    if (c == '.') continue;
    out += c;
    if (is_ascii_digit(c)) ++significant;
  }
  // exponent >= 18 here and a double has at most 17 significant digits: the padding is positive.
  out.append(static_cast<std::size_t>(exponent) + 1 - significant, '0');
  return out;
}

}  // namespace

std::string_view integer_key_text(std::int64_t whole, char (&buffer)[kSmallIntegerTextCapacity]) {
  // Values below 10^8 (indexes, counts and ids past the smallest) are written here, two digits
  // at a time from the end; to_chars writes the others, as it wrote these.
  if (whole >= 0 && whole < 100000000) {
    auto value = static_cast<std::uint32_t>(whole);
    const std::size_t length = value < 10         ? 1
                               : value < 100      ? 2
                               : value < 1000     ? 3
                               : value < 10000    ? 4
                               : value < 100000   ? 5
                               : value < 1000000  ? 6
                               : value < 10000000 ? 7
                                                  : 8;
    std::size_t at = length;
    while (value >= 100) {
      const std::uint32_t two_digits = value % 100;
      value /= 100;
      at -= 2;
      buffer[at] = kDigitPairs[2 * two_digits];
      buffer[at + 1] = kDigitPairs[2 * two_digits + 1];
    }
    if (value >= 10) {
      buffer[0] = kDigitPairs[2 * value];
      buffer[1] = kDigitPairs[2 * value + 1];
    } else {
      buffer[0] = static_cast<char>('0' + value);
    }
    return std::string_view(buffer, length);
  }
  auto [end, ec] = std::to_chars(buffer, buffer + kSmallIntegerTextCapacity, whole);
  return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

[[gnu::noinline]] std::optional<std::string_view> short_decimal_text(
    double number, char (&buffer)[kShortDecimalTextCapacity]) {
  constexpr double kDigitLimit = 1e15;
  constexpr double kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double magnitude = std::fabs(number);
  // False for NaN and the infinities too.
  if (!(magnitude >= 1e-6 && magnitude < kDigitLimit)) return std::nullopt;
  // The most places that keep m below 10^15: 6, fewer from 10^9 on.
  int places = 6;
  double scaled = magnitude * kScales[places];
  while (!(scaled < kDigitLimit)) {
    if (--places == 0) return std::nullopt;
    scaled = magnitude * kScales[places];
  }
  // If the number is the double nearest to m / 10^k for some m < 10^15 and k <= places, then
  // scaled is within 0.25 of m * 10^(places - k), so `whole` is that integer, and the division
  // (of exact operands, rounded correctly) gives the number back. Equality means the decimal
  // whole / 10^places reads back as the number; two decimals of at most 15 significant digits
  // never read back as the same double, so no shorter text does.
  auto whole = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(whole) / kScales[places] != magnitude) return std::nullopt;
  while (whole % 10 == 0) {
    whole /= 10;
    if (--places == 0) return std::nullopt;  // integral: not a decimal text
  }
  char digits[kShortDecimalTextCapacity];
  std::size_t length = 0;
  for (std::uint64_t rest = whole; rest != 0; rest /= 10) {
    digits[length++] = static_cast<char>('0' + rest % 10);  // least significant first
  }
  std::size_t at = 0;
  if (number < 0) buffer[at++] = '-';
  const auto fraction = static_cast<std::size_t>(places);
  if (length <= fraction) {
    buffer[at++] = '0';
    buffer[at++] = '.';
    for (std::size_t zero = length; zero < fraction; ++zero) buffer[at++] = '0';
  }
  for (std::size_t i = length; i-- > 0;) {
    buffer[at++] = digits[i];
    if (i == fraction && length > fraction) buffer[at++] = '.';
  }
  return std::string_view(buffer, at);
}

std::optional<std::string_view> fixed_places_text(double magnitude, int places,
                                                  char (&buffer)[kFixedPlacesTextCapacity]) {
  constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr double kTwoTo52 = 4503599627370496.0;
  if (places < 0 || places > 22) return std::nullopt;
  const double scale = kPowersOfTen[places];  // exact
  const double scaled = magnitude * scale;
  // False for NaN and negative numbers too.
  if (!(scaled >= 0 && scaled < kTwoTo52)) return std::nullopt;
  // magnitude * scale == scaled + error exactly (the product's rounding error is a double; a
  // product too small for that rounds to 0 either way). Below 2^52 the floor and the fraction
  // are exact, and so is fraction - 1/2 wherever the error can matter (fraction >= 1/4), so
  // the sign of the sum below is the sign of the exact distance past the half.
  const double error = std::fma(magnitude, scale, -scaled);
  const double floor = std::floor(scaled);
  const double past_half = (scaled - floor - 0.5) + error;
  auto whole = static_cast<std::uint64_t>(floor);
  if (past_half > 0 || (past_half == 0 && whole % 2 == 1)) ++whole;
  char digits[kFixedPlacesTextCapacity];
  std::size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + whole % 10);  // least significant first
    whole /= 10;
  } while (whole != 0);
  const auto fraction = static_cast<std::size_t>(places);
  while (length <= fraction) digits[length++] = '0';  // one digit before the point at least
  std::size_t at = 0;
  for (std::size_t i = length; i-- > 0;) {
    buffer[at++] = digits[i];
    if (i == fraction && fraction != 0) buffer[at++] = '.';
  }
  return std::string_view(buffer, at);
}

std::string number_to_key_text(double number) {
  char small[kSmallIntegerTextCapacity];
  if (auto text = small_integer_key_text(number, small)) return std::string(*text);
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  // Integral numbers left are 2^63 or more in magnitude.
  if (number == std::trunc(number)) return large_integer_text(number);
  char short_buffer[kShortDecimalTextCapacity];
  if (auto text = short_decimal_text(number, short_buffer)) return std::string(*text);
  char buffer[kNumberTextCapacity];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return std::string(buffer, end);
}

std::string number_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  if (number == 0) return "0";
  char short_buffer[kShortDecimalTextCapacity];
  if (auto text = short_decimal_text(number, short_buffer)) return std::string(*text);
  if (number < 0) return "-" + number_text(-number);
  // Shortest digits d1..dk and exponent: number = d1.d2...dk × 10^(n-1).
  char buffer[kNumberTextCapacity];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string result(1, digits[0]);
  if (k > 1) result += "." + digits.substr(1);
  result += n - 1 >= 0 ? "e+" : "e-";
  result += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  return result;
}

double text_to_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double result = 0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    result = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  } else {
    DecimalLiteral literal = read_decimal_literal(body);
    if (!literal.valid) return std::numeric_limits<double>::quiet_NaN();
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), result, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      result = out_of_range_value(literal);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  return negative ? -result : result;
}

std::int64_t clamp_to_int64(double number) {
  if (std::isnan(number)) return 0;
  if (number >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (number <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);  // in range: the cast truncates toward zero
}

}  // namespace quindle::base
