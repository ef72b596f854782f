// The number builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_number_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
