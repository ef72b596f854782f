// Map and Set builtins, their iterators and forEach walks, and the interpreter's direct Map and
// Set paths, which must give what the general method calls give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/collection_key.hpp"
#include "runtime/hash_seed.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::expect_programs;
using testing::ProgramCase;
using testing::run_source;

TEST(MapSetBuiltins, MethodsKeysAndOrder) {
  const ProgramCase cases[] = {
      {"NaN key found by another NaN", "const m = new Map(); m.set(0/0, 'n'); m.get(-(0/0))",
       "n"},
      {"-0 key stored as +0", "const m = new Map(); m.set(-0, 'z'); [m.get(0), m.get(-0), 1/[...m.keys()][0]]",
       "z,z,inf"},
      {"string and number keys differ", "const m = new Map([['1', 'a'], [1, 'b']]); [m.size, m.get('1'), m.get(1)]",
       "2,a,b"},
      {"number and BigInt keys differ, equal BigInts are one key",
       "const s = new Set([1, 1n, 10n, 10n]); s.size", "3"},
      {"objects are keys by identity", "const s = new Set([{}, {}]); s.size", "2"},
      {"existing key keeps its position",
       "const m = new Map(); m.set('a', 1); m.set('b', 2); m.set('a', 3); [...m]",
       "a,3,b,2"},
      {"appended after the last live entry",
       "const m = new Map([['a',1],['b',2],['c',3]]); m.delete('a'); m.delete('b'); m.set('d',4); [...m.keys()]",
       "c,d"},
      {"the slot of a deleted last entry is reused",
       "const m = new Map([['a',1],['b',2],['c',3]]); m.delete('c'); m.set('d',4); [...m.keys()]",
       "a,b,d"},
      {"delete twice", "const s = new Set([1]); [s.delete(1), s.delete(1), s.size]",
       "true,false,0"},
      {"get with no argument looks up undefined",
       "const m = new Map(); m.set(undefined, 'u'); m.set('k'); [m.get(), m.has('k'), m.get('k')]",
       "u,true,"},
      {"set and add chain", "const m = new Map(); const s = new Set(); [m.set(1,1).set(2,2) === m, s.add(1).add(2) === s, m.size, s.size]",
       "true,true,2,2"},
      {"size after set, set, delete", "const m = new Map(); m.set('a'); m.set('b'); m.delete('a'); m.size", "1"},
      {"Set keys and values agree, entries pair the member",
       "const s = new Set(['x', 'y']); [[...s.keys()], [...s.values()], [...s.entries()]]",
       "x,y,x,y,x,x,y,y"},
      {"clear empties and the map is usable again",
       "const m = new Map([[1,1],[2,2]]); m.clear(); m.set(3,3); [m.size, [...m.keys()]]",
       "1,3"},
      {"constructor keeps the last value of a repeated key",
       "const m = new Map([['a',1],['a',2],['b',3]]); [...m]", "a,2,b,3"},
      {"host function and string differ as members", "const s = new Set(['cap']); s.add('cap'); s.size", "1"},
  };
  expect_programs(cases);
}

TEST(MapSetBuiltins, LookupIndexAcrossTheThreshold) {
  // The index is built at 32 live keys and dropped below; lookups give the same answers
  // with and without it.
  const ProgramCase cases[] = {
      {"grow past the threshold and shrink back",
       "const m = new Map(); for (let i = 0; i < 40; i++) m.set('k' + i, i);"
       "let ok = m.get('k35') === 35 && m.has('k0');"
       "for (let i = 0; i < 30; i++) m.delete('k' + i);"
       "ok = ok && !m.has('k3') && m.get('k39') === 39 && m.size === 10;"
       "for (let i = 0; i < 30; i++) m.set('n' + i, i);"
       "ok && m.get('n29') === 29 && m.get('k30') === 30 && m.size === 40",
       "true"},
      {"mixed keys through the index",
       "const s = new Set(); for (let i = 0; i < 50; i++) { s.add(i); s.add('' + i); }"
       "[s.size, s.has(49), s.has('49'), s.has(50), s.has(-0)]",
       "100,true,true,false,true"},
  };
  expect_programs(cases);
}

TEST(MapSetBuiltins, IteratorsAndForEach) {
  const ProgramCase cases[] = {
      {"for-of over a Map yields pairs, over a Set members",
       "const m = new Map([['a',1],['b',2]]); let t = ''; for (const [k, v] of m) t += k + v;"
       "for (const v of new Set([3, 4])) t += v; t",
       "a1b234"},
      {"next after done sees a key added since",
       "const m = new Map(); const it = m.keys(); const first = it.next().done; m.set('x', 1);"
       "const r = it.next(); [first, r.value, r.done]",
       "true,x,false"},
      {"next ignores its argument",
       "const it = new Set([7]).values(); const r = it.next(1); r.value + ',' + r.done", "7,false"},
      {"next on another receiver", "const it = new Set([7]).values(); const n = it.next; let r; try { n.call({}) } catch (e) { r = e.message } r",
       "iterator.next called on incompatible receiver"},
      {"forEach arguments and thisArg",
       "const m = new Map([['a', 1]]); let t = ''; m.forEach(function (v, k, map) { t += v + k + (map === m) + this.x }, {x: '!'}); t",
       "1atrue!"},
      {"forEach callback clearing and adding continues with the new key",
       "const m = new Map([['a',1],['b',2]]); let seen = ''; let first = true;"
       "m.forEach((v, k) => { seen += k; if (first) { first = false; m.clear(); m.set('z', 0) } }); seen",
       "az"},
      {"forEach callback deleting the next key skips it",
       "const s = new Set([1, 2, 3]); let seen = ''; s.forEach(v => { seen += v; if (v === 1) s.delete(2) }); seen",
       "13"},
      {"forEach with a non-callable fails before visiting",
       "let n = 0; const s = new Set([1]); try { s.forEach({}) } catch (e) { n = e.message } n",
       "Set.prototype.forEach expects a callable callback"},
      {"for-of over keys, values and members sees deletions, additions and a clear",
       "const m = new Map([['a',1],['b',2],['c',3]]); const s = new Set([1, 2, 3]); let t = '';"
       "for (const k of m.keys()) { t += k; if (k === 'a') { m.delete('b'); m.set('d', 4) } }"
       "for (const v of m.values()) { t += v; if (v === 1) { m.clear(); m.set('e', 5) } }"
       "for (const v of s) { t += v; if (v === 1) { s.delete(1); s.delete(2); s.add(9) } } t",
       "acd15139"},
      {"for-of over a Set whose deleted slots are reclaimed mid-walk",
       "const s = new Set(); for (let i = 0; i < 50; i++) s.add(i); let t = 0;"
       "for (const v of s) { t += v; if (v === 2) for (let i = 3; i < 48; i++) s.delete(i) } t",
       "100"},
      {"for-of over entries makes a fresh pair per step, after deletions and a clear",
       "const m = new Map([['a',1],['b',2],['c',3]]); const s = new Set(['x', 'y']); let t = '';"
       "const pairs = []; for (const p of m) { pairs.push(p); t += p.join(''); if (p[0] === 'a') m.delete('b');"
       " if (p[0] === 'c') { m.clear(); m.set('d', 4) } } for (const [k, v] of s.entries()) t += k + v;"
       "[t, pairs[0] !== pairs[1], pairs.length].join()",
       "a1c3d4xxyy,true,3"},
      {"a finished keys iterator goes on with a key added later",
       "const m = new Map([[1, 1]]); const it = m.keys(); let t = '';"
       "for (const k of it) t += k; m.set(2, 2); for (const k of it) t += k; t",
       "12"},
      {"forEach callback throw passes on",
       "let r; try { new Set([1, 2]).forEach(v => { throw 'stop' + v }) } catch (e) { r = e } r",
       "stop1"},
  };
  expect_programs(cases);
}

TEST(MapSetBuiltins, ReceiverChecksAndConstructors) {
  const ProgramCase cases[] = {
      {"Map method on a Set", "const get = new Map().get; let r; try { get.call(new Set(), 1) } catch (e) { r = e.name + ': ' + e.message } r",
       "TypeError: Map.prototype.get called on incompatible receiver"},
      {"Set method on a Map", "const has = new Set().has; let r; try { has.call(new Map(), 1) } catch (e) { r = e.message } r",
       "Set.prototype.has called on incompatible receiver"},
      {"forEach receiver", "const f = new Map().forEach; let r; try { f.call([], () => 1) } catch (e) { r = e.message } r",
       "Map.prototype.forEach called on incompatible receiver"},
      {"Map called without new", "let r; try { Map() } catch (e) { r = e.message } r",
       "Map constructor must be called with new"},
      {"Set called without new", "let r; try { Set() } catch (e) { r = e.message } r",
       "Set constructor must be called with new"},
  };
  expect_programs(cases);
}

// A Map or Set made from an array or a Set reads the source in place; one made from the
// source's values() iterator takes the iterator's steps. Both give the same collection, totals and accounting,
// also when every allocation collects (the entries made so far must survive), and both stop at
// the heap limit.
TEST(MapSetBuiltins, ConstructionFromAnArrayMatchesItsIterator) {
  struct Row {
    const char* name;
    const char* source;  // FROM(a) stands for a or a.values()
    bool collect_every_allocation;
    std::uint64_t heap_limit_bytes;
  } rows[] = {
      {"holes, texts, records and repeats",
       "const a = ['x', , 'a text long enough to own its bytes', 1, 'x', {k: 1}, , 1];\n"
       "const p = [['a', [1]], ['b', 'two'], ['a', {v: 3}], [4]];\n"
       "const s = new Set(FROM(a)); const m = new Map(FROM(p));\n"
       "s.delete(1); const u = new Set(FROM(s)); const ps = new Set(p); ps.delete(p[1]);\n"
       "const n = new Map(FROM(ps));\n"
       "[...s].map(String).join() + ' ' + [...m.keys()].join() + ' ' + m.get('a').v + m.get(4) +"
       " ' ' + [...u].map(String).join() + ' ' + [...n.keys()].join()",
       true, 0},
      {"many entries with an index",
       "const a = []; for (let i = 0; i < 3000; i++) a.push('key ' + (i % 1000));\n"
       "const pairs = a.map((k, i) => [k, i]);\n"
       "const s = new Set(FROM(a)); const m = new Map(FROM(pairs));\n"
       "s.size + ':' + m.size + ':' + m.get('key 999') + ':' + s.has('key 5')",
       false, 0},
      {"the heap limit stops the fill",
       "const a = []; for (let i = 0; i < 4000; i++) a.push('entry number ' + i);\n"
       "const keep = []; for (let r = 0; r < 40; r++) keep.push(new Set(FROM(a)));\n"
       "keep.length",
       false, 900000},
  };
  const auto expand = [](std::string source, bool direct) {
    for (std::size_t at = source.find("FROM("); at != std::string::npos;
         at = source.find("FROM(", at)) {
      const std::size_t close = source.find(')', at);
      const std::string name = source.substr(at + 5, close - at - 5);
      source.replace(at, close + 1 - at, direct ? name : name + ".values()");
    }
    return source;
  };
  for (const Row& row : rows) {
    std::string summaries[2];
    std::uint64_t bytes[2] = {0, 0};
    std::uint64_t records[2] = {0, 0};
    for (int form = 0; form < 2; ++form) {
      auto program = testing::compile_or_fail(expand(row.source, form == 0));
      ASSERT_TRUE(program) << row.name;
      StartOptions options;
      if (row.heap_limit_bytes != 0) options.limits.heap_limit_bytes = row.heap_limit_bytes;
      testing::Run run = testing::start_program(program, options);
      if (row.collect_every_allocation) {
        // Run again on a runtime that collects at every allocation.
        auto runtime = instantiate_runtime(program, options);
        ASSERT_TRUE(runtime.ok()) << row.name;
        run.runtime = std::make_unique<Runtime>(std::move(runtime).value());
        run.runtime->collect_every_allocation = true;
        run.outcome.emplace(start_program_execution(*run.runtime));
      }
      summaries[form] = run.summary();
      bytes[form] = run.runtime->heap_bytes_in_use;
      records[form] = run.runtime->live_allocations;
      if (form == 0 && row.heap_limit_bytes == 0) {
        EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << row.name;
      }
    }
    EXPECT_EQ(summaries[0], summaries[1]) << row.name;
    // An iterator gives no size hint, so at the limit the two fills reserve differently.
    if (row.heap_limit_bytes == 0) {
      EXPECT_EQ(bytes[0], bytes[1]) << row.name;
      EXPECT_EQ(records[0], records[1]) << row.name;
    }
    EXPECT_EQ(summaries[0].find('<') == 0, row.heap_limit_bytes != 0) << row.name << summaries[0];
  }
}

// The direct paths are compiled only while their switches are on; each program must give the
// same result through them as through the general method calls.
TEST(MapSetBuiltins, DirectPathsMatchTheGeneralCalls) {
  const char* programs[] = {
      "const m = new Map(); for (const w of ['a', 'b', 'a', 'c', 'a']) m.set(w, (m.get(w) ?? 0) + 1); [...m]",
      "const m = new Map([['s', 'x'], ['n', null]]); m.set('s', (m.get('s') ?? 0) + 1); m.set('n', (m.get('n') ?? 0) + 1); [...m.values()]",
      "const s = new Set(); s.add(1); s.add(1); s.add(-0); [s.size, s.has(0), s.has(2)]",
      "const s = new Set(); let n = 0; for (let i = 0; i < 100; i++) { s.add(i % 37); if (s.has(i)) n++ } [s.size, n]",
  };
  const char* switches[] = {"QUINDLE_ENABLE_MAP_COUNTER_UPDATE_FAST_PATH",
                            "QUINDLE_ENABLE_DIRECT_SET_CALLS"};
  for (const char* program : programs) {
    const std::string general = run_source(program).summary();
    for (const char* name : switches) setenv(name, "1", 1);
    const std::string direct = run_source(program).summary();
    for (const char* name : switches) unsetenv(name);
    EXPECT_EQ(direct, general) << program;
    EXPECT_EQ(general.find('<'), std::string::npos) << program << " -> " << general;
  }
}

// Deleted slots used to stay for the record's life: a Map kept small as a sliding window grew
// without end, every scan below the index threshold went over all of them, and a long enough
// window hit the heap limit while it held ten entries. They are reclaimed once they outnumber the
// live entries (plus the iterator slots a compaction revisits); order, the positions of live
// iterators and forEach walks, and the accounting carry over.
TEST(MapSetBuiltins, DeletedSlotsAreReclaimed) {
  struct Case {
    const char* name;
    const char* source;  // ends with the collection
    const char* seen;    // the global `seen` afterwards
  };
  const Case cases[] = {
      {"Map sliding window",
       "const m = new Map(); for (let i = 0; i < 200000; i++) { m.set(i, i);"
       " if (i >= 10) m.delete(i - 10) } const seen = [m.size, ...m.keys()].join(); m",
       "10,199990,199991,199992,199993,199994,199995,199996,199997,199998,199999"},
      {"Set sliding window with text members",
       "const s = new Set(); for (let i = 0; i < 20000; i++) { s.add('k' + i);"
       " if (i >= 3) s.delete('k' + (i - 3)) } const seen = [...s].join(); s",
       "k19997,k19998,k19999"},
      {"an iterator goes on where it was",
       "const m = new Map(); for (let i = 0; i < 10; i++) m.set(i, 'v' + i);"
       "const it = m.entries(); it.next(); it.next();"
       "for (const k of [0, 2, 3, 4, 5, 6, 7]) m.delete(k);"
       "const seen = [...it].join('|'); m",
       "8,v8|9,v9"},
      {"an iterator at the end sees entries added later",
       "const s = new Set([1, 2, 3, 4, 5, 6]); const it = s.values(); while (!it.next().done) {}"
       "for (const v of [1, 2, 3, 4, 5]) s.delete(v); s.add(7);"
       "const seen = [...it].join(); s",
       "7"},
      {"forEach deleting around its cursor",
       "const m = new Map(); for (let i = 0; i < 20; i++) m.set(i, i); const seen = [];"
       "m.forEach((v, k) => { seen.push(k); if (k === 5)"
       " for (let j = 0; j < 20; j++) if (j !== 5 && j % 4 !== 0) m.delete(j) }); m",
       "0,1,2,3,4,5,8,12,16"},
      {"Map window large enough to keep its lookup index",
       "const m = new Map(); for (let i = 0; i < 3000; i++) { m.set('k' + i, i);"
       " if (i >= 40) m.delete('k' + (i - 40)) } let found = 0;"
       " for (let i = 0; i < 3000; i++) if (m.get('k' + i) === i) found++;"
       " const seen = [m.size, found, m.has('k2959'), m.has('k2960'), [...m.values()][0]].join(); m",
       "40,40,false,true,2960"},
      {"Set with its lookup index and a live iterator across compactions",
       "const s = new Set(); for (let i = 0; i < 64; i++) s.add(i); const it = s.values();"
       " it.next(); it.next(); for (let i = 64; i < 3000; i++) { s.add(i); s.delete(i - 62) }"
       " let found = 0; for (let i = 0; i < 3000; i++) if (s.has(i)) found++;"
       " const seen = [s.size, found, it.next().value, [...s].slice(0, 3).join(' '),"
       " s.has(2937)].join(); s",
       "64,64,2938,0 1 2938,false"},
      {"Set forEach adding after a compaction",
       "const s = new Set([1, 2, 3, 4, 5, 6, 7]); const seen = [];"
       "s.forEach((v) => { seen.push(v); if (v === 3) { for (const d of [1, 2, 4, 5, 6]) s.delete(d);"
       " s.add(8) } }); s",
       "1,2,3,7,8"},
  };
  StartOptions options;
  options.limits.instruction_budget = 50'000'000;
  for (const Case& c : cases) {
    auto run = run_source(c.source, options);
    ASSERT_TRUE(run.completed()) << c.name << ": " << run.summary();
    Runtime& rt = *run.runtime;
    const Value& result = std::get<CompletedOutcome>(run.outcome->value()).root_result;
    std::uint64_t slots = 0;
    std::uint64_t live = 0;
    std::uint64_t accounted = 0;
    std::uint64_t formula = 0;
    if (result.tag() == runtime::ValueTag::Map) {
      const auto* map = rt.maps.get(result.as_map());
      ASSERT_NE(map, nullptr) << c.name;
      slots = map->entries.size();
      live = map->size;
      accounted = map->accounted_bytes;
      formula = runtime::map_object_bytes(*map);
    } else {
      ASSERT_EQ(result.tag(), runtime::ValueTag::Set) << c.name;
      const auto* set = rt.sets.get(result.as_set());
      ASSERT_NE(set, nullptr) << c.name;
      slots = set->entries.size();
      live = set->size;
      accounted = set->accounted_bytes;
      formula = runtime::set_object_bytes(*set);
    }
    EXPECT_LE(slots, 2 * live + rt.iterators.slot_count()) << c.name;
    auto seen = run_source(std::string(c.source) + "; String(seen)", options);
    EXPECT_EQ(seen.summary(), c.seen) << c.name;
    EXPECT_EQ(accounted, formula) << c.name;
    // The totals recomputed from the records match the running ones, but for the shapes that no
    // object uses any more: the collector never reclaims a shape, while the recomputation builds
    // the shape table from the objects there are. (The {value, done} results of `next()` calls
    // made by hand, once collected, leave their shape so.)
    std::set<const runtime::ObjectShape*> used;
    rt.objects.for_each([&](runtime::ObjectKey, const runtime::HeapObject& object) {
      if (const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&object.properties)) {
        used.insert(shaped->shape.get());
      }
    });
    std::uint64_t heap = rt.heap_bytes_in_use;
    std::uint64_t records = rt.live_allocations;
    for (const auto& [names, shape] : rt.shapes) {
      if (used.count(shape.get()) != 0) continue;
      heap -= shape->accounted_bytes;
      records -= 1;
    }
    ASSERT_TRUE(runtime::recompute_heap_accounting(rt).ok()) << c.name;
    EXPECT_EQ(rt.heap_bytes_in_use, heap) << c.name;
    EXPECT_EQ(rt.live_allocations, records) << c.name;
  }
}

// Every {value, done} object of a `next()` call is an ordinary object of the one shape the
// shape table holds for those names, charged as its contents count, whichever kind of iterator
// made it and whether or not making it collected (the limits below collect many times while the
// results are kept).
TEST(MapSetBuiltins, NextResultsTakeTheTableShape) {
  const char* kinds =
      "const m = new Map([['a', 'x'], ['bb', {}]]); const keep = []; let n = 0;"
      "for (let r = 0; r < 400; r++) {"
      "  const its = [m.keys(), m.values(), m.entries(), new Set(['t' + r]).values(),"
      "               [r, 'w' + r].keys(), [r, 'w' + r].values(), [r].entries()];"
      "  for (const it of its) for (let x = it.next(); ; x = it.next()) {"
      "    n++; if (r % 9 === 0) keep.push(x); if (x.done) break; }"
      "} keep.push(n); keep";
  StartOptions options;
  options.limits.instruction_budget = 50'000'000;
  options.limits.allocation_budget = 4000;
  auto run = run_source(kinds, options);
  ASSERT_TRUE(run.completed()) << run.summary();
  Runtime& rt = *run.runtime;
  EXPECT_GT(rt.metrics.gc_collections, 10u);
  const auto found = rt.shapes.find(std::vector<std::string>{"value", "done"});
  ASSERT_NE(found, rt.shapes.end());
  const Value& result = std::get<CompletedOutcome>(run.outcome->value()).root_result;
  ASSERT_TRUE(result.is_array());
  const auto* kept = rt.arrays.get(result.as_array());
  ASSERT_NE(kept, nullptr);
  // 19 results a round (each walk's values and its done result), kept in 45 of the rounds.
  ASSERT_EQ(kept->elements.size(), 45u * 19 + 1);
  EXPECT_EQ(kept->elements.back()->as_number(), 400.0 * 19);
  for (std::size_t k = 0; k + 1 < kept->elements.size(); ++k) {
    const auto* object = rt.objects.get(kept->elements[k]->as_object());
    ASSERT_NE(object, nullptr);
    const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&object->properties);
    ASSERT_NE(shaped, nullptr) << k;
    EXPECT_EQ(shaped->shape, found->second) << k;
    EXPECT_EQ(object->accounted_bytes, runtime::object_bytes(*object)) << k;
  }
  EXPECT_EQ(runtime::verify_heap_accounting(rt), std::nullopt);
}

// `$name(c, args)` written as the method call `c.name(args)` (taken in place by the dispatch
// loop) or as `c.name.call(c, args)` (the builtin called the general way).
std::string expand_calls(const std::string& source, bool in_place) {
  std::string out;
  for (std::size_t at = 0; at < source.size();) {
    if (source[at] != '$') {
      out += source[at++];
      continue;
    }
    const std::size_t open = source.find('(', at);
    const std::size_t comma = source.find(", ", open);
    const std::string name = source.substr(at + 1, open - at - 1);
    const std::string receiver = source.substr(open + 1, comma - open - 1);
    out += receiver + "." + name + (in_place ? "(" : ".call(" + receiver + ", ");
    at = comma + 2;
  }
  return out;
}

// Map set and delete and Set add and delete, done in place by the dispatch loop when they can
// neither fail nor collect, leave every figure the builtin calls leave: results and errors,
// collections, totals, each record's charge and the calls' counts. The rows cross the index
// threshold both ways, replace values with longer ones, reclaim deleted slots under a live
// iterator, and churn garbage; they run with room to spare, with heap limits at which charges
// collect or fail, and with a collection at every allocation.
TEST(MapSetBuiltins, CallsInPlaceLeaveTheFiguresOfTheBuiltinCalls) {
  const char* programs[] = {
      "const m = new Map(); for (let i = 0; i < 100; i++) $set(m, i, 'v' + i);"
      " for (let i = 0; i < 100; i += 3) $delete(m, i); for (let i = 0; i < 90; i++) $delete(m, i);"
      " for (let i = 0; i < 50; i++) $set(m, -i, i); [m.size, $delete(m, -0), m.get(-1)].join()",
      "const s = new Set(); for (let i = 0; i < 60; i++) $add(s, 'k' + (i % 45));"
      " $add(s, 0 / 0); $add(s, 0 / 0); $add(s, -0); for (let i = 0; i < 40; i++) $delete(s, 'k' + i);"
      " [s.size, s.has(0), s.has(0 / 0), $delete(s, 'gone')].join()",
      "const m = new Map(); for (let r = 0; r < 30; r++) for (let i = 0; i < 40; i++)"
      " $set(m, 'key' + i, 'a longer value '.repeat(r % 4) + r); [...m.values()].join().length",
      "const m = new Map(); for (let i = 0; i < 50; i++) $set(m, i, i); const it = m.keys();"
      " it.next(); for (let i = 0; i < 48; i++) $delete(m, i); $set(m, 'z', 1); [...it].join()",
      "const m = new Map(); const s = new Set(); let junk = [];"
      " for (let i = 0; i < 3000; i++) { junk = [i, 'j' + i]; $set(m, i % 300, 'value ' + i);"
      " $add(s, 'k' + (i % 400)); if (i % 3 === 0) { $delete(m, (i * 7) % 300);"
      " $delete(s, 'k' + ((i * 5) % 400)); } } [m.size, s.size].join()",
      // Under the lower limits a charge of the calls fails: one entry's charge outgrows the
      // room left below the heap's pressure threshold, or they fill the heap.
      "const s = new Set(); const t = 'x'.repeat(15000); for (let i = 0; i < 8; i++) $add(s, t + i); s.size",
      "const m = new Map(); const t = 'x'.repeat(15000); for (let i = 0; i < 8; i++) $set(m, i, t + i); m.size",
      "const s = new Set(); for (let i = 0; i < 5000; i++) $add(s, i); s.size",
  };
  struct Limits {
    std::uint64_t heap_limit_bytes;
    bool collect_every_allocation;
  };
  const Limits limits[] = {{1u << 30, false}, {1u << 30, true},  {90'000, false},
                           {60'000, false},   {40'000, false},   {60'000, true}};
  struct Figures {
    std::string summary;
    std::uint64_t heap_bytes = 0, records = 0, collections = 0, reclaimed = 0;
    std::uint64_t map_set_calls = 0, set_add_calls = 0;
    std::vector<std::uint64_t> charges;  // of every Map and Set record
    bool operator==(const Figures&) const = default;
  };
  auto run = [](const std::string& source, const Limits& limit) {
    StartOptions options;
    options.limits.instruction_budget = 50'000'000;
    options.limits.heap_limit_bytes = limit.heap_limit_bytes;
    auto instantiated = instantiate_runtime(testing::compile_or_fail(source), options);
    EXPECT_TRUE(instantiated.ok());
    testing::Run run;
    run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
    Runtime& rt = *run.runtime;
    rt.collect_every_allocation = limit.collect_every_allocation;
    rt.profiling_enabled = true;
    run.outcome.emplace(start_program_execution(rt));
    Figures figures{run.summary(),      rt.heap_bytes_in_use,        rt.live_allocations,
                    rt.metrics.gc_collections, rt.metrics.gc_reclaimed_bytes,
                    rt.metrics.map_set_calls,  rt.metrics.set_add_calls, {}};
    rt.maps.for_each([&](runtime::MapKey, const runtime::MapObject& map) {
      figures.charges.push_back(map.accounted_bytes);
    });
    rt.sets.for_each([&](runtime::SetKey, const runtime::SetObject& set) {
      figures.charges.push_back(set.accounted_bytes);
    });
    return figures;
  };
  for (const char* program : programs) {
    for (const Limits& limit : limits) {
      const Figures in_place = run(expand_calls(program, true), limit);
      const Figures general = run(expand_calls(program, false), limit);
      const std::string row = std::string(program) + " at " +
                              std::to_string(limit.heap_limit_bytes) +
                              (limit.collect_every_allocation ? " collecting always" : "");
      EXPECT_EQ(in_place.summary, general.summary) << row;
      EXPECT_EQ(in_place, general) << row << ": " << in_place.summary;
    }
  }
}

// Calls taken in place note their sites as the general calls do: a site that sees one method
// turns hot at its eighth call, a site that sees a Map's and a Set's method is polymorphic and
// never hot, and one called fewer times stays cold.
TEST(MapSetBuiltins, CallsInPlaceNoteTheirSites) {
  const auto run = run_source(
      "const m = new Map([[1, 1]]); const s = new Set([2]); let n = 0;"
      " for (let i = 0; i < 20; i++) if (m.has(i)) n++;"
      " for (let i = 0; i < 20; i++) { const c = i % 2 ? m : s; if (c.has(i)) n++; }"
      " for (let i = 0; i < 5; i++) if (s.has(i)) n++; n");
  ASSERT_EQ(run.summary(), "4");
  const std::vector<testing::BuiltinSiteNote> expected = {
      {20, true, false}, {20, false, true}, {5, false, false}};
  EXPECT_EQ(testing::builtin_site_notes(run, runtime::BuiltinSiteKind::Collection), expected);
  EXPECT_EQ(runtime::collect_runtime_metrics(*run.runtime).feedback_hot_collection_sites, 1u);
}

TEST(MapSetBuiltins, IndexHashIsSeededOncePerProcess) {
  // One seed for the whole process: equal keys hash alike in every record and every run.
  EXPECT_EQ(runtime::process_hash_seed(), runtime::process_hash_seed());
  const runtime::CollectionKeyHash hash;
  EXPECT_EQ(hash(runtime::collection_key_of(Value::string("k"))),
            hash(runtime::collection_key_of(Value::string(std::string("k")))));
  EXPECT_EQ(hash(runtime::collection_key_of(Value::number(-0.0))),
            hash(runtime::collection_key_of(Value::number(0.0))));
  // Neighbouring integers and texts spread over distinct hashes.
  std::unordered_set<std::size_t> seen;
  for (int i = 0; i < 4096; ++i) {
    seen.insert(hash(runtime::collection_key_of(Value::number(i))));
    seen.insert(hash(runtime::collection_key_of(Value::string("k" + std::to_string(i)))));
  }
  EXPECT_EQ(seen.size(), 8192u);
}

}  // namespace
}  // namespace quindle::vm
