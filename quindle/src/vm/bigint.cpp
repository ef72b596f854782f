// BigInt arithmetic over GMP, with every result's size bounded before GMP allocates it.
#include "vm/bigint.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm/native_work.hpp"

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

// A result of at most `bits` bits must stay below the engine's size cap and fit the heap room;
// past the room, it is measured again after one collection before it is refused.
Status check_result_size(runtime::Runtime& runtime, std::uint64_t bits) {
  if (bits > kMaxBigIntBits) return runtime_error(kResultTooLarge);
  const std::uint64_t bytes = (bits + 7) / 8;
  const std::uint64_t limit = runtime.limits.heap_limit_bytes;
  const std::uint64_t used = runtime.heap_bytes_in_use;
  if (used <= limit && bytes <= limit - used) return Status();
  auto room = heap_room_after_collection(runtime);
  QUINDLE_TRY(room);
  if (bytes > *room) return runtime::heap_limit_exceeded_error();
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

// ---- Cost model ----
// Estimated nanoseconds of GMP's operations on a slow machine, from measurements of mpz_mul,
// mpz_tdiv_q and mpz_add over 1 to 262,144 limbs: schoolbook products cost about 4 ns a limb
// pair, the subquadratic ones stay below 400 ns times n log2 n for n-limb operands, a division
// costs about three products of its quotient and divisor, and copying in and out about 4 ns a
// limb. The model errs high, never much low.

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t limbs_of(std::uint64_t bits) { return (bits + 63) / 64; }

// A product of two n-limb operands.
std::uint64_t balanced_product_cost(std::uint64_t n) {
  const std::uint64_t schoolbook = saturating_mul(saturating_mul(n, n), 4);
  const std::uint64_t log2n = static_cast<std::uint64_t>(std::bit_width(n));
  return std::min(schoolbook, saturating_mul(saturating_mul(n, log2n), 400));
}

// A product of operands of `a` and `b` limbs: the longer one in pieces of the shorter's size.
std::uint64_t product_cost(std::uint64_t a, std::uint64_t b) {
  if (a < b) std::swap(a, b);
  if (b == 0) return 0;
  return saturating_mul((a + b - 1) / b, balanced_product_cost(b));
}

std::uint64_t copy_cost(std::uint64_t limbs) { return saturating_mul(limbs, 4); }

// Estimated nanoseconds of `a op b` for operands of these bit lengths and a result of at most
// `result_bits` bits.
std::uint64_t arithmetic_cost(BinaryOperator op, std::uint64_t a_bits, std::uint64_t b_bits,
                              std::uint64_t result_bits) {
  const std::uint64_t a = limbs_of(a_bits);
  const std::uint64_t b = limbs_of(b_bits);
  const std::uint64_t copies = copy_cost(a + b + limbs_of(result_bits));
  switch (op) {
    case BinaryOperator::Mul:
      return saturating_add(copies, product_cost(a, b));
    case BinaryOperator::Div:
    case BinaryOperator::Rem:
      if (a < b) return copies;
      return saturating_add(copies, saturating_mul(product_cost(a - b + 1, b), 3));
    default:
      return copies;
  }
}

// Estimated nanoseconds of base ** exponent with a result of at most `result_bits` bits: the
// squarings sum to about two of the last one, and each step multiplies by the base.
std::uint64_t power_cost(std::uint64_t base_bits, std::uint64_t result_bits) {
  const std::uint64_t r = limbs_of(result_bits);
  const std::uint64_t squarings = saturating_mul(balanced_product_cost(r / 2 + 1), 2);
  const std::uint64_t base_steps = saturating_mul(saturating_mul(r, limbs_of(base_bits)), 8);
  return saturating_add(saturating_add(squarings, base_steps), copy_cost(r));
}

// Estimated nanoseconds of the decimal text of an n-limb integer. GMP divides by powers of ten
// from the top down; measured over 1 to 524,288 limbs it costs about 80 ns a limb for a few
// limbs, growing to some 4,500 ns a limb for 2^18 limbs (about the square root of n times 10 ns
// a limb from a thousand limbs on, on this machine unloaded); the model takes twice that and a
// floor per limb.
std::uint64_t decimal_text_cost(std::uint64_t limbs) {
  const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(limbs)));
  return saturating_mul(limbs, saturating_add(80, saturating_mul(root, 20)));
}

Result<Value> bigint_power(runtime::Runtime& runtime, const BigIntValue& base_value,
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
  const std::uint64_t result_bits = power_bits_bound(base, exponent);
  QUINDLE_TRY(check_result_size(runtime, result_bits));
  // A power of two is a shift: linear in the result.
  std::uint64_t set_bits = 0;
  for (std::uint64_t limb : base_value.magnitude()) set_bits += std::popcount(limb);
  const std::uint64_t cost = set_bits == 1 ? copy_cost(limbs_of(result_bits))
                                           : power_cost(bit_length(base_value), result_bits);
  QUINDLE_TRY(charge_work(runtime, kBigNumberWork, cost));
  Mpz result;
  mpz_pow_ui(result.value, base.value, exponent);
  return from_mpz(result);
}

}  // namespace

Result<Value> bigint_arithmetic(runtime::Runtime& runtime, BinaryOperator op,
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
  QUINDLE_TRY(charge_work(runtime, kBigNumberWork, arithmetic_cost(op, a_bits, b_bits, bound)));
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

Result<std::string> bigint_to_text(runtime::Runtime& runtime, const BigIntValue& value) {
  if (value.sign() == 0) return std::string("0");
  QUINDLE_TRY(charge_work(runtime, kBigNumberWork, decimal_text_cost(value.magnitude().size())));
  Mpz number(value);
  std::string out(mpz_sizeinbase(number.value, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, number.value);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace quindle::vm
