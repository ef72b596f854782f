// The accounting change of a record whose owned value bytes change, taken where it stands when
// it needs no collection: the dispatch loop's stores use it so that a string written into a
// binding cell needs no adjuster call.
#pragma once

#include <cstdint>

#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// Moves a record from `accounted_bytes` to the figure its adjuster gives when values owning
/// `removed` counted bytes are replaced by values owning `added`: the same heap total, trigger
/// counter and record figure, when the change releases bytes or its charge fits the limits
/// without a collection. False, having changed nothing, in every other case (a charge that may
/// collect or fail, an underflow or an overflow), which the adjuster carries out and words.
[[gnu::always_inline]] inline bool adjust_in_place(Runtime& runtime, std::uint64_t& accounted_bytes,
                                                   std::uint64_t removed, std::uint64_t added) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t old_bytes = accounted_bytes;
  if (old_bytes < removed) return false;
  const std::uint64_t base = old_bytes - removed;
  if (base > kMax - added) return false;
  const std::uint64_t new_bytes = base + added;
  if (new_bytes > old_bytes) {
    if (!fits_without_collection(runtime, new_bytes - old_bytes, 0)) return false;
    saturating_add(runtime.bytes_since_gc, new_bytes - old_bytes);
  }
  runtime.heap_bytes_in_use = runtime.heap_bytes_in_use + new_bytes - old_bytes;
  accounted_bytes = new_bytes;
  return true;
}

}  // namespace quindle::runtime
