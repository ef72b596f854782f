// The builtin call dispatcher: every call of a BuiltinFunction value other than call, apply and
// bind ends in `call_builtin`, which answers inline, fails with a fixed text, or hands the call to
// the family that implements the identity (families.hpp).
#pragma once

#include <span>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {
struct Runtime;
}  // namespace quindle::runtime

namespace quindle::builtins {

using base::Result;
using base::Status;
using runtime::Runtime;
using runtime::Value;

/// Calls the builtin `callee` (a BuiltinFunction value) with `this_value` (owned) and `args`
/// (borrowed, in call order; a missing argument reads as undefined).
Result<Value> call_builtin(Runtime& runtime, const Value& callee, Value this_value,
                           std::span<const Value> args);

/// Installs `call_builtin` as the interpreter's dispatcher, and the async runtime (await, the
/// driver, `new Promise`) into the interpreter. Idempotent; every entry that runs
/// programs (the addon, the tools, the tests' runners) calls it once before running.
void install_builtins();

}  // namespace quindle::builtins
