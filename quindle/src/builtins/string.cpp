// The string builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_string_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
