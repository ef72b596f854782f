// The binary and update operators: arithmetic on numbers and BigInts, concatenation, relational
// and equality comparisons, `in` over the fixed member lists of each kind, and `instanceof` over
// the built-in constructors.
#include <algorithm>
#include <cmath>
#include <span>

#include "bytecode/program.hpp"
#include "runtime/object_properties.hpp"
#include "vm/bigint.hpp"
#include "vm/builtin_members.hpp"
#include "vm/conversions.hpp"
#include "vm/native_work.hpp"
#include "vm/properties.hpp"
#include "vm/value_equality.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;

using frontend::BinaryOperator;
using frontend::UpdateOperator;
using runtime::BuiltinFunctionId;
using runtime::Value;
using runtime::ValueTag;

namespace {

// Raised by the relational operators when exactly one operand is a BigInt. Equality takes another
// path and never raises it.
constexpr std::string_view kMixedCompare = "TypeError: cannot compare BigInt and Number values";
// Raised for every tag that value_has gives no case of its own, so a string or a number on the
// right is an error, not false.
constexpr std::string_view kInOnPrimitive =
    "TypeError: right-hand side of 'in' must be an object in the supported surface";
// Raised both for a right-hand value that is not a builtin and for a builtin that instance_of has
// no case for. A closure gives false instead.
constexpr std::string_view kUnsupportedConstructor =
    "TypeError: right-hand side of instanceof must be a supported constructor";

// ---- The names for which `in` is true, by kind of right-hand value ----

constexpr std::string_view kArrayNames[] = {
    "at",       "pop",       "map",         "sort",        "push",        "join",
    "fill",     "keys",      "find",        "some",        "flat",        "slice",
    "every",    "splice",    "concat",      "values",      "filter",      "reduce",
    "indexOf",  "reverse",   "entries",     "forEach",     "flatMap",     "includes",
    "findLast", "findIndex", "constructor", "lastIndexOf", "reduceRight", "findLastIndex"};
// The table is the whole answer for a Map. The entries are not consulted, so a key stored in the
// map is not found by `in` unless it is also one of these names.
constexpr std::string_view kMapNames[] = {"get",     "set",     "has",        "size",
                                          "keys",    "clear",   "delete",     "values",
                                          "entries", "forEach", "constructor"};
constexpr std::string_view kSetNames[] = {"add",    "has",    "size",    "keys",    "clear",
                                          "delete", "values", "entries", "forEach", "constructor"};
constexpr std::string_view kIteratorNames[] = {"next", "constructor"};
constexpr std::string_view kPromiseNames[] = {"then", "catch", "finally", "constructor"};
// Shared by closures and builtin functions, each of which adds the properties its own lookup
// finds.
constexpr std::string_view kFunctionNames[] = {"constructor", "call", "apply", "bind"};
constexpr std::string_view kHostFunctionNames[] = {"name", "length", "constructor",
                                                   "call", "apply",  "bind"};
constexpr std::string_view kBoundFunctionNames[] = {"name",  "call",   "bind",
                                                    "apply", "length", "constructor"};
constexpr std::string_view kIntlNames[] = {"NumberFormat", "DateTimeFormat"};
// "constructor" is left out because object_has answers it for every prototype object before it
// looks here.
constexpr std::string_view kNumberPrototypeNames[] = {"valueOf", "toFixed", "toString",
                                                      "toPrecision", "toExponential"};
// Serves both Date objects and the prototype object whose constructor is Date, so a change here
// shows in both.
constexpr std::string_view kDateNames[] = {
    "toJSON",      "getTime",     "valueOf",       "getUTCDate",    "toISOString",
    "getUTCMonth", "getUTCHours", "getUTCMinutes", "getUTCSeconds", "getUTCFullYear"};
constexpr std::string_view kRegExpNames[] = {"exec",      "test",      "flags",     "source",
                                             "global",    "dotAll",    "sticky",    "unicode",
                                             "multiline", "lastIndex", "ignoreCase"};
constexpr std::string_view kNumberObjectNames[] = {"valueOf",     "toFixed",     "toString",
                                                   "constructor", "toPrecision", "toExponential"};
// Reached only for names that do not parse as an index. Those that do are settled by the length of
// the text.
constexpr std::string_view kStringObjectNames[] = {
    "length",      "at",          "trim",        "slice",      "split",      "match",
    "charAt",      "repeat",      "concat",      "padEnd",     "search",     "trimEnd",
    "indexOf",     "replace",     "valueOf",     "includes",   "endsWith",   "padStart",
    "matchAll",    "toString",    "trimStart",   "substring",  "startsWith", "replaceAll",
    "constructor", "lastIndexOf", "toLowerCase", "toUpperCase"};
constexpr std::string_view kBooleanObjectNames[] = {"valueOf", "toString", "constructor"};
constexpr std::string_view kIntlFormatNames[] = {"format", "resolvedOptions", "constructor"};

// An exact, case-sensitive comparison by linear scan, so the order of names within a table does
// not matter.
bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A key that reads as an unsigned decimal integer (leading "+" and zeros allowed) naming an
// element below `count`.
std::optional<std::uint64_t> element_index(std::string_view key, std::uint64_t count) {
  // Only one sign is dropped: "+07" reads as 7, while "++7" fails at its second sign and "+" alone
  // is left empty and refused below.
  if (!key.empty() && key[0] == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, which is sound because further digits never make the value smaller.
    // With a count of 10, "12" passes at 1 and stops at 12, and "007" gives 7. With a count of 0
    // the first digit already stops, so an empty array has no index.
    if (value >= count) return std::nullopt;  // also keeps the accumulation from overflowing
  }
  return value;
}

// A null object simply has no properties. What counts is that the name is present, whatever value
// is stored under it.
bool has_own_property(const runtime::HeapObject* object, std::string_view name) {
  return object != nullptr && runtime::find_object_property(object->properties, name) != nullptr;
}

// Looks in turn at "length", the elements, the array's named properties and the member list. A key
// whose array is gone is an error rather than false, so that it is not mistaken for a missing
// name.
Result<bool> array_has(const runtime::Runtime& runtime, runtime::ArrayKey key,
                       std::string_view name) {
  const auto* array = runtime.arrays.get(key);
  if (array == nullptr) return runtime_error("array missing");
  if (name == "length") return true;
  if (auto index = element_index(name, array->elements.size())) {
    // An empty slot is a hole, not an element: with elements 5, hole, 7 the key "0" is found here
    // and "1" is not. A hole does not end the search, which goes on to the named properties.
    if (array->elements[*index].has_value()) return true;
  }
  return array->properties.find(name) != nullptr || listed(kArrayNames, name);
}

// The names that the closure property read finds, then the function members.
Result<bool> closure_has(const runtime::Runtime& runtime, runtime::ClosureKey key,
                         std::string_view name) {
  // Two layers come back: a failed lookup is passed on as an error, while a lookup that worked but
  // found nothing is an empty optional and leaves the answer to the name list.
  auto found = get_closure_property(runtime, key, name);
  QUINDLE_TRY(found);
  return found->has_value() || listed(kFunctionNames, name);
}

// Own properties are tried first for every kind of object, so a property set on an object is found
// even when the list for its kind lacks the name. Only then does the kind decide.
Result<bool> object_has(const runtime::Runtime& runtime, runtime::ObjectKey key,
                        std::string_view name) {
  const auto* object = runtime.objects.get(key);
  if (object == nullptr) return runtime_error("object missing");
  if (has_own_property(object, name)) return true;
  // Each arm is picked at compile time by the type of the kind. A kind added to the variant
  // without an arm here compiles all the same and falls into the last one, which answers false.
  return std::visit(
      [&](const auto& kind) -> bool {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, runtime::OrdinaryKind> ||
                      std::is_same_v<Kind, runtime::ErrorKindData>) {
          return name == "constructor";
        } else if constexpr (std::is_same_v<Kind, runtime::ConsoleKind>) {
          // Asks the lookup that supplies the console's methods instead of keeping a second list
          // of their names.
          return console_method(runtime, name).has_value();
        } else if constexpr (std::is_same_v<Kind, runtime::IntlKind>) {
          return listed(kIntlNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::PrototypeKind>) {
          if (name == "constructor") return true;
          const Value& constructor = kind.constructor;
          // From here on only the prototypes of Number and Date have member names to offer. Any
          // other prototype object answers just its own properties and "constructor".
          if (!constructor.is_builtin()) return false;
          if (constructor.builtin_id() == BuiltinFunctionId::NumberCtor) {
            return listed(kNumberPrototypeNames, name);
          }
          return constructor.builtin_id() == BuiltinFunctionId::DateCtor &&
                 listed(kDateNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::BoundFunctionData>) {
          return listed(kBoundFunctionNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::DateKind>) {
          return listed(kDateNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::RegExpObject>) {
          return listed(kRegExpNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::NumberObjectKind>) {
          return listed(kNumberObjectNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::StringObjectKind>) {
          // A name that parses as an index is decided here for good and never reaches the list.
          // For the text abc, index 2 is present and index 3 is not. The count is of characters,
          // not bytes.
          if (auto index = runtime::parse_array_index(name)) {
            return *index < runtime::string_char_count(kind.text);
          }
          return listed(kStringObjectNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::BooleanObjectKind>) {
          return listed(kBooleanObjectNames, name);
        } else if constexpr (std::is_same_v<Kind, runtime::IntlDateTimeFormatObject> ||
                             std::is_same_v<Kind, runtime::IntlNumberFormatObject>) {
          return listed(kIntlFormatNames, name);
        } else {  // the global object, Math and JSON answer only their own properties
          return false;
        }
      },
      object->kind);
}

// `key in value`.
Result<bool> value_has(const runtime::Runtime& runtime, const Value& value, std::string_view key) {
  // Each kind that lives in a runtime table has its key resolved before an answer is given, so a
  // key with no record behind it ends in an error even for a listed name.
  switch (value.tag()) {
    case ValueTag::Array:
      return array_has(runtime, value.as_array(), key);
    case ValueTag::Map:
      // The record is fetched only to learn that it exists. Nothing in it affects the answer.
      if (runtime.maps.get(value.as_map()) == nullptr) return runtime_error("map missing");
      return listed(kMapNames, key);
    case ValueTag::Set:
      if (runtime.sets.get(value.as_set()) == nullptr) return runtime_error("set missing");
      return listed(kSetNames, key);
    case ValueTag::Iterator:
      if (runtime.iterators.get(value.as_iterator()) == nullptr) {
        return runtime_error("iterator missing");
      }
      return listed(kIteratorNames, key);
    case ValueTag::Promise:
      if (runtime.promises.get(value.as_promise()) == nullptr) {
        return runtime_error("promise missing");
      }
      return listed(kPromiseNames, key);
    case ValueTag::Closure:
      return closure_has(runtime, value.as_closure(), key);
    case ValueTag::BuiltinFunction: {
      if (listed(kFunctionNames, key)) return true;
      // Properties set on the function are looked up by its identity, the static ones further down
      // by its builtin id alone.
      auto custom =
          get_builtin_function_property(runtime, runtime::builtin_identity_of(value), key);
      QUINDLE_TRY(custom);
      // Presence is tested, not the value: a property that holds undefined still counts as found.
      return custom->has_value() ||
             get_builtin_static_property(runtime, value.builtin_id(), key).has_value();
    }
    case ValueTag::HostFunction: {
      if (listed(kHostFunctionNames, key)) return true;
      auto custom = get_host_function_property(runtime, value.text(), key);
      QUINDLE_TRY(custom);
      return custom->has_value();
    }
    case ValueTag::Object:
      return object_has(runtime, value.as_object(), key);
    default:
      return runtime_error(kInOnPrimitive);
  }
}

// The error name recorded in an error object, when the value is one.
const std::string* recorded_error_name(const runtime::Runtime& runtime, const Value& value) {
  // The pointer returned leads into the runtime's own record, so it must be read before anything
  // can change or free that object. The callers here compare it at once and keep nothing.
  if (!value.is_object()) return nullptr;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr) return nullptr;
  const auto* error = std::get_if<runtime::ErrorKindData>(&object->kind);
  return error == nullptr ? nullptr : &error->text;
}

// A key with no object behind it gives false, not an error, unlike the lookups made for `in`.
template <class Kind>
bool is_object_of_kind(const runtime::Runtime& runtime, const Value& value) {
  if (!value.is_object()) return false;
  const auto* object = runtime.objects.get(value.as_object());
  return object != nullptr && std::holds_alternative<Kind>(object->kind);
}

// `value instanceof constructor`: the left-hand value is only inspected.
Result<bool> instance_of(const runtime::Runtime& runtime, const Value& value,
                         const Value& constructor) {
  // Comes before the builtin test, which would otherwise turn a closure on the right into an
  // error. The answer is false whatever the left-hand value is.
  if (constructor.is_closure()) return false;
  if (!constructor.is_builtin()) return runtime_error(kUnsupportedConstructor);
  // Compares the whole recorded text. An error recorded as "RangeError" is therefore an instance
  // of RangeError and of Error, but not of TypeError.
  auto error_named = [&](std::string_view name) {
    const std::string* recorded = recorded_error_name(runtime, value);
    return recorded != nullptr && *recorded == name;
  };
  switch (constructor.builtin_id()) {
    case BuiltinFunctionId::FunctionCtor:
      // Bound functions need the extra test because they are kept as objects of a special kind and
      // have no tag to themselves.
      return value.is_closure() || value.is_builtin() || value.is_host_function() ||
             is_object_of_kind<runtime::BoundFunctionData>(runtime, value);
    case BuiltinFunctionId::ArrayCtor:
      return value.is_array();
    case BuiltinFunctionId::ObjectCtor:
      // The primitive tags are the ones listed, so a new primitive tag must be added here or it
      // would count as an object through the default. Arrays, maps, functions and the other
      // reference kinds take that default.
      switch (value.tag()) {
        case ValueTag::Undefined:
        case ValueTag::Null:
        case ValueTag::Bool:
        case ValueTag::Number:
        case ValueTag::String:
        case ValueTag::BigInt:
          return false;
        case ValueTag::Object:
          return runtime.objects.get(value.as_object()) != nullptr;
        default:
          return true;
      }
    case BuiltinFunctionId::MapCtor:
      return value.is_map();
    case BuiltinFunctionId::SetCtor:
      return value.is_set();
    case BuiltinFunctionId::PromiseCtor:
      return value.is_promise();
    case BuiltinFunctionId::RegExpCtor:
      return is_object_of_kind<runtime::RegExpObject>(runtime, value);
    case BuiltinFunctionId::DateCtor:
      return is_object_of_kind<runtime::DateKind>(runtime, value);
    case BuiltinFunctionId::ErrorCtor:
      return recorded_error_name(runtime, value) != nullptr;
    case BuiltinFunctionId::TypeErrorCtor:
      return error_named("TypeError");
    case BuiltinFunctionId::ReferenceErrorCtor:
      return error_named("ReferenceError");
    case BuiltinFunctionId::RangeErrorCtor:
      return error_named("RangeError");
    case BuiltinFunctionId::SyntaxErrorCtor:
      return error_named("SyntaxError");
    case BuiltinFunctionId::NumberCtor:
      // Only wrapper objects match. The plain number 5 is not an object and gives false, and the
      // same holds for plain strings and booleans in the next two cases.
      return is_object_of_kind<runtime::NumberObjectKind>(runtime, value);
    case BuiltinFunctionId::StringCtor:
      return is_object_of_kind<runtime::StringObjectKind>(runtime, value);
    case BuiltinFunctionId::BooleanCtor:
      return is_object_of_kind<runtime::BooleanObjectKind>(runtime, value);
    default:
      return runtime_error(kUnsupportedConstructor);
  }
}

// -1, 0 or 1; none when the comparison is false whatever the operator (a NaN operand).
Result<std::optional<int>> compare_values(const runtime::Runtime& runtime, const Value& left,
                                          const Value& right) {
  // Settled before any conversion, so a BigInt compared with NaN is an error rather than simply
  // false, and a BigInt compared with a string is refused as well.
  if (left.is_bigint() || right.is_bigint()) {
    if (!left.is_bigint() || !right.is_bigint()) return runtime_error(kMixedCompare);
    return std::optional<int>(bigint_compare(left.as_bigint(), right.as_bigint()));
  }
  if (left.is_string() && right.is_string()) {
    // char_traits<char> compares as unsigned char: the UTF-8 byte order.
    int c = left.text().compare(right.text());
    // compare() promises only the sign of its result, so it is reduced to -1, 0 or 1. The texts
    // "10" and "9" give -1, as the character 1 sorts before 9. Numbers are compared only when at
    // least one operand is not a string.
    return std::optional<int>((c > 0) - (c < 0));
  }
  // The left operand is converted first, so its error is the one reported when both conversions
  // would fail.
  auto a = coerce_to_number(runtime, left);
  if (!a.ok()) return std::move(a).error();
  auto b = coerce_to_number(runtime, right);
  if (!b.ok()) return std::move(b).error();
  // Must stay distinct from 0: if NaN were reported as equal, `<=` and `>=` would come out true.
  if (std::isnan(*a) || std::isnan(*b)) return std::optional<int>();
  // For 3 and 5 this is 0 - 1 = -1, and for equal operands 0 - 0 = 0.
  return std::optional<int>((*a > *b) - (*a < *b));
}

Result<Value> number_arithmetic(const runtime::Runtime& runtime, BinaryOperator op,
                                const Value& left, const Value& right) {
  auto a = coerce_to_number(runtime, left);
  if (!a.ok()) return std::move(a).error();
  auto b = coerce_to_number(runtime, right);
  if (!b.ok()) return std::move(b).error();
  // The result is taken without a test, so `op` must be an arithmetic operator. The one caller
  // passes only Add, Sub, Mul, Div, Rem and Pow, and has already sent BigInts elsewhere.
  return *number_binary_operator(op, *a, *b);
}

// Ties two constants that are defined apart: whoever changes one must change the other, or the
// build stops here.
static_assert(kFreeCopyBytes == kTextWork.free_work, "the in-place path copies what is free");

// A concatenation onto a string pays for the bytes it copies once they are many: the appended
// bytes, and the left text when it is copied whole a second time (building a text by appends
// copies each text whole at most once, when its buffer is outgrown).
base::Status charge_concatenation(runtime::Runtime& runtime, const Value& left,
                                  std::size_t right_bytes) {
  const runtime::EngineString& text = left.as_engine_string();
  const std::size_t copied = runtime::EngineString::concatenation_copy_bytes(text, right_bytes);
  if (copied <= kTextWork.free_work) return base::Status();
  // More bytes than were appended means that the left text is copied too. Appending 100 bytes to a
  // text of 1,000 gives 1,100 when the buffer is outgrown and 100 when it is not.
  const bool whole = copied > right_bytes;
  // The copy is noted only when it is a whole one, so appends in place do not use up the free one.
  // In the example above, the first whole copy is billed as 100 bytes, which is free, and a later
  // one as 1,100, which costs (1,100 - 512) / 128 = 4 instructions.
  return charge_work(runtime, kTextWork, whole && text.note_whole_copy() ? copied : right_bytes);
}

// `left in right`. The key's text may need a collection for room (an array key): the object
// the key is looked up in stays held through it. Out of line, so that its root scope does not
// weigh on the other operators.
[[gnu::noinline]] Result<Value> in_operator(runtime::Runtime& runtime, const Value& left,
                                            const Value& right) {
  runtime::NativeRootScope roots(runtime);
  if (left.is_array() || left.is_object()) roots.hold(right);
  // The key is converted before the right-hand value is looked at, so a failing conversion is
  // reported even when the right-hand value could not be searched anyway.
  auto key = to_property_key(runtime, left);
  if (!key.ok()) return std::move(key).error();
  auto found = value_has(runtime, right, *key);
  QUINDLE_TRY(found);
  return Value::boolean(*found);
}

}  // namespace

// The order of the tests under Add carries the rules: a string on either side makes it a
// concatenation, then a BigInt on either side takes the BigInt path, and only what is left is
// converted to numbers.
Result<Value> apply_binary_operator(runtime::Runtime& runtime, BinaryOperator op, Value left,
                                    Value right) {
  switch (op) {
    // The loose and the strict spelling share one comparison. No operand is converted here, and
    // equality has no error to return.
    case BinaryOperator::StrictEq:
    case BinaryOperator::Eq:
      return Value::boolean(values_strictly_equal(left, right));
    case BinaryOperator::StrictNotEq:
    case BinaryOperator::NotEq:
      return Value::boolean(!values_strictly_equal(left, right));
    case BinaryOperator::Add:
      if (left.is_string()) {
        // Converting a string is the identity: only the right operand is converted.
        if (right.is_string()) {
          // Charged before the text is built, so an exhausted budget stops the run without paying
          // for the copy.
          QUINDLE_TRY(charge_concatenation(runtime, left, right.text().size()));
          return Value::concatenated_string(left, right);
        }
        auto b = coerce_to_string(runtime, right);
        if (!b.ok()) return std::move(b).error();
        QUINDLE_TRY(charge_concatenation(runtime, left, b->size()));
        return Value::concatenated_string(left, *b);
      }
      if (right.is_string()) {
        auto a = coerce_to_string(runtime, left);
        if (!a.ok()) return std::move(a).error();
        auto b = coerce_to_string(runtime, right);
        if (!b.ok()) return std::move(b).error();
        // The right text is copied whole: charged from its second such copy on.
        if (a->size() + b->size() > kTextWork.free_work &&
            right.as_engine_string().note_whole_copy()) {
          // The size test comes first, so short results do not use up the right text's free copy.
          // Joining 40 and 600 bytes costs nothing the first time and (640 - 512) / 128 = 1
          // instruction after that.
          QUINDLE_TRY(charge_work(runtime, kTextWork, a->size() + b->size()));
        }
        *a += *b;
        return Value::string(std::move(*a));
      }
      // Add gets here only when neither operand is a string.
      [[fallthrough]];
    case BinaryOperator::Sub:
    case BinaryOperator::Mul:
    case BinaryOperator::Div:
    case BinaryOperator::Rem:
    case BinaryOperator::Pow:
      // One BigInt is enough to take this path, so a mixed pair is left to bigint_arithmetic and
      // never reaches the conversion to numbers.
      if (left.is_bigint() || right.is_bigint()) return bigint_arithmetic(runtime, op, left, right);
      return number_arithmetic(runtime, op, left, right);
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanEq:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanEq: {
      auto order = compare_values(runtime, left, right);
      QUINDLE_TRY(order);
      // No order means false for all four operators. This is why `a >= b` cannot be computed as
      // the opposite of `a < b`: with a NaN operand both are false.
      if (!*order) return Value::boolean(false);
      // Every branch returns, so control never runs on into the case for `in`. The default stands
      // for GreaterThanEq alone, the only operator left.
      switch (op) {
        case BinaryOperator::LessThan:
          return Value::boolean(**order < 0);
        case BinaryOperator::LessThanEq:
          return Value::boolean(**order <= 0);
        case BinaryOperator::GreaterThan:
          return Value::boolean(**order > 0);
        default:
          return Value::boolean(**order >= 0);
      }
    }
    case BinaryOperator::In:
      return in_operator(runtime, left, right);
    case BinaryOperator::Instanceof: {
      auto result = instance_of(runtime, left, right);
      QUINDLE_TRY(result);
      return Value::boolean(*result);
    }
  }
  // Every case above returns, so only a value of `op` outside the listed operators ends here.
  return runtime_error("internal error: entered unreachable code: unknown binary operator");
}

// Computes the new value and leaves `value` as it is. Storing the result is up to the caller.
Result<Value> apply_update_operator(runtime::Runtime& runtime, UpdateOperator op,
                                    const Value& value) {
  const bool increment = op == UpdateOperator::Increment;
  if (value.is_bigint()) {
    // Decrement subtracts the same BigInt one that increment adds, so a single constant serves
    // both and the operand stays a BigInt.
    return bigint_arithmetic(runtime, increment ? BinaryOperator::Add : BinaryOperator::Sub, value,
                             Value::bigint(1, {1}));
  }
  auto number = coerce_to_number(runtime, value);
  QUINDLE_TRY(number);
  // Adds to the converted number directly instead of using Add, which would join texts: the string
  // "5" becomes the number 6, not a longer string.
  return Value::number(*number + (increment ? 1.0 : -1.0));
}

}  // namespace quindle::vm
