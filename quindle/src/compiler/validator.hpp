// The bytecode validator: proves a program's stack, environment, handler and pending-completion
// discipline and its references before the program may run.
//
// It runs on every program the compiler makes, every program read from bytes and the program of
// every restored snapshot. The interpreter relies on its result: it treats operand-stack
// underflow only as an internal failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/engine_error.hpp"
#include "bytecode/program.hpp"

namespace quindle::compiler {

using bytecode::BytecodeProgram;

/// Why a program was rejected; each reason has one message text.
#define QUINDLE_VALIDATION_REASONS(X)                                                            \
  X(NoFunctions, "program defines no functions")                                                 \
  X(RootOutOfRange, "root function {} is out of range for {} functions")                         \
  X(InconsistentState,                                                                           \
    "function {} instruction {} has inconsistent validation state: existing={}, new={}")         \
  X(EmptyCode, "function {} has no instructions")                                                \
  X(MissingReturn, "function {} does not end in Return")                                         \
  X(MissingClosureTarget, "function {} instruction {} references missing closure target {}")     \
  X(InvalidExceptionTarget, "function {} instruction {} references an invalid exception target") \
  X(InvalidJumpTarget, "function {} instruction {} jumps to invalid target {}")                  \
  X(RestMetadataMismatch,                                                                        \
    "function {} rest binding metadata does not match the destructuring pattern")                \
  X(ParameterMetadataMismatch,                                                                   \
    "function {} parameter {} binding metadata does not match the destructuring pattern")        \
  X(ParameterMetadataLength,                                                                     \
    "function {} parameter binding metadata length {} does not match parameter count {}")        \
  X(EmptyScopeStack, "function {} instruction {} pops an empty scope stack")                     \
  X(EmptyHandlerStack, "function {} instruction {} pops an empty handler stack")                 \
  X(ScopeDepthTarget, "function {} instruction {} targets scope depth {} from depth {}")         \
  X(StackDepth, "function {} instruction {} requires stack depth {}, found {}")                  \
  X(HandlerDepthTarget, "function {} instruction {} targets handler depth {} from depth {}")     \
  X(NoPendingCompletion, "function {} instruction {} resumes without a pending completion")

enum class ValidationReason : uint8_t {
#define QUINDLE_VALIDATION_REASON_ENUM(name, text) name,
  QUINDLE_VALIDATION_REASONS(QUINDLE_VALIDATION_REASON_ENUM)
#undef QUINDLE_VALIDATION_REASON_ENUM
};

/// The abstract state at one instruction.
struct ValidationState {
  uint64_t stack_depth = 0;
  uint64_t scope_depth = 0;
  uint64_t handler_depth = 0;
  uint64_t pending_depth = 0;
  bool operator==(const ValidationState&) const = default;
};

/// "ValidationState { stack_depth: 1, scope_depth: 0, handler_depth: 0, pending_depth: 0 }".
std::string format_validation_state(const ValidationState& state);

/// A rejection: its reason and the full message ("bytecode validation failed: ...").
struct ValidationFailure {
  ValidationReason reason;
  std::string message;
};

/// The first failure found, or nothing when the program is sound. Functions are checked in index
/// order and, within a function, metadata, code shape, references, then the flow analysis.
std::optional<ValidationFailure> find_validation_failure(const BytecodeProgram& program);

/// The same as a `Validation` error with no span and an empty traceback.
base::Status validate_bytecode(const BytecodeProgram& program);

}  // namespace quindle::compiler
