// Property reads and writes on every kind of value, and the error objects that script
// exceptions are made of.
#include "compiler/program.hpp"
#include "vm/properties.hpp"

#include <cmath>

#include "runtime/engine_string.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/conversions.hpp"

namespace quindle::vm {

using runtime::BuiltinFunctionId;
using runtime::Value;
using runtime::ValueTag;

namespace {

constexpr std::string_view kNullishRead = "TypeError: cannot read properties of nullish value";
constexpr std::string_view kReadOnlyMetadata =
    "TypeError: cannot assign to read-only function metadata";

// call, apply and bind of every function value.
std::optional<Value> function_method(std::string_view name) {
  if (name == "call") return Value::builtin(BuiltinFunctionId::FunctionCall);
  if (name == "apply") return Value::builtin(BuiltinFunctionId::FunctionApply);
  if (name == "bind") return Value::builtin(BuiltinFunctionId::FunctionBind);
  return std::nullopt;
}

Value element_or_undefined(const std::vector<runtime::MaybeValue>& elements, std::uint64_t index) {
  if (index >= elements.size() || !elements[index].has_value()) return Value::undefined();
  return *elements[index];
}

Result<Value> closure_property(runtime::Runtime& runtime, runtime::ClosureKey key,
                               std::string_view name) {
  const auto* closure = runtime.closures.get(key);
  if (closure == nullptr) return runtime_error("closure missing");
  if (const Value* own = closure->properties.find(name)) return *own;
  if (!runtime.program || closure->function_id >= runtime.program->functions.size()) {
    return runtime_error("function not found");
  }
  const auto& function = runtime.program->functions[closure->function_id];
  if (name == "name") return Value::string(closure->name.value_or(function.name.value_or("")));
  if (name == "length") return Value::number(static_cast<double>(function.length));
  if (name == "constructor") return Value::builtin(BuiltinFunctionId::FunctionCtor);
  return function_method(name).value_or(Value::undefined());
}

Result<Value> object_property(runtime::Runtime& runtime, runtime::ObjectKey key,
                              std::string_view name) {
  const auto* object = runtime.objects.get(key);
  if (object == nullptr) return runtime_error("object missing");
  if (const Value* own = runtime::find_object_property(object->properties, name)) return *own;
  if (const auto* prototype = std::get_if<runtime::PrototypeKind>(&object->kind)) {
    const Value& constructor = prototype->constructor;
    if (constructor.is_builtin() && constructor.builtin_id() == BuiltinFunctionId::FunctionCtor) {
      if (auto method = function_method(name)) return *method;
    }
    if (name == "constructor") return constructor;
  }
  if (std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
    if (name == "length") return Value::number(0);
    if (name == "name") return Value::string("bound");
    if (auto method = function_method(name)) return *method;
  }
  if (name == "constructor") return Value::builtin(BuiltinFunctionId::ObjectCtor);
  return Value::undefined();
}

}  // namespace

Result<Value> get_static_property(runtime::Runtime& runtime, const Value& object,
                                  std::string_view name, bool optional) {
  switch (object.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      if (optional) return Value::undefined();
      return runtime_error(kNullishRead);
    case ValueTag::String: {
      const auto& text = object.as_engine_string();
      if (name == "length") return Value::number(static_cast<double>(text.char_count()));
      if (auto index = runtime::parse_array_index(name)) {
        if (auto ch = runtime::string_char_at_index(text.text(), *index)) return *ch;
      }
      return Value::undefined();
    }
    case ValueTag::Array: {
      const auto* array = runtime.arrays.get(object.as_array());
      if (array == nullptr) return runtime_error("array missing");
      if (name == "length") return Value::number(static_cast<double>(array->elements.size()));
      if (name == "constructor") return Value::builtin(BuiltinFunctionId::ArrayCtor);
      if (auto index = runtime::parse_array_index(name)) {
        return element_or_undefined(array->elements, *index);
      }
      if (const Value* own = array->properties.find(name)) return *own;
      return Value::undefined();
    }
    case ValueTag::Map: {
      const auto* map = runtime.maps.get(object.as_map());
      if (map == nullptr) return runtime_error("map missing");
      if (name == "size") return Value::number(static_cast<double>(map->size));
      return Value::undefined();
    }
    case ValueTag::Set: {
      const auto* set = runtime.sets.get(object.as_set());
      if (set == nullptr) return runtime_error("set missing");
      if (name == "size") return Value::number(static_cast<double>(set->size));
      return Value::undefined();
    }
    case ValueTag::Object:
      return object_property(runtime, object.as_object(), name);
    case ValueTag::Closure:
      return closure_property(runtime, object.as_closure(), name);
    case ValueTag::HostFunction:
      if (name == "name") return Value::string(object.text());
      if (name == "length") return Value::number(0);
      if (name == "constructor") return Value::builtin(BuiltinFunctionId::FunctionCtor);
      return function_method(name).value_or(Value::undefined());
    case ValueTag::BuiltinFunction:
      if (name == "prototype") {
        if (auto prototype = runtime::builtin_prototype_of(runtime, object.builtin_id())) {
          return Value::object(*prototype);
        }
        return Value::undefined();
      }
      if (name == "constructor") return Value::builtin(BuiltinFunctionId::FunctionCtor);
      return function_method(name).value_or(Value::undefined());
    default:
      return Value::undefined();
  }
}

Result<Value> get_computed_property(runtime::Runtime& runtime, const Value& object,
                                    const Value& key, bool optional) {
  if (object.is_array() && key.is_number()) {
    double index = key.as_number();
    if (index >= 0 && index < 4294967295.0 && std::trunc(index) == index) {
      const auto* array = runtime.arrays.get(object.as_array());
      if (array == nullptr) return runtime_error("array missing");
      return element_or_undefined(array->elements, static_cast<std::uint64_t>(index));
    }
  }
  if (object.is_nullish()) {
    if (optional) return Value::undefined();
    return runtime_error(kNullishRead);
  }
  auto name = to_property_key(runtime, key);
  QUINDLE_TRY(name);
  return get_static_property(runtime, object, *name, optional);
}

Status set_property(runtime::Runtime& runtime, const Value& object, std::string_view name,
                    Value value) {
  QUINDLE_TRY(runtime::name_anonymous_closure(runtime, value, name));
  switch (object.tag()) {
    case ValueTag::Object: {
      auto* record = runtime.objects.get(object.as_object());
      if (record == nullptr) return runtime_error("object missing");
      if (auto* regexp = std::get_if<runtime::RegExpObject>(&record->kind);
          regexp != nullptr && name == "lastIndex") {
        auto number = coerce_to_number(runtime, value);
        QUINDLE_TRY(number);
        regexp->last_index = std::isnan(*number) || *number < 0
                                 ? 0
                                 : static_cast<std::uint64_t>(std::min(*number, 9e18));
        return Status();
      }
      std::uint64_t before = runtime::object_bytes(*record);
      runtime::insert_object_property(record->properties, std::string(name), std::move(value));
      std::uint64_t after = runtime::object_bytes(*record);
      return runtime::adjust_object_accounting(runtime, object.as_object(), before, after);
    }
    case ValueTag::Array: {
      auto key = object.as_array();
      if (name == "length") {
        auto number = coerce_to_number(runtime, value);
        QUINDLE_TRY(number);
        if (std::isnan(*number) || *number < 0 || *number > 4294967295.0 ||
            std::trunc(*number) != *number) {
          return runtime_error("RangeError: Invalid array length");
        }
        auto* array = runtime.arrays.get(key);
        if (array == nullptr) return runtime_error("array missing");
        auto length = static_cast<std::uint64_t>(*number);
        std::uint64_t old_length = array->elements.size();
        if (length > old_length) {
          // Charge the holes before the element list grows.
          QUINDLE_TRY(
              runtime::adjust_array_accounting(runtime, key, 0, 32 * (length - old_length)));
          array = runtime.arrays.get(key);
          if (array == nullptr) return runtime_error("array missing");
          array->elements.resize(length);
          return Status();
        }
        std::uint64_t before = runtime::array_bytes(*array);
        array->elements.resize(length);
        return runtime::adjust_array_accounting(runtime, key, before, runtime::array_bytes(*array));
      }
      if (auto index = runtime::parse_array_index(name)) {
        return runtime::array_set_element(runtime, key, *index, std::move(value));
      }
      auto* array = runtime.arrays.get(key);
      if (array == nullptr) return runtime_error("array missing");
      std::uint64_t before = runtime::array_bytes(*array);
      array->properties.insert_or_assign(std::string(name), std::move(value));
      return runtime::adjust_array_accounting(runtime, key, before, runtime::array_bytes(*array));
    }
    case ValueTag::Map:
      return runtime_error("TypeError: custom properties on Map values are not supported");
    case ValueTag::Set:
      return runtime_error("TypeError: custom properties on Set values are not supported");
    case ValueTag::Closure: {
      if (name == "prototype" || name == "length" || name == "name") {
        return runtime_error(kReadOnlyMetadata);
      }
      auto* closure = runtime.closures.get(object.as_closure());
      if (closure == nullptr) return runtime_error("closure missing");
      std::uint64_t before = runtime::closure_bytes(*closure);
      closure->properties.insert_or_assign(std::string(name), std::move(value));
      return runtime::adjust_closure_accounting(runtime, object.as_closure(), before,
                                                runtime::closure_bytes(*closure));
    }
    case ValueTag::BuiltinFunction:
    case ValueTag::HostFunction:
      if (name == "length" || name == "name" || (object.is_builtin() && name == "prototype")) {
        return runtime_error(kReadOnlyMetadata);
      }
      return runtime_error("TypeError: value is not an object");
    default:
      return runtime_error("TypeError: value is not an object");
  }
}

Status set_computed_property(runtime::Runtime& runtime, const Value& object, const Value& key,
                             Value value) {
  if (object.is_array() && key.is_number()) {
    double index = key.as_number();
    if (index >= 0 && index <= 4294967294.0 && std::trunc(index) == index) {
      return runtime::array_set_element(runtime, object.as_array(),
                                        static_cast<std::uint64_t>(index), std::move(value));
    }
  }
  auto name = to_property_key(runtime, key);
  QUINDLE_TRY(name);
  return set_property(runtime, object, *name, std::move(value));
}

Result<Value> engine_error_to_value(runtime::Runtime& runtime, std::string_view text) {
  std::string name = "Error";
  std::string message(text);
  if (auto colon = text.find(": "); colon != std::string_view::npos) {
    std::string_view head = text.substr(0, colon);
    if (head.size() >= 5 && head.substr(head.size() - 5) == "Error") {
      name = std::string(head);
      message = std::string(text.substr(colon + 2));
    }
  }
  runtime::PlainProperties properties;
  properties.insert_or_assign("name", Value::string(name));
  properties.insert_or_assign("message", Value::string(message));
  auto key = runtime::allocate_object(runtime, std::move(properties),
                                      runtime::ErrorKindData{std::move(name)});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

Result<std::string> uncaught_value_message(const runtime::Runtime& runtime, const Value& value) {
  if (value.is_object()) {
    auto text = error_object_to_string(runtime, value.as_object());
    QUINDLE_TRY(text);
    if (*text) return **text;
  }
  return coerce_to_string(runtime, value);
}

}  // namespace quindle::vm
