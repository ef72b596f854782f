// The JSON builtins: only the first argument of each is read (no reviver, replacer or indent).
#include "builtins/json.hpp"

#include "builtins/families.hpp"
#include "vm/conversions.hpp"

namespace quindle::builtins {

using base::Result;

Result<Value> call_json_builtin(Runtime& runtime, const Value& callee, Value, const Args& args) {
  switch (callee.builtin_id()) {
    case runtime::BuiltinFunctionId::JsonParse: {
      auto text = vm::coerce_to_string(runtime, argument(args, 0));
      QUINDLE_TRY(text);
      return json_parse_text(runtime, *text);
    }
    case runtime::BuiltinFunctionId::JsonStringify:
      return json_stringify_value(runtime, argument(args, 0));
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
