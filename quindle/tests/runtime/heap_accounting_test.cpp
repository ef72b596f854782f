// Allocation and heap accounting: exact figures of the size formulas, the
// charge against the limits, adjusters and the recomputation.
#include <gtest/gtest.h>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::empty_runtime;

// Keeps the entries in the order listed. The shape tests depend on this, because {"a", "b"} and
// {"b", "a"} have to come out as two different key lists.
PlainProperties props(std::initializer_list<std::pair<const char*, Value>> entries) {
  PlainProperties map;
  for (const auto& [name, value] : entries) map.append_new(name, value);
  return map;
}

// An empty array costs 104 bytes. The push adds a 32-byte slot and the 3 bytes of "abc", giving
// 139, and both the record's own figure and the runtime total have to move together.
TEST(HeapAccounting, ArrayChargesAndPushReaccounts) {
  Runtime rt = empty_runtime();
  auto array = allocate_array(rt, {}, {});
  ASSERT_TRUE(array);
  EXPECT_EQ(rt.heap_bytes_in_use, 104u);
  EXPECT_EQ(rt.live_allocations, 1u);
  NativeRootScope roots(rt);
  // Growing the array may trigger a collection, so the key has to be rooted before the push or the
  // array could be reclaimed while it is still in use.
  roots.hold(*array);
  ASSERT_TRUE(array_push_value(rt, *array, Value::string("abc")).ok());
  EXPECT_EQ(rt.arrays.get(*array)->accounted_bytes, 139u);
  EXPECT_EQ(rt.heap_bytes_in_use, 139u);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, SetElementChargesHolesAndReplacement) {
  Runtime rt = empty_runtime();
  auto array = allocate_array(rt, {}, {});
  ASSERT_TRUE(array);
  NativeRootScope roots(rt);
  roots.hold(*array);
  ASSERT_TRUE(array_set_element(rt, *array, 5, Value::string("xy")).ok());
  // Writing index 5 of an empty array creates six slots. The five holes cost 32 bytes each just
  // like the filled slot, and "xy" adds 2, so the total is 104 + 192 + 2 = 298.
  EXPECT_EQ(rt.arrays.get(*array)->accounted_bytes, 104u + 6 * 32 + 2);
  EXPECT_EQ(rt.arrays.get(*array)->elements.size(), 6u);
  EXPECT_FALSE(rt.arrays.get(*array)->elements[0].has_value());

  auto single = allocate_array_from_values(rt, {Value::string("abcd")});
  ASSERT_TRUE(single);
  roots.hold(*single);
  EXPECT_EQ(rt.arrays.get(*single)->accounted_bytes, 104u + 32 + 4);
  // Replacing an element gives back the old value's string bytes but keeps the slot. The figure
  // drops from 140 to 136, as a number adds nothing beyond its 32 bytes.
  ASSERT_TRUE(array_set_element(rt, *single, 0, Value::number(1)).ok());
  EXPECT_EQ(rt.arrays.get(*single)->accounted_bytes, 104u + 32);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, FarElementWriteFailsWithoutGrowing) {
  Runtime rt = empty_runtime({}, true);
  auto array = allocate_array(rt, {}, {});
  ASSERT_TRUE(array);
  NativeRootScope roots(rt);
  roots.hold(*array);
  // This index would need 4294967295 slots of 32 bytes, about 137 GB. The charge has to be refused
  // before the element vector is resized, otherwise the test itself would try to allocate that
  // memory.
  auto status = array_set_element(rt, *array, 4294967294ull, Value::number(1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), base::ErrorKind::Limit);
  EXPECT_EQ(status.error().message(), "heap limit exceeded");
  // The refusal comes only after one collection has tried to make room. The array is rooted, so it
  // survives with no elements and its original 104 bytes.
  EXPECT_EQ(rt.metrics.gc_collections, 1u);
  EXPECT_TRUE(rt.arrays.get(*array)->elements.empty());
  EXPECT_EQ(rt.heap_bytes_in_use, 104u);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, BudgetAllowsExactlyOneMoreWithoutCollecting) {
  RuntimeLimits limits;
  // The budget is inclusive: the second cell brings the count to exactly 2 and must not cause a
  // collection.
  limits.allocation_budget = 2;
  Runtime rt = empty_runtime(limits, true);
  NativeRootScope roots(rt);
  auto first = allocate_cell(rt, Value(), true, true);
  ASSERT_TRUE(first);
  roots.hold(*first);
  auto second = allocate_cell(rt, Value(), true, true);
  ASSERT_TRUE(second);
  roots.hold(*second);
  EXPECT_EQ(rt.metrics.gc_collections, 0u);
  // A third record would make the count 3. Both earlier cells are rooted, so the collection frees
  // neither of them and the allocation fails after that single attempt.
  auto third = allocate_cell(rt, Value(), true, true);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "allocation budget exhausted");
  EXPECT_EQ(rt.metrics.gc_collections, 1u);
}

TEST(HeapAccounting, ChargeOverLimitCollectsOnceThenFails) {
  struct Case {
    const char* name;
    RuntimeLimits limits;
    std::uint64_t bytes, count;
    const char* message;  // nullptr: succeeds
    // Expected number of collections, which separates a charge that was retried after collecting
    // from one that was refused or accepted outright.
    std::uint64_t collections;
  };
  RuntimeLimits small;
  small.heap_limit_bytes = 100;
  RuntimeLimits zero_budget;
  zero_budget.allocation_budget = 0;
  // Limits are inclusive: with 100 bytes allowed, a charge of 100 passes without collecting, while
  // 101 collects once and then fails. The overflow rows expect no collection, since a sum that
  // cannot be represented is rejected at once.
  const Case cases[] = {
      {"bytes alone over the limit", small, 101, 1, "heap limit exceeded", 1},
      {"exactly at the limit", small, 100, 1, nullptr, 0},
      {"budget zero", zero_budget, 1, 1, "allocation budget exhausted", 1},
      {"empty charge within limits", zero_budget, 0, 0, nullptr, 0},
      {"count overflow", {}, 0, ~0ull, "allocation budget exhausted", 0},
      {"byte overflow", {}, ~0ull, 0, "heap limit exceeded", 0},
  };
  for (const Case& c : cases) {
    // A fresh runtime for each row keeps the collection counter and the usage figures of one case
    // out of the next.
    Runtime rt = empty_runtime(c.limits, true);
    // The overflow cases need something in use already.
    if (std::string_view(c.name) == "byte overflow") rt.heap_bytes_in_use = 1;
    // With zero in use, adding ~0ull would not wrap. Starting from 1 the sum wraps to 0, which
    // would look well within the budget if the addition were not checked.
    if (std::string_view(c.name) == "count overflow") rt.live_allocations = 1;
    auto status = charge_allocation(rt, c.bytes, c.count);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name;
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().message(), c.message) << c.name;
      EXPECT_EQ(status.error().kind(), base::ErrorKind::Limit) << c.name;
    }
    EXPECT_EQ(rt.metrics.gc_collections, c.collections) << c.name;
  }
}

TEST(HeapAccounting, RecordSizeFormulas) {
  Runtime rt = empty_runtime();
  NativeRootScope roots(rt);
  auto object = allocate_object(rt, props({{"ab", Value::string("xyz")}}), ErrorKindData{"boom"});
  ASSERT_TRUE(object);
  roots.hold(*object);
  // A plain property costs 56 bytes plus its name and string value, here 2 for "ab" and 3 for
  // "xyz". The error kind adds the 4 bytes of "boom", so the record comes to 233.
  EXPECT_EQ(rt.objects.get(*object)->accounted_bytes, 168u + 56 + 2 + 3 + 4);
  auto regexp = allocate_object(rt, PlainProperties{}, RegExpObject{"a+", "gi", 0});
  ASSERT_TRUE(regexp);
  roots.hold(*regexp);
  // The pattern "a+" and the flags "gi" contribute 2 bytes each on top of the 168-byte object
  // base.
  EXPECT_EQ(rt.objects.get(*regexp)->accounted_bytes, 168u + 4);
  IteratorState state;
  state.kind = IteratorKind::String;
  state.text = "hello";
  auto iterator = allocate_iterator(rt, state);
  ASSERT_TRUE(iterator);
  // A string iterator pays for the text it holds: 40 bytes for the record and 5 for "hello".
  EXPECT_EQ(rt.iterators.get(*iterator)->accounted_bytes, 45u);
  auto promise = allocate_promise(rt, PromiseFulfilled{Value::string("ok")});
  ASSERT_TRUE(promise);
  // The value of a settled promise is charged to the promise itself: 192 bytes plus 2 for "ok".
  EXPECT_EQ(rt.promises.get(*promise)->accounted_bytes, 194u);
  auto cell = allocate_cell(rt, Value::string("abc"), true, true);
  ASSERT_TRUE(cell);
  EXPECT_EQ(rt.cells.get(*cell)->accounted_bytes, 51u);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, ClosureNameAndPrototype) {
  Runtime rt = empty_runtime();
  NativeRootScope roots(rt);
  roots.hold(rt.globals);
  auto named = allocate_closure(rt, 0, rt.globals, Value());
  ASSERT_TRUE(named);
  roots.hold(*named);
  const Closure* closure = rt.closures.get(*named);
  // Function 0 of the fixture adds 5 bytes to the 160-byte closure base, so a change to that
  // fixture function can move this figure.
  EXPECT_EQ(closure->accounted_bytes, 160u + 5);
  ASSERT_TRUE(closure->prototype.present());
  const HeapObject* prototype = rt.objects.get(closure->prototype);
  ASSERT_NE(prototype, nullptr);
  // The prototype object points back at its closure, so the two records form a cycle. Rooting the
  // closure alone is enough here to keep the prototype reachable.
  EXPECT_EQ(std::get<PrototypeKind>(prototype->kind).constructor.as_closure(), *named);
  auto arrow = allocate_closure(rt, 1, rt.globals, Value());
  ASSERT_TRUE(arrow);
  roots.hold(*arrow);
  // Function 1 gets no prototype object, so its closure is the only object-like record this
  // allocation creates.
  EXPECT_FALSE(rt.closures.get(*arrow)->prototype.present());
  std::uint64_t before = rt.live_allocations;
  // The count rises by one and not by two, so the failed lookup leaves no prototype object behind.
  // The closing consistency check covers the state after this failure as well.
  auto missing = allocate_closure(rt, 99, rt.globals, Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "function not found");
  EXPECT_EQ(rt.live_allocations, before + 1);  // the closure stays charged
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, AdjusterErrors) {
  Runtime rt = empty_runtime();
  auto cell = allocate_cell(rt, Value(), true, true);
  ASSERT_TRUE(cell);
  NativeRootScope roots(rt);
  roots.hold(*cell);
  struct Case {
    const char* name;
    base::Status status;
    const char* message;
  };
  // The calls run while this table is being built, in the order written, and the loop below only
  // inspects the stored statuses. The second-to-last cell argument is the bytes released and the
  // last the bytes added, so releasing 49 from a 48-byte cell underflows. The map row changes
  // nothing, 0 and 0, yet still has to report the missing record.
  Case cases[] = {
      {"underflow", adjust_cell_accounting(rt, *cell, 49, 0), "cell accounting underflow"},
      {"overflow", adjust_cell_accounting(rt, *cell, 0, ~0ull), "cell accounting overflow"},
      {"stale cell", adjust_cell_accounting(rt, CellKey{9, 1}, 0, 1), "binding cell missing"},
      {"stale object", adjust_object_accounting(rt, ObjectKey{9, 1}, 0, 1), "object missing"},
      {"stale array", array_push_value(rt, ArrayKey{9, 1}, Value()), "array missing"},
      {"stale promise", store_promise_driver(rt, PromiseKey{9, 1}, ThenableDriver{}),
       "promise missing"},
      {"stale map", adjust_map_accounting(rt, MapKey{9, 1}, 0, 0), "map missing"},
      {"stale env", adjust_environment_accounting(rt, EnvKey{9, 1}, 1), "environment missing"},
  };
  for (Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.name;
    EXPECT_EQ(c.status.error().message(), c.message) << c.name;
    EXPECT_EQ(c.status.error().kind(), base::ErrorKind::Runtime) << c.name;
  }
  // Neither failed adjustment may leave a partial change behind, so the cell still shows its
  // original 48 bytes.
  EXPECT_EQ(rt.cells.get(*cell)->accounted_bytes, 48u);
}

TEST(HeapAccounting, PromiseDriverReaccountsItsShare) {
  Runtime rt = empty_runtime();
  auto promise = allocate_promise(rt, PromisePending{});
  ASSERT_TRUE(promise);
  NativeRootScope roots(rt);
  roots.hold(*promise);
  AllDriver all;
  // Only the first entry carries string bytes. The empty second one adds nothing, so the promise
  // goes from 192 to 196.
  all.values = {MaybeValue(Value::string("abcd")), MaybeValue()};
  ASSERT_TRUE(store_promise_driver(rt, *promise, all).ok());
  EXPECT_EQ(rt.promises.get(*promise)->accounted_bytes, 196u);
  EXPECT_EQ(promise_extra_bytes(*rt.promises.get(*promise)), 4u);
  // Storing a second driver must release the share of the first: 196 - 4 + 2 = 194. Without the
  // release the figure would climb with each replacement.
  ASSERT_TRUE(store_promise_driver(rt, *promise, ThenableDriver{Value::string("xy")}).ok());
  EXPECT_EQ(rt.promises.get(*promise)->accounted_bytes, 194u);
  EXPECT_EQ(rt.heap_bytes_in_use, 194u);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, HostObjectsShareShapesByKeyList) {
  Runtime rt = empty_runtime();
  NativeRootScope roots(rt);
  // Each object is rooted before the next allocation, which may collect.
  auto a = allocate_object_with_properties(rt, props({{"a", Value()}, {"b", Value()}}));
  ASSERT_TRUE(a);
  roots.hold(*a);
  auto b = allocate_object_with_properties(rt, props({{"a", Value()}, {"b", Value::string("q")}}));
  ASSERT_TRUE(b);
  roots.hold(*b);
  auto c = allocate_object_with_properties(rt, props({{"b", Value()}, {"a", Value()}}));
  ASSERT_TRUE(c);
  roots.hold(*c);
  // The order of the keys is part of a shape's identity: the first two objects share one shape,
  // and the reversed key list of the third needs its own.
  EXPECT_EQ(rt.shapes.size(), 2u);
  const auto& sa = std::get<ShapedObjectProperties>(rt.objects.get(*a)->properties);
  const auto& sb = std::get<ShapedObjectProperties>(rt.objects.get(*b)->properties);
  EXPECT_EQ(sa.shape.get(), sb.shape.get());
  // Key names are charged to the shape and not to the objects using it: 88 bytes plus 32 and the
  // name length for each key, here 33 twice.
  EXPECT_EQ(sa.shape->accounted_bytes, 88u + 33 + 33);
  // Three objects and two shapes.
  EXPECT_EQ(rt.live_allocations, 5u);
  // A shaped object pays a fixed 32 bytes plus 32 per value on top of the 168 base, and then its
  // string contents, here 1 byte for "q".
  EXPECT_EQ(rt.objects.get(*b)->accounted_bytes, 168u + 32 + 32 + 32 + 1);
  EXPECT_EQ(rt.next_shape_id, 3u);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, RecomputeRebuildsFromRecordsAlone) {
  Runtime rt = empty_runtime();
  NativeRootScope roots(rt);
  auto a = allocate_object_with_properties(rt, props({{"k", Value()}}));
  ASSERT_TRUE(a);
  roots.hold(*a);
  // A restored runtime: a second, distinct shape with the same key list.
  auto twin = std::make_shared<ObjectShape>(
      *std::get<ShapedObjectProperties>(rt.objects.get(*a)->properties).shape);
  // A distinct id makes the copy a separate shape, and it also shows below that the next id is
  // taken from the highest one found.
  twin->id = 7;
  auto b = allocate_object(rt, ShapedObjectProperties{twin, {Value()}}, OrdinaryKind{});
  ASSERT_TRUE(b);
  roots.hold(*b);
  // Forget every figure, as a snapshot reader leaves them.
  rt.heap_bytes_in_use = 0;
  rt.live_allocations = 0;
  rt.accounting_stale = true;
  // Only some records are cleared while the second object keeps its figure, so the recomputation
  // has to overwrite what it finds and not add to it.
  rt.objects.get(*a)->accounted_bytes = 0;
  rt.envs.get(rt.globals)->accounted_bytes = 0;
  ASSERT_TRUE(recompute_heap_accounting(rt).ok());
  EXPECT_FALSE(rt.accounting_stale);
  EXPECT_EQ(rt.shapes.size(), 1u);
  // Both objects must end up on the same shape instance. Otherwise shapes with equal key lists
  // would be charged twice, and lookups by key list would no longer agree with the objects.
  EXPECT_EQ(std::get<ShapedObjectProperties>(rt.objects.get(*b)->properties).shape.get(),
            std::get<ShapedObjectProperties>(rt.objects.get(*a)->properties).shape.get());
  // globals environment, two objects, one shape.
  EXPECT_EQ(rt.live_allocations, 4u);
  // This is 96 for the environment, 232 for each object and 121 for the single merged shape, 681
  // in all.
  EXPECT_EQ(rt.heap_bytes_in_use, 96u + 2 * (168 + 32 + 32) + (88 + 33));
  // Id 7 was in use before the merge, so numbering resumes at 8 and no new shape can repeat an id
  // already seen.
  EXPECT_EQ(rt.next_shape_id, 8u);
  EXPECT_EQ(rt.metrics.accounting_refreshes, 1u);
  EXPECT_HEAP_CONSISTENT(rt);
}

// The shape of a collected object stays charged: the collector never reclaims shapes. The
// recomputation builds the shape table from the objects there are, so it leaves that shape out
// (the {value, done} result of an iterator's next(), collected, is such an object: 161 bytes and
// one record fewer after a recomputation).
TEST(HeapAccounting, RecomputeDropsTheShapesOfCollectedObjects) {
  Runtime rt = empty_runtime();
  const std::uint64_t base_bytes = rt.heap_bytes_in_use;
  const std::uint64_t base_records = rt.live_allocations;
  // The object is deliberately left unrooted, so the collection that follows reclaims it and
  // leaves just its shape.
  ASSERT_TRUE(allocate_object_with_properties(rt, props({{"value", Value()}, {"done", Value()}})));
  ASSERT_TRUE(collect_garbage(rt).ok());
  EXPECT_EQ(rt.objects.len(), 0u);
  EXPECT_EQ(rt.shapes.size(), 1u);
  // The keys cost 32 bytes plus their length: 37 for "value" and 36 for "done". With the 88-byte
  // shape base this makes 161.
  EXPECT_EQ(rt.heap_bytes_in_use, base_bytes + 88 + 37 + 36);
  EXPECT_EQ(rt.live_allocations, base_records + 1);
  EXPECT_HEAP_CONSISTENT(rt);
  ASSERT_TRUE(recompute_heap_accounting(rt).ok());
  EXPECT_TRUE(rt.shapes.empty());
  // The globals environment, which a fresh runtime leaves uncounted, and nothing else.
  EXPECT_EQ(rt.heap_bytes_in_use, base_bytes + 96);
  // The count matches the one before the recomputation only because one record replaces another:
  // the shape leaves and the globals environment enters.
  EXPECT_EQ(rt.live_allocations, base_records + 1);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(HeapAccounting, RecomputeReportsHeapUsageBeforeCount) {
  Runtime rt = empty_runtime();
  NativeRootScope roots(rt);
  for (int i = 0; i < 3; ++i) {
    auto cell = allocate_cell(rt, Value(), true, true);
    ASSERT_TRUE(cell);
    roots.hold(*cell);
  }
  struct Case {
    std::uint64_t heap_limit, budget;
    const char* message;
  };
  // Recomputed usage is 96 + 3 * 48 = 240 bytes in 4 records. The first row breaks both limits and
  // must report the bytes, the second breaks only the budget, and the third meets both limits
  // exactly and passes.
  const Case cases[] = {
      {100, 1, "snapshot validation failed: heap usage exceeds configured heap limit"},
      {1000, 1,
       "snapshot validation failed: allocation count exceeds configured allocation budget"},
      {96 + 3 * 48, 4, nullptr},
  };
  for (const Case& c : cases) {
    // The limits are tightened only after the cells exist, since a 100-byte heap would have
    // refused the third cell.
    rt.limits.heap_limit_bytes = c.heap_limit;
    rt.limits.allocation_budget = c.budget;
    auto status = recompute_heap_accounting(rt);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok());
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), base::ErrorKind::Serialization);
    EXPECT_EQ(status.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quindle::runtime

namespace quindle::runtime {
namespace {

TEST(HeapAccounting, VerifierNamesTheFirstMismatch) {
  Runtime rt = empty_runtime();
  auto cell = allocate_cell(rt, Value(), true, true);
  ASSERT_TRUE(cell);
  NativeRootScope roots(rt);
  roots.hold(*cell);
  EXPECT_EQ(verify_heap_accounting(rt), std::nullopt);
  // Writing the value directly bypasses the accounting, so the record still claims 48 bytes while
  // its contents now come to 51. The runtime total still agrees with the recorded figure, so only
  // a check of the contents can notice.
  rt.cells.get(*cell)->value = Value::string("abc");  // changed without re-accounting
  EXPECT_EQ(verify_heap_accounting(rt), "cell 1 accounts 48 bytes, its contents 51");
  // Adding the 3 missing bytes corrects the cell and the runtime total in one call, which is why
  // the verifier is satisfied again.
  ASSERT_TRUE(adjust_cell_accounting(rt, *cell, 0, 3).ok());
  EXPECT_EQ(verify_heap_accounting(rt), std::nullopt);
  // Now every record is right and only the total is off by one, which exercises the verifier's
  // separate comparison of the sum.
  rt.heap_bytes_in_use += 1;
  EXPECT_EQ(verify_heap_accounting(rt), "heap_bytes_in_use 52, records 51");
}

}  // namespace
}  // namespace quindle::runtime
