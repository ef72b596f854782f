// The dispatch loop's plain cases of exception handlers and finally completions that stay in
// the running frame (the steps of exception_steps.hpp): EnterFinally, ContinuePending, the
// pending completions, Throw and BeginCatch. Each answers false, having changed nothing, when the
// instruction must take the general path.
//
// Included only into interpreter.cpp, the dispatch loop's translation unit: the functions are
// internal to it, so that the loop inlines them (or calls them with their registers known).
#pragma once

#include <cstdint>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/exception_steps.hpp"
#include "vm/loop_registers.hpp"

namespace quindle::vm {
namespace {

[[gnu::always_inline]] inline bool enter_finally(Frame& frame, const CodeInView& code,
                                                 std::uint64_t site) {
  if (frame.pending_completions.empty()) return false;
  const auto* i = code.instructions[site].get_if<ins::EnterFinally>();
  if (i == nullptr) return false;
  frame.active_finally.push_back(
      runtime::ActiveFinallyState{frame.pending_completions.size() - 1, i->exit});
  return true;
}

// After a jump out of blocks (a throw to a handler, a finally completion) the running
// environment is most often one the chain holds further up: the chain drops the levels below it
// instead of starting over. Where it is not held, the chain starts over at it.
[[gnu::always_inline]] inline void follow_out_of_blocks(runtime::EnvChain& chain,
                                                        runtime::EnvKey env) {
  while (!(chain.current == env) && chain.resolved >= 2) chain.pop(chain.current, chain.key_at(1));
  chain.follow(env);
}

// A finished finally block's completion that ends in this frame (continue_pending_in_frame);
// a return that leaves the frame goes to run_continue_pending, a throw that leaves it to the
// general path.
[[gnu::always_inline]] inline bool continue_pending(Frame& frame, LoopRegisters& regs) {
  const std::optional<std::uint64_t> next = continue_pending_in_frame(frame);
  if (!next) return false;
  follow_out_of_blocks(*regs.chain, frame.env);
  regs.go_to(*next);
  return true;
}

[[gnu::always_inline]] inline bool push_pending_jump(Frame& frame, const CodeInView& code,
                                                     std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PushPendingJump>();
  if (i == nullptr) return false;
  runtime::CompletionRecord completion =
      runtime::JumpCompletion{i->target, i->target_handler_depth, i->target_scope_depth};
  return record_pending_completion(frame, site, completion);
}

// PushPendingReturn and PushPendingThrow: the popped value as the completion.
template <class Completion>
[[gnu::always_inline]] inline bool push_pending_value(Frame& frame, std::uint64_t site) {
  OperandStack& stack = frame.stack;
  if (stack.empty()) return false;
  runtime::CompletionRecord completion = Completion{std::move(stack.back())};
  if (!record_pending_completion(frame, site, completion)) {
    stack.back() = std::move(std::get<Completion>(completion).value);
    return false;
  }
  stack.pop_back();
  return true;
}

// A throw that this frame's handlers or running finally block take; one that leaves the frame
// (and needs a traceback) goes general with the value back in place.
[[gnu::always_inline]] inline bool throw_in_frame(Frame& frame, LoopRegisters& regs) {
  OperandStack& stack = frame.stack;
  if (stack.empty()) return false;
  Value value = std::move(stack.back());
  stack.pop_back();
  if (const std::optional<std::uint64_t> next = throw_within_frame(frame, value)) {
    follow_out_of_blocks(*regs.chain, frame.env);
    regs.go_to(*next);
    return true;
  }
  stack.push_back(std::move(value));
  return false;
}

[[gnu::always_inline]] inline bool begin_catch(Frame& frame) {
  if (!frame.pending_exception) return false;
  frame.stack.push_back(std::move(*frame.pending_exception));
  frame.pending_exception.reset();
  return true;
}

}  // namespace
}  // namespace quindle::vm
