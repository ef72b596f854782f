// The names by which built-in functions and receivers are described in error texts.
#pragma once

#include <string_view>

#include "runtime/builtin_function_id.hpp"

namespace quindle::vm {

/// The global name of a constructor identity ("Intl.NumberFormat", "Map", ...), or
/// "Function.prototype" for every other built-in function.
std::string_view builtin_constructor_name(runtime::BuiltinFunctionId id);

}  // namespace quindle::vm
