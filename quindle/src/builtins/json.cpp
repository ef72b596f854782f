// The json builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_json_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
