// The builtin call dispatcher: one jump over the identities, the fixed refusals, the inline arms
// and the hand-over to the families.
#include "builtins/dispatch.hpp"

#include <cmath>
#include <string>

#include "async/driver.hpp"
#include "builtins/families.hpp"
#include "builtins/regexp.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/runtime.hpp"
#include "vm/interpreter.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using runtime::BuiltinFunctionId;
using Id = BuiltinFunctionId;

constexpr const char* kCallSemanticsOnly =
    "internal function helper should be dispatched through call semantics";
constexpr const char* kMapNeedsNew = "TypeError: Map constructor must be called with new";
constexpr const char* kSetNeedsNew = "TypeError: Set constructor must be called with new";
constexpr const char* kPromiseNeedsNew = "TypeError: Promise constructor must be called with new";
constexpr const char* kDateNeedsNew = "TypeError: Date constructor must be called with new";

bool is_integral_number(const Value& value) {
  if (!value.is_number()) return false;
  double x = value.as_number();
  return std::isfinite(x) && std::trunc(x) == x;
}

/// Where the identity's arm lies: its family, or an inline answer.
enum class Arm {
  FunctionConstructor,
  CallSemantics,
  Array,
  ArrayIsArray,
  Object,
  MapNeedsNew,
  MapSet,
  SetNeedsNew,
  PromiseNeedsNew,
  Promise,
  RegExp,
  ErrorConversion,
  Number,
  NumberPredicate,
  DateNeedsNew,
  Date,
  Intl,
  String,
  Boolean,
  Math,
  Random,
  Json,
};

constexpr Arm arm_by_rule(Id id) {
  const auto index = static_cast<unsigned>(id);
  auto in = [index](Id first, Id last) {
    return index >= static_cast<unsigned>(first) && index <= static_cast<unsigned>(last);
  };
  switch (id) {
    case Id::FunctionCtor:
      return Arm::FunctionConstructor;
    case Id::FunctionCall:
    case Id::FunctionApply:
    case Id::FunctionBind:
      return Arm::CallSemantics;
    case Id::ArrayIsArray:
      return Arm::ArrayIsArray;
    case Id::MapCtor:
      return Arm::MapNeedsNew;
    case Id::SetCtor:
      return Arm::SetNeedsNew;
    case Id::PromiseCtor:
      return Arm::PromiseNeedsNew;
    case Id::DateCtor:
      return Arm::DateNeedsNew;
    case Id::BooleanCtor:
      return Arm::Boolean;
    case Id::StringCtor:
      return Arm::ErrorConversion;
    case Id::NumberParseInt:
    case Id::NumberParseFloat:
      return Arm::Number;
    case Id::MathRandom:
      return Arm::Random;
    default:
      break;
  }
  if (in(Id::ArrayCtor, Id::ArrayFindLastIndex)) return Arm::Array;
  if (in(Id::ObjectCtor, Id::ObjectHasOwn)) return Arm::Object;
  if (in(Id::MapGet, Id::IteratorNext)) return Arm::MapSet;
  if (in(Id::PromiseResolve, Id::PromiseAllSettled)) return Arm::Promise;
  if (in(Id::RegExpCtor, Id::RegExpTest)) return Arm::RegExp;
  if (in(Id::ErrorCtor, Id::NumberCtor)) return Arm::ErrorConversion;
  if (in(Id::NumberIsNaN, Id::NumberIsSafeInteger)) return Arm::NumberPredicate;
  if (in(Id::DateNow, Id::DateGetUTCSeconds)) return Arm::Date;
  if (in(Id::IntlDateTimeFormatCtor, Id::IntlNumberFormatResolvedOptions)) return Arm::Intl;
  if (in(Id::StringTrim, Id::StringValueOf)) return Arm::String;
  if (in(Id::BooleanToString, Id::NumberToPrecision)) return Arm::Number;
  if (in(Id::MathAbs, Id::MathRandom)) return Arm::Math;
  return Arm::Json;
}

// Every identity's arm, made once from the rules above: the dispatcher reads its arm in one load.
struct ArmTable {
  Arm arms[runtime::kBuiltinFunctionIdCount] = {};
  constexpr ArmTable() {
    for (std::size_t i = 0; i < runtime::kBuiltinFunctionIdCount; ++i) {
      arms[i] = arm_by_rule(static_cast<Id>(i));
    }
  }
};
constexpr ArmTable kArms{};

Arm arm_of(Id id) { return kArms.arms[static_cast<std::size_t>(id)]; }

Value number_predicate(Id id, const Value& argument) {
  if (!argument.is_number()) return Value::boolean(false);
  const double x = argument.as_number();
  switch (id) {
    case Id::NumberIsNaN:
      return Value::boolean(std::isnan(x));
    case Id::NumberIsFinite:
      return Value::boolean(std::isfinite(x));
    case Id::NumberIsInteger:
      return Value::boolean(is_integral_number(argument));
    default:  // NumberIsSafeInteger
      return Value::boolean(is_integral_number(argument) && std::fabs(x) <= 9007199254740991.0);
  }
}

// A regex literal's object, as call_builtin's RegExp constructor makes it from two strings.
Result<Value> make_regexp_literal(Runtime& runtime, const std::string& pattern,
                                  const std::string& flags) {
  return new_regexp_object_of(runtime, pattern, flags);
}

// NativeRootScope for the receiver and arguments of a call: the values it holds are dropped one
// by one at the end (a call holds a few), the other root lists restored as that scope restores
// them.
class CallRoots {
 public:
  explicit CallRoots(Runtime& runtime)
      : runtime_(runtime),
        values_(runtime.native_value_roots.size()),
        envs_(runtime.native_env_roots.size()),
        cells_(runtime.native_cell_roots.size()) {}
  ~CallRoots() {
    std::vector<Value>& values = runtime_.native_value_roots;
    if (values.size() < values_) [[unlikely]] {
      values.resize(values_);
    } else {
      while (values.size() > values_) values.pop_back();
    }
    if (runtime_.native_env_roots.size() != envs_) [[unlikely]]
      runtime_.native_env_roots.resize(envs_);
    if (runtime_.native_cell_roots.size() != cells_) [[unlikely]]
      runtime_.native_cell_roots.resize(cells_);
  }
  CallRoots(const CallRoots&) = delete;
  CallRoots& operator=(const CallRoots&) = delete;

  void hold(const Value& value) { runtime_.native_value_roots.push_back(value); }

 private:
  Runtime& runtime_;
  std::size_t values_;
  std::size_t envs_;
  std::size_t cells_;
};

// Whether a collection could free what `value` refers to: a record (an object of any kind, a
// closure, a promise) or a builtin function, which may carry a promise. Strings, numbers and the
// other primitives own no record.
bool refers_to_record(const Value& value) {
  const auto tag = static_cast<unsigned>(value.tag());
  return tag >= static_cast<unsigned>(runtime::ValueTag::Object) &&
         tag <= static_cast<unsigned>(runtime::ValueTag::BuiltinFunction);
}

}  // namespace

base::EngineError unsupported_builtin(const Value& callee) {
  return base::runtime_error(
      "TypeError: " + std::string(runtime::builtin_function_id_name(callee.builtin_id())) +
      " is not supported");
}

Result<Value> call_builtin(Runtime& runtime, const Value& callee, Value this_value,
                           std::span<const Value> args) {
  const Id id = callee.builtin_id();
  const Arm arm = arm_of(id);
  // The arms that allocate no record (answers from the arguments alone, the Math functions,
  // fixed refusals, the number and string conversions of primitives) cannot start a collection:
  // they need no roots.
  switch (arm) {
    case Arm::FunctionConstructor:
      return base::runtime_error(base::kFunctionConstructorUnavailable);
    case Arm::CallSemantics:
      return base::runtime_error(kCallSemanticsOnly);
    case Arm::ArrayIsArray:
      return Value::boolean(argument(args, 0).is_array());
    case Arm::MapNeedsNew:
      return base::runtime_error(kMapNeedsNew);
    case Arm::SetNeedsNew:
      return base::runtime_error(kSetNeedsNew);
    case Arm::PromiseNeedsNew:
      return base::runtime_error(kPromiseNeedsNew);
    case Arm::DateNeedsNew:
      return base::runtime_error(kDateNeedsNew);
    case Arm::NumberPredicate:
      return number_predicate(id, argument(args, 0));
    case Arm::Boolean:
      return Value::boolean(vm::is_truthy(argument(args, 0)));
    case Arm::Math:
      return call_math_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Random:
      return Value::number(math_random());
    case Arm::ErrorConversion:
      // Number of any value and String of a string or a number make no record either.
      if (id == Id::NumberCtor || (id == Id::StringCtor && (argument(args, 0).is_string() ||
                                                            argument(args, 0).is_number()))) {
        return call_error_conversion_builtin(runtime, callee, std::move(this_value), args);
      }
      break;
    default:
      break;
  }
  // The callers have taken the receiver and the arguments off the operand stack: they stay
  // alive here for the whole call, whatever an implementation allocates. Only records need
  // holding: a call of primitives alone (a string method's, a number's) holds none.
  CallRoots roots(runtime);
  if (refers_to_record(this_value)) roots.hold(this_value);
  for (const Value& value : args) {
    if (refers_to_record(value)) roots.hold(value);
  }
  switch (arm) {
    case Arm::Array:
      return call_array_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Object:
      return call_object_builtin(runtime, callee, std::move(this_value), args);
    case Arm::MapSet:
      return call_map_set_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Promise:
      return call_promise_builtin(runtime, callee, std::move(this_value), args);
    case Arm::RegExp:
      return call_regexp_builtin(runtime, callee, std::move(this_value), args);
    case Arm::ErrorConversion:
      return call_error_conversion_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Number:
      return call_number_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Date:
      return call_date_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Intl:
      return call_intl_builtin(runtime, callee, std::move(this_value), args);
    case Arm::String:
      return call_string_builtin(runtime, callee, std::move(this_value), args);
    case Arm::Json:
      return call_json_builtin(runtime, callee, std::move(this_value), args);
    default:
      break;
  }
  return unsupported_builtin(callee);
}

void install_builtins() {
  vm::set_builtin_dispatcher(&call_builtin);
  vm::set_regexp_literal_maker(&call_builtin, &make_regexp_literal);
  async::install_async_runtime();
}

}  // namespace quindle::builtins
