// Built-in members by name: the member tables of primitives and the built-in record kinds, the
// static members of the builtin constructors, the call/apply/bind members of every function
// value, and the name and length of builtin identities and of any callable value.
//
// The tables are fixed, process-wide and read-only. A member resolves to a BuiltinFunction value
// (or, for the RegExp computed members and the Number constants, to a computed value); calling it
// is the builtin dispatcher's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

using base::Result;

/// The member tables, one per owner.
enum class MemberTable : std::uint8_t {
  Boolean,
  Number,
  String,
  Array,
  Map,
  Set,
  Date,
  Promise,
  RegExp,
};

/// One row of a member table: an exact, case-sensitive name and its identity.
struct MemberEntry {
  std::string_view name;
  runtime::BuiltinFunctionId id;
};

/// The rows of a table, in table order (the RegExp table without its computed members).
std::span<const MemberEntry> member_table_entries(MemberTable table);
/// The identity a table gives the name, or none.
std::optional<runtime::BuiltinFunctionId> find_member(MemberTable table, std::string_view name);
/// The same, as a BuiltinFunction value; "constructor" is skipped when `with_constructor` is
/// false (wrapper objects and prototype objects answer it themselves).
std::optional<runtime::Value> member_value(MemberTable table, std::string_view name,
                                           bool with_constructor = true);
/// The computed members of a RegExp object ("source", "flags", the flag booleans, "lastIndex").
std::optional<runtime::Value> regexp_computed_member(const runtime::RegExpObject& regexp,
                                                     std::string_view name);

/// "prototype", "length", "name" and the static members of a builtin identity, or none.
std::optional<runtime::Value> get_builtin_static_property(const runtime::Runtime& runtime,
                                                          runtime::BuiltinFunctionId id,
                                                          std::string_view name);
/// "call", "apply" and "bind", answered by every function value.
std::optional<runtime::Value> function_method(std::string_view name);

/// The `name` of a builtin identity ("Array", "isArray", "log10"; empty for the two promise
/// settling functions).
std::string_view builtin_function_name(runtime::BuiltinFunctionId id);
/// The `length` of a builtin identity.
std::uint64_t builtin_function_length(runtime::BuiltinFunctionId id);

/// The name of a callable value ("bound " per bound-function level); empty for other values.
Result<std::string> function_name_text(const runtime::Runtime& runtime,
                                       const runtime::Value& value);
/// The length of a callable value (bound arguments subtracted, never below 0); 0 otherwise.
Result<std::uint64_t> function_length(const runtime::Runtime& runtime, const runtime::Value& value);

}  // namespace quindle::vm
