// The map set builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_map_set_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
