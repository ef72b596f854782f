// The builtin families: each implements the identities of one family and is reached from the
// dispatcher with the callee, the owned receiver and the borrowed arguments. An identity a family
// does not (yet) implement fails with `unsupported_builtin`.
#pragma once

#include <span>
#include <vector>

#include "builtins/dispatch.hpp"

namespace quindle::builtins {

using base::Result;

/// Arguments as the dispatcher passes them on: read where the caller keeps them.
using Args = std::span<const Value>;

/// The argument at `index`, or undefined when the call has fewer.
inline const Value& argument(const Args& args, std::size_t index) {
  static const Value undefined = Value::undefined();
  return index < args.size() ? args[index] : undefined;
}

/// "TypeError: <identity> is not supported" for an identity without an implementation.
base::EngineError unsupported_builtin(const Value& callee);

// One entry per family, in identity order of the families' first members.
Result<Value> call_array_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                 const Args& args);  // Array (4-36 but 7)
Result<Value> call_object_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args);  // Object (37-46)
Result<Value> call_map_set_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                   const Args& args);  // Map, Set, iterator next (48-56, 58-66)
Result<Value> call_promise_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                   const Args& args);  // Promise (68-78)
Result<Value> call_regexp_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args);  // RegExp (79-81)
Result<Value> call_error_conversion_builtin(
    Runtime& runtime, const Value& callee, Value this_value,
    const Args& args);  // Errors, Number(), String() (82-87, 112)
Result<Value> call_number_builtin(
    Runtime& runtime, const Value& callee, Value this_value,
    const Args& args);  // parseInt, parseFloat, Boolean/Number methods (88, 89, 140-146)
Result<Value> call_date_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args& args);  // Date (95-105)
Result<Value> call_intl_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args& args);  // Intl (106-111)
Result<Value> call_string_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args);  // String methods (113-138)
Result<Value> call_math_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args& args);  // Math (147-166)
/// Math.random: 53 uniform random bits scaled into [0, 1), from a generator per thread that lives
/// outside every run's state (snapshots neither hold nor restore it).
double math_random();
Result<Value> call_json_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args& args);  // JSON (167, 168)

}  // namespace quindle::builtins
