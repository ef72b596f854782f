// Conversion between engine values and structured values at the host boundary, and the Error
// objects that stand for host errors.
//
// Invariants:
// - Only plain data crosses: undefined, null, booleans, numbers, strings, arrays (elements only,
//   holes kept) and objects of the ordinary kind. Sharing and cycles inside one exported value
//   are refused, so the host always receives a tree.
// - Every visited value costs one instruction of the run's budget and every string is checked
//   against the heap limit, as script code would be; an array hole costs nothing.
// - The top-level value has depth 1; a value at depth 129 or deeper is refused, in both
//   directions, before anything else is done with it.
// - The first failure ends a conversion: nothing partial is returned. Records already allocated
//   by an import stay in the heap until the collector reclaims them.
// - While converting, the values in hand are held in native root scopes, so a collection that
//   a charge triggers never frees them.
#pragma once

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"

namespace quindle::vm {

using base::Result;

/// The deepest value either direction converts.
inline constexpr std::uint32_t kStructuredDepthLimit = 128;

/// An engine value as a structured value (a run's result, one argument of a host call).
Result<runtime::StructuredValue> export_structured_value(runtime::Runtime& runtime,
                                                         const runtime::Value& value);

/// Each argument exported with its own visit state, left to right, up to the first failure (so
/// one object may appear in two arguments, but not twice inside one).
Result<std::vector<runtime::StructuredValue>> export_host_call_arguments(
    runtime::Runtime& runtime, const std::vector<runtime::Value>& args);

/// A structured value as an engine value, at the given depth (callers pass 1). Arrays of
/// objects with the same key list share one shape.
Result<runtime::Value> structured_to_value(runtime::Runtime& runtime,
                                           const runtime::StructuredValue& value,
                                           std::uint32_t depth = 1);

/// The tree `JSON.parse` read, as an engine value: the import above, whose depth failure is
/// "JSON value nesting limit exceeded". (The JSON reader refuses deeper texts first, so a tree
/// of a parsed text stays within the limit.) The tree is spent: its texts move into the values.
Result<runtime::Value> json_to_value(runtime::Runtime& runtime, runtime::StructuredValue& tree,
                                     std::uint32_t depth = 1);

/// The Error object of a host's error answer: own properties name, message, then code and
/// details when given; its details are imported first, and their failure is the result.
Result<runtime::Value> host_error_to_value(runtime::Runtime& runtime,
                                           const runtime::HostError& error);

}  // namespace quindle::vm
