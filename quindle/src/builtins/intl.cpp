// The intl builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_intl_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
