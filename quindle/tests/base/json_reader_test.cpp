// The pull reader of JSON text: numbers in their three forms, strings and escapes, positions,
// the nesting limit, the non-recursive skip and metering.
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quindle::base {
namespace {

// Reads one number from a fresh reader and never calls finish, so text left after the number goes
// unchecked here. The errors expected below therefore come from read_number alone.
JsonResult<JsonNumber> number_of(std::string_view text) {
  JsonReader reader(text);
  return reader.read_number();
}

// An integer takes the narrowest form that holds it: U64 up to 18446744073709551615, I64 for
// negatives down to -9223372036854775808, and F64 beyond either end, where it is rounded. -0 is
// F64 because an integer would lose the sign. Too small a magnitude becomes zero and is no error.
TEST(JsonReaderTest, NumberForms) {
  struct Row {
    const char* text;
    JsonNumber::Kind kind;
    double value;
  } rows[] = {
      {"0", JsonNumber::Kind::U64, 0},
      {"18446744073709551615", JsonNumber::Kind::U64, 18446744073709551615.0},
      {"18446744073709551616", JsonNumber::Kind::F64, 18446744073709551616.0},
      {"-1", JsonNumber::Kind::I64, -1},
      {"-9223372036854775808", JsonNumber::Kind::I64, -9223372036854775808.0},
      {"-9223372036854775809", JsonNumber::Kind::F64, -9223372036854775808.0},
      {"-0", JsonNumber::Kind::F64, -0.0},
      {"1.5", JsonNumber::Kind::F64, 1.5},
      {"1E3", JsonNumber::Kind::F64, 1000},
      {"1e-400", JsonNumber::Kind::F64, 0},
      {"-0.0e-999999999999", JsonNumber::Kind::F64, -0.0},
  };
  for (const Row& row : rows) {
    auto number = number_of(row.text);
    ASSERT_TRUE(number) << row.text << ": " << number.error().text();
    EXPECT_EQ(number->kind, row.kind) << row.text;
    EXPECT_EQ(number->to_double(), row.value) << row.text;
  }
  // -0.0 compares equal to 0.0, so the loop above cannot see a lost sign.
  EXPECT_TRUE(std::signbit(number_of("-0")->to_double()));
}

// 1000e306 is 1e309, beyond the largest double although its exponent alone would fit. Range errors
// point at the number's last character, and syntax errors at the character that does not fit, such
// as the e of 1.e5.
TEST(JsonReaderTest, NumberErrors) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"1000e306", "number out of range at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.e5", "invalid number at line 1 column 3"},
  };
  for (const Row& row : rows) {
    auto number = number_of(row.text);
    ASSERT_FALSE(number) << row.text;
    EXPECT_EQ(number.error().text(), row.message) << row.text;
  }
}

TEST(JsonReaderTest, StringsAndEscapes) {
  JsonReader reader(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
  auto text = reader.read_string();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "a\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");

  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u00)", "unexpected end of hex escape at line 1 column 5"},
  };
  for (const Row& row : rows) {
    JsonReader bad(row.text);
    auto result = bad.read_string();
    ASSERT_FALSE(result) << row.text;
    EXPECT_EQ(result.error().text(), row.message) << row.text;
  }
}

// Every item is preceded by next_member or next_element; a false answer also consumes the closing
// bracket, so the outer container can go on directly.
TEST(JsonReaderTest, WalksContainersAndReportsLines) {
  JsonReader reader("{\n  \"a\": [1, true],\n  \"b\": null\n}  ");
  ASSERT_TRUE(reader.begin_object());
  ASSERT_TRUE(*reader.next_member());
  EXPECT_EQ(*reader.read_key(), "a");
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.read_number()->u64, 1u);
  ASSERT_TRUE(*reader.next_element());
  EXPECT_TRUE(*reader.read_bool());
  EXPECT_FALSE(*reader.next_element());
  ASSERT_TRUE(*reader.next_member());
  EXPECT_EQ(*reader.read_key(), "b");
  EXPECT_TRUE(reader.read_null());
  EXPECT_FALSE(*reader.next_member());
  EXPECT_EQ(reader.depth(), 0u);
  // Only whitespace follows the object, and finish accepts it.
  EXPECT_TRUE(reader.finish());

  JsonReader missing_comma("[1\n 2]");
  ASSERT_TRUE(missing_comma.begin_array());
  ASSERT_TRUE(*missing_comma.next_element());
  ASSERT_TRUE(missing_comma.read_number());
  auto more = missing_comma.next_element();
  ASSERT_FALSE(more);
  // The missing comma is noticed by next_element at the 2, before any attempt to read it.
  EXPECT_EQ(more.error().text(), "expected `,` or `]` at line 2 column 2");
}

TEST(JsonReaderTest, SkipIsNotRecursiveAndOnlyTheCountingSkipIsLimited) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  JsonReader reader(deep);
  // 100000 levels pass because skip_value applies no depth limit.
  ASSERT_TRUE(reader.skip_value());
  EXPECT_TRUE(reader.finish());

  std::string limit_text = std::string(127, '[') + std::string(127, ']');
  JsonReader at_limit(limit_text);
  EXPECT_TRUE(at_limit.skip_value_within_depth());
  std::string over_text = "[" + limit_text + "]";
  JsonReader over(over_text);
  // One more bracket makes 128 levels, the first depth refused.
  auto refused = over.skip_value_within_depth();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, JsonErrorKind::RecursionLimit);

  JsonReader malformed(R"({"a":[1,{"b":}]})");
  auto bad = malformed.skip_value();
  ASSERT_FALSE(bad);
  // Column 14 is the brace standing where the value of b should be.
  EXPECT_EQ(bad.error().text(), "expected value at line 1 column 14");
}

TEST(JsonReaderTest, MeterStopsReading) {
  struct CountingMeter : JsonMeter {
    std::uint64_t left = 3;
    bool charge(std::uint64_t values) override {
      // Comparing first keeps the unsigned budget from wrapping around.
      if (left < values) return false;
      left -= values;
      return true;
    }
  } meter;
  // The array and its three elements make four values against a budget of 3, so the meter refuses
  // and the skip ends as Stopped.
  JsonReader reader("[1,2,3]", JsonReader::kDefaultMaxDepth, &meter);
  auto skipped = reader.skip_value();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().kind, JsonErrorKind::Stopped);
}

}  // namespace
}  // namespace quindle::base
