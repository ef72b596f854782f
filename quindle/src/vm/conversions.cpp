// Conversions of engine values: property keys, numbers, texts, function texts, clamped integers,
// array pattern sources, typeof, error texts and the unary operators.
#include "vm/conversions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/bigint.hpp"
#include "vm/builtin_members.hpp"
#include "vm/interpreter.hpp"

namespace quindle::vm {

using base::clamp_to_int64;
using base::limit_error;
using base::number_to_key_text;
using base::Result;
using base::runtime_error;
using base::Status;
using base::text_to_number;

using frontend::UnaryOperator;
using runtime::BuiltinFunctionId;
using runtime::Value;
using runtime::ValueTag;

namespace {

// Turns engine values into texts, property keys, numbers, clamped integers, element lists and
// typeof names, and applies the unary operators. Conversions to text of values that can nest run
// through a TextBuilder made for one call; its methods recurse into one another while sharing two
// stacks of the records being walked and one measure of the heap room. Conversions to numbers meet
// in coerce_to_number, on which to_integer_clamped and the unary plus and minus rest. Failures,
// such as a key whose record cannot be found, travel up as Result or Status values and end the
// whole conversion.
constexpr std::string_view kComplexToNumber = "cannot coerce complex value to number";
constexpr std::string_view kBigIntToNumber = "TypeError: cannot coerce BigInt values to numbers";
constexpr std::string_view kBigIntUnaryPlus =
    "TypeError: unary plus is not supported for BigInt values";
constexpr std::string_view kNotDestructurable = "value is not destructurable as an array";
constexpr std::string_view kNativeFunctionText = "function () { [native code] }";
constexpr std::string_view kHostFunctionText = "function () { [host code] }";
constexpr std::string_view kObjectText = "[object Object]";

// The string value of an own property, when it holds one.
const Value* own_string_property(const runtime::HeapObject& object, std::string_view name) {
  // A property that holds something other than a string reads as absent, so a numeric `code` adds
  // nothing to an error text. The caller gets a borrowed pointer, not a copy.
  const Value* value = runtime::find_object_property(object.properties, name);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// Heap bytes still free under the limit: no text may grow beyond them.
std::uint64_t heap_room(const runtime::Runtime& runtime) {
  const std::uint64_t limit = runtime.limits.heap_limit_bytes;
  // The comparison comes first because the subtraction is unsigned: with a limit of 100 and 120 in
  // use it would wrap to a huge room instead of giving 0.
  return runtime.heap_bytes_in_use < limit ? limit - runtime.heap_bytes_in_use : 0;
}

// ToString of values that nest (arrays, and error objects through their details): the records
// being converted guard against cycles and deep nesting, and the text stays within the heap room.
class TextBuilder {
 public:
  explicit TextBuilder(runtime::Runtime& runtime) : runtime_(runtime), room_(heap_room(runtime)) {}

  // Sorts a value by how its text is made: arrays and objects recurse under the guards, functions
  // and BigInts have routines of their own, and the rest needs no record. Errors from any depth
  // come back through here.
  Result<std::string> text_of(const Value& value) {
    if (value.is_array()) {
      std::string out;
      QUINDLE_TRY(append_array(value.as_array(), out));
      return out;
    }
    if (value.is_object()) return object_text(value.as_object());
    // This call does not come back here for the same value: function_source_text settles these
    // three tags itself and hands only values that are not functions to coerce_to_string.
    if (value.is_closure() || value.is_builtin() || value.is_host_function()) {
      return function_source_text(runtime_, value);
    }
    if (value.is_bigint()) return bigint_to_text(runtime_, value.as_bigint());
    return primitive_text(value);
  }

  // The texts of values that hold no heap record, BigInts apart (bigint_to_text charges them).
  static std::string primitive_text(const Value& value) {
    switch (value.tag()) {
      case ValueTag::Undefined:
        return "undefined";
      case ValueTag::Null:
        return "null";
      case ValueTag::Bool:
        return value.as_bool() ? "true" : "false";
      case ValueTag::Number:
        return number_to_key_text(value.as_number());
      case ValueTag::String:
        return std::string(value.text());
      case ValueTag::Map:
        return "[object Map]";
      case ValueTag::Set:
        return "[object Set]";
      case ValueTag::Iterator:
        return "[object Iterator]";
      case ValueTag::Promise:
        return "[object Promise]";
      // text_of settles arrays, objects, functions and BigInts before it comes here, so the empty
      // text is a fallback and not their conversion.
      default:
        return std::string();
    }
  }

 private:
  Status append_array(runtime::ArrayKey key, std::string& out) {
    // Only arrays on the current path count, not those already finished: for `a = [1, a, 2]` the
    // inner `a` adds nothing and the text is "1,,2", while `[b, b]` prints `b` twice.
    if (std::find(active_.begin(), active_.end(), key) != active_.end()) return Status();
    QUINDLE_TRY(check_depth());
    const auto* array = runtime_.arrays.get(key);
    if (array == nullptr) return runtime_error("array missing");
    // Pushed before the walk, since the cycle test reads this stack and make_room roots what is on
    // it: a collection in mid-walk must not free the record that `array` points to.
    active_.push_back(key);
    for (std::size_t i = 0; i < array->elements.size(); ++i) {
      if (i > 0) out += ',';
      const auto& element = array->elements[i];
      // Holes, null and undefined add no text but keep their comma, so 1, null, a hole and 2 give
      // "1,,,2".
      if (element.has_value() && !element->is_nullish()) {
        if (element->is_array()) {
          // A nested array writes straight into the same string, so its own size checks count the
          // text that came before it too.
          QUINDLE_TRY(append_array(element->as_array(), out));
        } else {
          auto text = text_of(*element);
          if (!text.ok()) return std::move(text).error();
          out += *text;
        }
      }
      // Checked after the element is appended, so the text can pass the room before this is
      // noticed. The costly collection runs only then.
      if (out.size() > room_) QUINDLE_TRY(make_room(out.size()));
    }
    // Skipped when an error returns early; that does no harm, as the error ends the conversion and
    // the builder goes with it.
    active_.pop_back();
    return Status();
  }

  // Kinds with a text of their own are settled first, so a `message` property on a Date does not
  // change its text here. What remains is tried as an error-like object.
  Result<std::string> object_text(runtime::ObjectKey key) {
    const auto* object = runtime_.objects.get(key);
    if (object == nullptr) return runtime_error("object missing");
    if (std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
      return std::string(kNativeFunctionText);
    }
    if (std::holds_alternative<runtime::DateKind>(object->kind))
      return std::string("[object Date]");
    if (const auto* regexp = std::get_if<runtime::RegExpObject>(&object->kind)) {
      return "/" + regexp->pattern + "/" + regexp->flags;
    }
    if (const auto* number = std::get_if<runtime::NumberObjectKind>(&object->kind)) {
      return number_to_key_text(number->value);
    }
    if (const auto* text = std::get_if<runtime::StringObjectKind>(&object->kind)) {
      return text->text;
    }
    if (const auto* flag = std::get_if<runtime::BooleanObjectKind>(&object->kind)) {
      return std::string(flag->value ? "true" : "false");
    }
    auto error_text = error_text_of(key);
    if (!error_text.ok()) return std::move(error_text).error();
    // Only a missing result becomes "[object Object]". An empty text, as a cycle through `details`
    // gives, is a result and stays empty.
    return error_text->value_or(std::string(kObjectText));
  }

 public:
  // The error text of an object; its details convert within the same nesting guard, and an
  // object met again inside its own details gives the empty text.
  Result<std::optional<std::string>> error_text_of(runtime::ObjectKey key) {
    // With message "x" and `details` pointing back at the same object, the outer call gets "" for
    // the details and ends with "x [details=]".
    if (std::find(active_objects_.begin(), active_objects_.end(), key) != active_objects_.end()) {
      return std::optional<std::string>(std::string());
    }
    QUINDLE_TRY(check_depth());
    const auto* object = runtime_.objects.get(key);
    if (object == nullptr) return runtime_error("object missing");
    const Value* name = own_string_property(*object, "name");
    const Value* message = own_string_property(*object, "message");
    std::string text;
    if (name != nullptr && message != nullptr) {
      text = std::string(name->text());
      // An empty message leaves out the colon as well: "TypeError" with "" stays "TypeError", with
      // "bad" it becomes "TypeError: bad".
      if (!message->text().empty()) text += ": " + std::string(message->text());
    } else if (message != nullptr) {
      text = std::string(message->text());
    } else if (name != nullptr) {
      text = std::string(name->text());
    } else if (std::holds_alternative<runtime::ErrorKindData>(object->kind)) {
      text = "Error";
    } else {
      // Returned before `code` and `details` are looked at, so these two alone do not make a plain
      // object error-like.
      return std::optional<std::string>();
    }
    if (const Value* code = own_string_property(*object, "code")) {
      text += " [code=" + std::string(code->text()) + "]";
    }
    // Unlike `code`, the details may be of any type; a property that is present but undefined
    // prints as "[details=undefined]".
    if (const Value* details = runtime::find_object_property(object->properties, "details")) {
      Value held = *details;
      // The object is on the stack only while its details convert, and it is popped before the
      // failure test, so push and pop match on both paths.
      active_objects_.push_back(key);
      auto details_text = text_of(held);
      active_objects_.pop_back();
      if (!details_text.ok()) return std::move(details_text).error();
      text += " [details=" + *details_text + "]";
    }
    return std::optional<std::string>(std::move(text));
  }

 private:
  // A text past the room left: one collection, holding the arrays and objects being walked
  // (the rest of what the text is made of is reachable from them), then the text is measured
  // against the room after it.
  [[gnu::noinline]] Status make_room(std::uint64_t size) {
    runtime::NativeRootScope roots(runtime_);
    // Both stacks are needed, since arrays and error details can alternate on one path. The scope
    // lasts until this method returns, so the roots cover the collection below.
    for (runtime::ArrayKey key : active_) roots.hold(key);
    for (runtime::ObjectKey key : active_objects_) roots.hold(key);
    auto room = heap_room_after_collection(runtime_);
    QUINDLE_TRY(room);
    // Kept for the elements that follow: another collection is tried only when the text outgrows
    // this new room too.
    room_ = *room;
    if (size > room_) return runtime::heap_limit_exceeded_error();
    return Status();
  }

  Status check_depth() const {
    // The two stacks are added because either kind of nesting uses up the native call stack. The
    // test runs before a push, so at most kNativeRecursionLimit records are active together.
    if (active_.size() + active_objects_.size() >= kNativeRecursionLimit) {
      return limit_error("call depth limit exceeded");
    }
    return Status();
  }

  runtime::Runtime& runtime_;
  // Measured at construction and renewed only by make_room, so it is not a live reading of the
  // heap.
  std::uint64_t room_;
  // The path from the outermost array to the innermost, not everything visited; the depth limit
  // also bounds the linear search through it.
  std::vector<runtime::ArrayKey> active_;
  std::vector<runtime::ObjectKey> active_objects_;
};

}  // namespace

// Decides by tag, and for objects by kind, without reading a property: undefined gives NaN but
// null gives 0, and a Date is refused like any object that is not one of the three wrappers.
Result<double> coerce_to_number(const runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Undefined:
      return std::numeric_limits<double>::quiet_NaN();
    case ValueTag::Null:
      return 0.0;
    case ValueTag::Bool:
      return value.as_bool() ? 1.0 : 0.0;
    case ValueTag::Number:
      return value.as_number();
    case ValueTag::String:
      return text_to_number(value.text());
    case ValueTag::BigInt:
      return runtime_error(kBigIntToNumber);
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return runtime_error("object missing");
      if (const auto* number = std::get_if<runtime::NumberObjectKind>(&object->kind)) {
        return number->value;
      }
      if (const auto* text = std::get_if<runtime::StringObjectKind>(&object->kind)) {
        return text_to_number(text->text);
      }
      if (const auto* flag = std::get_if<runtime::BooleanObjectKind>(&object->kind)) {
        return flag->value ? 1.0 : 0.0;
      }
      return runtime_error(kComplexToNumber);
    }
    default:
      return runtime_error(kComplexToNumber);
  }
}

Result<std::uint64_t> heap_room_after_collection(runtime::Runtime& runtime) {
  auto collected = runtime::collect_garbage(runtime);
  if (!collected.ok()) return std::move(collected).error();
  return heap_room(runtime);
}

Result<std::string> coerce_to_string(runtime::Runtime& runtime, const Value& value) {
  // Each call starts with empty stacks and a fresh measure of the room, so the cycle and depth
  // guards do not carry over from one call to another.
  return TextBuilder(runtime).text_of(value);
}

Result<std::string> to_property_key(runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::String:
      return std::string(value.text());
    case ValueTag::Number:
      return number_to_key_text(value.as_number());
    case ValueTag::Undefined:
    case ValueTag::Null:
    case ValueTag::Bool:
      // The static helper is enough here and spares making a builder.
      return TextBuilder::primitive_text(value);
    case ValueTag::BigInt:
      return bigint_to_text(runtime, value.as_bigint());
    default:
      // Reference values are allowed as keys and go by their full text: the array `[1, 2]` names
      // the property "1,2".
      return coerce_to_string(runtime, value);
  }
}

Result<std::string> function_source_text(runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Closure: {
      const auto* closure = runtime.closures.get(value.as_closure());
      if (closure == nullptr) return runtime_error("closure missing");
      // The program must be tested before its function list is read, and the id before it is used
      // as an index.
      if (!runtime.program || closure->function_id >= runtime.program->functions.size()) {
        return runtime_error("function not found");
      }
      const auto& function = runtime.program->functions[closure->function_id];
      if (!function.display_source.empty()) return function.display_source;
      auto name = function_name_text(runtime, value);
      if (!name.ok()) return std::move(name).error();
      // A closure named `f` without kept source gives "function f() { [quindle code] }"; without a
      // name the space stays and the text is "function () { [quindle code] }".
      return name->empty() ? std::string("function () { [quindle code] }")
                           : "function " + *name + "() { [quindle code] }";
    }
    case ValueTag::BuiltinFunction: {
      std::string_view name = builtin_function_name(value.builtin_id());
      return name.empty() ? std::string(kNativeFunctionText)
                          : "function " + std::string(name) + "() { [native code] }";
    }
    case ValueTag::HostFunction:
      return std::string(kHostFunctionText);
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return runtime_error("object missing");
      if (std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
        return std::string(kNativeFunctionText);
      }
      // Coarser than coerce_to_string: errors, Dates and wrapper objects also get the plain object
      // text when they come through this function.
      return std::string(kObjectText);
    }
    default:
      return coerce_to_string(runtime, value);
  }
}

Result<std::int64_t> to_integer_clamped(const runtime::Runtime& runtime, const Value& value) {
  auto number = coerce_to_number(runtime, value);
  QUINDLE_TRY(number);
  // So 2.9 gives 2, -2.9 gives -2, and 1e30 gives the largest signed 64-bit integer.
  return clamp_to_int64(*number);
}

Result<std::vector<Value>> array_pattern_elements(const runtime::Runtime& runtime,
                                                  const Value& value) {
  if (value.is_nullish()) return std::vector<Value>();
  // Strings are refused as well: the text "ab" is not split into characters here.
  if (!value.is_array()) return runtime_error(kNotDestructurable);
  const auto* array = runtime.arrays.get(value.as_array());
  if (array == nullptr) return runtime_error("array missing");
  std::vector<Value> elements;
  elements.reserve(array->elements.size());
  // The values are copied into a list of their own, so assigning to the source array afterwards
  // does not change what the pattern receives. `[1, , 3]` gives 1, undefined, 3.
  for (const auto& element : array->elements) elements.push_back(element.value_or_undefined());
  return elements;
}

// The strings are the process-wide ones (EngineString::ascii_character, made on first use),
// whose counts are never written, so threads may share these values.
const std::array<Value, 0x80> conversions_detail::kAsciiCharacterValues = [] {
  std::array<Value, 0x80> values;
  for (unsigned i = 0; i < values.size(); ++i) {
    // The index is the character code, so entry 65 holds "A". The count-and-character constructor
    // also gives entry 0 a length of one, where a C string would come out empty.
    values[i] = Value::string(std::string(1, static_cast<char>(i)));
  }
  return values;
}();

bool number_then_string_in_place(runtime::OperandStack& stack) {
  const std::size_t size = stack.size();
  // The size test must come first, or `size - 2` would wrap on a shorter stack.
  if (size < 2 || !stack[size - 2].is_number() || !stack[size - 1].is_string()) return false;
  Value& left = stack[size - 2];
  const runtime::EngineString& right = stack[size - 1].as_engine_string();
  // As the general step: the number's text, then the right text appended to it. A result of
  // more than the free copy is charged there (after the right text's whole-copy note).
  std::string text;
  char digits[base::kSmallIntegerTextCapacity];
  if (auto integer = base::small_integer_key_text(left.as_number(), digits)) {
    // Refusal comes before anything is written, so the general step finds both operands as they
    // were. The number 7 with 511 bytes makes 512 and is joined here; with 512 bytes it is left to
    // that step.
    if (integer->size() + right.byte_length() > kFreeCopyBytes) return false;
    text.assign(*integer);
  } else {
    text = number_to_key_text(left.as_number());
    if (text.size() + right.byte_length() > kFreeCopyBytes) return false;
  }
  // `right` refers into the top slot, so its text must be read before the pop; 7 and "px" leave
  // "7px" in the lower slot.
  text += right.text();
  left = Value::string(std::move(text));
  stack.pop_back();
  return true;
}

std::optional<Value> string_character(const runtime::EngineString& text, std::uint64_t index) {
  // In an ASCII text a character index is also a byte index, so a bounds test and a table lookup
  // do. Otherwise characters differ in byte length and the text has to find the slice itself.
  if (text.is_ascii()) {
    if (index >= text.byte_length()) return std::nullopt;
    return ascii_character_value(static_cast<unsigned char>(text.text()[index]));
  }
  auto slice = text.char_slice_at(index);
  if (!slice) return std::nullopt;
  return Value::string(*slice);
}

std::string_view type_name(const runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Undefined:
      return "undefined";
    case ValueTag::Bool:
      return "boolean";
    case ValueTag::Number:
      return "number";
    case ValueTag::String:
      return "string";
    case ValueTag::BigInt:
      return "bigint";
    case ValueTag::Closure:
    case ValueTag::BuiltinFunction:
    case ValueTag::HostFunction:
      return "function";
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      // There is no way to report an error from here, so an object whose record is gone reads as
      // "object".
      if (object != nullptr && std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
        return "function";
      }
      return "object";
    }
    default:  // null, arrays, Maps, Sets, iterators, promises
      return "object";
  }
}

Result<std::optional<std::string>> error_object_to_string(runtime::Runtime& runtime,
                                                          runtime::ObjectKey key) {
  // Asks for the error text directly, so the caller can tell "not error-like" from a text. The
  // kind checks of object_text are passed over: a Date with its own `message` gives that message
  // here.
  return TextBuilder(runtime).error_text_of(key);
}

Result<Value> apply_unary_operator(const runtime::Runtime& runtime, UnaryOperator op,
                                   const Value& value) {
  switch (op) {
    case UnaryOperator::Plus: {
      // Tested ahead of the conversion, which would fail too but with the general BigInt message.
      if (value.is_bigint()) return runtime_error(kBigIntUnaryPlus);
      auto number = coerce_to_number(runtime, value);
      QUINDLE_TRY(number);
      return Value::number(*number);
    }
    case UnaryOperator::Minus: {
      if (value.is_bigint()) return bigint_negate(value.as_bigint());
      auto number = coerce_to_number(runtime, value);
      QUINDLE_TRY(number);
      // Negating the double keeps the sign of zero: `-null` goes through 0 and gives -0. BigInts
      // were negated above in their own type.
      return Value::number(-*number);
    }
    case UnaryOperator::Not:
      return Value::boolean(!is_truthy(value));
    case UnaryOperator::Typeof:
      return Value::string(type_name(runtime, value));
    case UnaryOperator::Void:
      // The operand arrives already evaluated, so only its value is dropped.
      return Value::undefined();
  }
  // The switch has no default case, which lets a compiler warn when a new operator is left out;
  // this line catches a value that matches no case.
  return runtime_error("internal error: entered unreachable code: unknown unary operator");
}

}  // namespace quindle::vm
