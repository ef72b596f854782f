// Number and Boolean methods, parseInt and parseFloat: exact texts, ranges and budget charges.
#include <gtest/gtest.h>

#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::ProgramCase;
using testing::run_source;

// The expression is a whole script and the expected text is what the run's summary writes for its
// result. A string result keeps its own text, so (-1/0).toString() expects -Infinity, while a bare
// infinite number is written inf or -inf.
struct TextCase {
  const char* expression;
  const char* expected;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    // The result goes through the interpreter's ToString, so numbers are wrapped in a text
    // that keeps the language's layout where the case wants it.
    EXPECT_EQ(run_source(c.expression).summary(), c.expected) << c.expression;
  }
}

// An undefined radix counts as absent and means ten. The (0.1) text ends in 1101 where the
// repeating pattern would go on with 1100, since the stored double is rounded up in its last bits.
// The decimal rows sit on both sides of the switch to exponents: 1e20 and 0.000001 are written
// out, 1e21 and 1.5e-7 are not.
TEST(NumberBuiltins, RadixText) {
  expect_texts({{"(255).toString(16)", "ff"},
                {"(-255).toString(2)", "-11111111"},
                {"(0.5).toString(2)", "0.1"},
                {"(0.1).toString(2)", "0.0001100110011001100110011001100110011001100110011001101"},
                {"(-0).toString(2)", "0"},
                {"(35).toString(36)", "z"},
                // Whole parts on both sides of 2^40, where the digits are made by integer
                // division below and by the floating steps above.
                {"(2 ** 40 - 1).toString(36)", "e13wu1of"},
                {"(2 ** 40).toString(36)", "e13wu1og"},
                {"(2 ** 40 + 1).toString(7)", "142302631426553"},
                {"(1099511627775.5).toString(2)", "1111111111111111111111111111111111111111.1"},
                {"(-1099511627775).toString(16)", "-ffffffffff"},
                {"(4294967296).toString(3)", "102002022201221111211"},
                {"(10).toString(undefined)", "10"},
                {"(1e21).toString()", "1e+21"},
                {"(1.5e-7).toString()", "1.5e-7"},
                {"(0.000001).toString()", "0.000001"},
                {"(1e20).toString()", "100000000000000000000"},
                {"(-1/0).toString()", "-Infinity"}});
}

// Ties in toFixed go to the even digit: 2.5 gives 2, 0.5 gives 0 and -1.5 gives -2. 1.005 is no
// tie, as its double lies just below. Minus zero loses its sign, but -0.000001 keeps it although
// its digits round to zero. The toPrecision texts fit a count of decimals made before rounding:
// 9.96 at precision 2 has one whole digit, leaving one decimal, and rounds up to 10.0.
TEST(NumberBuiltins, FixedExponentialPrecision) {
  expect_texts({{"(1e21).toFixed(2)", "1e+21"},
                {"(1.005).toFixed(2)", "1.00"},
                {"(2.5).toFixed(0)", "2"},
                {"(0.5).toFixed(0)", "0"},
                {"(-1.5).toFixed(0)", "-2"},
                {"(5).toFixed()", "5"},
                {"(5).toFixed(undefined)", "5"},
                {"(-0).toFixed(2)", "0.00"},
                {"(-0.000001).toFixed(2)", "-0.00"},
                {"(1).toExponential()", "1e+0"},
                {"(0).toExponential()", "0e+0"},
                {"(0.00015).toExponential(1)", "1.5e-4"},
                {"(123456).toExponential(2)", "1.23e+5"},
                {"(-0.00015).toExponential()", "-1.5e-4"},
                {"NaN.toExponential()", "NaN"},
                {"(123.5).toPrecision()", "123.5"},
                {"(1e21).toPrecision()", "1e+21"},
                {"(123.456).toPrecision(2)", "1.2e+2"},
                {"(9.96).toPrecision(2)", "10.0"},
                {"(99.99).toPrecision(3)", "100.0"},
                {"(123.456).toPrecision(4)", "123.5"},
                {"(0.000123).toPrecision(2)", "0.00012"},
                {"(1e-7).toPrecision(2)", "1.0e-7"},
                {"(0).toPrecision(3)", "0.00"},
                {"new Number(7).toFixed(1)", "7.0"},
                {"new Boolean(false).valueOf()", "false"},
                {"true.toString()", "true"}});
}

// The rows also fix which check comes first. NaN.toExponential(101) throws although
// NaN.toExponential() gives NaN, so the digits are checked before that shortcut; toFixed.call('1',
// 200) breaks both rules and reports the receiver.
TEST(NumberBuiltins, RangeAndReceiverErrors) {
  // The final r makes the caught text the result of the run. This is a printf format, so a literal
  // percent sign added to it has to be doubled.
  const char* kCatch = "let r; try { r = %s } catch (e) { r = e.name + ': ' + e.message } r";
  const std::pair<const char*, const char*> cases[] = {
      {"(10).toString(0)", "RangeError: Number.prototype.toString radix must be between 2 and 36"},
      {"(10).toString(37)", "RangeError: Number.prototype.toString radix must be between 2 and 36"},
      {"(10).toString(0/0)", "RangeError: Number.prototype.toString radix must be between 2 and 36"},
      {"(5).toFixed(-1)", "RangeError: Number.prototype.toFixed digits must be between 0 and 100"},
      {"NaN.toExponential(101)",
       "RangeError: Number.prototype.toExponential digits must be between 0 and 100"},
      {"(1).toPrecision(0)",
       "RangeError: Number.prototype.toPrecision precision must be between 1 and 100"},
      {"(1).toFixed.call('1', 200)",
       "TypeError: Number.prototype.toFixed called on incompatible receiver"},
      {"true.valueOf.call(1)", "TypeError: Boolean.prototype.valueOf called on incompatible receiver"},
  };
  for (const auto& [expression, expected] : cases) {
    char source[512];
    std::snprintf(source, sizeof source, kCatch, expression);
    EXPECT_EQ(run_source(source).summary(), expected) << expression;
  }
}

// Several rows differ from standard JavaScript. An exponent begun without digits spoils the
// number, so '1e' is NaN, while '1e5x' stops at the x. An explicit radix of 0 is out of range, not
// a request for ten, and isNaN and isFinite do not convert text first. With an explicit 16 the 0x
// prefix is not skipped, so '0x1f' stops after its 0. Dividing 1 by the result tells -0 from 0.
TEST(NumberBuiltins, Parsers) {
  // Results are compared through String(), which writes the interpreter's number text.
  expect_texts({{"parseFloat('  3.14abc')", "3.14"},
                {"parseFloat('.5')", "0.5"},
                {"parseFloat('1e5x')", "100000"},
                {"parseFloat('1e')", "NaN"},
                {"parseFloat('1e+')", "NaN"},
                {"parseFloat('-')", "NaN"},
                {"parseFloat('-Infinityx')", "-inf"},
                {"parseFloat('infinity')", "NaN"},
                {"parseFloat('\\u00a01')", "1"},
                {"parseFloat('\\ufeff1')", "NaN"},
                {"1 / parseFloat('-0')", "-inf"},
                {"parseFloat(1e21)", "1e+21"},  // integral texts past 2^63 do not saturate
                {"parseInt('  -42px')", "-42"},
                {"parseInt('0x1F')", "31"},
                {"parseInt('0x')", "NaN"},
                {"parseInt('ff', 16)", "255"},
                {"parseInt('0x1f', 16)", "0"},
                {"parseInt('10', 0)", "NaN"},
                {"parseInt('10', 37)", "NaN"},
                {"1 / parseInt('-0')", "-inf"},
                {"parseInt(0.0000005)", "0"},
                {"parseInt('9999999999999999999999999999999999999999')", "0"},
                {"parseInt('99999999999999999999999999999999999999') > 9e37", "true"},
                {"isNaN('abc')", "false"},
                {"isFinite('1')", "false"}});
}

TEST(NumberBuiltins, ParsersChargeOncePer256Bytes) {
  // 600 digits charge at offsets 0, 256 and 512; an all-blank text charges nothing.
  auto instructions = [](const std::string& call) {
    auto run = run_source(call);
    EXPECT_TRUE(run.completed()) << call << " " << run.summary();
    return run.runtime ? run.runtime->instruction_counter : 0;
  };
  const std::string digits(600, '1');
  // The empty text adds no parser charge, so this run gives the cost of the script around the
  // call. Subtracting it from the parseInt runs too relies on a call of either function costing
  // the same.
  const std::uint64_t base = instructions("parseFloat('')");
  EXPECT_EQ(instructions("parseFloat('" + digits + "')") - base, 3u);
  EXPECT_EQ(instructions("parseInt('" + digits + "')") - base, 3u);
  EXPECT_EQ(instructions("parseInt('   ')") - base, 0u);
  // One byte already charges, because offset 0 counts: the charge is the number of 256-byte blocks
  // begun.
  EXPECT_EQ(instructions("parseInt('x')") - base, 1u);
}

TEST(MathRandom, FiftyThreeBitsInTheUnitInterval) {
  // 9007199254740992 is 2^53, and multiplying a double by it here is exact, so the product is
  // whole just when r is a multiple of 2^-53. last starts outside the range, so the first value
  // cannot count as a repeat.
  const char* program =
      "let ok = true; let last = -1; let repeats = 0;"
      "for (let i = 0; i < 2000; i++) { const r = Math.random();"
      "  if (!(r >= 0 && r < 1) || !Number.isInteger(r * 9007199254740992)) ok = false;"
      "  if (r === last) repeats++; last = r; }"
      "ok && repeats === 0";
  EXPECT_EQ(run_source(program).summary(), "true");
  // Runs share nothing of the generator's state: two runs do not repeat each other.
  EXPECT_NE(run_source("Math.random()").summary(), run_source("Math.random()").summary());
}

}  // namespace
}  // namespace quindle::vm
