// JSON and NDJSON encoding: byte-for-byte golden output, raw JSON texts, unrepresentable values.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/jsonvalue/reader.hpp"
#include "framework/output/encoders/encoders.hpp"
#include "framework/output/formatter/standard.hpp"
#include "output/golden.hpp"
#include "output/large_stack.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;
using executor::Data;

jv::Value parse_file(const std::string& relative) {
  auto v = jv::Parse(testing::ReadFile(testing::DataPath(relative)));
  EXPECT_TRUE(v.ok()) << relative << ": " << (v.ok() ? "" : v.error()->Error());
  return v.ok() ? *v : jv::Value();
}

// An object holding lists nested `depth` deep in all.
jv::Value nested(int depth) {
  // Starts from the innermost empty list and wraps it depth - 1 times: nested(3) gives
  // {"a":[[[]]]}. Building from the inside out needs no recursion, and moving avoids copying the
  // growing value at each step.
  jv::Value v = jv::Value(jv::Array{});
  for (int i = 1; i < depth; ++i) {
    jv::Array outer;
    outer.push_back(std::move(v));
    v = jv::Value(std::move(outer));
  }
  jv::Object o;
  o.set("a", std::move(v));
  return o;
}

TEST(Encoders, GoldenJSONAndNDJSON) {
  for (const char* name : {"record", "rows"}) {
    jv::Value value = parse_file(std::string("output/") + name + ".in.json");
    auto json = encoders::EncodeJSON(Data(value));
    ASSERT_TRUE(json.ok()) << name;
    testing::ExpectGolden(std::string("output/") + name + ".json", *json);
    auto ndjson = encoders::EncodeNDJSON(Data(value));
    ASSERT_TRUE(ndjson.ok()) << name;
    testing::ExpectGolden(std::string("output/") + name + ".ndjson", *ndjson);
  }
}

TEST(Encoders, RawJSONTexts) {
  struct Case {
    const char* name;
    std::string raw;
    std::string json;
    std::string ndjson;  // empty: fails
  } cases[] = {
      {"leading blanks dropped, trailing line feed kept", "  [1,2]\n", "[\n  1,\n  2\n]\n",
       "1\n2\n"},
      {"own escapes and numbers kept", R"({"a" : "\u003c\/", "n":1.50E+2})",
       "{\n  \"a\": \"\\u003c\\/\",\n  \"n\": 1.50E+2\n}", "{\"a\":\"</\",\"n\":1.50E+2}\n"},
      {"empty containers stay on one line", "{\"a\":[ ],\"b\":{ }}",
       "{\n  \"a\": [],\n  \"b\": {}\n}", "{\"a\":[],\"b\":{}}\n"},
      {"invalid text copied unchanged", "{oops", "{oops", ""},
      {"empty gives nothing", "", "", ""},
  };
  for (const Case& c : cases) {
    auto json = encoders::EncodeJSON(Data(executor::RawJSON{c.raw}));
    ASSERT_TRUE(json.ok()) << c.name;
    EXPECT_EQ(*json, c.json) << c.name;
    auto ndjson = encoders::EncodeNDJSON(Data(executor::RawJSON{c.raw}));
    if (c.ndjson.empty()) {
      EXPECT_FALSE(ndjson.ok()) << c.name;
    } else {
      ASSERT_TRUE(ndjson.ok()) << c.name;
      EXPECT_EQ(*ndjson, c.ndjson) << c.name;
    }
  }
}

TEST(Encoders, NDJSONShapes) {
  // A list gives one line per element, so an empty one gives no output at all; a scalar gives a
  // single line. Bytes become a base64 string: hi! is aGkh.
  EXPECT_EQ(*encoders::EncodeNDJSON(Data(jv::Value(jv::Array{}))), "");
  EXPECT_EQ(*encoders::EncodeNDJSON(Data(jv::Value("x"))), "\"x\"\n");
  EXPECT_EQ(*encoders::EncodeNDJSON(Data(executor::Bytes{"hi!"})), "\"aGkh\"\n");
  EXPECT_EQ(*encoders::EncodeJSON(Data(executor::Float{1e-7, false})), "1e-7");
  // 0.1f widened to double is 0.10000000149011612. The second member marks a value of single
  // precision, for which the shortest text that reads back the same is 0.1.
  EXPECT_EQ(*encoders::EncodeJSON(Data(executor::Float{static_cast<double>(0.1f), true})), "0.1");
}

TEST(Encoders, UnrepresentableValuesFailWithoutOutput) {
  // The too-deep value is built, encoded and destroyed inside this function, so that recursion
  // over it happens on the large stack. A failed ASSERT here leaves the lambda, not the test
  // function.
  testing::RunWithLargeStack([] {
    struct Case {
      const char* name;
      Data value;
      const char* error;
    } cases[] = {
        {"NaN", executor::Float{std::nan(""), false}, "json: unsupported value: NaN"},
        {"infinity", executor::Float{-INFINITY, false}, "json: unsupported value: -Inf"},
        {"invalid number text", jv::Value(jv::Array{jv::Value(jv::Number{"0x10"})}),
         "json: invalid number literal \"0x10\""},
        {"too deep", nested(encoders::kMaxWriteDepth + 1),
         "json: value nested too deeply to write"},
    };
    for (const Case& c : cases) {
      // The two encoders share a signature, so one loop can hold them to the same error text.
      for (auto encode : {encoders::EncodeJSON, encoders::EncodeNDJSON}) {
        auto out = encode(c.value);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error()->Error(), c.error) << c.name;
      }
    }
    // The deepest writable value still prints (compact: indented, it would take 100 MB).
    EXPECT_TRUE(encoders::marshalJSON(Data(nested(encoders::kMaxWriteDepth))).ok());
  });
}

TEST(Encoders, InvalidUTF8BecomesReplacementCharacter) {
  jv::Object o;
  o.set("k\xff", jv::Value("a\xc3(b"));
  EXPECT_EQ(*encoders::EncodeNDJSON(Data(jv::Value(o))), "{\"k\\ufffd\":\"a\\ufffd(b\"}\n");
}

TEST(StandardFormatter, Modes) {
  formatter::Standard standard;
  jv::Value value = *jv::Parse(R"({"b":1,"a":[]})");
  struct Case {
    const char* mode;
    std::string want;  // empty: the error text below
    const char* error;
  } cases[] = {
      {"json", "{\n  \"a\": [],\n  \"b\": 1\n}", nullptr},
      {"", "{\n  \"a\": [],\n  \"b\": 1\n}", nullptr},
      {"  json ", "{\n  \"a\": [],\n  \"b\": 1\n}", nullptr},
      {"ndjson", "{\"a\":[],\"b\":1}\n", nullptr},
      {"JSON", "", "unsupported format \"JSON\" (framework standard handles json/ndjson only)"},
      {"table", "", "unsupported format \"table\" (framework standard handles json/ndjson only)"},
  };
  // The mode is trimmed but compared by case: "  json " works and "JSON" fails. An empty mode
  // means json. The input has b before a, while the outputs have the keys sorted.
  for (const Case& c : cases) {
    FormatOptions options;
    options.Mode = c.mode;
    auto out = standard.Format(Data(value), &options);
    if (c.error) {
      ASSERT_FALSE(out.ok()) << c.mode;
      EXPECT_EQ(out.error()->Error(), c.error);
    } else {
      ASSERT_TRUE(out.ok()) << c.mode;
      EXPECT_EQ(*out, c.want) << c.mode;
    }
  }
  auto absent = standard.Format(Data(value), nullptr);
  EXPECT_EQ(*absent, "{\n  \"a\": [],\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace vossel::framework::output
