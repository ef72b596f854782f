// Iteration over every iterable kind: for-of, destructuring and spreads in whole programs, and
// each iterator state stepped directly, with growth and clears of the source between steps.
#include <gtest/gtest.h>

#include "runtime/heap_accounting.hpp"
#include "vm/collection_entries.hpp"
#include "vm/instruction_support.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using runtime::IteratorKind;
using testing::run_source;

using testing::ProgramCase;

void expect_programs(const std::vector<ProgramCase>& cases) { testing::expect_programs(cases); }

TEST(Iterators, ForOfWalksEachIterableKind) {
  // Each row is a name, a program and the expected text of its last expression, or of its error
  // where the program fails. The literal of the first program is split after \x80 because a C++
  // hex escape takes every hex digit that follows, so the letter b would become part of it. The
  // four bytes of that character are one step of the loop, which makes the count 3 and not 6. The
  // second program repeats five characters three times and counts 15.
  expect_programs({
      {"string by code point",
       "let n = 0, s = ''; for (const c of 'a\xF0\x9F\x98\x80"
       "b') { n++; s += '[' + c + ']' } s + n",
       "[a][\xF0\x9F\x98\x80][b]3"},
      {"string of characters of every width, walked on step by step",
       "let s = '', n = 0; for (const c of 'e\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x'.repeat(3))"
       " { n++; s += c + '.' } s + n",
       "e.\xC3\xA9.\xE4\xB8\xAD.\xF0\x9F\x98\x80.x.e.\xC3\xA9.\xE4\xB8\xAD.\xF0\x9F\x98\x80.x.e."
       "\xC3\xA9.\xE4\xB8\xAD.\xF0\x9F\x98\x80.x.15"},
      {"empty string", "let n = 0; for (const c of '') n++; n", "0"},
      {"array holes give undefined", "let s = ''; for (const x of [1, , 3]) s += x + ';'; s",
       "1;undefined;3;"},
      {"map pairs in insertion order",
       "const m = new Map([['b', 1], ['a', 2]]); let s = ''; for (const [k, v] of m) s += k + v; s",
       "b1a2"},
      {"set values in first-seen order",
       "let s = ''; for (const v of new Set([3, 1, 3, 2])) s += v; s", "312"},
      {"destructuring of spread pairs",
       "const [[k1, v1], [k2, v2]] = [...new Map([[1, 'a'], [2, 'b']])]; k1 + v1 + k2 + v2",
       "1a2b"},
      {"destructuring of set values in a loop head",
       "let s = ''; for (const { length } of new Set(['ab', 'c'])) s += length; s", "21"},
      {"break leaves the loop",
       "let s = 0; for (const x of [1, 2, 3]) { if (x > 1) break; s += x } s", "1"},
      {"number is not iterable", "for (const x of 5) {}",
       "<Runtime> TypeError: value is not iterable in the supported surface"},
      {"plain object is not iterable", "for (const x of {}) {}",
       "<Runtime> TypeError: value is not iterable in the supported surface"},
  });
}

TEST(Iterators, SpreadsTakeEveryValue) {
  // Programs that spread into an array and prefix '' compare its joined text, which cannot tell a
  // hole from undefined, so the row on holes reads the length and the element itself. The map row
  // ends with p[0] !== p[1], which fails if one pair array were reused for every step. In the row
  // of call arguments from a set, the duplicate 1 is dropped, so f gets 1, 2 and 3 and returns 1 *
  // 100 + 2 * 10 + 3 = 123.
  expect_programs({
      {"set into an array", "'' + [...new Set([1, 1, 2])]", "1,2"},
      {"string into an array", "const a = [...'ab']; a.length + a[0] + a[1]", "2ab"},
      {"map into an array gives new pairs",
       "const m = new Map([[1, 'a'], [2, 'b']]); const p = [...m]; "
       "p.length + ':' + p[0][0] + p[0][1] + p[1][0] + p[1][1] + (p[0] !== p[1])",
       "2:1a2btrue"},
      {"spread between elements", "'' + [0, ...[1, 2], 3, ...'x']", "0,1,2,3,x"},
      {"holes spread as undefined", "const a = [...[1, , 3]]; a.length + ':' + a[1]",
       "3:undefined"},
      {"number does not spread", "[...5]",
       "<Runtime> TypeError: value is not iterable in the supported surface"},
      {"call arguments from a string", "function f(a, b, c) { return c + b + a } f(...'abc')",
       "cba"},
      {"call arguments from a set and a value",
       "function f(a, b, c) { return a * 100 + b * 10 + c } f(...new Set([1, 2, 1]), 3)", "123"},
      {"object spread of objects and arrays",
       "const o = { ...{ a: 1 }, ...[7], b: 2 }; o.a + o[0] + o.b", "10"},
      {"object spread of undefined copies nothing", "const o = { ...undefined, a: 1 }; o.a", "1"},
      {"object spread of a string is refused", "({ ...'ab' })",
       "<Runtime> TypeError: object spread currently only supports plain objects and arrays"},
  });
}

// A spread of an array or a Set reads the source in place; a spread of its values() iterator
// takes the general iterator steps. Each program runs in both forms: results, totals and every
// record's accounting agree, also where the pushes meet the heap limit or the budget ends.
TEST(Iterators, SpreadsOfArraysAndSetsMatchTheirIterators) {
  // One program with the limits it runs under. Both forms of the program must give the same
  // expected text, so a row cannot hold a result that depends on the form of the spread.
  struct Row {
    const char* name;
    const char* source;  // SPREAD(x) stands for ...x or ...x.values()
    runtime::RuntimeLimits limits;
    const char* expected;
  };
  runtime::RuntimeLimits tight_heap;
  tight_heap.heap_limit_bytes = 300000;
  // The program that takes this budget loops without an exit of its own, so only the budget can
  // end it.
  runtime::RuntimeLimits small_budget;
  small_budget.instruction_budget = 2000;
  // In the first row the array gives five values, its hole included, and the set gives three after
  // 4 is deleted; with the 0 and the 9 around them that makes 10. In the second row, i takes the
  // 429 multiples of 7 from 0 to 2996, whose sum is 642642; b and c both add it in each of three
  // rounds, which gives 3855852.
  const Row rows[] = {
      {"holes, texts and records",
       "const a = [1, , 'a text long enough to own its bytes', {v: 2}, [3]];\n"
       "const s = new Set(['x', 4, a, 'y']); s.delete(4);\n"
       "const b = [0, SPREAD(a), SPREAD(s), 9];\n"
       "b.length + ':' + b.map((v) => typeof v).join()",
       {},
       "10:number,number,undefined,string,object,object,string,object,string,number"},
      {"records reachable only through the spread array outlive collections",
       "const a = []; for (let i = 0; i < 3000; i++) a.push({v: i});\n"
       "const s = new Set(a);\n"
       "let t = 0; for (let r = 0; r < 3; r++) { const b = [SPREAD(a)]; const c = [SPREAD(s)];\n"
       "  for (let i = 0; i < b.length; i += 7) t += b[i].v + c[i].v; }\n"
       "t + ':' + Math.max(SPREAD([3, 8, 1]))",
       {},
       "3855852:8"},
      {"the heap limit stops a spread",
       "const a = []; for (let i = 0; i < 2000; i++) a.push({t: 'text number ' + i});\n"
       "const s = new Set(a); const keep = [];\n"
       "for (let r = 0; r < 100; r++) { keep.push([SPREAD(a)]); keep.push([SPREAD(s)]); }\n"
       "keep.length",
       tight_heap,
       "<Limit> heap limit exceeded"},
      {"the budget stops a spread",
       "const a = []; for (let i = 0; i < 100; i++) a.push(i);\n"
       "let n = 0; for (;;) { n += [SPREAD(a)].length + [SPREAD(new Set(a))].length; }",
       small_budget,
       "<Limit> instruction budget exhausted"},
  };
  // Rewrites each SPREAD marker into one of the two forms: SPREAD(a) becomes ...a when direct is
  // true and ...a.values() otherwise. The argument is the text between the marker, 7 characters
  // long, and the first ')' after it.
  const auto expand = [](std::string source, bool direct) {
    // The search resumes where the replacement was put in. The loop still moves on, because the
    // marker itself is gone from that place.
    for (std::size_t at = source.find("SPREAD("); at != std::string::npos;
         at = source.find("SPREAD(", at)) {
      const std::size_t close = source.find(')', at);
      const std::string name = source.substr(at + 7, close - at - 7);
      const std::string spread = direct ? "..." + name : "..." + name + ".values()";
      source.replace(at, close + 1 - at, spread);
    }
    return source;
  };
  for (const Row& row : rows) {
    StartOptions options;
    options.limits = row.limits;
    testing::Run direct = run_source(expand(row.source, true), options);
    testing::Run stepped = run_source(expand(row.source, false), options);
    // Both runtimes are dereferenced below, so a program that never got one has to end the test
    // here.
    ASSERT_TRUE(direct.runtime && stepped.runtime) << row.name;
    EXPECT_EQ(direct.summary(), row.expected) << row.name;
    EXPECT_EQ(stepped.summary(), row.expected) << row.name;
    // Rows that keep the default budget must end with equal heap bytes and live records, the one
    // stopped by the heap limit included. A run cut off by the budget is left out: the call of
    // values() costs instructions too, so the two forms can stop at different points of the
    // program.
    if (row.limits.instruction_budget == runtime::RuntimeLimits{}.instruction_budget) {
      EXPECT_EQ(direct.runtime->heap_bytes_in_use, stepped.runtime->heap_bytes_in_use)
          << row.name;
      EXPECT_EQ(direct.runtime->live_allocations, stepped.runtime->live_allocations) << row.name;
    }
    EXPECT_EQ(runtime::verify_heap_accounting(*direct.runtime), std::nullopt) << row.name;
  }
}

// A spread charges one instruction per value it takes, whatever reads the source: ten more
// values in the source cost ten more instructions beyond the steps that build it.
TEST(Iterators, SpreadsChargeOnePerValue) {
  // Instruction count of one whole program that builds an array and a Set of the given number of
  // values and then evaluates the spread expression. The texts 'v0', 'v1' and so on are all
  // different, so the Set holds as many values as the array.
  const auto cost = [](int values, const char* spread) {
    std::string source = "const a = []; for (let i = 0; i < " + std::to_string(values) +
                         "; i++) a.push('v' + i);\nconst s = new Set(a);\n";
    source += std::string("const b = ") + spread + "; b.length";
    testing::Run run = run_source(source);
    EXPECT_TRUE(run.completed()) << source << " " << run.summary();
    return run.runtime ? run.runtime->instruction_counter : 0;
  };
  // What ten more values cost before any spread: ten more rounds of the loop and ten more values
  // for the Set. Taking the difference of two runs removes the costs that do not depend on the
  // number of values.
  const std::uint64_t building = cost(20, "[]") - cost(10, "[]");
  for (const char* spread : {"[...a]", "[...s]", "[...a.values()]", "[...s.values()]",
                             "[0, ...a, ...s]"}) {
    // The last form reads both sources, and each has ten more values, so it must cost 20 more
    // instructions where the others cost 10.
    const std::uint64_t per_value = std::string(spread) == "[0, ...a, ...s]" ? 2 : 1;
    // The fixed cost of a form, such as the call of values(), is in both runs and cancels out, so
    // direct spreads and iterators can be held to the same figure.
    EXPECT_EQ(cost(20, spread) - cost(10, spread) - building, 10 * per_value) << spread;
  }
}

// Runs a program whose result is the iteration source, then steps iterators over it directly.
class IteratorSteps : public ::testing::Test {
 protected:
  // Runs the program and returns its result. The runtime stays in run_, since arrays, maps and
  // sets are keys into its stores. A second call replaces that runtime, so values and iterators
  // taken from the earlier one must not be used afterwards.
  Value source(const std::string& program) {
    run_ = run_source(program);
    EXPECT_TRUE(run_.completed()) << run_.summary();
    if (!run_.completed()) return Value();
    return std::get<CompletedOutcome>(run_.outcome->value()).root_result;
  }
  // Valid only after source() has run a program, because run_ has no runtime before that.
  Runtime& rt() { return *run_.runtime; }

  // Builds the iterator state by hand instead of going through create_iterator, so a test can
  // choose any kind and can also pass a stale key. Only the key that matches the source is set,
  // and the cursor keeps its initial value. Nothing here checks that the kind fits the source; the
  // caller has to pair them.
  Value iterator_over(IteratorKind kind, const Value& from) {
    runtime::IteratorState state;
    state.kind = kind;
    if (from.is_array()) state.array = from.as_array();
    if (from.is_map()) state.map = from.as_map();
    if (from.is_set()) state.set = from.as_set();
    auto key = runtime::allocate_iterator(rt(), std::move(state));
    EXPECT_TRUE(key.ok());
    if (!key.ok()) return Value();
    // Held for the rest of the test, as a script's operand stack would hold it (an iterator over
    // a stale key is left out: the collector would refuse to trace it).
    const bool live = (from.is_array() && rt().arrays.get(from.as_array()) != nullptr) ||
                      (from.is_map() && rt().maps.get(from.as_map()) != nullptr) ||
                      (from.is_set() && rt().sets.get(from.as_set()) != nullptr);
    if (live) rt().native_value_roots.push_back(Value::iterator(*key));
    return Value::iterator(*key);
  }

  // The values the iterator yields until done, as texts joined by "|"; then checks that further
  // steps stay done with undefined.
  std::string drain(const Value& iterator) {
    std::string out;
    // The bound turns an iterator that never finishes into the text "<endless>" instead of a
    // hanging test. Sources here must therefore yield fewer than 100 values.
    for (int guard = 0; guard < 100; ++guard) {
      auto step = iterator_next(rt(), iterator);
      // The error text follows the values already taken, so an expected string shows how far the
      // iterator came before it failed.
      if (!step.ok()) return out + "<" + step.error().message() + ">";
      // A step is a pair of the value and the done flag.
      if (step->second) {
        auto again = iterator_next(rt(), iterator);
        EXPECT_TRUE(again.ok() && again->second && again->first.is_undefined());
        return out;
      }
      auto text = coerce_to_string(rt(), step->first);
      if (!out.empty()) out += "|";
      out += text.ok() ? *text : "<unprintable>";
    }
    return out + "<endless>";
  }

  // Owns the runtime behind every key a test holds. The fixture is built anew for each test, so no
  // state passes from one test to the next.
  testing::Run run_;
};

TEST_F(IteratorSteps, EveryStateYieldsItsValues) {
  struct Case {
    const char* name;
    const char* source;
    IteratorKind kind;
    const char* expected;
  };
  // The rows with a hole show how the kinds differ: values yield undefined itself, keys count the
  // hole as index 1, and entries yield the pair of 1 and undefined, whose join is "1," because
  // undefined joins as empty text. Set entries hold the value twice.
  const Case cases[] = {
      {"array values", "[5, , 7]", IteratorKind::ArrayValues, "5|undefined|7"},
      {"array keys", "[5, , 7]", IteratorKind::ArrayKeys, "0|1|2"},
      {"array entries", "[5, , 7]", IteratorKind::ArrayEntries, "0,5|1,|2,7"},
      {"empty array", "[]", IteratorKind::ArrayEntries, ""},
      {"map entries", "new Map([[1, 'a'], [2, 'b']])", IteratorKind::MapEntries, "1,a|2,b"},
      {"map keys", "new Map([[1, 'a'], [2, 'b']])", IteratorKind::MapKeys, "1|2"},
      {"map values", "new Map([[1, 'a'], [2, 'b']])", IteratorKind::MapValues, "a|b"},
      {"set entries", "new Set(['x', 'y'])", IteratorKind::SetEntries, "x,x|y,y"},
      {"set values", "new Set(['x', 'y'])", IteratorKind::SetValues, "x|y"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh runtime here, so its iterator must be made after this call and
    // drained before the next one.
    Value from = source(c.source);
    EXPECT_EQ(drain(iterator_over(c.kind, from)), c.expected) << c.name;
  }
}

// Being done is not latched in the iterator. The first drain sees done twice at length 1, yet once
// the push makes the length 2, the same iterator yields the new element and only then is done
// again.
TEST_F(IteratorSteps, FinishedArrayIteratorYieldsElementsPushedLater) {
  Value array = source("[1]");
  Value iterator = iterator_over(IteratorKind::ArrayValues, array);
  EXPECT_EQ(drain(iterator), "1");
  ASSERT_TRUE(runtime::array_push_value(rt(), array.as_array(), Value::number(2)).ok());
  EXPECT_EQ(drain(iterator), "2");
}

TEST_F(IteratorSteps, MapIteratorContinuesAfterNewKeys) {
  Value map = source("new Map([[1, 'a']])");
  Value iterator = iterator_over(IteratorKind::MapKeys, map);
  EXPECT_EQ(drain(iterator), "1");
  ASSERT_TRUE(map_insert(rt(), map.as_map(), Value::number(2), Value::string("b")).ok());
  // Key 1 is already in the map, so this insert changes its value and adds no entry behind the
  // cursor's position. The second drain yields only the new key 2.
  ASSERT_TRUE(map_insert(rt(), map.as_map(), Value::number(1), Value::string("c")).ok());
  EXPECT_EQ(drain(iterator), "2");
}

// A cursor of an older clear generation must start over at the first entry of the new one, not
// skip to the end of the entry list.
TEST_F(IteratorSteps, CollectionIteratorRestartsAfterClear) {
  Value set = source("new Set(['a', 'b', 'c'])");
  Value iterator = iterator_over(IteratorKind::SetValues, set);
  // Moves the cursor past "a", so that it points beyond the only entry the set will have after the
  // clear and the insert. An iterator that kept this position would yield nothing instead of "z".
  auto first = iterator_next(rt(), iterator);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->first.text(), "a");
  auto* record = rt().sets.get(set.as_set());
  ASSERT_NE(record, nullptr);
  // A clear as the Set builtins perform it.
  std::uint64_t before = record->accounted_bytes;
  // The entry list, the index over it and the counts describe the same contents and have to be
  // emptied together. The accounted bytes were read before this, since the adjustment below needs
  // the figure from before the clear.
  record->entries.clear();
  record->index.clear();
  record->size = record->string_key_count = record->index_bytes = 0;
  // This count is how an iterator can tell that its cursor belongs to the list before the clear;
  // the entries alone look like those of a set that has just one value.
  record->clear_generation += 1;
  ASSERT_TRUE(runtime::adjust_set_accounting(rt(), set.as_set(), before, 120).ok());
  ASSERT_TRUE(set_insert(rt(), set.as_set(), Value::string("z")).ok());
  EXPECT_EQ(drain(iterator), "z");
}

// Making an iterator from an iterator gives one that shares its position. After one step took 1,
// draining the second handle yields 2 and 3, and the first handle then has nothing left.
TEST_F(IteratorSteps, IteratingAnIteratorContinuesIt) {
  Value array = source("[1, 2, 3]");
  auto iterator = create_iterator(rt(), array);
  ASSERT_TRUE(iterator.ok());
  auto step = iterator_next(rt(), *iterator);
  ASSERT_TRUE(step.ok());
  auto same = create_iterator(rt(), *iterator);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(drain(*same), "2|3");
  EXPECT_EQ(drain(*iterator), "");
}

TEST_F(IteratorSteps, StepErrors) {
  Value array = source("[1]");
  // A value of another kind and an iterator key without a record are separate errors, with
  // separate messages.
  auto not_iterator = iterator_next(rt(), array);
  ASSERT_FALSE(not_iterator.ok());
  EXPECT_TRUE(not_iterator.error().is_runtime_message("value is not an iterator"));
  auto stale = iterator_next(rt(), Value::iterator(runtime::IteratorKey{12345, 7}));
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().is_runtime_message("iterator missing"));
  // A record holding a stale key cannot survive a collection (the collector refuses to trace
  // it), so this hand-made one is checked only without a collection at every allocation.
  if (!runtime::collect_every_allocation_default()) {
    Value over_stale_array =
        iterator_over(IteratorKind::ArrayValues, Value::array(runtime::ArrayKey{12345, 7}));
    // The missing array is noticed at the first step, before any value, so the error is the whole
    // text.
    EXPECT_EQ(drain(over_stale_array), "<array missing>");
  }
  // For a map the stale key is already refused when create_iterator makes the iterator, so no step
  // is needed to see the error.
  auto stale_map = create_iterator(rt(), Value::map(runtime::MapKey{12345, 7}));
  ASSERT_FALSE(stale_map.ok());
  EXPECT_TRUE(stale_map.error().is_runtime_message("map missing"));
}

}  // namespace
}  // namespace quindle::vm
