// The engine's number texts: numbers printed as property keys and strings, texts read back as
// numbers, and the range-checked conversions of doubles to integers.
//
// Invariant: `number_to_key_text` is injective on doubles up to the sign of zero (every text it
// gives reads back to its own double), so distinct numeric keys never name the same property.
// The compiler names constant keys with the same function, so the texts agree by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::base {

/// The number text:
/// - integral values below 2^63 in magnitude: their exact decimal integer (-0 gives "0");
/// - integral values from 2^63 up: the shortest round-trip digits padded with zeros below 1e21
///   ("10000000000000000000"), and exponent form from 1e21 on ("1e+21", "-1.5e+300");
/// - other finite values: the shortest plain decimal that reads back, never an exponent;
/// - "NaN", "inf", "-inf".
std::string number_to_key_text(double number);

/// Room for the number text of an integral number below 2^63 in magnitude: a sign, 19 digits.
constexpr std::size_t kSmallIntegerTextCapacity = 20;
/// "00" to "99", two characters each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
/// The decimal text of an integer, written at the start of `buffer` and viewed there.
std::string_view integer_key_text(std::int64_t whole, char (&buffer)[kSmallIntegerTextCapacity]);
/// The number text of an integral number in [-2^63, 2^63), written at the start of `buffer`
/// and viewed there; none for every other number. Spares building a string where the text is
/// copied at once (a concatenation).
[[gnu::always_inline]] inline std::optional<std::string_view> small_integer_key_text(
    double number, char (&buffer)[kSmallIntegerTextCapacity]) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // False for NaN; the bounds keep the cast defined. Inside them the cast truncates exactly, so
  // the number is integral when it survives the round trip.
  if (!(number >= -kTwoTo63 && number < kTwoTo63)) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(number);
  if (static_cast<double>(whole) != number) return std::nullopt;
  if (whole < 0 || whole >= 10000) return integer_key_text(whole, buffer);
  // Counters and indexes, the most common texts, are written here, two digits at a time.
  const auto value = static_cast<std::uint32_t>(whole);
  const auto pair = [&buffer](std::size_t at, std::uint32_t two_digits) {
    buffer[at] = kDigitPairs[2 * two_digits];
    buffer[at + 1] = kDigitPairs[2 * two_digits + 1];
  };
  if (value < 10) {
    buffer[0] = static_cast<char>('0' + value);
    return std::string_view(buffer, 1);
  }
  if (value < 100) {
    pair(0, value);
    return std::string_view(buffer, 2);
  }
  if (value < 1000) {
    buffer[0] = static_cast<char>('0' + value / 100);
    pair(1, value % 100);
    return std::string_view(buffer, 3);
  }
  pair(0, value / 100);
  pair(2, value % 100);
  return std::string_view(buffer, 4);
}

/// Room for a short decimal text: a sign, "0.", 5 zeros and 15 digits.
constexpr std::size_t kShortDecimalTextCapacity = 24;
/// The text of a number that is not integral, lies in [10^-6, 10^15) in magnitude and is the
/// double nearest to m / 10^k for an integer m below 10^15 and k <= 6 (prices, measures,
/// percentages): that decimal, written at the start of `buffer` and viewed there ("12.5",
/// "-0.000125"). It is then the only decimal of at most 15 significant digits that reads back
/// as the number, so it is the shortest round-trip text both `number_to_key_text` and
/// `number_text` print. None for every other number.
std::optional<std::string_view> short_decimal_text(double number,
                                                   char (&buffer)[kShortDecimalTextCapacity]);

/// Room for a fixed-places text below 2^52: 16 digits, a point and up to 22 places with zeros.
constexpr std::size_t kFixedPlacesTextCapacity = 48;
/// printf's "%.*f" text of a non-negative `magnitude` with `places` digits after the point (its
/// exact binary value rounded, ties to even), for places <= 22 and magnitude * 10^places below
/// 2^52, written at the start of `buffer` and viewed there; none for everything else.
std::optional<std::string_view> fixed_places_text(double magnitude, int places,
                                                  char (&buffer)[kFixedPlacesTextCapacity]);

/// The language's Number-to-String text in radix 10, as the Number methods and JSON write it:
/// shortest round-trip digits laid out positionally while the decimal exponent allows
/// ("123.45", "0.000001", "100000000000000000000"), else in exponent form ("1e+21",
/// "1.5e-7"); "NaN", "Infinity", "-Infinity"; both zeros "0".
std::string number_text(double number);

/// The number syntax of texts: the whole text is an optionally signed decimal literal (digits
/// with an optional fraction, or a fraction alone, then an optional exponent) or an optionally
/// signed "inf", "infinity" or "nan" in any letter case. Anything else gives NaN. Literals round
/// to nearest; too large gives an infinity and too small a zero, both with the text's sign.
double text_to_number(std::string_view text);

/// Truncation toward zero, clamped to the signed 64-bit range; NaN gives 0. Never casts an
/// out-of-range double (undefined behaviour in C++).
std::int64_t clamp_to_int64(double number);

}  // namespace quindle::base
