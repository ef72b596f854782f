// The Executor's steps of control flow: exception handlers, throws, pending completions and the
// finally blocks they run through, and jumps; with run_continue_pending, the loop's hand-over of
// a finally completion that returns from the frame.
#include "vm/executor.hpp"

#include "vm/exception_steps.hpp"
#include "vm/instruction_support.hpp"

namespace quindle::vm {

using base::kStackUnderflow;
using base::runtime_error;
using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

// Both ways out serve the same instruction: when take_pending_return yields a value, the frame is
// left at once and the trigger is not consulted; otherwise the general path gets the instruction
// together with the trigger.
[[gnu::noinline]] Result<StepResult> run_continue_pending(Runtime& runtime,
                                                          const bytecode::Instruction& instruction,
                                                          std::uint64_t function_id,
                                                          std::uint64_t site,
                                                          runtime::GcTrigger& trigger) {
  if (std::optional<Value> value = take_pending_return(runtime.frames.back())) {
    // The value is already held in a local here, which matters because return_from_frame pops the
    // frame it came from.
    return return_from_frame(runtime, std::move(*value));
  }
  return run_general_path(runtime, instruction, function_id, site, trigger);
}

Executor::Step Executor::operator()(const ins::PushHandler& i) {
  Frame& f = frame();
  // Records the environment and both depths as they stand before the protected code runs: with two
  // operands on the stack, the recorded stack depth is 2.
  f.handlers.push_back(
      runtime::ExceptionHandler{i.catch_, i.finally_, f.env, f.scope_stack.size(), f.stack.size()});
  return next();
}

Executor::Step Executor::operator()(const ins::PopHandler&) {
  Frame& f = frame();
  if (f.handlers.empty()) return runtime_error("handler stack underflow");
  f.handlers.pop_back();
  return next();
}

Executor::Step Executor::operator()(const ins::EnterFinally& i) {
  Frame& f = frame();
  if (f.pending_completions.empty()) return runtime_error("missing pending completion");
  // The finally block is tied to the newest completion by index, so three pending completions give
  // index 2. The check above keeps the subtraction from wrapping on an empty list, and an index
  // stays usable when the list reallocates.
  f.active_finally.push_back(runtime::ActiveFinallyState{f.pending_completions.size() - 1, i.exit});
  return next();
}

Executor::Step Executor::operator()(const ins::BeginCatch&) {
  Frame& f = frame();
  if (!f.pending_exception) return runtime_error("missing pending exception");
  Value exception = std::move(*f.pending_exception);
  // Moving the value out leaves the optional engaged, so without this reset a second BeginCatch
  // would pass the check above and push a moved-from value.
  f.pending_exception.reset();
  return push(std::move(exception));
}

Executor::Step Executor::operator()(const ins::Throw& i) {
  auto value = pop();
  QUINDLE_TRY(value);
  return throw_value(rt_, std::move(*value), i.span, std::nullopt);
}

Executor::Step Executor::operator()(const ins::PushPendingJump& i) {
  // Only records the jump with its target depths; control goes on to the next instruction.
  QUINDLE_TRY(push_pending_completion(
      rt_, runtime::JumpCompletion{i.target, i.target_handler_depth, i.target_scope_depth}));
  return next();
}

Executor::Step Executor::operator()(const ins::PushPendingReturn&) {
  auto value = pop();
  QUINDLE_TRY(value);
  // From here the completion owns the return value, not the operand stack, and the frame stays in
  // place.
  QUINDLE_TRY(push_pending_completion(rt_, runtime::ReturnCompletion{std::move(*value)}));
  return next();
}

Executor::Step Executor::operator()(const ins::PushPendingThrow&) {
  auto value = pop();
  QUINDLE_TRY(value);
  QUINDLE_TRY(push_pending_completion(rt_, runtime::ThrowCompletion{std::move(*value)}));
  return next();
}

Executor::Step Executor::operator()(const ins::ContinuePending&) {
  Frame& f = frame();
  if (f.active_finally.empty()) return runtime_error("missing active finally state");
  // Copied, since pop_back destroys the entry.
  runtime::ActiveFinallyState state = f.active_finally.back();
  f.active_finally.pop_back();
  if (state.completion_index >= f.pending_completions.size()) {
    return runtime_error("active finally references missing completion");
  }
  auto position =
      f.pending_completions.begin() + static_cast<std::ptrdiff_t>(state.completion_index);
  // Taken out before the erase, which destroys the record and shifts later ones down: erasing
  // index 0 of two leaves the other at index 0.
  runtime::CompletionRecord completion = std::move(*position);
  f.pending_completions.erase(position);
  return resume_completion(rt_, std::move(completion));
}

Executor::Step Executor::operator()(const ins::Jump& i) { return jump(i.target); }

// The three conditional jumps only peek: the tested value stays on the stack whether or not the
// jump is taken.
Executor::Step Executor::operator()(const ins::JumpIfFalse& i) {
  const Frame& f = frame();
  if (f.stack.empty()) return runtime_error(kStackUnderflow);
  if (!is_truthy(f.stack.back())) return jump(i.target);
  return next();
}

Executor::Step Executor::operator()(const ins::JumpIfTrue& i) {
  const Frame& f = frame();
  if (f.stack.empty()) return runtime_error(kStackUnderflow);
  if (is_truthy(f.stack.back())) return jump(i.target);
  return next();
}

Executor::Step Executor::operator()(const ins::JumpIfNullish& i) {
  const Frame& f = frame();
  if (f.stack.empty()) return runtime_error(kStackUnderflow);
  // Narrower than the falsy test: 0 or false does not jump here, but does in JumpIfFalse.
  if (f.stack.back().is_nullish()) return jump(i.target);
  return next();
}

}  // namespace quindle::vm
