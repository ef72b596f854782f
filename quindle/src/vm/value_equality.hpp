// Strict equality on engine values and taking several operands off a stack at once.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/value.hpp"
#include "vm/engine_error.hpp"

namespace quindle::vm {

/// `===`: no coercion between variants; NaN equals nothing, +0 equals -0; heap values by key.
/// Never fails and never allocates.
bool values_strictly_equal(const runtime::Value& left, const runtime::Value& right);

/// The `count` topmost values in stack order (deepest first); with fewer values on the stack
/// fails with "stack underflow" and leaves the stack unchanged.
Result<std::vector<runtime::Value>> pop_stack_values(std::vector<runtime::Value>& stack,
                                                     std::size_t count);

}  // namespace quindle::vm
