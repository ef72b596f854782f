// The dispatch loop's plain cases of operators and literals: number operators and equalities
// (for single Binary instructions and the fused runs), string literals and unary operators.
//
// Included only into interpreter.cpp, the dispatch loop's translation unit: the functions are
// internal to it, so that the loop inlines them (or calls them with their registers known).
#pragma once

#include <cstdint>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/conversions.hpp"
#include "vm/loop_registers.hpp"
#include "vm/math_numbers.hpp"
#include "vm/value_equality.hpp"

namespace quindle::vm {
namespace {

// Whether the value's accounted size is zero.
[[gnu::always_inline]] inline bool owns_no_counted_bytes(const Value& value) {
  return runtime::counted_value_bytes(value) == 0;
}

// push_back(result.to_value()), the value written straight into its slot.
[[gnu::always_inline]] inline void push_result(OperandStack& stack, const NumberOrBoolean& result) {
  if (result.is_boolean) {
    stack.push_owning_nothing(runtime::ValueTag::Bool, result.boolean ? 1 : 0);
  } else {
    stack.push_number(result.number);
  }
}

// Whether the operator is one of the four equalities (`==` is `===` here: no conversion,
// nothing to fail).
[[gnu::always_inline]] inline bool is_equality(frontend::BinaryOperator op) {
  using frontend::BinaryOperator;
  return op == BinaryOperator::StrictEq || op == BinaryOperator::Eq ||
         op == BinaryOperator::StrictNotEq || op == BinaryOperator::NotEq;
}
[[gnu::always_inline]] inline bool is_negated_equality(frontend::BinaryOperator op) {
  return op == frontend::BinaryOperator::StrictNotEq || op == frontend::BinaryOperator::NotEq;
}

// `left op right` in the cases the loop computes itself: the number rule of two numbers (whose
// equality is that of values_strictly_equal) and equality of any two values. False for every
// other case, which the general path carries out.
[[gnu::always_inline]] inline bool plain_binary(std::uint8_t op_code, const Value& left,
                                                const Value& right, NumberOrBoolean& result) {
  const auto op = static_cast<frontend::BinaryOperator>(op_code);
  if (left.is_number() && right.is_number()) {
    return number_operator(op, left.as_number(), right.as_number(), result);
  }
  if (!is_equality(op)) return false;
  result =
      NumberOrBoolean::of_boolean(values_strictly_equal(left, right) != is_negated_equality(op));
  return true;
}

// plain_binary with a right operand a fused run computed (values_strictly_equal of its value).
[[gnu::always_inline]] inline bool plain_binary(std::uint8_t op_code, const Value& left,
                                                const NumberOrBoolean& right,
                                                NumberOrBoolean& result) {
  const auto op = static_cast<frontend::BinaryOperator>(op_code);
  if (left.is_number() && !right.is_boolean) {
    return number_operator(op, left.as_number(), right.number, result);
  }
  if (!is_equality(op)) return false;
  const bool equal = right.is_boolean ? left.is_bool() && left.as_bool() == right.boolean
                                      : left.is_number() && left.as_number() == right.number;
  result = NumberOrBoolean::of_boolean(equal != is_negated_equality(op));
  return true;
}

[[gnu::always_inline]] inline bool push_string(OperandStack& stack, const CodeInView& code,
                                               std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PushString>();
  if (i == nullptr) return false;
  // A one-character ASCII literal (a separator) is the shared value of its character.
  if (i->value.size() == 1 && static_cast<unsigned char>(i->value[0]) < 0x80) {
    stack.push_back(ascii_character_value(static_cast<unsigned char>(i->value[0])));
    return true;
  }
  stack.push_back(Value::string(i->value));
  return true;
}

// The operators on a number, `!` and `void` in place; the others (none of which allocates a
// heap record) through apply_unary_operator, whose failures the general path words.
[[gnu::always_inline]] inline bool unary(Runtime& runtime, OperandStack& stack,
                                         const CodeInView& code, std::uint64_t site) {
  if (stack.empty()) return false;
  const auto* i = code.instructions[site].get_if<ins::Unary>();
  if (i == nullptr) return false;
  Value& top = stack.back();
  switch (i->op) {
    case frontend::UnaryOperator::Minus:
      if (!top.is_number()) break;
      top.overwrite_number(-top.as_number());
      return true;
    case frontend::UnaryOperator::Plus:
      if (!top.is_number()) break;
      return true;
    case frontend::UnaryOperator::Not:
      top = Value::boolean(!is_truthy(top));
      return true;
    case frontend::UnaryOperator::Void:
      top = Value::undefined();
      return true;
    default:
      break;
  }
  auto result = apply_unary_operator(runtime, i->op, top);
  if (!result) return false;
  top = std::move(*result);
  return true;
}

}  // namespace
}  // namespace quindle::vm
