// StructuredValue: the value model in which data crosses between the host and the engine
// (named inputs, host-call arguments, the answers of resumed host calls, host error details and
// the results of completed runs).
//
// Invariants:
// - A structured value lives outside every runtime's heap: an owned tree without sharing and
//   without cycles. Copying copies the whole tree; nothing refers into another value.
// - Values made from engine values never hold NaN, an infinity or negative zero in `Finite`
//   (those travel as their own number variants); a `Finite` the host sends is kept as it is.
// - `Hole` is meaningful only as an element of an `Array`.
// - A `StructuredMap` has unique keys in insertion order; inserting a present key replaces the
//   value in place (the entry keeps its first position).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/ordered_map.hpp"

namespace quindle::runtime {

/// The number variants, in variant order.
enum class StructuredNumberKind : std::uint8_t { Finite, NaN, Infinity, NegInfinity, NegZero };

struct StructuredNumber {
  StructuredNumberKind kind = StructuredNumberKind::Finite;
  double finite = 0;  // meaningful only for Finite

  static StructuredNumber of_finite(double x) { return {StructuredNumberKind::Finite, x}; }
  /// The number variant an engine number travels as (NaN, infinities and -0 by name).
  static StructuredNumber from_double(double x);
  /// The engine number: NaN as the quiet NaN 0x7FF8000000000000.
  double to_double() const;
};

/// The value variants, in variant order (the order of the host's tag names and wire tags).
enum class StructuredKind : std::uint8_t {
  Undefined,
  Null,
  Hole,
  Bool,
  String,
  Number,
  Array,
  Object
};

class StructuredValue;
using StructuredMap = OrderedMap<StructuredValue>;
using StructuredArray = std::vector<StructuredValue>;

class StructuredValue {
 public:
  StructuredValue() = default;

  static StructuredValue undefined() { return StructuredValue(); }
  static StructuredValue null() { return StructuredValue(Payload(std::in_place_index<1>)); }
  static StructuredValue hole() { return StructuredValue(Payload(std::in_place_index<2>)); }
  static StructuredValue boolean(bool b) {
    return StructuredValue(Payload(std::in_place_index<3>, b));
  }
  static StructuredValue string(std::string text) {
    return StructuredValue(Payload(std::in_place_index<4>, std::move(text)));
  }
  static StructuredValue number(StructuredNumber n) {
    return StructuredValue(Payload(std::in_place_index<5>, n));
  }
  static StructuredValue finite(double x) { return number(StructuredNumber::of_finite(x)); }
  static StructuredValue array(StructuredArray elements) {
    return StructuredValue(Payload(std::in_place_index<6>, std::move(elements)));
  }
  static StructuredValue object(StructuredMap map) {
    return StructuredValue(Payload(std::in_place_index<7>, std::move(map)));
  }

  StructuredKind kind() const { return static_cast<StructuredKind>(payload_.index()); }
  bool as_bool() const { return std::get<3>(payload_); }
  const std::string& as_string() const { return std::get<4>(payload_); }
  std::string& as_string() { return std::get<4>(payload_); }
  const StructuredNumber& as_number() const { return std::get<5>(payload_); }
  const StructuredArray& as_array() const { return std::get<6>(payload_); }
  StructuredArray& as_array() { return std::get<6>(payload_); }
  const StructuredMap& as_object() const { return std::get<7>(payload_); }
  StructuredMap& as_object() { return std::get<7>(payload_); }

  /// Deep equality: same variants, same texts, numbers compared by variant and bit pattern,
  /// arrays element by element, objects entry by entry in order.
  friend bool operator==(const StructuredValue& a, const StructuredValue& b);

 private:
  struct Unit {};
  using Payload = std::variant<std::monostate, Unit, Unit, bool, std::string, StructuredNumber,
                               StructuredArray, StructuredMap>;
  explicit StructuredValue(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// Named inputs kept in ascending byte order of their names (the start options' form).
using SortedInputs = std::map<std::string, StructuredValue>;

/// A map holding the sorted inputs in ascending key order, sized before the first insertion.
StructuredMap build_structured_object(SortedInputs sorted);

/// The arguments of a host capability call, exported when the call was made (the runtime's
/// pending calls hold them; they hold no heap keys).
struct HostCallArguments {
  std::vector<StructuredValue> values;
};

/// An error the host answers a host call with.
struct HostError {
  std::string name;
  std::string message;
  std::optional<std::string> code;
  std::optional<StructuredValue> details;
};

}  // namespace quindle::runtime
