// Conversions over a real runtime: the number text and number syntax, ToNumber, ToString, property
// keys, function texts, error texts, clamped integers, array pattern sources, typeof and the unary
// operators, with their exact texts.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "compiler/function_compiler.hpp"
#include "runtime/object_properties.hpp"
#include "value_fixture.hpp"

namespace quindle::vm {

using base::clamp_to_int64;
using base::number_to_key_text;
using base::Result;
using base::text_to_number;
namespace {

using frontend::UnaryOperator;
using runtime::MaybeValue;
using testing::describe_text;
using testing::run_source;
using testing::ValueFixture;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberText, PrintsEveryKindOfNumber) {
  struct Case {
    double number;
    const char* text;
  };
  // Integral values that fit int64 print all their digits, so -2^63 is exact, while 2^63 itself is
  // padded with zeros after its shortest round-trip digits. From 1e21 on the text has an exponent,
  // but small values never do: 1e-7 is written out. The literal 9007199254740993 is 2^53 + 1,
  // which no double holds, so it has already become ...992.
  const Case cases[] = {
      {1, "1"},
      {-0.0, "0"},
      {-2, "-2"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e15, "1000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {9223372036854774784.0, "9223372036854774784"},  // the largest double below 2^63
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854776000"},
      {1e19, "10000000000000000000"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e30, "-1e+30"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_to_key_text(c.number), c.text) << c.text;
  // The smallest double prints as "0.", 323 zeros and a 5. Checking both ends and the way back
  // through text_to_number replaces a literal of that length.
  std::string tiny = number_to_key_text(5e-324);
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(text_to_number(tiny), 5e-324);
}

// The text a concatenation appends for a number is the key text wherever the short form
// answers (its digits are written by hand below 10000), and none for non-integers.
TEST(NumberText, SmallIntegerTextMatchesKeyText) {
  // The values sit on both sides of each change in digit count up to 10000, where the hand-written
  // digits stop, and reach down to -2^63, which still fits int64.
  const double integral[] = {0,
                             -0.0,
                             1,
                             9,
                             10,
                             42,
                             99,
                             100,
                             999,
                             1000,
                             4321,
                             9999,
                             10000,
                             10001,
                             65536,
                             -1,
                             -9999,
                             -10000,
                             1e15,
                             9007199254740993.0,
                             -9223372036854775808.0};
  for (double n : integral) {
    char buffer[base::kSmallIntegerTextCapacity];
    const auto text = base::small_integer_key_text(n, buffer);
    ASSERT_TRUE(text.has_value()) << n;
    EXPECT_EQ(std::string(*text), number_to_key_text(n)) << n;
  }
  // Each value through the switch at 10000 and a little beyond, so that a slip in any digit
  // position below it is found.
  for (int n = 0; n <= 10050; ++n) {
    char buffer[base::kSmallIntegerTextCapacity];
    ASSERT_EQ(std::string(*base::small_integer_key_text(n, buffer)), std::to_string(n));
  }
  // 2^63 is integral but declined as well, being the first double past the int64 range; 9999.5
  // checks that a fraction is not simply cut off.
  for (double n : {0.5, -1.25, 9999.5, kNaN, kInf, -kInf, 9223372036854775808.0}) {
    char buffer[base::kSmallIntegerTextCapacity];
    EXPECT_FALSE(base::small_integer_key_text(n, buffer).has_value()) << n;
  }
}

// integer_key_text writes every integer in decimal as std::to_string does: each digit count's
// first and last values and their neighbours, negatives, the int64 ends, and a spread between.
TEST(NumberText, IntegerTextsAreDecimal) {
  // The int64 ends are listed by hand because the loop below adds the negative of each value, and
  // -INT64_MIN would overflow.
  std::vector<std::int64_t> values = {0, INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1};
  std::int64_t power = 1;
  // power is multiplied before use, so it runs from 10 to 10^18, the last power of ten that fits
  // int64. One more round would overflow.
  for (int digits = 1; digits <= 18; ++digits) {
    power *= 10;
    // For power = 100 this gives 99, 100, 101 and 53: the last value of one digit count, the first
    // two of the next, and one from the middle.
    for (std::int64_t v : {power - 1, power, power + 1, power / 10 * 5 + 3}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    // The seed is fixed, so a failure repeats on each run. The multiplication wraps modulo 2^64,
    // which is well defined for unsigned values.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The varying shift spreads the magnitudes: a shift of 39 leaves 25 bits, below 34 million.
    // The remainder keeps the values under nine full digits' worth, 200 million. Negative values
    // come only from a shift of 0, where the top bit can survive.
    values.push_back(static_cast<std::int64_t>(state >> (i % 40)) % 200000000);
  }
  for (std::int64_t v : values) {
    char buffer[base::kSmallIntegerTextCapacity];
    ASSERT_EQ(std::string(base::integer_key_text(v, buffer)), std::to_string(v)) << v;
  }
}

// The short decimal text of a non-integral number is the shortest round-trip text that
// to_chars gives, both as the key text and as the Number-to-String text: money-like values,
// the range ends, values with more digits than it takes (which it declines) and random
// decimals and doubles.
TEST(NumberText, ShortDecimalTextIsTheShortestRoundTripText) {
  // to_chars without a precision gives the fewest digits that read back as the same double. The
  // buffer has room for the long fixed forms: 309 digits for the largest double and 326 characters
  // for 5e-324.
  const auto shortest = [](double x) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, end);
  };
  struct Case {
    double number;
    const char* text;  // nullptr: not a short decimal
  };
  // The accepted rows need at most 15 significant digits and six decimal places. 1e-6 is taken
  // while 1e-7 and 0.0000015, with seven places, are not. Integers are declined too, zero
  // included, as they have a text function of their own.
  const Case cases[] = {
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {12.34, "12.34"},
      {66.75, "66.75"},
      {0.1, "0.1"},
      {0.07, "0.07"},
      {1e-6, "0.000001"},
      {-0.000125, "-0.000125"},
      {123456789.123456, "123456789.123456"},
      {99999999999999.9, "99999999999999.9"},
      {0.30000000000000004, nullptr},
      {1.0 / 3, nullptr},
      {1e-7, nullptr},
      {0.0000015, nullptr},
      {1e15 + 0.5, nullptr},
      {2, nullptr},
      {-40, nullptr},
      {0, nullptr},
      {kNaN, nullptr},
      {kInf, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[base::kShortDecimalTextCapacity];
    const auto text = base::short_decimal_text(c.number, buffer);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.number;
      continue;
    }
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(std::string(*text), c.text);
    // Checks the table's own text against the library, so a mistyped row cannot pass as a rule.
    EXPECT_EQ(shortest(c.number), c.text);
  }
  std::uint64_t state = 99;
  // Returns the upper 53 bits of the state, because the low bits of this kind of generator repeat
  // with short periods.
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  int answered = 0;
  for (int i = 0; i < 300000; ++i) {
    double x;
    if (i % 3 == 2) {
      // Since next gives 53 bits, a second draw fills the lower 11 to make a full 64-bit pattern.
      std::uint64_t bits = next() << 11 | (next() & 2047);
      std::memcpy(&x, &bits, sizeof x);  // any double
    } else {
      const double powers[] = {10, 100, 1000, 10000, 100000, 1000000, 1e7, 1e9};
      // The remainder binds tighter than the shift: up to 15 digits are drawn and then shifted by
      // 0 to 39 bits to vary the length. Below 10^15 the conversion to double is exact, so the
      // division gives the double nearest to the decimal, as 6675 / 100 gives 66.75.
      const auto digits = static_cast<double>(next() % 1000000000000000ULL >> (next() % 40));
      x = (i % 2 ? -digits : digits) / powers[next() % 8];
    }
    char buffer[base::kShortDecimalTextCapacity];
    const auto text = base::short_decimal_text(x, buffer);
    // Declining is allowed for any value; the count after the loop makes sure that it is not the
    // usual answer.
    if (!text) continue;
    ++answered;
    ASSERT_EQ(std::string(*text), shortest(x)) << x;
    ASSERT_EQ(std::string(*text), base::number_text(x)) << x;
    // Equal text alone would not show that the project's own reader agrees, so the text must also
    // lead back to the same double.
    ASSERT_EQ(base::text_to_number(*text), x) << *text;
  }
  // A function that declined everything would pass the loop. Two of three rounds, 200,000 in all,
  // draw decimals, and more than half that number must be answered.
  EXPECT_GT(answered, 100000);
}

// The fixed-places text is printf's "%.*f" text (exact binary value, ties to even): exact ties
// both ways, values just beside a tie, the range ends and random values and place counts.
TEST(NumberText, FixedPlacesTextIsPrintfText) {
  // 512 characters hold the 309 digits of the largest double, the point and the few places used
  // here, so the returned length never exceeds the buffer.
  const auto printf_text = [](double x, int places) {
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", places, x);
    return std::string(buffer, static_cast<std::size_t>(length));
  };
  struct Case {
    double magnitude;
    int places;
    const char* text;  // nullptr: not answered
  };
  // 2.5, 3.5, 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit:
  // 2, 4, 0.12 and 0.38. 1.005 is stored slightly below its decimal value and gives 1.00. The
  // magnitude is answered up to 2^52 - 1 and declined at 2^52. Negative input is declined, so a
  // caller has to deal with the sign itself.
  const Case cases[] = {
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.5, 0, "0"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {1.005, 2, "1.00"},
      {0, 2, "0.00"},
      {0.000001, 2, "0.00"},
      {12345.678, 1, "12345.7"},
      {66.75, 2, "66.75"},
      {7, 3, "7.000"},
      {0.05, 15, "0.050000000000000"},
      {4503599627370495.0, 0, "4503599627370495"},
      {4503599627370496.0, 0, nullptr},
      {0.05, 22, nullptr},
      {0.1, 23, nullptr},
      {1e300, 2, nullptr},
      {-1.5, 1, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[base::kFixedPlacesTextCapacity];
    const auto text = base::fixed_places_text(c.magnitude, c.places, buffer);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.magnitude;
      continue;
    }
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(std::string(*text), c.text);
    EXPECT_EQ(printf_text(c.magnitude, c.places), c.text);
  }
  std::uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  int answered = 0;
  for (int i = 0; i < 300000; ++i) {
    const int places = static_cast<int>(next() % 8);
    double x;
    if (i % 3 == 0) {
      // k + 1/2 at the last place and its neighbours: the ties and near-ties.
      const double tie = (static_cast<double>(next() % 100000000) + 0.5) / std::pow(10, places);
      // Odd rounds keep the value; even ones step to the neighbouring double, down toward 0 or up
      // toward 1e30, where the rounding must no longer depend on the even digit.
      x = i % 2 ? tie : std::nextafter(tie, (next() & 1) ? 0.0 : 1e30);
    } else if (i % 3 == 1) {
      // At most ten digits over a power from 10^0 to 10^11, so the last place is often well past
      // the places asked for.
      x = static_cast<double>(next() % 10000000000ULL) / std::pow(10, next() % 12);
    } else {
      // The mask clears the sign bit because the function takes magnitudes. Infinity and NaN
      // patterns remain possible.
      std::uint64_t bits = (next() << 11 | (next() & 2047)) & ~(1ULL << 63);
      std::memcpy(&x, &bits, sizeof x);  // any non-negative double
    }
    char buffer[base::kFixedPlacesTextCapacity];
    const auto text = base::fixed_places_text(x, places, buffer);
    if (!text) continue;
    ++answered;
    ASSERT_EQ(std::string(*text), printf_text(x, places)) << x << " " << places;
  }
  // At least half of the rounds must be answered, or the comparison with printf would prove
  // little.
  EXPECT_GT(answered, 150000);
}

// Integral numbers at and above 2^63 used to print as 9223372036854775807, so o[1e19] and
// o[1e20] named the same property.
TEST(NumberText, LargeIntegralKeysStayDistinct) {
  // The neighbours of 2^63 matter most: the first value is 2^63 - 1024, the double just below it,
  // and -9223372036854777856 is the double just below -2^63. A clamp to int64 would merge the
  // values beyond either end.
  const double numbers[] = {9223372036854774784.0,
                            9223372036854775808.0,
                            1e19,
                            1e20,
                            18446744073709551616.0,
                            1e21,
                            1e22,
                            1.7976931348623157e308,
                            -9223372036854775808.0,
                            -9223372036854777856.0,
                            -1e19,
                            -1e21};
  std::set<std::string> texts;
  for (double n : numbers) {
    std::string text = number_to_key_text(n);
    // insert reports false for a text already seen, which would mean two different numbers naming
    // one property.
    EXPECT_TRUE(texts.insert(text).second) << text;
    EXPECT_EQ(text_to_number(text), n) << text;
  }
  // The two text keys must reach the values stored under the numbers 1e19 and 1e21, so the result
  // ends with 'a' and 'c' again.
  const testing::Run run = run_source(
      "const o = {}; o[1e19] = 'a'; o[1e20] = 'b'; o[1e21] = 'c'; "
      "o[1e19] + o[1e20] + o[1e21] + o['10000000000000000000'] + o['1e+21']");
  EXPECT_EQ(run.summary(), "abcac");
}

// The compiler names constant keys with the same text, so literal and computed keys meet.
TEST(NumberText, CompilerKeyTextsAgree) {
  const double numbers[] = {0,
                            -0.0,
                            1.5,
                            1e-7,
                            1e19,
                            1e20,
                            1e21,
                            -1e30,
                            5e-324,
                            kNaN,
                            kInf,
                            -kInf,
                            9223372036854775808.0};
  for (double n : numbers) {
    // Goes through the compiler's own key function rather than a program, so that NaN, the
    // infinities and -0 can be compared as well.
    bytecode::PropertyName name{bytecode::PropertyName::Number{n}};
    EXPECT_EQ(compiler::property_key_text(name), number_to_key_text(n)) << n;
  }
  // The literal's keys are made by the compiler and the reads compute theirs at run time. 'x' is
  // only a value here, so o.x finds nothing and adds "undefined".
  EXPECT_EQ(run_source("const o = { 1e19: 'x', 1e21: 'y' }; o[1e19] + o[1e21] + o.x").summary(),
            "xyundefined");
}

TEST(NumberText, ReadsTheNumberSyntax) {
  struct Case {
    const char* text;
    double number;
  };
  // Exponents with more digits than an integer holds must saturate, not wrap: 1e999... is
  // infinity, yet a zero mantissa stays 0 whatever follows. A long mantissa with a negative
  // exponent is weighed as a whole, so a 1 with 29 zeros and e-10 is 1e19. Leading zeros do not
  // mean octal.
  const Case cases[] = {
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"+1", 1},
      {"-2.5e-1", -0.25},
      {"1E+2", 100},
      {"007", 7},
      {"-Infinity", -kInf},
      {"inf", kInf},
      {"+INFINITY", kInf},
      {"iNf", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"0e999999999999999999999", 0},
      {"1e99999999999999999999", kInf},
      {"0.0000000001e-99999999999", 0},
      {"100000000000000000000000000000e-10", 1e19},
  };
  for (const Case& c : cases) EXPECT_EQ(text_to_number(c.text), c.number) << c.text;
  // -0 equals 0, so only the sign bit can show that the minus was kept. The second text is too
  // small for a double and must become -0, not +0.
  EXPECT_TRUE(std::signbit(text_to_number("-0")));
  EXPECT_TRUE(std::signbit(text_to_number("-1e-400")));
  // A literal with hundreds of digits before the point is far beyond the double range.
  EXPECT_EQ(text_to_number("1" + std::string(400, '0') + "e-10"), kInf);
  // The whole text must be a number: blanks, radix prefixes, separators, an exponent without
  // digits and a digit outside ASCII are all refused. The empty text gives NaN, not 0.
  for (const char* text :
       {"",  " 1", "1 ",  "0x10", "0o7", "0b1", "1_000", "NaN",   "nan",       "+",
        "-", ".",  ".e1", "1e",   "1e+", "e5",  "--1",   "1.2.3", "Infinityx", "١"}) {
    EXPECT_TRUE(std::isnan(text_to_number(text))) << text;
  }
}

TEST(NumberText, ClampsDoublesToInt64WithoutOverflow) {
  struct Case {
    double number;
    std::int64_t value;
  };
  // Converting a double outside the int64 range is undefined in C++, so the limits must be picked
  // before the cast. 2^63 is the first double too large; 9223372036854774784, just below it, still
  // converts exactly.
  const Case cases[] = {
      {kNaN, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {9223372036854774784.0, 9223372036854774784},
      {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {kInf, std::numeric_limits<std::int64_t>::max()},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {-kInf, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_to_int64(c.number), c.value) << c.number;
}

TEST(Conversions, CoerceToNumber) {
  ValueFixture f;
  struct Case {
    const char* name;
    Value value;
    const char* expected;
  };
  // Wrappers convert through the primitive they hold, but a Date object is refused like the other
  // complex values. BigInt has an error text of its own. The last key names no record in the
  // fixture, which must give an error and not a crash.
  const Case cases[] = {
      {"undefined", Value::undefined(), "number:NaN"},
      {"null", Value::null(), "number:0"},
      {"true", Value::boolean(true), "number:1"},
      {"false", Value::boolean(false), "number:0"},
      {"text", Value::string("  "), "number:NaN"},
      {"text literal", Value::string("-1.5e1"), "number:-15"},
      {"BigInt", ValueFixture::bigint("1"),
       "<Runtime> TypeError: cannot coerce BigInt values to numbers"},
      {"array", f.array({}), "<Runtime> cannot coerce complex value to number"},
      {"plain object", f.plain({}), "<Runtime> cannot coerce complex value to number"},
      {"closure", f.closure(0), "<Runtime> cannot coerce complex value to number"},
      {"Map", f.map(), "<Runtime> cannot coerce complex value to number"},
      {"builtin", Value::builtin(runtime::BuiltinFunctionId::MathMax),
       "<Runtime> cannot coerce complex value to number"},
      {"host function", Value::host_function("fetch"),
       "<Runtime> cannot coerce complex value to number"},
      {"Number wrapper", f.object(runtime::NumberObjectKind{4}), "number:4"},
      {"String wrapper", f.object(runtime::StringObjectKind{"12"}), "number:12"},
      {"Boolean wrapper", f.object(runtime::BooleanObjectKind{true}), "number:1"},
      {"Date object", f.object(runtime::DateKind{5}),
       "<Runtime> cannot coerce complex value to number"},
      {"stale object", Value::object(runtime::ObjectKey{12345, 7}), "<Runtime> object missing"},
  };
  for (const Case& c : cases) {
    auto number = coerce_to_number(f.rt(), c.value);
    // Wrapping the number as a Value lets one describe call print successes and errors alike. It
    // also turns NaN into text, which can be compared.
    Result<Value> as_value =
        number.ok() ? Result<Value>(Value::number(*number)) : Result<Value>(number.error());
    EXPECT_EQ(f.describe(as_value), c.expected) << c.name;
  }
}

TEST(Conversions, CoerceToString) {
  ValueFixture f;
  Value inner = f.array({Value::number(2), Value::number(3)});
  struct Case {
    const char* name;
    Value value;
    const char* expected;
  };
  // Holes, null and undefined inside an array print as nothing, so [1, [2, 3], null, hole, 'x']
  // gives "1,2,3,,,x". An object with a text message prints that message instead of "[object
  // Object]". Builtins show the name without the owner, and a bound function has none.
  const Case cases[] = {
      {"1e21", Value::number(1e21), "1e+21"},
      {"0.1", Value::number(0.1), "0.1"},
      {"1e-7", Value::number(1e-7), "0.0000001"},
      {"-0", Value::number(-0.0), "0"},
      {"infinity", Value::number(kInf), "inf"},
      {"BigInt", ValueFixture::bigint("-12345678901234567890123"), "-12345678901234567890123"},
      {"nested array with holes",
       f.array({Value::number(1), inner, Value::null(), MaybeValue(), Value::string("x")}),
       "1,2,3,,,x"},
      {"array of undefined", f.array({Value::undefined(), Value::undefined()}), ","},
      {"empty object", f.plain({}), "[object Object]"},
      {"object with a message", f.plain({{"message", Value::string("bad")}}), "bad"},
      {"Map", f.map(), "[object Map]"},
      {"Set", f.set(), "[object Set]"},
      {"Date", f.object(runtime::DateKind{0}), "[object Date]"},
      {"RegExp", f.object(runtime::RegExpObject{"a+", "gi", 0}), "/a+/gi"},
      {"Number wrapper", f.object(runtime::NumberObjectKind{1e20}), "100000000000000000000"},
      {"String wrapper", f.object(runtime::StringObjectKind{"s"}), "s"},
      {"Boolean wrapper", f.object(runtime::BooleanObjectKind{false}), "false"},
      {"Math.max", Value::builtin(runtime::BuiltinFunctionId::MathMax),
       "function max() { [native code] }"},
      {"constructor", Value::builtin(runtime::BuiltinFunctionId::IntlDateTimeFormatCtor),
       "function DateTimeFormat() { [native code] }"},
      {"JSON.stringify", Value::builtin(runtime::BuiltinFunctionId::JsonStringify),
       "function stringify() { [native code] }"},
      {"promise resolver", Value::builtin(runtime::BuiltinFunctionId::PromiseResolveFunction),
       "function () { [native code] }"},
      {"bound function",
       f.object(runtime::BoundFunctionData{
           Value::builtin(runtime::BuiltinFunctionId::MathMax), Value::undefined(), {}}),
       "function () { [native code] }"},
      {"host function", Value::host_function("fetch"), "function () { [host code] }"},
      {"anonymous closure without source", f.closure(f.program().root),
       "function () { [quindle code] }"},
      {"prototype object", f.object(runtime::PrototypeKind{Value::undefined()}), "[object Object]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_text(coerce_to_string(f.rt(), c.value)), c.expected) << c.name;
  }
}

TEST(Conversions, NestedArraysAreBounded) {
  ValueFixture f;
  // A self-containing array prints its repeated occurrence as the empty text.
  Value cyclic = f.array({Value::number(1), Value::number(2)});
  // The array can refer to itself only after it exists, so the third element is added at index 2
  // afterwards.
  ASSERT_TRUE(runtime::array_set_element(f.rt(), cyclic.as_array(), 2, cyclic).ok());
  EXPECT_EQ(describe_text(coerce_to_string(f.rt(), cyclic)), "1,2,");
  Value outer = f.array({cyclic, cyclic});
  // The second element is printed in full again: an array is left out only while it is itself
  // being printed, not because it was seen before.
  EXPECT_EQ(describe_text(coerce_to_string(f.rt(), outer)), "1,2,,1,2,");

  Value deep = f.array({});
  // No array repeats here, so the rule for cycles does not help; the nesting alone must hit the
  // depth limit.
  for (int i = 0; i < 300; ++i) deep = f.array({deep});
  EXPECT_EQ(describe_text(coerce_to_string(f.rt(), deep)), "<Limit> call depth limit exceeded");

  // Shared sub-arrays double the text at each level; the heap limit stops it, not the memory.
  Value wide = f.array({Value::string(std::string(64, 'x'))});
  // After 40 rounds the text would hold 2^40 copies of 64 characters, about 70 TB, from just 41
  // arrays. The nesting is shallow enough that the heap limit, not the depth limit, is the one
  // reached.
  for (int i = 0; i < 40; ++i) wide = f.array({wide, wide});
  EXPECT_EQ(describe_text(coerce_to_string(f.rt(), wide)), "<Limit> heap limit exceeded");
}

TEST(Conversions, ErrorObjectTexts) {
  ValueFixture f;
  // Each object made here has the kind text "TypeError", whatever its name property says, so the
  // rows show which of the two the text is taken from.
  auto error_kind = [&](std::vector<std::pair<std::string, Value>> entries) {
    runtime::PlainProperties properties;
    for (auto& [name, value] : entries) properties.insert_or_assign(name, std::move(value));
    return f.object(runtime::ErrorKindData{"TypeError"}, std::move(properties));
  };
  Value self_detailed = f.plain({{"message", Value::string("loop")}});
  // The object must exist before its details can hold it, so the property is added through the
  // stored record.
  auto* record = f.rt().objects.get(self_detailed.as_object());
  ASSERT_NE(record, nullptr);
  (void)runtime::insert_object_property(record->properties, "details",
                                        f.array({Value::number(1), self_detailed}));
  struct Case {
    const char* name;
    Value value;
    const char* expected;
  };
  // The name property wins over the kind's text, as RangeError shows, and an empty message also
  // drops the colon. If neither name nor message is a string, an object of the error kind falls
  // back to "Error". In the last row the object met again inside its own details prints as
  // nothing, which leaves "1,".
  const Case cases[] = {
      {"name and message",
       error_kind({{"name", Value::string("TypeError")}, {"message", Value::string("bad")}}),
       "TypeError: bad"},
      {"empty message",
       error_kind({{"name", Value::string("RangeError")}, {"message", Value::string("")}}),
       "RangeError"},
      {"code and details",
       error_kind({{"name", Value::string("TypeError")},
                   {"message", Value::string("bad")},
                   {"code", Value::string("E1")},
                   {"details", Value::number(5)}}),
       "TypeError: bad [code=E1] [details=5]"},
      {"only a message", f.plain({{"message", Value::string("just this")}}), "just this"},
      {"only a name", f.plain({{"name", Value::string("Custom")}}), "Custom"},
      {"error kind with numbers",
       error_kind({{"name", Value::number(1)}, {"message", Value::number(2)}}), "Error"},
      {"details holding the object itself", self_detailed, "loop [details=1,]"},
  };
  for (const Case& c : cases) {
    auto text = error_object_to_string(f.rt(), c.value.as_object());
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(text->value_or("<none>"), c.expected) << c.name;
  }
  // A plain object with a numeric name has no error text at all, unlike one of the error kind with
  // the same property.
  auto none = error_object_to_string(f.rt(), f.plain({{"name", Value::number(1)}}).as_object());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A key without a record is an error, kept apart from the success without a text above.
  auto stale = error_object_to_string(f.rt(), runtime::ObjectKey{999, 3});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "object missing");
}

TEST(Conversions, PropertyKeysAndFunctionTexts) {
  ValueFixture f;
  struct Case {
    const char* name;
    Value value;
    const char* key;
  };
  // Keys use the same texts as the string conversion: BigInt has no suffix and an array is joined,
  // so [1, 2] names "1,2". A failed lookup must come back as an error, not as some key.
  const Case keys[] = {
      {"fraction", Value::number(1.5), "1.5"},
      {"integer", Value::number(1), "1"},
      {"NaN", Value::number(kNaN), "NaN"},
      {"1e20", Value::number(1e20), "100000000000000000000"},
      {"true", Value::boolean(true), "true"},
      {"undefined", Value::undefined(), "undefined"},
      {"null", Value::null(), "null"},
      {"BigInt", ValueFixture::bigint("10"), "10"},
      {"negative BigInt", ValueFixture::bigint("-7"), "-7"},
      {"array", f.array({Value::number(1), Value::number(2)}), "1,2"},
      {"stale array", Value::array(runtime::ArrayKey{777, 2}), "<Runtime> array missing"},
  };
  for (const Case& c : keys) {
    EXPECT_EQ(describe_text(to_property_key(f.rt(), c.value)), c.key) << c.name;
  }
  // The key field holds the expected function text here. Values that are not functions get a plain
  // text: the object gives "[object Object]" although it has a message, which coerce_to_string
  // would have printed.
  const Case functions[] = {
      {"named function without source", f.closure(0), "function named() { [quindle code] }"},
      {"builtin", Value::builtin(runtime::BuiltinFunctionId::ArrayIsArray),
       "function isArray() { [native code] }"},
      {"ordinary object", f.plain({{"message", Value::string("m")}}), "[object Object]"},
      {"number", Value::number(2), "2"},
      {"stale closure", Value::closure(runtime::ClosureKey{555, 9}), "<Runtime> closure missing"},
  };
  // The compiler keeps no source text for declarations compiled here; when it does, that text
  // is the function's text.
  const auto& named = f.program().functions[0];
  for (const Case& c : functions) {
    std::string expected = c.key;
    // The string_view makes this a comparison of characters; two const char pointers would be
    // compared by address.
    if (std::string_view(c.name) == "named function without source" &&
        !named.display_source.empty()) {
      expected = named.display_source;
    }
    EXPECT_EQ(describe_text(function_source_text(f.rt(), c.value)), expected) << c.name;
  }
}

TEST(Conversions, IntegersAndArrayPatternSources) {
  ValueFixture f;
  struct Case {
    Value value;
    const char* expected;
  };
  // The value is converted to a number first and then clamped: '42.9' is cut to 42, '-1e30' stops
  // at the int64 minimum, and undefined passes through NaN to 0. A BigInt fails in the first step.
  const Case integers[] = {
      {Value::string("42.9"), "42"},
      {Value::string("-1e30"), "-9223372036854775808"},
      {Value::number(kInf), "9223372036854775807"},
      {Value::undefined(), "0"},
      {Value::boolean(true), "1"},
      {ValueFixture::bigint("3"), "<Runtime> TypeError: cannot coerce BigInt values to numbers"},
  };
  for (const Case& c : integers) {
    auto integer = to_integer_clamped(f.rt(), c.value);
    std::string got =
        integer.ok() ? std::to_string(*integer) : "<Runtime> " + integer.error().message();
    EXPECT_EQ(got, c.expected) << c.expected;
  }
  // Writes each element as its type and text with a semicolon, so that a hole, which arrives as
  // undefined, shows up and is not mistaken for a missing element.
  auto render = [&](const Value& value) {
    auto elements = array_pattern_elements(f.rt(), value);
    if (!elements.ok()) return "<error> " + elements.error().message();
    std::string out;
    for (const Value& element : *elements) out += f.describe(element) + ";";
    return out;
  };
  // undefined and null count as an empty source and not as an error.
  EXPECT_EQ(render(Value::undefined()), "");
  EXPECT_EQ(render(Value::null()), "");
  EXPECT_EQ(render(f.array({Value::number(1), MaybeValue(), Value::string("x")})),
            "number:1;undefined:undefined;string:x;");
  // A string is refused although `new Set('abca')` can iterate one: a pattern's source has to be
  // an array, undefined or null.
  EXPECT_EQ(render(Value::string("ab")), "<error> value is not destructurable as an array");
  EXPECT_EQ(render(f.plain({})), "<error> value is not destructurable as an array");
}

TEST(Conversions, TypeofAndUnaryOperators) {
  ValueFixture f;
  // A bound function is stored as an object, so typeof has to look at the object's kind to answer
  // "function".
  Value bound = f.object(runtime::BoundFunctionData{
      Value::builtin(runtime::BuiltinFunctionId::MathMax), Value::undefined(), {}});
  struct Case {
    const char* name;
    UnaryOperator op;
    Value value;
    const char* expected;
  };
  // typeof never fails here, and even a key without a record gives "object". Minus works on BigInt
  // and has no negative zero there, while plus refuses BigInt with a text of its own, different
  // from that of coerce_to_number.
  const Case cases[] = {
      {"typeof null", UnaryOperator::Typeof, Value::null(), "string:object"},
      {"typeof bound", UnaryOperator::Typeof, bound, "string:function"},
      {"typeof BigInt", UnaryOperator::Typeof, ValueFixture::bigint("1"), "string:bigint"},
      {"typeof host", UnaryOperator::Typeof, Value::host_function("h"), "string:function"},
      {"typeof array", UnaryOperator::Typeof, f.array({}), "string:object"},
      {"typeof stale object", UnaryOperator::Typeof, Value::object(runtime::ObjectKey{4444, 1}),
       "string:object"},
      {"minus 0n", UnaryOperator::Minus, ValueFixture::bigint("0"), "bigint:0"},
      {"minus BigInt", UnaryOperator::Minus, ValueFixture::bigint("5"), "bigint:-5"},
      {"minus zero", UnaryOperator::Minus, Value::number(0), "number:0"},
      {"minus text", UnaryOperator::Minus, Value::string("2"), "number:-2"},
      {"plus BigInt", UnaryOperator::Plus, ValueFixture::bigint("1"),
       "<Runtime> TypeError: unary plus is not supported for BigInt values"},
      {"plus array", UnaryOperator::Plus, f.array({}),
       "<Runtime> cannot coerce complex value to number"},
      {"plus object", UnaryOperator::Plus, f.plain({}),
       "<Runtime> cannot coerce complex value to number"},
      {"plus closure", UnaryOperator::Plus, f.closure(1),
       "<Runtime> cannot coerce complex value to number"},
      {"plus Number wrapper", UnaryOperator::Plus, f.object(runtime::NumberObjectKind{4}),
       "number:4"},
      {"plus null", UnaryOperator::Plus, Value::null(), "number:0"},
      {"plus undefined", UnaryOperator::Plus, Value::undefined(), "number:NaN"},
      {"not of empty text", UnaryOperator::Not, Value::string(""), "boolean:true"},
      {"not of an object", UnaryOperator::Not, f.plain({}), "boolean:false"},
      {"void", UnaryOperator::Void, Value::number(1), "undefined:undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.describe(apply_unary_operator(f.rt(), c.op, c.value)), c.expected) << c.name;
  }
  // -0 prints as "0", so the row above cannot tell whether the sign was set; the sign bit can.
  auto negative_zero = apply_unary_operator(f.rt(), UnaryOperator::Minus, Value::number(0));
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_TRUE(std::signbit(negative_zero->as_number()));
}

}  // namespace
}  // namespace quindle::vm
