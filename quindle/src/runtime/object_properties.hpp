// Object property storage: plain (ordered map) or shaped (shared shape plus
// slot values), lookup, insertion, the one-way conversion to plain, copying
// and the own-key enumeration order.
//
// A shaped object turns plain on its first write (insert_object_property) or
// computed read, and never turns back. Shapes are never modified.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/heap_records.hpp"

namespace quindle::runtime {

/// The stored value of a name, or null. A shape slot outside the slot list is absent.
const Value* find_object_property(const ObjectProperties& properties, std::string_view name);
/// Materializes, then inserts or replaces (a replaced name keeps its
/// position); returns the previous value.
std::optional<Value> insert_object_property(ObjectProperties& properties, std::string name,
                                            Value value);
/// Converts shaped storage to plain; plain storage is left alone.
void materialize_object_properties(ObjectProperties& properties);
/// An independent copy (a shaped copy shares the immutable shape).
ObjectProperties clone_object_properties(const ObjectProperties& properties);
/// Calls f(name, value) for every property in storage order.
template <class F>
void for_each_object_property(const ObjectProperties& properties, F&& f) {
  if (const auto* shaped = std::get_if<ShapedObjectProperties>(&properties)) {
    for (const auto& [name, slot] : shaped->shape->keys) {
      if (slot < shaped->slots.size()) f(std::string_view(name), shaped->slots[slot]);
    }
  } else {
    for (const auto& [name, value] : std::get<PlainProperties>(properties)) {
      f(std::string_view(name), value);
    }
  }
}
/// Names in enumeration order: canonical array indexes ascending, then the
/// rest in storage order.
std::vector<std::string> ordered_own_keys(const ObjectProperties& properties);
/// The same without "name" and "message" (error objects).
std::vector<std::string> ordered_own_keys_for_error(const ObjectProperties& properties);
/// The enumeration order of a plain map's keys.
std::vector<std::string> ordered_own_property_entries(const PlainProperties& map);
/// Whether a property name may be an array index, which own-key order puts first: only a name
/// that starts with a digit can be.
inline bool may_be_array_index(std::string_view name) {
  return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

}  // namespace quindle::runtime
