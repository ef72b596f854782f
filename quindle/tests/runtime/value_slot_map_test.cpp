// Values, heap keys, versioned slot maps, and the containers of environment bindings.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <functional>
#include <optional>

#include "runtime/heap_records.hpp"
#include "runtime/inline_vector.hpp"
#include "runtime/ordered_map.hpp"
#include "runtime/slot_map.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

// A record kind kept in chunks of four slots, so that a few records span several chunks.
struct ChunkedRecord {
  int value = 0;
};
template <>
inline constexpr unsigned kSlotChunkBits<ChunkedRecord> = 2;

// A record for sweep tests: some own a counted part (so that every removed record is seen to
// end), the others end without their destructor, as the heap's cheap record kinds do. Kept in
// one vector (0) or in chunks of sixteen slots (4), so that a sweep's groups of slots meet chunk
// ends.
struct SweptPart {
  static inline int live = 0;
  SweptPart() { ++live; }
  SweptPart(const SweptPart&) { ++live; }
  ~SweptPart() { --live; }
};
template <unsigned Bits>
struct SweptRecord {
  int value = 0;
  std::optional<SweptPart> owned;
};
template <>
inline constexpr unsigned kSlotChunkBits<SweptRecord<4>> = 4;
template <unsigned Bits>
struct RecordRelease<SweptRecord<Bits>> {
  static bool end_cheaply(SweptRecord<Bits>& record) { return !record.owned.has_value(); }
};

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

TEST(SlotMap, RemoveWhereLeavesTheTableAsRemovingEachKeyInSlotOrder) {
  SlotMap<CellKey, int> one_by_one;
  SlotMap<CellKey, int> at_once;
  for (int i = 0; i < 9; ++i) {
    one_by_one.insert(i);
    at_once.insert(i);
  }
  // A reused slot: its key has version 3.
  one_by_one.remove(CellKey{4, 1});
  at_once.remove(CellKey{4, 1});
  EXPECT_EQ(one_by_one.insert(40), at_once.insert(40));
  auto dead = [](CellKey key) { return key.idx % 3 != 0 || key.idx == 4; };
  for (std::uint32_t i = 1; i < one_by_one.slot_count(); ++i) {
    const auto& slot = one_by_one.slots()[i];
    if ((slot.version & 1u) != 0 && dead(CellKey{i, slot.version})) {
      one_by_one.remove(CellKey{i, slot.version});
    }
  }
  int removed_sum = 0;
  at_once.remove_where(dead, [&](const int& record) { removed_sum += record; });
  EXPECT_EQ(removed_sum, 0 + 1 + 40 + 4 + 6 + 7);  // slots 1, 2, 4, 5, 7 and 8
  EXPECT_EQ(at_once.len(), one_by_one.len());
  // The free lists match: the next inserts take the same slots, at the same versions.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(at_once.insert(i), one_by_one.insert(i)) << i;
}

TEST(SlotMap, RemoveWhereWithABoundStopsAfterThatManyRemovals) {
  SlotMap<CellKey, int> table;
  for (int i = 0; i < 6; ++i) table.insert(i);
  int removed = 0;
  // Slots 2, 4 and 6 are dead, but the caller says at most two are: the walk ends at slot 4.
  EXPECT_EQ(table.remove_where([](CellKey key) { return key.idx % 2 == 0; },
                               [&](const int&) { ++removed; }, 2),
            2u);
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(table.len(), 4u);
  EXPECT_TRUE(table.contains(CellKey{6, 1}));
  EXPECT_FALSE(table.contains(CellKey{4, 1}));
  EXPECT_EQ(table.insert(40), (CellKey{4, 2 + 1}));
  // A bound of zero walks nothing.
  EXPECT_EQ(table.remove_where([](CellKey) { return true; }, [&](const int&) { ++removed; }, 0),
            0u);
  EXPECT_EQ(removed, 2);
  // A bound above the dead records walks to the end; the count says how many went.
  EXPECT_EQ(table.remove_where([](CellKey key) { return key.idx >= 5; },
                               [&](const int&) { ++removed; }, 10),
            2u);
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(table.len(), 3u);
}

// Counts live instances, so that a container's copies, moves and growth are seen to destroy
// exactly what they make.
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& other) : text(other.text) { ++live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  bool operator==(const Counted& other) const { return text == other.text; }
};

TEST(InlineVector, KeepsElementsThroughGrowthCopiesAndMoves) {
  {
    for (std::size_t count : {0u, 2u, 3u, 7u}) {
      InlineVector<Counted, 3> original;
      for (std::size_t i = 0; i < count; ++i) original.emplace_back("e" + std::to_string(i));
      EXPECT_EQ(original.size(), count);
      EXPECT_EQ(original.capacity() > 3, count > 3) << count;
      InlineVector<Counted, 3> copy(original);
      EXPECT_TRUE(copy == original);
      InlineVector<Counted, 3> moved(std::move(copy));
      EXPECT_TRUE(moved == original);
      EXPECT_TRUE(copy.empty());
      InlineVector<Counted, 3> assigned;
      assigned.emplace_back("replaced");
      assigned = moved;
      EXPECT_TRUE(assigned == original);
      assigned = std::move(moved);
      EXPECT_TRUE(assigned == original);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(assigned[i].text, "e" + std::to_string(i));
      }
      assigned.reserve(20);
      EXPECT_GE(assigned.capacity(), 20u);
      EXPECT_TRUE(assigned == original);
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(OrderedMap, InlineEntriesKeepOrderAndLookupsPastTheIndexSize) {
  OrderedMap<int, std::string, 2> map;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(map.insert_or_assign("k" + std::to_string(i), i));
  EXPECT_FALSE(map.insert_or_assign("k3", 33));
  OrderedMap<int, std::string, 2> copy = map;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "k" + std::to_string(i);
    EXPECT_EQ(copy.position_of(name), i);
    EXPECT_EQ(copy.find_latest_first(name), copy.find(name));
  }
  EXPECT_EQ(*copy.find("k3"), 33);
  EXPECT_EQ(copy.find("absent"), nullptr);
  OrderedMap<int, std::string, 4> small;
  small.append_new("a", 1);
  small.append_new("b", 2);
  EXPECT_EQ(small.find_latest_first("a"), &small.at(0).second);
  EXPECT_EQ(small.find_latest_first("b"), &small.at(1).second);
  EXPECT_EQ(small.find_latest_first("c"), nullptr);
}

TEST(BindingName, BorrowsProgramTextAndOwnsItsOwn) {
  static const std::string kProgramText = "counter";
  BindingName borrowed = BindingName::borrowed(kProgramText);
  EXPECT_EQ(borrowed.view().data(), kProgramText.data());
  BindingName owned(std::string("a name long enough to live on the heap"));
  BindingName copy = owned;
  EXPECT_NE(copy.view().data(), owned.view().data());
  EXPECT_TRUE(copy == owned.view());
  BindingName borrowed_copy = borrowed;
  EXPECT_EQ(borrowed_copy.view().data(), kProgramText.data());
  BindingName moved = std::move(owned);
  EXPECT_EQ(moved.view(), "a name long enough to live on the heap");
  EXPECT_EQ(owned.view(), "");
  moved = borrowed;
  EXPECT_EQ(moved.view().data(), kProgramText.data());
  static_assert(sizeof(BindingName) == sizeof(void*));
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

// Copies, moves and assignments, self-assignment included, of values of every kind of payload:
// each keeps its tag, builtin byte and payload, shares a text or BigInt until the last holder
// drops it, and a moved-from value is undefined.
TEST(Value, CopiesMovesAndSelfAssignmentKeepEveryPayload) {
  const Value samples[] = {
      Value(),
      Value::null(),
      Value::boolean(true),
      Value::number(-2.5),
      Value::string("a text long enough to be its own storage"),
      Value::host_function("host.fn"),
      Value::bigint(-1, {7, 9}),
      Value::array(ArrayKey{9, 3}),
      Value::builtin(BuiltinFunctionId::PromiseRejectFunction, PromiseKey{5, 7}),
  };
  auto same = [](const Value& a, const Value& b) {
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
      case ValueTag::Bool:
        return a.as_bool() == b.as_bool();
      case ValueTag::Number:
        return a.as_number() == b.as_number();
      case ValueTag::String:
      case ValueTag::HostFunction:
        return &a.as_engine_string() == &b.as_engine_string();
      case ValueTag::BigInt:
        return &a.as_bigint() == &b.as_bigint();
      case ValueTag::Array:
        return a.as_array() == b.as_array();
      case ValueTag::BuiltinFunction:
        return a.builtin_id() == b.builtin_id() && a.builtin_promise() == b.builtin_promise();
      default:
        return true;
    }
  };
  for (const Value& sample : samples) {
    Value copy = sample;
    EXPECT_TRUE(same(copy, sample));
    Value& alias = copy;
    copy = alias;  // self copy-assignment
    EXPECT_TRUE(same(copy, sample));
    copy = std::move(alias);  // self move-assignment leaves the value as it was
    EXPECT_TRUE(same(copy, sample));
    Value moved = std::move(copy);
    EXPECT_TRUE(same(moved, sample));
    EXPECT_TRUE(copy.is_undefined());  // NOLINT: the moved-from state is part of the contract
    Value assigned = Value::string("replaced text that owns storage too");
    assigned = moved;
    EXPECT_TRUE(same(assigned, sample));
    assigned = std::move(moved);
    EXPECT_TRUE(same(assigned, sample));
    EXPECT_TRUE(moved.is_undefined());  // NOLINT
  }
  // The samples still hold their storage after every copy above was dropped.
  EXPECT_EQ(samples[4].text(), "a text long enough to be its own storage");
  EXPECT_EQ(samples[6].as_bigint().magnitude(), (std::vector<std::uint64_t>{7, 9}));
  MaybeValue hole;
  MaybeValue hole_copy = hole;
  hole_copy = hole;
  EXPECT_FALSE(hole_copy.has_value());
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

// Bindings end without a look at each entry when every name is borrowed; a name that owns its
// text, wherever it sits among them (inline or past the inline entries), must still release it.
TEST(BindingName, OwnedNamesAmongBorrowedOnesAreReleasedWithTheirEntries) {
  using Entries = InlineVector<std::pair<BindingName, BindingCell>, kInlineBindings>;
  static const std::string kProgramText = "borrowed";
  const std::string owned_text(200, 'n');
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t owned_at;  // position of the owning name; `count` for none
  };
  const std::vector<Case> cases = {
      {"one owned", 1, 0},           {"owned first of three", 3, 0},
      {"owned last of eight", 8, 7}, {"owned past the inline ones", 12, 11},
      {"all borrowed", 5, 5},        {"all borrowed past the inline ones", 11, 11},
  };
  for (const Case& c : cases) {
    auto make = [&] {
      Entries entries;
      for (std::size_t i = 0; i < c.count; ++i) {
        entries.emplace_back(
            i == c.owned_at ? BindingName(owned_text) : BindingName::borrowed(kProgramText),
            CellKey{static_cast<std::uint32_t>(i + 1), 1});
      }
      return entries;
    };
    // Made, copied, cleared and dropped many times: nothing they allocate may stay behind. The
    // allocator keeps a few freed blocks counted as in use, so the test allows less than ten
    // rounds' worth of growth where a leak would leave a hundred.
    const std::size_t before = mallinfo2().uordblks;
    for (int round = 0; round < 100; ++round) {
      Entries entries = make();
      Entries copy = entries;
      entries.clear();
    }
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after > before ? after - before : 0, 10 * owned_text.size()) << c.name;
    Entries entries = make();
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(entries[i].first.view(), i == c.owned_at ? owned_text : kProgramText) << c.name;
    }
  }
}

// A chunked table hands out the keys a vector-backed one does, in the same free-list order,
// while its records keep their addresses as it grows, is rebuilt, copied and moved.
TEST(SlotMap, ChunkedTablesKeepAddressesAndMatchTheVectorOnes) {
  using Stable = SlotMap<CellKey, ChunkedRecord>;
  static_assert(Stable::kStable && !SlotMap<CellKey, int>::kStable);
  Stable stable;
  SlotMap<CellKey, int> flat;
  std::vector<std::pair<CellKey, const ChunkedRecord*>> made;
  for (int i = 0; i < 23; ++i) {
    const CellKey key = stable.insert(ChunkedRecord{i});
    ASSERT_EQ(key, flat.insert(i));
    made.emplace_back(key, stable.get(key));
  }
  for (const auto& [key, record] : made) ASSERT_EQ(stable.get(key), record);
  // Dead records across chunk boundaries, removed in one walk and one by one.
  auto dead = [](CellKey key) { return key.idx % 3 == 1 || key.idx == 8; };
  int removed = 0;
  stable.remove_where(dead, [&](const ChunkedRecord&) { ++removed; });
  for (std::uint32_t i = 1; i < flat.slot_count(); ++i) {
    if (dead(CellKey{i, 1})) flat.remove(CellKey{i, 1});
  }
  EXPECT_EQ(removed, 9);
  EXPECT_EQ(stable.len(), flat.len());
  for (const auto& [key, record] : made) {
    EXPECT_EQ(stable.get(key), dead(key) ? nullptr : record) << key.idx;
  }
  for (int i = 0; i < 12; ++i) ASSERT_EQ(stable.insert(ChunkedRecord{100 + i}), flat.insert(i));

  // Rebuilt from its slots (a snapshot read), copied and moved: the same keys and records.
  std::vector<Stable::Slot> slots;
  for (const Stable::Slot& slot : stable.slots()) slots.push_back(slot);
  Stable rebuilt = Stable::from_slots(std::move(slots));
  Stable copy = stable;
  const ChunkedRecord* before_move = stable.get(made[1].first);
  Stable moved = std::move(stable);
  EXPECT_EQ(moved.get(made[1].first), before_move);
  for (std::uint32_t i = 1; i < moved.slot_count(); ++i) {
    const CellKey key{i, moved.slots()[i].version};
    const ChunkedRecord* original = moved.get(key);
    ASSERT_EQ(rebuilt.get(key) != nullptr, original != nullptr) << i;
    ASSERT_EQ(copy.get(key) != nullptr, original != nullptr) << i;
    if (original == nullptr) continue;
    EXPECT_EQ(rebuilt.get(key)->value, original->value);
    EXPECT_EQ(copy.get(key)->value, original->value);
    EXPECT_NE(copy.get(key), original);
  }
  EXPECT_EQ(rebuilt.insert(ChunkedRecord{}), moved.insert(ChunkedRecord{}));
}

// A chunked table's walk goes a chunk at a time: a bound that ends it inside a later chunk, and
// dead records at the first and last slot of chunks, leave it as the vector-backed table is left.
TEST(SlotMap, ChunkedRemoveWhereWithABoundMatchesTheVectorOne) {
  SlotMap<CellKey, ChunkedRecord> stable;
  SlotMap<CellKey, int> flat;
  for (int i = 0; i < 17; ++i) ASSERT_EQ(stable.insert(ChunkedRecord{i}), flat.insert(i));
  // Slots 3, 4, 7, 8, 11 and 12 are dead (chunks of four: the last and first slot of each).
  auto dead = [](CellKey key) { return key.idx % 4 == 0 || key.idx % 4 == 3; };
  std::vector<int> stable_removed;
  std::vector<int> flat_removed;
  stable.remove_where(
      dead, [&](const ChunkedRecord& r) { stable_removed.push_back(r.value); }, 5);
  flat.remove_where(
      dead, [&](const int& r) { flat_removed.push_back(r); }, 5);
  EXPECT_EQ(stable_removed, (std::vector<int>{2, 3, 6, 7, 10}));
  EXPECT_EQ(stable_removed, flat_removed);
  EXPECT_EQ(stable.len(), flat.len());
  EXPECT_TRUE(stable.contains(CellKey{12, 1}));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(stable.insert(ChunkedRecord{i}), flat.insert(i)) << i;
}

// A table's slots for a sweep: per slot from 1, its version (odd: a record, even: vacant) and
// whether its record is marked; the walk's bound is the dead count plus `extra_bound`.
struct SweepLayout {
  const char* name;
  std::uint32_t slots;
  std::function<std::uint32_t(std::uint32_t)> version;
  std::function<bool(std::uint32_t)> marked;
  std::size_t extra_bound;
};

// remove_unmarked leaves a table as removing each unmarked record one by one in slot order
// does: the same records handed over in the same order, the same versions, the same free list
// (the next inserts take the same slots) and every removed record ended.
template <unsigned Bits>
void expect_sweep_matches_removals(const SweepLayout& layout) {
  using Record = SweptRecord<Bits>;
  using Table = SlotMap<CellKey, Record>;
  std::size_t dead = 0;
  std::vector<std::uint32_t> marks(layout.slots + 1, 0);
  Table swept;
  Table one_by_one;
  {
    std::vector<typename Table::Slot> slots(layout.slots + 1);
    for (std::uint32_t i = 1; i <= layout.slots; ++i) {
      typename Table::Slot& slot = slots[i];
      slot.version = layout.version(i);
      if ((slot.version & 1u) == 0) continue;
      slot.record.emplace();
      slot.record->value = static_cast<int>(i);
      if (i % 3 == 0) slot.record->owned.emplace();
      if (layout.marked(i)) {
        marks[i] = slot.version;
      } else {
        ++dead;
      }
    }
    swept = Table::from_slots(slots);
    one_by_one = Table::from_slots(slots);
  }
  std::vector<int> swept_values;
  const std::size_t removed = swept.remove_unmarked(
      marks.data(), [&](const Record& record) { swept_values.push_back(record.value); },
      dead + layout.extra_bound);
  std::vector<int> removed_values;
  for (std::uint32_t i = 1; i <= layout.slots; ++i) {
    const CellKey key{i, one_by_one.slots()[i].version};
    if ((key.version & 1u) == 0 || marks[i] == key.version) continue;
    removed_values.push_back(one_by_one.get(key)->value);
    one_by_one.remove(key);
  }
  EXPECT_EQ(removed, dead);
  EXPECT_EQ(swept_values, removed_values);
  EXPECT_EQ(swept.len(), one_by_one.len());
  int owned_live = 0;
  for (std::uint32_t i = 1; i <= layout.slots; ++i) {
    const CellKey key{i, one_by_one.slots()[i].version};
    ASSERT_EQ(swept.slots()[i].version, key.version) << i;
    if (const Record* record = one_by_one.get(key)) {
      ASSERT_NE(swept.get(key), nullptr) << i;
      EXPECT_EQ(swept.get(key)->value, record->value) << i;
      owned_live += record->owned.has_value() ? 1 : 0;
    }
  }
  EXPECT_EQ(SweptPart::live, 2 * owned_live);
  for (std::uint32_t i = 0; i <= layout.slots; ++i) {
    ASSERT_EQ(swept.insert(Record{}), one_by_one.insert(Record{})) << i;
  }
}

TEST(SlotMap, RemoveUnmarkedMatchesRemovingEachDeadRecordInSlotOrder) {
  const auto none = [](std::uint32_t) { return false; };
  const std::vector<SweepLayout> layouts = {
      {"every record dead: whole groups, chunk ends and a tail", 45,
       [](std::uint32_t) { return 1u; }, none, 0},
      {"vacant slots in unmarked groups", 40,
       [](std::uint32_t i) { return i == 3 || i == 9 || i == 10 || i == 17 || i == 31 ? 2u : 1u; },
       none, 0},
      {"marked records in groups and tails, reused slots", 50,
       [](std::uint32_t i) { return i % 4 == 0 ? 3u : 1u; },
       [](std::uint32_t i) { return i % 7 == 0 || (i >= 44 && i <= 46); }, 0},
      {"the bound ends the walk at the last dead record", 40, [](std::uint32_t) { return 1u; },
       [](std::uint32_t i) { return i > 20; }, 0},
      {"a bound above the dead count walks to the end", 40,
       [](std::uint32_t i) { return i == 38 ? 2u : 1u; },
       [](std::uint32_t i) { return i % 5 == 0; }, 3},
      {"slots at the end of their versions retire instead of being reused", 24,
       [](std::uint32_t i) {
         return i == 2 || i == 12 || i == 20 ? 0xFFFFFFFDu : i == 5 ? 0xFFFFFFFBu : 1u;
       },
       [](std::uint32_t i) { return i == 6; }, 0},
  };
  for (const SweepLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    expect_sweep_matches_removals<0>(layout);
    expect_sweep_matches_removals<4>(layout);
    EXPECT_EQ(SweptPart::live, 0);
  }
}

}  // namespace
}  // namespace quindle::runtime
