// Own-property enumeration as the Object builtins and object spread see it: the own keys of a
// value in enumeration order (charged to the instruction budget), the value under one of them,
// and which values may receive properties.
//
// Every own property is enumerable (there are no attributes) and reading one never runs script
// code. Key order: array indexes ascending, then the other keys in insertion order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;
using base::Status;

inline constexpr std::string_view kObjectHelpersOnlyPlain =
    "TypeError: Object helpers currently only support plain objects and arrays";

/// The own keys of objects, arrays and function values; other values fail with
/// `kObjectHelpersOnlyPlain`. Charges one instruction per key.
Result<std::vector<std::string>> object_builtin_keys(runtime::Runtime& runtime,
                                                     const runtime::Value& value);
/// A copy of the value under `key`, one of the keys listed for `value`.
Result<runtime::Value> object_builtin_value(const runtime::Runtime& runtime,
                                            const runtime::Value& value, std::string_view key);
/// Copies the own properties of an Ordinary object into a plain Ordinary object, as storing each
/// listed key with set_property does (object spread, Object.assign), walking the source's storage
/// rather than a list of its keys: the same charge (one instruction per key), stores and
/// adjustments, in the same order. Taken when the storage order is the enumeration order (no
/// name may be an index) and every name holds a value; false, having changed nothing, otherwise.
/// The caller keeps both values reachable (a store may collect).
Result<bool> copy_properties_in_storage_order(runtime::Runtime& runtime,
                                              const runtime::Value& target,
                                              const runtime::Value& source);
/// copy_properties_in_storage_order (or the copy of nothing from undefined or null) as
/// object_spread makes it, when that needs no collection and its charge, `charged` units (one
/// per key), fits the `units_left` of the budget: both Ordinary objects, the target plain, no
/// value a function (which set_property names), the growth of every store within the limits,
/// and no cancellation requested. False, having changed nothing, for every other spread.
bool spread_in_place(runtime::Runtime& runtime, const runtime::Value& target,
                     const runtime::Value& source, std::uint64_t units_left,
                     std::uint64_t& charged);
/// Plain objects, builtin prototypes, the three wrappers, arrays and function values pass;
/// everything else fails with `kObjectHelpersOnlyPlain`.
Status check_object_builtin_target(const runtime::Runtime& runtime, const runtime::Value& value);

}  // namespace quindle::vm
