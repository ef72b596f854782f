// The date builtins.
#include "builtins/families.hpp"

namespace quindle::builtins {

Result<Value> call_date_builtin(Runtime&, const Value& callee, Value, const Args&) {
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
