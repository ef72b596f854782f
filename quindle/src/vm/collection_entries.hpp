// Entry services of Map and Set records that construction and iteration need: insertion with
// SameValueZero keys, release of unused reserved room, size hints of iterables, and key/value
// pairs read from entry arrays.
//
// Invariants kept by insertion: live entries keep their positions; a new key goes right after
// the last live entry (reusing a deleted marker there); the lookup index is either empty or maps
// every live key to its position; `accounted_bytes` follows every change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;
using base::Status;

/// Adds `key` with `value`, or replaces the value of an equal (SameValueZero) key in place.
/// A key -0 is stored as +0.
Status map_insert(runtime::Runtime& runtime, runtime::MapKey map, runtime::Value key,
                  runtime::Value value);
/// Adds `value` when the Set does not hold an equal (SameValueZero) value yet.
Status set_insert(runtime::Runtime& runtime, runtime::SetKey set, runtime::Value value);

/// A copy of the entry whose key equals `key` (SameValueZero), or nothing. "map missing".
Result<std::optional<runtime::MapEntry>> map_lookup(runtime::Runtime& runtime, runtime::MapKey map,
                                                    const runtime::Value& key);
/// Whether the Set holds a value equal to `value`. "set missing".
Result<bool> set_contains(runtime::Runtime& runtime, runtime::SetKey set,
                          const runtime::Value& value);
/// What Map.prototype.get or has, or Set.prototype.has (`method`), answers for a receiver of
/// its kind and the key: the lookup alone, without the calls' counts. None, having changed
/// nothing, for any other method or receiver and when the lookup fails (the builtin words it).
std::optional<runtime::Value> collection_read(runtime::Runtime& runtime,
                                              runtime::BuiltinFunctionId method,
                                              const runtime::Value& receiver,
                                              const runtime::Value& key);
/// What Map.prototype.set (`args`: key, value), Set.prototype.add, or Map.prototype.delete or
/// Set.prototype.delete (`args`: key), `method`, answers for a receiver of its kind, its work
/// done, when that work can neither fail nor collect: its charge fits the limits as it is and it
/// builds no index from the entries. None, having changed nothing, for any other method or
/// receiver and otherwise (the builtin then does the work). The calls' counts are the caller's.
std::optional<runtime::Value> collection_update(runtime::Runtime& runtime,
                                                runtime::BuiltinFunctionId method,
                                                const runtime::Value& receiver,
                                                std::span<const runtime::Value> args);
/// Empties the slot of an equal key in place (positions never move); false when absent.
Result<bool> map_delete_entry(runtime::Runtime& runtime, runtime::MapKey map,
                              const runtime::Value& key);
Result<bool> set_delete_entry(runtime::Runtime& runtime, runtime::SetKey set,
                              const runtime::Value& value);
/// Drops every slot and the index and starts a new clear generation, so live cursors restart.
Status map_clear_entries(runtime::Runtime& runtime, runtime::MapKey map);
Status set_clear_entries(runtime::Runtime& runtime, runtime::SetKey set);

/// The Set key of a Set receiver; any other value gives "TypeError: Set.prototype.<method>
/// called on incompatible receiver" (the receiver check of the Set methods and the direct paths).
Result<runtime::SetKey> expect_set_receiver(runtime::Value receiver, std::string_view method);

/// Removes the deleted markers at the end of the entry list and gives their bytes back.
Status compact_map_entries(runtime::Runtime& runtime, runtime::MapKey map);
Status compact_set_entries(runtime::Runtime& runtime, runtime::SetKey set);

/// The number of characters of a string, the length of an array, the size of a Map or Set;
/// nothing for every other value.
Result<std::optional<std::uint64_t>> iterable_size_hint(const runtime::Runtime& runtime,
                                                        const runtime::Value& value);

/// The first and second element of an array (missing ones undefined); any other value fails
/// with the Runtime error `message`.
Result<std::pair<runtime::Value, runtime::Value>> entry_pair_from_value(
    const runtime::Runtime& runtime, const runtime::Value& element, std::string_view message);

/// Insertion when the caller knows where the live entries end: every entry at or after `fill`
/// is a deleted marker (a collection under construction that no script can reach yet). Lets a
/// constructor fill its reserved room without scanning the markers for every element. `fill`
/// moves past a new entry.
Status map_insert_at_fill(runtime::Runtime& runtime, runtime::MapKey map, runtime::Value key,
                          runtime::Value value, std::uint64_t& fill);
Status set_insert_at_fill(runtime::Runtime& runtime, runtime::SetKey set, runtime::Value value,
                          std::uint64_t& fill);

}  // namespace quindle::vm
