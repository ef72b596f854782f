// The binary and update operators over a real runtime: arithmetic, BigInt arithmetic and its
// size bounds, comparisons, equality, `in`, `instanceof` and updates, with their exact texts; and
// a few whole programs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "value_fixture.hpp"

namespace quindle::vm {
namespace {

using frontend::BinaryOperator;
using frontend::UpdateOperator;
using runtime::BuiltinFunctionId;
using runtime::MaybeValue;
using testing::run_source;
using testing::ValueFixture;

// Expected results are compared as text, so NaN rows need no special handling there. The remainder
// test compares doubles directly, and NaN equals nothing, itself included, so it must ask isnan
// instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The engine's text for this value is "inf", as in the expected "number:inf" for 1 / 0, and "-inf"
// for the negative. Rows must spell it that way, not as "Infinity".
constexpr double kInf = std::numeric_limits<double>::infinity();

Value num(double n) { return Value::number(n); }
Value str(const char* text) { return Value::string(text); }
// The number is passed as decimal text because many rows need integers beyond 64 bits, such as
// 18446744073709551616 (2^64), which no C++ integer literal can hold.
Value big(const char* text) { return ValueFixture::bigint(text); }

// One row of a table. The operands are values already built when the table is, so rows that need
// an array or object create it through the test's own fixture, and the keys they hold mean
// something only in that fixture's runtime. `expected` is the full description of the outcome:
// kind and text for a result ("number:3"), or the bracketed error class and message for a failure.
struct BinaryCase {
  const char* name;
  BinaryOperator op;
  Value left;
  Value right;
  const char* expected;
};

// Applies the operator of each row in one shared runtime and compares descriptions, so results and
// errors go through the same check. The check is EXPECT, not ASSERT: a failing row is reported by
// its name and the remaining rows still run. Pass the fixture that made the operands, or their
// keys would be looked up in the wrong runtime.
void expect_binary_cases(ValueFixture& f, const std::vector<BinaryCase>& cases) {
  for (const BinaryCase& c : cases) {
    EXPECT_EQ(f.describe(apply_binary_operator(f.rt(), c.op, c.left, c.right)), c.expected)
        << c.name;
  }
}

// The whole description, class prefix included, since rows compare the complete text. Arithmetic
// that pairs a BigInt with another kind gives this, even for undefined or a text; the exception is
// addition with a text, which concatenates.
constexpr const char* kMixed =
    "<Runtime> TypeError: cannot mix BigInt and Number values in arithmetic";
// Ordering has a message of its own, distinct from the arithmetic one. Equality between the two
// kinds does not fail: 1n != 1 is simply true.
constexpr const char* kMixedCompare =
    "<Runtime> TypeError: cannot compare BigInt and Number values";

// Addition joins texts as soon as one operand is a text, so "a" + 1 is "a1", while subtraction
// turns the text into a number, so "5" - 2 is 3. null counts as 0 and true as 1 (sum 1), undefined
// becomes NaN, and a plain object is refused with an error instead of being converted.
TEST(Operators, NumberArithmeticAndConcatenation) {
  ValueFixture f;
  using Op = BinaryOperator;
  // Remainders keep the dividend's sign (-5 % 2 is -1) and leave a finite dividend unchanged under
  // an infinite divisor. The power row with a NaN exponent pins the C library's answer: pow(1,
  // NaN) is 1, where ECMAScript specifies NaN. The 1e20 product checks that large whole numbers
  // print their digits instead of an exponent.
  expect_binary_cases(
      f, {
             {"add", Op::Add, num(1), num(2), "number:3"},
             {"add texts", Op::Add, str("a"), num(1), "string:a1"},
             {"add to a BigInt text", Op::Add, str("a"), big("1"), "string:a1"},
             {"add an array to a text", Op::Add, str(""), f.array({num(1), num(2)}), "string:1,2"},
             {"add null and true", Op::Add, Value::null(), Value::boolean(true), "number:1"},
             {"add undefined", Op::Add, Value::undefined(), num(1), "number:NaN"},
             {"add an object", Op::Add, f.plain({}), num(1),
              "<Runtime> cannot coerce complex value to number"},
             {"text minus number", Op::Sub, str("5"), num(2), "number:3"},
             {"product", Op::Mul, num(1.5), num(4), "number:6"},
             {"quotient by zero", Op::Div, num(1), num(0), "number:inf"},
             {"remainder by zero", Op::Rem, num(5), num(0), "number:NaN"},
             {"negative remainder", Op::Rem, num(-5), num(2), "number:-1"},
             {"remainder of infinity", Op::Rem, num(kInf), num(2), "number:NaN"},
             {"remainder by infinity", Op::Rem, num(3.5), num(kInf), "number:3.5"},
             {"fractional remainder", Op::Rem, num(5.5), num(2), "number:1.5"},
             {"power", Op::Pow, num(2), num(10), "number:1024"},
             {"power of the platform", Op::Pow, num(1), num(kNaN), "number:1"},
             {"large product prints in full", Op::Mul, num(1e10), num(1e10),
              "number:100000000000000000000"},
         });
}

// Operands sit on both sides of 2^64 so that carries, borrows and sign changes cross a 64-bit
// boundary: 18446744073709551615 + 1 must carry into a second limb, and 1 - 2^64 must borrow and
// turn negative. A difference of zero must come out as plain "0" with no sign.
TEST(Operators, BigIntArithmetic) {
  ValueFixture f;
  using Op = BinaryOperator;
  // Quotient and remainder must fit together: -7 % 2 is -1 because the quotient rounds toward zero
  // to -3, and -3 * 2 - 1 is -7. For powers, bases 0, 1 and -1 stay small at the largest accepted
  // exponent, 4294967295, and -1 stays negative because that exponent is odd. The exponent's range
  // is enforced whatever the base, so 1 raised to 10^23 is refused although its result would be 1.
  expect_binary_cases(
      f, {
             {"sum across limbs", Op::Add, big("18446744073709551615"), big("1"),
              "bigint:18446744073709551616"},
             {"difference below zero", Op::Sub, big("1"), big("18446744073709551616"),
              "bigint:-18446744073709551615"},
             {"difference to zero", Op::Sub, big("-5"), big("-5"), "bigint:0"},
             {"product", Op::Mul, big("-4294967296"), big("4294967296"),
              "bigint:-18446744073709551616"},
             {"quotient rounds toward zero", Op::Div, big("7"), big("-2"), "bigint:-3"},
             {"remainder takes the dividend's sign", Op::Rem, big("-7"), big("2"), "bigint:-1"},
             {"even remainder", Op::Rem, big("-8"), big("2"), "bigint:0"},
             {"division by zero", Op::Div, big("1"), big("0"),
              "<Runtime> RangeError: BigInt division by zero"},
             {"remainder by zero", Op::Rem, big("1"), big("0"),
              "<Runtime> RangeError: BigInt division by zero"},
             {"power", Op::Pow, big("2"), big("64"), "bigint:18446744073709551616"},
             {"negative base, odd power", Op::Pow, big("-3"), big("3"), "bigint:-27"},
             {"zero to the zero", Op::Pow, big("0"), big("0"), "bigint:1"},
             {"zero to a power", Op::Pow, big("0"), big("4294967295"), "bigint:0"},
             {"one to the largest power", Op::Pow, big("1"), big("4294967295"), "bigint:1"},
             {"minus one to the largest power", Op::Pow, big("-1"), big("4294967295"), "bigint:-1"},
             {"negative exponent", Op::Pow, big("2"), big("-1"),
              "<Runtime> RangeError: BigInt exponent must be non-negative"},
             {"exponent above 2^32 - 1", Op::Pow, big("2"), big("4294967296"),
              "<Runtime> RangeError: BigInt exponent is too large"},
             {"huge exponent", Op::Pow, big("1"), big("100000000000000000000000"),
              "<Runtime> RangeError: BigInt exponent is too large"},
             {"mixed sum", Op::Add, big("1"), num(1), kMixed},
             {"mixed product with a text", Op::Mul, big("1"), str("2"), kMixed},
             {"mixed with undefined", Op::Sub, Value::undefined(), big("1"), kMixed},
             {"mixed power", Op::Pow, num(2), big("2"), kMixed},
         });
}

// GMP aborts the process when it cannot allocate: results beyond the size cap or the heap room
// must fail before GMP computes them.
TEST(Operators, HugeBigIntResultsFailCleanly) {
  ValueFixture f;
  using Op = BinaryOperator;
  // Two separate bounds show in the errors. Exponent 4294967295 asks for over four billion bits
  // and meets the size cap, a RangeError. Exponent 100000000 needs about 12.5 MB, which passes
  // that cap but not the heap room, so it gives the Limit error. The exponent 1000 row shows that
  // ordinary powers still come out exact.
  expect_binary_cases(
      f, {
             {"2n ** (2^32 - 1)", Op::Pow, big("2"), big("4294967295"),
              "<Runtime> RangeError: Maximum BigInt size exceeded"},
             {"10n ** (2^32 - 1)", Op::Pow, big("-10"), big("4294967295"),
              "<Runtime> RangeError: Maximum BigInt size exceeded"},
             {"a power beyond the heap room", Op::Pow, big("2"), big("100000000"),
              "<Limit> heap limit exceeded"},
             {"a power within it", Op::Pow, big("2"), big("1000"),
              "bigint:"
              "107150860718626732094842504906000181056140481170553360744375038837035105112493612249"
              "319837881569585812759467291755314682518714528569231404359845775746985748039345677748"
              "242309854210746050623711418779541821530464749835819412673987675591655439460770629145"
              "71196477686542167660429831652624386837205668069376"},
         });
  // A product as large as the heap limit: each factor fits, the result would not.
  auto factor = apply_binary_operator(f.rt(), Op::Pow, big("2"), big("40000000"));
  // This must be ASSERT: the next check dereferences the result, which holds no value if the power
  // failed.
  ASSERT_TRUE(factor.ok()) << factor.error().message();
  // Each factor is 2^40000000, about 5 MB; the product would have 80,000,001 bits, about 10 MB.
  // Its size therefore has to be judged from the operands, before the multiplication takes place.
  EXPECT_EQ(f.describe(apply_binary_operator(f.rt(), Op::Mul, *factor, *factor)),
            "<Limit> heap limit exceeded");
  // The same failure seen from a script: it arrives as an exception that try/catch can handle,
  // with name and message as separate properties, and the program goes on to give its result.
  EXPECT_EQ(run_source("let r; try { 2n ** 4294967295n } catch (e) { r = e.name + ': ' + "
                       "e.message } r")
                .summary(),
            "RangeError: Maximum BigInt size exceeded");
}

// Op::Eq converts nothing: 1 == "1" and null == undefined are both false here, unlike standard
// JavaScript. Ordering does convert, so "2" < 10 compares numbers and is true, though as texts "2"
// sorts after "10". A text that is no number becomes NaN, which makes the comparison false.
TEST(Operators, ComparisonsAndEquality) {
  ValueFixture f;
  using Op = BinaryOperator;
  // Kept in a variable so that one row can use the same array on both sides. Arrays are equal by
  // identity: two separate calls to f.array({}) give arrays that differ although both are empty.
  Value array = f.array({});
  // Texts are ordered by their UTF-8 bytes. The row with U+FF41 and U+1F600 tells this apart from
  // UTF-16 order: bytes EF < F0 make it true, while code units FF41 and D83D would make it false.
  // The two rows around 2^64 compare BigInts of different limb counts; for negative values the
  // longer magnitude is the smaller number.
  expect_binary_cases(
      f, {
             {"loose equality is strict", Op::Eq, num(1), str("1"), "boolean:false"},
             {"null and undefined", Op::Eq, Value::null(), Value::undefined(), "boolean:false"},
             {"NaN", Op::StrictEq, num(kNaN), num(kNaN), "boolean:false"},
             {"signed zeros", Op::StrictEq, num(0), num(-0.0), "boolean:true"},
             {"BigInts", Op::Eq, big("1"), big("1"), "boolean:true"},
             {"the same array", Op::StrictEq, array, array, "boolean:true"},
             {"two arrays", Op::StrictNotEq, f.array({}), f.array({}), "boolean:true"},
             {"BigInt and number", Op::NotEq, big("1"), num(1), "boolean:true"},
             {"BigInt below a number", Op::LessThan, big("1"), num(2), kMixedCompare},
             {"BigInt below a text", Op::LessThan, big("1"), str("2"), kMixedCompare},
             {"negative BigInts", Op::LessThan, big("-1"), big("0"), "boolean:true"},
             {"zeros", Op::LessThanEq, big("0"), big("0"), "boolean:true"},
             {"longer magnitude", Op::GreaterThan, big("18446744073709551616"),
              big("18446744073709551615"), "boolean:true"},
             {"longer negative magnitude", Op::LessThan, big("-18446744073709551616"),
              big("-18446744073709551615"), "boolean:true"},
             {"texts", Op::LessThan, str("a"), str("b"), "boolean:true"},
             {"a longer text", Op::LessThan, str("ab"), str("a"), "boolean:false"},
             {"a prefix", Op::LessThan, str("a"), str("ab"), "boolean:true"},
             {"capitals first", Op::LessThan, str("Z"), str("a"), "boolean:true"},
             {"UTF-8 bytes", Op::LessThan, str("\xef\xbd\x81"), str("\xf0\x9f\x98\x80"),
              "boolean:true"},
             {"text and number", Op::LessThan, str("2"), num(10), "boolean:true"},
             {"NaN is never ordered", Op::GreaterThanEq, num(kNaN), num(kNaN), "boolean:false"},
             {"NaN text", Op::LessThanEq, str("x"), num(1), "boolean:false"},
             {"an array is not a number", Op::LessThan, f.array({}), num(1),
              "<Runtime> cannot coerce complex value to number"},
         });
}

TEST(Operators, InAnswersFromTheMemberLists) {
  ValueFixture f;
  using Op = BinaryOperator;
  // An empty MaybeValue makes a hole, so index 0 lies within the length but is not a member, while
  // index 1 is.
  Value holey = f.array({MaybeValue(), num(1)});
  // Two elements make "2" the first index past the end, and leave index 1 present for the keys
  // "+1" and "01", which are read as the number 1.
  Value pair = f.array({num(1), num(2)});
  // Primitives on the right are refused even where a member of that name could be read from them,
  // as with "length" in "abc".
  constexpr const char* kPrimitive =
      "<Runtime> TypeError: right-hand side of 'in' must be an object in the supported surface";
  // A property that holds undefined still counts as present. A number on the left becomes its text
  // first, so 1e20 finds the key "100000000000000000000", and a digit string too long for an
  // integer must answer false instead of wrapping to a small index. String wrapper indexes count
  // characters: "h\xc3\xa9y" has four bytes but three characters, so "2" is in and "3" is not. A
  // key that finds no map or object is an error, not false.
  expect_binary_cases(
      f,
      {
          {"length of an array", Op::In, str("length"), f.array({}), "boolean:true"},
          {"a hole", Op::In, str("0"), holey, "boolean:false"},
          {"an element", Op::In, num(1), holey, "boolean:true"},
          {"a plus sign", Op::In, str("+1"), pair, "boolean:true"},
          {"leading zeros", Op::In, str("01"), pair, "boolean:true"},
          {"beyond the elements", Op::In, str("2"), pair, "boolean:false"},
          {"a huge index", Op::In, str("99999999999999999999999"), pair, "boolean:false"},
          {"an array method", Op::In, str("push"), f.array({}), "boolean:true"},
          {"not an array member", Op::In, str("size"), f.array({}), "boolean:false"},
          {"a number", Op::In, str("x"), num(5), kPrimitive},
          {"a text", Op::In, str("length"), str("abc"), kPrimitive},
          {"undefined", Op::In, str("x"), Value::undefined(), kPrimitive},
          {"Map entries are not members", Op::In, str("a"), f.map(), "boolean:false"},
          {"Map size", Op::In, str("size"), f.map(), "boolean:true"},
          {"Set add", Op::In, str("add"), f.set(), "boolean:true"},
          {"Set get", Op::In, str("get"), f.set(), "boolean:false"},
          {"own property", Op::In, str("k"), f.plain({{"k", Value::undefined()}}), "boolean:true"},
          {"plain constructor", Op::In, str("constructor"), f.plain({}), "boolean:true"},
          {"plain toString", Op::In, str("toString"), f.plain({}), "boolean:false"},
          {"key from a number", Op::In, num(1e20), f.plain({{"100000000000000000000", num(1)}}),
           "boolean:true"},
          {"RegExp lastIndex", Op::In, str("lastIndex"),
           f.object(runtime::RegExpObject{"a", "", 0}), "boolean:true"},
          {"String wrapper index", Op::In, str("2"),
           f.object(runtime::StringObjectKind{"h\xc3\xa9y"}), "boolean:true"},
          {"String wrapper beyond", Op::In, str("3"),
           f.object(runtime::StringObjectKind{"h\xc3\xa9y"}), "boolean:false"},
          {"Number wrapper method", Op::In, str("toFixed"), f.object(runtime::NumberObjectKind{1}),
           "boolean:true"},
          {"Date method", Op::In, str("getUTCDate"), f.object(runtime::DateKind{0}),
           "boolean:true"},
          {"closure name", Op::In, str("name"), f.closure(0), "boolean:true"},
          {"closure bind", Op::In, str("bind"), f.closure(0), "boolean:true"},
          {"closure other", Op::In, str("other"), f.closure(0), "boolean:false"},
          {"host function length", Op::In, str("length"), Value::host_function("h"),
           "boolean:true"},
          {"builtin apply", Op::In, str("apply"), Value::builtin(BuiltinFunctionId::MathMax),
           "boolean:true"},
          {"stale Map", Op::In, str("size"), Value::map(runtime::MapKey{999, 5}),
           "<Runtime> map missing"},
          {"stale object", Op::In, str("size"), Value::object(runtime::ObjectKey{999, 5}),
           "<Runtime> object missing"},
      });
}

// The left side matters only once the right side is acceptable. A builtin constructor is matched
// against the value's kind, so primitives answer false even for Number, and Function accepts both
// closures and host functions. A script function on the right is allowed and answers false here;
// Math.max, a plain object or a number on the right raises the TypeError.
TEST(Operators, InstanceofKnowsTheBuiltinConstructors) {
  ValueFixture f;
  using Op = BinaryOperator;
  auto ctor = [](BuiltinFunctionId id) { return Value::builtin(id); };
  // Used by three rows: the error must match its own constructor and the general Error, but not a
  // sibling such as RangeError.
  Value type_error = f.object(runtime::ErrorKindData{"TypeError"});
  constexpr const char* kUnsupported =
      "<Runtime> TypeError: right-hand side of instanceof must be a supported constructor";
  // The stale object row differs from the `in` operator: a key that finds no object answers false
  // here, even for Object, and raises no error.
  expect_binary_cases(
      f,
      {
          {"array of Object", Op::Instanceof, f.array({}), ctor(BuiltinFunctionId::ObjectCtor),
           "boolean:true"},
          {"number of Object", Op::Instanceof, num(5), ctor(BuiltinFunctionId::ObjectCtor),
           "boolean:false"},
          {"number of Number", Op::Instanceof, num(5), ctor(BuiltinFunctionId::NumberCtor),
           "boolean:false"},
          {"Number wrapper", Op::Instanceof, f.object(runtime::NumberObjectKind{5}),
           ctor(BuiltinFunctionId::NumberCtor), "boolean:true"},
          {"TypeError of Error", Op::Instanceof, type_error, ctor(BuiltinFunctionId::ErrorCtor),
           "boolean:true"},
          {"TypeError of TypeError", Op::Instanceof, type_error,
           ctor(BuiltinFunctionId::TypeErrorCtor), "boolean:true"},
          {"TypeError of RangeError", Op::Instanceof, type_error,
           ctor(BuiltinFunctionId::RangeErrorCtor), "boolean:false"},
          {"closure of Function", Op::Instanceof, f.closure(0),
           ctor(BuiltinFunctionId::FunctionCtor), "boolean:true"},
          {"host function of Function", Op::Instanceof, Value::host_function("h"),
           ctor(BuiltinFunctionId::FunctionCtor), "boolean:true"},
          {"plain object of Function", Op::Instanceof, f.plain({}),
           ctor(BuiltinFunctionId::FunctionCtor), "boolean:false"},
          {"Map of Map", Op::Instanceof, f.map(), ctor(BuiltinFunctionId::MapCtor), "boolean:true"},
          {"Set of Map", Op::Instanceof, f.set(), ctor(BuiltinFunctionId::MapCtor),
           "boolean:false"},
          {"RegExp", Op::Instanceof, f.object(runtime::RegExpObject{"a", "", 0}),
           ctor(BuiltinFunctionId::RegExpCtor), "boolean:true"},
          {"of a script function", Op::Instanceof, f.plain({}), f.closure(0), "boolean:false"},
          {"stale object", Op::Instanceof, Value::object(runtime::ObjectKey{999, 5}),
           ctor(BuiltinFunctionId::ObjectCtor), "boolean:false"},
          {"of Math.max", Op::Instanceof, f.plain({}), ctor(BuiltinFunctionId::MathMax),
           kUnsupported},
          {"of an object", Op::Instanceof, f.plain({}), f.plain({}), kUnsupported},
          {"of a number", Op::Instanceof, num(1), num(1), kUnsupported},
      });
}

// Updates convert to a number before stepping, so "5" becomes 6 and not "51". A BigInt stays a
// BigInt: 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
// would lose the exact answer 9007199254740994. Decrementing 0n covers the change of sign.
TEST(Operators, UpdateOperators) {
  ValueFixture f;
  struct Case {
    const char* name;
    UpdateOperator op;
    Value value;
    const char* expected;
  };
  const Case cases[] = {
      {"increment a text", UpdateOperator::Increment, str("5"), "number:6"},
      {"decrement null", UpdateOperator::Decrement, Value::null(), "number:-1"},
      {"increment undefined", UpdateOperator::Increment, Value::undefined(), "number:NaN"},
      {"increment a BigInt", UpdateOperator::Increment, big("9007199254740993"),
       "bigint:9007199254740994"},
      {"decrement a BigInt through zero", UpdateOperator::Decrement, big("0"), "bigint:-1"},
      {"increment an array", UpdateOperator::Increment, f.array({}),
       "<Runtime> cannot coerce complex value to number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.describe(apply_update_operator(f.rt(), c.op, c.value)), c.expected) << c.name;
  }
}

// The remainder takes an integer remainder for operands that are integers once scaled by a
// small power of two; every result, the sign of every zero included, must be fmod's.
TEST(Operators, RemainderIsFmodBitForBit) {
  // Chosen around the places where an integer shortcut could go wrong: signed zeros, the smallest
  // subnormal, fractions such as 0.1 that no small power of two makes whole, 2^53 where doubles
  // stop holding odd integers, and 2^63, the first value too large for a signed 64-bit integer.
  // 0x1p63 - 0x1p10 is the largest double below that.
  std::vector<double> operands = {0.0,
                                  -0.0,
                                  1,
                                  -1,
                                  2,
                                  3,
                                  -3,
                                  7,
                                  -7,
                                  10,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  2.25,
                                  -2.75,
                                  0.1,
                                  1.0 / 3,
                                  1e-300,
                                  5e-324,
                                  -5e-324,
                                  0x1p-16,
                                  0x1p-17,
                                  3 * 0x1p-16,
                                  0x1p52,
                                  0x1p53 - 1,
                                  -(0x1p53 - 1),
                                  0x1p53,
                                  0x1p53 + 2,
                                  0x1p60,
                                  -0x1p62,
                                  0x1p63 - 0x1p10,
                                  -(0x1p63 - 0x1p10),
                                  0x1p63,
                                  -0x1p63,
                                  0x1p64,
                                  0x1p40 + 0.5,
                                  0x1p37 + 0x1p-16,
                                  1e300,
                                  kInf,
                                  -kInf,
                                  kNaN};
  // Whole numbers and dyadic fractions near the scaling limits, both signs.
  for (int k = 0; k < 60; ++k) {
    // Gives a scattered but repeatable whole number from 1 to 1000; the + 1 keeps zero out. For k
    // = 3, 23757 % 1000 + 1 is 758.
    const double whole = static_cast<double>((k * 7919) % 1000 + 1);
    // Odd k gives a negative value, and the scale runs from 1 down to 2^-19, on both sides of the
    // 2^-16 and 2^-17 listed above. For k = 3 the operand is -758 / 8 = -94.75.
    operands.push_back((k % 2 ? -whole : whole) * std::ldexp(1.0, -(k % 20)));
    // Exponents 36 to 55 carry the same whole numbers past 2^53 and, at the top, past 2^63: k = 19
    // gives 462 * 2^55.
    operands.push_back(std::ldexp(whole, 36 + k % 20));
  }
  // Comparing bit patterns tells 0.0 from -0.0, which == treats as equal. fmod(-1, 1) is -0.0, so
  // a shortcut that returned an integer 0 would be caught here.
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  // Every operand serves both as dividend and as divisor, itself included, so order and sign
  // combinations are covered: 161 operands make 25,921 pairs.
  for (double a : operands) {
    for (double b : operands) {
      const double expected = std::fmod(a, b);
      const double actual = number_remainder(a, b);
      // An infinite dividend, a zero divisor or a NaN operand gives NaN. Its sign and payload bits
      // carry no meaning for the operator, so this branch asks just for some NaN instead of equal
      // bits.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << a << " % " << b;
      } else {
        EXPECT_EQ(bits(actual), bits(expected)) << a << " % " << b << " gives " << actual;
      }
    }
  }
}

// These run from source text, so they also cover how a script reaches the operators and catches
// their errors. The counting loop doubles and adds one 70 times, which gives 2^70 - 1 and crosses
// 64 bits on the way. In the update row s++ leaves a number behind, hence "number" followed by 6.
TEST(Operators, WholePrograms) {
  const testing::ProgramCase cases[] = {
      {"BigInt counting", "let n = 0n; for (let i = 0; i < 70; i++) n = n * 2n + 1n; n",
       "1180591620717411303423"},
      {"mixed BigInt caught", "let r; try { 1n + 1 } catch (e) { r = e.name + '|' + e.message } r",
       "TypeError|cannot mix BigInt and Number values in arithmetic"},
      {"division by zero caught", "let r; try { 1n / 0n } catch (e) { r = e.message } r",
       "BigInt division by zero"},
      {"update of a text", "let s = '5'; s++; typeof s + s", "number6"},
      {"in over an array", "'length' in [] && !('0' in [, 1]) && 'push' in []", "true"},
      {"instanceof", "[] instanceof Object && !(5 instanceof Number)", "true"},
  };
  testing::expect_programs(cases);
}

// Concatenations whose left string is a temporary grow it in place; every other holder of a
// string, and every string sharing its buffer, keeps its text.
TEST(Operators, ConcatenationKeepsEveryHoldersText) {
  // Rows append to a string that something else still holds, then read both. In the long-buffer
  // row p and q both extend base, and r and w both extend p, so an append that wrote over shared
  // bytes would show in another's last letters. In the row of 100 appends, ten pieces of 4
  // characters and ninety of 5 make 490; offset 250 is (250 - 40) / 5 = 42 pieces past "abc9", at
  // "abc52". The wide row counts characters: five, though é takes two bytes.
  const testing::ProgramCase cases[] = {
      {"numbers and texts", "let s = ''; for (let i = 0; i < 5; i++) s = s + i + ','; s",
       "0,1,2,3,4,"},
      {"number texts",
       "const n = [1.5, -0, 1e21, -7, NaN, 9007199254740993, 2 ** 63, 1e-7, -Infinity];"
       " let s = ''; for (let i = 0; i < n.length; i++) s = s + n[i] + ' '; s",
       "1.5 0 1e+21 -7 NaN 9007199254740992 9223372036854776000 0.0000001 -inf "},
      {"held strings stay", "const t = 'ab' + 'c'; const u = t + 'd' + 'e'; t + '|' + u",
       "abc|abcde"},
      {"one-character strings stay", "const a = 'a'; const b = a + 'b' + 'c'; a + b + 'a'",
       "aabca"},
      {"a temporary joined with itself", "const t = 'x' + 'y'; (t + t) + (t + t)", "xyxyxyxy"},
      {"long shared buffers",
       "const base = 'y'.repeat(300) + 'z'; const p = base + 'a' + 'b'; const q = base + 'c' + 'd';"
       " const r = p + 'e'; const w = p + 'f' + 'g';"
       " [base.length, p.slice(-3), q.slice(-3), r.slice(-3), w.slice(-4)].join()",
       "301,zab,zcd,abe,abfg"},
      {"short texts cross into a shared buffer",
       "let s = ''; for (let i = 0; i < 100; i++) s = s + 'abc' + i; s.length + s.slice(250, 256)",
       "490abc52a"},
      {"characters after a wide one", "const w = 'ab' + 'c' + '\xC3\xA9' + 'd'; w[3] + w.length",
       "\xC3\xA9"
       "5"},
      {"length after appends", "const t = ('ab' + 'cd' + 'e').length; t", "5"},
  };
  testing::expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
