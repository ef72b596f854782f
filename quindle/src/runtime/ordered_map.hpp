// Insertion-ordered hash map from text names to values: the form of
// environment bindings, plain object properties, array and function
// properties, and shape key lists.
//
// Invariants:
// - Entries keep insertion order; replacing a value keeps its position; there
//   is no removal (the language subset has no `delete`).
// - The position of an entry is stable, so callers may address entries by
//   position (environment slots do, without hashing).
// - Small maps are searched linearly; from kIndexFrom entries on, a
//   per-map-seeded open-addressing index of positions is kept.
// - The name type is std::string, or a type that converts to std::string_view,
//   compares with one and is made from a std::string (environment bindings
//   use a name that may borrow its text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/hash_seed.hpp"

namespace quindle::runtime {

template <class V, class Name = std::string>
class OrderedMap {
 public:
  using Entry = std::pair<Name, V>;
  static constexpr std::size_t kIndexFrom = 8;

  OrderedMap() : seed_(next_map_seed()) {}

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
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
        if (entries_[i].first == name) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t stored = table_[slot];
      if (stored == 0) return -1;
      if (entries_[stored - 1].first == name) return static_cast<std::ptrdiff_t>(stored - 1);
    }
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
    if (entries_.size() >= kIndexFrom) {
      if (table_.size() < entries_.size() * 2) {
        rebuild_table();
      } else {
        place(entries_.size() - 1);
      }
    }
  }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const { return entries_.capacity(); }

 private:
  std::size_t hash(std::string_view name) const { return hash_text(name, seed_); }
  void place(std::size_t position) {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = hash(std::string_view(entries_[position].first)) & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<std::uint32_t>(position + 1);
  }
  void rebuild_table() {
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 4) capacity *= 2;
    table_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> table_;  // 0 empty, else position + 1
  std::uint64_t seed_;
};

}  // namespace quindle::runtime
