// The promise builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_promise_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
