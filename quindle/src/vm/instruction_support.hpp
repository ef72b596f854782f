// The routines the instruction step hands work to: finally completions, call delivery and
// synchronous suspension, iteration and spreads, construction, async settlement. Used only
// inside the interpreter.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bytecode/instruction.hpp"
#include "vm/interpreter.hpp"

namespace quindle::vm {

using base::EngineError;
using base::Result;
using base::Status;

/// Records a completion in the running frame, replacing the one a running finally block serves.
Status push_pending_completion(Runtime& runtime, runtime::CompletionRecord completion);
/// Continues a completion handed back by a finished finally block.
Result<StepResult> resume_completion(Runtime& runtime, runtime::CompletionRecord completion);

/// Pushes a call's result on frame `caller`, or stops the run for a host call outside async code.
Result<StepResult> deliver_call_outcome(Runtime& runtime, std::size_t caller, CallOutcome outcome);
/// The Call of the closure under the top `argc` values of the running frame's operand stack (the
/// receiver below it when `with_this`; the caller checked that they are there): the operands stay
/// there, rooted, until the callee's frame exists or the call has failed, and then leave the
/// stack; an async closure's promise is pushed in their place. With the dispatch loop's collection
/// trigger, a plain callee's opening parameter declarations run in the call (as the loop would
/// run them).
Result<StepResult> call_closure_operands(Runtime& runtime, std::size_t argc, bool with_this,
                                         runtime::GcTrigger* trigger = nullptr);
/// The Call of the builtin function under the top `argc` values of the running frame's operand
/// stack (the receiver below it when `with_this`; the caller checked that they are there), other
/// than call, apply and bind: the operands leave the stack, as the general Call takes them, and
/// the builtin's result is pushed there, with the same site note, roots, result and errors.
Result<StepResult> call_builtin_operands(Runtime& runtime, std::size_t argc, bool with_this);
/// Whether a builtin's call goes through call_value's own steps (call, apply and bind), not
/// call_builtin_operands.
inline bool calls_through_call_value(runtime::BuiltinFunctionId id) {
  return id == runtime::BuiltinFunctionId::FunctionCall ||
         id == runtime::BuiltinFunctionId::FunctionApply ||
         id == runtime::BuiltinFunctionId::FunctionBind;
}
/// The first step of call_closure_operands: the call of a plain closure (not async, parameters
/// bound by position) whose records all fit the limits without a collection, entered in one
/// step, its operands then leaving the caller's stack. False, having changed nothing, for every
/// other call. The trigger was evaluated before the Call when `trigger_checked`; otherwise the
/// call evaluates it and is not taken where it fires (the caller then collects first).
bool enter_plain_closure_call(Runtime& runtime, std::size_t argc, bool with_this,
                              runtime::GcTrigger* trigger, bool trigger_checked = true);
/// "TypeError: <receiver kind>.<name> is not supported".
EngineError unsupported_member_error(const Runtime& runtime, const Value& receiver,
                                     const std::string& name);
/// The Construct of the callee under the top `argc` values of the running frame's operand stack
/// (the caller checked that they are there): the operands leave the stack, as the general
/// Construct takes them, and construct_builtin's object is pushed there, with the same roots,
/// result and errors.
Result<StepResult> construct_builtin_operands(Runtime& runtime, std::size_t argc);
/// `new callee(...args)` for the supported built-in constructors.
Result<Value> construct_builtin(Runtime& runtime, const Value& callee,
                                const std::vector<Value>& args);
/// Settles the promise of a returning async activation.
Status resolve_async_promise(Runtime& runtime, runtime::PromiseKey promise, Value value);
Status reject_async_promise(Runtime& runtime, runtime::PromiseKey promise,
                            runtime::PromiseRejection rejection);

/// Appends everything an iterable yields to an array (spreads into array literals).
Status extend_array(Runtime& runtime, const Value& array, const Value& iterable);
/// extend_array of an array's elements into another array as it makes them, when that needs no
/// collection and its charge, `charged` units (one per element and one for the end), fits the
/// `units_left` of the budget: the iterator record it makes, each element's charge and append,
/// and the iterator's position left at the end. False, having changed nothing, for every other
/// spread (a source that is not an array, the target itself, a growth past the limits, a
/// cancellation requested).
bool extend_array_in_place(Runtime& runtime, const Value& array, const Value& iterable,
                           std::uint64_t units_left, std::uint64_t& charged);
/// Copies the own enumerable properties of `source` onto `target` (object spread).
Status object_spread(Runtime& runtime, const Value& target, const Value& source);
Result<Value> create_iterator(Runtime& runtime, const Value& value);
/// The next value and the done flag.
Result<std::pair<Value, bool>> iterator_next(Runtime& runtime, const Value& iterator);

/// The property text of an object-literal key.
std::string property_name_text(const bytecode::PropertyName& name);

}  // namespace quindle::vm
