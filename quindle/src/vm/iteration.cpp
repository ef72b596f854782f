// Iteration over strings, arrays, Maps and Sets, and the spreads of array and object literals.
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/instruction_support.hpp"

namespace quindle::vm {

using runtime::IteratorKind;
using runtime::IteratorState;

namespace {

struct Advance {
  std::optional<Value> value;  // none: finished
  std::uint64_t position = 0;
};

Result<Advance> advance(Runtime& runtime, const IteratorState& state) {
  const std::uint64_t at = state.position;
  switch (state.kind) {
    case IteratorKind::ArrayValues:
    case IteratorKind::ArrayKeys:
    case IteratorKind::ArrayEntries: {
      const auto* array = runtime.arrays.get(state.array);
      if (array == nullptr) return runtime_error("array missing");
      if (at >= array->elements.size()) return Advance{std::nullopt, at};
      Value element = array->elements[at].value_or_undefined();
      if (state.kind == IteratorKind::ArrayValues) return Advance{std::move(element), at + 1};
      if (state.kind == IteratorKind::ArrayKeys) {
        return Advance{Value::number(static_cast<double>(at)), at + 1};
      }
      auto pair = runtime::allocate_array_from_values(
          runtime, {Value::number(static_cast<double>(at)), std::move(element)});
      QUINDLE_TRY(pair);
      return Advance{Value::array(*pair), at + 1};
    }
    case IteratorKind::String: {
      auto ch = runtime::string_char_slice_at(state.text, at);
      if (!ch) return Advance{std::nullopt, at};
      return Advance{Value::string(*ch), at + 1};
    }
    case IteratorKind::MapEntries:
    case IteratorKind::MapKeys:
    case IteratorKind::MapValues: {
      const auto* map = runtime.maps.get(state.map);
      if (map == nullptr) return runtime_error("map missing");
      std::uint64_t next = state.generation == map->clear_generation ? at : map->entries.size();
      while (next < map->entries.size() && !map->entries[next].key.has_value()) ++next;
      if (next >= map->entries.size()) return Advance{std::nullopt, next};
      Value key = *map->entries[next].key;
      Value value = map->entries[next].value;
      if (state.kind == IteratorKind::MapKeys) return Advance{std::move(key), next + 1};
      if (state.kind == IteratorKind::MapValues) return Advance{std::move(value), next + 1};
      auto pair = runtime::allocate_array_from_values(runtime, {std::move(key), std::move(value)});
      QUINDLE_TRY(pair);
      return Advance{Value::array(*pair), next + 1};
    }
    case IteratorKind::SetEntries:
    case IteratorKind::SetValues: {
      const auto* set = runtime.sets.get(state.set);
      if (set == nullptr) return runtime_error("set missing");
      std::uint64_t next = state.generation == set->clear_generation ? at : set->entries.size();
      while (next < set->entries.size() && !set->entries[next].has_value()) ++next;
      if (next >= set->entries.size()) return Advance{std::nullopt, next};
      Value value = *set->entries[next];
      if (state.kind == IteratorKind::SetValues) return Advance{std::move(value), next + 1};
      auto pair = runtime::allocate_array_from_values(runtime, {value, value});
      QUINDLE_TRY(pair);
      return Advance{Value::array(*pair), next + 1};
    }
  }
  return runtime_error("internal error: entered unreachable code");
}

}  // namespace

Result<Value> create_iterator(Runtime& runtime, const Value& value) {
  IteratorState state;
  switch (value.tag()) {
    case runtime::ValueTag::String:
      state.kind = IteratorKind::String;
      state.text = std::string(value.text());
      break;
    case runtime::ValueTag::Array:
      state.kind = IteratorKind::ArrayValues;
      state.array = value.as_array();
      break;
    case runtime::ValueTag::Map: {
      const auto* map = runtime.maps.get(value.as_map());
      if (map == nullptr) return runtime_error("map missing");
      state.kind = IteratorKind::MapEntries;
      state.map = value.as_map();
      state.generation = map->clear_generation;
      break;
    }
    case runtime::ValueTag::Set: {
      const auto* set = runtime.sets.get(value.as_set());
      if (set == nullptr) return runtime_error("set missing");
      state.kind = IteratorKind::SetValues;
      state.set = value.as_set();
      state.generation = set->clear_generation;
      break;
    }
    case runtime::ValueTag::Iterator:
      return value;
    default:
      return runtime_error("TypeError: value is not iterable in the supported surface");
  }
  auto key = runtime::allocate_iterator(runtime, std::move(state));
  QUINDLE_TRY(key);
  return Value::iterator(*key);
}

Result<std::pair<Value, bool>> iterator_next(Runtime& runtime, const Value& iterator) {
  if (!iterator.is_iterator()) return runtime_error("value is not an iterator");
  const auto* record = runtime.iterators.get(iterator.as_iterator());
  if (record == nullptr) return runtime_error("iterator missing");
  IteratorState state = record->state;
  runtime::NativeRootScope roots(runtime);
  roots.hold(iterator);
  auto step = advance(runtime, state);
  QUINDLE_TRY(step);
  auto* stored = runtime.iterators.get(iterator.as_iterator());
  if (stored == nullptr) return runtime_error("iterator missing");
  stored->state.position = step->position;
  if (!step->value) return std::pair<Value, bool>(Value::undefined(), true);
  return std::pair<Value, bool>(std::move(*step->value), false);
}

Status extend_array(Runtime& runtime, const Value& array, const Value& iterable) {
  if (!array.is_array()) return runtime_error("array builder target is not an array");
  runtime::NativeRootScope roots(runtime);
  roots.hold(array);
  roots.hold(iterable);
  auto iterator = create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  roots.hold(*iterator);
  while (true) {
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
    auto step = iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    if (step->second) return Status();
    QUINDLE_TRY(runtime::array_push_value(runtime, array.as_array(), std::move(step->first)));
  }
}

Status object_spread(Runtime& runtime, const Value& target, const Value& source) {
  if (source.is_nullish()) return Status();
  std::vector<std::pair<std::string, Value>> entries;
  if (source.is_object()) {
    const auto* object = runtime.objects.get(source.as_object());
    if (object == nullptr) return runtime_error("object missing");
    for (const auto& name : runtime::ordered_own_keys(object->properties)) {
      if (const Value* value = runtime::find_object_property(object->properties, name)) {
        entries.emplace_back(name, *value);
      }
    }
  } else if (source.is_array()) {
    const auto* array = runtime.arrays.get(source.as_array());
    if (array == nullptr) return runtime_error("array missing");
    for (std::size_t i = 0; i < array->elements.size(); ++i) {
      if (array->elements[i].has_value()) {
        entries.emplace_back(std::to_string(i), *array->elements[i]);
      }
    }
  } else if (source.is_string() || source.is_number() || source.is_bool()) {
    return Status();
  } else {
    return runtime_error(
        "TypeError: object spread currently only supports plain objects and arrays");
  }
  if (!target.is_object()) return runtime_error("object missing");
  runtime::NativeRootScope roots(runtime);
  for (const auto& entry : entries) roots.hold(entry.second);
  auto* object = runtime.objects.get(target.as_object());
  if (object == nullptr) return runtime_error("object missing");
  std::uint64_t before = runtime::object_bytes(*object);
  for (auto& [name, value] : entries) {
    runtime::insert_object_property(object->properties, std::move(name), std::move(value));
  }
  return runtime::adjust_object_accounting(runtime, target.as_object(), before,
                                           runtime::object_bytes(*object));
}

}  // namespace quindle::vm
