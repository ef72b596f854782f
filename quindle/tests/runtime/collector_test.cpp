// The collector: reachability from each root kind, cycles, sweep accounting,
// the trigger thresholds and the native root scope.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::empty_runtime;

ObjectKey new_object(Runtime& rt, PlainProperties properties = {}) {
  auto key = allocate_object(rt, std::move(properties), OrdinaryKind{});
  EXPECT_TRUE(key);
  return *key;
}

TEST(Collector, NothingUnreachableStillCountsACollection) {
  Runtime rt = empty_runtime({}, true);
  rt.bytes_since_gc = 5;
  rt.allocations_since_gc = 2;
  auto result = collect_garbage(rt);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(rt.metrics.gc_collections, 1u);
  EXPECT_EQ(rt.bytes_since_gc, 0u);
  EXPECT_EQ(rt.allocations_since_gc, 0u);
  EXPECT_TRUE(rt.envs.contains(rt.globals));
}

TEST(Collector, UnreachableCycleIsReclaimedWithItsAccounting) {
  Runtime rt = empty_runtime({}, true);
  ObjectKey a = new_object(rt);
  ObjectKey b = new_object(rt);
  {
    PlainProperties& pa = std::get<PlainProperties>(rt.objects.get(a)->properties);
    pa.append_new("peer", Value::object(b));
    PlainProperties& pb = std::get<PlainProperties>(rt.objects.get(b)->properties);
    pb.append_new("peer", Value::object(a));
  }
  // The two property entries are not charged here: reclaim what is recorded.
  const std::uint64_t recorded = rt.heap_bytes_in_use;
  auto result = collect_garbage(rt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, recorded);
  EXPECT_EQ(result->second, 2u);
  EXPECT_EQ(rt.heap_bytes_in_use, 0u);
  EXPECT_EQ(rt.live_allocations, 0u);
  EXPECT_FALSE(rt.objects.contains(a));
  EXPECT_EQ(rt.metrics.gc_reclaimed_allocations, 2u);
}

// The sweep stops at the last dead record and passes tables whose records are all live: the
// records reclaimed, their order (seen through the free list) and the totals must still be what
// removing every unreachable record in slot order gives, wherever the live ones sit.
TEST(Collector, SweepReclaimsExactlyTheUnreachableRecordsWhereverTheLiveOnesSit) {
  struct Case {
    const char* name;
    std::vector<bool> reachable;  // per object, in allocation (slot) order
  };
  const std::vector<Case> cases = {
      {"all live", {true, true, true, true}},
      {"all dead", {false, false, false, false}},
      {"dead after live", {true, true, false, false}},
      {"dead before live", {false, false, true, true}},
      {"interleaved", {false, true, false, true, false}},
      {"last dead", {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt = empty_runtime({}, true);
    NativeRootScope roots(rt);
    std::vector<ObjectKey> keys;
    for (bool reachable : c.reachable) {
      keys.push_back(new_object(rt));
      if (reachable) roots.hold(keys.back());
    }
    // A live cell and a dead one in another table: each table is swept on its own count.
    auto live_cell = allocate_cell(rt, Value::number(1), true, true);
    auto dead_cell = allocate_cell(rt, Value::number(2), true, true);
    ASSERT_TRUE(live_cell && dead_cell);
    roots.hold(*live_cell);
    const std::uint64_t bytes_before = rt.heap_bytes_in_use;
    std::uint64_t expected_bytes = rt.cells.get(*dead_cell)->accounted_bytes;
    std::uint64_t expected_records = 1;
    std::vector<std::uint32_t> freed;  // slots in the order the free list hands them out
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (c.reachable[i]) continue;
      expected_bytes += rt.objects.get(keys[i])->accounted_bytes;
      ++expected_records;
      freed.insert(freed.begin(), keys[i].idx);
    }
    auto result = collect_garbage(rt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, expected_bytes);
    EXPECT_EQ(result->second, expected_records);
    EXPECT_EQ(rt.heap_bytes_in_use, bytes_before - expected_bytes);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(rt.objects.contains(keys[i]), c.reachable[i]) << i;
    }
    EXPECT_TRUE(rt.cells.contains(*live_cell));
    EXPECT_FALSE(rt.cells.contains(*dead_cell));
    // The last slot freed is reused first.
    for (std::uint32_t idx : freed) EXPECT_EQ(new_object(rt).idx, idx);
  }
}

// Heaps of thousands of records: the object and array tables pass the size from which marking
// asks for records' memory ahead of tracing them, and the work lists outgrow their first room.
// Collections in a row reuse the collector's buffers, whose lists keep the entries of the one
// before: each collection must keep exactly what it reaches, and a stale key reached deep in a
// large table is still a broken heap.
TEST(Collector, LargeHeapsKeepExactlyTheReachableRecordsCollectionAfterCollection) {
  constexpr std::size_t kHeads = 12000;
  RuntimeLimits limits;
  limits.heap_limit_bytes = std::uint64_t{1} << 32;
  limits.allocation_budget = 10'000'000;
  Runtime rt = empty_runtime(limits, true);
  NativeRootScope roots(rt);
  auto all = allocate_array(rt, {}, {});
  ASSERT_TRUE(all);
  roots.hold(*all);
  // Each head object names an array holding a leaf object and a number; unreachable objects
  // sit between them.
  std::vector<ObjectKey> heads;
  std::vector<ArrayKey> lists;
  std::vector<ObjectKey> leaves;
  std::vector<ObjectKey> garbage;
  for (std::size_t i = 0; i < kHeads; ++i) {
    leaves.push_back(new_object(rt));
    auto list = allocate_array(rt, {Value::object(leaves.back()), Value::number(double(i))}, {});
    ASSERT_TRUE(list);
    lists.push_back(*list);
    PlainProperties properties;
    properties.append_new("n", Value::number(double(i)));
    properties.append_new("list", Value::array(*list));
    heads.push_back(new_object(rt, std::move(properties)));
    rt.arrays.get(*all)->elements.push_back(Value::object(heads.back()));
    garbage.push_back(new_object(rt));
  }
  ASSERT_GE(rt.objects.slot_count() * sizeof(decltype(rt.objects)::Slot), std::size_t{4} << 20);

  auto first = collect_garbage(rt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, kHeads);
  EXPECT_EQ(rt.objects.len(), 2 * kHeads);
  EXPECT_EQ(rt.arrays.len(), kHeads + 1);

  // Dropping every other head from the root array frees it with its list and leaf.
  std::uint64_t expected_bytes = 0;
  for (std::size_t i = 1; i < kHeads; i += 2) {
    rt.arrays.get(*all)->elements.storage()[i] = Value::number(0);
    expected_bytes += rt.objects.get(heads[i])->accounted_bytes +
                      rt.objects.get(leaves[i])->accounted_bytes +
                      rt.arrays.get(lists[i])->accounted_bytes;
  }
  auto second = collect_garbage(rt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, expected_bytes);
  EXPECT_EQ(second->second, 3 * (kHeads / 2));
  for (std::size_t i = 0; i < kHeads; ++i) {
    const bool kept = i % 2 == 0;
    EXPECT_EQ(rt.objects.contains(heads[i]), kept) << i;
    EXPECT_EQ(rt.objects.contains(leaves[i]), kept) << i;
    EXPECT_EQ(rt.arrays.contains(lists[i]), kept) << i;
    EXPECT_FALSE(rt.objects.contains(garbage[i])) << i;
  }

  auto third = collect_garbage(rt);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  // A reachable list names a freed leaf: the collection fails as it reaches it, late in a long
  // work list.
  rt.arrays.get(lists[kHeads - 2])->elements.storage()[0] = Value::object(leaves[1]);
  auto broken = collect_garbage(rt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "gc encountered missing object");
  EXPECT_EQ(rt.metrics.gc_collections, 3u);
}

TEST(Collector, EachRootKindKeepsItsRecords) {
  Runtime rt = empty_runtime({}, true);
  NativeRootScope roots(rt);

  // A Map whose only live entry has an object key; a deleted one does not count.
  ObjectKey map_key_object = new_object(rt);
  roots.hold(map_key_object);
  ObjectKey deleted_key_object = new_object(rt);
  roots.hold(deleted_key_object);
  MapObject map;
  map.entries.push_back({MaybeValue(Value::object(map_key_object)), Value()});
  map.entries.push_back({MaybeValue(), Value::object(deleted_key_object)});
  auto map_key = allocate_map(rt, std::move(map));
  ASSERT_TRUE(map_key);

  // An object held only by an array on a frame's operand stack.
  ObjectKey in_array = new_object(rt);
  roots.hold(in_array);
  auto array = allocate_array_from_values(rt, {Value::object(in_array)});
  ASSERT_TRUE(array);

  // A promise reachable only through its resolving function in a cell.
  auto promise = allocate_promise(rt, PromisePending{});
  ASSERT_TRUE(promise);
  roots.hold(*promise);
  auto cell = allocate_cell(rt, Value::builtin(BuiltinFunctionId::PromiseResolveFunction, *promise),
                            true, true);
  ASSERT_TRUE(cell);
  rt.envs.get(rt.globals)->bindings.append_new("resolve", *cell);

  // A promise named only by a pending host call.
  auto waiting = allocate_promise(rt, PromisePending{});
  ASSERT_TRUE(waiting);
  PendingHostCall call;
  call.promise = *waiting;
  rt.pending_host_calls.push_back(call);

  Frame frame;
  frame.env = rt.globals;
  frame.stack.push_back(Value::array(*array));
  frame.stack.push_back(Value::map(*map_key));
  rt.frames.push_back(frame);

  // Drop the native roots: from here on only the runtime's own roots count.
  rt.native_value_roots.clear();
  auto result = collect_garbage(rt);
  ASSERT_TRUE(result);
  EXPECT_TRUE(rt.objects.contains(map_key_object));
  EXPECT_FALSE(rt.objects.contains(deleted_key_object));
  EXPECT_TRUE(rt.objects.contains(in_array));
  EXPECT_TRUE(rt.promises.contains(*promise));
  EXPECT_TRUE(rt.promises.contains(*waiting));
  EXPECT_EQ(result->second, 1u);

  // Deleting the Map entry makes its key object unreachable.
  rt.maps.get(*map_key)->entries[0].key.reset();
  ASSERT_TRUE(collect_garbage(rt));
  EXPECT_FALSE(rt.objects.contains(map_key_object));
}

// Array elements are passed over in groups when their tags show that none refers to a record.
// Wherever one referring element sits among a fill of values that refer to nothing, and whatever
// the array's length (a short tail, groups, runs of groups passed over together), the records it
// names must stay and the rest must go. The last fill holds tags past the first referring one that still refer to nothing.
TEST(Collector, ArrayElementsKeepWhatTheyNameWhereverTheySitAmongOtherValues) {
  struct Fill {
    const char* name;
    std::function<MaybeValue(std::size_t)> value;
  };
  const std::vector<Fill> fills = {
      {"numbers", [](std::size_t i) { return MaybeValue(Value::number(double(i))); }},
      {"texts and primitives",
       [](std::size_t i) {
         const Value values[] = {Value::string("t"), Value(), Value::null(), Value::boolean(true)};
         return MaybeValue(values[i % 4]);
       }},
      {"holes, big integers and host functions",
       [](std::size_t i) {
         if (i % 3 == 0) return MaybeValue();
         return MaybeValue(i % 3 == 1 ? Value::bigint(1, {i}) : Value::host_function("h"));
       }},
  };
  for (const Fill& fill : fills) {
    for (std::size_t length : {1u, 8u, 15u, 16u, 17u, 32u, 47u, 64u, 83u, 150u}) {
      for (std::size_t at = 0; at < length; ++at) {
        SCOPED_TRACE(::testing::Message() << fill.name << ", length " << length << ", at " << at);
        Runtime rt = empty_runtime({}, true);
        ObjectKey named = new_object(rt);
        auto promise = allocate_promise(rt, PromisePending{});
        ASSERT_TRUE(promise);
        ObjectKey unnamed = new_object(rt);
        std::vector<MaybeValue> elements;
        for (std::size_t i = 0; i < length; ++i) elements.push_back(fill.value(i));
        elements[at] = Value::object(named);
        // A settling builtin names its promise from the mirrored position.
        if (length > 1 && length - 1 - at != at) {
          elements[length - 1 - at] =
              Value::builtin(BuiltinFunctionId::PromiseResolveFunction, *promise);
        }
        auto array = allocate_array(rt, std::move(elements), {});
        ASSERT_TRUE(array);
        NativeRootScope roots(rt);
        roots.hold(*array);
        ASSERT_TRUE(collect_garbage(rt));
        EXPECT_TRUE(rt.objects.contains(named));
        EXPECT_FALSE(rt.objects.contains(unnamed));
        EXPECT_EQ(rt.promises.contains(*promise), length > 1 && length - 1 - at != at);
        // With its referring elements gone, the array keeps nothing.
        ArrayObject& held = *rt.arrays.get(*array);
        for (std::size_t i = 0; i < length; ++i) held.elements.storage()[i] = fill.value(i);
        ASSERT_TRUE(collect_garbage(rt));
        EXPECT_FALSE(rt.objects.contains(named));
        EXPECT_FALSE(rt.promises.contains(*promise));
        EXPECT_TRUE(rt.arrays.contains(*array));
      }
    }
  }
}

// A collection that finds nothing referring in an array's elements notes so and passes them by
// unread after; every member that can put a value in sets the note again, so the value's record
// lives. Changes that can only add values referring to nothing keep the note clear.
TEST(Collector, ArrayElementsNoteWhetherTheyMayReferAcrossEveryChange) {
  struct Change {
    const char* name;
    std::function<void(ArrayElements&, const Value&)> put;
  };
  const std::vector<Change> puts = {
      {"storage", [](ArrayElements& e, const Value& v) { e.storage()[3] = v; }},
      {"store", [](ArrayElements& e, const Value& v) { e.store(3, Value(v)); }},
      {"append", [](ArrayElements& e, const Value& v) { e.append(Value(v)); }},
      {"push_back", [](ArrayElements& e, const Value& v) { e.push_back(MaybeValue(v)); }},
      {"emplace_back", [](ArrayElements& e, const Value& v) { e.emplace_back(v); }},
      {"insert", [](ArrayElements& e, const Value& v) { e.insert(e.begin() + 2, MaybeValue(v)); }},
      {"assign", [](ArrayElements& e, const Value& v) { e.assign(4, MaybeValue(v)); }},
      {"assigned list", [](ArrayElements& e, const Value& v) { e = {MaybeValue(v)}; }},
      {"assigned storage",
       [](ArrayElements& e, const Value& v) { e = std::vector<MaybeValue>{MaybeValue(v)}; }},
      {"resize with a value", [](ArrayElements& e, const Value& v) { e.resize(60, v); }},
      {"swap",
       [](ArrayElements& e, const Value& v) {
         ArrayElements other = std::vector<MaybeValue>{MaybeValue(v)};
         e.swap(other);
       }},
  };
  const std::vector<Change> plain = {
      {"store of a number", [](ArrayElements& e, const Value&) { e.store(3, Value::number(7)); }},
      {"append of a text", [](ArrayElements& e, const Value&) { e.append(Value::string("t")); }},
      {"holes", [](ArrayElements& e, const Value&) { e.resize(80); }},
      {"removals",
       [](ArrayElements& e, const Value&) {
         e.pop_back();
         (void)e.take_back();
         e.erase(e.begin());
       }},
  };
  for (const auto* changes : {&puts, &plain}) {
    for (const Change& change : *changes) {
      SCOPED_TRACE(change.name);
      Runtime rt = empty_runtime({}, true);
      std::vector<MaybeValue> numbers;
      for (int i = 0; i < 40; ++i) numbers.push_back(MaybeValue(Value::number(i)));
      auto array = allocate_array(rt, std::move(numbers), {});
      ASSERT_TRUE(array);
      NativeRootScope roots(rt);
      roots.hold(*array);
      EXPECT_TRUE(rt.arrays.get(*array)->elements.may_refer());
      ASSERT_TRUE(collect_garbage(rt));
      EXPECT_FALSE(rt.arrays.get(*array)->elements.may_refer());
      const ObjectKey object = new_object(rt);
      change.put(rt.arrays.get(*array)->elements, Value::object(object));
      const bool put = changes == &puts;
      EXPECT_EQ(rt.arrays.get(*array)->elements.may_refer(), put);
      ASSERT_TRUE(collect_garbage(rt));
      EXPECT_EQ(rt.objects.contains(object), put);
      // A collection that finds the record still named keeps the note set, also when the record
      // was marked before the elements were read (it is a root as well).
      EXPECT_EQ(rt.arrays.get(*array)->elements.may_refer(), put);
      if (put) {
        roots.hold(object);
        ASSERT_TRUE(collect_garbage(rt));
        EXPECT_TRUE(rt.arrays.get(*array)->elements.may_refer());
      }
    }
  }
}

// Map and Set entries are passed over in the same groups (a Map entry is two values, its key's
// and its value's). A live entry keeps its key and value; a deleted Map entry keeps nothing, even
// a value that names a record, and a deleted Set entry is the empty slot.
TEST(Collector, MapAndSetEntriesKeepWhatTheirLiveEntriesNameWhereverTheySit) {
  for (std::size_t length : {1u, 8u, 9u, 16u, 40u, 77u}) {
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(::testing::Message() << "length " << length << ", at " << at);
      Runtime rt = empty_runtime({}, true);
      ObjectKey map_key = new_object(rt);
      ObjectKey map_value = new_object(rt);
      ObjectKey deleted_value = new_object(rt);
      ObjectKey set_entry = new_object(rt);
      MapObject map;
      SetObject set;
      for (std::size_t i = 0; i < length; ++i) {
        map.entries.push_back({MaybeValue(Value::number(double(i))), Value::string("v")});
        set.entries.push_back(i % 5 == 4 ? MaybeValue() : MaybeValue(Value::number(double(i))));
      }
      map.entries[at] = {MaybeValue(Value::object(map_key)), Value::object(map_value)};
      set.entries[at] = Value::object(set_entry);
      const std::size_t mirrored = length - 1 - at;
      const bool has_deleted = mirrored != at;
      if (has_deleted) map.entries[mirrored] = {MaybeValue(), Value::object(deleted_value)};
      auto map_record = allocate_map(rt, std::move(map));
      auto set_record = allocate_set(rt, std::move(set));
      ASSERT_TRUE(map_record);
      ASSERT_TRUE(set_record);
      NativeRootScope roots(rt);
      roots.hold(*map_record);
      roots.hold(*set_record);
      ASSERT_TRUE(collect_garbage(rt));
      EXPECT_TRUE(rt.objects.contains(map_key));
      EXPECT_TRUE(rt.objects.contains(map_value));
      EXPECT_FALSE(rt.objects.contains(deleted_value));
      EXPECT_TRUE(rt.objects.contains(set_entry));
      // Deleting the entries leaves nothing kept.
      rt.maps.get(*map_record)->entries[at].key.reset();
      rt.sets.get(*set_record)->entries[at].reset();
      ASSERT_TRUE(collect_garbage(rt));
      EXPECT_FALSE(rt.objects.contains(map_key));
      EXPECT_FALSE(rt.objects.contains(map_value));
      EXPECT_FALSE(rt.objects.contains(set_entry));
    }
  }
}

TEST(Collector, ReachableStaleKeyIsABrokenHeap) {
  Runtime rt = empty_runtime({}, true);
  Frame frame;
  frame.env = rt.globals;
  frame.stack.push_back(Value::object(ObjectKey{5, 1}));
  rt.frames.push_back(frame);
  auto result = collect_garbage(rt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "gc encountered missing object");
  EXPECT_EQ(rt.metrics.gc_collections, 0u);
}

TEST(Collector, NativeRootScopeKeepsValuesUntilItEnds) {
  Runtime rt = empty_runtime({}, true);
  ObjectKey held;
  {
    NativeRootScope outer(rt);
    held = new_object(rt);
    outer.hold(held);
    {
      NativeRootScope inner(rt);
      inner.hold(new_object(rt));
    }
    ASSERT_TRUE(collect_garbage(rt));
    EXPECT_TRUE(rt.objects.contains(held));
    EXPECT_EQ(rt.live_allocations, 1u);
  }
  EXPECT_TRUE(rt.native_value_roots.empty());
  ASSERT_TRUE(collect_garbage(rt));
  EXPECT_FALSE(rt.objects.contains(held));
}

// Regression: a record under allocation is not in its table yet; a
// collection during its own charge must not free the values it holds.
TEST(Collector, ValuesOfARecordUnderAllocationSurviveItsCharge) {
  Runtime rt = empty_runtime({}, true);
  rt.collect_every_allocation = true;
  std::vector<Value> values;
  {
    NativeRootScope roots(rt);
    for (int i = 0; i < 3; ++i) {
      ObjectKey key = new_object(rt);
      roots.hold(key);
      values.push_back(Value::object(key));
    }
  }
  // The objects are now held only by the list handed to the allocator.
  auto array = allocate_array_from_values(rt, values);
  ASSERT_TRUE(array);
  for (const Value& v : values) EXPECT_TRUE(rt.objects.contains(v.as_object()));
}

TEST(Collector, StressModeCollectsAtEveryAllocation) {
  Runtime rt = empty_runtime({}, true);
  rt.collect_every_allocation = true;
  NativeRootScope roots(rt);
  for (int i = 0; i < 4; ++i) roots.hold(new_object(rt));
  EXPECT_EQ(rt.metrics.gc_collections, 4u);
  EXPECT_EQ(rt.live_allocations, 4u);
}

TEST(Collector, TriggerThresholds) {
  struct Case {
    std::uint64_t heap_limit, budget;
    GcThresholds expected;
  };
  const Case cases[] = {
      {8'388'608, 250'000, {262'144, 2'048, 7'340'032, 218'750}},
      {100, 10, {100, 10, 87, 8}},
      {8, 8, {8, 8, 8, 8}},
      {0, 0, {1, 1, 0, 0}},
      {~0ull, ~0ull, {262'144, 2'048, ~0ull / 8, ~0ull / 8}},
  };
  for (const Case& c : cases) {
    RuntimeLimits limits;
    limits.heap_limit_bytes = c.heap_limit;
    limits.allocation_budget = c.budget;
    GcThresholds t = gc_thresholds(limits);
    EXPECT_EQ(t.byte_step, c.expected.byte_step) << c.heap_limit;
    EXPECT_EQ(t.count_step, c.expected.count_step) << c.budget;
    EXPECT_EQ(t.byte_pressure, c.expected.byte_pressure) << c.heap_limit;
    EXPECT_EQ(t.count_pressure, c.expected.count_pressure) << c.budget;
  }
}

// A runtime at a trigger case's limits and counters.
template <class Case>
Runtime runtime_at(const Case& c) {
  Runtime rt = empty_runtime({}, true);
  rt.limits.heap_limit_bytes = c.heap_limit;
  rt.limits.allocation_budget = c.budget;
  rt.bytes_since_gc = c.bytes_since;
  rt.allocations_since_gc = c.allocations_since;
  rt.heap_bytes_in_use = c.heap_used;
  rt.live_allocations = c.live;
  return rt;
}

TEST(Collector, TriggerFires) {
  struct Case {
    const char* name;
    std::uint64_t heap_limit, budget, bytes_since, allocations_since, heap_used, live;
    bool fires;
  };
  const Case cases[] = {
      {"quiet", 8'388'608, 250'000, 0, 0, 0, 0, false},
      {"heap limit zero", 0, 250'000, 0, 0, 0, 0, true},
      {"budget zero", 8'388'608, 0, 0, 0, 0, 0, true},
      {"byte step", 8'388'608, 250'000, 262'144, 0, 0, 0, true},
      {"below byte step", 8'388'608, 250'000, 262'143, 2'047, 7'340'031, 218'749, false},
      {"count step", 8'388'608, 250'000, 0, 2'048, 0, 0, true},
      {"byte pressure", 8'388'608, 250'000, 0, 0, 7'340'032, 0, true},
      {"count pressure", 8'388'608, 250'000, 0, 0, 0, 218'750, true},
      // Rows whose limits change the thresholds: a trigger that kept the thresholds of the
      // rows before would answer these wrongly.
      {"small heap byte step", 100, 10, 100, 0, 0, 0, true},
      {"small budget count step", 1'000'000, 10, 0, 10, 0, 0, true},
      {"back to defaults", 8'388'608, 250'000, 100, 10, 87, 8, false},
  };
  // The dispatch loop's trigger keeps its thresholds from row to row, made again where a row's
  // limits differ (as a loop prepares it when it starts).
  GcTrigger trigger;
  for (const Case& c : cases) {
    Runtime rt = runtime_at(c);
    EXPECT_EQ(gc_trigger_fires(rt), c.fires) << c.name;
    trigger.prepare(rt.limits);
    EXPECT_TRUE(trigger.prepared_for(rt.limits)) << c.name;
    EXPECT_EQ(trigger.fires(rt), c.fires) << c.name;
  }
}

// A trigger no loop has prepared fires at every evaluation: it may collect too often, never too
// seldom.
TEST(Collector, UnpreparedTriggerAlwaysFires) {
  Runtime rt = empty_runtime({}, true);
  rt.limits.heap_limit_bytes = 8'388'608;
  rt.limits.allocation_budget = 250'000;
  const GcTrigger trigger;
  EXPECT_FALSE(trigger.prepared_for(rt.limits));
  EXPECT_FALSE(gc_trigger_fires(rt));
  EXPECT_TRUE(trigger.fires(rt));
  EXPECT_TRUE(trigger.fires_after(rt, 0, 0));
}

// The kept trigger's look ahead answers as the sums that saturate, at the thresholds, past them,
// at zero limits and where a sum would wrap.
TEST(Collector, TriggerFiresAfterMatchesSaturatingSums) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  struct Case {
    const char* name;
    std::uint64_t heap_limit, budget, bytes_since, allocations_since, heap_used, live;
    std::uint64_t bytes, count;
    bool fires;
  };
  const Case cases[] = {
      {"quiet", 8'388'608, 250'000, 0, 0, 0, 0, 1'000, 3, false},
      {"reaches byte step", 8'388'608, 250'000, 262'000, 0, 0, 0, 144, 0, true},
      {"just below byte step", 8'388'608, 250'000, 262'000, 0, 0, 0, 143, 0, false},
      {"reaches count step", 8'388'608, 250'000, 0, 2'040, 0, 0, 0, 8, true},
      {"just below count step", 8'388'608, 250'000, 0, 2'040, 0, 0, 0, 7, false},
      {"reaches byte pressure", 8'388'608, 250'000, 0, 0, 7'340'000, 0, 32, 0, true},
      {"reaches count pressure", 8'388'608, 250'000, 0, 0, 0, 218'749, 0, 1, true},
      {"counter past its threshold", 8'388'608, 250'000, 300'000, 0, 0, 0, 0, 0, true},
      {"sum would wrap", 8'388'608, 250'000, 0, 0, kMax - 4, 0, 10, 0, true},
      {"added near max", kMax, kMax, 1, 1, 1, 1, kMax, kMax, true},
      {"huge limits quiet", kMax, kMax, 0, 0, 0, 0, 262'143, 2'047, false},
      {"heap limit zero", 0, 250'000, 0, 0, 0, 0, 0, 0, true},
      {"budget zero", 8'388'608, 0, 0, 0, 0, 0, 0, 0, true},
  };
  GcTrigger trigger;
  for (const Case& c : cases) {
    Runtime rt = runtime_at(c);
    EXPECT_EQ(gc_trigger_fires_after(rt, gc_thresholds(rt.limits), c.bytes, c.count), c.fires)
        << c.name;
    trigger.prepare(rt.limits);
    EXPECT_EQ(trigger.fires_after(rt, c.bytes, c.count), c.fires) << c.name;
  }
}

}  // namespace
}  // namespace quindle::runtime
