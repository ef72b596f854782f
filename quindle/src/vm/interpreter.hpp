// The interpreter: one instruction per step over the runtime's frame list, calls and host
// calls, script exceptions with finally completions, nested callback runs from native code,
// and program start on a fresh runtime.
//
// Invariants:
// - `run_interpreter_loop` runs the instructions of the top frame, whichever frame that is after
//   each call, return or throw, while more frames than its base depth are left and nothing
//   stops, charging exactly one unit of the instruction budget per instruction. It returns once
//   the frames are down to its base depth (a nested callback's frame has returned to native
//   code, or the last frame has gone), after any stop or error, and before an instruction once
//   cancellation has been requested; the loops around it belong to the drivers
//   (`drive_program`, `run_nested_callback`), which read the cancellation before every call and
//   otherwise only call it again while frames are left: following a frame change itself, the
//   loop does what their next call would.
// - Between any two instructions the frame holds its true ip and stack: a run stopped there
//   (a host call, an error, a snapshot) reads exactly as one stepped an instruction at a time.
// - Every index taken from a program (function ids, code indexes, slot operands, handler depths)
//   is checked before use: programs may arrive as bytes and may not have been validated.
// - A step never turns an error into a script exception; `throw_runtime_error` does that for
//   the drivers.
// - Native recursion is bounded: bound-function and `call`/`apply` chains are unwrapped in a loop,
//   and every native routine that recurses over values takes a depth bounded by
//   `kNativeRecursionLimit`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"

namespace quindle::runtime {
class GcTrigger;
}  // namespace quindle::runtime
namespace quindle::bytecode {
struct DecodedInstruction;
struct Instruction;
}  // namespace quindle::bytecode

namespace quindle::vm {

using base::EngineError;
using base::Result;
using base::SourceSpan;
using base::Status;
using base::TraceFrame;

using runtime::Runtime;
using runtime::Value;

/// Depth bound of native routines that recurse over nested values (string conversion of
/// nested arrays, for instance); deeper nesting fails instead of overflowing the native stack.
inline constexpr std::uint64_t kNativeRecursionLimit = 256;

/// A host capability call that stopped the run: the capability, its arguments as structured
/// values and the whole stopped runtime.
struct SuspendedExecution {
  std::string capability;
  std::vector<runtime::StructuredValue> args;
  Runtime runtime;
};

/// What a run delivers when it does not fail.
struct CompletedOutcome {
  Value root_result;
};
struct SuspendedOutcome {
  std::unique_ptr<SuspendedExecution> execution;
};
using ExecutionOutcome = std::variant<CompletedOutcome, SuspendedOutcome>;

/// The result of one step: "continue" (monostate) or an outcome that stops the run.
using StepResult = std::variant<std::monostate, ExecutionOutcome>;

/// What a call produced.
struct ReturnedCall {
  Value value;
};
struct FramePushedCall {};
struct AsyncStartedCall {
  Value promise;
};
struct HostSuspendedCall {
  std::string capability;
  std::vector<runtime::StructuredValue> args;
  bool console_call = false;
};
using CallOutcome =
    std::variant<ReturnedCall, FramePushedCall, AsyncStartedCall, HostSuspendedCall>;

/// The messages and flags with which native code calls a script callback.
struct CallbackRunOptions {
  std::string not_callable_message;
  std::string suspension_message;
  std::string pending_promise_message;
  bool queue_host_calls = false;
  bool accept_promise = false;
};

/// The dispatcher of built-in functions other than call, apply and bind. The builtins install
/// theirs once per process; without one, a built-in call fails with a Runtime error. Returns the
/// dispatcher it replaces. A dispatcher keeps the receiver and the arguments reachable (in a
/// root scope) for the whole call; its caller holds the callee. The arguments are read where
/// the caller keeps them (a list, or the operand stack they were pushed on).
using BuiltinDispatcher = Result<Value> (*)(Runtime& runtime, const Value& callee, Value this_value,
                                            std::span<const Value> args);
BuiltinDispatcher set_builtin_dispatcher(BuiltinDispatcher dispatcher);
/// Whether a dispatcher is installed.
bool builtin_dispatcher_installed();
/// The installed dispatcher, or none.
BuiltinDispatcher installed_builtin_dispatcher();

/// What the RegExp constructor makes of a pattern and flags given as strings: the new RegExp
/// object, or the constructor's error. The builtins install it with their dispatcher, whose
/// RegExp constructor it stands for; it is used only while that dispatcher is installed.
using RegExpLiteralMaker = Result<Value> (*)(Runtime& runtime, const std::string& pattern,
                                             const std::string& flags);
void set_regexp_literal_maker(BuiltinDispatcher dispatcher, RegExpLiteralMaker maker);
/// A regex literal's new RegExp object: the RegExp constructor called from native code on the
/// literal's pattern and flags, with the same nesting guard, object, charges and errors; the
/// installed maker makes it when it stands for the installed dispatcher's constructor.
Result<Value> make_regexp_literal(Runtime& runtime, const std::string& pattern,
                                  const std::string& flags);

/// The async runtime's entries into the interpreter's paths: the Await instruction, the
/// settlement of an async activation's promise, `new Promise`, and the driver that runs a started
/// program to its next stop. The async runtime installs them once per process; without them an
/// await fails, async promises are settled without releasing waiting work, and `new Promise` is
/// refused.
struct AsyncRuntimeHooks {
  Status (*await_value)(Runtime& runtime, Value operand);
  Status (*resolve)(Runtime& runtime, runtime::PromiseKey promise, Value value);
  Status (*reject)(Runtime& runtime, runtime::PromiseKey promise,
                   runtime::PromiseRejection rejection);
  Result<Value> (*construct_promise)(Runtime& runtime, const std::vector<Value>& args);
  Result<ExecutionOutcome> (*drive)(Runtime& runtime);
};
void set_async_runtime_hooks(const AsyncRuntimeHooks* hooks);
const AsyncRuntimeHooks* async_runtime_hooks();

// ---- Loop and frames ----

/// Runs instructions of the top frame, following calls and returns, until no more than
/// `base_depth` frames are left or the run stops; `trigger` keeps the collection thresholds
/// between calls.
Result<StepResult> run_interpreter_loop(Runtime& runtime, const bytecode::ProgramRef& program,
                                        runtime::GcTrigger& trigger, std::size_t base_depth = 0);
/// The code of the function whose callback frame a native loop last ran (run_callback_pass),
/// kept by the loop from one call to the next so that the next call of the same callee finds it
/// at hand. Starts empty.
struct NestedRunCode {
  const bytecode::BytecodeProgram* program = nullptr;
  const bytecode::Instruction* instructions = nullptr;
  std::uint64_t function_id = UINT64_MAX;
  const bytecode::DecodedInstruction* records = nullptr;
  std::uint64_t size = 0;
};
/// run_interpreter_loop over the frame of a callback just pushed above `base_depth`, for a caller
/// that keeps `kept` from one call to the next and has prepared `trigger` for the runtime's
/// limits. True when the loop's first pass ended with the frames back at `base_depth` (the
/// callback returned in place to its native caller): run_interpreter_loop would then have
/// returned "continue". Otherwise false, with `rest` holding what run_interpreter_loop returned,
/// or left empty where that is "continue" with frames above the base left.
bool run_callback_pass(Runtime& runtime, const bytecode::ProgramRef& program,
                       runtime::GcTrigger& trigger, std::size_t base_depth, NestedRunCode& kept,
                       std::optional<Result<StepResult>>& rest);
/// Removes the running frame and delivers its value (the `Return` routine).
Result<StepResult> return_from_frame(Runtime& runtime, Value value);

/// Truthiness of the conditional jumps.
bool is_truthy(const Value& value);

// ---- Budget and nested runs ----

/// charge_instruction_budget for every charge that does not simply fit: an amount of 0, a
/// cancellation, a counter that would pass the budget or overflow.
Status charge_instruction_budget_in_full(Runtime& runtime, std::uint64_t amount);
/// Charges native work against the instruction budget; notices cancellation. A charge that fits
/// the budget with no cancellation requested is made inline (native loops charge per element).
inline Status charge_instruction_budget(Runtime& runtime, std::uint64_t amount) {
  const std::uint64_t counter = runtime.instruction_counter;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  if (amount != 0 && counter <= budget && amount <= budget - counter &&
      !runtime.cancellation_requested()) [[likely]] {
    runtime.instruction_counter = counter + amount;
    return Status();
  }
  return charge_instruction_budget_in_full(runtime, amount);
}
/// Steps until the frame count drops to `base_depth`; refuses a suspension.
Status run_nested_callback(Runtime& runtime, std::uint64_t base_depth,
                           const std::string& suspension_message);
/// Runs the callback frame just pushed above `base_depth` to its result.
Result<Value> run_callback_frame(Runtime& runtime, std::uint64_t base_depth,
                                 const CallbackRunOptions& options);
/// Pops the argument array of a spread call from frame `frame_index` and lists its elements.
Result<std::vector<Value>> pop_spread_arguments(Runtime& runtime, std::size_t frame_index);
Result<std::vector<Value>> array_to_argument_list(const Runtime& runtime, const Value& value);

// ---- Calls ----

/// Pushes a frame of the function over the fresh environment `env`, binding `this`, the
/// parameters and the rest parameter from `args` (rooted here while the bindings allocate).
Status push_call_frame(Runtime& runtime, std::uint64_t function_id, runtime::EnvKey env,
                       std::span<const Value> args, Value this_value,
                       runtime::PromiseKey async_promise);
/// Calls the closure `key` with the top `argc` values of frame `caller`'s operand stack as its
/// arguments: they stay there, rooted, while the callee's frame is set up, and the top
/// `operand_count` values (the arguments with the callee and receiver below them) are popped
/// once the frame exists or the call has failed.
Result<CallOutcome> call_closure_on_stack(Runtime& runtime, std::size_t caller,
                                          std::size_t operand_count, runtime::ClosureKey key,
                                          Value this_value, std::size_t argc);
Result<CallOutcome> call_value(Runtime& runtime, Value callee, Value this_value,
                               std::vector<Value> args);
/// call_value of a closure, with its arguments borrowed (rooted here while the frame is set up).
Result<CallOutcome> call_closure_value(Runtime& runtime, runtime::ClosureKey key,
                                       Value this_value, std::span<const Value> args);
/// call_closure_value for a caller that keeps the closure, the receiver and the arguments
/// reachable itself until this returns: nothing more is rooted.
Result<CallOutcome> call_reachable_closure_value(Runtime& runtime, runtime::ClosureKey key,
                                                 Value this_value, std::span<const Value> args);
/// The frame of a closure that is not async, made in one step where its parameters bind by
/// position and its records fit the limits without a collection, as call_closure_value makes
/// it there. False, having changed nothing, otherwise. The caller keeps the closure, the
/// receiver and the arguments reachable.
bool try_enter_closure(Runtime& runtime, runtime::ClosureKey key, const Value& this_value,
                       std::span<const Value> args);
/// The frame of a closure with a fresh pending promise as its async promise (an async call's
/// promise, or the promise that records how a setup callback ended), made in one step where its
/// parameters bind by position and its records, the promise and `extra_bytes` more (a charge
/// the caller makes on the promise next) all fit the limits without a collection: the same
/// records, sizes and totals as allocating the environment and the promise, then binding the
/// frame. The promise's key; nothing, having changed nothing, otherwise. The caller keeps the
/// closure, the receiver and the arguments reachable.
std::optional<runtime::PromiseKey> try_enter_closure_with_promise(Runtime& runtime,
                                                                  runtime::ClosureKey key,
                                                                  const Value& this_value,
                                                                  std::span<const Value> args,
                                                                  std::uint64_t extra_bytes = 0);
/// Calls a value from native code and runs a pushed frame to completion (an async callee's
/// frame to its first await or its return; its promise is then the result). The arguments are
/// borrowed: a native loop passes the same span for every call, and a closure's frame is
/// entered from it directly.
Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        std::span<const Value> args,
                                        const CallbackRunOptions& options);
Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        const std::vector<Value>& args,
                                        const CallbackRunOptions& options);
/// The calls that a builtin makes of one callee from its own loop (the array callbacks, a
/// sort's comparator), each one call_callable_from_native's call of the callee on the receiver,
/// with what stays the same from one call to the next (the running program, the nested runs'
/// trigger) taken up at the first. The caller holds the callee and the receiver for as long as
/// this lives, and each call's arguments until it returns.
class CallbackCalls {
 public:
  CallbackCalls(Runtime& runtime, const Value& callee, const Value& this_value,
                const CallbackRunOptions& options)
      : runtime_(runtime), callee_(callee), this_value_(this_value), options_(options) {}
  CallbackCalls(const CallbackCalls&) = delete;
  CallbackCalls& operator=(const CallbackCalls&) = delete;

  Result<Value> call(std::span<const Value> args);

 private:
  Runtime& runtime_;
  const Value& callee_;
  const Value& this_value_;
  const CallbackRunOptions& options_;
  // Taken up at the first call of a closure.
  bytecode::ProgramRef program_;
  runtime::GcTrigger* trigger_ = nullptr;
  // The code of the callee the last call ran.
  NestedRunCode code_;
  // Where the nesting guard's stack check last passed (NativeRunGuard::enter_again).
  std::uintptr_t stack_passed_at_ = UINTPTR_MAX;
  // What a call's pass of the loop left for the nested run to finish, while it does.
  std::optional<Result<StepResult>> rest_;
};
/// Hands a BuiltinFunction value of any identity, call, apply and bind included, to the builtin
/// dispatcher (the promise setup routine's way of calling a builtin callback).
Result<Value> call_builtin_value(Runtime& runtime, const Value& callee, Value this_value,
                                 const std::vector<Value>& args);
/// Whether a host call made now would be queued: a frame of async code is on the stack (the
/// frames of promise setup callbacks do not count).
bool async_function_active(const Runtime& runtime);

// ---- Exceptions and tracebacks ----

std::vector<TraceFrame> capture_traceback(const Runtime& runtime);
std::vector<TraceFrame> extend_traceback(const Runtime& runtime,
                                         const std::vector<TraceFrame>& given);
EngineError attach_traceback(const Runtime& runtime, EngineError error);
/// Unwinds to the innermost handler; "continue" or the error that ends the run.
Result<StepResult> throw_value(Runtime& runtime, Value value, std::optional<SourceSpan> span,
                               std::optional<std::vector<TraceFrame>> traceback);
/// A Runtime-kind error becomes a script exception; other errors are returned unchanged.
Result<StepResult> throw_runtime_error(Runtime& runtime, EngineError error);

// ---- Program start ----

struct StartOptions {
  /// Named inputs in insertion order (engine values made against no runtime: texts, numbers,
  /// booleans, null and undefined).
  std::vector<std::pair<std::string, Value>> inputs;
  std::vector<std::string> capabilities;
  runtime::RuntimeLimits limits;
  runtime::CancellationToken cancellation;
  /// Named inputs from the host, converted into the new runtime after `inputs` (a later name
  /// replaces an earlier binding); conversion failures end the start.
  runtime::StructuredMap structured_inputs;
};
struct ResumePolicy {
  std::vector<std::string> capabilities;
  runtime::RuntimeLimits limits;
};
struct ResumeOptions {
  std::optional<ResumePolicy> policy;
  runtime::CancellationToken cancellation;
};

Result<Runtime> instantiate_runtime(bytecode::ProgramRef program, const StartOptions& options);
/// Pushes the root frame and runs the program to its result or its first stop.
Result<ExecutionOutcome> start_program_execution(Runtime& runtime);
/// Steps the frames until none is left or the run stops.
Result<ExecutionOutcome> drive_program(Runtime& runtime);
Status prepare_resume(Runtime& runtime, const ResumeOptions& options);
Status validate_runtime_limits(Runtime& runtime, const ResumePolicy& policy);

}  // namespace quindle::vm
