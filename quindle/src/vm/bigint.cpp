// BigInt arithmetic over GMP, with every result's size bounded before GMP allocates it.
#include "vm/bigint.hpp"

#include <gmp.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
using base::Status;

using frontend::BinaryOperator;
using runtime::BigIntValue;
using runtime::Value;

namespace {

constexpr std::string_view kMixedArithmetic =
    "TypeError: cannot mix BigInt and Number values in arithmetic";
constexpr std::string_view kDivisionByZero = "RangeError: BigInt division by zero";
constexpr std::string_view kNegativeExponent = "RangeError: BigInt exponent must be non-negative";
constexpr std::string_view kExponentTooLarge = "RangeError: BigInt exponent is too large";
constexpr std::string_view kResultTooLarge = "RangeError: Maximum BigInt size exceeded";
constexpr unsigned long kMaxExponent = 4294967295UL;  // 2^32 - 1

// GMP's memory functions. Its own abort the process when memory runs out, below any heap
// limit a host may have set too high; these throw std::bad_alloc, which ends the run with the
// heap-limit error like any failed allocation. GMP is not written for an allocation that
// returns by unwinding: an integer it was changing may then name storage it already released,
// so an owner destroyed by that unwinding gives up its integer rather than clear it.
void* gmp_allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* gmp_reallocate(void* block, std::size_t, std::size_t size) {
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) throw std::bad_alloc();
  return moved;
}
void gmp_free(void* block, std::size_t) { std::free(block); }

// Installed when the engine is loaded, before any thread can make an integer. GMP's own
// functions use the same heap, so integers made before stay valid.
[[maybe_unused]] const bool gmp_memory_functions_installed =
    (mp_set_memory_functions(&gmp_allocate, &gmp_reallocate, &gmp_free), true);

// An owned GMP integer.
struct Mpz {
  mpz_t value;
  Mpz() { mpz_init(value); }
  explicit Mpz(const BigIntValue& big) {
    mpz_init(value);
    const auto& limbs = big.magnitude();
    mpz_import(value, limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    if (big.sign() < 0) mpz_neg(value, value);
  }
  ~Mpz() {
    if (std::uncaught_exceptions() == 0) mpz_clear(value);
  }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

Value from_mpz(const Mpz& in) {
  int sign = mpz_sgn(in.value);
  if (sign == 0) return Value::bigint(0, {});
  std::vector<std::uint64_t> limbs((mpz_sizeinbase(in.value, 2) + 63) / 64);
  std::size_t written = 0;
  mpz_export(limbs.data(), &written, -1, sizeof(std::uint64_t), 0, 0, in.value);
  limbs.resize(written);
  return Value::bigint(sign, std::move(limbs));
}

std::uint64_t bit_length(const BigIntValue& value) {
  const auto& limbs = value.magnitude();
  if (limbs.empty()) return 0;
  return limbs.size() * 64 - static_cast<std::uint64_t>(std::countl_zero(limbs.back()));
}

// A result of at most `bits` bits must stay below the engine's size cap and fit the heap room.
Status check_result_size(const runtime::Runtime& runtime, std::uint64_t bits) {
  if (bits > kMaxBigIntBits) return runtime_error(kResultTooLarge);
  const std::uint64_t bytes = (bits + 7) / 8;
  const std::uint64_t limit = runtime.limits.heap_limit_bytes;
  const std::uint64_t used = runtime.heap_bytes_in_use;
  if (used > limit || bytes > limit - used) return runtime::heap_limit_exceeded_error();
  return Status();
}

// Bits of |base| ** exponent, from above, for |base| >= 2 and exponent >= 1. Huge estimates are
// capped just above kMaxBigIntBits so that the conversion to an integer stays in range.
std::uint64_t power_bits_bound(const Mpz& base, unsigned long exponent) {
  long binary_exponent = 0;
  double fraction = std::fabs(mpz_get_d_2exp(&binary_exponent, base.value));  // in [0.5, 1)
  double log2_base = static_cast<double>(binary_exponent) + std::log2(fraction);
  double estimate = std::ceil(static_cast<double>(exponent) * log2_base);
  if (!(estimate < static_cast<double>(kMaxBigIntBits))) return kMaxBigIntBits + 1;
  return static_cast<std::uint64_t>(estimate) + 2;  // slack for rounding in the estimate
}

Result<Value> bigint_power(const runtime::Runtime& runtime, const BigIntValue& base_value,
                           const BigIntValue& exponent_value) {
  if (exponent_value.sign() < 0) return runtime_error(kNegativeExponent);
  if (exponent_value.magnitude().size() > 1 ||
      (exponent_value.sign() > 0 && exponent_value.magnitude()[0] > kMaxExponent)) {
    return runtime_error(kExponentTooLarge);
  }
  const unsigned long exponent =
      exponent_value.sign() == 0 ? 0 : static_cast<unsigned long>(exponent_value.magnitude()[0]);
  if (exponent == 0) return Value::bigint(1, {1});
  if (base_value.sign() == 0) return Value::bigint(0, {});
  if (bit_length(base_value) == 1) {  // |base| == 1
    return Value::bigint(base_value.sign() < 0 && exponent % 2 == 1 ? -1 : 1, {1});
  }
  Mpz base(base_value);
  QUINDLE_TRY(check_result_size(runtime, power_bits_bound(base, exponent)));
  Mpz result;
  mpz_pow_ui(result.value, base.value, exponent);
  return from_mpz(result);
}

}  // namespace

Result<Value> bigint_arithmetic(const runtime::Runtime& runtime, BinaryOperator op,
                                const Value& left, const Value& right) {
  if (!left.is_bigint() || !right.is_bigint()) return runtime_error(kMixedArithmetic);
  const BigIntValue& a_value = left.as_bigint();
  const BigIntValue& b_value = right.as_bigint();
  if (op == BinaryOperator::Pow) return bigint_power(runtime, a_value, b_value);
  const std::uint64_t a_bits = bit_length(a_value);
  const std::uint64_t b_bits = bit_length(b_value);
  std::uint64_t bound = 0;
  switch (op) {
    case BinaryOperator::Add:
    case BinaryOperator::Sub:
      bound = std::max(a_bits, b_bits) + 1;
      break;
    case BinaryOperator::Mul:
      bound = a_bits + b_bits;
      break;
    case BinaryOperator::Div:
    case BinaryOperator::Rem:
      if (b_value.sign() == 0) return runtime_error(kDivisionByZero);
      bound = a_bits;
      break;
    default:
      return runtime_error("internal error: entered unreachable code: not a BigInt operator");
  }
  QUINDLE_TRY(check_result_size(runtime, bound));
  Mpz a(a_value);
  Mpz b(b_value);
  Mpz r;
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
      mpz_tdiv_q(r.value, a.value, b.value);  // rounds toward zero
      break;
    default:
      mpz_tdiv_r(r.value, a.value, b.value);  // takes the dividend's sign
      break;
  }
  return from_mpz(r);
}

int bigint_compare(const BigIntValue& left, const BigIntValue& right) {
  if (left.sign() != right.sign()) return left.sign() < right.sign() ? -1 : 1;
  const auto& a = left.magnitude();
  const auto& b = right.magnitude();
  int magnitude_order = 0;
  if (a.size() != b.size()) {
    magnitude_order = a.size() < b.size() ? -1 : 1;
  } else {
    for (std::size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) {
        magnitude_order = a[i] < b[i] ? -1 : 1;
        break;
      }
    }
  }
  return left.sign() < 0 ? -magnitude_order : magnitude_order;
}

Value bigint_negate(const BigIntValue& value) {
  return Value::bigint(-value.sign(), value.magnitude());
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
    if (c < '0' || c > '9') return std::nullopt;
  }
  Mpz parsed;
  if (mpz_set_str(parsed.value, std::string(digits).c_str(), 10) != 0) return std::nullopt;
  if (negative) mpz_neg(parsed.value, parsed.value);
  return from_mpz(parsed);
}

std::string bigint_to_text(const BigIntValue& value) {
  if (value.sign() == 0) return "0";
  Mpz number(value);
  std::string out(mpz_sizeinbase(number.value, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, number.value);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace quindle::vm
