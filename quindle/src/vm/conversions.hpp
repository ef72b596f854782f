// Conversions and operators over engine values: property keys, numbers, texts, typeof, and the
// unary, binary and update operators.
//
// The rules are narrower than the language standard's: objects never convert through methods,
// most reference values refuse conversion to a number, and numbers print by the one number text
// of number_text.hpp. Conversions never allocate heap records.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/engine_error.hpp"
#include "base/number_text.hpp"
#include "frontend/syntax_tree.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;

/// ToNumber: texts by the number syntax (text_to_number), the three wrapper objects by their
/// value; other reference values and BigInts fail.
Result<double> coerce_to_number(const runtime::Runtime& runtime, const runtime::Value& value);
/// ToString. Arrays join their elements with ","; an array met again inside itself gives the
/// empty text; nesting deeper than `kNativeRecursionLimit` is the Limit error "call depth limit
/// exceeded", and a text larger than the heap room left, even after one collection, is "heap
/// limit exceeded" (the arrays and objects being converted are held through that collection).
/// The decimal text of a large BigInt is charged to the instruction budget before it is made
/// (charge_bigint_text), so the runtime is the run's own.
Result<std::string> coerce_to_string(runtime::Runtime& runtime, const runtime::Value& value);
/// The heap room (the limit less the heap in use) after one collection: the measure a text that
/// did not fit the room is held to before it is refused, as a charge that does not fit collects
/// once before it fails. The caller keeps every record it still needs reachable or rooted.
Result<std::uint64_t> heap_room_after_collection(runtime::Runtime& runtime);
/// The text of a computed property key (BigInt keys charged as coerce_to_string charges them).
Result<std::string> to_property_key(runtime::Runtime& runtime, const runtime::Value& value);
/// The text of a function value: its source when the compiler kept one, else a fixed form.
Result<std::string> function_source_text(runtime::Runtime& runtime, const runtime::Value& value);
/// ToNumber truncated toward zero and clamped to the signed 64-bit range (NaN gives 0).
Result<std::int64_t> to_integer_clamped(const runtime::Runtime& runtime,
                                        const runtime::Value& value);
/// The source list of an array destructuring pattern: nothing for undefined and null, the
/// elements of an array (holes as undefined); anything else fails.
Result<std::vector<runtime::Value>> array_pattern_elements(const runtime::Runtime& runtime,
                                                           const runtime::Value& value);
namespace conversions_detail {
// The values of ascii_character_value, made when the program starts (conversions.cpp).
extern const std::array<runtime::Value, 0x80> kAsciiCharacterValues;
}  // namespace conversions_detail
/// The String value of one ASCII character (`c` below 0x80): the value Value::string gives for
/// that text, made once per process, so that copying it allocates nothing.
[[gnu::always_inline]] inline const runtime::Value& ascii_character_value(unsigned char c) {
  return conversions_detail::kAsciiCharacterValues[c & 0x7F];
}
/// The one-character string at a character index of a text; none at or past its end.
std::optional<runtime::Value> string_character(const runtime::EngineString& text,
                                               std::uint64_t index);
/// One past the largest array index (2^32 - 1).
inline constexpr double kArrayIndexEnd = 4294967295.0;

/// What number_element_index answers for a number that names no element.
inline constexpr std::uint64_t kNoElementIndex = UINT64_MAX;

/// The element index that a Number key names: the key itself when it is integral and below
/// 2^32 - 1, else kNoElementIndex. A plain integer, so that a caller keeps it in a register.
[[gnu::always_inline]] inline std::uint64_t number_element_index(double index) {
#if defined(__SSE2__)
  // The truncating conversion answers 2^63 (as unsigned) for NaN, the infinities and every
  // number outside the signed 64-bit range, so one unsigned compare of the truncated value
  // keeps negative numbers (but those that truncate to 0) and numbers from 2^32 - 1 up out; the
  // round trip then keeps fractions (-0.5 among them) out, and lets -0 through as 0.
  const auto whole = static_cast<std::uint64_t>(_mm_cvttsd_si64(_mm_set_sd(index)));
  if (whole >= static_cast<std::uint64_t>(kArrayIndexEnd)) return kNoElementIndex;
#else
  // The comparisons are false for NaN; inside the bounds the cast truncates and is defined, so
  // the index is integral when it survives the round trip. The bounds fit a signed 64-bit
  // integer, whose conversion is one instruction (an unsigned one tests for the top bit too).
  if (!(index >= 0 && index < kArrayIndexEnd)) return kNoElementIndex;
  const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(index));
#endif
  if (static_cast<double>(whole) != index) return kNoElementIndex;
  return whole;
}

/// `receiver[key]` for a String receiver and a Number key that is an array index (an integer
/// from 0 to 2^32 - 2, as its key text would name): the character there, undefined past the
/// end. None for every other pair, which reads by the key's property text.
inline std::optional<runtime::Value> string_index_fast_read(const runtime::Value& receiver,
                                                            const runtime::Value& key) {
  if (!receiver.is_string() || !key.is_number()) return std::nullopt;
  const std::uint64_t index = number_element_index(key.as_number());
  if (index == kNoElementIndex) return std::nullopt;
  const runtime::EngineString& text = receiver.as_engine_string();
  if (text.is_ascii()) {
    if (index >= text.byte_length()) return runtime::Value::undefined();
    return ascii_character_value(static_cast<unsigned char>(text.text()[index]));
  }
  auto character = string_character(text, index);
  return character ? std::move(*character) : runtime::Value::undefined();
}
/// Copies of at most this many bytes are made in place; longer ones take the general path, which
/// charges them (the free allowance of vm::kTextWork).
inline constexpr std::size_t kFreeCopyBytes = 512;
/// `left + right` for the two topmost values when `left` is a number and `right` a string: the
/// string the general step makes (the number's text with the right text appended, in a
/// std::string of its own) replaces both, without the conversion routine and the operand
/// moves, and true is returned. Any other pair is left in place (false). Allocates no heap
/// record. Taken by the general step: in the dispatch loop it would cost the other
/// instructions more than it spares.
bool number_then_string_in_place(runtime::OperandStack& stack);
/// `left + right` for the two topmost values when `left` is a string and `right` a string or a
/// number: the concatenation replaces both on the stack and true is returned. A number's text is
/// the one coerce_to_string gives. Any other pair is left in place (false). Allocates no heap
/// record, so a dispatch loop may take it before evaluating the collection trigger.
[[gnu::always_inline]] inline bool concatenate_top_in_place(runtime::OperandStack& stack) {
  using runtime::Value;
  const std::size_t size = stack.size();
  if (size < 2 || !stack[size - 2].is_string()) return false;
  // The new string is made before it replaces `left`, so it reads `left` while it is alive.
  Value& left = stack[size - 2];
  const Value& right = stack[size - 1];
  // A long copy is charged to the budget, which only the general path does (vm/native_work.hpp):
  // the copy is measured with the right text itself, a number's included.
  const runtime::EngineString& left_string = left.as_engine_string();
  const auto fits = [&left_string](std::size_t right_bytes) {
    return runtime::EngineString::concatenation_copy_bytes(left_string, right_bytes) <=
           kFreeCopyBytes;
  };
  // A left string held by this stack slot alone (a concatenation's own result) grows in place.
  // The result takes its ASCII flag from its parts (a number's text is ASCII).
  const auto append_number = [&left, &left_string](std::string_view text) {
    if (!runtime::EngineString::append_ascii_if_sole_holder(left_string, text)) {
      left = Value::concatenated_ascii(left, text);
    }
  };
  if (right.is_string()) {
    const runtime::EngineString& right_string = right.as_engine_string();
    if (!fits(right_string.byte_length())) return false;
    // `right` may be `left`'s very string (`s + s`): it then has two holders, so it is never
    // written in place.
    if (!runtime::EngineString::append_if_sole_holder(left_string, right_string)) {
      left = Value::concatenated_string(left, right);
    }
  } else if (right.is_number()) {
    char digits[base::kSmallIntegerTextCapacity];
    if (auto integer = base::small_integer_key_text(right.as_number(), digits)) {
      if (!fits(integer->size())) return false;
      append_number(*integer);
    } else {
      const std::string text = base::number_to_key_text(right.as_number());
      if (!fits(text.size())) return false;
      append_number(text);
    }
  } else {
    return false;
  }
  stack.pop_back();
  return true;
}
/// The `typeof` name.
std::string_view type_name(const runtime::Runtime& runtime, const runtime::Value& value);
/// The message text of an error-like object (a string own `name` or `message`, or the Error
/// kind), with its code and details; nothing for other objects.
Result<std::optional<std::string>> error_object_to_string(runtime::Runtime& runtime,
                                                          runtime::ObjectKey key);

Result<runtime::Value> apply_unary_operator(const runtime::Runtime& runtime,
                                            frontend::UnaryOperator op,
                                            const runtime::Value& value);
/// The number of binary digits of a finite number below its binary point (0 for integers).
inline int binary_fraction_digits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (mantissa == 0 && biased_exponent == 0) return 0;  // a zero
  if (biased_exponent != 0) mantissa |= std::uint64_t{1} << 52;
  // The exponent of the lowest set digit: value = odd * 2^lowest.
  const int lowest =
      (biased_exponent == 0 ? -1074 : biased_exponent - 1075) + std::countr_zero(mantissa);
  return lowest >= 0 ? 0 : -lowest;
}
/// `left % right`: the remainder with the sign of the dividend, exact as fmod gives it. Two
/// numbers that become integers of the safe range (|x| <= 2^53 - 1) when scaled by one small
/// power of two (whole numbers, halves, quarters, ...), with a nonzero divisor, take the integer
/// remainder of the scaled pair scaled back, which is the same value: scaling by a power of two
/// is exact, and so is the remainder. A zero result is -0 when the dividend is negative or -0.
/// Every other pair (finer fractions, large magnitudes, infinities, NaN, a zero divisor) takes
/// fmod.
inline double number_remainder(double left, double right) {
  constexpr double kSafe = 9007199254740991.0;
  constexpr int kLargestScale = 16;
#if defined(__SSE2__)
  {
    // Whole numbers, the common case, need no scale. The truncating conversion answers
    // INT64_MIN for NaN, the infinities and every number outside the signed 64-bit range; past
    // it, a whole number of that range (beyond the safe one too) takes the integer remainder,
    // which is exact, as fmod is. INT64_MIN itself is left out, so that no division overflows.
    const std::int64_t whole_left = _mm_cvttsd_si64(_mm_set_sd(left));
    const std::int64_t whole_right = _mm_cvttsd_si64(_mm_set_sd(right));
    if (whole_left != INT64_MIN && whole_right != INT64_MIN && whole_right != 0 &&
        static_cast<double>(whole_left) == left && static_cast<double>(whole_right) == right) {
      const std::int64_t remainder = whole_left % whole_right;
      if (remainder == 0) return std::signbit(left) ? -0.0 : 0.0;
      return static_cast<double>(remainder);
    }
  }
#endif
  // The bounds (false for NaN) keep the casts defined.
  if (std::fabs(left) <= kSafe && std::fabs(right) <= kSafe && right != 0) {
#if !defined(__SSE2__)
    // Whole numbers, the common case, need no scale.
    const auto whole_left = static_cast<std::int64_t>(left);
    const auto whole_right = static_cast<std::int64_t>(right);
    if (static_cast<double>(whole_left) == left && static_cast<double>(whole_right) == right) {
      const std::int64_t remainder = whole_left % whole_right;
      if (remainder == 0) return std::signbit(left) ? -0.0 : 0.0;
      return static_cast<double>(remainder);
    }
#endif
    const int digits = std::max(binary_fraction_digits(left), binary_fraction_digits(right));
    if (digits <= kLargestScale) {
      const auto scale = static_cast<double>(std::int64_t{1} << digits);
      const double dividend = left * scale;
      const double divisor = right * scale;
      if (dividend >= -kSafe && dividend <= kSafe && divisor >= -kSafe && divisor <= kSafe) {
        const std::int64_t remainder =
            static_cast<std::int64_t>(dividend) % static_cast<std::int64_t>(divisor);
        if (remainder == 0) return std::signbit(left) ? -0.0 : 0.0;
        return static_cast<double>(remainder) / scale;
      }
    }
  }
  return std::fmod(left, right);
}
/// What a number operator gives: a number or a boolean. Neither owns storage, so the dispatch
/// loop keeps it in registers between the instructions of a fused run.
struct NumberOrBoolean {
  bool is_boolean = false;
  bool boolean = false;
  double number = 0;

  static NumberOrBoolean of_number(double value) { return {false, false, value}; }
  static NumberOrBoolean of_boolean(bool value) { return {true, value, 0}; }
  runtime::Value to_value() const {
    return is_boolean ? runtime::Value::boolean(boolean) : runtime::Value::number(number);
  }
  /// Writes the value over `slot`, which owns no counted storage (slot = to_value() without the
  /// release and the temporary).
  [[gnu::always_inline]] void write_over(runtime::Value& slot) const {
    if (is_boolean) {
      slot.overwrite_owning_nothing(runtime::ValueTag::Bool, boolean ? 1 : 0);
    } else {
      slot.overwrite_number(number);
    }
  }
  /// ToBoolean: false for false, +0, -0 and NaN.
  bool truthy() const { return is_boolean ? boolean : number != 0 && !std::isnan(number); }
};
/// `left op right` for two numbers into `out`: the one number rule of every operator but `in`
/// and `instanceof` (false for those, `out` unchanged). Inline, since the `Binary` instruction
/// and the fused runs take it first.
[[gnu::always_inline]] inline bool number_operator(frontend::BinaryOperator op, double left,
                                                   double right, NumberOrBoolean& out) {
  using frontend::BinaryOperator;
  switch (op) {
    case BinaryOperator::Add:
      out = NumberOrBoolean::of_number(left + right);
      return true;
    case BinaryOperator::Sub:
      out = NumberOrBoolean::of_number(left - right);
      return true;
    case BinaryOperator::Mul:
      out = NumberOrBoolean::of_number(left * right);
      return true;
    case BinaryOperator::Div:
      out = NumberOrBoolean::of_number(left / right);
      return true;
    case BinaryOperator::Rem:
      out = NumberOrBoolean::of_number(number_remainder(left, right));
      return true;
    case BinaryOperator::Pow:
      out = NumberOrBoolean::of_number(std::pow(left, right));
      return true;
    // Equality is strict in this engine: NaN equals nothing, +0 equals -0.
    case BinaryOperator::Eq:
    case BinaryOperator::StrictEq:
      out = NumberOrBoolean::of_boolean(left == right);
      return true;
    case BinaryOperator::NotEq:
    case BinaryOperator::StrictNotEq:
      out = NumberOrBoolean::of_boolean(left != right);
      return true;
    // Every comparison with NaN is false.
    case BinaryOperator::LessThan:
      out = NumberOrBoolean::of_boolean(left < right);
      return true;
    case BinaryOperator::LessThanEq:
      out = NumberOrBoolean::of_boolean(left <= right);
      return true;
    case BinaryOperator::GreaterThan:
      out = NumberOrBoolean::of_boolean(left > right);
      return true;
    case BinaryOperator::GreaterThanEq:
      out = NumberOrBoolean::of_boolean(left >= right);
      return true;
    case BinaryOperator::In:
    case BinaryOperator::Instanceof:
      break;
  }
  return false;
}
/// `left op right` for two numbers as a value (number_operator); none for `in` and
/// `instanceof`.
inline std::optional<runtime::Value> number_binary_operator(frontend::BinaryOperator op,
                                                            double left, double right) {
  NumberOrBoolean result;
  if (!number_operator(op, left, right, result)) return std::nullopt;
  return result.to_value();
}
/// The `Binary` instruction's operators (operators.cpp).
Result<runtime::Value> apply_binary_operator(runtime::Runtime& runtime,
                                             frontend::BinaryOperator op, runtime::Value left,
                                             runtime::Value right);
/// `++` and `--` (operators.cpp).
Result<runtime::Value> apply_update_operator(runtime::Runtime& runtime,
                                             frontend::UpdateOperator op,
                                             const runtime::Value& value);

/// The BigInt of a decimal text with an optional sign; none when it does not parse (bigint.cpp).
std::optional<runtime::Value> parse_bigint_literal(std::string_view text);
/// Decimal text with a leading "-" when negative (bigint.cpp). A long text costs its estimated
/// time to the instruction budget before it is made (vm/native_work.hpp): a conversion that
/// costs more than the budget left is not begun.
Result<std::string> bigint_to_text(runtime::Runtime& runtime, const runtime::BigIntValue& value);

}  // namespace quindle::vm
