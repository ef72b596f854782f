// The Math functions: every operand through the engine's number conversion, then the C
// library's double-precision function (built without fast-math or contraction, so results do
// not depend on the machine).
#include <cmath>
#include <limits>

#include "builtins/families.hpp"
#include "vm/conversions.hpp"
#include "vm/math_numbers.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using Id = runtime::BuiltinFunctionId;

/// max and min: NaN operands are skipped, and between equal values (+0 and -0) the later wins.
Result<Value> extremum(Runtime& runtime, const Args& args, bool is_max) {
  double accumulator = vm::math_extremum_start(is_max);
  for (const Value& value : args) {
    auto x = vm::coerce_to_number(runtime, value);
    QUINDLE_TRY(x);
    accumulator = vm::math_extremum_step(accumulator, *x, is_max);
  }
  return Value::number(accumulator);
}

Result<Value> hypot_fold(Runtime& runtime, const Args& args) {
  double accumulator = 0;
  for (const Value& value : args) {
    auto x = vm::coerce_to_number(runtime, value);
    QUINDLE_TRY(x);
    accumulator = std::hypot(accumulator, *x);
  }
  return Value::number(accumulator);
}

Result<Value> binary(Runtime& runtime, const Args& args, double (*f)(double, double)) {
  auto x = vm::coerce_to_number(runtime, argument(args, 0));
  QUINDLE_TRY(x);
  auto y = vm::coerce_to_number(runtime, argument(args, 1));
  QUINDLE_TRY(y);
  return Value::number(f(*x, *y));
}

}  // namespace

Result<Value> call_math_builtin(Runtime& runtime, const Value& callee, Value, const Args& args) {
  const Id id = callee.builtin_id();
  switch (id) {
    case Id::MathMax:
      return extremum(runtime, args, true);
    case Id::MathMin:
      return extremum(runtime, args, false);
    case Id::MathHypot:
      return hypot_fold(runtime, args);
    case Id::MathPow:
      return binary(runtime, args, [](double x, double y) { return std::pow(x, y); });
    case Id::MathAtan2:
      return binary(runtime, args, [](double y, double x) { return std::atan2(y, x); });
    case Id::MathRandom:
      return unsupported_builtin(callee);
    default: {
      auto x = vm::coerce_to_number(runtime, argument(args, 0));
      QUINDLE_TRY(x);
      return Value::number(vm::math_unary(id, *x));
    }
  }
}

}  // namespace quindle::builtins
