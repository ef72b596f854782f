// BigInt arithmetic over GMP: the six arithmetic operators, comparison, negation, literals and
// decimal text.
//
// Invariants: GMP aborts the process when an allocation fails, so every result's size is bounded
// before GMP computes it. A result may hold at most `kMaxBigIntBits` bits ("RangeError: Maximum
// BigInt size exceeded"), and its bytes must fit the room left under the run's heap limit (the
// Limit error "heap limit exceeded"); the value is accounted like any other once a record
// stores it. Operands are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "frontend/syntax_tree.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;

/// The largest BigInt, in bits of magnitude, that the engine computes.
inline constexpr std::uint64_t kMaxBigIntBits = std::uint64_t{1} << 30;

/// `Add`, `Sub`, `Mul`, `Div`, `Rem` or `Pow` of two BigInts; any other operand beside a BigInt
/// fails with "TypeError: cannot mix BigInt and Number values in arithmetic". Operations on
/// large operands charge their estimated cost to the instruction budget (vm/native_work.hpp).
Result<runtime::Value> bigint_arithmetic(runtime::Runtime& runtime,
                                         frontend::BinaryOperator op, const runtime::Value& left,
                                         const runtime::Value& right);
/// -1, 0 or 1 as left is below, equal to or above right.
int bigint_compare(const runtime::BigIntValue& left, const runtime::BigIntValue& right);
/// The BigInt with the opposite sign (zero stays zero).
runtime::Value bigint_negate(const runtime::BigIntValue& value);

}  // namespace quindle::vm
