// Insertion-ordered hash map from text names to values: the form of
// environment bindings, plain object properties, array and function
// properties, and shape key lists.
//
// Invariants:
// - Entries keep insertion order; replacing a value keeps its position. The
//   language subset has no `delete`: the one removal (an array's own `length`
//   entry, which only restored bytes can hold, when its length is set) keeps
//   the order of the rest and is made only in maps without inline entries.
// - The position of an entry is stable, so callers may address entries by
//   position (environment slots do, without hashing).
// - Small maps are searched linearly; from kIndexFrom entries on (IndexFrom, 8 unless given), a
//   per-map-seeded open-addressing index of positions is kept (a map below
//   kIndexFrom entries has none).
// - The name type is std::string, or a type that converts to std::string_view,
//   compares with one and is made from a std::string (environment bindings
//   use a name that may borrow its text).
// - With InlineEntries above 0, the first entries live inside the map (no allocation for a small
//   map: environments, most of which bind a few names).
// - The index's seed is drawn when the index is first built: most maps never build one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/block_pool.hpp"
#include "runtime/hash_seed.hpp"
#include "runtime/inline_vector.hpp"

namespace quindle::runtime {

template <class V, class Name = std::string, std::size_t InlineEntries = 0,
          std::size_t IndexFrom = 8>
class OrderedMap {
 public:
  using Entry = std::pair<Name, V>;
  // Entry lists on the heap come from the block pool: property maps are made and dropped by
  // the million (object literals), and most lists are a few entries long.
  using Entries = std::conditional_t<InlineEntries == 0, std::vector<Entry, PoolAllocator<Entry>>,
                                     InlineVector<Entry, InlineEntries>>;
  static constexpr std::size_t kIndexFrom = IndexFrom;
  static_assert(IndexFrom >= 1);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entries& entries() const { return entries_; }
  Entry& at(std::size_t position) { return entries_[position]; }
  const Entry& at(std::size_t position) const { return entries_[position]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  /// Position of the name, or -1.
  std::ptrdiff_t position_of(std::string_view name) const {
    if (table_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (same_name(entries_[i].first, name)) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t stored = table_[slot];
      if (stored == 0) return -1;
      if (same_name(entries_[stored - 1].first, name)) {
        return static_cast<std::ptrdiff_t>(stored - 1);
      }
    }
  }
  /// find() that tries the latest entries first: names are unique, so the entry found is the
  /// same, and a name looked up just after it was added is found at once.
  V* find_latest_first(std::string_view name) {
    if (!table_.empty()) return find(name);
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (same_name(entries_[i].first, name)) return &entries_[i].second;
    }
    return nullptr;
  }
  V* find(std::string_view name) {
    auto p = position_of(name);
    return p < 0 ? nullptr : &entries_[static_cast<std::size_t>(p)].second;
  }
  const V* find(std::string_view name) const { return const_cast<OrderedMap*>(this)->find(name); }
  bool contains(std::string_view name) const { return position_of(name) >= 0; }

  /// Inserts or replaces; returns true when the name was new.
  bool insert_or_assign(Name name, V value) {
    if (V* existing = find(name)) {
      *existing = std::move(value);
      return false;
    }
    append_new(std::move(name), std::move(value));
    return true;
  }
  /// Appends a name known to be absent.
  void append_new(Name name, V value) {
    entries_.emplace_back(std::move(name), std::move(value));
    index_last();
  }
  /// append_new() of a copy of `name`, made in its entry (no name made to be moved in), and of
  /// `value` moved straight into it (no value made to be moved in either).
  void append_new_copy(const Name& name, V&& value) {
    entries_.emplace_back(name, std::move(value));
    index_last();
  }
  /// append_new() of a name made in place, into a map with room for it (reserve, or the inline
  /// entries of a fresh map) that stays below kIndexFrom entries with it, so that no index is
  /// kept: no test of the capacity or of the size.
  template <class... ValueArgs>
  [[gnu::always_inline]] void append_new_in_room(Name name, ValueArgs&&... value) {
    entries_.emplace_back_in_room(std::piecewise_construct, std::forward_as_tuple(std::move(name)),
                                  std::forward_as_tuple(std::forward<ValueArgs>(value)...));
  }
  /// append_new_in_room() for several entries in a row: the place of the next entry, where the
  /// caller makes them one after another (names known to be absent) and then counts them in
  /// (appended_in_room), nothing reading the map in between.
  [[gnu::always_inline]] Entry* end_in_room()
    requires(InlineEntries != 0)
  {
    return entries_.end_in_room();
  }
  /// Counts in the entries made from end_in_room() up to `end`.
  [[gnu::always_inline]] void appended_in_room(Entry* end)
    requires(InlineEntries != 0)
  {
    entries_.added_in_room(end);
  }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const { return entries_.capacity(); }
  /// Removes the entry of `name`, keeping the order of the others; false when there is none.
  bool erase(std::string_view name)
    requires(InlineEntries == 0)
  {
    const std::ptrdiff_t position = position_of(name);
    if (position < 0) return false;
    entries_.erase(entries_.begin() + position);
    if (!table_.empty()) rebuild_table();
    return true;
  }

 private:
  // Whether an entry's name is `name`, decided in place: most names searched for differ from
  // the entry's in size or first byte, and a name borrowed from the program is often the very
  // text searched for.
  [[gnu::always_inline]] static bool same_name(const Name& entry_name, std::string_view name) {
    const std::string_view entry(entry_name);
    if (entry.size() != name.size()) return false;
    if (entry.data() == name.data() || entry.empty()) return true;
    return entry[0] == name[0] && std::memcmp(entry.data(), name.data(), entry.size()) == 0;
  }
  std::size_t hash(std::string_view name) const { return hash_text(name, seed_); }
  // Puts the last entry into the index, which is kept from kIndexFrom entries on.
  [[gnu::always_inline]] void index_last() {
    if (entries_.size() >= kIndexFrom) {
      if (table_.size() < entries_.size() * 2) {
        rebuild_table();
      } else {
        place(entries_.size() - 1);
      }
    }
  }
  void place(std::size_t position) {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = hash(std::string_view(entries_[position].first)) & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<std::uint32_t>(position + 1);
  }
  void rebuild_table() {
    if (table_.empty()) seed_ = next_map_seed();
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 4) capacity *= 2;
    table_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  Entries entries_;
  std::vector<std::uint32_t> table_;  // 0 empty, else position + 1
  // Drawn with the first index and read only while there is one: a new map (one per block and
  // call, in an environment) leaves it unset.
  std::uint64_t seed_;
};

}  // namespace quindle::runtime
