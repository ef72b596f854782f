// Collection keys: the normalized SameValueZero identity of a value, used by
// the lookup index of Map and Set records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/hash_seed.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

/// A key mirrors the Value variants: every NaN is one key, -0 is +0, texts
/// compare by content (String and HostFunction stay distinct), heap variants
/// by key, builtins by identity (and settled promise), BigInts by value.
struct CollectionKey {
  ValueTag tag = ValueTag::Undefined;
  bool nan = false;
  std::uint8_t builtin = 0;
  std::uint64_t bits = 0;  // number bits, boolean, heap key (version << 32 | idx)
  std::string text;        // String / HostFunction
  int bigint_sign = 0;
  std::vector<std::uint64_t> bigint_magnitude;

  friend bool operator==(const CollectionKey&, const CollectionKey&) = default;
};

/// A fast unkeyed hash of the key's content.
struct CollectionKeyHash {
  std::size_t operator()(const CollectionKey& key) const noexcept;
};

namespace collection_key_detail {
inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}
/// Seeded per process: the bucket of a key cannot be foreseen by the script that chooses it.
inline std::uint64_t index_seed() {
  static const std::uint64_t seed = process_hash_seed();
  return seed;
}
/// The hash of a key without text or BigInt magnitude, from its fields (the sign term of a key
/// that is no BigInt included).
inline std::uint64_t hash_of_fields(ValueTag tag, std::uint64_t bits, std::uint8_t builtin,
                                    bool nan) {
  return mix(index_seed() ^ mix(static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull ^ bits ^
                                (std::uint64_t{builtin} << 56) ^ (nan ? 0x5555 : 0))) ^
         1;
}
/// The key bits of a number: none for NaN and the zeros.
inline std::uint64_t number_bits(double d) {
  return d != d || d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d);
}
std::uint64_t value_hash_of_other(const Value& value);
bool key_matches_other(const CollectionKey& key, const Value& value);
}  // namespace collection_key_detail

/// CollectionKeyHash of collection_key_of(value), read from the value without making the key.
inline std::uint64_t collection_value_hash(const Value& value) {
  namespace detail = collection_key_detail;
  if (value.is_number()) {
    const double d = value.as_number();
    return detail::hash_of_fields(ValueTag::Number, detail::number_bits(d), 0, d != d);
  }
  return detail::value_hash_of_other(value);
}
/// Whether `key` equals collection_key_of(value), read from the value without making the key.
inline bool collection_key_matches(const CollectionKey& key, const Value& value) {
  if (key.tag != value.tag()) return false;
  if (value.is_number()) {
    const double d = value.as_number();
    return d != d ? key.nan : !key.nan && key.bits == collection_key_detail::number_bits(d);
  }
  return collection_key_detail::key_matches_other(key, value);
}

namespace collection_key_detail {
bool values_match_other(const Value& stored, const Value& probe);
std::uint64_t bigint_key_bytes(const Value& value);
}  // namespace collection_key_detail

/// Whether collection_key_of(stored) equals collection_key_of(probe), read from the values.
inline bool collection_values_match(const Value& stored, const Value& probe) {
  if (stored.tag() != probe.tag()) return false;
  if (probe.is_number()) {
    const double a = stored.as_number();
    const double b = probe.as_number();
    if (a != a || b != b) return a != a && b != b;
    return collection_key_detail::number_bits(a) == collection_key_detail::number_bits(b);
  }
  return collection_key_detail::values_match_other(stored, probe);
}

/// collection_key_bytes of collection_key_of(value), read from the value.
inline std::uint64_t collection_value_key_bytes(const Value& value) {
  if (value.has_text()) return value.as_engine_string().byte_length();
  if (value.tag() != ValueTag::BigInt) return 0;
  return collection_key_detail::bigint_key_bytes(value);
}

/// The lookup index of a Map or Set record: the collection key of every live key mapped to the
/// position of its slot.
///
/// The index owns no keys: it holds positions, and a lookup compares the key stored at a
/// candidate position (the caller reads it from the record's entries). Layout: a power-of-two
/// table of 8-byte probe slots, at most half full; a slot holds the position plus one (0 marks a
/// free slot) in its low 32 bits and the low 32 bits of the key's hash above them. The stored
/// hash bits give the slot's home, so a removal or a regrowth needs no key; a lookup mostly reads
/// one slot and then the one entry it names, and a miss is mostly answered by the slot alone.
/// Linear probing; a removal shifts the rest of its probe run back (no tombstones).
class CollectionIndex {
 public:
  /// What find answers for a key the index does not hold.
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  /// Positions the index can hold (below 2^32 - 1), and the keys it can hold (2^31, so that
  /// its table stays within 2^32 slots).
  static constexpr std::uint64_t kMaxPosition = 0xFFFFFFFEu;
  static constexpr std::size_t kMaxCount = std::size_t{1} << 31;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  /// The position of the key whose hash is `hash` and that `is_key(position)` accepts, or kNone.
  /// `is_key` is asked only about positions whose slot carries the key's hash bits.
  template <class IsKey>
  std::uint64_t find(std::uint64_t hash, const IsKey& is_key) const {
    if (count_ == 0) return kNone;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kNone;
      if ((slot & ~kPositionMask) == tag) {
        // The hash bits have sorted out all but a few keys: the key decides.
        const std::uint64_t position = (slot & kPositionMask) - 1;
        if (is_key(position)) return position;
      }
    }
  }
  /// Enters a key that the index does not hold, whose hash is `hash`, with `position`;
  /// std::length_error past kMaxPosition or kMaxCount.
  void insert_absent(std::uint64_t hash, std::uint64_t position);
  /// Moves the key at `from`, whose hash is `hash`, to `position`.
  void move(std::uint64_t hash, std::uint64_t from, std::uint64_t position);
  /// Removes the key at `position`, whose hash is `hash`; answers whether the index held it.
  bool erase(std::uint64_t hash, std::uint64_t position);
  /// Removes every entry and gives back the memory.
  void clear();
  /// Makes room for `count` entries without regrowing.
  void reserve(std::size_t count);
  /// Moves every entry to the position `f(position)` answers for its own, each key keeping its
  /// slot (a slot's place depends on the key's hash alone). False as soon as `f` answers kNone
  /// for one, the entries before it already moved: the caller then rebuilds the index.
  template <class F>
  bool move_positions(F&& f) {
    if (count_ == 0) return true;
    for (std::uint64_t& slot : slots_) {
      if (slot == 0) continue;
      const std::uint64_t position = f((slot & kPositionMask) - 1);
      if (position == kNone || position > kMaxPosition) return false;
      slot = (slot & ~kPositionMask) | (position + 1);
    }
    return true;
  }
  /// Calls `f(position)` for every entry, in no particular order: nothing may depend on it.
  template <class F>
  void for_each_position(F&& f) const {
    if (count_ == 0) return;
    for (const std::uint64_t slot : slots_)
      if (slot != 0) f((slot & kPositionMask) - 1);
  }

 private:
  static constexpr std::uint64_t kPositionMask = 0xFFFFFFFFu;

  static std::uint64_t tag_of(std::uint64_t hash) { return hash << 32; }
  // The home slot of a stored slot's key, from the hash bits it carries.
  static std::size_t home_of(std::uint64_t slot, std::size_t mask) {
    return static_cast<std::size_t>(slot >> 32) & mask;
  }
  // The probe slot that holds `position`, whose key's hash is `hash`, or kNone.
  std::size_t slot_of(std::uint64_t hash, std::uint64_t position) const;
  void grow_to(std::size_t slot_count);

  std::vector<std::uint64_t> slots_;  // empty, or a power of two at least twice count_
  std::size_t count_ = 0;
};

/// The collection key of a value. Never fails.
CollectionKey collection_key_of(const Value& value);

/// Heap bytes of an index key, counted as value bytes count them.
std::uint64_t collection_key_bytes(const CollectionKey& key);

}  // namespace quindle::runtime
