// The error conversion builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_error_conversion_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
