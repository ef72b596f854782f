// The collector's marking of long element runs and its mark sets across collections: what a
// collection keeps must be exactly what is reachable, whatever mix of tables the values of one
// array name, however often they repeat, and whatever share of a table the last collection marked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::empty_runtime;

ObjectKey marked_test_object(Runtime& rt, PlainProperties properties = {}) {
  auto key = allocate_object(rt, std::move(properties), OrdinaryKind{});
  EXPECT_TRUE(key);
  return *key;
}

ArrayKey marked_test_array(Runtime& rt, std::vector<MaybeValue> elements = {}) {
  auto key = allocate_array(rt, std::move(elements), {});
  EXPECT_TRUE(key);
  return *key;
}

// One long array (or Map) names records of several tables, in runs and interleaved, each record
// one or more times, with numbers and holes between: every named record lives, and so does what it
// names in turn (each object, array and promise names a leaf object), and every other record
// dies, whichever table its first referring element names. A promise is named directly or through
// a settling builtin, which marks it in the table of promises whatever table the values before it
// named. The arrays are long enough that marking grows the work lists while it runs. In the Map
// form the named records are its keys and values, and a hole is a deleted entry, whose value keeps
// nothing.
TEST(CollectorMarking, LongMixedArraysKeepExactlyWhatTheyName) {
  struct Layout {
    const char* name;
    // For element i of n, what it names: 0 an object, 1 an array, 2 a promise through a
    // settling builtin, 3 a number, 4 a hole, 5 a promise; and the record it names among those
    // of its kind (records named by no element die).
    std::function<int(std::size_t)> kind;
    std::function<std::size_t(std::size_t)> record;
  };
  constexpr std::size_t kLength = 3000;
  constexpr std::size_t kRecords = 2000;
  const std::vector<Layout> layouts = {
      {"objects only, each once", [](std::size_t) { return 0; },
       [](std::size_t i) { return i % kRecords; }},
      {"an array first, then objects", [](std::size_t i) { return i == 0 ? 1 : 0; },
       [](std::size_t i) { return (7 * i) % kRecords; }},
      {"kinds interleaved with numbers and holes", [](std::size_t i) { return int(i % 5); },
       [](std::size_t i) { return (3 * i + 1) % kRecords; }},
      {"runs of each kind", [](std::size_t i) { return int((i / 64) % 5); },
       [](std::size_t i) { return (i * 13) % kRecords; }},
      {"one record named again and again", [](std::size_t i) { return i % 9 == 0 ? 1 : 0; },
       [](std::size_t i) { return i % 3; }},
      {"promises, each followed by another's settling builtin",
       [](std::size_t i) { return i % 2 == 0 ? 5 : 2; }, [](std::size_t i) { return i % kRecords; }},
      {"every kind, promises among them", [](std::size_t i) { return int((i * 7) % 6); },
       [](std::size_t i) { return (5 * i + 2) % kRecords; }},
  };
  for (const bool in_map : {false, true}) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(layout.name);
      SCOPED_TRACE(in_map ? "in a Map" : "in an array");
      RuntimeLimits limits;
      limits.heap_limit_bytes = std::uint64_t{1} << 32;
      limits.allocation_budget = 10'000'000;
      Runtime rt = empty_runtime(limits, true);
      std::vector<ObjectKey> objects;
      std::vector<ArrayKey> arrays;
      std::vector<PromiseKey> promises;
      std::vector<ObjectKey> object_leaves, array_leaves, promise_leaves;
      for (std::size_t r = 0; r < kRecords; ++r) {
        object_leaves.push_back(marked_test_object(rt));
        PlainProperties properties;
        properties.append_new("leaf", Value::object(object_leaves.back()));
        objects.push_back(marked_test_object(rt, std::move(properties)));
        array_leaves.push_back(marked_test_object(rt));
        arrays.push_back(
            marked_test_array(rt, {Value::number(double(r)), Value::object(array_leaves.back())}));
        promise_leaves.push_back(marked_test_object(rt));
        auto promise = allocate_promise(rt, PromiseFulfilled{Value::object(promise_leaves.back())});
        ASSERT_TRUE(promise);
        promises.push_back(*promise);
      }
      std::vector<bool> object_named(kRecords), array_named(kRecords), promise_named(kRecords);
      std::vector<MaybeValue> elements;
      for (std::size_t i = 0; i < kLength; ++i) {
        const std::size_t r = layout.record(i);
        switch (layout.kind(i)) {
          case 0:
            elements.push_back(Value::object(objects[r]));
            object_named[r] = true;
            break;
          case 1:
            elements.push_back(Value::array(arrays[r]));
            array_named[r] = true;
            break;
          case 2:
            elements.push_back(Value::builtin(BuiltinFunctionId::PromiseResolveFunction, promises[r]));
            promise_named[r] = true;
            break;
          case 3:
            elements.push_back(Value::number(double(i)));
            break;
          case 5:
            elements.push_back(Value::promise(promises[r]));
            promise_named[r] = true;
            break;
          default:
            elements.emplace_back();
        }
      }
      NativeRootScope roots(rt);
      ArrayKey holder;
      MapKey map_holder;
      if (in_map) {
        MapObject map;
        for (std::size_t i = 0; i < elements.size(); ++i) {
          const Value number = Value::number(double(i));
          if (!elements[i].has_value()) {
            // A deleted entry: its value is named by no element.
            map.entries.push_back({MaybeValue(), Value::object(object_leaves[i % kRecords])});
          } else if (i % 2 == 0) {
            map.entries.push_back({elements[i], number});
          } else {
            map.entries.push_back({MaybeValue(number), *elements[i]});
          }
        }
        auto map_key = allocate_map(rt, std::move(map));
        ASSERT_TRUE(map_key);
        map_holder = *map_key;
        roots.hold(map_holder);
      } else {
        holder = marked_test_array(rt, std::move(elements));
        roots.hold(holder);
      }
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(collect_garbage(rt));
        for (std::size_t r = 0; r < kRecords; ++r) {
          ASSERT_EQ(rt.objects.contains(objects[r]), bool(object_named[r])) << r;
          ASSERT_EQ(rt.objects.contains(object_leaves[r]), bool(object_named[r])) << r;
          ASSERT_EQ(rt.arrays.contains(arrays[r]), bool(array_named[r])) << r;
          ASSERT_EQ(rt.objects.contains(array_leaves[r]), bool(array_named[r])) << r;
          ASSERT_EQ(rt.promises.contains(promises[r]), bool(promise_named[r])) << r;
          ASSERT_EQ(rt.objects.contains(promise_leaves[r]), bool(promise_named[r])) << r;
        }
        EXPECT_TRUE(in_map ? rt.maps.contains(map_holder) : rt.arrays.contains(holder));
      }
    }
  }
}

// A stale key in a long array, of a slot the table never had or of a reused one, is a broken
// heap for the table it names, wherever it sits among values of other tables.
TEST(CollectorMarking, StaleKeyInALongArrayIsABrokenHeapOfItsTable) {
  struct Case {
    const char* name;
    bool past_the_slots;
    std::size_t at;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"an object past every slot, early", true, 5, "gc encountered missing object"},
      {"an object past every slot, late", true, 590, "gc encountered missing object"},
      {"a freed array among objects", false, 300, "gc encountered missing array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt = empty_runtime({}, true);
    const ArrayKey freed = marked_test_array(rt);
    ASSERT_TRUE(collect_garbage(rt));
    ASSERT_FALSE(rt.arrays.contains(freed));
    std::vector<MaybeValue> elements;
    for (std::size_t i = 0; i < 600; ++i) elements.push_back(Value::object(marked_test_object(rt)));
    elements[1] = Value::array(marked_test_array(rt));
    if (c.past_the_slots) {
      elements[c.at] = Value::object(
          ObjectKey{static_cast<std::uint32_t>(rt.objects.slot_count() + 100), 1});
    } else {
      elements[c.at] = Value::array(freed);
    }
    const ArrayKey holder = marked_test_array(rt, std::move(elements));
    NativeRootScope roots(rt);
    roots.hold(holder);
    auto result = collect_garbage(rt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// The marks of one collection say nothing to the next, whether it marked nearly every record of
// a table or a few: each later collection frees what became unreachable since.
TEST(CollectorMarking, MarksOfOneCollectionAreGoneByTheNext) {
  constexpr std::size_t kRecords = 4000;
  for (std::size_t kept_every : {1u, 2u, 40u, 1000u}) {
    SCOPED_TRACE(kept_every);
    Runtime rt = empty_runtime({}, true);
    std::vector<ObjectKey> objects;
    std::vector<MaybeValue> elements;
    for (std::size_t i = 0; i < kRecords; ++i) {
      objects.push_back(marked_test_object(rt));
      if (i % kept_every == 0) elements.push_back(Value::object(objects.back()));
    }
    const ArrayKey holder = marked_test_array(rt, std::move(elements));
    NativeRootScope roots(rt);
    roots.hold(holder);
    auto first = collect_garbage(rt);
    ASSERT_TRUE(first);
    const std::size_t kept = (kRecords + kept_every - 1) / kept_every;
    EXPECT_EQ(first->second, kRecords - kept);
    // Then every element is dropped but the first: the others die at the next collection.
    rt.arrays.get(holder)->elements.resize(1);
    auto second = collect_garbage(rt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second, kept - 1);
    EXPECT_TRUE(rt.objects.contains(objects[0]));
    EXPECT_EQ(rt.objects.len(), 1u);
  }
}

}  // namespace
}  // namespace quindle::runtime
