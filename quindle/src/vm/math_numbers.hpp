// The Math functions on operands that are numbers already: the C library's double-precision
// functions (built without fast-math or contraction, so results do not depend on the machine).
// Shared by the Math builtins, which convert their operands first, and by the loop's in-place
// call of a Math function whose operands need no conversion.
#pragma once

#include <cmath>
#include <limits>
#include <span>

#include "runtime/builtin_function_id.hpp"
#include "runtime/value.hpp"

namespace quindle::vm {

inline double math_sign(double x) {
  if (std::isnan(x) || x == 0) return x;
  return x < 0 ? -1.0 : 1.0;
}

/// The one-operand functions, by identity (every Math function but max, min, hypot, pow,
/// atan2 and random).
inline double math_unary(runtime::BuiltinFunctionId id, double x) {
  using Id = runtime::BuiltinFunctionId;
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

/// One step of max or min: NaN operands are skipped, and between equal values (+0 and -0) the
/// later wins.
inline double math_extremum_step(double accumulator, double x, bool is_max) {
  if (std::isnan(x)) return accumulator;
  return (is_max ? x >= accumulator : x <= accumulator) ? x : accumulator;
}

inline double math_extremum_start(bool is_max) {
  return is_max ? -std::numeric_limits<double>::infinity()
                : std::numeric_limits<double>::infinity();
}

/// The Math function `id` (not random) of `args`, every one of them a number: what the builtin
/// returns for them, as they need no conversion. The missing operands of pow and atan2 and of
/// the one-operand functions are undefined, which converts to NaN.
inline double math_of_numbers(runtime::BuiltinFunctionId id, std::span<const runtime::Value> args) {
  using Id = runtime::BuiltinFunctionId;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double x = args.empty() ? nan : args[0].as_number();
  switch (id) {
    case Id::MathMax:
    case Id::MathMin: {
      const bool is_max = id == Id::MathMax;
      double accumulator = math_extremum_start(is_max);
      for (const runtime::Value& value : args) {
        accumulator = math_extremum_step(accumulator, value.as_number(), is_max);
      }
      return accumulator;
    }
    case Id::MathHypot: {
      double accumulator = 0;
      for (const runtime::Value& value : args) accumulator = std::hypot(accumulator, value.as_number());
      return accumulator;
    }
    case Id::MathPow:
      return std::pow(x, args.size() > 1 ? args[1].as_number() : nan);
    case Id::MathAtan2:
      return std::atan2(x, args.size() > 1 ? args[1].as_number() : nan);
    default:
      return math_unary(id, x);
  }
}

/// Whether `id` is a Math function math_of_numbers computes (every one but random).
inline bool is_pure_math_function(runtime::BuiltinFunctionId id) {
  using Id = runtime::BuiltinFunctionId;
  return id >= Id::MathAbs && id <= Id::MathCbrt;
}

}  // namespace quindle::vm
