// Typed, versioned heap keys: one key type per heap table.
//
// A key is {idx, version}. It names a record only while the table's slot at
// idx is occupied with exactly that version; version 0 never names a record,
// and an optional key stores absence as version 0. Keys of different tables
// are distinct types, so a key of one table cannot look up another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quindle::runtime {

template <class Tag>
struct HeapKey {
  std::uint32_t idx = 0;
  std::uint32_t version = 0;

  /// True when the key can name a record at all (absence is version 0).
  constexpr bool present() const { return version != 0; }
  friend constexpr bool operator==(HeapKey, HeapKey) = default;
};

struct EnvTag {};
struct CellTag {};
struct ObjectTag {};
struct ArrayTag {};
struct MapTag {};
struct SetTag {};
struct IteratorTag {};
struct ClosureTag {};
struct PromiseTag {};

using EnvKey = HeapKey<EnvTag>;
using CellKey = HeapKey<CellTag>;
using ObjectKey = HeapKey<ObjectTag>;
using ArrayKey = HeapKey<ArrayTag>;
using MapKey = HeapKey<MapTag>;
using SetKey = HeapKey<SetTag>;
using IteratorKey = HeapKey<IteratorTag>;
using ClosureKey = HeapKey<ClosureTag>;
using PromiseKey = HeapKey<PromiseTag>;

static_assert(sizeof(EnvKey) == 8);

}  // namespace quindle::runtime

template <class Tag>
struct std::hash<quindle::runtime::HeapKey<Tag>> {
  std::size_t operator()(quindle::runtime::HeapKey<Tag> key) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{key.version} << 32) | key.idx);
  }
};
