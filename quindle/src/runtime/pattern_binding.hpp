// Pattern binding: initializes already declared bindings of the current
// environment from a value, for identifier, array (holes, rest), object
// (rest) and default patterns. It never declares a name and never walks
// outward for identifiers.
//
// The value is borrowed and kept rooted for the whole binding, as are the
// element lists being distributed, so the rest allocations cannot free them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "frontend/syntax_tree.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// The static (non-optional) property read of the interpreter: reads the
/// named property of a value, failing as a property read fails.
using StaticPropertyReader =
    std::function<base::Result<Value>(Runtime& runtime, const Value& object, std::string_view key)>;

/// Binds `value` to `pattern` in `env` (the InitializePattern body).
base::Status initialize_pattern(Runtime& runtime, EnvKey env, const frontend::Pattern& pattern,
                                const Value& value, const StaticPropertyReader& read_property);

/// Binds `value` to the declared identifier `name` in `env`: the identifier
/// case of initialize_pattern, without rooting (the caller keeps `value` and
/// `env` alive).
base::Status initialize_identifier(Runtime& runtime, EnvKey env, const std::string& name,
                                   const Value& value);
/// The rest of initialize_identifier once the anonymous-closure naming is done and the binding
/// `name` of `env` is known to be `cell`.
base::Status initialize_named_cell(Runtime& runtime, EnvKey env, CellKey cell,
                                   std::string_view name, const Value& value);

/// The elements an array pattern distributes: none for undefined and null,
/// a copy of an array's elements (holes as undefined); any other value fails
/// with "value is not destructurable as an array".
base::Result<std::vector<Value>> array_pattern_elements(const Runtime& runtime, const Value& value);

}  // namespace quindle::runtime
