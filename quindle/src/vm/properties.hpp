// Property reads and writes on every kind of value, and the error objects that script
// exceptions are made of.
//
// Invariants:
// - There is no prototype chain: a read resolves a name against the receiver's own properties
//   and the fixed members of its kind (builtin_members.hpp), and reads undefined otherwise.
// - Only objects, arrays and function values take properties. Properties written onto builtin
//   and host functions live in side objects (`builtin_function_objects`,
//   `host_function_objects`), made by the first write and kept for the runtime's life.
// - A shaped object turns plain on its first write or computed read and never turns back; only
//   shaped Ordinary objects use the per-site inline caches and feedback (property_cache.cpp).
// - Every result is a copy; no pointer into a record outlives the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::EngineError;
using base::Result;
using base::Status;

// ---- Reads ----

/// The general read by name; nullish receivers fail unless `optional`, which reads undefined.
Result<runtime::Value> get_property(runtime::Runtime& runtime, const runtime::Value& receiver,
                                    std::string_view name, bool optional);
/// The read by name of a live object (its record looked up by the caller), by its kind.
Result<runtime::Value> get_object_property(const runtime::Runtime& runtime, runtime::ObjectKey key,
                                           const runtime::HeapObject& object,
                                           std::string_view name);
/// `receiver[key]`: array elements by integral numbers, otherwise by the key's property text
/// (a shaped object is made plain first).
Result<runtime::Value> get_computed_property(runtime::Runtime& runtime,
                                             const runtime::Value& receiver,
                                             const runtime::Value& key, bool optional);
/// (array_index_fast_read, array_element_index and the element writes that need no general step
/// are in element_access.hpp.)
/// The static read `receiver.name`; with a read site, shaped Ordinary receivers go through the
/// site's inline cache and feed its feedback record.
Result<runtime::Value> get_static_property(runtime::Runtime& runtime,
                                           const runtime::Value& receiver, std::string_view name,
                                           bool optional, const runtime::CodeSite* site = nullptr);
/// The read of a site's installed patch: a value when the receiver has the patched shape,
/// none otherwise (a receiver of another shape or kind withdraws the patch).
Result<std::optional<runtime::Value>> try_patched_read(runtime::Runtime& runtime,
                                                       const runtime::CodeSite& site,
                                                       const runtime::Value& receiver);
/// The static read instructions' path: the patch of the site, else `get_static_property`.
Result<runtime::Value> read_property_at_site(runtime::Runtime& runtime,
                                             const runtime::Value& receiver, std::string_view name,
                                             bool optional, const runtime::CodeSite& site);

/// The read of a static read instruction whose receiver was loaded from a binding: a string's
/// "length" and index names are answered directly, without the site; every other read goes
/// through `read_property_at_site`.
Result<runtime::Value> read_loaded_property_at_site(runtime::Runtime& runtime,
                                                    const runtime::Value& receiver,
                                                    std::string_view name, bool optional,
                                                    const runtime::CodeSite& site);

/// "prototype", "length", "name", then the closure's own properties; none when absent.
Result<std::optional<runtime::Value>> get_closure_property(const runtime::Runtime& runtime,
                                                           runtime::ClosureKey closure,
                                                           std::string_view name);
/// `closure.name` as the general read answers it for a function value: get_closure_property,
/// then the members every function shares. None when that read fails (the general read words
/// the failure).
std::optional<runtime::Value> closure_member(const runtime::Runtime& runtime,
                                             runtime::ClosureKey closure, std::string_view name);
/// An own property of a builtin function's side object; none without a side object.
Result<std::optional<runtime::Value>> get_builtin_function_property(
    const runtime::Runtime& runtime, const runtime::BuiltinIdentity& identity,
    std::string_view name);
/// An own property of a host function's side object; none without a side object.
Result<std::optional<runtime::Value>> get_host_function_property(const runtime::Runtime& runtime,
                                                                 std::string_view function,
                                                                 std::string_view name);
/// "log", "warn" and "error": the host function granted under "console.<name>", if any.
std::optional<runtime::Value> console_method(const runtime::Runtime& runtime,
                                             std::string_view name);

// ---- Writes ----

/// `receiver.name = value`: stores into the receiver's own properties and re-accounts it, or
/// fails with the refusal of the receiver's kind. An unnamed closure value takes the name
/// first, even when the write is then refused.
Status set_property(runtime::Runtime& runtime, const runtime::Value& receiver,
                    std::string_view name, runtime::Value value);
/// `receiver[key] = value`, through the key's property text.
Status set_computed_property(runtime::Runtime& runtime, const runtime::Value& receiver,
                             const runtime::Value& key, runtime::Value value);
/// Stores an array element (an index past the end appends holes up to it) and re-accounts the
/// array; the value must be reachable from a root while the array may grow.
Status set_array_element(runtime::Runtime& runtime, runtime::ArrayKey array, std::uint64_t index,
                         runtime::Value value);
/// Turns a shaped object plain and re-accounts it; plain objects are left alone.
Status unshape_object_for_write(runtime::Runtime& runtime, runtime::ObjectKey object);
/// An array's `length` assignment: an integer from 0 to 4294967295, else
/// "RangeError: Invalid array length"; shorter drops elements, longer appends holes.
Status set_array_length(runtime::Runtime& runtime, runtime::ArrayKey array,
                        const runtime::Value& length);

// ---- Missing records ----

EngineError object_missing_error();
EngineError array_missing_error();
EngineError map_missing_error();
EngineError set_missing_error();
EngineError promise_missing_error();
EngineError iterator_missing_error();

// ---- Error objects ----

/// The reader with which pattern binding takes a named property: a plain, non-optional read.
Result<runtime::Value> read_pattern_property(runtime::Runtime& runtime,
                                             const runtime::Value& object, std::string_view name);

/// A new error object from an error text ("TypeError: x" gives name TypeError, message x).
Result<runtime::Value> engine_error_to_value(runtime::Runtime& runtime, std::string_view text);
/// The text of an exception that escaped the script.
Result<std::string> uncaught_value_message(runtime::Runtime& runtime, const runtime::Value& value);

}  // namespace quindle::vm
