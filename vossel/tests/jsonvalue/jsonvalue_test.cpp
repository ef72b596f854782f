// JSON values: exact numbers, strict and first-value reading, writing, typed decoding.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace {

namespace jv = vossel::framework::jsonvalue;

// The pointer is tested before use, so a read that carries no error shows up as "<no error>" in a
// failed comparison instead of a null dereference.
std::string error_text(const vossel::framework::errors::ErrorPtr& err) {
  return err ? err->Error() : "<no error>";
}

TEST(JSONRead, ExactNumbersRoundTrip) {
  // Inputs are already compact with their keys in sorted order, so the written text can be
  // compared with the input itself. Passing the numbers through a double would change them:
  // 9007199254740993 is 2^53 + 1 and would round to 9007199254740992, 1E-400 would underflow to 0,
  // and 1.50e+3 would lose its trailing zero and its plus sign.
  const char* texts[] = {
      "12345678901234567890123",
      "0.1000000000000000055511151231257827",
      R"({"id":98765432109876543210,"x":1.50e+3})",
      "[-0,1E-400,9007199254740993]",
  };
  for (const char* text : texts) {
    auto parsed = jv::Parse(text);
    ASSERT_TRUE(parsed) << text << ": " << error_text(parsed.error());
    EXPECT_EQ(jv::Write(*parsed), text);
  }
  auto obj = jv::Parse(R"({"id": 98765432109876543210})");
  ASSERT_TRUE(obj);
  // Both pointers are tested first because the next line dereferences them; a failed ASSERT leaves
  // the test here.
  ASSERT_TRUE(obj->find("id") && obj->find("id")->number_if());
  EXPECT_EQ(obj->find("id")->number_if()->text, "98765432109876543210");
}

TEST(JSONRead, Failures) {
  struct Row {
    const char* input;
    const char* message;
  };
  // Input that ends early has two messages: with nothing but whitespace it is "unexpected end of
  // JSON input", and once a value has begun it is "unexpected EOF". Text after a complete value is
  // read as another value, so "1 2" reports multiple values, while "1 x" and "1 [" report what is
  // wrong with the second one.
  const Row rows[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"1 2", "invalid JSON: multiple top-level values"},
      {"{} []", "invalid JSON: multiple top-level values"},
      {"1 x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\":1}}", "invalid character '}' looking for beginning of value"},
      {"{\"a\":", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"1 [", "unexpected EOF"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "unexpected EOF"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+", "unexpected EOF"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const Row& row : rows) {
    auto parsed = jv::Parse(row.input);
    EXPECT_EQ(error_text(parsed.error()), row.message) << row.input;
  }
}

// Regression: the default depth once let hostile nesting overflow the stack of instrumented
// builds. Read on a thread with a 4 MiB stack, smaller than the main thread's.
TEST(JSONRead, HostileNestingFailsBeforeTheStackDoes) {
  // Carries the input into the thread and the error text back out. It lives on this test's stack,
  // so the thread must be joined before the test leaves.
  struct Job {
    // The depth error has to come no later than the first '{'. A second '{' straight after it is
    // not an object key and would give a different message, so a limit above 200001 levels would
    // fail the comparison below.
    std::string deep = std::string(200000, '[') + std::string(200000, '{');
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 4u << 20 is 4194304 bytes. The size must be set before pthread_create, which reads the
  // attributes when it starts the thread.
  pthread_attr_setstacksize(&attr, 4u << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  // Only the error text leaves the thread. The parse result is a temporary, so it
                  // is also destroyed on the small stack.
                  j->error = error_text(jv::Parse(j->deep).error());
                  return nullptr;
                },
                &job),
            0);
  // Joining makes the thread's write to job.error complete and visible before it is compared
  // below.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.error, "exceeded max depth");
}

TEST(JSONRead, DepthLimitIsConfigurable) {
  // Fifty opening brackets nest exactly 50 deep. The limit is inclusive: 50 accepts this text, and
  // 49 rejects it.
  std::string ok = std::string(50, '[') + std::string(50, ']');
  EXPECT_TRUE(jv::Parse(ok, {.max_depth = 50}));
  EXPECT_EQ(error_text(jv::Parse(ok, {.max_depth = 49}).error()), "exceeded max depth");
}

TEST(JSONRead, FirstValueIgnoresTrailingText) {
  auto first = jv::ParseFirst(R"({"a":1} trailing garbage)");
  ASSERT_TRUE(first);
  // {"a":1} is 7 bytes, so the count ends right after the closing brace and leaves out the space
  // that follows.
  EXPECT_EQ(first->consumed, 7u);
  EXPECT_EQ(jv::Write(first->value), R"({"a":1})");
  // Whitespace alone holds no first value, and the message is the one Parse gives for the same
  // kind of input.
  EXPECT_EQ(error_text(jv::ParseFirst("  ").error()), "unexpected end of JSON input");
}

TEST(JSONRead, StringsAndMaps) {
  auto parsed = jv::Parse(R"({"b":"\u00e9\ud83d\ude00\ud800x","a":1,"b":"last","c":"\u002F"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(jv::Write(*parsed), R"({"a":1,"b":"last","c":"/"})");
  auto s = jv::Parse("\"\\u00e9\\ud83d\\ude00\\ud800x\xff\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->string_if(), "é😀\uFFFDx\uFFFD");
}

// Objects already in key order (what this program writes) and plain-text runs inside strings
// read as any other input does.
TEST(JSONRead, OrderedKeysAndPlainRuns) {
  struct Row {
    const char* in;
    const char* out;  // written back compact; null: the read fails
  };
  // The rows move from keys in order to a repeated last key, a repeated earlier key and keys in
  // mixed order. In the mixed row c is given 1, 5 and 6 and b is given 2 and 4, so the last values
  // 6 and 4 remain. The raw tab and the missing quote come after a stretch of plain text, which
  // must not hide them.
  const Row rows[] = {
      {R"({"a":1,"b":{"c":2,"d":[]}})", R"({"a":1,"b":{"c":2,"d":[]}})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"c":1,"b":2,"a":3,"b":4,"c":5,"c":6})", R"({"a":3,"b":4,"c":6})"},
      {R"({"k":"plain text \"quoted\" then more\nand é after"})",
       R"({"k":"plain text \"quoted\" then more\nand é after"})"},
      {"{\"k\":\"a run\tbroken by a raw tab\"}", nullptr},
      {R"({"k":"unterminated run)", nullptr},
  };
  for (const Row& row : rows) {
    // Adds the input to failure messages inside the loop, including those of the assertions that
    // do not print it.
    SCOPED_TRACE(row.in);
    auto parsed = jv::Parse(row.in);
    if (!row.out) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(jv::Write(*parsed, {.escape_html = false, .indent = "", .prefix = ""}), row.out);
  }
  // A large object in reverse order, every key twice: sorted, the later value of each kept.
  std::string in = "{", want = "{";
  // i runs from 39 down to 0 and the key uses i % 20, so k19 to k00 are written twice: first with
  // 39 to 20, then with 19 to 0. For example k07 gets 27 and later 7, and 7 must be kept.
  for (int i = 39; i >= 0; --i) {
    // A key is 'k' and two digits, so it needs 4 bytes with the terminator.
    char key[8];
    std::snprintf(key, sizeof key, "k%02d", i % 20);
    in += std::string(i == 39 ? "" : ",") + "\"" + key + "\":" + std::to_string(i);
  }
  // Zero padding makes text order equal number order, so counting up gives the members in the
  // order the writer puts them.
  for (int i = 0; i < 20; ++i) {
    char member[16];
    std::snprintf(member, sizeof member, "\"k%02d\":%d", i, i);
    want += std::string(i == 0 ? "" : ",") + member;
  }
  // Both strings opened their brace at the start; the closing one is added here and in the
  // comparison below.
  auto parsed = jv::Parse(in + "}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(jv::Write(*parsed, {.escape_html = false, .indent = "", .prefix = ""}), want + "}");
  // Lookups in a large map and in a small one.
  auto small = jv::Parse(R"({"b":1,"a":2,"bb":3})");
  ASSERT_TRUE(small);
  // The absent keys sit close to present ones: k7 lacks the padding of k07, k20 is one past the
  // last key, and the empty key sorts before the others. In the small map "b" is a prefix of "bb",
  // so a lookup that compares only the shorter length would mix them up.
  for (const auto& [object, key, found] :
       std::vector<std::tuple<jv::Value*, const char*, const char*>>{{&*parsed, "k07", "7"},
                                                                     {&*parsed, "k19", "19"},
                                                                     {&*parsed, "k7", nullptr},
                                                                     {&*parsed, "k20", nullptr},
                                                                     {&*small, "bb", "3"},
                                                                     {&*small, "a", "2"},
                                                                     {&*small, "b", "1"},
                                                                     {&*small, "c", nullptr},
                                                                     {&*small, "", nullptr}}) {
    const jv::Value* member = object->find(key);
    if (!found) {
      EXPECT_EQ(member, nullptr) << key;
    } else {
      ASSERT_NE(member, nullptr) << key;
      EXPECT_EQ(member->number_if()->text, found) << key;
    }
  }
}

TEST(JSONWrite, EscapingAndIndent) {
  // A Record is written in the order its members were set, here z, a, n. The plain Object further
  // down is written in key order, so b then a comes out as a, b.
  jv::Object rec = jv::Object::Record();
  rec.set("z", "<a&b>");
  rec.set("a", std::string("line\u2028sep\u2029\x01\xff\t"));
  rec.set("n", jv::Array{jv::Value::Int(-5), jv::Value(), jv::Object()});
  jv::Value value(rec);
  EXPECT_EQ(
      jv::Write(value),
      R"({"z":"\u003ca\u0026b\u003e","a":"line\u2028sep\u2029\u0001\ufffd\t","n":[-5,null,{}]})");
  // Turning off escape_html affects only <, > and &; the other escapes stay as they were. An empty
  // object stays on one line even with an indent.
  EXPECT_EQ(jv::Write(value, {.escape_html = false, .indent = "  ", .prefix = ""}),
            "{\n  \"z\": \"<a&b>\",\n  \"a\": \"line\\u2028sep\\u2029\\u0001\\ufffd\\t\",\n"
            "  \"n\": [\n    -5,\n    null,\n    {}\n  ]\n}");
  jv::Object map;
  // The comparison has type bool, so the member must be written as true and not as a number.
  map.set("b", 1.5 < 2);
  map.set("a", jv::Array{});
  EXPECT_EQ(jv::Write(map), R"({"a":[],"b":true})");
}

TEST(JSONWrite, Floats) {
  struct Row {
    double value;
    const char* text;
  };
  // The rows stand on both sides of the switches in notation: 1e20 is written out in digits and
  // 1e21 gets an exponent, 0.000001 is written out and 1e-7 gets one. The small exponent is not
  // padded, and a whole value has no decimal point.
  const Row rows[] = {{0.1, "0.1"},   {1e21, "1e+21"},        {1e20, "100000000000000000000"},
                      {1e-7, "1e-7"}, {0.000001, "0.000001"}, {-2.5, "-2.5"},
                      {0, "0"}};
  for (const Row& row : rows) EXPECT_EQ(jv::Write(jv::Value::Float(row.value)), row.text);
}

TEST(JSONNumbers, IsInteger) {
  // The value decides, not the notation: 1.5e1 is 15 and 100e-2 is 1. The two exponents of twenty
  // digits do not fit in 64 bits, so the answer cannot depend on converting them or on writing the
  // number out.
  const char* integers[] = {"1.0",
                            "1e2",
                            "1.5e1",
                            "100e-2",
                            "-0.0",
                            "0e-99999999999999999999",
                            "1e99999999999999999999",
                            "12345678901234567890123"};
  // 1.25e1 is 12.5 and 12.30e-1 is 1.23, so an exponent or a trailing zero does not make them
  // whole. The last entry is a JSON string holding a digit, not a number.
  const char* others[] = {"1.5", "1.25e1", "12.30e-1", "1e-1", "abc", "\"1\""};
  for (const char* t : integers) EXPECT_TRUE(jv::IsInteger(t)) << t;
  for (const char* t : others) EXPECT_FALSE(jv::IsInteger(t)) << t;
}

TEST(JSONNumbers, Int64) {
  struct Row {
    const char* text;
    std::int64_t value;
    const char* error;
  };
  // The limits are tested on both sides; INT64_MIN has a magnitude one larger than INT64_MAX, so
  // it cannot be read as a positive int64 and then negated. 1e19 and 1e21 are whole numbers, so
  // they fail for their range and not as non-integers. A null error marks a row that must succeed.
  const Row rows[] = {
      {"1e2", 100, nullptr},
      {"1.5e1", 15, nullptr},
      {"100e-2", 1, nullptr},
      {"0.000", 0, nullptr},
      {"-0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"1e18", 1000000000000000000, nullptr},
      {"9223372036854775808", 0, "JSON number \"9223372036854775808\" is outside int64 range"},
      {"1e19", 0, "JSON number \"1e19\" is outside int64 range"},
      {"1e21", 0, "JSON number \"1e21\" is outside int64 range"},
      {"1.5", 0, "JSON number \"1.5\" is not an integer"},
  };
  for (const Row& row : rows) {
    auto got = jv::Int64(row.text);
    if (row.error) {
      EXPECT_EQ(error_text(got.error()), row.error) << row.text;
    } else {
      ASSERT_TRUE(got) << row.text << ": " << error_text(got.error());
      EXPECT_EQ(*got, row.value) << row.text;
    }
  }
}

TEST(JSONNumbers, ParseNumber) {
  // Surrounding spaces are accepted but are not part of the returned text. Valid JSON of another
  // kind gets its own message, while empty input and two values give the messages of Parse.
  auto n = jv::ParseNumber(" 42 ");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, "42");
  EXPECT_EQ(error_text(jv::ParseNumber("true").error()), "expected JSON number");
  EXPECT_EQ(error_text(jv::ParseNumber("").error()), "unexpected end of JSON input");
  EXPECT_EQ(error_text(jv::ParseNumber("1 2").error()), "invalid JSON: multiple top-level values");
}

// A record the decoder fills through JsonFields, which pairs JSON names with member pointers. The
// table is a function-local static: it is built on the first call, safely across threads, and can
// be returned by reference.
struct Item {
  std::string name;
  std::int64_t count = 0;
  static const jv::FieldTable<Item>& JsonFields() {
    static const jv::FieldTable<Item> table = {jv::field("name", &Item::name),
                                               jv::field("count", &Item::count)};
    return table;
  }
};

// Has one member for each kind of target the test needs. The token starts non-empty so that a null
// can be seen to leave it alone, Number keeps digits that no 64-bit integer can hold, and extra
// takes a JSON value of whatever shape.
struct Page {
  std::string token = "kept";
  bool more = false;
  jv::Number total;
  std::vector<Item> items;
  std::optional<double> ratio;
  jv::Value extra;
  static const jv::FieldTable<Page>& JsonFields() {
    static const jv::FieldTable<Page> table = {
        jv::field("next_page_token", &Page::token), jv::field("has_more", &Page::more),
        jv::field("total", &Page::total),           jv::field("items", &Page::items),
        jv::field("ratio", &Page::ratio),           jv::field("extra", &Page::extra)};
    return table;
  }
};

TEST(JSONDecode, RecordsByFieldTables) {
  Page page;
  // The key "unknown" has no entry in the field table and is passed over without an error. The
  // second item has no count, which is not an error either.
  auto err = jv::Unmarshal(
      R"({"NEXT_PAGE_TOKEN":null,"Has_More":true,"total":123456789012345678901,
          "items":[{"name":"a","count":2},{"name":"b"}],"ratio":0.5,"extra":{"k":[1]},"unknown":1})",
      page);
  ASSERT_FALSE(err) << error_text(err);
  EXPECT_EQ(page.token, "kept");  // null leaves the member as it was
  EXPECT_TRUE(page.more);         // matched without regard to case
  EXPECT_EQ(page.total.text, "123456789012345678901");
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].count, 2);
  EXPECT_EQ(page.items[1].name, "b");
  EXPECT_EQ(page.ratio, 0.5);
  EXPECT_EQ(jv::Write(page.extra), R"({"k":[1]})");

  struct Row {
    const char* input;
    const char* error;
  };
  // The path in a message joins member names and list indexes, as in items[0].count, and an error
  // at the top says "value" instead. In the last row items has the wrong type too, yet the syntax
  // error after the object is the one reported.
  const Row rows[] = {
      {R"({"has_more":"yes"})", "json: cannot unmarshal string into field has_more of type bool"},
      {R"({"items":[{"count":1.5}]})",
       "json: cannot unmarshal number 1.5 into field items[0].count of type integer"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"({"items":{}} x)", "invalid character 'x' looking for beginning of value"},
  };
  for (const Row& row : rows) {
    // A new Page for each row, so members set before a failure cannot carry over into the next
    // one.
    Page p;
    EXPECT_EQ(error_text(jv::Unmarshal(row.input, p)), row.error) << row.input;
  }
}

// The path an error names, through maps, nested lists and a caller's root path.
TEST(JSONDecode, ErrorPathsThroughMapsAndLists) {
  struct Row {
    const char* input;
    const char* root;
    const char* error;
  };
  // A map key is joined to a non-empty root with a dot, and a list index follows without one. An
  // empty root or an empty key adds nothing, so {"":["x"]} gives just [0].
  const Row rows[] = {
      {R"({"k":[1,"x"]})", "", "json: cannot unmarshal string into field k[1] of type integer"},
      {R"({"k":[1,"x"]})", "root",
       "json: cannot unmarshal string into field root.k[1] of type integer"},
      {R"({"":["x"]})", "", "json: cannot unmarshal string into field [0] of type integer"},
      {R"({"k":{}})", "r", "json: cannot unmarshal object into field r.k of type array"},
  };
  for (const Row& row : rows) {
    auto value = jv::Parse(row.input);
    ASSERT_TRUE(value) << row.input;
    std::map<std::string, std::vector<int>> out;
    EXPECT_EQ(error_text(jv::Decode(*value, out, row.root)), row.error) << row.input;
  }
  auto lists = jv::Parse(R"([[1],[2,true]])");
  ASSERT_TRUE(lists);
  std::vector<std::vector<int>> out;
  // With no root path and no key the path is only indexes: [1][1] is the second element of the
  // second list.
  EXPECT_EQ(error_text(jv::Decode(*lists, out)),
            "json: cannot unmarshal bool into field [1][1] of type integer");
}

}  // namespace
