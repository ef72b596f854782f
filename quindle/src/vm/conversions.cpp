// Conversions and operators over engine values: property keys, numbers, texts, typeof, and the
// unary, binary and update operators (BigInt arithmetic through GMP).
#include "compiler/program.hpp"
#include "vm/conversions.hpp"

#include <gmp.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "runtime/object_properties.hpp"
#include "vm/interpreter.hpp"
#include "vm/value_equality.hpp"

namespace quindle::vm {

using frontend::BinaryOperator;
using frontend::UnaryOperator;
using frontend::UpdateOperator;
using runtime::Value;
using runtime::ValueTag;

namespace {

constexpr std::string_view kComplexToNumber = "cannot coerce complex value to number";
constexpr std::string_view kBigIntToNumber = "TypeError: cannot coerce BigInt values to numbers";
constexpr std::string_view kMixedArithmetic =
    "TypeError: cannot mix BigInt and Number values in arithmetic";
constexpr std::string_view kMixedCompare = "TypeError: cannot compare BigInt and Number values";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Digits, optional fraction, optional exponent; at least one digit in the mantissa.
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

// ---- BigInt through GMP ----

struct Mpz {
  mpz_t value;
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

void to_mpz(const runtime::BigIntValue& big, Mpz& out) {
  const auto& limbs = big.magnitude();
  mpz_import(out.value, limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
  if (big.sign() < 0) mpz_neg(out.value, out.value);
}

Value from_mpz(const Mpz& in) {
  int sign = mpz_sgn(in.value);
  std::size_t count = (mpz_sizeinbase(in.value, 2) + 63) / 64;
  std::vector<std::uint64_t> limbs(sign == 0 ? 0 : count);
  std::size_t written = 0;
  if (sign != 0) mpz_export(limbs.data(), &written, -1, sizeof(std::uint64_t), 0, 0, in.value);
  limbs.resize(written);
  return Value::bigint(sign, std::move(limbs));
}

Result<Value> bigint_arithmetic(BinaryOperator op, const Value& left, const Value& right) {
  if (!left.is_bigint() || !right.is_bigint()) return runtime_error(kMixedArithmetic);
  Mpz a, b, r;
  to_mpz(left.as_bigint(), a);
  to_mpz(right.as_bigint(), b);
  switch (op) {
    case BinaryOperator::Add:
      mpz_add(r.value, a.value, b.value);
      break;
    case BinaryOperator::Sub:
      mpz_sub(r.value, a.value, b.value);
      break;
    case BinaryOperator::Mul:
      mpz_mul(r.value, a.value, b.value);
      break;
    case BinaryOperator::Div:
    case BinaryOperator::Rem:
      if (mpz_sgn(b.value) == 0) return runtime_error("RangeError: BigInt division by zero");
      if (op == BinaryOperator::Div) {
        mpz_tdiv_q(r.value, a.value, b.value);
      } else {
        mpz_tdiv_r(r.value, a.value, b.value);
      }
      break;
    default: {  // Pow
      if (mpz_sgn(b.value) < 0)
        return runtime_error("RangeError: BigInt exponent must be non-negative");
      if (mpz_cmp_ui(b.value, 4294967295UL) > 0) {
        return runtime_error("RangeError: BigInt exponent is too large");
      }
      mpz_pow_ui(r.value, a.value, mpz_get_ui(b.value));
    }
  }
  return from_mpz(r);
}

int bigint_compare(const Value& left, const Value& right) {
  Mpz a, b;
  to_mpz(left.as_bigint(), a);
  to_mpz(right.as_bigint(), b);
  int c = mpz_cmp(a.value, b.value);
  return (c > 0) - (c < 0);
}

double number_remainder(double a, double b) { return std::fmod(a, b); }

Result<std::string> join_array(const runtime::Runtime& runtime, runtime::ArrayKey key,
                               std::uint64_t depth);

Result<std::string> coerce_to_string_at(const runtime::Runtime& runtime, const Value& value,
                                        std::uint64_t depth) {
  switch (value.tag()) {
    case ValueTag::Undefined:
      return std::string("undefined");
    case ValueTag::Null:
      return std::string("null");
    case ValueTag::Bool:
      return std::string(value.as_bool() ? "true" : "false");
    case ValueTag::Number:
      return runtime::number_key_text(value.as_number());
    case ValueTag::String:
      return std::string(value.text());
    case ValueTag::BigInt:
      return bigint_to_text(value.as_bigint());
    case ValueTag::Array:
      return join_array(runtime, value.as_array(), depth);
    case ValueTag::Map:
      return std::string("[object Map]");
    case ValueTag::Set:
      return std::string("[object Set]");
    case ValueTag::Iterator:
      return std::string("[object Iterator]");
    case ValueTag::Promise:
      return std::string("[object Promise]");
    case ValueTag::HostFunction:
      return std::string("function () { [host code] }");
    case ValueTag::BuiltinFunction:
      return std::string("function () { [native code] }");
    case ValueTag::Closure: {
      const auto* closure = runtime.closures.get(value.as_closure());
      if (closure == nullptr) return runtime_error("closure missing");
      if (!runtime.program || closure->function_id >= runtime.program->functions.size()) {
        return runtime_error("function not found");
      }
      const auto& function = runtime.program->functions[closure->function_id];
      if (!function.display_source.empty()) return function.display_source;
      std::string name = closure->name.value_or(function.name.value_or(""));
      return name.empty() ? std::string("function () { [quindle code] }")
                          : "function " + name + "() { [quindle code] }";
    }
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return runtime_error("object missing");
      if (std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
        return std::string("function () { [native code] }");
      }
      if (std::holds_alternative<runtime::DateKind>(object->kind)) {
        return std::string("[object Date]");
      }
      if (const auto* regexp = std::get_if<runtime::RegExpObject>(&object->kind)) {
        return "/" + regexp->pattern + "/" + regexp->flags;
      }
      if (const auto* number = std::get_if<runtime::NumberObjectKind>(&object->kind)) {
        return runtime::number_key_text(number->value);
      }
      if (const auto* text = std::get_if<runtime::StringObjectKind>(&object->kind)) {
        return text->text;
      }
      if (const auto* flag = std::get_if<runtime::BooleanObjectKind>(&object->kind)) {
        return std::string(flag->value ? "true" : "false");
      }
      auto error_text = error_object_to_string(runtime, value.as_object());
      QUINDLE_TRY(error_text);
      return error_text->value_or("[object Object]");
    }
  }
  return std::string();
}

Result<std::string> join_array(const runtime::Runtime& runtime, runtime::ArrayKey key,
                               std::uint64_t depth) {
  if (depth >= kNativeRecursionLimit) return limit_error("call depth limit exceeded");
  const auto* array = runtime.arrays.get(key);
  if (array == nullptr) return runtime_error("array missing");
  std::string out;
  for (std::size_t i = 0; i < array->elements.size(); ++i) {
    if (i > 0) out += ',';
    const auto& element = array->elements[i];
    if (!element.has_value() || element->is_nullish()) continue;
    auto text = coerce_to_string_at(runtime, *element, depth + 1);
    QUINDLE_TRY(text);
    out += *text;
    array = runtime.arrays.get(key);  // conversions never allocate, but stay defensive
    if (array == nullptr) return runtime_error("array missing");
  }
  return out;
}

}  // namespace

double text_to_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(body, "nan")) return std::nan("");
  if (!is_decimal_literal(body)) return std::nan("");
  double result = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), result);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched: too large gives an infinity, too small a zero.
    bool tiny = body.find_first_of("123456789") == std::string_view::npos ||
                body.find("e-") != std::string_view::npos ||
                body.find("E-") != std::string_view::npos;
    result = tiny ? 0.0 : HUGE_VAL;
  }
  (void)end;
  return negative ? -result : result;
}

Result<double> coerce_to_number(const runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Undefined:
      return std::nan("");
    case ValueTag::Null:
      return 0.0;
    case ValueTag::Bool:
      return value.as_bool() ? 1.0 : 0.0;
    case ValueTag::Number:
      return value.as_number();
    case ValueTag::String:
      return text_to_number(value.text());
    case ValueTag::BigInt:
      return runtime_error(kBigIntToNumber);
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object == nullptr) return runtime_error("object missing");
      if (const auto* number = std::get_if<runtime::NumberObjectKind>(&object->kind)) {
        return number->value;
      }
      if (const auto* text = std::get_if<runtime::StringObjectKind>(&object->kind)) {
        return text_to_number(text->text);
      }
      if (const auto* flag = std::get_if<runtime::BooleanObjectKind>(&object->kind)) {
        return flag->value ? 1.0 : 0.0;
      }
      return runtime_error(kComplexToNumber);
    }
    default:
      return runtime_error(kComplexToNumber);
  }
}

Result<std::string> coerce_to_string(const runtime::Runtime& runtime, const Value& value) {
  return coerce_to_string_at(runtime, value, 0);
}

Result<std::string> to_property_key(const runtime::Runtime& runtime, const Value& value) {
  return coerce_to_string(runtime, value);
}

std::string_view type_name(const runtime::Runtime& runtime, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Undefined:
      return "undefined";
    case ValueTag::Null:
      return "object";
    case ValueTag::Bool:
      return "boolean";
    case ValueTag::Number:
      return "number";
    case ValueTag::String:
      return "string";
    case ValueTag::BigInt:
      return "bigint";
    case ValueTag::Closure:
    case ValueTag::BuiltinFunction:
    case ValueTag::HostFunction:
      return "function";
    case ValueTag::Object: {
      const auto* object = runtime.objects.get(value.as_object());
      if (object != nullptr && std::holds_alternative<runtime::BoundFunctionData>(object->kind)) {
        return "function";
      }
      return "object";
    }
    default:
      return "object";
  }
}

Result<std::optional<std::string>> error_object_to_string(const runtime::Runtime& runtime,
                                                          runtime::ObjectKey key) {
  const auto* object = runtime.objects.get(key);
  if (object == nullptr) return runtime_error("object missing");
  const Value* name = runtime::find_object_property(object->properties, "name");
  const Value* message = runtime::find_object_property(object->properties, "message");
  bool named = name != nullptr && name->is_string();
  bool has_message = message != nullptr && message->is_string();
  bool error_kind = std::holds_alternative<runtime::ErrorKindData>(object->kind);
  if (!named && !has_message && !error_kind) return std::optional<std::string>();
  std::string name_text = named ? std::string(name->text()) : std::string("Error");
  std::string message_text = has_message ? std::string(message->text()) : std::string();
  if (message_text.empty()) return std::optional<std::string>(name_text);
  if (name_text.empty()) return std::optional<std::string>(message_text);
  return std::optional<std::string>(name_text + ": " + message_text);
}

Result<Value> apply_unary_operator(const runtime::Runtime& runtime, UnaryOperator op,
                                   const Value& value) {
  switch (op) {
    case UnaryOperator::Plus: {
      if (value.is_bigint()) {
        return runtime_error("TypeError: unary plus is not supported for BigInt values");
      }
      auto number = coerce_to_number(runtime, value);
      QUINDLE_TRY(number);
      return Value::number(*number);
    }
    case UnaryOperator::Minus: {
      if (value.is_bigint()) {
        const auto& big = value.as_bigint();
        return Value::bigint(-big.sign(), big.magnitude());
      }
      auto number = coerce_to_number(runtime, value);
      QUINDLE_TRY(number);
      return Value::number(-*number);
    }
    case UnaryOperator::Not:
      return Value::boolean(!is_truthy(value));
    case UnaryOperator::Typeof:
      return Value::string(type_name(runtime, value));
    case UnaryOperator::Void:
      return Value::undefined();
  }
  return Value::undefined();
}

Result<Value> apply_binary_operator(const runtime::Runtime& runtime, BinaryOperator op, Value left,
                                    Value right) {
  switch (op) {
    case BinaryOperator::StrictEq:
    case BinaryOperator::Eq:
      return Value::boolean(values_strictly_equal(left, right));
    case BinaryOperator::StrictNotEq:
    case BinaryOperator::NotEq:
      return Value::boolean(!values_strictly_equal(left, right));
    case BinaryOperator::Add:
      if (left.is_string() || right.is_string()) {
        auto a = coerce_to_string(runtime, left);
        QUINDLE_TRY(a);
        auto b = coerce_to_string(runtime, right);
        QUINDLE_TRY(b);
        return Value::string(*a + *b);
      }
      [[fallthrough]];
    case BinaryOperator::Sub:
    case BinaryOperator::Mul:
    case BinaryOperator::Div:
    case BinaryOperator::Rem:
    case BinaryOperator::Pow: {
      if (left.is_bigint() || right.is_bigint()) return bigint_arithmetic(op, left, right);
      auto a = coerce_to_number(runtime, left);
      QUINDLE_TRY(a);
      auto b = coerce_to_number(runtime, right);
      QUINDLE_TRY(b);
      switch (op) {
        case BinaryOperator::Add:
          return Value::number(*a + *b);
        case BinaryOperator::Sub:
          return Value::number(*a - *b);
        case BinaryOperator::Mul:
          return Value::number(*a * *b);
        case BinaryOperator::Div:
          return Value::number(*a / *b);
        case BinaryOperator::Rem:
          return Value::number(number_remainder(*a, *b));
        default:
          return Value::number(std::pow(*a, *b));
      }
    }
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanEq:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanEq: {
      int order = 0;
      if (left.is_bigint() || right.is_bigint()) {
        if (!left.is_bigint() || !right.is_bigint()) return runtime_error(kMixedCompare);
        order = bigint_compare(left, right);
      } else if (left.is_string() && right.is_string()) {
        int c = left.text().compare(right.text());
        order = (c > 0) - (c < 0);
      } else {
        auto a = coerce_to_number(runtime, left);
        QUINDLE_TRY(a);
        auto b = coerce_to_number(runtime, right);
        QUINDLE_TRY(b);
        if (std::isnan(*a) || std::isnan(*b)) return Value::boolean(false);
        order = (*a > *b) - (*a < *b);
      }
      switch (op) {
        case BinaryOperator::LessThan:
          return Value::boolean(order < 0);
        case BinaryOperator::LessThanEq:
          return Value::boolean(order <= 0);
        case BinaryOperator::GreaterThan:
          return Value::boolean(order > 0);
        default:
          return Value::boolean(order >= 0);
      }
    }
    case BinaryOperator::In:
      return runtime_error(
          "TypeError: right-hand side of 'in' must be an object in the supported surface");
    case BinaryOperator::Instanceof:
      return Value::boolean(false);
  }
  return Value::undefined();
}

Result<Value> apply_update_operator(const runtime::Runtime& runtime, UpdateOperator op,
                                    const Value& value) {
  if (value.is_bigint()) {
    Value one = Value::bigint(1, {1});
    return bigint_arithmetic(
        op == UpdateOperator::Increment ? BinaryOperator::Add : BinaryOperator::Sub, value, one);
  }
  auto number = coerce_to_number(runtime, value);
  QUINDLE_TRY(number);
  return Value::number(op == UpdateOperator::Increment ? *number + 1 : *number - 1);
}

std::optional<Value> parse_bigint_literal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  Mpz parsed;
  if (mpz_set_str(parsed.value, std::string(digits).c_str(), 10) != 0) return std::nullopt;
  if (negative) mpz_neg(parsed.value, parsed.value);
  return from_mpz(parsed);
}

std::string bigint_to_text(const runtime::BigIntValue& value) {
  Mpz number;
  to_mpz(value, number);
  std::string out(mpz_sizeinbase(number.value, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, number.value);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace quindle::vm
