// Iterators over strings, arrays, Maps and Sets, their Map and Set cursors, and object spread.
//
// An iterator record holds its source's key and a position; each step reads the source as it is
// then, so an array that grew or a collection with new entries yields them to a finished
// iterator. A step that fails leaves the stored state unchanged.
#include <memory>

#include "runtime/collector.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;

using runtime::IteratorKind;
using runtime::IteratorState;
using runtime::OperandStack;

namespace {

constexpr std::string_view kNotIterable =
    "TypeError: value is not iterable in the supported surface";
constexpr std::string_view kIteratorMissing = "iterator missing";

// The outcome of one step: the value (none when finished) and the state's new cursor.
struct Advance {
  std::optional<Value> value;
  CollectionCursor cursor;
};

Result<Value> new_pair(Runtime& runtime, Value first, Value second) {
  auto pair = runtime::allocate_array_from_values(runtime, {std::move(first), std::move(second)});
  QUINDLE_TRY(pair);
  return Value::array(*pair);
}

Result<Advance> advance_array(Runtime& runtime, IteratorKind kind, runtime::ArrayKey key,
                              std::uint64_t at) {
  const auto* array = runtime.arrays.get(key);
  if (array == nullptr) return runtime_error("array missing");
  if (at >= array->elements.size()) return Advance{std::nullopt, {at, 0}};
  const CollectionCursor next{at + 1, 0};
  const Value index = Value::number(static_cast<double>(at));
  if (kind == IteratorKind::ArrayKeys) return Advance{index, next};
  Value element = array->elements[at].value_or_undefined();
  if (kind == IteratorKind::ArrayValues) return Advance{std::move(element), next};
  auto pair = new_pair(runtime, index, std::move(element));
  QUINDLE_TRY(pair);
  return Advance{std::move(*pair), next};
}

Result<Advance> advance_map(Runtime& runtime, IteratorKind kind, runtime::MapKey key,
                            CollectionCursor cursor) {
  auto entry = map_iterator_advance(runtime, key, cursor);
  QUINDLE_TRY(entry);
  if (!*entry) return Advance{std::nullopt, cursor};
  auto& [entry_key, entry_value] = **entry;
  if (kind == IteratorKind::MapKeys) return Advance{std::move(entry_key), cursor};
  if (kind == IteratorKind::MapValues) return Advance{std::move(entry_value), cursor};
  auto pair = new_pair(runtime, std::move(entry_key), std::move(entry_value));
  QUINDLE_TRY(pair);
  return Advance{std::move(*pair), cursor};
}

Result<Advance> advance_set(Runtime& runtime, IteratorKind kind, runtime::SetKey key,
                            CollectionCursor cursor) {
  auto value = set_iterator_advance(runtime, key, cursor);
  QUINDLE_TRY(value);
  if (!*value) return Advance{std::nullopt, cursor};
  if (kind == IteratorKind::SetValues) return Advance{std::move(**value), cursor};
  auto pair = new_pair(runtime, **value, **value);
  QUINDLE_TRY(pair);
  return Advance{std::move(*pair), cursor};
}

// One step of the iterator `key`. Only the small fields of the state are copied: the text of a
// string iterator is read in place, since that step allocates nothing on the engine heap.
Result<Advance> advance(Runtime& runtime, runtime::IteratorKey key) {
  const auto* record = runtime.iterators.get(key);
  if (record == nullptr) return runtime_error(kIteratorMissing);
  const IteratorState& state = record->state;
  const CollectionCursor cursor{state.position, state.generation};
  switch (state.kind) {
    case IteratorKind::ArrayValues:
    case IteratorKind::ArrayKeys:
    case IteratorKind::ArrayEntries:
      return advance_array(runtime, state.kind, state.array, state.position);
    case IteratorKind::String: {
      // Walks on from the hint (the character before, on the step before) rather than from the
      // start of the text.
      IteratorState& walked = runtime.iterators.get(key)->state;
      const std::string_view text = walked.text;
      const bool hinted = walked.text_hint_char <= walked.position;
      const std::size_t at = runtime::skip_characters(
          text, hinted ? walked.text_hint_byte : 0,
          walked.position - (hinted ? walked.text_hint_char : 0));
      if (at >= text.size()) return Advance{std::nullopt, cursor};
      const std::size_t next = runtime::skip_characters(text, at, 1);
      walked.text_hint_char = walked.position + 1;
      walked.text_hint_byte = next;
      return Advance{Value::string(text.substr(at, next - at)), {walked.position + 1, walked.generation}};
    }
    case IteratorKind::MapEntries:
    case IteratorKind::MapKeys:
    case IteratorKind::MapValues:
      return advance_map(runtime, state.kind, state.map, cursor);
    case IteratorKind::SetEntries:
    case IteratorKind::SetValues:
      return advance_set(runtime, state.kind, state.set, cursor);
  }
  return runtime_error("internal error: entered unreachable code");
}

// The cursor step shared by Maps and Sets: the position of the next live entry, or the entry
// count at the end.
template <class Record, class IsLive>
std::optional<std::uint64_t> next_live_position(const Record& record, CollectionCursor& cursor,
                                                IsLive is_live) {
  if (cursor.generation != record.clear_generation) {
    cursor.position = 0;
    cursor.generation = record.clear_generation;
  }
  const std::uint64_t count = record.entries.size();
  for (std::uint64_t at = cursor.position; at < count; ++at) {
    if (is_live(record.entries[at])) {
      cursor.position = at + 1;
      return at;
    }
  }
  cursor.position = count;
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::pair<Value, Value>>> map_iterator_advance(const Runtime& runtime,
                                                                    runtime::MapKey key,
                                                                    CollectionCursor& cursor) {
  using Entry = std::optional<std::pair<Value, Value>>;
  const auto* map = runtime.maps.get(key);
  if (map == nullptr) return runtime_error("map missing");
  auto at = next_live_position(
      *map, cursor, [](const runtime::MapEntry& entry) { return entry.key.has_value(); });
  if (!at) return Entry();
  const auto& entry = map->entries[*at];
  return Entry(std::pair<Value, Value>(*entry.key, entry.value));
}

Result<std::optional<Value>> set_iterator_advance(const Runtime& runtime, runtime::SetKey key,
                                                  CollectionCursor& cursor) {
  const auto* set = runtime.sets.get(key);
  if (set == nullptr) return runtime_error("set missing");
  auto at = next_live_position(*set, cursor,
                               [](const runtime::MaybeValue& entry) { return entry.has_value(); });
  if (!at) return std::optional<Value>();
  return std::optional<Value>(*set->entries[*at]);
}

namespace {

// The step of a Set values, or Map keys or values, iterator in place: the value (undefined at the
// end) and the cursor, moved as next_live_position moves it, stored as iterator_next stores them.
template <class Record, class IsLive, class Read>
void step_collection_iterator(const Record& record, IteratorState& state, OperandStack& stack,
                              IsLive is_live, Read read) {
  CollectionCursor cursor{state.position, state.generation};
  const auto at = next_live_position(record, cursor, is_live);
  state.position = cursor.position;
  state.generation = cursor.generation;
  // The iterator value on top owns no storage: the step's value is written over it.
  if (at) {
    stack.replace_top_owning_nothing(read(record.entries[*at]));
  } else {
    stack.back().overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
  }
  stack.push_owning_nothing(runtime::ValueTag::Bool, at ? 0 : 1);
}

// The [first, second] array of an entries step, made as allocate_array makes it when its charge
// fits the limits without a collection (the same record, charge, totals and count); none,
// having changed nothing, otherwise.
std::optional<Value> fitting_pair(Runtime& runtime, const Value& first, const Value& second) {
  // array_bytes of the pair: the record and two elements with their values' bytes.
  const std::uint64_t size = runtime::kArrayRecordBytes + 2 * runtime::kArrayElementBytes +
                             runtime::counted_value_bytes(first) +
                             runtime::counted_value_bytes(second);
  if (!runtime::fits_without_collection(runtime, size, 1)) return std::nullopt;
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.array_allocations, 1);
  runtime::add_allocations_to_totals(runtime, size, 1);
  // The record made in its slot, the elements then made in it.
  const auto [key, array] = runtime.arrays.emplace_record();
  array->accounted_bytes = size;
  std::vector<runtime::MaybeValue>& elements = array->elements.storage();
  elements.reserve(2);
  elements.emplace_back(first);
  elements.emplace_back(second);
  return Value::array(key);
}

// The step of a Map or Set entries iterator in place when its pair fits (fitting_pair): the
// pair (undefined at the end) and the cursor, stored as iterator_next stores them. False,
// having changed nothing, when the pair does not fit.
template <class Record, class IsLive, class Pair>
bool step_entries_iterator(const Record& record, IteratorState& state, OperandStack& stack,
                           IsLive is_live, Pair pair) {
  CollectionCursor cursor{state.position, state.generation};
  const auto at = next_live_position(record, cursor, is_live);
  Value value;
  if (at) {
    std::optional<Value> made = pair(record.entries[*at]);
    if (!made) return false;
    value = std::move(*made);
  }
  state.position = cursor.position;
  state.generation = cursor.generation;
  // The iterator value on top owns no storage, nor does the pair (an array) or undefined.
  stack.replace_top_owning_nothing(value);
  stack.push_owning_nothing(runtime::ValueTag::Bool, at ? 0 : 1);
  return true;
}

// The Set and Map part of step_array_iterator_in_place, kept out of line: the array part is
// small enough to be inlined where the dispatch loop calls it.
[[gnu::noinline]] bool step_collection_iterator_in_place(Runtime& runtime, IteratorState& state,
                                                         OperandStack& stack) {
  switch (state.kind) {
    case IteratorKind::SetEntries: {
      const auto* set = runtime.sets.get(state.set);
      if (set == nullptr) return false;
      return step_entries_iterator(
          *set, state, stack,
          [](const runtime::MaybeValue& entry) { return entry.has_value(); },
          [&runtime](const runtime::MaybeValue& entry) {
            return fitting_pair(runtime, *entry, *entry);
          });
    }
    case IteratorKind::MapEntries: {
      const auto* map = runtime.maps.get(state.map);
      if (map == nullptr) return false;
      return step_entries_iterator(
          *map, state, stack,
          [](const runtime::MapEntry& entry) { return entry.key.has_value(); },
          [&runtime](const runtime::MapEntry& entry) {
            return fitting_pair(runtime, *entry.key, entry.value);
          });
    }
    case IteratorKind::SetValues: {
      const auto* set = runtime.sets.get(state.set);
      if (set == nullptr) return false;
      step_collection_iterator(
          *set, state, stack, [](const runtime::MaybeValue& entry) { return entry.has_value(); },
          [](const runtime::MaybeValue& entry) -> const Value& { return *entry; });
      return true;
    }
    case IteratorKind::MapKeys:
    case IteratorKind::MapValues: {
      const auto* map = runtime.maps.get(state.map);
      if (map == nullptr) return false;
      const bool keys = state.kind == IteratorKind::MapKeys;
      step_collection_iterator(
          *map, state, stack, [](const runtime::MapEntry& entry) { return entry.key.has_value(); },
          [keys](const runtime::MapEntry& entry) -> const Value& {
            return keys ? *entry.key : entry.value;
          });
      return true;
    }
    case IteratorKind::String: {
      // advance's step of a string iterator (walked on from its hint; the character's string is
      // no engine record), stored as iterator_next stores it.
      const std::string_view text = state.text;
      const bool hinted = state.text_hint_char <= state.position;
      const std::size_t at = runtime::skip_characters(
          text, hinted ? state.text_hint_byte : 0,
          state.position - (hinted ? state.text_hint_char : 0));
      if (at >= text.size()) {
        stack.back().overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
        stack.push_owning_nothing(runtime::ValueTag::Bool, 1);
        return true;
      }
      const std::size_t next = runtime::skip_characters(text, at, 1);
      state.text_hint_char = state.position + 1;
      state.text_hint_byte = next;
      state.position += 1;
      // The iterator value on top owns no storage: the character's string takes its place.
      std::construct_at(&stack.back(), Value::string(text.substr(at, next - at)));
      stack.push_owning_nothing(runtime::ValueTag::Bool, 0);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool step_array_iterator_in_place(Runtime& runtime, OperandStack& stack) {
  if (stack.empty() || !stack.back().is_iterator()) return false;
  runtime::IteratorRecord* record = runtime.iterators.get(stack.back().as_iterator());
  if (record == nullptr) return false;
  IteratorState& state = record->state;
  if (state.kind != IteratorKind::ArrayValues && state.kind != IteratorKind::ArrayKeys) {
    return step_collection_iterator_in_place(runtime, state, stack);
  }
  const auto* array = runtime.arrays.get(state.array);
  if (array == nullptr) return false;
  // The cursor moves as advance_array moves it: past the element, or onto the end. The
  // iterator value on top owns no storage: the step's value is written over it.
  const std::uint64_t at = state.position;
  state.generation = 0;
  Value& top = stack.back();
  if (at >= array->elements.size()) {
    top.overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
    stack.push_owning_nothing(runtime::ValueTag::Bool, 1);
    return true;
  }
  state.position = at + 1;
  const runtime::MaybeValue& element = array->elements[at];
  if (state.kind == IteratorKind::ArrayKeys) {
    top.overwrite_number(static_cast<double>(at));
  } else if (element.has_value()) {
    stack.replace_top_owning_nothing(*element);
  } else {
    top.overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
  }
  stack.push_owning_nothing(runtime::ValueTag::Bool, 0);
  return true;
}

Result<Value> new_source_iterator(Runtime& runtime, IteratorKind kind, runtime::ArrayKey array,
                                  runtime::MapKey map, runtime::SetKey set,
                                  std::uint64_t generation) {
  IteratorState fields;
  fields.kind = kind;
  fields.array = array;
  fields.map = map;
  fields.set = set;
  fields.generation = generation;
  const std::uint64_t bytes = runtime::iterator_bytes(fields);
  if (!runtime::fits_without_collection(runtime, bytes, 1)) {
    auto key = runtime::allocate_iterator(runtime, std::move(fields));
    QUINDLE_TRY(key);
    return Value::iterator(*key);
  }
  // The record allocate_iterator makes, charged as it charges one that fits, made in its slot.
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, record] = runtime.iterators.emplace_record();
  IteratorState& state = record->state;
  state.kind = kind;
  state.array = array;
  state.map = map;
  state.set = set;
  state.generation = generation;
  record->accounted_bytes = bytes;
  return Value::iterator(key);
}

std::optional<std::pair<Value, bool>> step_iterator_without_allocation(Runtime& runtime,
                                                                       const Value& iterator) {
  using Step = std::optional<std::pair<Value, bool>>;
  if (!iterator.is_iterator()) return Step();
  runtime::IteratorRecord* record = runtime.iterators.get(iterator.as_iterator());
  if (record == nullptr) return Step();
  IteratorState& state = record->state;
  // The cursor moves as the general step moves it, and is stored as iterator_next stores it.
  // The step's value is made where it is answered (no assignment of values).
  const auto step_collection = [&state](const auto& collection, auto is_live, auto read) {
    CollectionCursor cursor{state.position, state.generation};
    const auto at = next_live_position(collection, cursor, is_live);
    state.position = cursor.position;
    state.generation = cursor.generation;
    if (!at) return Step(std::in_place, Value(), true);
    return Step(std::in_place, read(collection.entries[*at]), false);
  };
  switch (state.kind) {
    case IteratorKind::ArrayValues:
    case IteratorKind::ArrayKeys: {
      const auto* array = runtime.arrays.get(state.array);
      if (array == nullptr) return Step();
      const std::uint64_t at = state.position;
      state.generation = 0;
      if (at >= array->elements.size()) return Step(std::in_place, Value(), true);
      state.position = at + 1;
      if (state.kind == IteratorKind::ArrayKeys) {
        return Step(std::in_place, Value::number(static_cast<double>(at)), false);
      }
      return Step(std::in_place, array->elements[at].value_or_undefined(), false);
    }
    case IteratorKind::SetValues: {
      const auto* set = runtime.sets.get(state.set);
      if (set == nullptr) return Step();
      return step_collection(
          *set, [](const runtime::MaybeValue& entry) { return entry.has_value(); },
          [](const runtime::MaybeValue& entry) { return *entry; });
    }
    case IteratorKind::MapKeys:
    case IteratorKind::MapValues: {
      const auto* map = runtime.maps.get(state.map);
      if (map == nullptr) return Step();
      const bool keys = state.kind == IteratorKind::MapKeys;
      return step_collection(
          *map, [](const runtime::MapEntry& entry) { return entry.key.has_value(); },
          [keys](const runtime::MapEntry& entry) { return keys ? *entry.key : entry.value; });
    }
    default:
      return Step();
  }
}

bool create_iterator_in_place(Runtime& runtime, OperandStack& stack,
                              const runtime::GcTrigger& trigger) {
  if (stack.empty() || trigger.fires(runtime)) return false;
  Value& source = stack.back();
  IteratorKind kind;
  std::uint64_t generation = 0;
  switch (source.tag()) {
    case runtime::ValueTag::Array:
      kind = IteratorKind::ArrayValues;
      break;
    case runtime::ValueTag::Map: {
      const auto* map = runtime.maps.get(source.as_map());
      if (map == nullptr) return false;
      kind = IteratorKind::MapEntries;
      generation = map->clear_generation;
      break;
    }
    case runtime::ValueTag::Set: {
      const auto* set = runtime.sets.get(source.as_set());
      if (set == nullptr) return false;
      kind = IteratorKind::SetValues;
      generation = set->clear_generation;
      break;
    }
    default:
      return false;
  }
  IteratorState fields;
  fields.kind = kind;
  const std::uint64_t bytes = runtime::iterator_bytes(fields);
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  // The record create_iterator makes (new_source_iterator's, made in its slot).
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, record] = runtime.iterators.emplace_record();
  IteratorState& state = record->state;
  state.kind = kind;
  if (kind == IteratorKind::ArrayValues) {
    state.array = source.as_array();
  } else if (kind == IteratorKind::MapEntries) {
    state.map = source.as_map();
  } else {
    state.set = source.as_set();
  }
  state.generation = generation;
  record->accounted_bytes = bytes;
  // The source's value names a record and owns nothing: the iterator takes its place.
  source = Value::iterator(key);
  return true;
}

Result<Value> create_iterator(Runtime& runtime, const Value& value) {
  // The source stays reachable through the caller; the new record traces it once inserted.
  switch (value.tag()) {
    case runtime::ValueTag::String:
      break;
    case runtime::ValueTag::Array:
      // A stale array key is reported by the first step.
      return new_source_iterator(runtime, IteratorKind::ArrayValues, value.as_array(), {}, {}, 0);
    case runtime::ValueTag::Map: {
      const auto* map = runtime.maps.get(value.as_map());
      if (map == nullptr) return runtime_error("map missing");
      return new_source_iterator(runtime, IteratorKind::MapEntries, {}, value.as_map(), {},
                                 map->clear_generation);
    }
    case runtime::ValueTag::Set: {
      const auto* set = runtime.sets.get(value.as_set());
      if (set == nullptr) return runtime_error("set missing");
      return new_source_iterator(runtime, IteratorKind::SetValues, {}, {}, value.as_set(),
                                 set->clear_generation);
    }
    case runtime::ValueTag::Iterator:
      return value;  // iterating an iterator continues it
    default:
      return runtime_error(kNotIterable);
  }
  IteratorState state;
  state.kind = IteratorKind::String;
  state.text = std::string(value.text());
  auto key = runtime::allocate_iterator(runtime, std::move(state));
  QUINDLE_TRY(key);
  return Value::iterator(*key);
}

namespace {

// Whether a step of this kind makes a [key, value] pair array (an engine allocation).
bool makes_entry_pairs(IteratorKind kind) {
  return kind == IteratorKind::ArrayEntries || kind == IteratorKind::MapEntries ||
         kind == IteratorKind::SetEntries;
}

// Stores a step's cursor in the iterator and answers its value, or the end.
Result<std::pair<Value, bool>> finish_step(Runtime& runtime, runtime::IteratorKey key,
                                           Advance& step) {
  auto* stored = runtime.iterators.get(key);
  if (stored == nullptr) return runtime_error(kIteratorMissing);
  stored->state.position = step.cursor.position;
  stored->state.generation = step.cursor.generation;
  if (!step.value) return std::pair<Value, bool>(Value::undefined(), true);
  return std::pair<Value, bool>(std::move(*step.value), false);
}

}  // namespace

Result<std::pair<Value, bool>> iterator_next(Runtime& runtime, const Value& iterator) {
  if (!iterator.is_iterator()) return runtime_error("value is not an iterator");
  const runtime::IteratorKey key = iterator.as_iterator();
  const auto* record = runtime.iterators.get(key);
  if (record == nullptr) return runtime_error(kIteratorMissing);
  if (!makes_entry_pairs(record->state.kind)) {
    // A step that allocates nothing cannot collect: the iterator needs no root.
    auto step = advance(runtime, key);
    QUINDLE_TRY(step);
    return finish_step(runtime, key, *step);
  }
  // The caller may hold the iterator only in this argument: an entry array allocated by the
  // step may collect, and the iterator keeps its source alive.
  runtime::NativeRootScope roots(runtime);
  roots.hold(iterator);
  auto step = advance(runtime, key);
  QUINDLE_TRY(step);
  return finish_step(runtime, key, *step);
}

}  // namespace quindle::vm
