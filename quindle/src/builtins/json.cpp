// The json builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

using base::Result;

Result<Value> call_json_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
