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

/// The lookup index of a Map or Set record: the collection key of every live key mapped to the
/// position of its slot.
///
/// Layout: the keys (owned copies) and positions sit in a dense list, beside each key's hash; a
/// power-of-two table of 8-byte probe slots, at most half full, points into that list. A slot
/// holds the list place plus one (0 marks a free slot) in its low 40 bits and the top bits of
/// the key's hash above them, so a lookup mostly reads one slot and then one list entry, and a
/// miss is mostly answered by the slot alone. Linear probing; a removal shifts the rest of its
/// probe run back (no tombstones) and moves the last list entry into the freed place.
/// Iterating walks the dense list, in no particular order: nothing may depend on it.
class CollectionIndex {
 public:
  using Entry = std::pair<CollectionKey, std::uint64_t>;
  using const_iterator = const Entry*;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }

  /// The entry of `key`, or end().
  const_iterator find(const CollectionKey& key) const {
    if (entries_.empty()) return end();
    const std::size_t place = place_of(CollectionKeyHash{}(key), [&](const CollectionKey& k) {
      return k == key;
    });
    return place == kNone ? end() : entries_.data() + place;
  }
  /// The entry of the collection key of `value`, whose collection_value_hash is `hash`, or end().
  const_iterator find_value(const Value& value, std::uint64_t hash) const {
    if (entries_.empty()) return end();
    const std::size_t place =
        place_of(hash, [&](const CollectionKey& k) { return collection_key_matches(k, value); });
    return place == kNone ? end() : entries_.data() + place;
  }
  /// The position of `key`; throws std::out_of_range when it is absent.
  const std::uint64_t& at(const CollectionKey& key) const;
  /// Enters `key` with `position`, or moves a present key to `position`.
  void insert_or_assign(CollectionKey key, std::uint64_t position);
  /// Enters `key`, which the caller has just looked up and found absent, with `position`.
  void insert_absent(CollectionKey key, std::uint64_t position) {
    const std::uint64_t hash = CollectionKeyHash{}(key);
    insert_absent(std::move(key), hash, position);
  }
  /// The same for a key whose hash the caller has.
  void insert_absent(CollectionKey key, std::uint64_t hash, std::uint64_t position);
  /// Removes `key`; answers how many entries were removed (0 or 1).
  std::size_t erase(const CollectionKey& key);
  /// The same for the collection key of `value`, whose collection_value_hash is `hash`.
  std::size_t erase_value(const Value& value, std::uint64_t hash);
  /// Removes every entry and gives back the memory.
  void clear();
  /// Makes room for `count` entries without regrowing.
  void reserve(std::size_t count);

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr unsigned kPlaceBits = 40;
  static constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << kPlaceBits) - 1;

  static std::uint64_t tag_of(std::uint64_t hash) { return hash & ~kPlaceMask; }
  // The dense-list place of the key whose hash is `hash` and that `is_key` accepts, or kNone.
  template <class IsKey>
  std::size_t place_of(std::uint64_t hash, const IsKey& is_key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kNone;
      if ((slot & ~kPlaceMask) == tag) {
        const std::size_t place = static_cast<std::size_t>((slot & kPlaceMask) - 1);
        // The tag has sorted out all but about one key in sixteen million: the key decides.
        if (is_key(entries_[place].first)) return place;
      }
    }
  }
  // Removes the entry at dense-list place `place`.
  void erase_place(std::size_t place);
  // The probe slot that holds dense-list place `place`.
  std::size_t slot_of_place(std::size_t place) const;
  void grow_to(std::size_t slot_count);

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> hashes_;  // hashes_[k] is the hash of entries_[k].first
  std::vector<std::uint64_t> slots_;   // empty, or a power of two at least twice entries_
};

/// The collection key of a value. Never fails.
CollectionKey collection_key_of(const Value& value);

/// Heap bytes of an index key, counted as value bytes count them.
std::uint64_t collection_key_bytes(const CollectionKey& key);

}  // namespace quindle::runtime
