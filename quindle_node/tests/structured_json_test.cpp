// Structured values in their JSON form: writing with the exact number layout, reading every
// accepted form and refusing the rest.
#include "boundary/structured_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boundary/json_writer.hpp"

namespace quindle_node::boundary {
namespace {

using quindle::runtime::StructuredArray;
using quindle::runtime::StructuredNumberKind;

std::string json_of(const StructuredValue& value) {
  std::string out;
  write_structured_json(value, out);
  return out;
}

std::string number_text(double x) {
  std::string out;
  append_finite_number_text(out, x);
  return out;
}

TEST(StructuredJsonTest, FiniteNumberLayout) {
  // Neighbouring rows bracket the switch between layouts: 1e15 is written out and 1e16 takes an
  // exponent; 1e-5 is written out and 1e-6 takes an exponent. Whole numbers written out gain ".0",
  // positive exponents carry a plus sign, and 0.1 + 0.2 shows that enough digits are kept to read
  // the same double back.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {1, "1.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {123, "123.0"},
      {12.5, "12.5"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const Row& row : rows) EXPECT_EQ(number_text(row.value), row.text) << row.text;
}

TEST(StructuredJsonTest, WritesTaggedForms) {
  StructuredMap map;
  map.insert_or_assign("b", StructuredValue::boolean(true));
  // Inserted after "b" so that the expected text, with "b" first, tells insertion order from
  // sorted order.
  map.insert_or_assign("a", StructuredValue::null());
  // Kinds without a payload are written as a bare string, the others as an object whose single key
  // is the kind. Numbers nest a second tag inside the first. In the string row the quote,
  // backslash and control characters below 0x20 are escaped, while 0x7f and the UTF-8 bytes pass
  // through unchanged.
  struct Row {
    StructuredValue value;
    const char* json;
  } rows[] = {
      {StructuredValue::undefined(), R"("Undefined")"},
      {StructuredValue::array({StructuredValue::hole(), StructuredValue::finite(1)}),
       R"({"Array":["Hole",{"Number":{"Finite":1.0}}]})"},
      {StructuredValue::array({}), R"({"Array":[]})"},
      {StructuredValue::object({}), R"({"Object":{}})"},
      {StructuredValue::object(map), R"({"Object":{"b":{"Bool":true},"a":"Null"}})"},
      {StructuredValue::number(StructuredNumber::from_double(-0.0)), R"({"Number":"NegZero"})"},
      {StructuredValue::number(StructuredNumber::from_double(NAN)), R"({"Number":"NaN"})"},
      {StructuredValue::number(StructuredNumber::from_double(-INFINITY)),
       R"({"Number":"NegInfinity"})"},
      // A host-sent Finite holding NaN has no JSON number; it is written as the NaN variant.
      {StructuredValue::finite(NAN), R"({"Number":"NaN"})"},
      {StructuredValue::string("q\"\n\x01\x7f\xc3\xa9\\"),
       "{\"String\":\"q\\\"\\n\\u0001\x7f\xc3\xa9\\\\\"}"},
  };
  for (const Row& row : rows) EXPECT_EQ(json_of(row.value), row.json);
}

JsonResult<StructuredValue> read_text(std::string_view text, JsonReadMode mode = {}) {
  JsonReader reader(text);
  auto value = read_structured_json(reader, mode);
  if (!value) return value;
  // Reading a value stops at its end, so without this step the trailing "x" in {"String":"a"} x
  // would go unnoticed.
  auto end = reader.finish();
  if (!end) return std::move(end).error();
  return value;
}

TEST(StructuredJsonTest, ReadsEveryForm) {
  // Kinds without a payload may come as a bare string or as an object holding null, and both give
  // the same value. Integers such as 5 are read into the finite double. The escaped pair d83d,
  // de00 joins into the single code point U+1F600, which takes four UTF-8 bytes.
  struct Row {
    const char* text;
    StructuredValue expected;
  } rows[] = {
      {R"( "Hole" )", StructuredValue::hole()},
      {R"({"Undefined":null})", StructuredValue::undefined()},
      {R"({"Bool":false})", StructuredValue::boolean(false)},
      {R"({"Number":{"Finite":5}})", StructuredValue::finite(5)},
      {R"({"Number":{"Finite":-5}})", StructuredValue::finite(-5)},
      {R"({"Number":{"NegZero":null}})",
       StructuredValue::number({StructuredNumberKind::NegZero, 0})},
      {R"({"Number":"Infinity"})", StructuredValue::number({StructuredNumberKind::Infinity, 0})},
      {R"({"String":"\u00e9\ud83d\ude00"})", StructuredValue::string("\xc3\xa9\xf0\x9f\x98\x80")},
      {R"({"Array":["Hole",{"Number":{"Finite":1e2}}]})",
       StructuredValue::array({StructuredValue::hole(), StructuredValue::finite(100)})},
  };
  for (const Row& row : rows) {
    auto value = read_text(row.text);
    // The error is streamed only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(value) << row.text << ": " << value.error().text();
    EXPECT_TRUE(*value == row.expected) << row.text;
  }
}

TEST(StructuredJsonTest, RepeatedObjectKeyKeepsFirstPositionAndLaterValue) {
  // The second "x" overwrites 1 with 2 in the existing slot, so the result is x=2, then y, with no
  // third entry.
  auto value = read_text(
      R"({"Object":{"x":{"Number":{"Finite":1}},"y":"Null","x":{"Number":{"Finite":2}}}})");
  ASSERT_TRUE(value) << value.error().text();
  const auto& entries = value->as_object().entries();
  // Must be fatal, because the indexing below needs both entries to exist.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "x");
  EXPECT_EQ(entries[0].second.as_number().finite, 2);
  EXPECT_EQ(entries[1].first, "y");
}

TEST(StructuredJsonTest, RefusesMalformedForms) {
  // Columns count from 1, and empty input reports column 0. After a number the position is one
  // past its last digit: in {"Bool":1} the digit is at column 9 and the error names column 10.
  // 1e400 is valid JSON syntax but exceeds the largest double, about 1.8e308, so it is refused
  // instead of becoming infinity.
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {R"("Bool")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"({"Number":"Finite"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 19"},
      {R"("bool")",
       "unknown variant `bool`, expected one of `Undefined`, `Null`, `Hole`, `Bool`, `String`, "
       "`Number`, `Array`, `Object` at line 1 column 6"},
      {R"({"Bool":true,"x":1})",
       "invalid type: map, expected map with a single key at line 1 column 14"},
      {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"Undefined":1})",
       "invalid type: integer `1`, expected unit variant at line 1 column 15"},
      {R"({"Undefined":{}})", "invalid type: map, expected unit variant at line 1 column 14"},
      {R"({"Number":{"Finite":1e400}})", "number out of range at line 1 column 26"},
      {"5", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"String":"a"} x)", "trailing characters at line 1 column 16"},
  };
  for (const Row& row : rows) {
    auto value = read_text(row.text);
    ASSERT_FALSE(value) << row.text;
    // Compares the full text including line and column, so a change in how far the reader advances
    // before failing breaks these rows even if the wording stays the same.
    EXPECT_EQ(value.error().text(), row.message) << row.text;
  }
}

TEST(StructuredJsonTest, BufferedFormTakesEmptyObjectAsMissingPayload) {
  // The default mode refuses an empty object as the payload of such a kind, as the
  // {"Undefined":{}} row above shows; with both flags set it counts the same as null.
  auto value = read_text(R"({"Null":{}})", JsonReadMode{true, true});
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(value->kind(), quindle::runtime::StructuredKind::Null);
}

// Each Array level takes two JSON levels; a document allows 127 open containers.
std::string nested_arrays(int levels) {
  // One level gives {"Array":["Null"]} and zero levels give just "Null". The innermost string
  // opens no container, so the depth is exactly twice the level count.
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"Array":[)";
  text += R"("Null")";
  for (int i = 0; i < levels; ++i) text += "]}";
  return text;
}

TEST(StructuredJsonTest, NestingBudgetCountsEveryJsonLevel) {
  // 63 arrays open 126 containers; the 64th array's tagging object is the 127th, its list the
  // 128th.
  EXPECT_TRUE(read_text(nested_arrays(63)));
  // The smallest count that must fail, one level above the accepted 63, so the pair pins the limit
  // from both sides.
  auto deep = read_text(nested_arrays(64));
  ASSERT_FALSE(deep);
  // Looks at the bare message, without the position that text() adds, so the column where the
  // limit is hit is left open.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace quindle_node::boundary
