// Map and Set storage: collection keys and the lazily built index.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

#include "runtime/collection_storage.hpp"
#include "runtime/heap_accounting.hpp"

namespace quindle::runtime {
namespace {

// Each pair is checked through the key objects and through the functions that work on bare values,
// and the two routes have to agree on equality, hash and key bytes. If they drifted apart, an
// entry stored under one hash could be missed by a lookup that computes another.
TEST(CollectionKey, SameValueZero) {
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  // The equal pairs are values whose representations may differ: 0.0 and -0.0 differ in the sign
  // bit, and the bigint zeros differ in both sign and word count. The unequal ones mostly share
  // contents and differ in kind, such as the closure and the object both made from {4, 2}, so a
  // comparison of the payload alone would fail here.
  const Case cases[] = {
      {"NaN", Value::number(NAN), Value::number(std::sqrt(-1.0)), true},
      {"zeros", Value::number(0.0), Value::number(-0.0), true},
      {"string vs host function", Value::string("f"), Value::host_function("f"), false},
      {"strings", Value::string("ab"), Value::string("ab"), true},
      {"objects", Value::object({1, 1}), Value::object({1, 3}), false},
      {"object vs array", Value::object({1, 1}), Value::array({1, 1}), false},
      {"resolvers of two promises",
       Value::builtin(BuiltinFunctionId::PromiseResolveFunction, {1, 1}),
       Value::builtin(BuiltinFunctionId::PromiseResolveFunction, {2, 1}), false},
      {"bigint zeros", Value::bigint(0, {}), Value::bigint(1, {0}), true},
      {"bigint sign", Value::bigint(1, {5}), Value::bigint(-1, {5}), false},
      {"bool", Value::boolean(true), Value::number(1), false},
      {"empty string vs undefined", Value::string(""), Value(), false},
      {"empty strings", Value::string(""), Value::string(std::string()), true},
      {"long texts differing at the end", Value::string(std::string(40, 'a') + "b"),
       Value::string(std::string(40, 'a') + "c"), false},
      {"numbers", Value::number(2.5), Value::number(5.0 / 2), true},
      {"infinity vs NaN", Value::number(INFINITY), Value::number(NAN), false},
      {"null vs undefined", Value::null(), Value(), false},
      {"a promise resolver and its promise", Value::builtin(BuiltinFunctionId::PromiseResolveFunction, {1, 1}),
       Value::promise({1, 1}), false},
      {"a closure and an object of one slot", Value::closure({4, 2}), Value::object({4, 2}), false},
  };
  for (const Case& c : cases) {
    CollectionKey a = collection_key_of(c.a), b = collection_key_of(c.b);
    EXPECT_EQ(a == b, c.equal) << c.name;
    // Only equal pairs must share a hash; two unequal keys may collide, so nothing is demanded of
    // their hashes.
    if (c.equal) {
      EXPECT_EQ(CollectionKeyHash{}(a), CollectionKeyHash{}(b)) << c.name;
    }
    // Lookups read the hash and the comparison from the value without making its key.
    EXPECT_EQ(collection_key_matches(a, c.b), c.equal) << c.name;
    EXPECT_EQ(collection_key_matches(b, c.a), c.equal) << c.name;
    // A value has to match its own key even when it is NaN, for which the language's == is false.
    EXPECT_TRUE(collection_key_matches(a, c.a)) << c.name;
    EXPECT_EQ(collection_value_hash(c.a), CollectionKeyHash{}(a)) << c.name;
    EXPECT_EQ(collection_value_hash(c.b), CollectionKeyHash{}(b)) << c.name;
    // The index compares the key stored in an entry with the one looked up.
    EXPECT_EQ(collection_values_match(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(collection_values_match(c.b, c.a), c.equal) << c.name;
    EXPECT_TRUE(collection_values_match(c.a, c.a)) << c.name;
    EXPECT_EQ(collection_value_key_bytes(c.a), collection_key_bytes(a)) << c.name;
    EXPECT_EQ(collection_value_key_bytes(c.b), collection_key_bytes(b)) << c.name;
  }
}

// The position the index of `set` holds for `value`, or CollectionIndex::kNone.
std::uint64_t index_position(const SetObject& set, const Value& value) {
  return set.index.find(collection_value_hash(value), [&](std::uint64_t p) {
    return collection_values_match(*set.entries[p], value);
  });
}

// The entries are pushed directly, so the live count and the index stay unset until the caller
// runs rebuild_map_index.
MapObject map_with(int count) {
  MapObject map;
  for (int i = 0; i < count; ++i) map.entries.push_back({MaybeValue(Value::number(i)), Value()});
  return map;
}

// The index appears at 32 live entries and costs 40 bytes for each of these number keys. With 31
// entries the record is 120 + 31 * 64 = 2104 bytes; the thirty-second brings it to 120 + 2048 +
// 1280 = 3448.
TEST(CollectionStorage, IndexFromThirtyTwoLiveEntries) {
  MapObject map = map_with(31);
  rebuild_map_index(map);
  EXPECT_EQ(map.size, 31u);
  EXPECT_TRUE(map.index.empty());
  EXPECT_EQ(map_object_bytes(map), 120u + 31 * 64);
  map.entries.push_back({MaybeValue(Value::number(31)), Value()});
  rebuild_map_index(map);
  EXPECT_EQ(map.index.size(), 32u);
  EXPECT_EQ(map.index_bytes, 32u * 40);
  EXPECT_EQ(map_object_bytes(map), 120u + 32 * 64 + 32 * 40);
  // The vector still holds 32 entries, but the threshold counts live ones, so the rebuild drops
  // the index.
  map.entries[0].key.reset();  // deleted markers never enter the index
  rebuild_map_index(map);
  EXPECT_EQ(map.size, 31u);
  EXPECT_TRUE(map.index.empty());
}

TEST(CollectionStorage, RebuildRecountsStringKeysAndPositions) {
  SetObject set;
  for (int i = 0; i < 40; ++i) set.entries.emplace_back(Value::string("k" + std::to_string(i)));
  // This shares its text with the string at position 1 but is a different key. It still counts as
  // a string key and adds its two text bytes to the index.
  set.entries.emplace_back(Value::host_function("k1"));
  // An empty entry stands for a deletion: it keeps position 41 but adds nothing to the live count
  // or the index.
  set.entries.emplace_back();
  rebuild_set_index(set);
  EXPECT_EQ(set.size, 41u);
  EXPECT_EQ(set.string_key_count, 41u);
  EXPECT_EQ(set.index.size(), 41u);
  EXPECT_EQ(index_position(set, Value::host_function("k1")), 40u);
  EXPECT_EQ(index_position(set, Value::string("k1")), 1u);
  EXPECT_EQ(index_position(set, Value::string("k40")), CollectionIndex::kNone);
  // 41 keys at 40 bytes, plus text: k0 to k9 take 2 bytes each, k10 to k39 take 3, and the host
  // function's k1 takes 2, which makes 1752.
  EXPECT_EQ(set.index_bytes, 41u * 40 + 10 * 2 + 30 * 3 + 2);
  EXPECT_EQ(set_entry_bytes(set.entries.back()), 32u);
}

// Mixed insertions, moves and removals (removals shift probe runs back) checked after every step
// against a reference map, over keys of every kind. The index names positions of `slots`, where
// the keys sit as they sit in a record's entries.
TEST(CollectionIndex, AgreesWithAReferenceMapThroughInsertsAndRemovals) {
  // A fixed seed makes each run repeat the same steps, so a failing step number can be reproduced.
  std::mt19937 random(7);
  // The remainder of n by 4 picks the kind, and distinct n give distinct keys. Bigints alternate
  // in sign: 3 is negative, 7 positive, 11 negative again.
  auto key_value = [](unsigned n) {
    switch (n % 4) {
      case 0:
        return Value::number(n);
      case 1:
        return Value::string("key number " + std::to_string(n));
      case 2:
        return Value::object({n, 1});
      default:
        return Value::bigint(n % 8 == 3 ? -1 : 1, {n});
    }
  };
  // Slots are only appended, so a position once given out keeps its value, and at() throws if the
  // index ever offers one out of range.
  std::vector<Value> slots;
  CollectionIndex index;
  std::unordered_map<CollectionKey, std::uint64_t, CollectionKeyHash> reference;
  auto find = [&](const Value& value) {
    return index.find(collection_value_hash(value), [&](std::uint64_t p) {
      return collection_values_match(slots.at(p), value);
    });
  };
  for (int step = 0; step < 20000; ++step) {
    const unsigned n = random() % 700;
    const Value value = key_value(n);
    const CollectionKey key = collection_key_of(value);
    const std::uint64_t hash = collection_value_hash(value);
    const std::uint64_t held = find(value);
    const auto expected = reference.find(key);
    ASSERT_EQ(held == CollectionIndex::kNone, expected == reference.end()) << step;
    // About a third of the steps remove, so with 700 possible keys the index settles near two
    // thirds full of them and keeps seeing both hits and misses.
    if (random() % 3 == 0) {
      if (held != CollectionIndex::kNone) {
        EXPECT_TRUE(index.erase(hash, held)) << step;
      }
      reference.erase(key);
      // Erasing again must report false, both for a position just removed and for kNone when the
      // key was absent from the start.
      EXPECT_FALSE(index.erase(hash, held)) << step;
    } else {
      // A new slot for the key: a present key moves to it.
      slots.push_back(value);
      const std::uint64_t position = slots.size() - 1;
      // Inserting a present key as absent would leave two positions for it, so the held position
      // is replaced instead.
      if (held != CollectionIndex::kNone) {
        index.move(hash, held, position);
      } else {
        index.insert_absent(hash, position);
      }
      reference.insert_or_assign(key, position);
    }
    // The full comparison costs 700 lookups, so it runs every 500 steps and then after each of the
    // last 99.
    if (step % 500 == 0 || step > 19900) {
      ASSERT_EQ(index.size(), reference.size()) << step;
      for (unsigned probe = 0; probe < 700; ++probe) {
        const Value v = key_value(probe);
        const auto wanted = reference.find(collection_key_of(v));
        const std::uint64_t found = find(v);
        ASSERT_EQ(found == CollectionIndex::kNone, wanted == reference.end())
            << step << " " << probe;
        if (found != CollectionIndex::kNone) {
          EXPECT_EQ(found, wanted->second);
        }
      }
      // Lookups alone could miss a leftover position that no probe reaches. The walk requires each
      // position to be the latest one of a key still present, and their number to match.
      std::size_t walked = 0;
      index.for_each_position([&](std::uint64_t position) {
        EXPECT_EQ(reference.at(collection_key_of(slots.at(position))), position);
        ++walked;
      });
      EXPECT_EQ(walked, reference.size());
    }
  }
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(find(Value::number(1)), CollectionIndex::kNone);
  EXPECT_FALSE(index.erase(collection_value_hash(Value::number(1)), 0));
}

}  // namespace
}  // namespace quindle::runtime
