// Script exceptions: tracebacks from the live frames, unwinding to handlers, finally
// completions, and turning Runtime-kind engine errors into thrown error objects.
#include <algorithm>

#include "bytecode/program.hpp"
#include "vm/exception_steps.hpp"
#include "vm/instruction_support.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::EngineError;
using base::ErrorKind;
using base::ErrorMessage;
using base::fill_error_traceback;
using base::kCallbackThrowMarker;
using base::kFramesLost;
using base::merge_traceback;
using base::Result;
using base::runtime_error;
using base::SourceSpan;
using base::Status;
using base::TraceFrame;

using runtime::Frame;

namespace {

// Restores env, scope stack and operand stack from a handler, never growing them.
void restore_from_handler(Frame& frame, const runtime::ExceptionHandler& handler) {
  frame.env = handler.env;
  if (handler.scope_stack_len <= frame.scope_stack.size()) {
    frame.scope_stack.resize(handler.scope_stack_len);
  }
  if (handler.stack_len <= frame.stack.size()) {
    frame.stack.erase(frame.stack.begin() + static_cast<std::ptrdiff_t>(handler.stack_len),
                      frame.stack.end());
  }
}

// A throw recorded as the completion of a finally block: a new one after those recorded, or the
// one at `index` replaced. Out of line: the dispatch loop inlines the steps that call it, and a
// throw into a finally block is rare beside the steps it takes on every pass.
[[gnu::noinline]] void record_throw_completion(Frame& frame, Value& value,
                                               std::optional<std::size_t> index) {
  if (!index) {
    frame.pending_completions.push_back(runtime::ThrowCompletion{std::move(value)});
  } else {
    frame.pending_completions[*index] = runtime::ThrowCompletion{std::move(value)};
  }
}

// A handler records no finally depths, so the code layout tells which running finally blocks
// it encloses: a try statement's catch and finally code follows its whole body, so a finally
// block that runs inside the handler's protected region ends (at its `exit`) before the
// handler's target, while a handler pushed inside a finally block targets code before that
// block's exit. The blocks the handler encloses end with the throw; their states and every
// completion recorded since the outermost of them began are dropped with them.
void drop_finally_state_above(Frame& frame, const runtime::ExceptionHandler& handler) {
  std::uint64_t target = handler.catch_target ? *handler.catch_target : *handler.finally_target;
  std::optional<std::uint64_t> first_dropped;
  while (!frame.active_finally.empty() && frame.active_finally.back().exit < target) {
    first_dropped = frame.active_finally.back().completion_index;
    frame.active_finally.pop_back();
  }
  if (first_dropped && *first_dropped < frame.pending_completions.size()) {
    frame.pending_completions.erase(
        frame.pending_completions.begin() + static_cast<std::ptrdiff_t>(*first_dropped),
        frame.pending_completions.end());
  }
}

// The position of the innermost handler at or above `depth` with a finally block, if any.
std::optional<std::size_t> finally_handler_above(const Frame& frame, std::uint64_t depth) {
  for (std::size_t position = frame.handlers.size(); position-- > depth;) {
    if (frame.handlers[position].finally_target) return position;
  }
  return std::nullopt;
}

// Hands `completion` to the finally block of the handler at `position`, dropping that handler
// and the ones above it; answers the block's start.
std::uint64_t enter_finally_handler(Frame& frame, std::size_t position,
                                    runtime::CompletionRecord completion) {
  runtime::ExceptionHandler handler = frame.handlers[position];
  frame.handlers.resize(position);
  restore_from_handler(frame, handler);
  frame.pending_completions.push_back(std::move(completion));
  return *handler.finally_target;
}

// The scope stack's length once the handlers from `depth` up are dropped (restored from the
// outermost of them).
std::size_t scope_length_after_handlers(const Frame& frame, std::uint64_t depth) {
  if (frame.handlers.size() <= depth) return frame.scope_stack.size();
  const std::uint64_t kept = frame.handlers[depth].scope_stack_len;
  return kept <= frame.scope_stack.size() ? kept : frame.scope_stack.size();
}

// Drops the handlers from `depth` up (restoring from the outermost of them).
void drop_handlers_from(Frame& frame, std::uint64_t depth) {
  if (frame.handlers.size() <= depth) return;
  runtime::ExceptionHandler outermost = frame.handlers[depth];
  restore_from_handler(frame, outermost);
  frame.handlers.resize(depth);
}

// Leaves the scopes above `depth` (which the scope stack reaches).
void leave_scopes_to(Frame& frame, std::uint64_t depth) {
  while (frame.scope_stack.size() > depth) {
    frame.env = frame.scope_stack.back();
    frame.scope_stack.pop_back();
  }
}

Result<StepResult> complete_through_handlers(Runtime& runtime, std::uint64_t target_handler_depth,
                                             std::uint64_t target_scope_depth,
                                             runtime::CompletionRecord completion) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame& frame = runtime.frames.back();
  if (frame.handlers.size() < target_handler_depth) {
    return runtime_error("completion targets missing handler depth");
  }
  if (target_scope_depth > frame.scope_stack.size()) {
    return runtime_error("completion targets missing scope depth");
  }
  if (auto position = finally_handler_above(frame, target_handler_depth)) {
    frame.ip = enter_finally_handler(frame, *position, std::move(completion));
    return StepResult{};
  }
  drop_handlers_from(frame, target_handler_depth);
  if (auto* returned = std::get_if<runtime::ReturnCompletion>(&completion)) {
    return return_from_frame(runtime, std::move(returned->value));
  }
  const auto* jump = std::get_if<runtime::JumpCompletion>(&completion);
  if (jump == nullptr) return runtime_error("internal error: entered unreachable code");
  if (frame.scope_stack.size() < target_scope_depth) {
    return runtime_error("completion targets missing scope depth");
  }
  leave_scopes_to(frame, target_scope_depth);
  frame.ip = jump->target;
  return StepResult{};
}

}  // namespace

std::vector<TraceFrame> capture_traceback(const Runtime& runtime) {
  std::vector<TraceFrame> traceback;
  if (!runtime.program) return traceback;
  const auto& functions = runtime.program->functions;
  traceback.reserve(runtime.frames.size());
  for (auto frame = runtime.frames.rbegin(); frame != runtime.frames.rend(); ++frame) {
    if (frame->function_id >= functions.size()) continue;
    const auto& function = functions[frame->function_id];
    traceback.push_back(TraceFrame{function.name, function.span});
  }
  return traceback;
}

std::vector<TraceFrame> extend_traceback(const Runtime& runtime,
                                         const std::vector<TraceFrame>& given) {
  return merge_traceback(capture_traceback(runtime), given);
}

EngineError attach_traceback(const Runtime& runtime, EngineError error) {
  return fill_error_traceback(std::move(error), capture_traceback(runtime));
}

namespace {

// Whether throw_within_frame takes a throw into the frame (a handler with a catch or finally
// block, or a running finally block whose completion it records), answered without changing it.
bool frame_takes_throw(const Frame& frame) {
  for (const runtime::ExceptionHandler& handler : frame.handlers) {
    if (handler.catch_target.has_value() || handler.finally_target.has_value()) return true;
  }
  return !frame.active_finally.empty() &&
         frame.active_finally.back().completion_index < frame.pending_completions.size();
}

// Whether a throw that `frames[top]` does not take ends in a frame below it that takes it, before
// one that hands it on (an async call's, one that returns to native code, the last): the frames
// it leaves then are not reported.
bool caught_below(const Runtime& runtime, std::size_t top) {
  for (std::size_t at = top; at > 0; --at) {
    const Frame& left = runtime.frames[at];
    if (left.async_promise.present() || left.returns_to_native) return false;
    if (frame_takes_throw(runtime.frames[at - 1])) return true;
  }
  return false;
}

}  // namespace

Result<StepResult> throw_value(Runtime& runtime, Value value, std::optional<SourceSpan> span,
                               std::optional<std::vector<TraceFrame>> traceback) {
  // The traceback is taken from the frames as they are when the throw begins, before the first
  // one is left; a throw that a frame takes needs none.
  std::optional<std::vector<TraceFrame>> fixed;
  while (true) {
    if (runtime.frames.empty()) return runtime_error(kFramesLost);
    Frame& frame = runtime.frames.back();
    if (auto next = throw_within_frame(frame, value)) {
      frame.ip = *next;
      return StepResult{};
    }
    // A running finally block whose completion is missing (throw_within_frame takes the rest).
    if (!frame.active_finally.empty()) {
      return runtime_error("active finally references missing completion");
    }
    // A throw that a frame below takes needs no traceback: it is made only for one that leaves
    // the frames (checked once, at the first frame left, as the traceback is taken there).
    if (!fixed) {
      if (caught_below(runtime, runtime.frames.size() - 1)) {
        fixed.emplace();
      } else {
        fixed = traceback ? extend_traceback(runtime, *traceback) : capture_traceback(runtime);
      }
    }
    if (frame.async_promise.present()) {
      runtime::PromiseKey promise = frame.async_promise;
      runtime.frames.pop_back();
      QUINDLE_TRY(reject_async_promise(
          runtime, promise, runtime::PromiseRejection{std::move(value), span, std::move(*fixed)}));
      return StepResult{};
    }
    if (frame.returns_to_native) {
      runtime.frames.pop_back();
      runtime.pending_callback_exception =
          runtime::PromiseRejection{std::move(value), span, std::move(*fixed)};
      return StepResult{};
    }
    if (runtime.frames.size() == 1) {
      auto message = uncaught_value_message(runtime, value);
      QUINDLE_TRY(message);
      ErrorMessage error{ErrorKind::Runtime, std::move(*message), span, std::move(*fixed)};
      return EngineError(std::move(error));
    }
    runtime.frames.pop_back();
  }
}

Result<StepResult> throw_runtime_error(Runtime& runtime, EngineError error) {
  if (error.is_diagnostics() || error.kind() != ErrorKind::Runtime) return error;
  const ErrorMessage& message = error.as_message();
  // Errors raised while a step runs carry no traceback; the one Runtime error that does is the
  // uncaught exception of `throw_value`, which has already been thrown and must end the run
  // as it is (thrown again it would read "Error: 1" for `throw 1` and lose the frames that the
  // first unwinding removed from its traceback).
  if (!message.traceback.empty()) return error;
  if (message.message == kCallbackThrowMarker) {
    if (!runtime.pending_callback_exception) {
      return runtime_error("missing internal callback exception state");
    }
    runtime::PromiseRejection parked = std::move(*runtime.pending_callback_exception);
    runtime.pending_callback_exception.reset();
    return throw_value(runtime, std::move(parked.value), parked.span, std::move(parked.traceback));
  }
  auto thrown = engine_error_to_value(runtime, message.message);
  QUINDLE_TRY(thrown);
  return throw_value(runtime, std::move(*thrown), message.span, std::nullopt);
}

Status push_pending_completion(Runtime& runtime, runtime::CompletionRecord completion) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame& frame = runtime.frames.back();
  const std::uint64_t site = frame.ip == 0 ? 0 : frame.ip - 1;
  if (!record_pending_completion(frame, site, completion)) {
    return runtime_error("active finally references missing completion");
  }
  return Status();
}

Result<StepResult> resume_completion(Runtime& runtime, runtime::CompletionRecord completion) {
  if (auto* jump = std::get_if<runtime::JumpCompletion>(&completion)) {
    std::uint64_t handler_depth = jump->target_handler_depth;
    std::uint64_t scope_depth = jump->target_scope_depth;
    return complete_through_handlers(runtime, handler_depth, scope_depth, std::move(completion));
  }
  if (std::holds_alternative<runtime::ReturnCompletion>(completion)) {
    return complete_through_handlers(runtime, 0, 0, std::move(completion));
  }
  auto& thrown = std::get<runtime::ThrowCompletion>(completion);
  return throw_value(runtime, std::move(thrown.value), std::nullopt, std::nullopt);
}

// ---- The frame-local steps ----

bool record_pending_completion(Frame& frame, std::uint64_t site,
                               runtime::CompletionRecord& completion) {
  if (frame.active_finally.empty()) {
    frame.pending_completions.push_back(std::move(completion));
    return true;
  }
  const runtime::ActiveFinallyState& running = frame.active_finally.back();
  // A jump forward to a target that still lies inside the running finally block (up to its
  // `ContinuePending`) is the normal exit of a try statement nested in that block: it is a
  // completion of its own, and the block keeps the one it is finishing. Every other completion
  // (leaving the block, returning, throwing) overrides the block's completion.
  if (const auto* jump = std::get_if<runtime::JumpCompletion>(&completion)) {
    if (jump->target > site && jump->target <= running.exit) {
      frame.pending_completions.push_back(std::move(completion));
      return true;
    }
  }
  if (running.completion_index >= frame.pending_completions.size()) return false;
  frame.pending_completions[running.completion_index] = std::move(completion);
  return true;
}

std::optional<std::uint64_t> continue_pending_in_frame(Frame& frame) {
  if (frame.active_finally.empty()) return std::nullopt;
  const runtime::ActiveFinallyState state = frame.active_finally.back();
  if (state.completion_index >= frame.pending_completions.size()) return std::nullopt;
  const auto position =
      frame.pending_completions.begin() + static_cast<std::ptrdiff_t>(state.completion_index);
  if (auto* thrown = std::get_if<runtime::ThrowCompletion>(&*position)) {
    // The throw goes on as throw_value takes it once the block's state is dropped: to the
    // innermost handler, else to the completion of the finally block running around this one.
    const bool handled = std::any_of(
        frame.handlers.begin(), frame.handlers.end(),
        [](const auto& h) { return h.catch_target.has_value() || h.finally_target.has_value(); });
    const std::size_t outer_finally = frame.active_finally.size() - 1;
    if (!handled &&
        (outer_finally == 0 || frame.active_finally[outer_finally - 1].completion_index >=
                                   frame.pending_completions.size() - 1)) {
      return std::nullopt;
    }
    Value value = std::move(thrown->value);
    frame.active_finally.pop_back();
    frame.pending_completions.erase(position);
    return throw_within_frame(frame, value);
  }
  if (std::holds_alternative<runtime::ReturnCompletion>(*position)) {
    // A return passes every handler of the frame: it stays in the frame only when one of them
    // has a finally block still to run.
    const std::optional<std::size_t> handler = finally_handler_above(frame, 0);
    if (!handler) return std::nullopt;
    runtime::CompletionRecord completion = std::move(*position);
    frame.active_finally.pop_back();
    frame.pending_completions.erase(position);
    return enter_finally_handler(frame, *handler, std::move(completion));
  }
  const auto* jump = std::get_if<runtime::JumpCompletion>(&*position);
  if (jump == nullptr) return std::nullopt;
  const runtime::JumpCompletion taken = *jump;
  // Every check complete_through_handlers makes, before anything changes.
  if (frame.handlers.size() < taken.target_handler_depth ||
      taken.target_scope_depth > frame.scope_stack.size()) {
    return std::nullopt;
  }
  const std::optional<std::size_t> handler =
      finally_handler_above(frame, taken.target_handler_depth);
  if (!handler &&
      scope_length_after_handlers(frame, taken.target_handler_depth) < taken.target_scope_depth) {
    return std::nullopt;
  }
  frame.active_finally.pop_back();
  frame.pending_completions.erase(position);
  if (handler) return enter_finally_handler(frame, *handler, taken);
  drop_handlers_from(frame, taken.target_handler_depth);
  leave_scopes_to(frame, taken.target_scope_depth);
  return taken.target;
}

std::optional<Value> take_pending_return(Frame& frame) {
  if (frame.active_finally.empty()) return std::nullopt;
  const runtime::ActiveFinallyState state = frame.active_finally.back();
  if (state.completion_index >= frame.pending_completions.size()) return std::nullopt;
  const auto position =
      frame.pending_completions.begin() + static_cast<std::ptrdiff_t>(state.completion_index);
  auto* returned = std::get_if<runtime::ReturnCompletion>(&*position);
  if (returned == nullptr || finally_handler_above(frame, 0)) return std::nullopt;
  Value value = std::move(returned->value);
  frame.active_finally.pop_back();
  frame.pending_completions.erase(position);
  drop_handlers_from(frame, 0);
  return value;
}

std::optional<std::uint64_t> throw_within_frame(Frame& frame, Value& value) {
  auto handler = std::find_if(frame.handlers.rbegin(), frame.handlers.rend(), [](const auto& h) {
    return h.catch_target.has_value() || h.finally_target.has_value();
  });
  if (handler != frame.handlers.rend()) {
    runtime::ExceptionHandler taken = *handler;
    frame.handlers.resize(static_cast<std::size_t>(frame.handlers.rend() - handler) - 1);
    restore_from_handler(frame, taken);
    // A handler saved no finally depths; a catch that takes an exception raised inside a
    // running finally block of this frame ends that block, so the finally states and the
    // completions recorded since the handler was pushed cannot outlive it.
    drop_finally_state_above(frame, taken);
    if (taken.catch_target) {
      frame.pending_exception = std::move(value);
      return *taken.catch_target;
    }
    record_throw_completion(frame, value, std::nullopt);
    return *taken.finally_target;
  }
  if (frame.active_finally.empty()) return std::nullopt;
  const runtime::ActiveFinallyState& state = frame.active_finally.back();
  if (state.completion_index >= frame.pending_completions.size()) return std::nullopt;
  record_throw_completion(frame, value, state.completion_index);
  return state.exit;
}

}  // namespace quindle::vm
