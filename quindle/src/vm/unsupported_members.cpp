// The error of a member call that the supported surface lacks: "TypeError: <receiver>.<name> is
// not supported", the receiver described by the built-in prototype or namespace it stands for.
#include "vm/unsupported_members.hpp"

#include <string>

#include "vm/instruction_support.hpp"

namespace quindle::vm {

using base::EngineError;
using base::runtime_error;

using runtime::BuiltinFunctionId;
using runtime::ValueTag;

namespace {

// Constructor identity | global name.
struct ConstructorName {
  BuiltinFunctionId id;
  std::string_view name;
};
// Searched from top to bottom by builtin_constructor_name. A built-in function without a row, such
// as a plain method, is described as "Function.prototype", so a new constructor needs a row to be
// called by its own name.
constexpr ConstructorName kConstructorNames[] = {
    {BuiltinFunctionId::FunctionCtor, "Function"},
    {BuiltinFunctionId::ArrayCtor, "Array"},
    {BuiltinFunctionId::ObjectCtor, "Object"},
    {BuiltinFunctionId::MapCtor, "Map"},
    {BuiltinFunctionId::SetCtor, "Set"},
    {BuiltinFunctionId::PromiseCtor, "Promise"},
    {BuiltinFunctionId::RegExpCtor, "RegExp"},
    {BuiltinFunctionId::ErrorCtor, "Error"},
    {BuiltinFunctionId::TypeErrorCtor, "TypeError"},
    {BuiltinFunctionId::ReferenceErrorCtor, "ReferenceError"},
    {BuiltinFunctionId::RangeErrorCtor, "RangeError"},
    {BuiltinFunctionId::SyntaxErrorCtor, "SyntaxError"},
    {BuiltinFunctionId::NumberCtor, "Number"},
    {BuiltinFunctionId::DateCtor, "Date"},
    {BuiltinFunctionId::IntlDateTimeFormatCtor, "Intl.DateTimeFormat"},
    {BuiltinFunctionId::IntlNumberFormatCtor, "Intl.NumberFormat"},
    {BuiltinFunctionId::StringCtor, "String"},
    {BuiltinFunctionId::BooleanCtor, "Boolean"},
};
constexpr std::string_view kFunctionPrototype = "Function.prototype";
constexpr std::string_view kObjectPrototype = "Object.prototype";
// Stands for receivers that have no prototype to name here: a missing member foo on null reads
// "TypeError: value.foo is not supported".
constexpr std::string_view kPlainValue = "value";

// Constructor identity | description of its `prototype` object. The error constructors are
// missing on purpose: their prototype objects are described by the bare constructor name.
struct PrototypeName {
  BuiltinFunctionId id;
  std::string_view name;
};
// Rows found here take precedence over kConstructorNames. A built-in constructor that has a row
// only there, such as TypeErrorCtor, comes out as "TypeError", without the suffix.
constexpr PrototypeName kPrototypeNames[] = {
    {BuiltinFunctionId::FunctionCtor, "Function.prototype"},
    {BuiltinFunctionId::ObjectCtor, "Object.prototype"},
    {BuiltinFunctionId::ArrayCtor, "Array.prototype"},
    {BuiltinFunctionId::MapCtor, "Map.prototype"},
    {BuiltinFunctionId::SetCtor, "Set.prototype"},
    {BuiltinFunctionId::PromiseCtor, "Promise.prototype"},
    {BuiltinFunctionId::RegExpCtor, "RegExp.prototype"},
    {BuiltinFunctionId::NumberCtor, "Number.prototype"},
    {BuiltinFunctionId::DateCtor, "Date.prototype"},
    {BuiltinFunctionId::StringCtor, "String.prototype"},
    {BuiltinFunctionId::BooleanCtor, "Boolean.prototype"},
    {BuiltinFunctionId::IntlDateTimeFormatCtor, "Intl.DateTimeFormat.prototype"},
    {BuiltinFunctionId::IntlNumberFormatCtor, "Intl.NumberFormat.prototype"},
};

// Describes a prototype object by the constructor it belongs to. If that constructor is not a
// built-in, as with a function from a script, the answer is "Object.prototype". The returned view
// points at a string literal, so it stays valid without an owner.
std::string_view prototype_object_name(const runtime::PrototypeKind& prototype) {
  if (!prototype.constructor.is_builtin()) return kObjectPrototype;
  const BuiltinFunctionId id = prototype.constructor.builtin_id();
  for (const auto& entry : kPrototypeNames) {
    if (entry.id == id) return entry.name;
  }
  // No row in the prototype table: fall back to the constructor's bare name, or to
  // "Function.prototype" if that table lacks the id too.
  return builtin_constructor_name(id);
}

// The description of an object receiver by its kind (an error object by its own name).
std::string object_receiver_name(const runtime::HeapObject& object) {
  // The visitor is instantiated once for each kind, and if constexpr keeps just the branch that
  // matches. There is no final return, so a kind without a branch would run off the end of a
  // function that must return a string.
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, runtime::OrdinaryKind>)
          return std::string(kObjectPrototype);
        if constexpr (std::is_same_v<K, runtime::GlobalKind>) return "globalThis";
        if constexpr (std::is_same_v<K, runtime::MathKind>) return "Math";
        if constexpr (std::is_same_v<K, runtime::JsonKind>) return "JSON";
        if constexpr (std::is_same_v<K, runtime::ConsoleKind>) return "console";
        if constexpr (std::is_same_v<K, runtime::IntlKind>) return "Intl";
        if constexpr (std::is_same_v<K, runtime::PrototypeKind>) {
          // The view is copied into a string because all branches of the visitor must return the
          // same type.
          return std::string(prototype_object_name(kind));
        }
        if constexpr (std::is_same_v<K, runtime::BoundFunctionData>) {
          return std::string(kFunctionPrototype);
        }
        // An error instance uses the text stored in its kind: with "RangeError" and a member foo,
        // the full message is "TypeError: RangeError.prototype.foo is not supported". The
        // prototype object of that constructor, handled above, gives "RangeError.foo" instead.
        if constexpr (std::is_same_v<K, runtime::ErrorKindData>) return kind.text + ".prototype";
        if constexpr (std::is_same_v<K, runtime::DateKind>) return "Date.prototype";
        if constexpr (std::is_same_v<K, runtime::RegExpObject>) return "RegExp.prototype";
        if constexpr (std::is_same_v<K, runtime::NumberObjectKind>) return "Number.prototype";
        if constexpr (std::is_same_v<K, runtime::StringObjectKind>) return "String.prototype";
        if constexpr (std::is_same_v<K, runtime::BooleanObjectKind>) return "Boolean.prototype";
        if constexpr (std::is_same_v<K, runtime::IntlDateTimeFormatObject>) {
          return "Intl.DateTimeFormat.prototype";
        }
        if constexpr (std::is_same_v<K, runtime::IntlNumberFormatObject>) {
          return "Intl.NumberFormat.prototype";
        }
      },
      object.kind);
}
// The sixteen kinds match the sixteen branches above. Adding a kind stops the build here until a
// branch is written and the number raised.
static_assert(std::variant_size_v<runtime::ObjectKind> == 16,
              "object_receiver_name describes every object kind");

// Primitives are described by the prototype their methods would come from, as if they had been
// boxed. Only objects need the heap, to learn their kind.
std::string receiver_name(const Runtime& runtime, const Value& receiver) {
  switch (receiver.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
    case ValueTag::BigInt:
      return std::string(kPlainValue);
    case ValueTag::Bool:
      return "Boolean.prototype";
    case ValueTag::Number:
      return "Number.prototype";
    case ValueTag::String:
      return "String.prototype";
    case ValueTag::Array:
      return "Array.prototype";
    case ValueTag::Map:
      return "Map.prototype";
    case ValueTag::Set:
      return "Set.prototype";
    case ValueTag::Iterator:
      return "Iterator.prototype";
    case ValueTag::Promise:
      return "Promise.prototype";
    case ValueTag::Closure:
    case ValueTag::HostFunction:
      return std::string(kFunctionPrototype);
    case ValueTag::BuiltinFunction:
      // A constructor is named itself, not its prototype, because the script wrote the member on
      // it: Map.foo is reported as "Map.foo". Other built-in functions become
      // "Function.prototype".
      return std::string(builtin_constructor_name(receiver.builtin_id()));
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(receiver.as_object());
      // A key that no longer finds an object still gives a usable message, since the caller is
      // already building an error and has no second way to fail.
      if (object == nullptr) return std::string(kPlainValue);
      return object_receiver_name(*object);
    }
  }
  return std::string(kPlainValue);
}

}  // namespace

// The result refers to static text, so callers may keep the view as long as they like.
std::string_view builtin_constructor_name(BuiltinFunctionId id) {
  for (const auto& entry : kConstructorNames) {
    if (entry.id == id) return entry.name;
  }
  return kFunctionPrototype;
}

EngineError unsupported_member_error(const Runtime& runtime, const Value& receiver,
                                     const std::string& name) {
  // For an array receiver and the name "foo" the parts join to "TypeError: Array.prototype.foo is
  // not supported". The prefix is part of the message text.
  return runtime_error("TypeError: " + receiver_name(runtime, receiver) + "." + name +
                       " is not supported");
}

}  // namespace quindle::vm
