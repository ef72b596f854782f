// Pattern binding.
#include "runtime/pattern_binding.hpp"

#include <unordered_set>

#include "frontend/tree_debug.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/property_key.hpp"

namespace quindle::runtime {

namespace {

using frontend::Pattern;

constexpr std::string_view kCellMissing = "binding cell missing";
constexpr std::string_view kNotArray = "value is not destructurable as an array";
constexpr std::string_view kNullishRest = "cannot destructure object pattern from nullish value";
// A prefix: the debug text of the pattern is appended to it.
constexpr std::string_view kDefaultAtRuntime =
    "default pattern initialization at runtime requires compiled evaluation support: ";

// Walks a pattern tree recursively, with one bind_node overload for each kind of node and
// identifiers as the leaves that store into cells. The first error ends the walk, and names bound
// before it stay bound. The runtime and the reader are held by reference, so both must outlive the
// binder.
class Binder {
 public:
  Binder(Runtime& runtime, EnvKey env, const StaticPropertyReader& read)
      : runtime_(runtime), env_(env), read_(read) {}

  // The enclosing pattern travels along with its node because the default case renders all of it
  // in its error.
  base::Status bind(const Pattern& pattern, const Value& value) {
    return std::visit([&](const auto& node) { return bind_node(node, pattern, value); },
                      pattern.node);
  }

 private:
  base::Status bind_node(const Pattern::Identifier& identifier, const Pattern&,
                         const Value& value) {
    return initialize_identifier(runtime_, env_, identifier.name, value);
  }

  base::Status bind_node(const Pattern::Array& array, const Pattern&, const Value& value) {
    // The elements are copied out before anything is bound, so later changes to the array do not
    // affect this walk.
    auto elements = array_pattern_elements(runtime_, value);
    if (!elements) return std::move(elements).error();
    // The distributed values are held only by this list until bound.
    NativeRootScope roots(runtime_);
    for (const Value& element : *elements) roots.hold(element);
    const std::size_t positions = array.elements.size();
    for (std::size_t i = 0; i < positions; ++i) {
      if (!array.elements[i]) continue;  // a hole only advances the position
      // Binding [a, , b] to [1, 2] gives a = 1, skips position 1, and gives b undefined because
      // index 2 is past the end.
      const Value element = i < elements->size() ? (*elements)[i] : Value();
      QUINDLE_TRY(bind(*array.elements[i], element));
    }
    if (!array.rest) return {};
    std::vector<Value> rest;
    // Holes count as positions, so the rest starts after them. For [a, ...r] and [1, 2, 3], r is
    // [2, 3]; when the elements run out earlier, the loop does nothing and r is an empty array.
    for (std::size_t i = positions; i < elements->size(); ++i) rest.push_back((*elements)[i]);
    auto rest_array = allocate_array_from_values(runtime_, std::move(rest));
    if (!rest_array) return std::move(rest_array).error();
    // Until its pattern is bound, the new array is known only to this function, and the rest may
    // itself be a nested pattern that allocates.
    roots.hold(*rest_array);
    return bind(**array.rest, Value::array(*rest_array));
  }

  base::Status bind_node(const Pattern::Object& object, const Pattern&, const Value& value) {
    std::unordered_set<std::string> consumed;
    for (const auto& property : object.properties) {
      const std::string key = property_key_to_string(property.key);
      auto read = read_(runtime_, value, key);
      if (!read) return std::move(read).error();
      // The key is recorded as text, the form in which the rest loop below compares it with the
      // stored names.
      consumed.insert(key);
      QUINDLE_TRY(bind(property.value, *read));
    }
    if (!object.rest) return {};
    // A pattern with named properties passes the value to the reader first. For a pattern of a
    // rest alone, this test is what rejects null and undefined.
    if (value.is_nullish()) return base::runtime_error(kNullishRest);
    PlainProperties rest;
    if (value.is_object()) {
      if (const HeapObject* source = runtime_.objects.get(value.as_object())) {
        for_each_object_property(source->properties, [&](std::string_view name, const Value& v) {
          // Names are unique within the source, so append_new needs no lookup. Taking a from {a:
          // 1, b: 2, c: 3} leaves {b: 2, c: 3}, in storage order.
          if (!consumed.contains(std::string(name))) rest.append_new(std::string(name), v);
        });
      }
    }
    auto rest_object = allocate_object(runtime_, std::move(rest), OrdinaryKind{});
    if (!rest_object) return std::move(rest_object).error();
    NativeRootScope roots(runtime_);
    roots.hold(*rest_object);
    return bind(**object.rest, Value::object(*rest_object));
  }

  base::Status bind_node(const Pattern::Default& fallback, const Pattern& whole,
                         const Value& value) {
    // Only undefined calls for the default; null and other values go on to the target. The default
    // expression is not evaluated here, so needing it is an error.
    if (value.is_undefined()) {
      std::string rendered;
      frontend::render_debug(whole, rendered);
      return base::runtime_error(std::string(kDefaultAtRuntime) + rendered);
    }
    return bind(*fallback.target, value);
  }

  Runtime& runtime_;
  EnvKey env_;
  const StaticPropertyReader& read_;
};

}  // namespace

base::Result<std::vector<Value>> array_pattern_elements(const Runtime& runtime,
                                                        const Value& value) {
  // An empty list makes each named position bind undefined and a rest bind an empty array.
  if (value.is_nullish()) return std::vector<Value>{};
  if (!value.is_array()) return base::runtime_error(kNotArray);
  const ArrayObject* array = runtime.arrays.get(value.as_array());
  if (array == nullptr) return base::runtime_error("array missing");
  std::vector<Value> elements;
  elements.reserve(array->elements.size());
  // An element without a value becomes undefined instead of being dropped, so later elements keep
  // their positions.
  for (const MaybeValue& element : array->elements)
    elements.push_back(element.value_or_undefined());
  return elements;
}

base::Status initialize_identifier(Runtime& runtime, EnvKey env_key, const std::string& name,
                                   const Value& value) {
  // Naming comes before the store, so a failure here leaves the cell untouched. The environment is
  // looked up only afterwards, so no pointer into the runtime is held across the call.
  if (value.is_closure()) QUINDLE_TRY(name_anonymous_closure(runtime, value, name));
  const Environment* env = runtime.envs.get(env_key);
  // A missing environment and an unknown name both give -1 and share one error.
  const std::ptrdiff_t position = env ? binding_position(*env, name) : -1;
  if (position < 0) return base::runtime_error("binding `" + name + "` missing in current scope");
  const CellKey cell = env->bindings.at(static_cast<std::size_t>(position)).second;
  return initialize_named_cell(runtime, env_key, cell, name, value);
}

base::Status initialize_named_cell(Runtime& runtime, EnvKey env_key, CellKey cell_key,
                                   std::string_view name, const Value& value) {
  Cell* cell = runtime.cells.get(cell_key);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  // An immutable cell accepts a single initialization: the first sets the flag, and a second
  // returns the error with the old value kept. A mutable cell may be initialized again.
  if (cell->initialized && !cell->is_mutable) {
    return base::runtime_error("TypeError: binding `" + std::string(name) +
                               "` was already initialized");
  }
  // The old value must be measured before the assignment overwrites it. Replacing 40 counted bytes
  // with 100 passes 40 as removed and 100 as added.
  const std::uint64_t removed = counted_value_bytes(cell->value);
  const std::uint64_t added = counted_value_bytes(value);
  cell->value = value;
  cell->initialized = true;
  // Neither value owns counted bytes: the cell's size and the totals stay as they are.
  if (removed != 0 || added != 0) {
    // The new value is already in the cell if this returns an error.
    QUINDLE_TRY(adjust_cell_accounting(runtime, cell_key, removed, added));
  }
  if (env_key == runtime.globals) {
    // The cell is fetched again by key because the earlier pointer predates the accounting call,
    // which may modify the runtime. Global bindings are also written to the global object, so the
    // two must be kept in step.
    const Cell* current = runtime.cells.get(cell_key);
    if (current == nullptr) return base::runtime_error(kCellMissing);
    return set_global_object_property(runtime, name, current->value);
  }
  return {};
}

base::Status initialize_pattern(Runtime& runtime, EnvKey env, const frontend::Pattern& pattern,
                                const Value& value, const StaticPropertyReader& read_property) {
  // The interpreter popped the value: keep it (and what it reaches) alive.
  NativeRootScope roots(runtime);
  roots.hold(value);
  // Each identifier looks the environment up again by its key, so it has to stay alive until the
  // last name is bound.
  roots.hold(env);
  Binder binder(runtime, env, read_property);
  return binder.bind(pattern, value);
}

}  // namespace quindle::runtime
