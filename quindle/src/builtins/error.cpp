// The error constructors, the call forms of Number and String, and the receiver checks of the
// Date, Number and Boolean methods.
#include <string>

#include "base/number_text.hpp"
#include "builtins/receiver_checks.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/conversions.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using Id = runtime::BuiltinFunctionId;

constexpr std::string_view kErrorOptions =
    "TypeError: Error options must be an object in the supported surface";

/// The cause of the options argument: none without options, an empty value (undefined) for
/// options without a cause.
struct Cause {
  bool present = false;
  Value value;
};

Result<Cause> error_cause(const Runtime& runtime, const Args& args) {
  if (args.size() < 2 || args[1].is_nullish()) return Cause{};
  const Value& options = args[1];
  const Value* found = nullptr;
  if (options.is_object()) {
    const auto* object = runtime.objects.get(options.as_object());
    if (object == nullptr) return vm::object_missing_error();
    found = runtime::find_object_property(object->properties, "cause");
  } else if (options.is_array()) {
    const auto* array = runtime.arrays.get(options.as_array());
    if (array == nullptr) return vm::array_missing_error();
    found = array->properties.find("cause");
  } else {
    return base::runtime_error(kErrorOptions);
  }
  return Cause{true, found ? *found : Value::undefined()};
}

Result<Value> error_ctor(Runtime& runtime, const Args& args, std::string_view name) {
  auto cause = error_cause(runtime, args);
  QUINDLE_TRY(cause);
  // A string message is the argument's string itself (strings never change, so the error can
  // share it); coerce_to_string would give the same text in a string of its own.
  Value message;
  if (argument(args, 0).is_string()) {
    message = args[0];
  } else if (!argument(args, 0).is_undefined()) {
    auto text = vm::coerce_to_string(runtime, args[0]);
    QUINDLE_TRY(text);
    message = Value::string(std::move(*text));
  } else {
    message = Value::string(std::string());
  }
  runtime::PlainProperties properties;
  properties.reserve(cause->present ? 3 : 2);
  properties.append_new("name", Value::string(name));
  properties.append_new("message", std::move(message));
  if (cause->present) properties.append_new("cause", std::move(cause->value));
  auto key = runtime::allocate_object(runtime, std::move(properties),
                                      runtime::ErrorKindData{std::string(name)});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

std::string_view error_name(Id id) {
  switch (id) {
    case Id::TypeErrorCtor:
      return "TypeError";
    case Id::ReferenceErrorCtor:
      return "ReferenceError";
    case Id::RangeErrorCtor:
      return "RangeError";
    case Id::SyntaxErrorCtor:
      return "SyntaxError";
    default:
      return "Error";
  }
}

base::EngineError incompatible(std::string_view type, std::string_view method) {
  return base::runtime_error("TypeError: " + std::string(type) + ".prototype." +
                             std::string(method) + " called on incompatible receiver");
}

/// The object kind `Kind` of a receiver, or null when the receiver is not such an object.
template <class Kind>
Result<const Kind*> object_of_kind(const Runtime& runtime, const Value& receiver) {
  if (!receiver.is_object()) return static_cast<const Kind*>(nullptr);
  const auto* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr) return vm::object_missing_error();
  return std::get_if<Kind>(&object->kind);
}

}  // namespace

Result<double> this_number_value(const Runtime& runtime, const Value& receiver,
                                 std::string_view method) {
  if (receiver.is_number()) return receiver.as_number();
  auto wrapper = object_of_kind<runtime::NumberObjectKind>(runtime, receiver);
  QUINDLE_TRY(wrapper);
  if (*wrapper == nullptr) return incompatible("Number", method);
  return (*wrapper)->value;
}

Result<bool> this_boolean_value(const Runtime& runtime, const Value& receiver,
                                std::string_view method) {
  if (receiver.is_bool()) return receiver.as_bool();
  auto wrapper = object_of_kind<runtime::BooleanObjectKind>(runtime, receiver);
  QUINDLE_TRY(wrapper);
  if (*wrapper == nullptr) return incompatible("Boolean", method);
  return (*wrapper)->value;
}

Result<std::optional<vm::UtcDateFields>> this_date_fields(const Runtime& runtime,
                                                          const Value& receiver,
                                                          std::string_view method) {
  auto date = object_of_kind<runtime::DateKind>(runtime, receiver);
  QUINDLE_TRY(date);
  if (*date == nullptr) return incompatible("Date", method);
  return vm::utc_fields_from_time_value((*date)->time_value);
}

Result<Value> call_error_conversion_builtin(Runtime& runtime, const Value& callee, Value,
                                            const Args& args) {
  const Id id = callee.builtin_id();
  switch (id) {
    case Id::ErrorCtor:
    case Id::TypeErrorCtor:
    case Id::ReferenceErrorCtor:
    case Id::RangeErrorCtor:
    case Id::SyntaxErrorCtor:
      return error_ctor(runtime, args, error_name(id));
    case Id::NumberCtor: {
      auto number = vm::coerce_to_number(runtime, argument(args, 0));
      QUINDLE_TRY(number);
      return Value::number(*number);
    }
    case Id::StringCtor: {
      // A string is its own text, and an integer's text is made straight into the new string;
      // both are the texts coerce_to_string gives, and neither charges.
      const Value& value = argument(args, 0);
      if (value.is_string()) return value;
      if (value.is_number()) {
        char digits[base::kSmallIntegerTextCapacity];
        if (auto integer = base::small_integer_key_text(value.as_number(), digits)) {
          return Value::ascii_string(*integer);
        }
      }
      auto text = vm::coerce_to_string(runtime, value);
      QUINDLE_TRY(text);
      // A number's text is ASCII: its string is made with the flag and count known.
      if (value.is_number()) return Value::ascii_string(std::move(*text));
      return Value::string(std::move(*text));
    }
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
