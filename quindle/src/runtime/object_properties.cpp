// Object property storage and own-key order.
#include "runtime/object_properties.hpp"

#include <optional>

namespace quindle::runtime {

namespace {
// The names of a map (name first in each entry) in their insertion order, which is their
// enumeration order when none of them is an array index; nothing when one may be (indexes go
// first).
template <class Map>
std::optional<std::vector<std::string>> names_without_index(const Map& map) {
  for (const auto& [name, entry] : map) {
    // One leading digit is enough to give up, even for a name such as "1st" that is no index. The
    // callers then take the full ordering, so a wrong guess here costs time but not correctness.
    if (may_be_array_index(name)) return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& [name, entry] : map) names.push_back(name);
  return names;
}

// The views borrow their text from the shape's keys or the map's entries, so the list is usable
// only while the properties stay unchanged.
std::vector<std::string_view> storage_order(const ObjectProperties& properties) {
  std::vector<std::string_view> names;
  if (const auto* shaped = std::get_if<ShapedObjectProperties>(&properties)) {
    for (const auto& [name, slot] : shaped->shape->keys) names.push_back(name);
  } else {
    for (const auto& [name, value] : std::get<PlainProperties>(properties)) names.push_back(name);
  }
  return names;
}
}  // namespace

// The pointer aims into the object's own storage. An insertion may convert that storage or move
// its entries, so the pointer must not be kept across one.
const Value* find_object_property(const ObjectProperties& properties, std::string_view name) {
  if (const auto* shaped = std::get_if<ShapedObjectProperties>(&properties)) {
    const std::uint64_t* slot = shaped->shape->keys.find(name);
    // The slot number comes from the shared shape, while the slot list belongs to this object.
    // With two slots stored, slot 2 counts as absent instead of being read past the end.
    if (slot == nullptr || *slot >= shaped->slots.size()) return nullptr;
    return &shaped->slots[*slot];
  }
  return std::get<PlainProperties>(properties).find(name);
}

std::optional<Value> insert_object_property(ObjectProperties& properties, std::string name,
                                            Value value) {
  // The conversion has to come first: std::get below throws on shaped storage, and a shape shared
  // with other objects must not be written.
  materialize_object_properties(properties);
  auto& map = std::get<PlainProperties>(properties);
  if (Value* existing = map.find(name)) {
    Value old = std::move(*existing);
    *existing = std::move(value);
    return old;
  }
  // append_new does not check for duplicates. The failed find above is what keeps names unique.
  map.append_new(std::move(name), std::move(value));
  return std::nullopt;
}

void materialize_object_properties(ObjectProperties& properties) {
  auto* shaped = std::get_if<ShapedObjectProperties>(&properties);
  if (shaped == nullptr) return;
  PlainProperties map;
  map.reserve(shaped->shape->keys.size());
  // The loop reads storage that lives inside `properties`, so the map is completed before it
  // replaces that storage. Names are copied because the shape may serve other objects.
  for (const auto& [name, slot] : shaped->shape->keys) {
    map.append_new(name, slot < shaped->slots.size() ? shaped->slots[slot] : Value());
  }
  properties = std::move(map);  // releases the shape reference and the slots
}

ObjectProperties clone_object_properties(const ObjectProperties& properties) { return properties; }

std::vector<std::string> ordered_own_keys(const ObjectProperties& properties) {
  if (const auto* plain = std::get_if<PlainProperties>(&properties)) {
    return ordered_own_property_entries(*plain);
  }
  // A shape whose names cannot be indexes lists them in enumeration order.
  const auto& keys = std::get<ShapedObjectProperties>(properties).shape->keys;
  // Keys b, a come back as b, a. With b, 7, a the shortcut yields nothing and the full ordering
  // gives 7, b, a.
  if (auto names = names_without_index(keys)) return std::move(*names);
  return order_keys_for_enumeration(storage_order(properties));
}

std::vector<std::string> ordered_own_keys_for_error(const ObjectProperties& properties) {
  std::vector<std::string_view> names = storage_order(properties);
  // Only the borrowed views are dropped; the object keeps both properties.
  std::erase_if(names, [](std::string_view n) { return n == "name" || n == "message"; });
  return order_keys_for_enumeration(names);
}

std::vector<std::string> ordered_own_property_entries(const PlainProperties& map) {
  if (auto keys = names_without_index(map)) return std::move(*keys);
  std::vector<std::string_view> names;
  names.reserve(map.size());
  for (const auto& [name, value] : map) names.push_back(name);
  return order_keys_for_enumeration(names);
}

}  // namespace quindle::runtime
