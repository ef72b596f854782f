// Strict equality on engine values and taking several operands off a stack at once.
#pragma once

#include <cstddef>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/value.hpp"

namespace quindle::vm {

using base::Result;

/// `===`: no coercion between variants; NaN equals nothing, +0 equals -0; heap values by key.
/// Never fails and never allocates.
bool values_strictly_equal(const runtime::Value& left, const runtime::Value& right);

}  // namespace quindle::vm
