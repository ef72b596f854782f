// Property reads and writes on every kind of value: whole programs with exact error texts, the
// refusals of every receiver kind, accounting of writes, and the per-site inline caches and
// feedback patching that the metrics count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/env_switches.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/element_access.hpp"
#include "vm/properties.hpp"
#include "vm_test_support.hpp"

// Checks property reads and writes at two levels. Most cases run a script and compare its summary,
// as text, with the expected value or caught error. Others build a runtime that starts no program
// and call the get and set functions on it with hand-made values, including ones whose records do
// not exist. The cache and feedback tests define shaped objects as globals before the script
// starts, then inspect the counters, caches and feedback sites of the runtime, which the returned
// run keeps alive.
extern char** environ;

namespace quindle::vm {

using base::ErrorKind;
namespace {

using runtime::Value;
using testing::run_source;

using testing::ProgramCase;

// Every case gets its own run under the same options, so state cannot carry over from one case to
// the next. EXPECT rather than ASSERT lets the remaining cases report after one fails, and the
// name and source in the message tell them apart.
void expect_results(const std::vector<ProgramCase>& cases, StartOptions options = {}) {
  for (const ProgramCase& c : cases) {
    auto run = run_source(c.source, options);
    EXPECT_EQ(run.summary(), c.expected) << c.name << ": " << c.source;
  }
}

// Catches the script error of `expression` and gives "<name>: <message>".
std::string caught(const std::string& statement) {
  // The trailing `r` is the program's result. It starts as 'no error', so a statement that fails
  // to throw shows up as a text mismatch. The statement sits inside the try block, so it may
  // declare its own `const` helpers as long as none of them is called `r`.
  return "let r = 'no error'; try { " + statement +
         " } catch (e) { r = e.name + ': ' + e.message } r";
}

// The special cases pin down rules that are easy to lose. A bound function's length is the
// parameters still open, not below zero: f(a, b) bound with one argument gives 1, with three gives
// 0. An own `push` hides the array method, yet an own `constructor` on an array does not hide
// Array. Inherited names such as toString read as undefined on plain objects and functions.
TEST(PropertyRead, EveryValueKindAnswersByName) {
  expect_results({
      {"optional read of undefined", "undefined?.x", "undefined"},
      {"optional read of null", "null?.x", "undefined"},
      {"number has no custom members", "(0).x", "undefined"},
      {"boolean has no custom members", "false.x", "undefined"},
      {"bigint has no members at all", "(1n).toString", "undefined"},
      {"number member", "(1).toFixed === Number.prototype.toFixed", "true"},
      {"boolean member", "typeof true.valueOf", "function"},
      {"string length counts characters", "'h\u00e9llo'.length", "5"},
      {"string index is a character", "'h\u00e9llo'[1]", "\u00e9"},
      {"string index past the end", "'abc'[3]", "undefined"},
      {"non-canonical string index", "'abc'['01']", "undefined"},
      {"string member", "'a'.trim === 'b'.trim", "true"},
      {"string member is not a custom name", "'a'.x", "undefined"},
      {"array hole", "[1, , 3][1]", "undefined"},
      {"array index past the end", "[1][5]", "undefined"},
      {"array length counts holes", "[1, , 3].length", "3"},
      {"array member", "[].push === [1].push", "true"},
      {"array constructor", "[].constructor === Array", "true"},
      {"own property shadows an array method", "const a = []; a.push = 5; a.push", "5"},
      {"array constructor cannot be shadowed",
       "const a = []; a.constructor = 1; a.constructor === Array", "true"},
      {"array computed fractional key reads the text '1.5'", "[10, 20][1.5]", "undefined"},
      {"array computed integral key", "[10, 20][1]", "20"},
      {"array computed text key", "[10, 20]['1']", "20"},
      {"function length", "(function f(a, b) {}).length", "2"},
      {"function name", "(function f(a, b) {}).name", "f"},
      {"bound function length and name",
       "function f(a, b) {} const g = f.bind(null, 1); g.length + ' ' + g.name", "1 bound f"},
      {"bound function with more arguments than parameters",
       "function f(a, b) {} f.bind(null, 1, 2, 3).length", "0"},
      {"bound twice", "function f(a, b) {} f.bind(null).bind(null).name", "bound bound f"},
      {"function prototype constructor", "function f() {} f.prototype.constructor === f", "true"},
      {"arrow function has no prototype", "(() => 1).prototype", "undefined"},
      {"Number prototype answers Number members",
       "typeof Number.prototype.toFixed + ' ' + typeof Date.prototype.getTime",
       "function function"},
      {"other prototypes answer no members",
       "Array.prototype.push === undefined && String.prototype.trim === undefined", "true"},
      {"no prototype chain on objects", "({}).toString", "undefined"},
      {"no prototype chain on arrays", "[].hasOwnProperty", "undefined"},
      {"no prototype chain on functions", "(function () {}).toString", "undefined"},
      {"object constructor", "({}).constructor === Object", "true"},
      {"function constructor", "(function () {}).constructor === Math.max.constructor", "true"},
      {"bound function constructor and methods",
       "function f() {} const g = f.bind(null); g.constructor === f.constructor && g.call === "
       "f.call",
       "true"},
      {"function methods", "(x => x).call === Math.max.call", "true"},
      {"console method without the capability", "console.log", "undefined"},
      {"console names other than the three", "console.info", "undefined"},
      {"error constructor by class name",
       "let r; try { null.x } catch (e) { r = e.constructor === TypeError } r", "true"},
      {"script error name and message",
       "let r; try { undefined.x } catch (e) { r = e.name + '|' + e.message } r",
       "TypeError|cannot read properties of nullish value"},
      {"own property of a plain object", "const o = { a: 1 }; o.a + o['a']", "2"},
      {"missing own property", "({ a: 1 }).b", "undefined"},
      {"regexp members", "/a/.test === /b/.test", "true"},
      {"Intl namespace", "Intl.NumberFormat === Intl.NumberFormat", "true"},
      {"map size counts live entries", "new Map([[1, 2]]).size", "1"},
      {"map other names", "new Map([[1, 2]]).x", "undefined"},
      {"set size", "new Set([1, 1, 2]).size", "2"},
      {"promise members", "const p = (async () => 1)(); typeof p.then + ' ' + p.x",
       "function undefined"},
  });
}

// Strings held in bindings and read by length or index, through the fused slot reads, the
// computed reads with number keys and the general read, in a loop so that every case is read
// more than once at one site.
// A number key names an element when it is integral and below 2^32 - 1: -0 names element 0,
// and everything that truncates into the range without being integral names none.
TEST(PropertyRead, OnlyIntegralNumbersBelowTheLimitNameElements) {
  // The smallest positive double truncates to 0 without being 0, so it tells an integrality test
  // apart from a plain cast.
  const double denormal = std::numeric_limits<double>::denorm_min();
  const double infinity = std::numeric_limits<double>::infinity();
  // The last accepted key is 4294967294, which is 2^32 - 2; 4294967295 is already refused. Keys of
  // 2^53, 2^63 and 2^64, the infinities and NaN are here because converting a double outside the
  // target integer's range is undefined in C++, so the range has to be settled before any cast.
  const struct {
    double key;
    std::uint64_t index;
  } cases[] = {
      {0, 0},
      {-0.0, 0},
      {1, 1},
      {31, 31},
      {4294967294.0, 4294967294},
      {4294967295.0, kNoElementIndex},
      {4294967296.0, kNoElementIndex},
      {4294967294.5, kNoElementIndex},
      {1.5, kNoElementIndex},
      {0.5, kNoElementIndex},
      {-0.5, kNoElementIndex},
      {-1, kNoElementIndex},
      {denormal, kNoElementIndex},
      {-denormal, kNoElementIndex},
      {9007199254740992.0, kNoElementIndex},
      {9223372036854775808.0, kNoElementIndex},
      {-9223372036854775808.0, kNoElementIndex},
      {18446744073709551616.0, kNoElementIndex},
      {infinity, kNoElementIndex},
      {-infinity, kNoElementIndex},
      {std::numeric_limits<double>::quiet_NaN(), kNoElementIndex},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_element_index(c.key), c.index) << c.key;
    // This form gives an optional instead of the sentinel. Mapping an empty result to
    // kNoElementIndex lets one table check both functions. No runtime is passed, so the default
    // array key needs no record behind it.
    const auto index = array_element_index(Value::array({}), Value::number(c.key));
    EXPECT_EQ(index.value_or(kNoElementIndex), c.index) << c.key;
  }
  // Text keys get no answer here even when they spell an index, although a script's `[10,
  // 20]['1']` does read element 1. A caller holding a text key therefore cannot take an empty
  // result to mean that the array has no such element.
  EXPECT_FALSE(array_element_index(Value::array({}), Value::string("1")).has_value());
  // An integral number names an element of arrays alone; on an object the same key has to be
  // treated as a property name.
  EXPECT_FALSE(array_element_index(Value::object({}), Value::number(1)).has_value());
}

// Each expected text with two `|` parts comes from a site read twice, so the first read and the
// repeat must agree. In the comparison case `s[1]` equals both `t[1]` and the literal ',', which
// adds 2 to n; the other two characters match neither.
TEST(PropertyRead, StringLengthAndIndexReads) {
  // The text holds a one-byte, a two-byte and a four-byte character in UTF-8. Its length must come
  // out as 3, which differs both from its 7 bytes and from the 4 units it would take in UTF-16, so
  // counting the wrong thing cannot pass.
  const std::string wide = "const s = 'a\xC3\xA9\xF0\x9F\x98\x80'; ";
  // The leading semicolon ends the declaration before it, and the loop is left open after the last
  // `+` for the caller to append the read. With `s.length; r` appended to 'abc', the loop builds
  // "|3" and then "|3|3".
  const std::string twice = "; let r = ''; for (let k = 0; k < 2; k++) r = r + '|' + ";
  expect_results({
      {"ascii length", "const s = 'abc'" + twice + "s.length; r", "|3|3"},
      {"ascii index by number", "const s = 'abc'; const i = 1" + twice + "s[i]; r", "|b|b"},
      {"ascii index past the end", "const s = 'abc'; const i = 3" + twice + "s[i]; r",
       "|undefined|undefined"},
      {"ascii index by text", "const s = 'abc'" + twice + "s['2']; r", "|c|c"},
      {"index read of a string temporary",
       "let r = ''; for (let k = 0; k < 3; k++) r = r + "
       "('x' + k)[1]; r",
       "012"},
      {"wide length counts characters", wide + "'' + s.length", "3"},
      {"wide index by number", wide + "const i = 2" + twice + "s[i]; r",
       "|\xF0\x9F\x98\x80|\xF0\x9F\x98\x80"},
      {"wide index past the end", wide + "const i = 3; '' + s[i]", "undefined"},
      {"negative zero is index 0", "const s = 'abc'; const i = -0; s[i]", "a"},
      {"negative index", "const s = 'abc'; const i = -1; '' + s[i]", "undefined"},
      {"fractional index", "const s = 'abc'; const i = 1.5; '' + s[i]", "undefined"},
      {"NaN index", "const s = 'abc'; const i = NaN; '' + s[i]", "undefined"},
      {"largest index", "const s = 'abc'; const i = 4294967294; '' + s[i]", "undefined"},
      {"past the largest index", "const s = 'abc'; const i = 4294967295; '' + s[i]", "undefined"},
      {"a method name is no index", "const s = 'abc'; typeof s['trim']", "function"},
      {"a number has no length", "const n = 1; '' + n.length", "undefined"},
      {"characters compare by text",
       "const s = 'a,b'; const t = 'x,'; let n = 0;"
       " for (let i = 0; i < 3; i++) { if (s[i] === t[1]) n++; if (s[i] === ',') n++; } n",
       "2"},
      {"a character and a longer text", "const s = 'ab'; s[0] === 'ab'", "false"},
  });
}

// The message is the same for undefined and null and for both read forms, and it does not mention
// the property name.
TEST(PropertyRead, NullishReceiversFailWithTheNullishMessage) {
  expect_results({
      {"static read of undefined", caught("undefined.x"),
       "TypeError: cannot read properties of nullish value"},
      {"static read of null", caught("null.x"),
       "TypeError: cannot read properties of nullish value"},
      {"computed read of null", caught("const k = 'x'; null[k]"),
       "TypeError: cannot read properties of nullish value"},
  });
}

// Reading an ungranted method gives undefined instead of throwing, and granting one console method
// leaves the others absent. The granted function reports the full dotted capability name, not just
// `log`.
TEST(PropertyRead, ConsoleMethodIsTheGrantedCapability) {
  StartOptions options;
  options.capabilities = {"console.log"};
  expect_results({{"granted console.log", "typeof console.log + ' ' + console.log.name",
                   "function console.log"},
                  {"not granted console.warn", "console.warn", "undefined"}},
                 options);
}

// A closure without a name takes the property's name even when the store is then refused, so
// naming has to come before the receiver check. For arrays, '2' is an index and extends the length
// to 3, while '02' and 1.5 become named properties and leave the length at 0. An assignment yields
// its value: 5 + 6 is 11.
TEST(PropertyWrite, AssignmentsStoreAndNameFunctions) {
  expect_results({
      {"closure takes the property name", "const o = {}; o.f = function () {}; o.f.name", "f"},
      {"named closure keeps its name", "const o = {}; o.f = function g() {}; o.f.name", "g"},
      // The hidden parameter binding's made-up name never reaches the script.
      {"function passed as an argument is anonymous",
       "function g(f) { const h = f; return '[' + h.name + ']' } g(() => 1)", "[]"},
      {"refused write names the closure all the same",
       "const a = [() => 1]; try { (5).f = a[0] } catch (e) {} a[0].name", "f"},
      {"refused Map write names the closure all the same",
       "const a = [() => 1]; try { new Map().f = a[0] } catch (e) {} a[0].name", "f"},
      {"array index by text", "const a = []; a['2'] = 1; a.length + ' ' + a[2]", "3 1"},
      {"array index by number", "const a = []; a[2] = 1; a.length", "3"},
      {"non-canonical index text is a named property",
       "const a = []; a['02'] = 1; a.length + ' ' + a['02']", "0 1"},
      {"fractional index is a named property",
       "const a = []; a[1.5] = 1; a.length + ' ' + a['1.5']", "0 1"},
      {"array length shortens", "const a = [1, 2, 3]; a.length = 1; a.length + ' ' + a[1]",
       "1 undefined"},
      {"array length lengthens with holes", "const a = [1]; a.length = 3; a.length + ' ' + a[2]",
       "3 undefined"},
      {"regexp lastIndex negative stores 0", "const re = /a/g; re.lastIndex = -3; re.lastIndex",
       "0"},
      {"regexp lastIndex truncates", "const re = /a/g; re.lastIndex = 2.9; re.lastIndex", "2"},
      {"regexp lastIndex from text", "const re = /a/g; re.lastIndex = '4'; re.lastIndex", "4"},
      {"closure property", "function f() {} f.x = 3; f.x", "3"},
      {"builtin function side object", "Math.max.custom = 3; Math.max.custom", "3"},
      {"builtin side objects are per identity", "Math.max.custom = 3; Math.min.custom",
       "undefined"},
      {"existing property is replaced", "const o = { a: 1 }; o.a = 2; o.a", "2"},
      {"assignment expression gives the value", "const o = {}; (o.a = 5) + (o['b'] = 6)", "11"},
  });
}

// The error depends on the receiver and on what is wrong with the value. A length of 2.5, -1 or
// 2^32 is a RangeError, and writing to a number or string is refused whether the name is static or
// computed. A BigInt assigned to lastIndex fails in the number conversion, although the text '4'
// converts.
TEST(PropertyWrite, RefusalsCarryTheirMessages) {
  expect_results({
      {"closure name", caught("function f() {} f.name = 'x'"),
       "TypeError: cannot assign to read-only function metadata"},
      {"closure prototype", caught("function f() {} f.prototype = 1"),
       "TypeError: cannot assign to read-only function metadata"},
      {"builtin length", caught("Math.max.length = 0"),
       "TypeError: cannot assign to read-only function metadata"},
      {"builtin prototype", caught("Array.prototype = 0"),
       "TypeError: cannot assign to read-only function metadata"},
      {"number", caught("(5).x = 1"), "TypeError: value is not an object"},
      {"string", caught("'s'.x = 1"), "TypeError: value is not an object"},
      {"computed write on a string", caught("const k = 'x'; 's'[k] = 1"),
       "TypeError: value is not an object"},
      {"array length with a fraction", caught("const a = []; a.length = 2.5"),
       "RangeError: Invalid array length"},
      {"array length negative", caught("const a = []; a.length = -1"),
       "RangeError: Invalid array length"},
      {"array length too large", caught("const a = []; a.length = 4294967296"),
       "RangeError: Invalid array length"},
      {"regexp lastIndex from a BigInt", caught("const re = /a/; re.lastIndex = 1n"),
       "TypeError: cannot coerce BigInt values to numbers"},
  });
}

// Host functions differ from closures and builtins here: their `prototype` can be written and read
// back like a custom property, while `name` and `length` are refused with the same message as on
// the other functions.
TEST(PropertyWrite, HostFunctionMetadataIsPartlyWritable) {
  StartOptions options;
  options.capabilities = {"fetchData"};
  expect_results(
      {{"prototype is an ordinary name", "fetchData.prototype = 1; fetchData.prototype", "1"},
       {"name is read-only", caught("fetchData.name = 'x'"),
        "TypeError: cannot assign to read-only function metadata"},
       {"length is read-only", caught("fetchData.length = 1"),
        "TypeError: cannot assign to read-only function metadata"}},
      options);
}

// A runtime from the builtin image, without running a program.
std::unique_ptr<Runtime> fresh_runtime(runtime::RuntimeLimits limits = {}) {
  // The one-literal program is compiled because instantiation needs one; it is not started.
  // Whatever the counters and the heap show afterwards comes from instantiation and from the
  // test's own calls.
  auto program = testing::compile_or_fail("1");
  StartOptions options;
  options.limits = limits;
  auto instantiated = instantiate_runtime(program, options);
  EXPECT_TRUE(instantiated.ok());
  return std::make_unique<Runtime>(std::move(instantiated).value());
}

// Properties are appended in the order given, and that order becomes part of the object's shape.
// The returned value does not keep the object alive by itself, so a test that goes on to allocate
// must root it or bind it to a global first.
Value shaped_object(Runtime& rt, const std::vector<std::pair<std::string, double>>& properties) {
  runtime::PlainProperties map;
  for (const auto& [name, value] : properties) map.append_new(name, Value::number(value));
  auto key = runtime::allocate_object_with_properties(rt, std::move(map));
  EXPECT_TRUE(key.ok());
  return Value::object(*key);
}

TEST(PropertyWrite, ReceiversThatAreNotObjectsRefuseEveryName) {
  auto rt = fresh_runtime();
  // The iterator and promise carry made-up keys, which must not matter: the refusal is expected to
  // follow from the kind of value. Undefined and null get the same message here as numbers do, not
  // the nullish message of reads.
  const Value receivers[] = {
      Value::undefined(), Value::null(),           Value::boolean(true),   Value::number(1),
      Value::string("s"), Value::iterator({1, 1}), Value::promise({1, 1}), Value::bigint(1, {1}),
  };
  for (const Value& receiver : receivers) {
    auto status = set_property(*rt, receiver, "x", Value::number(1));
    // The tag is printed as a number to show which receiver failed. ASSERT is needed because the
    // next line takes the error out of the status, which makes sense only once the write is known
    // to have failed.
    ASSERT_FALSE(status.ok()) << static_cast<int>(receiver.tag());
    EXPECT_EQ(status.error().message(), "TypeError: value is not an object");
  }
}

TEST(PropertyWrite, StaleReceiversReportTheirTable) {
  auto rt = fresh_runtime();
  // No record was ever made for these keys. Writes and reads must both fail with the same text,
  // naming the kind of the receiver and not the property.
  const std::pair<Value, const char*> cases[] = {
      {Value::object({999, 7}), "object missing"},
      {Value::array({999, 7}), "array missing"},
      {Value::closure({999, 7}), "closure missing"},
  };
  for (const auto& [receiver, message] : cases) {
    auto status = set_property(*rt, receiver, "x", Value::number(1));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), message);
    auto read = get_property(*rt, receiver, "x", false);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), message);
  }
}

// Iterators and promises answer their fixed names without looking their record up.
TEST(PropertyRead, IteratorAndPromiseNamesNeedNoRecord) {
  auto rt = fresh_runtime();
  const std::pair<Value, const char*> cases[] = {
      {Value::iterator({999, 7}), "next"},
      {Value::promise({999, 7}), "then"},
  };
  // The known name must give a builtin and an unknown one plain undefined, both as successful
  // reads, even though the keys belong to no record.
  for (const auto& [receiver, name] : cases) {
    auto read = get_property(*rt, receiver, name, false);
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_TRUE(read->is_builtin()) << name;
    auto other = get_property(*rt, receiver, "x", false);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other->is_undefined());
  }
}

TEST(PropertyWrite, WriteKeepsPositionsAndMakesShapedObjectsPlain) {
  auto rt = fresh_runtime();
  Value object = shaped_object(*rt, {{"a", 1}, {"b", 2}});
  runtime::NativeRootScope roots(*rt);  // a script would hold it on its stack
  roots.hold(object);
  // "a" already exists, so its value is replaced where it stands. "c" is new and goes to the end,
  // which is why the key order checked below is a, b, c.
  ASSERT_TRUE(set_property(*rt, object, "a", Value::number(3)).ok());
  ASSERT_TRUE(set_property(*rt, object, "c", Value::string("long text value")).ok());
  const auto* record = rt->objects.get(object.as_object());
  ASSERT_NE(record, nullptr);
  // The object started out shaped, and the first write is enough to leave it with plain
  // properties. The record is looked up after both writes, so the pointer describes the final
  // state.
  EXPECT_TRUE(std::holds_alternative<runtime::PlainProperties>(record->properties));
  EXPECT_EQ(runtime::ordered_own_keys(record->properties),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(runtime::find_object_property(record->properties, "a")->as_number(), 3);
  // One refresh covers the whole sequence, although one write replaces a number and the other adds
  // a property with a 15-character text.
  EXPECT_EQ(rt->metrics.accounting_refreshes, 1u);
  // An empty optional means that the accounting recomputed from the heap agrees with what the
  // runtime has recorded.
  EXPECT_EQ(runtime::verify_heap_accounting(*rt), std::nullopt);
}

TEST(PropertyWrite, WriteBeyondTheHeapLimitFailsAfterStoring) {
  auto rt = fresh_runtime();
  auto key = runtime::allocate_object(*rt, runtime::PlainProperties{}, runtime::OrdinaryKind{});
  ASSERT_TRUE(key.ok());
  runtime::NativeRootScope roots(*rt);  // the failing charge collects once
  roots.hold(*key);
  // The limit is lowered only after the object exists, to 100 bytes above current use. The
  // 500-character text written next therefore exceeds it, while the setup itself is not affected.
  rt->limits.heap_limit_bytes = rt->heap_bytes_in_use + 100;
  auto status = set_property(*rt, Value::object(*key), "x", Value::string(std::string(500, 'x')));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Limit);
  EXPECT_EQ(status.error().message(), "heap limit exceeded");
  // The failed write is not rolled back: the property is present although the status is an error.
  // Code that handles a limit error must not assume that the object is unchanged.
  const auto* record = rt->objects.get(*key);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(runtime::find_object_property(record->properties, "x"), nullptr);
}

// ---- Inline caches and feedback ----

struct ShapedGlobal {
  // The global's name is how the test script refers to the object.
  std::string name;
  // Order matters here. {x} and {b, x} hold x at different positions and so have different shapes,
  // which is what the polymorphic tests rely on. Values are limited to numbers.
  std::vector<std::pair<std::string, double>> properties;
};

// Runs a program with profiling on, after `setup` has prepared the runtime.
template <class Setup>
testing::Run run_prepared(const std::string& source, Setup setup) {
  // The returned run owns the runtime, so a test can inspect metrics, caches and heap after the
  // program has ended. The reference taken below stays valid when the run is returned, because the
  // runtime sits behind a unique_ptr.
  testing::Run run;
  auto program = testing::compile_or_fail(source);
  auto instantiated = instantiate_runtime(program, StartOptions{});
  EXPECT_TRUE(instantiated.ok());
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  Runtime& rt = *run.runtime;
  rt.profiling_enabled = true;
  // Setup has to run between instantiation and start: globals defined here exist when the program
  // first reads them, and a switch such as collect_every_allocation covers the program from its
  // first step.
  setup(rt);
  run.outcome.emplace(start_program_execution(rt));
  return run;
}

// Runs a program with shaped objects (as the host builds them) as globals.
testing::Run run_with_shaped_globals(const std::string& source,
                                     const std::vector<ShapedGlobal>& globals) {
  return run_prepared(source, [&](Runtime& rt) {
    for (const ShapedGlobal& global : globals) {
      // Each object is bound to its global before the next one is allocated, so none of them is
      // left without a holder during a later allocation.
      Value object = shaped_object(rt, global.properties);
      EXPECT_TRUE(runtime::define_global_binding(rt, global.name, object).ok());
    }
  });
}

// Element and property writes that replace a value of the same accounted size are stored in
// place, and appends of values without heap references skip rooting: every mix of sizes, holes,
// appends and heap references must leave each record's accounting as the formulas give it.
TEST(PropertyWrite, WritesKeepTheAccountingExact) {
  // Two of the results worked through: in "appends and holes" the loop gives length 20, index 25
  // makes it 26 and the append makes it 27, with index 22 still a hole. In "appended heap
  // references" a[0] becomes the object holding 1, so the sum is 1 + 9 + 1 + 1 = 12.
  const std::vector<ProgramCase> cases = {
      {"same-size elements", "const a = [1, 2, 3]; a[0] = 4; a[1] = true; a[2] = null; a.join()",
       "4,true,"},
      {"elements change size",
       "const a = [1, 'ab', 3]; a[0] = 'xyz'; a[1] = 2; a[2] = 'ab'; a[2] = 'cd'; a.join()",
       "xyz,2,cd"},
      {"appends and holes",
       "const a = []; for (let i = 0; i < 20; i++) a[i] = i; a[25] = 'e'; a[a.length] = 's';"
       "a[21] = 1; a.length + ':' + a[22] + ':' + a[26]",
       "27:undefined:s"},
      {"appended heap references",
       "const a = []; for (let i = 0; i < 10; i++) a[i] = {i}; a[10] = [1]; a[11] = () => 1;"
       "a[0] = a[1]; a[0].i + a[9].i + a[10][0] + a[11]()",
       "12"},
      {"holes filled in place", "const a = [1, , 3]; a[1] = 2; a[1] = 'two'; a.join()", "1,two,3"},
      {"element by text key", "const a = [0, 0]; a['1'] = 5; a['2'] = 'x'; a.join()", "0,5,x"},
      {"same-size properties",
       "const o = {p: 1, q: 'ab'}; for (let i = 0; i < 5; i++) { o.p = i; o.q = 'c' + i; } "
       "o.p + o.q",
       "4c4"},
      {"properties change size",
       "const o = {p: 1, q: 'ab'}; o.p = 'long'; o.q = 7; o.r = 'new'; o.p = 2; "
       "Object.keys(o).join() + o.p + o.q + o.r",
       "p,q,r27new"},
      {"regexp lastIndex", "const r = /a/g; r.lastIndex = 3; r.lastIndex = '1'; r.lastIndex", "1"},
      {"error objects",
       "const e = new Error('m'); e.code = 1; e.code = 2; e.message = 'n'; e.code + e.message",
       "2n"},
  };
  // The second pass collects at every allocation, so a value or receiver left unrooted during a
  // write would be swept and show up in the result. The first pass covers the same writes without
  // that pressure.
  for (bool collect_every_allocation : {false, true}) {
    for (const ProgramCase& c : cases) {
      auto run = run_prepared(
          c.source, [&](Runtime& rt) { rt.collect_every_allocation = collect_every_allocation; });
      EXPECT_EQ(run.summary(), c.expected) << c.name;
      ASSERT_NE(run.runtime, nullptr);
      // The script's result alone would not reveal a wrong size on a record, so the whole heap is
      // checked after each program.
      EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << c.name;
    }
  }
}

// A static read site remembers where it last found its name in a plain object: objects with
// the name elsewhere, without it, of other kinds, or turned plain later must all read their own.
TEST(PropertyRead, PlainReadsAtOneSiteFollowEachObject) {
  // In the first case x sits at positions 0, 1, 2, nowhere and 0, and three rounds make each
  // object follow one with another layout. A remembered position is thus no more than a hint: the
  // name found there must match before the value is used. In "values after writes", adding `c`
  // must not disturb the read of `b`.
  expect_results({
      {"positions differ",
       "function r(o) { return o.x } const os = [{x: 1}, {a: 0, x: 2}, {a: 0, b: 0, x: 3}, {y: 0},"
       " {x: 5, a: 0}]; let s = ''; for (let k = 0; k < 3; k++) for (const o of os) s += r(o) + "
       "',';"
       " s",
       "1,2,3,undefined,5,1,2,3,undefined,5,1,2,3,undefined,5,"},
      {"large objects",
       "const o = {}; for (let i = 0; i < 40; i++) o['k' + i] = i; const p = {k39: 'p'};"
       "function r(v) { return v.k39 } r(o) + r(p) + r(o) + r({k1: 1})",
       "39p39undefined"},
      {"other kinds at the site",
       "function r(v) { return v.message } const e = new Error('boom'); "
       "r({message: 'plain'}) + r(e) + r([1]) + r('s') + r({message: 'again'})",
       "plainboomundefinedundefinedagain"},
      {"constructor stays the builtin",
       "function r(v) { return v.constructor === Object } r({}) + ',' + r({constructor: 1})",
       "true,false"},
      {"values after writes",
       "const o = {a: 1, b: 2}; function r() { return o.b } let s = r(); o.b = 'x'; s += r();"
       " o.c = 3; s += r(); s",
       "2xx"},
      {"string receivers of a slot",
       "const t = 'héllo'; const u = 'abc'; t.length + t[1] + u[2] + u[5] + u.toUpperCase()",
       "5écundefinedABC"},
  });
}

// Computed reads by a text key, from two bindings (`o[k]`) and from the stack (`os[i][k]`), each
// site read more than once: plain objects answer their own property or undefined, and every
// other receiver, key and "constructor" read as the general read answers them.
TEST(PropertyRead, ComputedReadsByTextKey) {
  // The keys mix ordinary names with ones that take other paths elsewhere: 'constructor' gives
  // Object unless the object has its own, '1' looks like an index, and 'length' means nothing
  // special on a plain object.
  const std::string keys = "const ks = ['a', 'b', 'zz', 'constructor', '1', 'length'];";
  // In the 40-property case the keys 0, 4, ... 36 contribute 2 * 180 = 360 per round. Key 40 is
  // absent and adds 1000, so three rounds give 3 * 1360 = 4080. In the first case `o[k]` and
  // `os[i][k]` are compared directly, so the two read forms must agree for each key.
  expect_results({
      {"own, absent, constructor, index-like and length names of plain objects",
       keys + "const os = [{a: 1, b: 'x', 1: 'one'}, {b: 2, constructor: 'own'}, {}];"
              "let r = []; for (let n = 0; n < 2; n++) for (let i = 0; i < os.length; i++)"
              " for (const k of ks) { const o = os[i]; const v = o[k];"
              " r.push(v === Object ? 'Object' : String(v), String(os[i][k] === v)); } r.join()",
       "1,true,x,true,undefined,true,Object,true,one,true,undefined,true,"
       "undefined,true,2,true,undefined,true,own,true,undefined,true,undefined,true,"
       "undefined,true,undefined,true,undefined,true,Object,true,undefined,true,undefined,true,"
       "1,true,x,true,undefined,true,Object,true,one,true,undefined,true,"
       "undefined,true,2,true,undefined,true,own,true,undefined,true,undefined,true,"
       "undefined,true,undefined,true,undefined,true,Object,true,undefined,true,undefined,true"},
      {"keys made at run time and objects with a hashed index",
       "const o = {}; for (let i = 0; i < 40; i++) o['k' + i] = i * 2; let s = 0;"
       " for (let n = 0; n < 3; n++) for (let i = 0; i < 41; i += 4) { const k = 'k' + i;"
       " const v = o[k]; s += v === undefined ? 1000 : v; } s",
       "4080"},
      {"other receivers at the same sites",
       "const vs = [{a: 1}, [5, 6], 'str', new Map(), Math, new Error('e'), {a: 2}];"
       "const ks = ['a', 'length', 'message', 'size', 'PI', '0'];"
       "let r = []; for (const v of vs) for (const k of ks) { const x = v[k];"
       " r.push(typeof x === 'number' ? Math.floor(x) : String(x)); } r.join()",
       "1,undefined,undefined,undefined,undefined,undefined,"
       "undefined,2,undefined,undefined,undefined,5,"
       "undefined,3,undefined,undefined,undefined,s,"
       "undefined,undefined,undefined,0,undefined,undefined,"
       "undefined,undefined,undefined,undefined,3,undefined,"
       "undefined,undefined,e,undefined,undefined,undefined,"
       "2,undefined,undefined,undefined,undefined,undefined"},
      {"values written between reads",
       "const o = {a: 1}; const k = 'a'; let r = ''; for (let i = 0; i < 3; i++) {"
       " r += o[k] + ','; o[k] = 'v' + i; o['b' + i] = i; r += o['b' + i] + ';'; } r",
       "1,0;v0,1;v1,2;"},
      {"a receiver in its dead zone", caught("const k = 'a'; const v = o[k]; let o = {a: 1};"),
       "ReferenceError: `o` accessed before initialization"},
      {"a nullish receiver from the stack", caught("const os = [null]; const k = 'a'; os[0][k]"),
       "TypeError: cannot read properties of nullish value"},
  });
}

// The computed reads that the loop answers by text key count as the general read counts them,
// and a shaped receiver read by text key (which the general read turns plain first) reads the
// same values.
TEST(PropertyRead, ComputedReadsByTextKeyCountOnce) {
  // The sum is deliberately useless: 'q' is absent, and undefined times 0 is NaN, which then
  // sticks. This program exists for its read count, and the one after it checks the values.
  auto run = run_with_shaped_globals(
      "const ks = ['x', 'y', 'q']; const os = [{x: 1, y: 2}, shaped]; let s = 0;"
      " for (let n = 0; n < 2; n++) for (let i = 0; i < 2; i++) for (const k of ks) {"
      " const o = os[i]; const v = o[k]; s += (v === undefined ? 100 : v) + os[i][k] * 0; } s",
      {{"shaped", {{"y", 20}, {"x", 10}}}});
  ASSERT_EQ(run.summary(), "NaN");
  // os[i] twice per key read, o[k] and os[i][k]: 4 computed reads for each of 12 steps.
  EXPECT_EQ(run.runtime->metrics.computed_property_reads, 48u);
  // Without the second read the values can be added up. The plain object gives 1 + 2 + 100 = 103
  // and the shaped one 10 + 20 + 100 = 130, so two rounds make 466. The shaped global lists y
  // before x, so matching by position instead of by name would swap its values.
  auto sums = run_with_shaped_globals(
      "const ks = ['x', 'y', 'q']; const os = [{x: 1, y: 2}, shaped]; let s = 0;"
      " for (let n = 0; n < 2; n++) for (let i = 0; i < 2; i++) for (const k of ks) {"
      " const o = os[i]; const v = o[k]; s += v === undefined ? 100 : v; } s",
      {{"shaped", {{"y", 20}, {"x", 10}}}});
  EXPECT_EQ(sums.summary(), "466");
}

// Method reads at sites that see strings, arrays and objects in turn (a binding's value and a
// value on the stack): the string methods, "length" and index-like names called, names strings
// do not have, and the reads counted once each.
TEST(PropertyRead, StringMethodReadsAtSitesOfManyKinds) {
  auto run = run_prepared(
      "const vs = ['abc', [1, 2, 3], 'xyz', { slice: () => 'own' }, 'q'];\n"
      "const r = [];\n"
      "for (let n = 0; n < 2; n++) {\n"
      "  for (const v of vs) {\n"
      "    r.push(String(v.slice(1)), typeof v.toUpperCase, v.constructor === String);\n"
      "    const s = v; r.push(String(s.slice(-1)));\n"
      "    try { r.push(s.length()); } catch (e) { r.push(e.name); }\n"
      "    try { r.push(s.nope()); } catch (e) { r.push(e.name); }\n"
      "    try { r.push(s['0']()); } catch (e) { r.push(e.name); }\n"
      "  }\n"
      "  const t = 'a-b-c'; r.push(t.split('-').join('+'), t.indexOf('b'), ('x' + n).repeat(2));\n"
      "}\n"
      "r.join()\n",
      [](Runtime&) {});
  // Calling `s.length()` gives Error where length is a number but TypeError on the object, which
  // has none. `s['0']()` gives Error on every value, the object without that key included, so the
  // error name depends on how the callee was read.
  EXPECT_EQ(run.summary(),
            "bc,function,true,c,Error,TypeError,Error,2,3,undefined,false,3,Error,TypeError,Error,"
            "yz,function,true,z,Error,TypeError,Error,own,undefined,false,own,TypeError,TypeError,"
            "Error,,function,true,q,Error,TypeError,Error,a+b+c,2,x0x0,"
            "bc,function,true,c,Error,TypeError,Error,2,3,undefined,false,3,Error,TypeError,Error,"
            "yz,function,true,z,Error,TypeError,Error,own,undefined,false,own,TypeError,TypeError,"
            "Error,,function,true,q,Error,TypeError,Error,a+b+c,2,x1x1");
  // Each value costs 17 static reads, counting r.push each time, the method names and the e.name
  // of three catches; `s['0']` is computed and left out. Five values make 85, the line after the
  // inner loop adds 5, two rounds make 180, and the final r.join is the last one.
  EXPECT_EQ(run.runtime->metrics.static_property_reads, 181u);
}

// "length" read from values on the stack at sites that see strings (wide and empty ones, call
// results, concatenations) and other values in turn, optional reads included; each read
// counted once.
TEST(PropertyRead, LengthReadsOfValuesOnTheStack) {
  auto run = run_prepared(
      "const vs = ['abc', 'h\\u00e9llo\\u{1F600}', '', [1, 2], { length: 'own' }, new Map(), 7, 'xy'];\n"
      "const r = [];\n"
      "for (let n = 0; n < 2; n++) {\n"
      "  for (let i = 0; i < vs.length; i++) {\n"
      "    r.push(vs[i].length, ('<' + vs[i] + '>').length, String(vs[i]).slice(1).length);\n"
      "    r.push(vs[i]?.length, vs[n + 100]?.length);\n"
      "  }\n"
      "  r.push(['a', 'bb'].map((s) => s + s).join('').length);\n"
      "}\n"
      "try { r.push(vs[100].length); } catch (e) { r.push(e.name); }\n"
      "r.join()\n",
      [](Runtime&) {});
  // An empty field is an undefined that join() renders as nothing. For the Map the direct length
  // is empty, but its text "[object Map]" has 12 characters, giving 14 with the brackets and 11
  // after slice(1).
  EXPECT_EQ(run.summary(),
            "3,5,2,3,,6,8,5,6,,0,2,0,0,,2,5,2,2,,own,17,14,own,,,14,11,,,,3,0,,,2,4,1,2,,6,"
            "3,5,2,3,,6,8,5,6,,0,2,0,0,,2,5,2,2,,own,17,14,own,,,14,11,,,,3,0,,,2,4,1,2,,6,"
            "TypeError");
  // Per round the loop condition reads vs.length 9 times, each of the 8 values costs 8 reads, and
  // the map line adds 4, which makes 77. Two rounds give 154, and the closing try, its catch and
  // r.join add 5. Reads that fail, and optional reads of undefined, are included.
  EXPECT_EQ(run.runtime->metrics.static_property_reads, 159u);
  // Each value is indexed 4 times and `vs[n + 100]` once: 5 * 8 values * 2 rounds = 80, plus the
  // final vs[100].
  EXPECT_EQ(run.runtime->metrics.computed_property_reads, 81u);
}

// Optional reads of values on the stack at sites that see undefined, null, objects and other
// values in turn, beside plain reads of the same values that fail on the nullish ones.
TEST(PropertyRead, OptionalReadsOfValuesOnTheStack) {
  auto run = run_prepared(
      "const vs = [undefined, null, { a: { b: 1 } }, { a: null }, {}, 'str', 0];\n"
      "const r = [];\n"
      "for (let n = 0; n < 2; n++) {\n"
      "  for (const v of vs) {\n"
      "    r.push(String(v?.a?.b), String(v?.a), String(v?.length));\n"
      "    try { r.push(String(v.a.b)); } catch (e) { r.push(e.name); }\n"
      "  }\n"
      "}\n"
      "r.join()\n",
      [](Runtime&) {});
  const std::string round =
      "undefined,undefined,undefined,TypeError,undefined,undefined,undefined,TypeError,"
      "1,[object Object],undefined,1,undefined,null,undefined,TypeError,"
      "undefined,undefined,undefined,TypeError,undefined,undefined,3,TypeError,"
      "undefined,undefined,undefined,TypeError";
  EXPECT_EQ(run.summary(), round + "," + round);
  // Optional reads count even when the receiver is nullish, so `v?.a?.b` is always two. Undefined
  // and null cost 9 reads each, the object with a nested b costs 8 because nothing is caught, and
  // the other four cost 10 each. That makes 66 per round, and r.join brings the total to 2 * 66 +
  // 1.
  EXPECT_EQ(run.runtime->metrics.static_property_reads, 133u);
}

// Writes used to pop their receiver before storing: a charge that collected then swept a
// receiver that nothing else held, and the write failed with "object missing".
TEST(PropertyWrite, TemporaryReceiverSurvivesACollectionDuringItsCharge) {
  // The receivers are fresh objects, a fresh array and the property object of a builtin, written
  // by static name, computed name and index. `r` is the assigned value 3 and Math.max.q[0] is 1,
  // hence 4.
  auto run = run_prepared(
      "function f() { return { a: 1 } } f().x = 'v'; const k = 'y'; f()[k] = 2;"
      "const r = (f().z = 3); [1, 2][0] = 5; Math.max.q = [1]; Math.max.q[0] + r",
      [](Runtime& rt) { rt.collect_every_allocation = true; });
  EXPECT_EQ(run.summary(), "4");
}

TEST(PropertyAccess, MapsAndSetsAnswerSizeAndTheirMembersOnly) {
  // ASSERT_TRUE returns from the function it stands in and so needs one that returns void. A
  // failure here leaves the lambda early, but the program still runs and its case then fails on
  // the missing global.
  auto define_collections = [](Runtime& rt) {
    runtime::MapObject map;
    // The size is stored apart from the entry list, and a deleted entry stays in the list with an
    // absent key. The list therefore has 2 elements while `m.size` must read 1; counting elements
    // would give the wrong answer.
    map.entries.push_back({Value::number(1), Value::number(2)});
    map.entries.push_back({runtime::MaybeValue(), Value()});  // a deleted entry
    map.size = 1;
    auto map_key = runtime::allocate_map(rt, std::move(map));
    ASSERT_TRUE(map_key.ok());
    ASSERT_TRUE(runtime::define_global_binding(rt, "m", Value::map(*map_key)).ok());
    runtime::SetObject set;
    set.entries = {Value::number(1), Value::number(2)};
    set.size = 2;
    auto set_key = runtime::allocate_set(rt, std::move(set));
    ASSERT_TRUE(set_key.ok());
    ASSERT_TRUE(runtime::define_global_binding(rt, "s", Value::set(*set_key)).ok());
  };
  const ProgramCase cases[] = {
      {"live entries only", "m.size + ' ' + s.size", "1 2"},
      {"members", "(m.get === m.get) + ' ' + (typeof s.add)", "true function"},
      {"other names", "m.x + ' ' + s.get", "undefined undefined"},
      {"map write", caught("m.x = 1"),
       "TypeError: custom properties on Map values are not supported"},
      {"set write", caught("const k = 'x'; s[k] = 1"),
       "TypeError: custom properties on Set values are not supported"},
  };
  for (const ProgramCase& c : cases) {
    // Every case defines the collections anew in its own runtime, so the refused writes cannot
    // influence the other cases.
    auto run = run_prepared(c.source, define_collections);
    EXPECT_EQ(run.summary(), c.expected) << c.name << ": " << c.source;
  }
}

// Returns null after recording a failure when the runtime has no cache or more than one, so
// callers must assert before using the pointer. It points into the runtime's own map and is valid
// only while the run that owns the runtime lives.
const runtime::PropertyInlineCache* only_cache(const Runtime& rt) {
  EXPECT_EQ(rt.property_inline_caches.size(), 1u);
  if (rt.property_inline_caches.size() != 1) return nullptr;
  return &rt.property_inline_caches.begin()->second;
}

TEST(PropertyCache, MonomorphicSiteHitsFromTheSecondRead) {
  auto run = run_with_shaped_globals("let s = 0; for (let i = 0; i < 10; i++) { s += shaped.x } s",
                                     {{"shaped", {{"x", 2}}}});
  ASSERT_EQ(run.summary(), "20");
  const Runtime& rt = *run.runtime;
  // The first of the ten reads misses and teaches the cache the shape; the other nine hit. Each
  // read must fall in exactly one counter for the two to add up to 10.
  EXPECT_EQ(rt.metrics.property_ic_misses, 1u);
  EXPECT_EQ(rt.metrics.property_ic_hits, 9u);
  EXPECT_EQ(rt.metrics.property_ic_deopts, 0u);
  const auto* cache = only_cache(rt);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->state, runtime::InlineCacheState::Monomorphic);
  auto report = runtime::collect_runtime_metrics(rt);
  EXPECT_EQ(report.feedback_hot_property_sites, 1u);
  // The patch counters are checked only with the switch off, because ten stable reads are enough
  // for a patch when it is on.
  if (!base::feedback_property_patching_enabled()) {
    EXPECT_EQ(report.feedback_patch_sites, 0u);
    EXPECT_EQ(rt.metrics.feedback_patch_hits, 0u);
  }
}

// The object has x but no y. Not having a name is a property of the shape as well, so one miss is
// enough to answer the following two reads from the cache.
TEST(PropertyCache, AbsentNameIsCachedAsAbsent) {
  auto run = run_with_shaped_globals("let s = ''; for (let i = 0; i < 3; i++) { s += shaped.y } s",
                                     {{"shaped", {{"x", 2}}}});
  ASSERT_EQ(run.summary(), "undefinedundefinedundefined");
  EXPECT_EQ(run.runtime->metrics.property_ic_misses, 1u);
  EXPECT_EQ(run.runtime->metrics.property_ic_hits, 2u);
}

TEST(PropertyCache, SiteSeeingSeveralShapesGoesPolymorphicThenMegamorphic) {
  // All reads go through the one function `r`, so they share a single site and a single cache. The
  // loop is left open for the caller to add its body and the closing `} s`.
  const char* reader = "function r(o) { return o.x } let s = 0; for (let i = 0; i < 3; i++) { ";
  auto two = run_with_shaped_globals(std::string(reader) + "s += r(a) + r(b) } s",
                                     {{"a", {{"x", 1}}}, {"b", {{"y", 0}, {"x", 2}}}});
  ASSERT_EQ(two.summary(), "9");
  // One miss for each shape in the first round, then 4 hits in the other two rounds. The values
  // add up to 3 * (1 + 2) = 9.
  EXPECT_EQ(two.runtime->metrics.property_ic_misses, 2u);
  EXPECT_EQ(two.runtime->metrics.property_ic_hits, 4u);
  const auto* cache = only_cache(*two.runtime);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->state, runtime::InlineCacheState::Polymorphic);
  EXPECT_EQ(cache->count, 2);
  // A polymorphic site is unstable: its feedback is disabled, never hot.
  ASSERT_EQ(two.runtime->property_feedback_sites.size(), 1u);
  const auto& feedback = two.runtime->property_feedback_sites.begin()->second;
  EXPECT_TRUE(feedback.disabled);
  EXPECT_FALSE(feedback.hot);

  // Each object puts x behind a differently named property, or first for `a`, which gives five
  // shapes at one site. That is one more than the cache keeps, so the fifth turns it megamorphic
  // and counts a single deopt.
  auto five =
      run_with_shaped_globals(std::string(reader) + "s += r(a) + r(b) + r(c) + r(d) + r(e) } s",
                              {{"a", {{"x", 1}}},
                               {"b", {{"b", 0}, {"x", 1}}},
                               {"c", {{"c", 0}, {"x", 1}}},
                               {"d", {{"d", 0}, {"x", 1}}},
                               {"e", {{"e", 0}, {"x", 1}}}});
  ASSERT_EQ(five.summary(), "15");
  cache = only_cache(*five.runtime);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->state, runtime::InlineCacheState::Megamorphic);
  EXPECT_EQ(five.runtime->metrics.property_ic_deopts, 1u);
  // Four entries were learned, then every read misses: 4 hits from the second round on for
  // a..d, none for e after the deopt.
  EXPECT_EQ(five.runtime->metrics.property_ic_misses + five.runtime->metrics.property_ic_hits, 15u);
}

// Order matters in the script: the computed read comes first and turns the object plain, so the
// static read after it touches no cache and neither hits nor misses. The conversion itself
// accounts for the one refresh and the one deopt, and 2 + 2 gives 4.
TEST(PropertyCache, ComputedReadMakesTheObjectPlainAndUncached) {
  auto run =
      run_with_shaped_globals("const k = 'x'; shaped[k] + shaped.x", {{"shaped", {{"x", 2}}}});
  ASSERT_EQ(run.summary(), "4");
  const Runtime& rt = *run.runtime;
  EXPECT_EQ(rt.metrics.property_ic_hits + rt.metrics.property_ic_misses, 0u);
  EXPECT_EQ(rt.metrics.accounting_refreshes, 1u);
  EXPECT_EQ(rt.metrics.property_ic_deopts, 1u);
  EXPECT_TRUE(rt.property_inline_caches.empty());
}

// Shapes come from restored records too: a slot index past the object's slot list is reported,
// and the failed read teaches the site's cache nothing.
TEST(PropertyCache, ShapeSlotPastTheSlotListFails) {
  auto rt = fresh_runtime();
  Value sound = shaped_object(*rt, {{"x", 1}});
  const auto* record = rt->objects.get(sound.as_object());
  ASSERT_NE(record, nullptr);
  // Takes the shape of a proper object but leaves the slot list empty, so the shape places x in a
  // slot that does not exist.
  runtime::ShapedObjectProperties broken;
  broken.shape = std::get<runtime::ShapedObjectProperties>(record->properties).shape;
  runtime::HeapObject corrupt{std::move(broken), runtime::OrdinaryKind{}, 0};
  // Inserted straight into the object table, because the normal allocation path would build a
  // matching slot list.
  Value object = Value::object(rt->objects.insert(std::move(corrupt)));
  // Passing a site makes the read take part in caching and feedback, so the checks below can show
  // that a failure leaves neither behind. A cache entry may have been created for the site, but it
  // must still be uninitialized.
  const runtime::CodeSite site{0, 0};
  auto read = get_static_property(*rt, object, "x", false, &site);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "object shape slot missing");
  EXPECT_TRUE(rt->property_inline_caches.empty() ||
              rt->property_inline_caches.begin()->second.state ==
                  runtime::InlineCacheState::Uninitialized);
  EXPECT_TRUE(rt->property_feedback_sites.empty());
}

// The feedback switch is read once per process, so the patching cases run in a child process
// of this test binary that starts with the switch on.
constexpr const char* kPatchingChildFilter = "PropertyFeedbackPatchingChild.*";

TEST(PropertyFeedbackPatchingChild, PatchesWithdrawalsAndDisabling) {
  // Without the switch this is a skip and not a failure, because an ordinary run of the suite also
  // reaches this test. The parent test looks for that skip in the child's output.
  if (!base::feedback_property_patching_enabled()) {
    GTEST_SKIP() << "runs in a child process with the feedback switch on";
  }
  auto run = run_with_shaped_globals(
      "function r(o) { return o.x } const plain = { x: 100 }; let s = 0;"
      "for (let i = 0; i < 10; i++) s += r(shaped);"
      "s += r(plain);"  // first withdrawal
      "for (let i = 0; i < 9; i++) s += r(shaped);"
      "s += r(plain);"  // second withdrawal: disabled for good
      "for (let i = 0; i < 20; i++) s += r(shaped);"
      "s",
      {{"shaped", {{"x", 1}}}});
  // 10 + 100 + 9 + 100 + 20 = 239. Correct sums matter as much as the counters: a stale patch
  // applied to `plain` would read something other than 100.
  ASSERT_EQ(run.summary(), "239");
  const Runtime& rt = *run.runtime;
  // Patched at the 8th read of each stable run: reads 9 and 10, then read 9 of the second run.
  EXPECT_EQ(rt.metrics.feedback_patch_hits, 3u);
  // Each of the two reads of `plain` falls back once and withdraws the patch once. The last 20
  // reads add no patch hit although they are stable, because the site is disabled by then.
  EXPECT_EQ(rt.metrics.feedback_patch_fallbacks, 2u);
  EXPECT_EQ(rt.metrics.feedback_patch_invalidations, 2u);
  EXPECT_EQ(rt.metrics.feedback_patch_deopts, 2u);
  ASSERT_EQ(rt.property_feedback_sites.size(), 1u);
  const auto& feedback = rt.property_feedback_sites.begin()->second;
  EXPECT_TRUE(feedback.disabled);
  // `patched` records that the site was patched at some time and stays true after the withdrawal,
  // while `patch` itself is empty. Whether a patch is active now can be told only from `patch`;
  // the report below still counts the site.
  EXPECT_TRUE(feedback.patched);
  EXPECT_FALSE(feedback.patch.has_value());
  EXPECT_EQ(feedback.invalidations, 2u);
  auto report = runtime::collect_runtime_metrics(rt);
  EXPECT_EQ(report.feedback_patch_sites, 1u);
  EXPECT_EQ(report.feedback_hot_property_sites, 1u);

  // Optional reads are never patched, and a site that turns polymorphic loses its patch.
  auto optional = run_with_shaped_globals(
      "let s = 0; for (let i = 0; i < 12; i++) s += shaped?.x; s", {{"shaped", {{"x", 1}}}});
  ASSERT_EQ(optional.summary(), "12");
  EXPECT_EQ(optional.runtime->metrics.feedback_patch_hits, 0u);
  // The patch goes in at the 8th read, so the 9th is the single hit. The read of `b` brings a
  // second shape and disables the site, and the nine reads after it gain no further hit. The sum
  // is 9 + 5 + 9 = 23.
  auto polymorphic = run_with_shaped_globals(
      "function r(o) { return o.x } let s = 0; for (let i = 0; i < 9; i++) s += r(a);"
      "s += r(b); for (let i = 0; i < 9; i++) s += r(a); s",
      {{"a", {{"x", 1}}}, {"b", {{"y", 0}, {"x", 5}}}});
  ASSERT_EQ(polymorphic.summary(), "23");
  EXPECT_EQ(polymorphic.runtime->metrics.feedback_patch_hits, 1u);
  EXPECT_EQ(polymorphic.runtime->metrics.feedback_patch_invalidations, 1u);
  EXPECT_TRUE(polymorphic.runtime->property_feedback_sites.begin()->second.disabled);

  // A function value read at a patched site withdraws the patch as a plain object does, whether
  // its member comes from its own properties or from the members every function shares.
  for (const char* read : {"o.x", "o.call"}) {
    auto function_read = run_with_shaped_globals(
        std::string("function r(o) { return ") + read +
            " } function f() {} f.x = 7; let s = '';"
            "for (let i = 0; i < 10; i++) s += typeof r(shaped);"
            "s += typeof r(f); s",
        {{"shaped", {{"x", 1}, {"call", 2}}}});
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "number";
    expected += std::string_view(read) == "o.x" ? "number" : "function";
    ASSERT_EQ(function_read.summary(), expected) << read;
    const Runtime& fr = *function_read.runtime;
    // Reads 9 and 10 of the shaped object use the patch; the read of the function is the one
    // fallback and withdraws it.
    EXPECT_EQ(fr.metrics.feedback_patch_hits, 2u) << read;
    EXPECT_EQ(fr.metrics.feedback_patch_fallbacks, 1u) << read;
    EXPECT_EQ(fr.metrics.feedback_patch_invalidations, 1u) << read;
    EXPECT_FALSE(fr.property_feedback_sites.begin()->second.patch.has_value()) << read;
  }

  // A site that names no instruction of the program (reads made from native code with a made-up
  // site, corrupt frames) turns hot but is never patched.
  Runtime& live = *polymorphic.runtime;
  Value shaped = shaped_object(live, {{"x", 1}});
  const runtime::CodeSite outside{999, 999};
  // Twelve reads go well past the 8 after which a stable site of the program would be patched.
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(get_static_property(live, shaped, "x", false, &outside).ok());
  // `at` throws when the site has no feedback, so this also proves that the made-up site was
  // recorded.
  const auto& stray = live.property_feedback_sites.at(outside);
  EXPECT_TRUE(stray.hot);
  EXPECT_FALSE(stray.patched);
}

TEST(PropertyFeedback, PatchingRunsWithTheSwitchOn) {
  if (base::feedback_property_patching_enabled()) {
    GTEST_SKIP() << "the switch is on in this process: the child case runs here directly";
  }
  const std::string filter = std::string("--gtest_filter=") + kPatchingChildFilter;
  // The child's environment is built from copies, leaving this process's own untouched. Existing
  // entries for the switch are dropped so that the value appended below is the only one.
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The child runs its one case whatever shard of the suite this process runs.
    const std::string_view variable(*entry);
    if (variable.starts_with(base::switches::kEnableFeedbackPropertyPatching) ||
        variable.starts_with("GTEST_TOTAL_SHARDS=") || variable.starts_with("GTEST_SHARD_INDEX=")) {
      continue;
    }
    env_storage.emplace_back(*entry);
  }
  env_storage.push_back(std::string(base::switches::kEnableFeedbackPropertyPatching) + "=1");
  // The pointers refer into env_storage, so they are taken only after its last push_back: growing
  // the vector could move the strings. The list must end with a null pointer, as must argv.
  std::vector<char*> env;
  for (auto& entry : env_storage) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string brief = "--gtest_brief=1";
  // posix_spawn takes pointers to non-const characters but does not write through them, which
  // makes the const_cast acceptable. The strings must stay alive until the spawn has returned.
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), brief.data(), nullptr};
  const std::string output_path = ::testing::TempDir() + "property_feedback_child.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the file; standard error stays shared with this process. The file
  // is truncated first, so output left by an earlier run cannot satisfy the checks.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, so the result is compared with
  // 0. Starting /proc/self/exe runs this same binary whatever path or directory it was started
  // from.
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data());
  // Released before the assertion, which would otherwise return early and leak the file actions.
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  // Waiting for the child comes before reading, so the output file is complete by the time it is
  // opened.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string output;
  // If the file cannot be opened the output stays empty, and the search for the PASSED line below
  // then fails the test.
  if (FILE* file = std::fopen(output_path.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
      output.append(buffer.data(), n);
    std::fclose(file);
  }
  // Removed before the assertions, so the file does not stay behind when one of them returns
  // early.
  std::remove(output_path.c_str());
  // The exit status has a meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // Exit status 0 is not enough, because a run that matches no test or skips its test also exits
  // with 0. This line demands that exactly one test passed, and the next that none was skipped,
  // which would mean the switch had not reached the child.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
}  // namespace quindle::vm
