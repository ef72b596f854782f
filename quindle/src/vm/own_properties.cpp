// Own-property enumeration for the Object builtins, and object spread (the CopyDataProperties
// instruction) built on it.
#include "vm/own_properties.hpp"

#include <array>

#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/instruction_support.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
using base::Status;
namespace {

using runtime::Value;

constexpr std::string_view kSpreadOnlyPlain =
    "TypeError: object spread currently only supports plain objects and arrays";

std::vector<std::string> index_keys(std::uint64_t count) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) keys.push_back(std::to_string(i));
  return keys;
}

void append(std::vector<std::string>& keys, std::vector<std::string> more) {
  if (keys.empty()) {
    keys = std::move(more);
    return;
  }
  keys.insert(keys.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

/// The keys of a function's side object, if it has one.
Result<std::vector<std::string>> side_object_keys(const runtime::Runtime& runtime,
                                                  const runtime::ObjectKey* side) {
  if (side == nullptr) return std::vector<std::string>();
  const auto* object = runtime.objects.get(*side);
  if (object == nullptr) return object_missing_error();
  return runtime::ordered_own_keys(object->properties);
}

const runtime::ObjectKey* builtin_side_object(const runtime::Runtime& runtime,
                                              const runtime::BuiltinIdentity& identity) {
  for (const auto& [owner, key] : runtime.builtin_function_objects) {
    if (owner == identity) return &key;
  }
  return nullptr;
}

Result<std::vector<std::string>> listed_keys(runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case runtime::ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return object_missing_error();
      std::vector<std::string> keys;
      if (const auto* wrapper = std::get_if<runtime::StringObjectKind>(&object->kind)) {
        keys = index_keys(runtime::string_char_count(wrapper->text));
      }
      append(keys, runtime::ordered_own_keys(object->properties));
      return keys;
    }
    case runtime::ValueTag::Array: {
      const auto* array = runtime.arrays.get(value.as_array());
      if (array == nullptr) return array_missing_error();
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < array->elements.size(); ++i) {
        if (array->elements[i].has_value()) keys.push_back(std::to_string(i));
      }
      // Index keys and named keys are charged apart.
      QUINDLE_TRY(charge_instruction_budget(runtime, keys.size()));
      array = runtime.arrays.get(value.as_array());
      if (array == nullptr) return array_missing_error();
      append(keys, runtime::ordered_own_property_entries(array->properties));
      return keys;
    }
    case runtime::ValueTag::Closure: {
      const auto* closure = runtime.closures.get(value.as_closure());
      if (closure == nullptr) return runtime_error("closure missing");
      return runtime::ordered_own_property_entries(closure->properties);
    }
    case runtime::ValueTag::BuiltinFunction:
      return side_object_keys(runtime,
                              builtin_side_object(runtime, runtime::builtin_identity_of(value)));
    case runtime::ValueTag::HostFunction:
      return side_object_keys(runtime, runtime.host_function_objects.find(value.text()));
    default:
      return runtime_error(kObjectHelpersOnlyPlain);
  }
}

// Stores one spread property into the plain properties of the Ordinary object `object`, as
// set_property does for a value that is not a function: a replacement of the same accounted size
// in place, else the store and then the adjuster's change of the record's size. False when that
// change must be charged by the adjuster (which may collect), with `removed` and `added` set.
bool store_spread_property(Runtime& runtime, runtime::HeapObject& object, std::string_view name,
                           Value value, std::uint64_t& removed, std::uint64_t& added) {
  auto& properties = *std::get_if<runtime::PlainProperties>(&object.properties);
  // The entry sizes of property_entry_bytes, the values' bytes read in place.
  const std::uint64_t fixed = runtime::kPropertyEntryBytes + name.size();
  const std::uint64_t value_bytes = runtime::counted_value_bytes(value);
  removed = 0;
  added = fixed + value_bytes;
  if (Value* existing = properties.find(name)) {
    const std::uint64_t bytes = runtime::counted_value_bytes(*existing);
    if (bytes == value_bytes && object.accounted_bytes >= fixed + bytes) {
      *existing = std::move(value);
      return true;
    }
    removed = fixed + bytes;
    *existing = std::move(value);
  } else {
    properties.append_new(std::string(name), std::move(value));
  }
  return runtime::try_adjust_without_collection(runtime, object.accounted_bytes, removed, added);
}

}  // namespace

Result<bool> copy_properties_in_storage_order(Runtime& runtime, const Value& target,
                                              const Value& source) {
  if (!target.is_object() || !source.is_object() || target.as_object() == source.as_object()) {
    return false;
  }
  const runtime::ObjectKey target_key = target.as_object();
  const runtime::ObjectKey source_key = source.as_object();
  const runtime::HeapObject* from = runtime.objects.get(source_key);
  const runtime::HeapObject* to = runtime.objects.get(target_key);
  if (from == nullptr || to == nullptr || !std::holds_alternative<runtime::OrdinaryKind>(from->kind) ||
      !std::holds_alternative<runtime::OrdinaryKind>(to->kind) ||
      !std::holds_alternative<runtime::PlainProperties>(to->properties)) {
    return false;
  }
  const auto* plain = std::get_if<runtime::PlainProperties>(&from->properties);
  const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&from->properties);
  std::size_t count = 0;
  if (plain != nullptr) {
    for (const auto& [name, value] : *plain) {
      if (runtime::may_be_array_index(name)) return false;
    }
    count = plain->size();
  } else {
    if (shaped == nullptr || shaped->slots.size() < shaped->shape->keys.size()) return false;
    for (const auto& [name, slot] : shaped->shape->keys) {
      if (runtime::may_be_array_index(name) || slot >= shaped->slots.size()) return false;
    }
    count = shaped->shape->keys.size();
  }
  // One instruction per key, as object_builtin_keys charges it.
  QUINDLE_TRY(charge_instruction_budget(runtime, count));
  runtime::HeapObject* object = runtime.objects.get(target_key);
  // A target without entries gets room for them all at once.
  if (auto* into = std::get_if<runtime::PlainProperties>(&object->properties);
      into->capacity() == 0) {
    into->reserve(count);
  }
  bool moved = false;
  for (std::size_t k = 0; k < count; ++k) {
    if (moved) {
      from = runtime.objects.get(source_key);
      object = runtime.objects.get(target_key);
      if (from == nullptr || object == nullptr) return object_missing_error();
      plain = std::get_if<runtime::PlainProperties>(&from->properties);
      shaped = std::get_if<runtime::ShapedObjectProperties>(&from->properties);
      moved = false;
    }
    std::string_view name;
    const Value* value = nullptr;
    if (plain != nullptr) {
      const auto& entry = plain->at(k);
      name = entry.first;
      value = &entry.second;
    } else {
      const auto& entry = shaped->shape->keys.at(k);
      name = entry.first;
      value = &shaped->slots[entry.second];
    }
    if (value->is_closure()) {
      const std::string key(name);
      QUINDLE_TRY(set_property(runtime, target, key, *value));
      moved = true;
      continue;
    }
    std::uint64_t removed = 0;
    std::uint64_t added = 0;
    if (!store_spread_property(runtime, *object, name, *value, removed, added)) {
      // The charge may collect: the tables may move.
      moved = true;
      QUINDLE_TRY(runtime::adjust_object_accounting(runtime, target_key, removed, added));
    }
  }
  return true;
}


bool spread_in_place(Runtime& runtime, const Value& target, const Value& source,
                     std::uint64_t units_left, std::uint64_t& charged) {
  if (!target.is_object()) return false;
  runtime::HeapObject* to = runtime.objects.get(target.as_object());
  if (to == nullptr || !std::holds_alternative<runtime::OrdinaryKind>(to->kind)) return false;
  auto* into = std::get_if<runtime::PlainProperties>(&to->properties);
  if (into == nullptr) return false;
  if (source.is_nullish()) {
    charged = 0;
    return true;
  }
  if (!source.is_object() || target.as_object() == source.as_object()) return false;
  const runtime::HeapObject* from = runtime.objects.get(source.as_object());
  if (from == nullptr || !std::holds_alternative<runtime::OrdinaryKind>(from->kind)) return false;
  const auto* plain = std::get_if<runtime::PlainProperties>(&from->properties);
  const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&from->properties);
  std::size_t count = 0;
  if (plain != nullptr) {
    count = plain->size();
  } else {
    if (shaped == nullptr || shaped->slots.size() < shaped->shape->keys.size()) return false;
    count = shaped->shape->keys.size();
  }
  // The charge of copy_properties_in_storage_order, which notices a cancellation. The stores
  // below are made by the positions the check finds, kept for up to kKeptPositions names; a
  // larger source takes the general walk, which looks each name up once.
  constexpr std::size_t kKeptPositions = 64;
  if (count > kKeptPositions || count > units_left ||
      (count != 0 && runtime.cancellation_requested()) ||
      runtime.collect_every_allocation) {
    return false;
  }
  // The name and value of the source's k-th entry in storage order (null for a shape slot past
  // the slot list, which the general walk refuses).
  const auto entry_at = [&](std::size_t k, std::string_view& name) -> const Value* {
    if (plain != nullptr) {
      const auto& entry = plain->at(k);
      name = entry.first;
      return &entry.second;
    }
    const auto& entry = shaped->shape->keys.at(k);
    name = entry.first;
    return entry.second < shaped->slots.size() ? &shaped->slots[entry.second] : nullptr;
  };
  // Every store is checked first, the record's size and the heap total followed through them
  // as store_spread_property and its adjuster would move them: none may need a collection or
  // fail, so that the stores below are the ones the general walk makes. The positions of the
  // target's entries found are kept for the stores.
  std::array<std::ptrdiff_t, kKeptPositions> positions;
  std::uint64_t accounted = to->accounted_bytes;
  std::uint64_t used = runtime.heap_bytes_in_use;
  std::uint64_t grown = 0;  // the growth the adjuster adds to the trigger's byte count
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view name;
    const Value* value = entry_at(k, name);
    if (value == nullptr || runtime::may_be_array_index(name) || value->is_closure()) return false;
    const std::uint64_t fixed = runtime::kPropertyEntryBytes + name.size();
    const std::uint64_t added = fixed + runtime::counted_value_bytes(*value);
    std::uint64_t removed = 0;
    const std::ptrdiff_t position = into->position_of(name);
    positions[k] = position;
    if (position >= 0) {
      const std::uint64_t bytes =
          runtime::counted_value_bytes(into->at(static_cast<std::size_t>(position)).second);
      if (fixed + bytes == added && accounted >= added) continue;
      removed = fixed + bytes;
    }
    if (accounted < removed || accounted - removed > UINT64_MAX - added) return false;
    const std::uint64_t after = accounted - removed + added;
    if (after > accounted) {
      // fits_without_collection of the growth.
      if (runtime.live_allocations > runtime.limits.allocation_budget ||
          used > UINT64_MAX - (after - accounted) ||
          used + (after - accounted) > runtime.limits.heap_limit_bytes) {
        return false;
      }
      used += after - accounted;
      grown = grown > UINT64_MAX - (after - accounted) ? UINT64_MAX : grown + (after - accounted);
    } else {
      used -= accounted - after;
    }
    accounted = after;
  }
  // A target without entries gets room for them all at once, as in the general walk.
  if (into->capacity() == 0) into->reserve(count);
  // The stores, then the adjustments of them all at once: the record's size and the heap total
  // end where the adjuster's steps take them, and the trigger's byte count too (a saturating sum
  // of growths is the same taken in one).
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view name;
    const Value* value = entry_at(k, name);
    if (positions[k] >= 0) {
      into->at(static_cast<std::size_t>(positions[k])).second = *value;
    } else {
      into->append_new(std::string(name), *value);
    }
  }
  to->accounted_bytes = accounted;
  runtime.heap_bytes_in_use = used;
  runtime::saturating_add(runtime.bytes_since_gc, grown);
  charged = count;
  return true;
}

Result<std::vector<std::string>> object_builtin_keys(runtime::Runtime& runtime,
                                                     const Value& value) {
  auto keys = listed_keys(runtime, value);
  QUINDLE_TRY(keys);
  std::uint64_t charged = keys->size();
  if (value.is_array()) {
    const auto* array = runtime.arrays.get(value.as_array());
    charged = array == nullptr ? 0 : array->properties.size();
  }
  QUINDLE_TRY(charge_instruction_budget(runtime, charged));
  return keys;
}

Result<Value> object_builtin_value(const runtime::Runtime& runtime, const Value& value,
                                   std::string_view key) {
  switch (value.tag()) {
    case runtime::ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return object_missing_error();
      if (const auto* wrapper = std::get_if<runtime::StringObjectKind>(&object->kind)) {
        if (auto index = runtime::parse_array_index(key)) {
          if (auto character = runtime::string_char_at_index(wrapper->text, *index)) {
            return *character;
          }
        }
      }
      if (const Value* found = runtime::find_object_property(object->properties, key)) {
        return *found;
      }
      return runtime_error("object property missing");
    }
    case runtime::ValueTag::Array: {
      const auto* array = runtime.arrays.get(value.as_array());
      if (array == nullptr) return array_missing_error();
      if (auto index = runtime::parse_array_index(key)) {
        if (*index >= array->elements.size()) return Value::undefined();
        return array->elements[*index].value_or_undefined();
      }
      if (const Value* found = array->properties.find(key)) return *found;
      return runtime_error("array property missing");
    }
    case runtime::ValueTag::Closure: {
      const auto* closure = runtime.closures.get(value.as_closure());
      const Value* found = closure == nullptr ? nullptr : closure->properties.find(key);
      if (found == nullptr) return runtime_error("closure property missing");
      return *found;
    }
    case runtime::ValueTag::BuiltinFunction: {
      auto found =
          get_builtin_function_property(runtime, runtime::builtin_identity_of(value), key);
      QUINDLE_TRY(found);
      if (!*found) return runtime_error("builtin function property missing");
      return std::move(**found);
    }
    case runtime::ValueTag::HostFunction: {
      auto found = get_host_function_property(runtime, value.text(), key);
      QUINDLE_TRY(found);
      if (!*found) return runtime_error("host function property missing");
      return std::move(**found);
    }
    default:
      return runtime_error(kObjectHelpersOnlyPlain);
  }
}

Status check_object_builtin_target(const runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case runtime::ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return object_missing_error();
      const auto& kind = object->kind;
      if (std::holds_alternative<runtime::OrdinaryKind>(kind) ||
          std::holds_alternative<runtime::PrototypeKind>(kind) ||
          std::holds_alternative<runtime::NumberObjectKind>(kind) ||
          std::holds_alternative<runtime::StringObjectKind>(kind) ||
          std::holds_alternative<runtime::BooleanObjectKind>(kind)) {
        return Status();
      }
      return runtime_error(kObjectHelpersOnlyPlain);
    }
    case runtime::ValueTag::Array:
      if (runtime.arrays.get(value.as_array()) == nullptr) return array_missing_error();
      return Status();
    case runtime::ValueTag::Closure:
      if (runtime.closures.get(value.as_closure()) == nullptr) {
        return runtime_error("closure missing");
      }
      return Status();
    case runtime::ValueTag::BuiltinFunction:
    case runtime::ValueTag::HostFunction:
      return Status();
    default:
      return runtime_error(kObjectHelpersOnlyPlain);
  }
}

Status object_spread(Runtime& runtime, const Value& target, const Value& source) {
  QUINDLE_TRY(check_object_builtin_target(runtime, target));
  if (source.is_nullish()) return Status();  // `{...undefined}` copies nothing
  if (source.is_object()) {
    const auto* object = runtime.objects.get(source.as_object());
    if (object == nullptr) return object_missing_error();
    if (!std::holds_alternative<runtime::OrdinaryKind>(object->kind)) {
      return runtime_error(kSpreadOnlyPlain);
    }
  } else if (source.is_array()) {
    if (runtime.arrays.get(source.as_array()) == nullptr) return array_missing_error();
  } else {
    return runtime_error(kSpreadOnlyPlain);
  }
  // The interpreter has taken both off the operand stack; stores below may collect.
  runtime::NativeRootScope roots(runtime);
  roots.hold(target);
  roots.hold(source);
  auto walked = copy_properties_in_storage_order(runtime, target, source);
  QUINDLE_TRY(walked);
  if (*walked) return Status();
  auto keys = object_builtin_keys(runtime, source);
  QUINDLE_TRY(keys);
  for (const std::string& key : *keys) {
    auto value = object_builtin_value(runtime, source, key);
    QUINDLE_TRY(value);
    // A text key names the property set_computed_property would find for it.
    QUINDLE_TRY(set_property(runtime, target, key, std::move(*value)));
  }
  return Status();
}

}  // namespace quindle::vm
