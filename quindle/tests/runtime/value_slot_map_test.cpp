// Values, heap keys and versioned slot maps.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/slot_map.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {
namespace {

TEST(SlotMap, StaleKeyNeverReachesAReusedSlot) {
  SlotMap<ObjectKey, int> table;
  ObjectKey first = table.insert(7);
  EXPECT_EQ(first, (ObjectKey{1, 1}));
  ASSERT_TRUE(table.remove(first));
  ObjectKey second = table.insert(8);
  EXPECT_EQ(second, (ObjectKey{1, 3}));
  EXPECT_EQ(table.get(first), nullptr);
  ASSERT_NE(table.get(second), nullptr);
  EXPECT_EQ(*table.get(second), 8);
  EXPECT_EQ(table.len(), 1u);
  EXPECT_FALSE(table.remove(first));
}

TEST(SlotMap, VersionZeroAndOutOfRangeNeverFind) {
  SlotMap<ArrayKey, int> table;
  table.insert(1);
  table.insert(2);
  EXPECT_EQ(table.get(ArrayKey{1, 0}), nullptr);
  EXPECT_EQ(table.get(ArrayKey{0, 0}), nullptr);
  EXPECT_EQ(table.get(ArrayKey{9, 1}), nullptr);
  EXPECT_EQ(table.get(ArrayKey{2, 2}), nullptr);
}

TEST(SlotMap, FreeListIsLastInFirstOut) {
  SlotMap<CellKey, int> table;
  CellKey a = table.insert(1), b = table.insert(2), c = table.insert(3);
  table.remove(a);
  table.remove(c);
  EXPECT_EQ(table.insert(4).idx, c.idx);
  EXPECT_EQ(table.insert(5).idx, a.idx);
  EXPECT_EQ(table.insert(6).idx, 4u);
  EXPECT_EQ(*table.get(b), 2);
}

TEST(SlotMap, RebuiltFromStoredSlotsKeepsKeys) {
  SlotMap<EnvKey, int> table;
  EnvKey a = table.insert(1);
  EnvKey b = table.insert(2);
  table.remove(a);
  auto copy = SlotMap<EnvKey, int>::from_slots(table.slots());
  EXPECT_EQ(copy.get(a), nullptr);
  EXPECT_EQ(*copy.get(b), 2);
  EXPECT_EQ(copy.len(), 1u);
  EXPECT_EQ(copy.insert(3), (EnvKey{a.idx, 3}));
}

TEST(Value, FitsSixteenBytesAndKeepsTagOrder) {
  static_assert(sizeof(Value) <= 16);
  EXPECT_EQ(static_cast<int>(Value::bigint(1, {5}).tag()), 14);
  EXPECT_EQ(static_cast<int>(Value::host_function("f").tag()), 13);
  EXPECT_EQ(static_cast<int>(Value::builtin(BuiltinFunctionId::JsonParse).tag()), 12);
  EXPECT_EQ(static_cast<int>(BuiltinFunctionId::StringCtor), 112);
  EXPECT_EQ(static_cast<int>(BuiltinFunctionId::MapGet), 48);
  EXPECT_EQ(builtin_function_id_name(BuiltinFunctionId::MathLog10), "MathLog10");
}

TEST(Value, CopiesAreIndependentForTextAndSharedForHeapKeys) {
  Value a = Value::string("abc");
  Value b = a;
  b = Value::string("xyz");
  EXPECT_EQ(a.text(), "abc");
  Value o = Value::object(ObjectKey{4, 1});
  Value p = o;
  EXPECT_EQ(p.as_object(), o.as_object());
  Value moved = std::move(a);
  EXPECT_EQ(moved.text(), "abc");
  Value deep = moved.deep_copy();
  EXPECT_NE(&deep.as_engine_string(), &moved.as_engine_string());
  EXPECT_EQ(deep.text(), "abc");
}

TEST(Value, BuiltinCarriesPromiseOnlyForSettlingIdentities) {
  Value resolve = Value::builtin(BuiltinFunctionId::PromiseResolveFunction, PromiseKey{3, 1});
  EXPECT_EQ(resolve.builtin_promise(), (PromiseKey{3, 1}));
  Value other = Value::builtin(BuiltinFunctionId::MathAbs, PromiseKey{3, 1});
  EXPECT_FALSE(other.builtin_promise().present());
}

TEST(Value, EmptySlotIsDistinctFromUndefined) {
  MaybeValue hole;
  MaybeValue undefined = Value();
  EXPECT_FALSE(hole.has_value());
  EXPECT_TRUE(undefined.has_value());
  EXPECT_TRUE(undefined->is_undefined());
  EXPECT_TRUE(hole.value_or_undefined().is_undefined());
  EXPECT_EQ(estimate_value_bytes(hole), 0u);
}

TEST(Value, OwnedBytes) {
  struct Case {
    const char* name;
    Value value;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"string", Value::string("héllo"), 6},
      {"host function", Value::host_function("console.log"), 11},
      {"number", Value::number(1.5), 0},
      {"object", Value::object(ObjectKey{1, 1}), 0},
      {"bigint 0", Value::bigint(0, {}), 1},
      {"bigint 127", Value::bigint(1, {127}), 1},
      {"bigint 128", Value::bigint(1, {128}), 2},
      {"bigint -128", Value::bigint(-1, {128}), 1},
      {"bigint -129", Value::bigint(-1, {129}), 2},
      {"bigint 2^64", Value::bigint(1, {0, 1}), 9},
      {"bigint -2^63", Value::bigint(-1, {0x8000000000000000ull}), 8},
      {"bigint 2^63", Value::bigint(1, {0x8000000000000000ull}), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_value_bytes(c.value), c.bytes) << c.name;
}

}  // namespace
}  // namespace quindle::runtime
