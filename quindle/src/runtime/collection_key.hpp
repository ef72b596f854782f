// Collection keys: the normalized SameValueZero identity of a value, used by
// the lookup index of Map and Set records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

/// The collection key of a value. Never fails.
CollectionKey collection_key_of(const Value& value);

/// Heap bytes of an index key, counted as value bytes count them.
std::uint64_t collection_key_bytes(const CollectionKey& key);

}  // namespace quindle::runtime
