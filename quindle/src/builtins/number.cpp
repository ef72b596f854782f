// The number builtins: the Boolean and Number methods that read their receiver's value.
// parseInt, parseFloat, Number toString and the number formats are not implemented yet.
#include "builtins/receiver_checks.hpp"

namespace quindle::builtins {

Result<Value> call_number_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args&) {
  using Id = runtime::BuiltinFunctionId;
  switch (callee.builtin_id()) {
    case Id::BooleanToString:
    case Id::BooleanValueOf: {
      const bool to_string = callee.builtin_id() == Id::BooleanToString;
      auto value = this_boolean_value(runtime, this_value, to_string ? "toString" : "valueOf");
      QUINDLE_TRY(value);
      if (to_string) return Value::string(*value ? "true" : "false");
      return Value::boolean(*value);
    }
    case Id::NumberValueOf: {
      auto value = this_number_value(runtime, this_value, "valueOf");
      QUINDLE_TRY(value);
      return Value::number(*value);
    }
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
