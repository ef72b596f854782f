// JSON.parse and JSON.stringify: accepted texts and their values, the reading messages with
// line and column, the exact charges of metered reading and writing, and the limits that stop
// both in the middle of their work.
#include <gtest/gtest.h>

#include <string>

#include "builtins/json.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using builtins::json_parse_text;
using builtins::json_stringify_value;
using testing::expect_programs;
using testing::ProgramCase;
using testing::run_source;

/// A finished run whose runtime the natives can be called on.
testing::Run idle_run(runtime::RuntimeLimits limits = {}) {
  // The limits also apply to the program `0` that runs first, so they must leave room for it. Its
  // instructions stay on the counter, which is why the tests below measure differences instead of
  // reading the counter as a total.
  StartOptions options;
  options.limits = limits;
  auto run = run_source("0", options);
  EXPECT_TRUE(run.completed()) << run.summary();
  return run;
}

// Reads the text in a fresh runtime and puts the kind of the error before its message. The kind
// matters because a limit error and a reading error must not be taken for each other; `<parsed>`
// marks a text that was accepted.
std::string parse_failure(const std::string& text) {
  auto run = idle_run();
  auto parsed = json_parse_text(*run.runtime, text);
  if (parsed.ok()) return "<parsed>";
  return std::string(base::error_kind_name(parsed.error().kind())) + " " + parsed.error().message();
}

TEST(JsonParse, ReadingMessagesWithLineAndColumn) {
  struct Row {
    std::string text;
    const char* expected;
  } rows[] = {
      {"", "Runtime EOF while parsing a value at line 1 column 0"},
      {"undefined", "Runtime expected value at line 1 column 1"},
      {"1 x", "Runtime trailing characters at line 1 column 3"},
      {"{}x", "Runtime trailing characters at line 1 column 3"},
      {"[1,2", "Runtime EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "Runtime EOF while parsing an object at line 1 column 6"},
      {"\"abc", "Runtime EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "Runtime expected `:` at line 1 column 6"},
      {"[1 2]", "Runtime expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "Runtime expected `,` or `}` at line 1 column 8"},
      {"tru", "Runtime EOF while parsing a value at line 1 column 3"},
      {"nul!", "Runtime expected ident at line 1 column 4"},
      {"[1,]", "Runtime trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "Runtime trailing comma at line 1 column 8"},
      {"{1:2}", "Runtime key must be a string at line 1 column 2"},
      {"\"\\q\"", "Runtime invalid escape at line 1 column 3"},
      {"01", "Runtime invalid number at line 1 column 2"},
      {"+1", "Runtime expected value at line 1 column 1"},
      {"1e400", "Runtime number out of range at line 1 column 5"},
      {"\"a\tb\"",
       "Runtime control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\ud83d\"", "Runtime lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ude00\"", "Runtime invalid unicode code point at line 1 column 8"},
      {"\"\\u12\"", "Runtime unexpected end of hex escape at line 1 column 6"},
      {"\"\\u12", "Runtime unexpected end of hex escape at line 1 column 5"},
      {"\"\\u", "Runtime unexpected end of hex escape at line 1 column 3"},
      {"\"\\u12g4\"", "Runtime unexpected end of hex escape at line 1 column 6"},
      {"[\n  1,\n  x]", "Runtime expected value at line 3 column 3"},
      {"NaN", "Runtime expected value at line 1 column 1"},
      {"'a'", "Runtime expected value at line 1 column 1"},
      {"\xEF\xBB\xBF"
       "1",
       "Runtime expected value at line 1 column 1"},
      {"[1] // c", "Runtime trailing characters at line 1 column 5"},
      // Numbers cut short or malformed after their digits.
      {"[-]", "Runtime invalid number at line 1 column 3"},
      {"[1.]", "Runtime invalid number at line 1 column 4"},
      {"-a", "Runtime invalid number at line 1 column 2"},
      {"[1e]", "Runtime invalid number at line 1 column 4"},
      {"[12x]", "Runtime expected `,` or `]` at line 1 column 4"},
      {"[00]", "Runtime invalid number at line 1 column 3"},
      {"[-01]", "Runtime invalid number at line 1 column 4"},
      // Member names and strings cut short, or with what a plain one cannot hold.
      {"{\"a\"", "Runtime EOF while parsing an object at line 1 column 4"},
      {"{\"a\" ", "Runtime EOF while parsing an object at line 1 column 5"},
      {"{\"a", "Runtime EOF while parsing a string at line 1 column 3"},
      {"{\"a\tb\":1}",
       "Runtime control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {"[\"ab", "Runtime EOF while parsing a string at line 1 column 4"},
      {"{\"a\":\"x\ny\"}",
       "Runtime control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 8"},
      {"{\"a\" x}", "Runtime expected `:` at line 1 column 6"},
      {"{\"a\":1,\"b\"", "Runtime EOF while parsing an object at line 1 column 10"},
      {"[\" \\q\"]", "Runtime invalid escape at line 1 column 5"},
      {"{\"k\":\"v\",\"k2\" \n\t: \"w\", \"k3\":}", "Runtime expected value at line 2 column 14"},
      {std::string(128, '[') + std::string(128, ']'),
       "Runtime recursion limit exceeded at line 1 column 128"},
  };
  // The 128 open brackets fail at the bracket that goes one level too deep, column 128, although
  // the text is well formed. The depth is thus checked on opening and not at the end.
  for (const Row& row : rows) EXPECT_EQ(parse_failure(row.text), row.expected) << row.text;
  // 127 nested arrays are the most the reader opens.
  EXPECT_EQ(parse_failure(std::string(127, '[') + "0" + std::string(127, ']')), "<parsed>");
}

// Object keys come out in ascending byte order and not in the order of the text, except that index
// keys go first by number. The rows that write to a record after parsing guard the sharing of key
// lists: adding `c` to one record or changing a value in it must not show in its neighbours, nor
// in records parsed from another text.
TEST(JsonParse, ValuesKeysAndNumbers) {
  // Escapes pass through three readers: C++, then JavaScript, then JSON. Four backslashes here are
  // two in the program and one in the JSON text, so a missing pair would let JavaScript resolve
  // the escape and JSON would no longer be tested with it.
  const ProgramCase cases[] = {
      {"whitespace around a number", "JSON.parse(' \\t\\r\\n 1 \\n')", "1"},
      {"array and string", "const a = JSON.parse(' [1, 2] \\n'); [a.length, JSON.parse('\"s\"')]",
       "2,s"},
      {"keys in ascending byte order, last of a repeated key wins",
       "const o = JSON.parse('{\"b\":1,\"a\":2,\"b\":3}'); [Object.keys(o), o.b]", "a,b,3"},
      {"index keys first in numeric order", "Object.keys(JSON.parse('{\"x\":1,\"10\":2,\"2\":3}'))",
       "2,10,x"},
      {"objects of one key list share it, objects of a longer or other list do not",
       "const l = JSON.parse('[{\"a\":1,\"b\":2},{\"a\":3},{\"b\":4,\"a\":5},"
       "{\"a\":6,\"b\":7,\"c\":8},{\"a\":9,\"c\":0}]');"
       " l.map((o) => Object.keys(o) + '=' + Object.values(o)).join(' ')",
       "a,b=1,2 a=3 a,b=5,4 a,b,c=6,7,8 a,c=9,0"},
      {"containers keep their member names past the names inside them",
       "const o = JSON.parse('{\"z\":{\"y\":{\"x\":[1,{\"w\":2}]},\"v\":3},\"a\":[{\"b\":[]}]}');"
       " [Object.keys(o), Object.keys(o.z), o.z.y.x[1].w, o.a[0].b.length, o.z.v]",
       "a,z,v,y,2,0,3"},
      {"the last of a repeated name wins whatever the kinds",
       "const o = JSON.parse('{\"a\":{\"x\":1},\"b\":2,\"a\":[5,6],\"a\":\"s\","
       "\"c\":{\"a\":1,\"a\":{\"d\":4}}}'); [Object.keys(o), o.a, o.c.a.d, Object.keys(o.c)]",
       "a,b,c,s,4,a"},
      {"twenty members out of order with repeated names",
       "const t = []; for (let i = 0; i < 20; i++) t.push('\"k' + ((i * 7) % 13) + '\":' + i);"
       " const o = JSON.parse('{' + t.join(',') + '}');"
       " Object.keys(o).join(' ') + '|' + Object.values(o).join(' ')",
       "k0 k1 k10 k11 k12 k2 k3 k4 k5 k6 k7 k8 k9|13 15 7 9 11 17 19 8 10 12 14 16 18"},
      {"records of one key list but one, and records read and written after",
       "const l = "
       "JSON.parse('[{\"b\":1,\"a\":2},{\"a\":3,\"b\":4},{\"b\":5},{\"a\":6,\"b\":7},8]');"
       " l[1].c = 9; l[2].b = 'x'; l.slice(0, 4).map((o) => Object.keys(o) + '=' + "
       "Object.values(o))"
       ".join(' ') + ' ' + l[4]",
       "a,b=2,1 a,b,c=3,4,9 b=x a,b=6,7 8"},
      {"records of one key list in two texts, written after",
       "const a = "
       "JSON.parse('[{\"k\":1,\"v\":\"a\"},{\"k\":2,\"v\":\"b\"},{\"k\":3,\"v\":\"c\"}]');"
       " const b = JSON.parse('[{\"v\":\"d\",\"k\":4},{\"k\":5,\"v\":\"e\"}]');"
       " b[0].w = 1; a[1].k = 'x'; [a.map((o) => o.k + o.v).join(),"
       " b.map((o) => Object.keys(o) + '=' + Object.values(o)).join(' '), a[2].v]",
       "1a,xb,3c,k,v,w=4,d,1 k,v=5,e,c"},
      {"names and strings with and without escapes, spaces before the colons",
       "const o = JSON.parse('{\"a\" :1, \"b\"\\n: \"x y\", \"c\\\\\"d\": \"e\\\\u0041\", "
       "\"f\": [\"\", \"g\", \"h\\\\n\"], \"i\" : {\"j\":\"k\"}}');"
       " [Object.keys(o).join(' '), o.a, o.b, o['c\"d'], o.f.length, o.f[2] === 'h\\n', o.i.j]"
       ".join('|')",
       "a b c\"d f i|1|x y|eA|3|true|k"},
      {"whole numbers around fifteen digits, zeros and negative zeros in arrays",
       "const a = JSON.parse('[0,-0,7,-7,100,999999999999999,1000000000000000,"
       "-123456789012345,9007199254740993]');"
       " a.map((x) => (x === 0 && 1 / x < 0 ? 'm0' : String(x))).join(',')",
       "0,m0,7,-7,100,999999999999999,1000000000000000,-123456789012345,9007199254740992"},
      {"negative zero", "1 / JSON.parse('-0')", "-inf"},
      {"underflow gives zero", "JSON.parse('1e-400')", "0"},
      {"2^64 + 1 is the nearest double", "JSON.parse('18446744073709551617') === 2 ** 64", "true"},
      {"surrogate pair is one character", "JSON.parse('\"\\\\ud83d\\\\ude00\"').length", "1"},
      {"escapes resolved", "JSON.parse('\"a\\\\n\\\\u0041\\\\/\"') === 'a\\nA/'", "true"},
      {"literals", "[JSON.parse('true'), JSON.parse('false'), JSON.parse('null')]", "true,false,"},
      {"reviver never called",
       "let called = false; const v = JSON.parse('[1]', () => { called = true; return 9; }); "
       "[v[0], called]",
       "1,false"},
      {"no argument reads the text undefined",
       "let m; try { JSON.parse(); } catch (e) { m = e.name + ': ' + e.message; } m",
       "Error: expected value at line 1 column 1"},
      {"syntax errors are plain Errors",
       "let m; try { JSON.parse('{}x'); } catch (e) { m = [e.name, e.message]; } m",
       "Error,trailing characters at line 1 column 3"},
  };
  // In the row of twenty members the name is `k` with i * 7 modulo 13, so there are thirteen
  // names, and those of i = 0 to 6 return for i = 13 to 19. The later value wins, so k0 holds 13
  // and k1 holds 15. In byte order `k10` stands before `k2`.
  expect_programs(cases);
}

// A malformed text is charged up to and including the byte that stops it, and no values are
// converted: `[1,2,x,4,5]` costs 6 because x is the sixth byte. `[1]` costs 3 for its bytes and 2
// for the array and the number. Spaces cost as much as other bytes, so the last row reads 1000 + 1
// + 600 + 1 = 1602.
TEST(JsonParse, ChargesOneInstructionPerByteRead) {
  struct Row {
    std::string text;
    std::uint64_t reader;  // instructions the reader charges
    std::uint64_t values;  // instructions the converter charges (one per value)
  } rows[] = {
      {"", 0, 0},
      {"[1]", 3, 2},
      {" 1 ", 3, 1},
      {"1 x", 3, 0},
      {"[1,2,x,4,5]", 6, 0},
      {"{\"ab\" : \"cd\"}", 13, 2},
      // An object element of an array takes no instruction of its own.
      {"[\"a\\nb\", \"\", {\"c\\\"\":\"d\"}]", 25, 4},
      {std::string(1000, ' ') + "[" + std::string(600, ' ') + "]", 1602, 1},
  };
  for (const Row& row : rows) {
    auto run = idle_run();
    // The idle program has already used some instructions, so the charge is the difference from
    // this point.
    const std::uint64_t before = run.runtime->instruction_counter;
    auto parsed = json_parse_text(*run.runtime, row.text);
    // The sum is checked also for texts that fail, as the work done before the failure must be
    // paid for.
    EXPECT_EQ(run.runtime->instruction_counter - before, row.reader + row.values) << row.text;
  }
}

// Reading and converting are separate steps with limits of their own to meet. The first part ends
// a text by the instruction budget, the second by the heap.
TEST(JsonParse, LimitsStopReadingInTheMiddle) {
  // A text longer than the budget: the budget's Limit error, never a reading message, also
  // when the text is malformed after the point where the budget ran out.
  std::string long_text = "[" + std::string(5000, ' ') + "1]";
  // The text has 5003 bytes, more than twice the budget of 2000, and the added x lies after its
  // end bracket. Both texts must give the same error, because reading stops long before the two
  // differ.
  for (const std::string& text : {long_text, long_text + "x"}) {
    auto run = idle_run({.instruction_budget = 2000});
    auto parsed = json_parse_text(*run.runtime, text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), base::ErrorKind::Limit);
    EXPECT_EQ(parsed.error().message(), "instruction budget exhausted");
  }
  // Values that cannot fit the heap stop the reading before the converter builds anything.
  std::string many = "[";
  for (int i = 0; i < 20000; ++i) many += "0,";
  many += "0]";
  // The text holds 20001 zeros in 40003 bytes. That is far below the budget of ten million, and
  // the text alone is also below the heap limit of 200,000, so it is the room for the values that
  // runs out.
  auto run = idle_run({.instruction_budget = 10'000'000, .heap_limit_bytes = 200'000});
  auto parsed = json_parse_text(*run.runtime, many);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(), "heap limit exceeded");
}

// A value JSON cannot show has a different effect by its place: alone the result is undefined, as
// a member it is left out, and as an array slot or a hole it becomes null. Dates are written as
// their ISO text, yet a `toJSON` that the program defines is not called; it is left out like any
// other function.
TEST(JsonStringify, TextsOfValues) {
  // Only a container that is still open counts as a cycle. `[o, o]` closes the first `o` before it
  // reaches the second, so both are written; a check against everything seen so far would refuse
  // it.
  const ProgramCase cases[] = {
      {"nothing to write",
       "[JSON.stringify(), JSON.stringify(undefined), JSON.stringify(() => 1)] .map(x => typeof x)",
       "undefined,undefined,undefined"},
      {"members JSON cannot show are left out", "JSON.stringify({a: undefined, b: 1, c: () => 1})",
       "{\"b\":1}"},
      {"array slots JSON cannot show are null",
       "const a = [undefined, () => 1]; a[3] = 1; JSON.stringify(a)", "[null,null,null,1]"},
      {"own key order", "const o = {}; o.b = 1; o.a = 2; o[1] = 3; JSON.stringify(o)",
       "{\"1\":3,\"b\":1,\"a\":2}"},
      {"indent and replacer are not read",
       "let called = false; JSON.stringify({a: {b: [1]}}, () => { called = true; }, 2) + called",
       "{\"a\":{\"b\":[1]}}false"},
      {"numbers", "JSON.stringify([-0, 0/0, 1/0, -1/0, 1e21, 1e-7, 0.000001, 123.5])",
       "[0,null,null,null,1e+21,1e-7,0.000001,123.5]"},
      {"escapes",
       "JSON.stringify('a\\u001fb\\n\"\\\\\\u2028/\\u007f\\b\\f\\r\\t') === "
       "'\"a\\\\u001fb\\\\n\\\\\"\\\\\\\\\\u2028/\\u007f\\\\b\\\\f\\\\r\\\\t\"'",
       "true"},
      {"collections and promises are empty objects",
       "JSON.stringify([new Map([[1, 2]]), new Set([1]), [1].values(), Promise.resolve(1)])",
       "[{},{},{},{}]"},
      {"error with only name and message", "JSON.stringify(new TypeError('x'))", "{}"},
      {"regexp without added properties", "JSON.stringify(/a/g)", "{}"},
      {"dates", "JSON.stringify([new Date(0), new Date(0/0)])",
       "[\"1970-01-01T00:00:00.000Z\",null]"},
      {"toJSON is neither written nor called", "JSON.stringify({a: 1, toJSON() { return 5; }})",
       "{\"a\":1}"},
      {"shared object written twice", "const o = {}; JSON.stringify([o, o])", "[{},{}]"},
      {"BigInt deep inside",
       "let m; try { JSON.stringify({a: [{b: 1n}]}); } catch (e) { m = e.name + ': ' + e.message; "
       "} m",
       "TypeError: Do not know how to serialize a BigInt"},
      {"array containing itself",
       "const a = [1]; a.push(a); let m; try { JSON.stringify(a); } catch (e) { m = e.name + ': ' "
       "+ e.message; } m",
       "TypeError: Converting circular structure to JSON"},
      {"object containing itself deeper",
       "const o = {x: {}}; o.x.y = [o]; let m; try { JSON.stringify(o); } catch (e) { m = "
       "e.message; } m",
       "Converting circular structure to JSON"},
      // Containers open past the first few dozen are found by another route than the shallow
      // ones: cycles back to a deep and to a shallow container, and values shared (not cyclic)
      // at many depths.
      {"cycle back to a deep object",
       "let o = {}; let p = o; let mid = null;"
       " for (let i = 0; i < 40; i++) { p.n = {}; p = p.n; if (i === 35) mid = p; }"
       " p.back = mid; let m = ''; try { JSON.stringify(o); } catch (e) { m = e.message; } m",
       "Converting circular structure to JSON"},
      {"deep cycle back to a shallow array",
       "let a = []; let p = a; let keep = null;"
       " for (let i = 0; i < 40; i++) { const q = []; p.push(q); p = q; if (i === 3) keep = q; }"
       " p.push(keep); let m = ''; try { JSON.stringify(a); } catch (e) { m = e.message; } m",
       "Converting circular structure to JSON"},
      {"values shared at many depths",
       "const leaf = [1, {k: 'v'}]; let a = [leaf, leaf];"
       " for (let i = 0; i < 40; i++) a = [a, leaf, {x: leaf}];"
       " const t = JSON.stringify(a); t.length + ':' + t.slice(0, 44)",
       "1469:[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1,"},
      {"parse of stringify", "JSON.stringify(JSON.parse('{\"b\":[1,\"x\",null,true],\"a\":{}}'))",
       "{\"a\":{},\"b\":[1,\"x\",null,true]}"},
  };
  // The length 1469 in the sharing row can be worked out. The leaf is 13 characters long and the
  // first pair 29, and each of the 40 rounds adds 36: the array so far, the leaf and an object
  // around it, with their punctuation. That makes 29 + 40 * 36. The 44 characters compared are 42
  // open brackets and `1,`.
  expect_programs(cases);
}

TEST(JsonStringify, ChargesAndChunks) {
  // [1, 'a']: 3 values, 3 punctuation writes, 1 number text, 3 metered string writes.
  auto run = run_source("[1, 'a']");
  // The outcome is read with `std::get` next, which throws for a run that didn't complete.
  ASSERT_TRUE(run.completed());
  const Value value = std::get<CompletedOutcome>(run.outcome->value()).root_result;
  std::uint64_t before = run.runtime->instruction_counter;
  auto text = json_stringify_value(*run.runtime, value);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text(), "[1,\"a\"]");
  // The ten are the three values (the array, 1 and 'a'), the two brackets and the comma, the
  // digits of 1, and the opening quote, the letter and the closing quote of the string.
  EXPECT_EQ(run.runtime->instruction_counter - before, 10u);

  struct Row {
    std::string text;
    // The text is written in pieces of at most 256 bytes, and an escape is a piece of its own. 600
    // plain bytes take three pieces and two quotes, so 5. For the 300 bytes of three-byte
    // characters a piece of exactly 256 would end inside a character, as 256 is no multiple of 3;
    // two pieces and two quotes make 4.
    std::uint64_t writes;  // metered writes, quotes included
  } rows[] = {
      {std::string(600, 'x'), 5},  // 256 + 256 + 88
      {"a\nb", 5},                 // a, \n, b
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";  // 300 bytes of three-byte characters
         return s;
       }(),
       4},
  };
  for (const Row& row : rows) {
    std::string output;
    // The runs share one runtime, so the counter is read again before each text.
    before = run.runtime->instruction_counter;
    ASSERT_TRUE(builtins::write_json_string(*run.runtime, row.text, output).ok());
    EXPECT_EQ(run.runtime->instruction_counter - before, row.writes);
    // A text with a line break comes out with an escape and can't equal its input, so only the
    // rows without one are compared in this way. For the three-byte characters this shows that no
    // character is lost or broken between two pieces.
    if (row.text.find('\n') == std::string::npos) {
      EXPECT_EQ(output, "\"" + row.text + "\"");
    }
  }
}

// The value mixes what a writer may take together: short and long names, names with escapes, an
// index key, numbers of several forms, an undefined member and a string longer than one chunk. The
// budget can thus run out within each of these.
TEST(JsonStringify, BudgetRunsOutAtTheSameWriteWhereverItEnds) {
  // Every write charges one instruction, so whichever write the budget ends at, the counter
  // stops one past the budget: writes taken together must fall back to one at a time.
  // Members whose names need escapes and fill whole chunks, and ones written in storage order.
  auto run = run_source(
      "[{k: 'a\\nb', n: [1, -0, 2.5]}, 'x'.repeat(300), {7: 1, b: 2},"
      " {['q\"\\n' + 'y'.repeat(260)]: {}, 'two words': null, u: undefined, e: 1}]");
  ASSERT_TRUE(run.completed());
  const Value value = std::get<CompletedOutcome>(run.outcome->value()).root_result;
  const std::uint64_t start = run.runtime->instruction_counter;
  // This first complete writing finds the total cost under the budget the run started with, before
  // the loop lowers it.
  ASSERT_TRUE(json_stringify_value(*run.runtime, value).ok());
  const std::uint64_t total = run.runtime->instruction_counter - start;
  // The loop stops below the total because a budget equal to the cost is enough: a charge fails
  // only once the counter passes the budget. Each smaller budget must fail, starting with 0, where
  // the very first charge is refused.
  for (std::uint64_t allowed = 0; allowed < total; ++allowed) {
    // The counter is set back in every round, as the failed attempt before left it past its budget
    // and the next would otherwise not start from the same point.
    run.runtime->instruction_counter = start;
    run.runtime->limits.instruction_budget = start + allowed;
    auto text = json_stringify_value(*run.runtime, value);
    ASSERT_FALSE(text.ok()) << allowed;
    EXPECT_EQ(text.error().message(), "instruction budget exhausted");
    // One past the budget means that exactly the refused write was counted. A batch that charged
    // several writes at once and then failed would leave a larger number here.
    EXPECT_EQ(run.runtime->instruction_counter, start + allowed + 1) << allowed;
  }
}

// The first row writes one string of 1000 characters 5000 times. The array only refers to it, but
// the output would be over five million bytes, so the text has to be measured against the heap
// limit as it grows. The budget row spreads its work over many calls, whose charges add up on one
// counter.
TEST(JsonStringify, LimitsAndDepth) {
  const ProgramCase cases[] = {
      {"output larger than the heap",
       "const s = 'x'.repeat(1000); const a = []; for (let i = 0; i < 5000; i++) a.push(s); "
       "JSON.stringify(a).length",
       "<Limit> heap limit exceeded"},
      {"budget ends a long write",
       "const a = []; for (let i = 0; i < 1000; i++) a.push([i, {k: i}]); "
       "let n = 0; for (let i = 0; i < 1000; i++) n += JSON.stringify(a).length; n",
       "<Limit> instruction budget exhausted"},
      // Far deeper than any native recursion would survive: written from the explicit stack.
      {"deep nesting",
       "let v = 1; for (let i = 0; i < 20000; i++) v = [v]; JSON.stringify(v).length", "40001"},
  };
  // The depth of 20000 gives 20000 open brackets, the digit and 20000 closing ones, so 40001
  // characters. Writing has no depth limit at this size, unlike reading, which stops at 127
  // arrays; a text written here can therefore be too deep for `JSON.parse`.
  expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
