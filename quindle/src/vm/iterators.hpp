// Cursor steps over Map and Set entry lists, shared by iterators and the collection builtins.
//
// A cursor is a position in the entry list and the `clear_generation` it belongs to. Deleted
// markers are skipped; a cursor of an older generation (the collection was cleared since)
// restarts at position 0 of the current generation.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {
class GcTrigger;
}  // namespace quindle::runtime

namespace quindle::vm {

using base::Result;

struct CollectionCursor {
  std::uint64_t position = 0;
  std::uint64_t generation = 0;
};

/// Copies of the next live entry's key and value at or after the cursor, which moves just past
/// it; nothing at the end (the cursor then stands at the entry count). "map missing".
Result<std::optional<std::pair<runtime::Value, runtime::Value>>> map_iterator_advance(
    const runtime::Runtime& runtime, runtime::MapKey map, CollectionCursor& cursor);
/// The same for a Set: a copy of the next live value. "set missing".
Result<std::optional<runtime::Value>> set_iterator_advance(const runtime::Runtime& runtime,
                                                           runtime::SetKey set,
                                                           CollectionCursor& cursor);

/// IteratorNext of an array values or keys iterator, of a Map or Set iterator, or of a string
/// iterator, on top of `stack`, done in place: the iterator is replaced by the value and the done flag, as the
/// general step leaves them. False, having changed nothing, for every other iterator, for a
/// source that is missing (the general step words that), and for an entries step whose pair
/// does not fit the limits without a collection.
bool step_array_iterator_in_place(runtime::Runtime& runtime, runtime::OperandStack& stack);

/// CreateIterator of an array, Map or Set on top of `stack`, done in place after the collection
/// trigger: the value is replaced by the iterator create_iterator makes of it (the same record,
/// charge and totals). False, having changed nothing, for every other value, for a source that
/// is missing, when the trigger fires and when the record does not fit the limits without a
/// collection (the general step then takes it).
bool create_iterator_in_place(runtime::Runtime& runtime, runtime::OperandStack& stack,
                              const runtime::GcTrigger& trigger);

/// The iterator record runtime::allocate_iterator makes of a state with these fields (every
/// kind but String, whose text this does not take): the same record, charge and totals.
Result<runtime::Value> new_source_iterator(runtime::Runtime& runtime, runtime::IteratorKind kind,
                                           runtime::ArrayKey array, runtime::MapKey map,
                                           runtime::SetKey set, std::uint64_t generation);

/// iterator_next of an array values or keys, Set values, or Map keys or values iterator (steps
/// that allocate nothing): the step's value and done flag, the cursor stored as iterator_next
/// stores it. None, having changed nothing, for every other iterator and for a source that is
/// missing (iterator_next words those).
std::optional<std::pair<runtime::Value, bool>> step_iterator_without_allocation(
    runtime::Runtime& runtime, const runtime::Value& iterator);

}  // namespace quindle::vm
