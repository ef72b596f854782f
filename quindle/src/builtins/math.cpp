// The math builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_math_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
