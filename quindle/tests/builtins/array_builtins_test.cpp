// The array builtins where the engine deliberately differs from standard JavaScript, their
// fixed texts, budgets and accounting, and the callback protocol (roots, thrown values, host
// calls). What follows standard JavaScript is compared against node in
// tests/data/programs/array_builtins.js.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "runtime/heap_accounting.hpp"
#include "vm/properties.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

// `t(f)`: the text of f's result, or "Name: message" of what it threw.
const std::string kTry =
    "const t = (f) => { try { return String(f()); } catch (e) { return e.name + ': ' + e.message; "
    "} };\n";

// Puts the definition of `t` in front of a body, so the program's result is still the value of the
// body's last expression. One row can then check several errors: `t(() => ...)` turns a throw into
// text, and the body joins these texts with line breaks in the order of the calls.
std::string with_try(const std::string& body) { return kTry + body; }

// A row holds a name, a program and the expected summary of its run, where a run ended by a limit
// reads `<Limit> message`. Don't correct an odd-looking value against another engine. `[1, 2, 3,
// 4].slice(1, undefined)` has length 0 here because a present undefined converts to the end 0,
// while standard JavaScript treats it as left out and gives 3. In the same way `[1,
// 2].join(undefined)` uses the text `undefined` as its separator.
TEST(ArrayBuiltins, FixedTextsAndDeliberateDifferences) {
  // Default sorting compares the UTF-8 bytes of the texts. U+1F600 starts with the byte F0 and
  // U+FF61 with EF, so U+FF61 comes first; by UTF-16 units the surrogate D83D would put U+1F600
  // first. Undefined takes part as the text `undefined` and lands between `a` and `z`, where
  // standard JavaScript moves it to the end.
  const ProgramCase cases[] = {
      {"dispatcher refusals",
       with_try("[t(() => Map()), t(() => Set()), t(() => Date())].join('\\n')"),
       "TypeError: Map constructor must be called with new\n"
       "TypeError: Set constructor must be called with new\n"
       "TypeError: Date constructor must be called with new"},
      {"inline arms read their argument as it is",
       "[isNaN('abc'), isFinite('1'), Number.isInteger(-0), Number.isSafeInteger(2 ** 53), "
       "Number.isSafeInteger(-(2 ** 53 - 1)), Array.isArray(), Boolean(0n), Boolean('0')].join()",
       "false,false,true,false,true,false,false,true"},
      {"present undefined arguments convert",
       "[[1, 2, 3, 4].slice(1, undefined).length, [1, 2].join(undefined), "
       "[1, 2, 3].fill(0, 1, undefined).join(''), [1, 2, 1].lastIndexOf(1, undefined)].join(' ')",
       "0 1undefined2 123 0"},
      {"sort orders undefined by its text and code points by UTF-8",
       "['z', undefined, 'a'].sort().map(String).join() + ' ' + "
       "(['\\u{1F600}', '\\uFF61'].sort()[0] === '\\uFF61')",
       "a,undefined,z true"},
      {"receiver checks come first",
       with_try("[t(() => [].map.call('abc', 5)), t(() => [].forEach(5)), "
                "t(() => [1].forEach({})), t(() => [1].forEach((() => 1).bind(null))), "
                "t(() => [].pop.call({})), t(() => [].values.call(new Map()))].join('\\n')"),
       "TypeError: Array.prototype.map called on incompatible receiver\n"
       "TypeError: Array.prototype.forEach expects a callable callback\n"
       "TypeError: Array.prototype.forEach expects a callable callback\n"
       "TypeError: Array.prototype.forEach expects a callable callback\n"
       "TypeError: Array.prototype.pop called on incompatible receiver\n"
       "TypeError: Array.prototype.values called on incompatible receiver"},
      {"reduce without an initial value",
       with_try("[t(() => [].reduce((a, b) => a)), t(() => [, , ,].reduceRight((a, b) => a)), "
                "t(() => [, , 7].reduce(() => 0)), t(() => [].reduce(() => 0, undefined))]"
                ".join('\\n')"),
       "TypeError: Array.prototype.reduce requires an initial value for empty arrays\n"
       "TypeError: Array.prototype.reduceRight requires an initial value for empty arrays\n"
       "7\nundefined"},
      {"sort comparator checks and results",
       with_try("[t(() => [].sort(5)), t(() => [].sort(null)), t(() => [].sort(undefined).length), "
                "t(() => [2, 1].sort(() => ({}))), t(() => [2, 1].sort(() => 1n)), "
                "t(() => [1, 2, 3].sort(() => -1)), t(() => [3, 1].sort(() => NaN))].join('\\n')"),
       "TypeError: Array.prototype.sort expects a callable comparator\n"
       "TypeError: Array.prototype.sort expects a callable comparator\n0\n"
       "Error: cannot coerce complex value to number\n"
       "TypeError: cannot coerce BigInt values to numbers\n3,2,1\n3,1"},
      {"sort asks compare(later, earlier) once for two sorted values",
       "const calls = []; [1, 2].sort((a, b) => { calls.push('' + a + b); return a - b; }); "
       "calls.join()",
       "21"},
      {"a throwing comparator leaves the array as it was",
       "const a = [3, 1, 2, 5, 4]; let n = 0; let caught = '';"
       "try { a.sort((x, y) => { if (++n === 3) throw 'third'; return x - y; }); } "
       "catch (e) { caught = e; } caught + ':' + a.join()",
       "third:3,1,2,5,4"},
      {"values a comparator pushes become holes after the sorted values",
       "const a = [3, 1, 2]; a.sort((x, y) => { if (a.length < 5) a.push(9); return x - y; }); "
       "a.length + ':' + a.slice(0, 3).join() + ':' + Object.keys(a).join()",
       "5:1,2,3:0,1,2"},
      {"holes go after the sorted values", "const a = [3, , 1]; a.sort(); Object.keys(a).join() + ':' + a.length",
       "0,1:3"},
      {"array construction",
       with_try("[t(() => Object.keys(Array(3)).length + '/' + Array(3).length), "
                "t(() => Array(4294967296)), t(() => Array(1.5)), t(() => Array(-0).length), "
                "t(() => new Array(2).length), t(() => { const a = [1]; a.length = 2.5; })]"
                ".join('\\n')"),
       "0/3\nRangeError: Invalid array length\nRangeError: Invalid array length\n0\n2\n"
       "RangeError: Invalid array length"},
      {"the largest length is refused by the heap limit before holes exist",
       "Array(4294967295)", "<Limit> heap limit exceeded"},
      {"Array.from refusals",
       with_try("[t(() => Array.from({})), t(() => Array.from([1], 5)), t(() => Array.from()), "
                "t(() => Array.from([1], undefined).length)].join('\\n')"),
       "TypeError: value is not iterable in the supported surface\n"
       "TypeError: Array.from expects a callable map function\n"
       "TypeError: value is not iterable in the supported surface\n1"},
      {"a thrown primitive reaches the catch unchanged",
       "let kind = ''; try { [1].forEach(() => { throw undefined; }); } catch (e) { kind = typeof e; }"
       " try { [2, 1].sort(() => { throw 7; }); } catch (e) { kind += e; } kind",
       "undefined7"},
      {"callbacks may call array methods themselves",
       "[[1, 2], [3]].map((row) => row.map((x) => x * 2).reduce((a, b) => a + b, 0)).join()",
       "6,6"},
      {"predicates see holes and vanished indexes as undefined",
       "const a = [1, 2, 3]; const seen = []; a.find((x) => { seen.push(x); a.length = 0; "
       "return false; }); seen.map(String).join()",
       "1,undefined,undefined"},
      {"filter appends the value it read",
       "const a = [1, 2]; a.filter((x, i) => { a[i] = 'new'; return true; }).join()", "1,2"},
  };
  // The comparator rows pin when sort reads and writes. It works on values taken before the first
  // comparison and writes them back after the last, so a throw in the third comparison leaves
  // 3,1,2,5,4 as it was. When a comparator pushes two 9s onto [3, 1, 2], the length stays 5, but
  // indexes 3 and 4 end as holes and the keys are 0,1,2. `find` likewise keeps its first length:
  // after `a.length = 0` it still visits indexes 1 and 2 and passes undefined.
  expect_programs(cases);
}

// An array that holds itself has no deepest level, so `flat(Infinity)` must end in a limit error
// instead of using up the native stack. A finite depth still ends normally: with a = [1, a], one
// level gives 1, 1, a, and further levels add one slot each, so `flat(3)` has 2 + 3 = 5 slots.
TEST(ArrayBuiltins, NestingIsBoundedInsteadOfOverflowing) {
  // Joining the self-containing array with `-` gives `1-1,`. The inner array is turned to text
  // with the default comma, and the array met again inside it contributes the empty text, which
  // leaves `1,` after the dash.
  const ProgramCase cases[] = {
      {"flat of a self-containing array",
       "const a = [1]; a.push(a); a.flat(Infinity)", "<Limit> call depth limit exceeded"},
      {"flat of deep nesting",
       "let a = [1]; for (let i = 0; i < 1000; i++) a = [a]; a.flat(Infinity)",
       "<Limit> call depth limit exceeded"},
      {"flat with a bounded depth of a self-containing array",
       "const a = [1]; a.push(a); a.flat(3).length", "5"},
      {"join of a self-containing array ends", "const a = [1]; a.push(a); a.join('-')", "1-1,"},
      {"join of deep nesting",
       "let a = [1]; for (let i = 0; i < 1000; i++) a = [a]; a.join()",
       "<Limit> call depth limit exceeded"},
      {"flat stays within the heap room",
       "let a = [1, 2, 3, 4, 5, 6, 7, 8]; for (let i = 0; i < 40; i++) a = [a, a]; "
       "a.flat(Infinity).length",
       "<Limit> heap limit exceeded"},
  };
  // The last row separates the heap limit from the depth limit. Its 41 small arrays are only 41
  // levels deep, but flattening would yield 8 * 2^40 values, so the growing result has to be held
  // against the heap limit while it is being built and not once it is finished.
  expect_programs(cases);
}

// Interpreter work for the setup, the lookup and the arguments cancels out in the subtraction, so
// both calls of a row need the same receiver and argument shape. The 8 for sorting five ordered
// values is 4 steps plus 4 comparisons. `reduce` without an initial value takes the first of three
// elements as its start and charges for the other 2.
TEST(ArrayBuiltins, BudgetCharges) {
  // Each row: a call and a call of the same shape to a builtin that charges nothing; the
  // difference is what the builtin charges itself (the callbacks are builtins, which run no
  // interpreter instructions).
  struct Row {
    const char* name;
    const char* setup;
    const char* call;
    // Must take as many arguments as `call`, of equal cost to evaluate, or the difference would
    // hold interpreter instructions too. `Object.keys` stands against `Object.values` so that the
    // work for the keys drops out and just the 2 for two values remain.
    const char* free_call;
    std::uint64_t charged;
  };
  // Gives the counter of a whole run, setup included. The check for a runtime keeps a run that
  // produced none from being dereferenced; the failed expectation above it has then already
  // reported the source.
  auto counter = [](const std::string& source) {
    testing::Run run = run_source(source);
    EXPECT_TRUE(run.completed()) << source << " " << run.summary();
    return run.runtime ? run.runtime->instruction_counter : 0;
  };
  const Row rows[] = {
      {"forEach charges every index, holes included", "const a = [1, , 3];",
       "a.forEach(Boolean)", "a.concat(Boolean)", 3},
      {"some stops at the first truthy result", "const a = [0, 1, 2];", "a.some(Boolean)",
       "a.concat(Boolean)", 2},
      {"reduce with an initial value charges every index", "const a = [1, , 3];",
       "a.reduce(Array.of, 0)", "a.concat(Array.of, 0)", 3},
      {"reduce without one starts after the first element", "const a = [1, 2, 3];",
       "a.reduce(Array.of)", "a.concat(Array.of)", 2},
      {"findLastIndex counts the steps to the find", "const a = [1, 2, 0];",
       "a.findLastIndex(Boolean)", "a.concat(Boolean)", 2},
      {"join charges per slot", "const a = [1, 2, 3, 4];", "a.join()", "a.slice()", 4},
      {"sort of a sorted list: k - 1 steps and k - 1 comparisons", "const a = [1, 2, 3, 4, 5];",
       "a.sort()", "a.slice()", 8},
      {"Array.from: one per value and one for the end", "const a = [1, 2, 3];",
       "Array.from(a)", "Array.of(a)", 4},
      {"Object.values: the keys and one per value", "const o = {a: 1, b: 2};",
       "Object.values(o)", "Object.keys(o)", 2},
      {"flat charges nothing", "const a = [[1], [2]];", "a.flat()", "a.slice()", 0},
  };
  for (const Row& row : rows) {
    // The closing `0` gives both programs the same small final value, so the two runs don't differ
    // in what they return, an array in one and a number in the other.
    const std::uint64_t with_call =
        counter(std::string(row.setup) + " " + row.call + "; 0");
    const std::uint64_t with_free_call =
        counter(std::string(row.setup) + " " + row.free_call + "; 0");
    // The subtraction is unsigned. If the free call ever cost more than the measured one, the
    // difference would wrap to a huge number and the row would still fail.
    EXPECT_EQ(with_call - with_free_call, row.charged) << row.name;
  }
}

// Join charges one instruction per slot, so 1000 slots can't fit in a budget of 500 although the
// program itself is only two statements. Without that charge a short program could do unbounded
// work inside one builtin call.
TEST(ArrayBuiltins, JoinExhaustsASmallBudget) {
  StartOptions options;
  options.limits.instruction_budget = 500;
  testing::Run run = run_source("const a = Array(1000).fill(1); a.join()", options);
  EXPECT_EQ(run.summary(), "<Limit> instruction budget exhausted");
}

// The sources pick changes where the size of the old value matters. In the first, the comparator
// puts a longer text into slot 0 after sort has read its values, so the write-back has to release
// the bytes of what the slot holds now, not of what it held at the start. In the second, the array
// is emptied during the sort and the write-back fills it again.
TEST(ArrayBuiltins, AccountingFollowsEveryChange) {
  // After each program every record's accounted size equals its formula: sort write-backs
  // after a comparator changed the array, splice, fill, push and pop of strings, flatMap.
  const char* programs[] = {
      "const a = ['x', 'y', 'z']; a.sort((p, q) => { a[0] = 'a much longer text than before';"
      " a.push('another long text'); return 0; }); a.length",
      "const a = ['p', 'q']; a.sort((p, q) => { a.length = 0; return q < p ? -1 : 1; }); a.join()",
      "const a = ['aa', , 'bbbb', 'c']; a.splice(1, 2, 'long text here', 'x', 'yy'); "
      "a.fill('zzz', 1, 3); a.push('tail'); a.pop(); a.reverse().join()",
      "[1, 2].flatMap((x) => ['s' + x, ['n']]).length",
      "Object.fromEntries([['k', 'v'], ['k', 'longer value']]).k",
  };
  for (const char* source : programs) {
    testing::Run run = run_source(source);
    // An assertion and not an expectation, because the next line dereferences the runtime. The
    // accounting check yields nullopt when every record agrees, and otherwise a value that the
    // failure shows.
    ASSERT_TRUE(run.completed()) << source << " " << run.summary();
    EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << source;
  }
}

// The dispatch loop completes `a.push(v)` and `a.pop()` itself; `a.push.call(a, v)` and
// `a.pop.call(a)` always take the builtin. Each program runs in both forms: the results, the
// totals and every record's accounting agree, also where records pushed only into an array live
// through collections and where the heap limit stops the pushes.
TEST(ArrayBuiltins, PushAndPopInTheLoopMatchTheBuiltin) {
  struct Row {
    const char* name;
    const char* source;  // PUSH( and POP() stand for the call forms
    // Zero keeps the default limit and also means that the program must complete; any other value
    // means that the run must be stopped by it. The comparison with `completed()` below relies on
    // this double use.
    std::uint64_t heap_limit_bytes;
  } rows[] = {
      {"pop of each kind, holes and an empty array",
       "const a = [[1, 2], , 'a text long enough to own bytes', {k: 1}, , 7, 'x'];\n"
       "const out = [];\n"
       "for (let i = 0; i < 9; i++) { const v = a.POP(); out.push(v === undefined ? 'u' : "
       "typeof v); }\n"
       "out.join() + ' ' + a.length",
       0},
      {"records pushed only into the array outlive collections",
       "const a = [];\n"
       "for (let i = 0; i < 3000; i++) { a.PUSH({v: i, t: 's' + i}); a.PUSH([i]); "
       "a.PUSH(() => i); }\n"
       "let s = 0;\n"
       "while (a.length > 30) { const f = a.POP(); const b = a.POP(); const o = a.POP(); "
       "s += o.v + b[0] + o.t.length; if (f() !== o.v) s = -1e9; }\n"
       "s + ' ' + a.length",
       0},
      {"pushes stopped by the heap limit",
       "const a = [];\n"
       "for (let i = 0; i < 100000; i++) { a.PUSH({v: i}); if (i % 3 === 0) a.POP(); }\n"
       "a.length",
       400000},
  };
  // Rewrites the placeholders as plain text, so only calls on an array named `a` change form;
  // `out.push(` in the first program is the same in both runs. `a.PUSH([i])` becomes `a.push([i])`
  // or `a.push.call(a, [i])`, with the closing parenthesis of the source serving both forms.
  const auto expand = [](std::string source, bool in_loop) {
    // The tuples decay the literals to `const char*`, which gives both entries one type despite
    // their different lengths. That is why the length of `from` is taken through a std::string
    // below.
    for (const auto& [from, loop_form, builtin_form] :
         {std::tuple{"a.PUSH(", "a.push(", "a.push.call(a, "},
          std::tuple{"a.POP()", "a.pop()", "a.pop.call(a)"}}) {
      // The search resumes at the position of the replacement. This ends because the inserted text
      // is in lower case and so doesn't hold the placeholder again.
      for (std::size_t at = source.find(from); at != std::string::npos;
           at = source.find(from, at)) {
        source.replace(at, std::string(from).size(), in_loop ? loop_form : builtin_form);
      }
    }
    return source;
  };
  for (const Row& row : rows) {
    StartOptions options;
    if (row.heap_limit_bytes != 0) options.limits.heap_limit_bytes = row.heap_limit_bytes;
    testing::Run loop = run_source(expand(row.source, true), options);
    testing::Run builtin = run_source(expand(row.source, false), options);
    // The run stopped by the heap limit must still hand back its runtime, since its totals are
    // compared as well. Equal bytes and allocations after such a stop mean that both forms gave up
    // in the same state, not just with the same message.
    ASSERT_TRUE(loop.runtime && builtin.runtime) << row.name;
    EXPECT_EQ(loop.summary(), builtin.summary()) << row.name;
    EXPECT_EQ(loop.completed(), row.heap_limit_bytes == 0) << row.name << " " << loop.summary();
    EXPECT_EQ(loop.runtime->heap_bytes_in_use, builtin.runtime->heap_bytes_in_use) << row.name;
    EXPECT_EQ(loop.runtime->live_allocations, builtin.runtime->live_allocations) << row.name;
    EXPECT_EQ(runtime::verify_heap_accounting(*loop.runtime), std::nullopt) << row.name;
  }
}

// A store of `length` never makes an own `length` entry; restored bytes can hold one, and the
// next length change removes it with its accounting.
TEST(ArrayBuiltins, LengthChangeDropsAnOwnLengthEntry) {
  // The array starts with the three elements 1, `ab` and 3, so the rows cover a length below,
  // above and equal to the present one. The equal length matters because the own `length` entry
  // must go even when no slot changes.
  struct Row {
    const char* name;
    double length;
    std::size_t slots;
  } rows[] = {{"shrink", 1, 1}, {"grow", 5, 5}, {"same length", 3, 3}};
  for (const Row& row : rows) {
    testing::Run run = run_source("0");
    ASSERT_TRUE(run.completed());
    Runtime& runtime = *run.runtime;
    // The properties are built by hand because a program can't create this entry. `length` sits
    // between two others so that the test can see that its removal keeps the order: `tag` stays at
    // 0 and `last` moves up to 1.
    runtime::PlainProperties properties;
    properties.append_new("tag", Value::string("t"));
    properties.append_new("length", Value::string("xyz"));
    properties.append_new("last", Value::number(1));
    auto key = runtime::allocate_array(
        runtime, {Value::number(1), Value::string("ab"), Value::number(3)}, std::move(properties));
    ASSERT_TRUE(key.ok());
    const std::uint64_t before = runtime.arrays.get(*key)->accounted_bytes;
    ASSERT_TRUE(set_array_length(runtime, *key, Value::number(row.length)).ok()) << row.name;
    const runtime::ArrayObject* array = runtime.arrays.get(*key);
    EXPECT_EQ(array->elements.size(), row.slots) << row.name;
    EXPECT_EQ(array->properties.find("length"), nullptr) << row.name;
    ASSERT_EQ(array->properties.size(), 2u) << row.name;
    EXPECT_EQ(array->properties.at(0).first, "tag") << row.name;
    EXPECT_EQ(array->properties.at(1).first, "last") << row.name;
    // The entry's 62 bytes and its value's 3, the slots removed, 32 per hole added.
    const std::uint64_t removed = 65 + (row.slots < 3 ? 34 + 32 : 0);
    const std::uint64_t added = row.slots > 3 ? 32 * (row.slots - 3) : 0;
    // Shrinking to 1 drops the entry's 65 bytes, 34 for the slot with `ab` and 32 for the one with
    // 3, so 131 in all. Growing to 5 drops 65 and adds two holes of 32, one byte less than before.
    // The same length drops just the 65.
    EXPECT_EQ(array->accounted_bytes, before - removed + added) << row.name;
    EXPECT_EQ(runtime::verify_heap_accounting(runtime), std::nullopt) << row.name;
  }
}

// The single comparison gets x = 1 and y = 2, grows the array by 3000 slots and cuts it back to 2
// before it returns a negative number. The write-back then meets an array of two slots, so the run
// completes under the limit with `1,2`.
TEST(ArrayBuiltins, SortWriteBackRespectsTheHeapLimit) {
  // A comparator that grows the array cannot push the write-back past the heap limit unnoticed.
  StartOptions options;
  options.limits.heap_limit_bytes = 200'000;
  testing::Run run = run_source(
      "const a = [2, 1]; a.sort((x, y) => { for (let i = 0; i < 3000; i++) a.push(undefined);"
      " a.length = 2; return x - y; }); a.join()",
      options);
  EXPECT_EQ(run.summary(), "1,2");
}

// Makes the name a host function that the program can call as a global, which is how the rows
// below can write `cap()`.
StartOptions with_capability(const char* name) {
  StartOptions options;
  options.capabilities.push_back(name);
  return options;
}

// The refusal is an ordinary error thrown at the call, so a callback can catch it and the builtin
// carries on: `n` reaches 3 in the first row. It depends on the call and not on the function
// passed, which is why `[].forEach(cap)` succeeds. Sort and `Array.from` have texts of their own.
TEST(ArrayBuiltins, HostCallsInsideCallbacks) {
  struct Row {
    const char* name;
    const char* source;
    const char* expected;
  };
  const Row rows[] = {
      {"a refused host call caught inside the callback lets the loop go on",
       "let n = 0; [1, 2, 3].forEach((x) => { n++; try { cap(); } catch (e) {} }); n", "3"},
      {"the calls after a caught refusal still map and compare",
       "const r = () => { try { cap(); } catch (e) {} }; "
       "[1, 2, 3].map((x) => { r(); return x * 2; }).join() + ' ' + "
       "[3, 1, 2].sort((a, b) => { r(); return a - b; }).join() + ' ' + "
       "[1, 2, 3].reduce((s, x) => { r(); return s + x; }, 0)",
       "2,4,6 1,2,3 6"},
      {"the refusal text",
       "let m = ''; [1].forEach(() => { try { cap(); } catch (e) { m = e.message; } }); m",
       "array callback helpers do not support synchronous host suspensions"},
      {"a host function as the callback outside async code",
       "let m = ''; try { [1].forEach(cap); } catch (e) { m = e.message; } m",
       "array callback helpers do not support synchronous host suspensions"},
      {"not on an empty array", "[].forEach(cap); 'ok'", "ok"},
      {"a host function as comparator",
       "let m = ''; try { [2, 1].sort(cap); } catch (e) { m = e.message; } m",
       "Array.prototype.sort does not support host suspensions"},
      {"a host function as Array.from mapping",
       "let m = ''; try { Array.from([1], cap); } catch (e) { m = e.message; } m",
       "Array.from mapping does not support host suspensions"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(run_source(row.source, with_capability("cap")).summary(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace quindle::vm::testing
