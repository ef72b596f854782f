// Cell texts: cuts by characters, balanced JSON cuts, plain float texts, plain text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/jsonvalue/reader.hpp"
#include "integrations/formatting/cell.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;
namespace ex = framework::executor;

// A text that does not parse fails the test and gives a null value, so the remaining cases still
// run.
jv::Value json(std::string_view text) {
  auto v = jv::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : jv::Value();
}

// `n` counts pieces, not bytes: forty times U+6771 is 120 bytes of UTF-8 and 80 terminal columns,
// yet must fit a width of 40.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// The width includes the ellipsis, so 41 letters at width 40 keep 39. Three times e with a
// combining accent are six code points; width 3 keeps two of them, one accented letter, before the
// ellipsis.
TEST(TruncatePlain, CutsByCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t width;
    // The literal with the invalid byte is split in two because b, c and d are hex digits and
    // would otherwise join the \xff escape. An invalid byte is replaced when the text is cut, but
    // passes unchanged when the text fits.
    std::string want;
  } cases[] = {
      {"fits exactly", repeat("a", 40), 40, repeat("a", 40)},
      {"one over", repeat("a", 41), 40, repeat("a", 39) + "\u2026"},
      {"width one", "abc", 1, "\u2026"},
      {"width zero never cuts", "abc", 0, "abc"},
      {"wide characters count one each", repeat("\u6771", 40), 40, repeat("\u6771", 40)},
      {"wide characters cut", repeat("\u6771", 41), 40, repeat("\u6771", 39) + "\u2026"},
      {"combining mark is a character", "e\u0301e\u0301e\u0301", 3, "e\u0301\u2026"},
      {"invalid byte in the kept part becomes U+FFFD",
       "a\xff"
       "bcd",
       3, "a\ufffd\u2026"},
      {"invalid byte counts one", "a\xff", 2, "a\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(maybeTruncatePlain(c.text, c.width), c.want) << c.name;
}

// A balanced cut needs room for the elements kept, their comma, the ellipsis and the closing
// bracket. "[1,2,…]" takes 7 of 8 characters; keeping the 3 as well would take 9. Where no such
// cut fits, the plain cut applies: "[1,…]" needs 5, so width 4 gives "[1,…" without a bracket.
TEST(TruncateBalanced, CutsAtElementBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t width;
    std::string want;
  } cases[] = {
      {"object cut after first member", R"({"a":1,"b":2,"c":3})", 12, "{\"a\":1,\u2026}"},
      {"list of numbers", "[1,2,3,4,5,6]", 8, "[1,2,\u2026]"},
      {"list of objects", R"([{"a":1},{"b":2}])", 12, "[{\"a\":1},\u2026]"},
      {"comma inside a string is no cut", R"({"a":"x,y","b":1})", 12, "{\"a\":\"x,y\",\u2026"},
      {"first element longer than the budget", R"(["abcdefghijkl",1])", 10, "[\"abcdefg\u2026"},
      {"not JSON-looking", "abcdefghij", 5, "abcd\u2026"},
      {"fits", "[1,2]", 5, "[1,2]"},
      {"budget too small", "[1,2,3]", 4, "[1,\u2026"},
      {"escaped quote does not end the string", R"({"a":"\"","b":2})", 14,
       "{\"a\":\"\\\"\",\u2026}"},
  };
  for (const Case& c : cases) {
    std::string got = TruncateBalanced(c.text, c.width);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// No exponent appears, however large or small the value, and negative zero loses its sign. The two
// values of 2^63 in size stand at the edge of the signed 64-bit range: the positive one no longer
// fits it, so a detour through an integer would break it. The float 0.1f shows the digits of its
// widened double.
TEST(FormatFloat, PlainDecimalTexts) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {-0.0, "0"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775808"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.want) << c.want;
}

// The width cuts text and JSON but leaves booleans and numbers whole, since a shortened number
// would read as another number. A list of scalars is joined with commas; a single container inside
// turns the whole list into JSON. Raw JSON and byte strings are parsed first, so the bytes "[1,2]"
// show as "1, 2".
TEST(RenderCell, ByKind) {
  struct Case {
    const char* name;
    ex::Data value;
    std::int64_t width;
    // "1x" is no valid JSON number, so the list holding it cannot be written as JSON and takes the
    // form that `PlainText` gives, with spaces between elements.
    std::string want;
  } cases[] = {
      {"null is empty", jv::Value(), 40, ""},
      {"bool never cut", jv::Value(true), 1, "true"},
      {"exact number never cut", json("12345678901234567890.50"), 3, "12345678901234567890.50"},
      {"text cut", jv::Value("abcdef"), 4, "abc\u2026"},
      {"scalar list joined", json(R"(["a",null,3])"), 40, "a, <nil>, 3"},
      {"list with container is JSON", json(R"(["a",{"b":1}])"), 40, R"(["a",{"b":1}])"},
      {"object is compact sorted JSON", json(R"({"z":1,"a":[]})"), 40, R"({"a":[],"z":1})"},
      {"object HTML-escaped", json(R"({"a":"<b>&"})"), 40, R"({"a":"\u003cb\u003e\u0026"})"},
      {"object cut balanced", json(R"({"a":1,"b":2,"c":3})"), 12, "{\"a\":1,\u2026}"},
      {"raw JSON text is read as JSON", ex::RawJSON{R"({"b":1})"}, 40, R"({"b":1})"},
      {"byte string holding JSON", ex::Bytes{"[1,2]"}, 40, "1, 2"},
      {"byte string not JSON", ex::Bytes{"plain"}, 40, "plain"},
      {"float", ex::Float{2.5, false}, 40, "2.5"},
      {"32-bit float widened", ex::Float{static_cast<double>(0.1f), true}, 40,
       "0.10000000149011612"},
      {"invalid number text falls back to plain form",
       jv::Value(jv::Array{jv::Value(jv::Array{}), jv::Number{"1x"}}), 40, "[[] 1x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderCell(c.value, c.width), c.want) << c.name;
}

TEST(PlainText, Forms) {
  // The plain form writes objects as map[key:value] with sorted keys, lists with spaces and no
  // commas, text without quotes, and null as <nil>.
  EXPECT_EQ(PlainText(json(R"({"b":[1,"x",null],"a":true})")), "map[a:true b:[1 x <nil>]]");
  jv::Object record = jv::Object::Record();
  // z goes in before a, so insertion order and sorted order differ and the check can tell them
  // apart.
  record.set("z", jv::Value::Int(1));
  record.set("a", jv::Value::Int(2));
  // Records keep their order in JSON, but the plain form sorts keys.
  EXPECT_EQ(PlainText(jv::Value(jv::Object(record))), "map[a:2 z:1]");
  EXPECT_EQ(PlainText(ex::Data(ex::Float{1e-7, false})), "0.0000001");
}

}  // namespace
}  // namespace vossel::integrations::formatting
