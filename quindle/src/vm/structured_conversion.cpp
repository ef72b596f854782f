// Conversion between engine values and structured values at the host boundary.
#include "vm/structured_conversion.hpp"

#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
using base::Status;

namespace {

using runtime::StructuredArray;
using runtime::StructuredKind;
using runtime::StructuredMap;
using runtime::StructuredNumber;
using runtime::StructuredValue;
using runtime::ValueTag;

// The messages are shared by both directions where a rule is shared: kNestingLimit ends an export
// or the import of a host value that goes too deep, while kJsonNestingLimit is passed in for the
// same depth check on a JSON tree. kHole belongs to import alone, and the texts from kCyclic to
// kBigInt belong to export alone.
constexpr std::string_view kNestingLimit = "structured host boundary nesting limit exceeded";
constexpr std::string_view kJsonNestingLimit = "JSON value nesting limit exceeded";
constexpr std::string_view kCyclic = "cyclic values cannot cross the structured host boundary";
constexpr std::string_view kShared = "shared references cannot cross the structured host boundary";
constexpr std::string_view kDate = "Date values cannot cross the structured host boundary";
constexpr std::string_view kNotPlain = "only plain objects can cross the structured host boundary";
constexpr std::string_view kMapSet = "Map and Set values cannot cross the structured host boundary";
constexpr std::string_view kFunctions = "functions cannot cross the structured host boundary";
constexpr std::string_view kBigInt = "BigInt values cannot cross the structured host boundary";
constexpr std::string_view kHole = "array holes can only appear inside structured arrays";

// Packs a key into one number, idx in the upper 32 bits and version in the lower: idx 2 with
// version 5 gives 0x0000000200000005. The widening must come before the shift, because shifting a
// 32-bit value by 32 is undefined. The kind of record is not part of the number, so an array and
// an object may yield the same one.
std::uint64_t identity(std::uint32_t idx, std::uint32_t version) {
  return std::uint64_t{idx} << 32 | version;
}

/// The records of one top-level export: those on the current path and those seen anywhere.
struct ExportVisitState {
  // Arrays and objects need separate sets, since identity() can give an array key and an object
  // key the same number and a shared set would report a false cycle.
  std::unordered_set<std::uint64_t> arrays_on_path;
  std::unordered_set<std::uint64_t> objects_on_path;
  // The seen sets only grow during an export, whereas an id leaves its path set once the record's
  // children are done.
  std::unordered_set<std::uint64_t> arrays_seen;
  std::unordered_set<std::uint64_t> objects_seen;
};

// Both outcomes depend on the order of the two checks. For a.self = a, the second visit finds a
// still on the path and reports a cycle. For {x: b, y: b}, b has left the path after x, so the
// second visit passes the first check and fails on seen as a shared reference. Testing seen first
// would report each cycle as sharing.
Status enter_record(std::unordered_set<std::uint64_t>& on_path,
                    std::unordered_set<std::uint64_t>& seen, std::uint64_t id) {
  if (!on_path.insert(id).second) return runtime_error(kCyclic);
  if (!seen.insert(id).second) {
    // The id was added to the path a moment ago, so it is taken off again to leave the path as it
    // was before this refused entry.
    on_path.erase(id);
    return runtime_error(kShared);
  }
  return Status();
}

// Declared ahead because it and the two record exporters below call each other.
Result<StructuredValue> value_to_structured(Runtime& runtime, const Value& value,
                                            ExportVisitState& state, std::uint32_t depth);

// Checks the kind before entering the record, so a Date or another special object fails with its
// own message even if it was met before. The caller passes the object's own depth, and members go
// one deeper.
Result<StructuredValue> export_object(Runtime& runtime, runtime::ObjectKey key,
                                      ExportVisitState& state, std::uint32_t depth) {
  const auto* object = runtime.objects.get(key);
  if (object == nullptr) return object_missing_error();
  if (std::holds_alternative<runtime::DateKind>(object->kind)) return runtime_error(kDate);
  if (!std::holds_alternative<runtime::OrdinaryKind>(object->kind)) {
    return runtime_error(kNotPlain);
  }
  const std::uint64_t id = identity(key.idx, key.version);
  QUINDLE_TRY(enter_record(state.objects_on_path, state.objects_seen, id));
  // Members in storage order, from a copy: exporting may collect, and nothing may run that
  // changes the object meanwhile, but the record itself may move.
  std::vector<std::pair<std::string, Value>> members;
  // Properties come in two layouts: plain pairs of name and value, or a shape that maps names to
  // slot numbers with the values stored apart. Both are flattened into the same list, so the loop
  // further down need not know which it was.
  if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
    members.assign(plain->begin(), plain->end());
  } else {
    const auto& shaped = std::get<runtime::ShapedObjectProperties>(object->properties);
    for (const auto& [name, slot] : shaped.shape->keys) {
      // A slot number beyond the stored slots yields a default Value rather than a read past the
      // end.
      members.emplace_back(name, slot < shaped.slots.size() ? shaped.slots[slot] : Value());
    }
  }
  StructuredMap map;
  map.reserve(members.size());
  // From here on only the copied list is used; the object pointer must not be read again, as the
  // record may have moved during a nested export.
  for (auto& [name, member] : members) {
    auto exported = value_to_structured(runtime, member, state, depth + 1);
    QUINDLE_TRY(exported);
    map.insert_or_assign(std::move(name), std::move(*exported));
  }
  // Reached only on success. A failure returns with the id still on the path, which does no harm
  // because the whole export ends there and its state is dropped.
  state.objects_on_path.erase(id);
  return StructuredValue::object(std::move(map));
}

Result<StructuredValue> export_array(Runtime& runtime, runtime::ArrayKey key,
                                     ExportVisitState& state, std::uint32_t depth) {
  const std::uint64_t id = identity(key.idx, key.version);
  QUINDLE_TRY(enter_record(state.arrays_on_path, state.arrays_seen, id));
  const auto* array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  // Copied for the same reason as an object's members: a nested export may collect, and a
  // reference into the record could then dangle.
  std::vector<runtime::MaybeValue> elements = array->elements;
  StructuredArray out;
  out.reserve(elements.size());
  for (const runtime::MaybeValue& element : elements) {
    // A hole is kept as a hole, not turned into undefined, and skips the recursive call, so it is
    // neither charged nor checked for depth.
    if (!element.has_value()) {
      out.push_back(StructuredValue::hole());
      continue;
    }
    auto exported = value_to_structured(runtime, *element, state, depth + 1);
    QUINDLE_TRY(exported);
    out.push_back(std::move(*exported));
  }
  state.arrays_on_path.erase(id);
  return StructuredValue::array(std::move(out));
}

// Recursion is bounded by kStructuredDepthLimit.
Result<StructuredValue> value_to_structured(Runtime& runtime, const Value& value,
                                            ExportVisitState& state, std::uint32_t depth) {
  // With the outermost value at depth 1, 128 arrays nested in each other pass if the innermost is
  // empty. A number inside that innermost array is at depth 129 and is refused.
  if (depth > kStructuredDepthLimit) return runtime_error(kNestingLimit);
  // The charge comes before the switch, so a value that is then refused, such as a function, has
  // been paid for too.
  QUINDLE_TRY(charge_instruction_budget(runtime, 1));
  switch (value.tag()) {
    case ValueTag::Undefined:
      return StructuredValue::undefined();
    case ValueTag::Null:
      return StructuredValue::null();
    case ValueTag::Bool:
      return StructuredValue::boolean(value.as_bool());
    case ValueTag::Number:
      return StructuredValue::number(StructuredNumber::from_double(value.as_number()));
    case ValueTag::String:
      // Charged before the text is copied, so a string that does not fit the heap limit is refused
      // without making the copy.
      QUINDLE_TRY(runtime::charge_allocation(runtime, value.text().size(), 0));
      return StructuredValue::string(std::string(value.text()));
    case ValueTag::Object:
      return export_object(runtime, value.as_object(), state, depth);
    case ValueTag::Array:
      return export_array(runtime, value.as_array(), state, depth);
    case ValueTag::Map:
    case ValueTag::Set:
      return runtime_error(kMapSet);
    // Iterators and promises are refused with the same text as functions; they have no message of
    // their own.
    case ValueTag::Iterator:
    case ValueTag::Closure:
    case ValueTag::Promise:
    case ValueTag::BuiltinFunction:
    case ValueTag::HostFunction:
      return runtime_error(kFunctions);
    case ValueTag::BigInt:
      return runtime_error(kBigInt);
  }
  // Each case above returns, so this is reached only by a tag the switch does not name, and it
  // turns such a value into a refusal.
  return runtime_error(kFunctions);
}

// ---- Import ----

// The import of a host value and of a JSON.parse tree differ only in the text of the depth
// failure, `too_deep`. A tree imported with kConsume is the caller's to spend: its texts and
// names move into the values made from them.
template <bool kConsume>
using TreeOf = std::conditional_t<kConsume, StructuredValue&, const StructuredValue&>;
// These aliases pick the reference type through conditional_t, from which a template argument
// cannot be deduced. Calls therefore have to spell out kConsume.
template <bool kConsume>
using MapOf = std::conditional_t<kConsume, StructuredMap&, const StructuredMap&>;
template <bool kConsume>
using ArrayOf = std::conditional_t<kConsume, StructuredArray&, const StructuredArray&>;

// Declared ahead because objects and arrays import their children through it, and it imports
// objects and arrays through them.
template <bool kConsume>
Result<Value> import_value(Runtime& runtime, TreeOf<kConsume> value, std::uint32_t depth,
                           std::string_view too_deep);

// An object's names in order, borrowed from its map.
std::vector<std::string_view> key_list(const StructuredMap& map) {
  std::vector<std::string_view> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(entry.first);
  return names;
}

// Hashes the names in sequence, starting from their number, so {a, b} and {b, a} usually land
// apart. The hash only picks the bucket; the map then compares whole lists, name by name and in
// order, so a collision cannot merge two different key lists.
struct KeyListHash {
  std::size_t operator()(const std::vector<std::string_view>& names) const noexcept {
    std::size_t h = names.size();
    for (std::string_view name : names) {
      h = h * 0x100000001B3ull ^ std::hash<std::string_view>{}(name);
    }
    return h;
  }
};

// Builds the properties first and allocates the object last, so a failing member leaves no
// half-filled object. With shared set, the properties go to the allocation that lets objects with
// equal key lists use one shape; otherwise the object keeps its own plain properties.
template <bool kConsume>
Result<Value> import_structured_object(Runtime& runtime, MapOf<kConsume> map, std::uint32_t depth,
                                       bool shared, std::string_view too_deep) {
  runtime::NativeRootScope roots(runtime);
  runtime::PlainProperties properties;
  properties.reserve(map.size());
  // A structured map's names are distinct: each is appended without a search.
  for (auto& [name, member] : map) {
    auto imported = import_value<kConsume>(runtime, member, depth + 1, too_deep);
    QUINDLE_TRY(imported);
    // Held before the next member is imported: the new value is reachable from nothing but this
    // local list, and the next import may trigger a collection.
    roots.hold(*imported);
    if constexpr (kConsume) {
      // The name is moved only after its member was imported. It leaves the source map with an
      // emptied key, which is why this branch is confined to trees the caller gives up.
      properties.append_new(std::move(name), std::move(*imported));
    } else {
      properties.append_new_copy(name, std::move(*imported));
    }
  }
  if (shared) {
    auto key = runtime::allocate_object_with_properties(runtime, std::move(properties));
    QUINDLE_TRY(key);
    return Value::object(*key);
  }
  auto key = runtime::allocate_object(runtime, std::move(properties), runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

template <bool kConsume>
Result<Value> import_structured_array(Runtime& runtime, ArrayOf<kConsume> elements,
                                      std::uint32_t depth, std::string_view too_deep) {
  // Shape census: object elements whose key list occurs at least twice share one shape.
  // Its key lists borrow the elements' names, so it is read to the end before any is imported.
  std::vector<bool> shared;
  {
    // The block ends the census before the import below starts, so no borrowed name outlives the
    // string it points into when names are moved away.
    std::unordered_map<std::vector<std::string_view>, std::uint64_t, KeyListHash> census;
    // The census count of each object element, in element order (the map's values stay put).
    std::vector<const std::uint64_t*> counts;
    // For [{a, b}, 5, {a, b}, {c}] the census ends with 2 for the list {a, b} and 1 for {c}. The
    // number adds nothing, so counts has three entries and the flags become true, true, false.
    for (const StructuredValue& element : elements) {
      if (element.kind() != StructuredKind::Object) continue;
      std::uint64_t& count = census[key_list(element.as_object())];
      ++count;
      counts.push_back(&count);
    }
    shared.reserve(counts.size());
    // Counts are read only after the full pass: when the first {a, b} was met its count was still
    // 1, and deciding then would have left it out of the sharing.
    for (const std::uint64_t* count : counts) shared.push_back(*count >= 2);
  }
  runtime::NativeRootScope roots(runtime);
  std::vector<runtime::MaybeValue> slots;
  slots.reserve(elements.size());
  // Position in the flag list, which has entries for object elements only. It must advance once
  // for each object and for nothing else, or later objects would read a neighbour's flag.
  std::size_t next_shared = 0;
  for (auto& element : elements) {
    // Holes are handled here because import_value refuses them; this is the one place where a hole
    // in a structured value is accepted.
    if (element.kind() == StructuredKind::Hole) {
      slots.emplace_back();
      continue;
    }
    Result<Value> imported =
        element.kind() == StructuredKind::Object
            ? import_structured_object<kConsume>(runtime, element.as_object(), depth + 1,
                                                 shared[next_shared++], too_deep)
            : import_value<kConsume>(runtime, element, depth + 1, too_deep);
    QUINDLE_TRY(imported);
    roots.hold(*imported);
    slots.emplace_back(std::move(*imported));
  }
  auto key = runtime::allocate_array(runtime, std::move(slots), {});
  QUINDLE_TRY(key);
  return Value::array(*key);
}

}  // namespace

Result<StructuredValue> export_structured_value(Runtime& runtime, const Value& value) {
  runtime::NativeRootScope roots(runtime);
  // Holding the top value is enough for the whole walk, because the nested values stay reachable
  // from it while nothing changes the objects.
  roots.hold(value);
  ExportVisitState state;
  return value_to_structured(runtime, value, state, 1);
}

Result<std::vector<StructuredValue>> export_host_call_arguments(Runtime& runtime,
                                                                const std::vector<Value>& args) {
  runtime::NativeRootScope roots(runtime);
  // All arguments are held up front, since exporting the first may collect while the later ones
  // still wait for their turn.
  for (const Value& arg : args) roots.hold(arg);
  std::vector<StructuredValue> out;
  out.reserve(args.size());
  for (const Value& arg : args) {
    auto exported = export_structured_value(runtime, arg);
    QUINDLE_TRY(exported);
    out.push_back(std::move(*exported));
  }
  return out;
}

namespace {

// Recursion is bounded by kStructuredDepthLimit.
template <bool kConsume>
Result<Value> import_value(Runtime& runtime, TreeOf<kConsume> value, std::uint32_t depth,
                           std::string_view too_deep) {
  // The text is a parameter because a host value and a JSON tree report the same limit in
  // different words.
  if (depth > kStructuredDepthLimit) return runtime_error(too_deep);
  // One instruction per value: taken here when nothing can refuse it, else by the charge itself.
  if (!runtime.cancellation_requested() &&
      runtime.instruction_counter < runtime.limits.instruction_budget) [[likely]] {
    ++runtime.instruction_counter;
  } else {
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
  }
  switch (value.kind()) {
    case StructuredKind::Undefined:
      return Value::undefined();
    case StructuredKind::Null:
      return Value::null();
    case StructuredKind::Bool:
      return Value::boolean(value.as_bool());
    case StructuredKind::String:
      // The cheap question comes first: a string that fits goes on at once, and only one that does
      // not fit goes to charge_allocation, which may collect or fail.
      if (!runtime::fits_without_collection(runtime, value.as_string().size(), 0)) {
        QUINDLE_TRY(runtime::charge_allocation(runtime, value.as_string().size(), 0));
      }
      if constexpr (kConsume) {
        // The size was read for the check above, before this move empties the source string.
        return Value::string(std::move(value.as_string()));
      } else {
        return Value::string(value.as_string());
      }
    case StructuredKind::Number:
      return Value::number(value.as_number().to_double());
    // Array elements that are holes never arrive here, so this hole is the top value or an
    // object's member, where an absent element has no meaning.
    case StructuredKind::Hole:
      return runtime_error(kHole);
    case StructuredKind::Object:
      // An object that arrives here is a top value or a member of another object, with no sibling
      // elements to compare key lists with, so it does not ask for a shared shape.
      return import_structured_object<kConsume>(runtime, value.as_object(), depth, false, too_deep);
    case StructuredKind::Array:
      return import_structured_array<kConsume>(runtime, value.as_array(), depth, too_deep);
  }
  return runtime_error(kHole);
}

}  // namespace

Result<Value> structured_to_value(Runtime& runtime, const StructuredValue& value,
                                  std::uint32_t depth) {
  // Copies texts and names, so the caller's structured value stays intact and can be used again.
  return import_value<false>(runtime, value, depth, kNestingLimit);
}

Result<Value> json_to_value(Runtime& runtime, StructuredValue& tree, std::uint32_t depth) {
  return import_value<true>(runtime, tree, depth, kJsonNestingLimit);
}

Result<Value> host_error_to_value(Runtime& runtime, const runtime::HostError& error) {
  // The scope lasts until the function returns, because the imported details must survive the
  // allocation of the Error object at the end.
  runtime::NativeRootScope roots(runtime);
  std::optional<Value> details;
  if (error.details) {
    auto imported = structured_to_value(runtime, *error.details, 1);
    QUINDLE_TRY(imported);
    roots.hold(*imported);
    details = std::move(*imported);
  }
  runtime::PlainProperties properties;
  properties.append_new("name", Value::string(error.name));
  properties.append_new("message", Value::string(error.message));
  // An absent code or details creates no property at all, rather than one holding undefined.
  if (error.code) properties.append_new("code", Value::string(*error.code));
  if (details) properties.append_new("details", std::move(*details));
  // The name is stored twice, as an own property and in the object's kind. That kind is not the
  // ordinary one, so an Error made here is refused as not plain if a script passes it back to the
  // host.
  auto key =
      runtime::allocate_object(runtime, std::move(properties), runtime::ErrorKindData{error.name});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

}  // namespace quindle::vm
