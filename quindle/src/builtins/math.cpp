// The Math functions: every operand through the engine's number conversion, then the C
// library's double-precision function (built without fast-math or contraction, so results do
// not depend on the machine).
#include <cmath>
#include <limits>

#include "builtins/families.hpp"
#include "vm/conversions.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using Id = runtime::BuiltinFunctionId;

double math_sign(double x) {
  if (std::isnan(x) || x == 0) return x;
  return x < 0 ? -1.0 : 1.0;
}

/// The one-operand functions, by identity.
double apply_unary(Id id, double x) {
  switch (id) {
    case Id::MathAbs:
      return std::fabs(x);
    case Id::MathFloor:
      return std::floor(x);
    case Id::MathCeil:
      return std::ceil(x);
    case Id::MathRound:
      return std::round(x);
    case Id::MathSqrt:
      return std::sqrt(x);
    case Id::MathTrunc:
      return std::trunc(x);
    case Id::MathSign:
      return math_sign(x);
    case Id::MathLog:
      return std::log(x);
    case Id::MathExp:
      return std::exp(x);
    case Id::MathLog2:
      return std::log2(x);
    case Id::MathLog10:
      return std::log10(x);
    case Id::MathSin:
      return std::sin(x);
    case Id::MathCos:
      return std::cos(x);
    default:  // MathCbrt
      return std::cbrt(x);
  }
}

/// max and min: NaN operands are skipped, and between equal values (+0 and -0) the later wins.
Result<Value> extremum(Runtime& runtime, const Args& args, bool is_max) {
  double accumulator =
      is_max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  for (const Value& value : args) {
    auto x = vm::coerce_to_number(runtime, value);
    QUINDLE_TRY(x);
    if (std::isnan(*x)) continue;
    if (is_max ? *x >= accumulator : *x <= accumulator) accumulator = *x;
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
      return Value::number(apply_unary(id, *x));
    }
  }
}

}  // namespace quindle::builtins
