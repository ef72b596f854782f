// StructuredValue: number variants, equality and the sorted-object builder.
#include "runtime/structured_value.hpp"

#include <bit>
#include <cmath>

namespace quindle::runtime {

StructuredNumber StructuredNumber::from_double(double x) {
  // NaN, the infinities and -0 leave `finite` at 0, so two numbers of the same such variant also
  // match in operator==, which compares that field too.
  if (std::isnan(x)) return {StructuredNumberKind::NaN, 0};
  if (std::isinf(x)) {
    return {x > 0 ? StructuredNumberKind::Infinity : StructuredNumberKind::NegInfinity, 0};
  }
  // -0.0 == 0 holds for both zeros, so only the sign bit tells them apart; +0.0 goes on to
  // `Finite`.
  if (x == 0 && std::signbit(x)) return {StructuredNumberKind::NegZero, 0};
  return of_finite(x);
}

double StructuredNumber::to_double() const {
  switch (kind) {
    case StructuredNumberKind::Finite:
      return finite;
    case StructuredNumberKind::NaN:
      return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
    case StructuredNumberKind::Infinity:
      return INFINITY;
    case StructuredNumberKind::NegInfinity:
      return -INFINITY;
    case StructuredNumberKind::NegZero:
      return -0.0;
  }
  return finite;
}

bool operator==(const StructuredValue& a, const StructuredValue& b) {
  // Past this check both sides hold the same alternative, so the std::get behind each accessor
  // cannot throw.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case StructuredKind::Undefined:
    case StructuredKind::Null:
    case StructuredKind::Hole:
      return true;
    case StructuredKind::Bool:
      return a.as_bool() == b.as_bool();
    case StructuredKind::String:
      return a.as_string() == b.as_string();
    case StructuredKind::Number:
      // By bits, NaN equals NaN here, while a `Finite` 0.0 differs from a `Finite` -0.0.
      return a.as_number().kind == b.as_number().kind &&
             std::bit_cast<std::uint64_t>(a.as_number().finite) ==
                 std::bit_cast<std::uint64_t>(b.as_number().finite);
    case StructuredKind::Array:
      return a.as_array() == b.as_array();
    case StructuredKind::Object:
      return a.as_object().entries() == b.as_object().entries();
  }
  return false;
}

StructuredMap build_structured_object(SortedInputs sorted) {
  StructuredMap map;
  map.reserve(sorted.size());
  // Map keys are unique, so no name reaches append_new twice; they are also const, so the name
  // cannot be moved from as the value is.
  for (auto& [name, value] : sorted) map.append_new(name, std::move(value));
  return map;
}

}  // namespace quindle::runtime
