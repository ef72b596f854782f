// Property reads and writes on every kind of value, and the error objects that script
// exceptions are made of.
#include "vm/properties.hpp"

#include <cmath>
#include <limits>

#include "base/number_text.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/builtin_members.hpp"
#include "vm/conversions.hpp"
#include "vm/element_access.hpp"

namespace quindle::vm {

using base::EngineError;
using base::number_to_key_text;
using base::Result;
using base::runtime_error;
using base::Status;

using runtime::BuiltinFunctionId;
using runtime::Value;
using runtime::ValueTag;
using Id = BuiltinFunctionId;

namespace {

// The part before the first ": " matters: when such a text reaches engine_error_to_value, a head
// ending in `Error` becomes the error's name and picks its constructor. A text without that
// prefix, such as `closure missing`, becomes a plain `Error`.
constexpr std::string_view kNullishRead = "TypeError: cannot read properties of nullish value";
constexpr std::string_view kReadOnlyMetadata =
    "TypeError: cannot assign to read-only function metadata";
constexpr std::string_view kNotAnObject = "TypeError: value is not an object";
constexpr std::string_view kMapProperties =
    "TypeError: custom properties on Map values are not supported";
constexpr std::string_view kSetProperties =
    "TypeError: custom properties on Set values are not supported";
constexpr std::string_view kInvalidArrayLength = "RangeError: Invalid array length";
constexpr std::string_view kArrayAccountingOverflow = "array accounting overflow";
constexpr std::string_view kLengthName = "length";
constexpr std::string_view kClosureMissing = "closure missing";
constexpr std::string_view kFunctionNotFound = "function not found";

Value builtin(Id id) { return Value::builtin(id); }

// The element at an index; holes and indexes at or past the end read undefined.
Value element_or_undefined(const runtime::ArrayObject& array, std::uint64_t index) {
  if (index >= array.elements.size() || !array.elements[index].has_value()) {
    return Value::undefined();
  }
  return *array.elements[index];
}

// Returns a copy, with nullopt meaning absent. A property that holds undefined is therefore told
// apart from one that does not exist, which lets callers stop at the first and fall back to
// builtin members for the second.
std::optional<Value> own_property(const runtime::ObjectProperties& properties,
                                  std::string_view name) {
  if (const Value* found = runtime::find_object_property(properties, name)) return *found;
  return std::nullopt;
}

// The one-character string at a canonical index below the text's character count.
std::optional<Value> string_index_member(const runtime::EngineString& text, std::string_view name) {
  // A name that does not begin with a digit cannot be an index, so names like `trim` leave before
  // any parsing.
  if (name.empty() || name[0] < '0' || name[0] > '9') return std::nullopt;
  auto index = runtime::parse_array_index(name);
  if (!index) return std::nullopt;
  return string_character(text, *index);
}

// The order sets precedence: `length` is counted from the text, then the String members are tried,
// and only then is the name tried as an index. The result is nullopt when none answers, which
// get_property turns into undefined.
std::optional<Value> string_member(const runtime::EngineString& text, std::string_view name,
                                   bool with_constructor) {
  if (name == "length") return Value::number(static_cast<double>(text.char_count()));
  if (auto member = member_value(MemberTable::String, name, with_constructor)) return member;
  return string_index_member(text, name);
}

// A name outside these four, such as `MyError`, gets the general Error constructor.
Id error_constructor(const std::string& class_name) {
  if (class_name == "TypeError") return Id::TypeErrorCtor;
  if (class_name == "RangeError") return Id::RangeErrorCtor;
  if (class_name == "SyntaxError") return Id::SyntaxErrorCtor;
  if (class_name == "ReferenceError") return Id::ReferenceErrorCtor;
  return Id::ErrorCtor;
}

// `length`, `constructor` and indexes are answered before the array's own named properties, and
// those before the builtin methods. A stored property can therefore hide a method such as `push`,
// but not the first three.
Result<Value> read_array(const runtime::Runtime& runtime, runtime::ArrayKey key,
                         std::string_view name) {
  const auto* array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  if (name == "length") return Value::number(static_cast<double>(array->elements.size()));
  if (name == "constructor") return builtin(Id::ArrayCtor);
  if (runtime::may_be_array_index(name)) {
    // An index name ends here even when there is no such element: on an array of 3, "7" reads
    // undefined and never reaches the named properties. write_array sends index names to the
    // elements in the same way, so the two agree.
    if (auto index = runtime::parse_array_index(name)) {
      return element_or_undefined(*array, *index);
    }
  }
  if (!array->properties.empty()) {
    if (const Value* found = array->properties.find(name)) return *found;
  }
  if (auto member = member_value(MemberTable::Array, name)) return *member;
  return Value::undefined();
}

// The side object of a builtin identity, if one was made.
const runtime::ObjectKey* builtin_side_object(const runtime::Runtime& runtime,
                                              const runtime::BuiltinIdentity& identity) {
  // A linear search by identity. Side objects are made on the first write to a builtin, so for one
  // that was never written to the result is null.
  for (const auto& [owner, key] : runtime.builtin_function_objects) {
    if (owner == identity) return &key;
  }
  return nullptr;
}

Result<std::optional<Value>> side_object_property(const runtime::Runtime& runtime,
                                                  const runtime::ObjectKey* side,
                                                  std::string_view name) {
  // No side object means nothing was ever stored, which is a normal absent answer. A recorded key
  // whose record is gone is an error instead.
  if (side == nullptr) return std::optional<Value>();
  const auto* object = runtime.objects.get(*side);
  if (object == nullptr) return object_missing_error();
  return own_property(object->properties, name);
}

// The members every function value shares after its own answers: "constructor" and
// call/apply/bind.
Value function_member(std::string_view name) {
  // Reached only after the function's own answers failed, so a stored `call` or `bind` wins over
  // the shared method.
  if (name == "constructor") return builtin(Id::FunctionCtor);
  return function_method(name).value_or(Value::undefined());
}

void count(runtime::Runtime& runtime, std::uint64_t runtime::RuntimeMetrics::*counter) {
  // The counter to raise is given as a pointer to member. It stops at its maximum instead of
  // wrapping, and does not move when profiling is off.
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.*counter, 1);
}

// Names that closures and builtin functions refuse to have written. Host functions use a shorter
// list of their own in set_property.
bool is_function_metadata(std::string_view name) {
  return name == "prototype" || name == "length" || name == "name";
}

// Writes a name into plain properties and re-accounts through `adjust`: the old entry's bytes
// are removed and the new entry's added. The property stays stored when the charge fails.
template <class Adjust>
Status store_plain_property(runtime::PlainProperties& properties, std::string_view name,
                            Value value, Adjust adjust) {
  // Both sizes are measured before anything is moved: the new entry's while `value` still holds
  // its contents, the old entry's before it is overwritten. A new name removes 0 bytes.
  const std::uint64_t added = runtime::property_entry_bytes(name, value);
  std::uint64_t removed = 0;
  if (Value* existing = properties.find(name)) {
    removed = runtime::property_entry_bytes(name, *existing);
    *existing = std::move(value);
  } else {
    properties.append_new(std::string(name), std::move(value));
  }
  // Must stay the last step. `adjust` may collect, so neither `properties` nor a pointer into it
  // may be used after this call.
  return adjust(removed, added);
}

// Replaces an existing plain property of a non-RegExp object when the entry's accounted bytes
// stay the same: the adjuster would move nothing, so the value is stored in place. False when
// the write must take the general path.
bool replace_same_size_property(runtime::HeapObject& object, std::string_view name, Value& value) {
  // RegExp objects are left out because write_object treats their `lastIndex` specially. Shaped
  // objects are left out because they must be made plain first.
  auto* plain = std::get_if<runtime::PlainProperties>(&object.properties);
  if (plain == nullptr || std::holds_alternative<runtime::RegExpObject>(object.kind)) return false;
  Value* existing = plain->find(name);
  if (existing == nullptr) return false;
  // An entry is accounted as 56 bytes plus its name plus its value. The name is the same here, so
  // equal value estimates mean an equal entry, and neither the heap total nor the record's own
  // total has to move.
  const std::uint64_t bytes = runtime::estimate_value_bytes(*existing);
  if (bytes != runtime::estimate_value_bytes(value)) return false;
  // A record whose accounting is short of the entry goes the general way and reports it.
  if (object.accounted_bytes < 56 + name.size() + bytes) return false;
  *existing = std::move(value);
  return true;
}

// Tries the in-place replacement, then makes the object plain, then handles a RegExp's
// `lastIndex`, and otherwise stores through store_plain_property. The object is found by key, not
// by pointer, because several of these steps may collect.
Status write_object(runtime::Runtime& runtime, runtime::ObjectKey key, std::string_view name,
                    Value value) {
  auto* object = runtime.objects.get(key);
  if (object == nullptr) return object_missing_error();
  // The value is passed by reference and moved from only when the replacement happens, so after
  // false it is still whole for the steps below.
  if (replace_same_size_property(*object, name, value)) return Status();
  if (!std::holds_alternative<runtime::PlainProperties>(object->properties)) {
    // Made plain first; the charge may collect, so the record is looked up again.
    QUINDLE_TRY(unshape_object_for_write(runtime, key));
    object = runtime.objects.get(key);
    if (object == nullptr) return object_missing_error();
  }
  // `lastIndex` lives in the RegExp's kind data as an unsigned number, not among the properties,
  // so writing it changes no accounted bytes. Negative input is stored as 0: -3 gives 0 and 4
  // gives 4.
  if (auto* regexp = std::get_if<runtime::RegExpObject>(&object->kind);
      regexp != nullptr && name == "lastIndex") {
    auto n = to_integer_clamped(runtime, value);
    QUINDLE_TRY(n);
    // The conversion was given the runtime, so the record is looked up again and the kind is
    // fetched afresh instead of through the earlier `regexp` pointer.
    object = runtime.objects.get(key);
    if (object == nullptr) return object_missing_error();
    std::get<runtime::RegExpObject>(object->kind).last_index =
        *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
    return Status();
  }
  // This access holds because the object was either plain on entry or made plain above; on a
  // shaped object std::get would throw.
  auto& properties = std::get<runtime::PlainProperties>(object->properties);
  return store_plain_property(
      properties, name, std::move(value), [&](std::uint64_t removed, std::uint64_t added) {
        return runtime::adjust_object_accounting(runtime, key, removed, added);
      });
}

}  // namespace

// The element write: the common cases (an element replaced by one of the same accounted
// size; one appended that refers to no heap record, so nothing needs rooting while it is
// charged) are done here, with the same accounting as the general element write.
Status set_array_element(runtime::Runtime& runtime, runtime::ArrayKey key, std::uint64_t index,
                         Value value) {
  auto* array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  if (try_set_array_element_in_place(runtime, *array, index, value)) return Status();
  // The estimate is taken before the value is moved, as it is part of the charge for an append.
  const std::uint64_t bytes = runtime::estimate_value_bytes(value);
  if (index == array->elements.size() && !runtime::refers_to_heap_record(value)) {
    // An append whose charge may collect.
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, key, 0, 32 + bytes));
    array = runtime.arrays.get(key);
    // The slot is charged at 32 bytes plus the value before it exists, so a failed charge leaves
    // the array unchanged. The pointer is fetched again because the one from before the charge may
    // no longer be good.
    if (array == nullptr) return array_missing_error();
    array->elements.push_back(std::move(value));
    return Status();
  }
  // What is left for the general write: a replacement the in-place attempt declined, an index
  // beyond the end, and an append of a value that refers to a heap record and needs rooting while
  // it is charged.
  return runtime::array_set_element(runtime, key, index, std::move(value));
}

namespace {

Status write_array(runtime::Runtime& runtime, runtime::ArrayKey key, std::string_view name,
                   Value value) {
  // `length` and index names are taken out first, so a normal store never puts them among the
  // named properties. set_array_length counts on this for `length`.
  if (name == "length") return set_array_length(runtime, key, value);
  if (auto index = runtime::parse_array_index(name)) {
    return set_array_element(runtime, key, *index, std::move(value));
  }
  auto* array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  return store_plain_property(
      array->properties, name, std::move(value), [&](std::uint64_t removed, std::uint64_t added) {
        return runtime::adjust_array_accounting(runtime, key, removed, added);
      });
}

Status write_closure(runtime::Runtime& runtime, runtime::ClosureKey key, std::string_view name,
                     Value value) {
  // get_closure_property answers these three names from the closure and its function before
  // looking at stored properties, so a stored one would never be read. Refusing the write makes
  // that visible to the script.
  if (is_function_metadata(name)) return runtime_error(kReadOnlyMetadata);
  auto* closure = runtime.closures.get(key);
  if (closure == nullptr) return runtime_error(kClosureMissing);
  return store_plain_property(
      closure->properties, name, std::move(value), [&](std::uint64_t removed, std::uint64_t added) {
        return runtime::adjust_closure_accounting(runtime, key, removed, added);
      });
}

// Finds or makes the side object of a builtin or host function; `find` gives the recorded key
// or null, `record` stores a new one.
template <class Find, class Record>
Result<runtime::ObjectKey> side_object_for_write(runtime::Runtime& runtime, Find find,
                                                 Record record) {
  // The key is returned by value, since recording another side object may move the container that
  // `find` points into. `record` runs only after a successful allocation, so a failed one leaves
  // no entry behind.
  if (const runtime::ObjectKey* existing = find()) return *existing;
  auto made =
      runtime::allocate_object(runtime, runtime::PlainProperties{}, runtime::OrdinaryKind{});
  QUINDLE_TRY(made);
  record(*made);
  return *made;
}

Status write_side_object(runtime::Runtime& runtime, runtime::ObjectKey key, std::string_view name,
                         Value value) {
  auto* object = runtime.objects.get(key);
  if (object == nullptr) return object_missing_error();
  // Makes sure the std::get below finds plain properties. There is no `lastIndex` case as in
  // write_object, because side objects are created with the Ordinary kind.
  runtime::materialize_object_properties(object->properties);
  auto& properties = std::get<runtime::PlainProperties>(object->properties);
  return store_plain_property(
      properties, name, std::move(value), [&](std::uint64_t removed, std::uint64_t added) {
        return runtime::adjust_object_accounting(runtime, key, removed, added);
      });
}

}  // namespace

// ---- Missing records ----

EngineError object_missing_error() { return runtime_error("object missing"); }
EngineError array_missing_error() { return runtime_error("array missing"); }
EngineError map_missing_error() { return runtime_error("map missing"); }
EngineError set_missing_error() { return runtime_error("set missing"); }
EngineError promise_missing_error() { return runtime_error("promise missing"); }
EngineError iterator_missing_error() { return runtime_error("iterator missing"); }

// ---- Reads ----

Result<Value> get_property(runtime::Runtime& runtime, const Value& v, std::string_view name,
                           bool optional) {
  // Each tag has its own order of lookup, and a name that nothing answers reads undefined instead
  // of failing. `optional` matters only for undefined and null, where it turns the error into
  // undefined, as `a?.b` needs.
  switch (v.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      if (optional) return Value::undefined();
      return runtime_error(kNullishRead);
    case ValueTag::Bool:
      return member_value(MemberTable::Boolean, name).value_or(Value::undefined());
    case ValueTag::Number:
      return member_value(MemberTable::Number, name).value_or(Value::undefined());
    case ValueTag::String:
      return string_member(v.as_engine_string(), name, true).value_or(Value::undefined());
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(v.as_object());
      if (object == nullptr) return object_missing_error();
      return get_object_property(runtime, v.as_object(), *object, name);
    }
    case ValueTag::Array:
      return read_array(runtime, v.as_array(), name);
    case ValueTag::Map: {
      const auto* map = runtime.maps.get(v.as_map());
      if (map == nullptr) return map_missing_error();
      // The count comes from the record, so it is answered before the table of fixed members.
      // Named properties cannot be stored on a Map or a Set, so there are none to look for.
      if (name == "size") return Value::number(static_cast<double>(map->size));
      return member_value(MemberTable::Map, name).value_or(Value::undefined());
    }
    case ValueTag::Set: {
      const auto* set = runtime.sets.get(v.as_set());
      if (set == nullptr) return set_missing_error();
      if (name == "size") return Value::number(static_cast<double>(set->size));
      return member_value(MemberTable::Set, name).value_or(Value::undefined());
    }
    case ValueTag::Iterator:
      if (name == "next") return builtin(Id::IteratorNext);
      if (name == "constructor") return builtin(Id::ObjectCtor);
      return Value::undefined();
    case ValueTag::Closure: {
      // The outer Result tells failure and the inner optional tells absence; only absence goes on
      // to the members shared by functions.
      auto own = get_closure_property(runtime, v.as_closure(), name);
      QUINDLE_TRY(own);
      if (*own) return std::move(**own);
      return function_member(name);
    }
    case ValueTag::Promise:
      return member_value(MemberTable::Promise, name).value_or(Value::undefined());
    case ValueTag::BuiltinFunction: {
      const Id id = v.builtin_id();
      // The side object is asked first, so a property a script stored on a builtin hides the
      // static member of the same name. The shared function members come last.
      auto own = get_builtin_function_property(runtime, runtime::builtin_identity_of(v), name);
      QUINDLE_TRY(own);
      if (*own) return std::move(**own);
      if (auto member = get_builtin_static_property(runtime, id, name)) return std::move(*member);
      return function_member(name);
    }
    case ValueTag::HostFunction: {
      auto own = get_host_function_property(runtime, v.text(), name);
      QUINDLE_TRY(own);
      if (*own) return std::move(**own);
      // set_property refuses both names on host functions, so a normal store cannot hide these
      // fixed answers. The length is 0 for every host function.
      if (name == "name") return Value::string(v.text());
      if (name == "length") return Value::number(0);
      return function_member(name);
    }
    case ValueTag::BigInt:
      return Value::undefined();
  }
  return Value::undefined();
}

// Reads one property by the object's kind. The order inside each branch decides whether a stored
// property can hide a builtin member, so moving a line changes what scripts see. The key is used
// only by the bound function branch, whose helpers take a Value.
Result<Value> get_object_property(const runtime::Runtime& runtime, runtime::ObjectKey key,
                                  const runtime::HeapObject& object, std::string_view name) {
  const runtime::ObjectProperties& own = object.properties;
  return std::visit(
      [&](const auto& kind) -> Result<Value> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, runtime::OrdinaryKind> ||
                      std::is_same_v<K, runtime::GlobalKind> ||
                      std::is_same_v<K, runtime::MathKind> ||
                      std::is_same_v<K, runtime::JsonKind>) {
          // Stored properties come first, so an own `constructor` hides the builtin one.
          // get_computed_property repeats this order for plain Ordinary objects, and the two must
          // stay in step.
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return builtin(Id::ObjectCtor);
        } else if constexpr (std::is_same_v<K, runtime::ConsoleKind>) {
          if (auto found = own_property(own, name)) return std::move(*found);
          // The logging methods depend on host capabilities: without a matching host function the
          // name goes on to `constructor` and then to undefined.
          if (auto method = console_method(runtime, name)) return std::move(*method);
          if (name == "constructor") return builtin(Id::ObjectCtor);
        } else if constexpr (std::is_same_v<K, runtime::IntlKind>) {
          // The fixed names come before the stored properties here, so storing something under
          // `NumberFormat` does not change what is read.
          if (name == "constructor") return builtin(Id::ObjectCtor);
          if (name == "NumberFormat") return builtin(Id::IntlNumberFormatCtor);
          if (name == "DateTimeFormat") return builtin(Id::IntlDateTimeFormatCtor);
          if (auto found = own_property(own, name)) return std::move(*found);
        } else if constexpr (std::is_same_v<K, runtime::PrototypeKind>) {
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return kind.constructor;
          // Only the Number and Date prototypes answer from a member table. For other
          // constructors, a name that is not stored reads undefined.
          if (kind.constructor.is_builtin()) {
            const Id owner = kind.constructor.builtin_id();
            if (owner == Id::NumberCtor) {
              if (auto member = member_value(MemberTable::Number, name, false)) return *member;
            } else if (owner == Id::DateCtor) {
              if (auto member = member_value(MemberTable::Date, name, false)) return *member;
            }
          }
        } else if constexpr (std::is_same_v<K, runtime::BoundFunctionData>) {
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return builtin(Id::FunctionCtor);
          // Length and name are computed on demand by helpers that can fail, and only when no
          // property of that name is stored on the bound function.
          if (name == "length") {
            auto length = function_length(runtime, Value::object(key));
            QUINDLE_TRY(length);
            return Value::number(static_cast<double>(*length));
          }
          if (name == "name") {
            auto text = function_name_text(runtime, Value::object(key));
            QUINDLE_TRY(text);
            return Value::string(std::move(*text));
          }
          if (auto method = function_method(name)) return *method;
        } else if constexpr (std::is_same_v<K, runtime::ErrorKindData>) {
          if (auto found = own_property(own, name)) return std::move(*found);
          // The constructor follows the class text kept in the kind, not the `name` property, so a
          // script that changes `name` does not change `constructor`.
          if (name == "constructor") return builtin(error_constructor(kind.text));
        } else if constexpr (std::is_same_v<K, runtime::DateKind>) {
          // Date members come before stored properties, the reverse of Ordinary objects: a
          // property stored under a member's name is kept but not read back here.
          if (auto member = member_value(MemberTable::Date, name)) return *member;
          if (auto found = own_property(own, name)) return std::move(*found);
        } else if constexpr (std::is_same_v<K, runtime::RegExpObject>) {
          if (auto member = member_value(MemberTable::RegExp, name)) return *member;
          if (auto member = regexp_computed_member(kind, name)) return std::move(*member);
          if (auto found = own_property(own, name)) return std::move(*found);
        } else if constexpr (std::is_same_v<K, runtime::NumberObjectKind>) {
          // The table is asked without `constructor`, which is answered last, so an own
          // `constructor` can still be found in between. The String and Boolean wrappers do the
          // same.
          if (auto member = member_value(MemberTable::Number, name, false)) return *member;
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return builtin(Id::NumberCtor);
        } else if constexpr (std::is_same_v<K, runtime::StringObjectKind>) {
          if (name == "length") {
            return Value::number(static_cast<double>(runtime::string_char_count(kind.text)));
          }
          // Only an index inside the text ends the lookup. For a wrapper of "abc", "1" is answered
          // from the text, while "9" goes on and may find a stored property.
          if (auto index = runtime::parse_array_index(name)) {
            if (auto character = runtime::string_char_at_index(kind.text, *index)) {
              return std::move(*character);
            }
          }
          if (auto member = member_value(MemberTable::String, name, false)) return *member;
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return builtin(Id::StringCtor);
        } else if constexpr (std::is_same_v<K, runtime::BooleanObjectKind>) {
          if (auto member = member_value(MemberTable::Boolean, name, false)) return *member;
          if (auto found = own_property(own, name)) return std::move(*found);
          if (name == "constructor") return builtin(Id::BooleanCtor);
        } else if constexpr (std::is_same_v<K, runtime::IntlDateTimeFormatObject>) {
          if (name == "format") return builtin(Id::IntlDateTimeFormatFormat);
          if (name == "resolvedOptions") return builtin(Id::IntlDateTimeFormatResolvedOptions);
          if (name == "constructor") return builtin(Id::IntlDateTimeFormatCtor);
          if (auto found = own_property(own, name)) return std::move(*found);
        } else if constexpr (std::is_same_v<K, runtime::IntlNumberFormatObject>) {
          if (name == "format") return builtin(Id::IntlNumberFormatFormat);
          if (name == "resolvedOptions") return builtin(Id::IntlNumberFormatResolvedOptions);
          if (name == "constructor") return builtin(Id::IntlNumberFormatCtor);
          if (auto found = own_property(own, name)) return std::move(*found);
        } else {
          // The condition depends on K, so it is evaluated only if this branch is instantiated. A
          // new object kind without a branch above therefore stops the build instead of reading
          // undefined.
          static_assert(sizeof(K) == 0, "every object kind answers reads");
        }
        return Value::undefined();
      },
      object.kind);
}

Result<Value> get_computed_property(runtime::Runtime& runtime, const Value& receiver,
                                    const Value& key, bool optional) {
  // Array elements read by index are answered first, without building a text for the key.
  if (auto element = array_index_fast_read(runtime, receiver, key)) return std::move(*element);
  if (receiver.is_object() && key.is_string()) {
    // A plain Ordinary object (a record or a dictionary) read by a text key, with one lookup of
    // the record: its own property, else what the read by kind answers for an Ordinary object.
    // A shaped one turns plain first, below.
    const auto* object = runtime.objects.get(receiver.as_object());
    if (object == nullptr) return object_missing_error();
    const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties);
    if (plain != nullptr && std::holds_alternative<runtime::OrdinaryKind>(object->kind)) {
      const std::string_view name = key.text();
      if (const Value* found = plain->find(name)) return *found;
      // Must give what get_object_property gives for the Ordinary kind: the own property, then
      // `constructor`, then undefined.
      if (name == "constructor") return builtin(Id::ObjectCtor);
      return Value::undefined();
    }
  }
  // Changes the storage although this is a read: once plain, an Ordinary object takes the short
  // path above on later reads by text key. The step can fail, because growth is charged to the
  // heap.
  if (receiver.is_object()) QUINDLE_TRY(unshape_object_for_write(runtime, receiver.as_object()));
  if (key.is_string()) return get_property(runtime, receiver, key.text(), optional);
  auto text = to_property_key(runtime, key);
  QUINDLE_TRY(text);
  return get_property(runtime, receiver, *text, optional);
}

Result<std::optional<Value>> get_closure_property(const runtime::Runtime& runtime,
                                                  runtime::ClosureKey key, std::string_view name) {
  const auto* closure = runtime.closures.get(key);
  if (closure == nullptr) return runtime_error(kClosureMissing);
  // The function id is an index into the program's table, so both the program and the range are
  // checked before it is used.
  if (!runtime.program || closure->function_id >= runtime.program->functions.size()) {
    return runtime_error(kFunctionNotFound);
  }
  const auto& function = runtime.program->functions[closure->function_id];
  if (name == "prototype") {
    // Without a prototype object the answer is absent, and the stored properties are not searched,
    // since write_closure never puts this name there.
    if (closure->prototype.present())
      return std::optional<Value>(Value::object(closure->prototype));
    return std::optional<Value>();
  }
  if (name == "length") {
    return std::optional<Value>(Value::number(static_cast<double>(function.length)));
  }
  if (name == "name") {
    // A name given to this closure wins over the name in the function's code, which all closures
    // of that function share. With neither, the name is the empty string.
    if (closure->name) return std::optional<Value>(Value::string(*closure->name));
    return std::optional<Value>(Value::string(function.name.value_or(std::string())));
  }
  if (closure->properties.empty()) return std::optional<Value>();
  if (const Value* found = closure->properties.find(name)) return std::optional<Value>(*found);
  return std::optional<Value>();
}

std::optional<Value> closure_member(const runtime::Runtime& runtime, runtime::ClosureKey closure,
                                    std::string_view name) {
  auto own = get_closure_property(runtime, closure, name);
  // Failure and absence differ here: a missing closure or function gives nullopt, while a name
  // that nothing answers gives a present undefined from function_member.
  if (!own) return std::nullopt;
  if (*own) return std::move(**own);
  return function_member(name);
}

Result<std::optional<Value>> get_builtin_function_property(
    const runtime::Runtime& runtime, const runtime::BuiltinIdentity& identity,
    std::string_view name) {
  return side_object_property(runtime, builtin_side_object(runtime, identity), name);
}

Result<std::optional<Value>> get_host_function_property(const runtime::Runtime& runtime,
                                                        std::string_view function,
                                                        std::string_view name) {
  // Side objects are found by the function's name, so two values naming the same host function
  // share their stored properties.
  return side_object_property(runtime, runtime.host_function_objects.find(function), name);
}

std::optional<Value> console_method(const runtime::Runtime& runtime, std::string_view name) {
  std::string_view global;
  if (name == "log") {
    global = "console.log";
  } else if (name == "warn") {
    global = "console.warn";
  } else if (name == "error") {
    global = "console.error";
  } else {
    return std::nullopt;
  }
  // The methods are ordinary globals with dotted names. A binding that is not a host function is
  // ignored, so console cannot hand out some other value as a method.
  auto binding = runtime::lookup_global_binding(runtime, global);
  if (binding && binding->is_host_function()) return binding;
  return std::nullopt;
}

// ---- Writes ----

Status set_property(runtime::Runtime& runtime, const Value& receiver, std::string_view name,
                    Value value) {
  // Done before the switch, while `value` has not yet been moved, so that every kind of receiver
  // names closures alike. In `o.run = () => 1` the name passed on is `run`.
  if (value.is_closure()) QUINDLE_TRY(runtime::name_anonymous_closure(runtime, value, name));
  switch (receiver.tag()) {
    case ValueTag::Object:
      return write_object(runtime, receiver.as_object(), name, std::move(value));
    case ValueTag::Array:
      return write_array(runtime, receiver.as_array(), name, std::move(value));
    case ValueTag::Map:
      return runtime_error(kMapProperties);
    case ValueTag::Set:
      return runtime_error(kSetProperties);
    case ValueTag::Closure:
      return write_closure(runtime, receiver.as_closure(), name, std::move(value));
    case ValueTag::BuiltinFunction: {
      // Checked before the side object is looked for, so a refused write never allocates one.
      if (is_function_metadata(name)) return runtime_error(kReadOnlyMetadata);
      const runtime::BuiltinIdentity identity = runtime::builtin_identity_of(receiver);
      auto side = side_object_for_write(
          runtime, [&] { return builtin_side_object(runtime, identity); },
          [&](runtime::ObjectKey key) {
            runtime.builtin_function_objects.emplace_back(identity, key);
          });
      QUINDLE_TRY(side);
      return write_side_object(runtime, *side, name, std::move(value));
    }
    case ValueTag::HostFunction: {
      if (name == "length" || name == "name") return runtime_error(kReadOnlyMetadata);
      // A view into the receiver's text, used for the lookup; the entry made on first write gets
      // its own string copy.
      const std::string_view function = receiver.text();
      auto side = side_object_for_write(
          runtime, [&] { return runtime.host_function_objects.find(function); },
          [&](runtime::ObjectKey key) {
            runtime.host_function_objects.append_new(std::string(function), key);
          });
      QUINDLE_TRY(side);
      return write_side_object(runtime, *side, name, std::move(value));
    }
    case ValueTag::Undefined:
    case ValueTag::Null:
    case ValueTag::Bool:
    case ValueTag::Number:
    case ValueTag::String:
    case ValueTag::Iterator:
    case ValueTag::Promise:
    case ValueTag::BigInt:
      return runtime_error(kNotAnObject);
  }
  return runtime_error(kNotAnObject);
}

Status set_computed_property(runtime::Runtime& runtime, const Value& receiver, const Value& key,
                             Value value) {
  // An integral Number key names the same element as its text; this skips building the text.
  if (auto index = array_element_index(receiver, key)) {
    // This path bypasses set_property, so it names the closure itself, from the text of the index:
    // a function stored at `a[3]` is offered the name "3". The text is built only for closures.
    if (value.is_closure()) {
      QUINDLE_TRY(
          runtime::name_anonymous_closure(runtime, value, number_to_key_text(key.as_number())));
    }
    return set_array_element(runtime, receiver.as_array(), *index, std::move(value));
  }
  if (key.is_string()) return set_property(runtime, receiver, key.text(), std::move(value));
  // The key is converted before set_property looks at the receiver, so when both are unusable the
  // error from the key is the one reported.
  auto text = to_property_key(runtime, key);
  QUINDLE_TRY(text);
  return set_property(runtime, receiver, *text, std::move(value));
}

// Turns a shaped object into one with plain properties and corrects its accounted size. Callers
// must drop pointers to the record, because the charge may collect.
Status unshape_object_for_write(runtime::Runtime& runtime, runtime::ObjectKey key) {
  auto* object = runtime.objects.get(key);
  if (object == nullptr) return object_missing_error();
  // An object that is already plain leaves before any counter or total is touched, which keeps
  // repeated calls cheap.
  if (std::holds_alternative<runtime::PlainProperties>(object->properties)) return Status();
  runtime::materialize_object_properties(object->properties);
  runtime::saturating_add(runtime.metrics.accounting_refreshes, 1);
  const std::uint64_t old_bytes = object->accounted_bytes;
  // Measured after the change of storage, so it is the true new size. With 200 bytes accounted, a
  // new size of 260 charges 60, and one of 180 gives 20 back.
  const std::uint64_t new_bytes = runtime::object_bytes(*object);
  if (new_bytes > old_bytes) {
    const std::uint64_t grown = new_bytes - old_bytes;
    // The 0 says that no new allocation is made, only more bytes for an existing record. The
    // charge comes before the totals are raised, so a refused growth is not added to them.
    QUINDLE_TRY(runtime::charge_allocation(runtime, grown, 0));
    runtime.heap_bytes_in_use += grown;
    runtime::saturating_add(runtime.bytes_since_gc, grown);
  } else {
    // The subtraction stops at 0 so that the unsigned total cannot wrap.
    const std::uint64_t shrunk = old_bytes - new_bytes;
    runtime.heap_bytes_in_use =
        runtime.heap_bytes_in_use > shrunk ? runtime.heap_bytes_in_use - shrunk : 0;
  }
  object = runtime.objects.get(key);
  if (object == nullptr) return object_missing_error();
  object->accounted_bytes = new_bytes;
  count(runtime, &runtime::RuntimeMetrics::property_ic_deopts);
  return Status();
}

// Works in three stages: validate the number, add up the bytes leaving and arriving, then charge
// and only after that change the array. Nothing in the array is touched until every step that can
// fail has passed.
Status set_array_length(runtime::Runtime& runtime, runtime::ArrayKey key, const Value& length) {
  auto number = coerce_to_number(runtime, length);
  QUINDLE_TRY(number);
  const double requested = *number;
  // The comparison is written in the negative so that NaN, which fails every comparison, is
  // rejected too. -1 and 2.5 are rejected as well, while `kArrayIndexEnd` itself is accepted. This
  // test also makes the cast below well defined.
  if (!(requested >= 0 && requested <= kArrayIndexEnd) || std::trunc(requested) != requested) {
    return runtime_error(kInvalidArrayLength);
  }
  const auto new_length = static_cast<std::uint64_t>(requested);
  auto* array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  const std::uint64_t old_length = array->elements.size();
  std::uint64_t removed = 0;
  // Returns false instead of letting the sum wrap, since a wrapped total would give back too few
  // bytes.
  const auto remove_bytes = [&removed](std::uint64_t bytes) {
    if (bytes > UINT64_MAX - removed) return false;
    removed += bytes;
    return true;
  };
  // Runs only when the array shrinks. Going from 3 elements to 1 counts slots 1 and 2, each at 32
  // bytes plus its value; a hole has no more than the slot cost.
  for (std::uint64_t i = new_length; i < old_length; ++i) {
    if (!remove_bytes(32 + runtime::estimate_value_bytes(array->elements[i]))) {
      return runtime_error(kArrayAccountingOverflow);
    }
  }
  // Holes are 32 bytes each (at most 2^37 in all).
  const std::uint64_t added = new_length > old_length ? 32 * (new_length - old_length) : 0;
  // An own `length` entry (only restored bytes can hold one: a store of `length` comes here)
  // goes with the change.
  const Value* own_length = array->properties.find(kLengthName);
  if (own_length != nullptr &&
      !remove_bytes(56 + kLengthName.size() + runtime::estimate_value_bytes(*own_length))) {
    return runtime_error(kArrayAccountingOverflow);
  }
  // Kept as a bool because `own_length` points into the array record and must not be used after
  // the adjustment, which may collect.
  const bool drops_own_length = own_length != nullptr;
  // The growth is charged before any hole is laid out; a failure leaves the array as it was.
  if (removed != 0 || added != 0) {
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, key, removed, added));
  }
  array = runtime.arrays.get(key);
  if (array == nullptr) return array_missing_error();
  // New slots are empty optionals, that is, holes: growing from 2 to 5 adds three, charged above
  // as 96 bytes. Shrinking destroys the tail.
  array->elements.resize(new_length);
  if (drops_own_length) array->properties.erase(kLengthName);
  return Status();
}

// ---- Error objects ----

Result<Value> read_pattern_property(runtime::Runtime& runtime, const Value& object,
                                    std::string_view name) {
  return get_static_property(runtime, object, name, false);
}

// Builds the error object a script can catch from an engine error text. "TypeError: bad" gives the
// name `TypeError` and the message `bad`. "array missing" has no separator, and in "bad input: 3"
// the head does not end in `Error`, so both keep their whole text as the message under the name
// `Error`.
Result<Value> engine_error_to_value(runtime::Runtime& runtime, std::string_view text) {
  std::string name = "Error";
  std::string message(text);
  if (auto colon = text.find(": "); colon != std::string_view::npos) {
    std::string_view head = text.substr(0, colon);
    if (head.ends_with("Error")) {
      name = std::string(head);
      message = std::string(text.substr(colon + 2));
    }
  }
  runtime::PlainProperties properties;
  // The name is copied here because it is needed again below, where it is moved into the kind that
  // later selects `constructor`. `name` goes in before `message`, which is also their enumeration
  // order.
  properties.append_new("name", Value::string(name));
  properties.append_new("message", Value::string(std::move(message)));
  auto key = runtime::allocate_object(runtime, std::move(properties),
                                      runtime::ErrorKindData{std::move(name)});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

Result<std::string> uncaught_value_message(runtime::Runtime& runtime, const Value& value) {
  if (value.is_object()) {
    auto text = error_object_to_string(runtime, value.as_object());
    QUINDLE_TRY(text);
    // An empty optional means that the object has no error text of its own, so it is converted to
    // a string like any other value.
    if (*text) return std::move(**text);
  }
  return coerce_to_string(runtime, value);
}

}  // namespace quindle::vm
