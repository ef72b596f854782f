// The Object builtins, object spread, Math, the error constructors and the primitive
// conversions where the engine deliberately differs from standard JavaScript, with their fixed
// texts. What follows standard JavaScript is compared against node in
// tests/data/programs/object_builtins.js.
#include <gtest/gtest.h>

#include <string>

#include "runtime/heap_accounting.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {

using base::format_engine_error;
namespace {

// The helper t takes a function rather than a value, so that the operation runs inside the try and
// a throw becomes text instead of ending the script. One script can thus report several failures.
// String() also flattens arrays, so a key list reads b,a in the expected texts.
const std::string kTry =
    "const t = (f) => { try { return String(f()); } catch (e) { return e.name + ': ' + e.message; "
    "} };\n";

// The items are the source of array elements, separated by commas, and the result has one line per
// item in the same order. The doubled backslash leaves the newline escape for the script itself to
// read.
std::string lines(const std::string& items) { return kTry + "[" + items + "].join('\\n')"; }

// Key order and duplicates are part of the expected texts. In fromEntries the second 'b' replaces
// the value but keeps the first one's place, giving b,a. Spread lists index names first in rising
// order and then the others as they were added, so b, 2, a, 1 comes out as 1,2,b,a. A hole is not
// an own property, hence false for index 1 of [1, , 3]. For error options, null counts as absent,
// while an empty object still creates a cause.
TEST(ObjectBuiltins, FixedTextsAndDeliberateDifferences) {
  // The Math rows hold results a rewrite with the usual library calls would change. Halves round
  // away from zero: -2.5 gives -3. max and min pass over NaN, so Math.max(NaN, 3) is 3 and
  // Math.max(NaN) is -inf, as with no operands. Between zeros of different sign the later operand
  // wins: max(0, -0) is -0 and max(-0, 0) is 0, which the division of 1 makes visible. Text is
  // converted without trimming, so ' 1' is NaN, yet 'inf' is accepted.
  const ProgramCase cases[] = {
      {"refused operations",
       lines("t(() => Object.create(null)), t(() => Object.freeze({})), t(() => Object.seal()),"
             "t(() => Object(1n))"),
       "TypeError: Object.create is unsupported because prototype semantics are deferred\n"
       "TypeError: Object.freeze is unsupported because property descriptor semantics are "
       "deferred\n"
       "TypeError: Object.seal is unsupported because property descriptor semantics are "
       "deferred\n"
       "TypeError: BigInt values cannot be boxed with Object in the supported surface"},
      {"only objects, arrays and functions",
       lines("t(() => Object.keys(5)), t(() => Object.keys('ab')), t(() => Object.entries(new "
             "Map())),"
             "t(() => Object.assign(undefined)), t(() => Object.assign({}, 'ab')),"
             "t(() => Object.hasOwn(5, 'x')), t(() => Object.keys(Math.abs).length)"),
       "TypeError: Object helpers currently only support plain objects and arrays\n"
       "TypeError: Object helpers currently only support plain objects and arrays\n"
       "TypeError: Object helpers currently only support plain objects and arrays\n"
       "TypeError: Object helpers currently only support plain objects and arrays\n"
       "TypeError: Object helpers currently only support plain objects and arrays\n"
       "TypeError: Object helpers currently only support plain objects and arrays\n0"},
      {"hasOwn by kind",
       "[Object.hasOwn(Array, 'from'), Object.hasOwn([1], 'length'), Object.hasOwn([1, , 3], 1),"
       " Object.hasOwn(new String('abc'), 2), Object.hasOwn(new String('abc'), 3),"
       " Object.hasOwn({}, 'toString'), Object.hasOwn(function f() {}, 'name')].join()",
       "true,true,false,true,false,false,true"},
      {"fromEntries",
       lines("t(() => Object.fromEntries(5)), t(() => Object.fromEntries([1])),"
             "t(() => Object.fromEntries([['a']]).a),"
             "t(() => Object.keys(Object.fromEntries([['b', 1], ['a', 2], ['b', 3]])))"),
       "TypeError: value is not iterable in the supported surface\n"
       "TypeError: Object.fromEntries expects an iterable of [key, value] pairs\n"
       "undefined\nb,a"},
      {"spread sources",
       lines("t(() => ({ ...'ab' })), t(() => ({ ...new String('ab') })), t(() => ({ ...new Map() "
             "})),"
             "t(() => ({ ...new Error('x') })), t(() => ({ ...(() => 1) })),"
             "t(() => Object.keys({ ...{ b: 1, 2: 0, a: 1, 1: 0 } }))"),
       "TypeError: object spread currently only supports plain objects and arrays\n"
       "TypeError: object spread currently only supports plain objects and arrays\n"
       "TypeError: object spread currently only supports plain objects and arrays\n"
       "TypeError: object spread currently only supports plain objects and arrays\n"
       "TypeError: object spread currently only supports plain objects and arrays\n1,2,b,a"},
      {"Math results the engine fixes",
       "[Math.round(-2.5), Math.round(-0.5), 1 / Math.max(0, -0), 1 / Math.min(-0, 0),"
       " Math.max(NaN, 3), Math.max(NaN), Math.min(NaN), Math.pow(1, NaN), Math.pow(1, Infinity),"
       " Math.hypot(NaN, Infinity), 1 / Math.sign(-0), Math.abs(' 1'), Math.abs('inf'),"
       " Math.abs('-Infinity'), Math.atan2(), Math.hypot(1, 2, 3)].join()",
       "-3,-1,-inf,inf,3,-inf,inf,1,1,inf,-inf,NaN,inf,inf,NaN,3.7416573867739413"},
      {"Math on number operands, with and without the receiver, as on converted ones",
       "const { max, sqrt } = Math; [max(), 1 / max(-0, 0), 1 / Math.min(0, -0), sqrt(),"
       " Math.pow(2), Math.pow('2', 10) === Math.pow(2, 10), Math.max(1, '7', 3) === max(1, 7, 3),"
       " sqrt(16), Math.floor(-1.5), Math.hypot(3, 4), Math.atan2(0, -1), Math.exp(0)].join()",
       "-inf,inf,-inf,NaN,NaN,true,true,4,-2,5,3.141592653589793,1"},
      {"Math conversion failures",
       lines("t(() => Math.abs({})), t(() => Math.floor([1])), t(() => Math.abs(1n)),"
             "t(() => Math.max(1, {}, 2)), t(() => Math.abs(new Date(0)))"),
       "Error: cannot coerce complex value to number\n"
       "Error: cannot coerce complex value to number\n"
       "TypeError: cannot coerce BigInt values to numbers\n"
       "Error: cannot coerce complex value to number\n"
       "Error: cannot coerce complex value to number"},
      {"error options",
       lines("t(() => new Error('x', 5)), t(() => Error('x', 'o')), t(() => 'cause' in new "
             "Error('x', {})),"
             "t(() => 'cause' in new Error('x', null)), t(() => { const o = []; o.cause = 2; "
             "return new TypeError('x', o).cause; }), t(() => new RangeError('m', { cause: 1 "
             "}).cause)"),
       "TypeError: Error options must be an object in the supported surface\n"
       "TypeError: Error options must be an object in the supported surface\n"
       "true\nfalse\n2\n1"},
      {"conversions",
       lines("t(() => Number()), t(() => Number(' 1')), t(() => Number(1n)), t(() => String()),"
             "t(() => Error(undefined).message === ''), t(() => String([1, [2, 3]]))"),
       "NaN\nNaN\nTypeError: cannot coerce BigInt values to numbers\nundefined\ntrue\n"
       "1,2,3"},
      {"receiver checks",
       lines("t(() => true.valueOf.call(5)), t(() => (5).valueOf.call('x')),"
             "t(() => true.toString.call(new Boolean(false)))"),
       "TypeError: Boolean.prototype.valueOf called on incompatible receiver\n"
       "TypeError: Number.prototype.valueOf called on incompatible receiver\n"
       "false"},
  };
  expect_programs(cases);
}

TEST(ObjectBuiltins, EnumerationIsCharged) {
  StartOptions options;
  // Listing costs at least one instruction per key, so 5000 keys cannot fit in 2000 and the run
  // has to end at the limit instead of returning a length.
  options.limits.instruction_budget = 2000;
  testing::Run run = run_source("const a = Array(5000).fill(0); Object.keys(a).length", options);
  EXPECT_EQ(run.summary(), "<Limit> instruction budget exhausted");
}

// Listing charges one instruction per key, and values and entries one more per key, whatever
// the object's storage: shaped (a literal), plain (grown by stores) or with index names (listed
// in index order). Ten more keys must cost the same ten (or twenty) more instructions.
TEST(ObjectBuiltins, EnumerationChargesPerKeyInEveryStorage) {
  // Returns the instruction count of the whole script, not of the call alone, so a single result
  // means little and the test works with differences. The added names start with k and cannot
  // collide with a, b or 3, so each store makes a new key and the object grows by exactly the
  // given number.
  const auto run_cost = [](const std::string& make, int keys, const char* call) {
    std::string source = "const o = " + make + ";\n";
    source += "for (let i = 0; i < " + std::to_string(keys) + "; i++) o['k' + i] = i;\n";
    source += std::string("const r = ") + call + "(o); r.length";
    testing::Run run = run_source(source);
    EXPECT_TRUE(run.completed()) << source << " " << run.summary();
    return run.runtime ? run.runtime->instruction_counter : 0;
  };
  struct Row {
    const char* call;
    std::uint64_t per_key;
  } rows[] = {{"Object.keys", 1}, {"Object.values", 2}, {"Object.entries", 2}};
  for (const char* make : {"{ a: 1, b: 'two' }", "{}", "{ a: 1, 3: 'three' }"}) {
    for (const Row& row : rows) {
      // The loop's own steps grow by the same count in both runs: only the builtin's charge
      // differs between the difference of the runs and the loop's.
      const std::uint64_t loop = run_cost(make, 20, "[].concat") - run_cost(make, 10, "[].concat");
      // The [].concat runs take the same object through a call that does not list its keys, so
      // their difference is the price of ten more loop steps. Taking a difference for the builtin
      // as well removes the costs that do not depend on the number of keys, such as the call and
      // the literal's own keys.
      const std::uint64_t grown = run_cost(make, 20, row.call) - run_cost(make, 10, row.call);
      // For Object.entries the rest must be 20: ten more keys at one for the listing and one for
      // the entry. Object.keys leaves 10.
      EXPECT_EQ(grown - loop, 10 * row.per_key) << make << " " << row.call;
    }
  }
}

TEST(ObjectBuiltins, EntriesKeepTheirPairsAlive) {
  // Under the stress mode every allocation collects: the pairs made so far must survive.
  const char* programs[] = {
      "Object.entries({ a: 'x', b: 'y', c: 'z' }).map((p) => p.join('=')).join()",
      "Object.keys({ ...{ a: [1], b: [2] }, c: [3] }).join()",
      "Object.fromEntries(new Map([['a', [1]], ['b', [2]]])).b[0]",
      // Copies into objects whose entries grow, from plain and parsed sources, with a function.
      "const o = Object.assign({ a: 'x' }, { a: 'longer', b: [1] }, JSON.parse('{\"c\":\"t\"}'));"
      " o.a + o.b[0] + o.c + Object.keys(o)",
      "const s = { f: function () { return 'f'; }, g: 'gg' }; const o = { k: 1, ...s, ...{ h: [2] } };"
      " o.f() + o.f.name + o.g + o.h[0] + Object.keys(o)",
      "Object.keys(JSON.parse('{\"b\":1,\"a\":2,\"10\":3,\"2\":4}')).join() + ';'"
      " + Object.keys({ ...JSON.parse('{\"y\":1,\"x\":[2]}') })",
  };
  // Matched to the programs by position, so both lists must change together. In the fourth, the
  // later source replaces a with 'longer', then come b[0], c and the key list: longer1ta,b,c. The
  // last shows that parsed objects list their other names alphabetically after the index names: b,
  // a, 10, 2 becomes 2,10,a,b.
  const char* expected[] = {"a=x,b=y,c=z", "a,b,c",         "2",
                            "longer1ta,b,c", "ffgg2k,f,g,h", "2,10,a,b;x,y"};
  for (std::size_t i = 0; i < std::size(programs); ++i) {
    // The steps are taken by hand instead of through run_source because the stress flag has to be
    // set on the runtime after it exists and before the program starts.
    auto program = compile_or_fail(programs[i]);
    ASSERT_TRUE(program);
    auto runtime = instantiate_runtime(program, {});
    ASSERT_TRUE(runtime.ok());
    runtime->collect_every_allocation = true;
    auto outcome = start_program_execution(*runtime);
    ASSERT_TRUE(outcome.ok()) << programs[i] << ": " << format_engine_error(outcome.error());
    // The flag is still on here, so the result must also survive the collections made while it is
    // turned into text. std::get throws if the run ended in some other way than completion.
    auto text = coerce_to_string(*runtime, std::get<CompletedOutcome>(outcome.value()).root_result);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, expected[i]);
    // Checked after the text is made, so the accounting covers the collections of the run and of
    // the conversion. An empty optional is the passing answer.
    EXPECT_EQ(runtime::verify_heap_accounting(*runtime), std::nullopt) << programs[i];
  }
}

}  // namespace
}  // namespace quindle::vm::testing
