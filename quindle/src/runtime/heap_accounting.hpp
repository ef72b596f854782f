// Allocation and heap accounting: size formulas, the charge against the
// limits, the allocators, the adjusters and the recomputation after a load.
//
// Protocol: every record is sized, charged (charge_allocation; may collect)
// and only then inserted. While a record is being charged it is not yet in a
// table, so the allocators register it as in flight and the collector traces
// it: the values a new record holds survive a collection during its own
// charge. Anything else native code still needs must be reachable or held in
// a NativeRootScope before it allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

// ---- Size formulas ----
/// The fixed terms of the environment and cell formulas: an environment record, one binding
/// entry (plus its name's bytes), a cell record (plus its value's bytes).
inline constexpr std::uint64_t kEnvironmentRecordBytes = 96;
inline constexpr std::uint64_t kBindingEntryBytes = 32;
inline constexpr std::uint64_t kCellRecordBytes = 48;
/// The fixed terms of the array and object formulas: an array record, one element slot (plus
/// its value's bytes), an object record of no extra kind data, one property entry (plus its
/// name's and value's bytes).
inline constexpr std::uint64_t kArrayRecordBytes = 104;
inline constexpr std::uint64_t kArrayElementBytes = 32;
inline constexpr std::uint64_t kObjectRecordBytes = 168;
inline constexpr std::uint64_t kPropertyEntryBytes = 56;
std::uint64_t environment_bytes(const Environment& env);
std::uint64_t cell_bytes(const Value& value);
std::uint64_t property_entry_bytes(std::string_view name, const Value& value);
std::uint64_t object_properties_bytes(const ObjectProperties& properties);
std::uint64_t object_kind_bytes(const ObjectKind& kind);
std::uint64_t object_bytes(const HeapObject& object);
std::uint64_t plain_properties_bytes(const PlainProperties& properties);
std::uint64_t array_bytes(const ArrayObject& array);
std::uint64_t map_entry_bytes(const MapEntry& entry);
std::uint64_t set_entry_bytes(const MaybeValue& entry);
std::uint64_t collection_key_entry_bytes(const CollectionKey& key);
std::uint64_t map_object_bytes(const MapObject& map);
std::uint64_t set_object_bytes(const SetObject& set);
std::uint64_t iterator_bytes(const IteratorState& state);
std::uint64_t closure_bytes(const Closure& closure);
/// The fixed term of the closure formula.
inline constexpr std::uint64_t kClosureRecordBytes = 160;
/// closure_bytes of a closure with this name and receiver and no own properties (every new one),
/// without the closure.
inline std::uint64_t new_closure_bytes(const std::optional<std::string>& name,
                                       const Value& captured_this) {
  return kClosureRecordBytes + (name ? name->size() : 0) + counted_value_bytes(captured_this);
}
/// The fixed term of the promise formula.
inline constexpr std::uint64_t kPromiseRecordBytes = 192;
std::uint64_t promise_state_bytes(const PromiseState& state);
std::uint64_t promise_reaction_bytes(const PromiseReaction& reaction);
std::uint64_t promise_driver_bytes(const std::optional<PromiseDriver>& driver);
std::uint64_t settled_value_bytes(const SettledResult& result);
std::uint64_t promise_bytes(const PromiseObject& promise);
std::uint64_t shape_bytes(const std::vector<std::string>& names);
/// The part of a promise's accounted size that its driver accounts for.
std::uint64_t promise_extra_bytes(const PromiseObject& promise);

// ---- Charge and allocators ----

/// Checks that `bytes` and `count` more fit the limits, collecting once if
/// not; adds nothing. Limit errors "allocation budget exhausted", "heap limit exceeded".
base::Status charge_allocation(Runtime& runtime, std::uint64_t bytes, std::uint64_t count);
/// The common case of a charge, decided without the general steps: no stress mode, and both
/// figures fit their limits without overflow, so charging them can neither collect nor fail.
inline bool fits_without_collection(const Runtime& runtime, std::uint64_t bytes,
                                    std::uint64_t count) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t live = runtime.live_allocations;
  const std::uint64_t used = runtime.heap_bytes_in_use;
  return !runtime.collect_every_allocation && live <= kMax - count && used <= kMax - bytes &&
         live + count <= runtime.limits.allocation_budget &&
         used + bytes <= runtime.limits.heap_limit_bytes;
}
/// Adds `count` records of `bytes` in all to the totals and the collection trigger's counters,
/// for records inserted after fits_without_collection held for them.
inline void add_allocations_to_totals(Runtime& runtime, std::uint64_t bytes, std::uint64_t count) {
  runtime.heap_bytes_in_use += bytes;
  runtime.live_allocations += count;
  saturating_add(runtime.bytes_since_gc, bytes);
  saturating_add(runtime.allocations_since_gc, count);
}
/// The Limit error "heap limit exceeded".
base::EngineError heap_limit_exceeded_error();

base::Result<EnvKey> allocate_environment(Runtime& runtime, EnvKey parent);
/// allocate_environment when the record fits the limits without a collection: the same record,
/// charge and totals, its key stored in `key`. Null, having changed nothing, otherwise.
///
/// The record's address answers, not an optional key: in the dispatch loop an optional is built
/// in memory and read back wider than its flag was written, which stalls the load.
inline Environment* try_allocate_environment(Runtime& runtime, EnvKey parent, EnvKey& key) {
  if (!fits_without_collection(runtime, kEnvironmentRecordBytes, 1)) return nullptr;
  add_allocations_to_totals(runtime, kEnvironmentRecordBytes, 1);
  const auto [made, env] = runtime.envs.emplace_record();
  env->parent = parent;
  env->accounted_bytes = kEnvironmentRecordBytes;
  env->names_borrowed = true;  // no binding yet
  key = made;
  return env;
}
base::Result<CellKey> allocate_cell(Runtime& runtime, Value value, bool is_mutable,
                                    bool initialized);
/// An uninitialized binding cell, with `env_added` more bytes charged to `env`, when both fit
/// the limits without a collection (and no collection is forced at every allocation); nothing
/// changes otherwise, and the caller allocates the cell and adjusts the environment in turn.
/// Answers the new cell's address, its key stored in `key`; null when nothing changed. (An
/// address rather than an optional key, as try_allocate_environment answers.)
inline Cell* try_allocate_binding_cell(Runtime& runtime, Environment& env, bool is_mutable,
                                       std::uint64_t env_added, CellKey& key) {
  // The cell's charge and the environment's growth both fit without a collection, so taking
  // them together leaves every figure where the two separate steps would.
  // An uninitialized cell holds undefined, which owns no counted bytes.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t cell_size = kCellRecordBytes;
  if (env_added > kMax - cell_size || env.accounted_bytes > kMax - env_added ||
      !fits_without_collection(runtime, cell_size + env_added, 1)) {
    return nullptr;
  }
  // The cell and the environment's growth added to the totals at once: the sum does not
  // overflow (tested above), so that the saturating counter ends where two additions leave it.
  add_allocations_to_totals(runtime, cell_size + env_added, 1);
  const auto [made, cell] = runtime.cells.emplace_record();  // undefined, uninitialized
  cell->accounted_bytes = cell_size;
  cell->is_mutable = is_mutable;
  env.accounted_bytes += env_added;
  key = made;
  return cell;
}
base::Result<ObjectKey> allocate_object(Runtime& runtime, ObjectProperties properties,
                                        ObjectKind kind);
/// An Ordinary object with Shaped properties, sharing a shape with every
/// object of the same key list.
base::Result<ObjectKey> allocate_object_with_properties(Runtime& runtime, PlainProperties map);
base::Result<ArrayKey> allocate_array(Runtime& runtime, std::vector<MaybeValue> elements,
                                      PlainProperties properties);
base::Result<ArrayKey> allocate_array_from_values(Runtime& runtime, std::vector<Value> values);
base::Result<ClosureKey> allocate_closure(Runtime& runtime, std::uint64_t function_id, EnvKey env,
                                          Value captured_this);
base::Result<PromiseKey> allocate_promise(Runtime& runtime, PromiseState state);
base::Result<IteratorKey> allocate_iterator(Runtime& runtime, IteratorState state);
/// Stores a Map or Set record already sized by its caller (constructors).
base::Result<MapKey> allocate_map(Runtime& runtime, MapObject map);
base::Result<SetKey> allocate_set(Runtime& runtime, SetObject set);

base::Status array_push_value(Runtime& runtime, ArrayKey array, MaybeValue value);
/// Charges the growth before the element list changes (index <= 4294967294).
base::Status array_set_element(Runtime& runtime, ArrayKey array, std::uint64_t index, Value value);
base::Status store_promise_driver(Runtime& runtime, PromiseKey promise, PromiseDriver driver);

// ---- Adjusters: the caller describes the change (removed, added bytes) ----
/// An adjuster's change to a record's `accounted` size and the totals, when it can neither
/// collect nor fail: the size does not grow, or its growth fits the limits without a collection.
/// False, having changed nothing, otherwise (the adjuster then words the failure or charges).
inline bool try_adjust_without_collection(Runtime& runtime, std::uint64_t& accounted,
                                          std::uint64_t removed, std::uint64_t added) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t old_bytes = accounted;
  if (old_bytes < removed || old_bytes - removed > kMax - added) return false;
  const std::uint64_t new_bytes = old_bytes - removed + added;
  if (new_bytes > old_bytes) {
    if (!fits_without_collection(runtime, new_bytes - old_bytes, 0)) return false;
    saturating_add(runtime.bytes_since_gc, new_bytes - old_bytes);
  }
  runtime.heap_bytes_in_use = runtime.heap_bytes_in_use + new_bytes - old_bytes;
  accounted = new_bytes;
  return true;
}
base::Status adjust_environment_accounting(Runtime& runtime, EnvKey env, std::uint64_t added);
base::Status adjust_cell_accounting(Runtime& runtime, CellKey key, std::uint64_t removed,
                                    std::uint64_t added);
base::Status adjust_object_accounting(Runtime& runtime, ObjectKey key, std::uint64_t removed,
                                      std::uint64_t added);
base::Status adjust_array_accounting(Runtime& runtime, ArrayKey key, std::uint64_t removed,
                                     std::uint64_t added);
base::Status adjust_map_accounting(Runtime& runtime, MapKey key, std::uint64_t removed,
                                   std::uint64_t added);
base::Status adjust_set_accounting(Runtime& runtime, SetKey key, std::uint64_t removed,
                                   std::uint64_t added);
base::Status adjust_closure_accounting(Runtime& runtime, ClosureKey key, std::uint64_t removed,
                                       std::uint64_t added);
base::Status adjust_promise_accounting(Runtime& runtime, PromiseKey key, std::uint64_t removed,
                                       std::uint64_t added);

/// Rebuilds shapes, every record's size and the totals from the records
/// alone (after a snapshot load); compares them with the limits.
base::Status recompute_heap_accounting(Runtime& runtime);

/// Debug verifier of the accounting invariants: every record's
/// accounted_bytes equals its formula and the totals equal the sums over the
/// records and the shape table (a fresh runtime's uncharged globals
/// environment excepted). Returns the first mismatch found, or nothing.
std::optional<std::string> verify_heap_accounting(Runtime& runtime);

/// Shape key names of shaped properties, in order.
std::vector<std::string> shape_names(const ObjectShape& shape);

}  // namespace quindle::runtime
