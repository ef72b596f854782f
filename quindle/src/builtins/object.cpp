// The Object builtins: the constructor, keys, values, entries, assign, hasOwn, fromEntries, and
// the refused create, freeze and seal. Enumeration order and charges come from
// vm/own_properties.hpp, which object spread shares.
#include <string>

#include "builtins/array_support.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/builtin_members.hpp"
#include "vm/collection_entries.hpp"
#include "vm/conversions.hpp"
#include "vm/instruction_support.hpp"
#include "vm/own_properties.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using Id = runtime::BuiltinFunctionId;
using runtime::ValueTag;

constexpr std::string_view kBigIntNotBoxed =
    "TypeError: BigInt values cannot be boxed with Object in the supported surface";
// Object.create, freeze and seal fail with these texts whatever their arguments are: the
// dispatcher returns the error before it converts or checks anything.
constexpr std::string_view kCreateRefused =
    "TypeError: Object.create is unsupported because prototype semantics are deferred";
constexpr std::string_view kFreezeRefused =
    "TypeError: Object.freeze is unsupported because property descriptor semantics are deferred";
constexpr std::string_view kSealRefused =
    "TypeError: Object.seal is unsupported because property descriptor semantics are deferred";
constexpr std::string_view kFromEntriesPairs =
    "TypeError: Object.fromEntries expects an iterable of [key, value] pairs";

// Makes an object with no properties, its kind carrying any boxed primitive. The result is not
// rooted here, so a caller that allocates again before storing it has to hold it first, as
// object_from_entries does.
Result<Value> new_object(Runtime& runtime, runtime::ObjectKind kind) {
  auto key = runtime::allocate_object(runtime, runtime::PlainProperties{}, std::move(kind));
  QUINDLE_TRY(key);
  return Value::object(*key);
}

// Takes over `elements` as the array's storage. An element without a value is a hole, which
// object_has_own reports as not owned. Like new_object, it leaves rooting to the caller.
Result<Value> new_array(Runtime& runtime, std::vector<runtime::MaybeValue> elements) {
  auto key = runtime::allocate_array(runtime, std::move(elements), runtime::PlainProperties{});
  QUINDLE_TRY(key);
  return Value::array(*key);
}

// An object's own properties in enumeration order, read from its storage: for an object that is
// not a String wrapper, whose names none may be an array index and whose shape slots are all
// there, storage order is enumeration order, and the names and values are the ones listed_keys
// and object_builtin_value find.
class StorageOrder {
 public:
  // Gives nothing for a non-object, a missing record, a String wrapper, a name that may be an
  // array index or a slot out of range; callers then take the general path by key list. A refusal
  // costs speed, not correctness. The result points straight into the heap record, so it must not
  // be used after an allocation.
  static std::optional<StorageOrder> of(const Runtime& runtime, const Value& subject) {
    if (!subject.is_object()) return std::nullopt;
    const runtime::HeapObject* object = runtime.objects.get(subject.as_object());
    if (object == nullptr || std::holds_alternative<runtime::StringObjectKind>(object->kind)) {
      return std::nullopt;
    }
    StorageOrder order;
    if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
      for (const auto& [name, value] : *plain) {
        // Index names may enumerate in another place than they are stored: an object built as b,
        // 2, 1 lists 1, 2, b. One such name rules out the whole object.
        if (runtime::may_be_array_index(name)) return std::nullopt;
      }
      order.plain_ = plain;
      return order;
    }
    const auto& shaped = std::get<runtime::ShapedObjectProperties>(object->properties);
    // A shape maps each name to a position in `slots`. The bound is checked here because value()
    // indexes `slots` without a check.
    for (const auto& [name, slot] : shaped.shape->keys) {
      if (runtime::may_be_array_index(name) || slot >= shaped.slots.size()) return std::nullopt;
    }
    order.shaped_ = &shaped;
    return order;
  }
  /// The storage of `subject` found again after an allocation (which may move the tables but
  /// changes no object's properties): its names are the ones `of` checked, so they are not
  /// checked again.
  static std::optional<StorageOrder> again(const Runtime& runtime, const Value& subject) {
    // Precondition: `of` has already accepted this same subject, so neither its tag nor its kind
    // is tested again. Only the record's presence is.
    const runtime::HeapObject* object = runtime.objects.get(subject.as_object());
    if (object == nullptr) return std::nullopt;
    StorageOrder order;
    if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
      order.plain_ = plain;
    } else {
      order.shaped_ = &std::get<runtime::ShapedObjectProperties>(object->properties);
    }
    return order;
  }
  // Exactly one of the two pointers is set in an order returned by `of` or `again`; a null plain_
  // therefore means shaped_ is valid. The accessors below rely on this, and on k being below
  // size().
  std::size_t size() const { return plain_ ? plain_->size() : shaped_->shape->keys.size(); }
  std::string_view name(std::size_t k) const {
    return plain_ ? std::string_view(plain_->at(k).first)
                  : std::string_view(shaped_->shape->keys.at(k).first);
  }
  // The reference points into the object's own storage, so copy the value before anything
  // allocates. In the shaped layout the k-th key gives a slot number, which need not equal k, and
  // the value is read from that slot.
  const Value& value(std::size_t k) const {
    return plain_ ? plain_->at(k).second : shaped_->slots[shaped_->shape->keys.at(k).second];
  }

 private:
  const runtime::PlainProperties* plain_ = nullptr;
  const runtime::ShapedObjectProperties* shaped_ = nullptr;
};

// Undefined and null give a fresh empty object. A boolean, number or string is wrapped, with the
// primitive kept in the object's kind and not as a property. Whatever reaches the default is
// returned as it is, so Object(o) is o itself and not a copy.
Result<Value> object_ctor(Runtime& runtime, const Value& subject) {
  switch (subject.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      return new_object(runtime, runtime::OrdinaryKind{});
    case ValueTag::Bool:
      return new_object(runtime, runtime::BooleanObjectKind{subject.as_bool()});
    case ValueTag::Number:
      return new_object(runtime, runtime::NumberObjectKind{subject.as_number()});
    case ValueTag::String:
      return new_object(runtime, runtime::StringObjectKind{std::string(subject.text())});
    case ValueTag::BigInt:
      return base::runtime_error(kBigIntNotBoxed);
    default:
      return subject;
  }
}

// Object.keys, values and entries read an object in storage order (StorageOrder) with the
// charges object_builtin_keys and the per-key steps make: one instruction per key for the
// listing, then for values and entries one more per key before its value is read.
Result<Value> object_keys(Runtime& runtime, const Value& subject) {
  if (const auto order = StorageOrder::of(runtime, subject)) {
    // The whole listing is paid for before the name vector is allocated, so a run without enough
    // budget stops before that memory is taken. An empty object charges 0 and yields an empty
    // array.
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, order->size()));
    // Every slot is made empty, then given its name in place: no per-name growth check.
    const std::size_t count = order->size();
    std::vector<runtime::MaybeValue> names(count);
    for (std::size_t k = 0; k < count; ++k) *names[k] = Value::string(order->name(k));
    return new_array(runtime, std::move(names));
  }
  // General path, for the subjects StorageOrder turns down.
  auto keys = vm::object_builtin_keys(runtime, subject);
  QUINDLE_TRY(keys);
  std::vector<runtime::MaybeValue> values;
  values.reserve(keys->size());
  // The key list is not needed afterwards, so each text is moved out of it instead of copied.
  for (std::string& key : *keys) values.emplace_back(Value::string(std::move(key)));
  return new_array(runtime, std::move(values));
}

Result<Value> object_values(Runtime& runtime, const Value& subject) {
  if (const auto order = StorageOrder::of(runtime, subject)) {
    // Charging allocates nothing: the storage stays where it is.
    const std::size_t count = order->size();
    // Three properties cost 3 instructions here and 1 more in each of three loop steps, 6 in all,
    // where object_keys charges 3. The per-key charges stay separate so that an exhausted budget
    // stops at the same count as on the general path.
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, count));
    std::vector<runtime::MaybeValue> values(count);
    for (std::size_t k = 0; k < count; ++k) {
      QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
      *values[k] = order->value(k);
    }
    return new_array(runtime, std::move(values));
  }
  auto keys = vm::object_builtin_keys(runtime, subject);
  QUINDLE_TRY(keys);
  std::vector<runtime::MaybeValue> values;
  values.reserve(keys->size());
  for (const std::string& key : *keys) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    // The value is looked up by name at this point, not when the keys were listed. If the lookup
    // fails, the values gathered so far are dropped and the error is returned.
    auto value = vm::object_builtin_value(runtime, subject, key);
    QUINDLE_TRY(value);
    values.emplace_back(std::move(*value));
  }
  return new_array(runtime, std::move(values));
}

// A [key, value] pair array.
Result<Value> new_pair(Runtime& runtime, Value key, Value value) {
  std::vector<runtime::MaybeValue> pair(2);
  *pair[0] = std::move(key);
  *pair[1] = std::move(value);
  return new_array(runtime, std::move(pair));
}

// Builds one two-element array per property and then the outer array: {a: 1, b: 2} makes three
// arrays and charges 2 + 2 instructions. With no properties only the outer array is made.
Result<Value> object_entries(Runtime& runtime, const Value& subject) {
  // Every pair array is held until the outer array holds it: each later allocation may collect.
  runtime::NativeRootScope roots(runtime);
  std::vector<runtime::MaybeValue> pairs;
  if (auto order = StorageOrder::of(runtime, subject)) {
    const std::size_t count = order->size();
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, count));
    pairs.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
      // A pair's allocation may collect and move the tables: the storage is found again.
      if (k > 0) order = StorageOrder::again(runtime, subject);
      // `again` does not recheck the names, so this guards the indexing: a vanished object or a
      // changed property count becomes an error instead of a read past the storage.
      if (!order || order->size() != count) return base::runtime_error("object property missing");
      // For k = 0 the storage found by `of` is still good, as only charges have happened since.
      // Name and value are both taken before new_pair allocates; `order` is stale once it returns.
      auto pair = new_pair(runtime, Value::string(order->name(k)), order->value(k));
      QUINDLE_TRY(pair);
      roots.hold(*pair);
      *pairs[k] = std::move(*pair);
    }
    return new_array(runtime, std::move(pairs));
  }
  // Here the list owns its key texts and each value is fetched through the subject, so nothing
  // points into the tables across a pair's allocation.
  auto keys = vm::object_builtin_keys(runtime, subject);
  QUINDLE_TRY(keys);
  pairs.reserve(keys->size());
  for (const std::string& key : *keys) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    auto value = vm::object_builtin_value(runtime, subject, key);
    QUINDLE_TRY(value);
    auto pair = new_pair(runtime, Value::string(key), std::move(*value));
    QUINDLE_TRY(pair);
    roots.hold(*pair);
    pairs.emplace_back(std::move(*pair));
  }
  return new_array(runtime, std::move(pairs));
}

// Copies the sources into the target from left to right and returns the target itself, so later
// sources win: assign({a: 1}, {a: 2}, {a: 3}) leaves a at 3. A failure part of the way through
// does not undo the properties already written.
Result<Value> object_assign(Runtime& runtime, const Args& args) {
  const Value& target = argument(args, 0);
  // Checked before the loop, so an unsuitable target is an error even when there are no sources.
  QUINDLE_TRY(vm::check_object_builtin_target(runtime, target));
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& source = args[i];
    // Undefined and null sources are skipped, and this must come before the target check that the
    // other sources go through.
    if (source.is_nullish()) continue;
    QUINDLE_TRY(vm::check_object_builtin_target(runtime, source));
    // Storing a text key through set_computed_property is set_property of its text.
    auto walked = vm::copy_properties_in_storage_order(runtime, target, source);
    QUINDLE_TRY(walked);
    // True means the source has been dealt with in full; false sends it through the key list
    // below.
    if (*walked) continue;
    // The keys are listed before the first write, so names that the writes add are not visited,
    // even when source and target are the same object. Each value is read just before it is
    // stored.
    auto keys = vm::object_builtin_keys(runtime, source);
    QUINDLE_TRY(keys);
    for (const std::string& key : *keys) {
      auto value = vm::object_builtin_value(runtime, source, key);
      QUINDLE_TRY(value);
      QUINDLE_TRY(
          vm::set_computed_property(runtime, target, Value::string(key), std::move(*value)));
    }
  }
  return target;
}

/// Whether an object record owns `key`, by its storage and its kind.
bool object_owns(const runtime::HeapObject& object, const std::string& key) {
  // Stored properties are tried first; the kinds below add names that are owned without being in
  // the storage.
  if (runtime::find_object_property(object.properties, key) != nullptr) return true;
  if (const auto* wrapper = std::get_if<runtime::StringObjectKind>(&object.kind)) {
    if (key == "length") return true;
    auto index = runtime::parse_array_index(key);
    // For a wrapper of "abc", keys "0" to "2" are owned and "3" is not. A key that does not parse
    // as an index is not owned either.
    return index && *index < runtime::string_char_count(wrapper->text);
  }
  if (std::holds_alternative<runtime::BoundFunctionData>(object.kind)) {
    return key == "length" || key == "name";
  }
  if (std::holds_alternative<runtime::PrototypeKind>(object.kind)) return key == "constructor";
  return false;
}

Result<Value> object_has_own(Runtime& runtime, const Args& args) {
  const Value& subject = argument(args, 0);
  // The key is converted before the subject is looked at, so a failing conversion is reported even
  // for a subject that would be refused below.
  auto key = vm::to_property_key(runtime, argument(args, 1));
  QUINDLE_TRY(key);
  switch (subject.tag()) {
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(subject.as_object());
      if (object == nullptr) return vm::object_missing_error();
      return Value::boolean(object_owns(*object, *key));
    }
    case ValueTag::Array: {
      const auto* array = runtime.arrays.get(subject.as_array());
      if (array == nullptr) return vm::array_missing_error();
      if (*key == "length") return Value::boolean(true);
      if (auto index = runtime::parse_array_index(*key)) {
        // A hole is not owned: for [1, , 3], "0" and "2" give true, "1" and "3" false. An index
        // key is settled here and does not reach the named properties.
        return Value::boolean(*index < array->elements.size() &&
                              array->elements[*index].has_value());
      }
      return Value::boolean(array->properties.contains(*key));
    }
    case ValueTag::Closure: {
      auto found = vm::get_closure_property(runtime, subject.as_closure(), *key);
      QUINDLE_TRY(found);
      // Two layers: QUINDLE_TRY has passed on a failed lookup, and what remains is an optional
      // that is empty when the closure has no such property.
      return Value::boolean(found->has_value());
    }
    case ValueTag::BuiltinFunction: {
      auto found =
          vm::get_builtin_function_property(runtime, runtime::builtin_identity_of(subject), *key);
      QUINDLE_TRY(found);
      // The function's own property table answers first; the builtin's static members are
      // consulted only when it has nothing.
      if (*found) return Value::boolean(true);
      return Value::boolean(
          vm::get_builtin_static_property(runtime, subject.builtin_id(), *key).has_value());
    }
    case ValueTag::HostFunction: {
      auto found = vm::get_host_function_property(runtime, subject.text(), *key);
      QUINDLE_TRY(found);
      return Value::boolean(found->has_value() || *key == "length" || *key == "name");
    }
    default:
      // Primitives end here too: Object.hasOwn("abc", "length") is an error, although the wrapper
      // from Object("abc") owns that key.
      return base::runtime_error(vm::kObjectHelpersOnlyPlain);
  }
}

// Draws entries from the iterator one at a time and inserts each into a new object, charging its
// bytes first. An error at any step abandons the partly filled object.
Result<Value> object_from_entries(Runtime& runtime, const Value& iterable) {
  auto iterator = vm::create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  runtime::NativeRootScope held(runtime);
  // Needed before new_object, whose allocation may collect the iterator.
  held.hold(*iterator);
  auto made = new_object(runtime, runtime::OrdinaryKind{});
  QUINDLE_TRY(made);
  // The key is kept instead of a pointer, since the record may move; the loop looks it up when
  // needed.
  const runtime::ObjectKey result = made->as_object();
  auto roots = arrays::hold_temporary_roots(runtime, iterable, *iterator, *made);
  QUINDLE_TRY(roots);
  while (true) {
    auto next = vm::iterator_next(runtime, *iterator);
    QUINDLE_TRY(next);
    if (next->second) break;
    // A scope for each pass, so the roots held for entries do not pile up with the length of the
    // iterable.
    runtime::NativeRootScope entry(runtime);
    entry.hold(next->first);
    auto pair = vm::entry_pair_from_value(runtime, next->first, kFromEntriesPairs);
    QUINDLE_TRY(pair);
    auto name = vm::to_property_key(runtime, pair->first);
    QUINDLE_TRY(name);
    // Fetched only after the key conversion, so no record pointer is held across it.
    auto* object = runtime.objects.get(result);
    if (object == nullptr) return vm::object_missing_error();
    runtime::materialize_object_properties(object->properties);
    const Value* old = runtime::find_object_property(object->properties, *name);
    // A repeated name replaces its entry, so the old entry's bytes are given back: [["a", 1],
    // ["a", 2]] ends as {a: 2}, charged for one entry. Both sizes are computed before the name and
    // value are moved from below.
    const std::uint64_t removed = old ? runtime::property_entry_bytes(*name, *old) : 0;
    const std::uint64_t added = runtime::property_entry_bytes(*name, pair->second);
    // Charged before the entry goes in; the entry array keeps its value alive meanwhile.
    QUINDLE_TRY(runtime::adjust_object_accounting(runtime, result, removed, added));
    // Looked up afresh after the accounting call. Neither the earlier pointer nor `old` may be
    // used from here on.
    object = runtime.objects.get(result);
    if (object == nullptr) return vm::object_missing_error();
    runtime::insert_object_property(object->properties, std::move(*name), std::move(pair->second));
  }
  return *made;
}

}  // namespace

// Selects by the callee's id and ignores the receiver. Most cases need just the first argument;
// assign and hasOwn take the whole list.
Result<Value> call_object_builtin(Runtime& runtime, const Value& callee, Value, const Args& args) {
  const Value& subject = argument(args, 0);
  switch (callee.builtin_id()) {
    case Id::ObjectCtor:
      return object_ctor(runtime, subject);
    case Id::ObjectAssign:
      return object_assign(runtime, args);
    case Id::ObjectCreate:
      return base::runtime_error(kCreateRefused);
    case Id::ObjectFreeze:
      return base::runtime_error(kFreezeRefused);
    case Id::ObjectSeal:
      return base::runtime_error(kSealRefused);
    case Id::ObjectFromEntries:
      return object_from_entries(runtime, subject);
    case Id::ObjectKeys:
      return object_keys(runtime, subject);
    case Id::ObjectValues:
      return object_values(runtime, subject);
    case Id::ObjectEntries:
      return object_entries(runtime, subject);
    case Id::ObjectHasOwn:
      return object_has_own(runtime, args);
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
