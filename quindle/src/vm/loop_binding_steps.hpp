// The dispatch loop's plain cases of bindings and block environments: slot stores, PushEnv,
// DeclareName, PopEnv, the InitializePattern of a lone name, LoadName through the site's hint
// and LoadGlobal. Each answers false, having changed nothing, when the instruction must take the
// general path.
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
#include "vm/loop_registers.hpp"

namespace quindle::vm {
namespace {

// A plain store of the top value into a binding cell (see plain_cell_store).
[[gnu::always_inline]] inline bool store_slot(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                              const DecodedInstruction& r, bool keep) {
  OperandStack& stack = frame.stack;
  if (stack.empty() || !plain_cell_store(runtime, frame, *regs.chain, r, stack.back(), keep)) {
    return false;
  }
  // A value not kept was moved into the cell: what is left of it owns nothing.
  if (!keep) stack.cut_owning_nothing(1);
  return true;
}

// PushEnv: a fresh environment under the frame's, made as allocate_environment makes it.
[[gnu::always_inline]] inline bool push_env(Runtime& runtime, Frame& frame, LoopRegisters& regs) {
  if (regs.trigger->fires(runtime)) return false;
  runtime::EnvKey fresh;
  runtime::Environment* made = runtime::try_allocate_environment(runtime, frame.env, fresh);
  if (made == nullptr) return false;
  frame.scope_stack.push_back(frame.env);
  frame.env = fresh;
  regs.chain->push(fresh, made);
  return true;
}

// DeclareName (of the name its record carries, the instruction's own): the binding borrows the
// instruction's name, as on the general path.
[[gnu::always_inline]] inline bool declare_name(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                                const DecodedInstruction& r) {
  if (regs.trigger->fires(runtime)) return false;
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  return env != nullptr && runtime::try_declare_program_binding(
                               runtime, *env, bytecode::record_name(r), r.a != 0);
}

// PopEnv: back to the environment the block was entered from.
[[gnu::always_inline]] inline bool pop_env(Frame& frame, LoopRegisters& regs) {
  if (frame.scope_stack.empty()) return false;
  const runtime::EnvKey to = frame.scope_stack.back();
  regs.chain->pop_running(to);
  frame.env = to;
  frame.scope_stack.pop_back();
  return true;
}

// InitializePattern of a lone name (the record carries it): the value on top of the stack moves
// into the binding's cell.
[[gnu::always_inline]] inline bool initialize_pattern(Runtime& runtime, Frame& frame,
                                                      LoopRegisters& regs,
                                                      const DecodedInstruction& r) {
  if (r.b == 0 || frame.stack.empty() || frame.env == runtime.globals ||
      regs.trigger->fires(runtime)) {
    return false;
  }
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  if (env == nullptr ||
      !runtime::try_initialize_latest_binding(runtime, *env, r.a, bytecode::record_name(r),
                                              frame.stack.back())) {
    return false;
  }
  // The value was moved into the cell: what is left of it owns nothing.
  frame.stack.cut_owning_nothing(1);
  return true;
}

// LoadName's push of a value it found, where the push is not plain (load_name_at_site).
[[gnu::noinline]] bool push_loaded_name(Frame& frame, const Value& value) {
  frame.stack.push_back(value);
  return true;
}

// load_name_at_site where the site's hint does not name a binding of the running environment:
// a hint further up, or the whole search.
[[gnu::noinline]] bool load_name_past_hint(Runtime& runtime, Frame& frame,
                                           runtime::EnvChain& chain, const DecodedInstruction& r,
                                           std::uint64_t function_id, std::uint64_t site) {
  const runtime::CodeSite at{function_id, site};
  const Value* value =
      runtime::find_name_value_past_hint(runtime, chain, frame.env, bytecode::record_name(r), at,
                                         runtime.name_site_hints.get(at));
  if (value == nullptr) return false;
  frame.stack.push_back(*value);
  return true;
}

// LoadName (of the name its record carries) answered by a binding found through the site's
// hint; false, having changed nothing, where load_name fails (the general path words the
// failure). Kept out of line, so that the lookup does not crowd the loop's registers. The
// common case (the hint names a binding of the running environment, whose value owns no
// storage and fits the stack) calls nothing, so that it needs no registers saved; the others
// go on in the calls above.
[[gnu::noinline]] bool load_name_at_site(Runtime& runtime, Frame& frame, runtime::EnvChain& chain,
                                         const DecodedInstruction& r, std::uint64_t function_id,
                                         std::uint64_t site) {
  // Where the code's layout has the running environment hold the name, else where the site
  // found it last.
  std::uint32_t hint = r.a - 1;
  const runtime::Cell* cell = nullptr;
  if (r.a != 0 || runtime.name_site_hints.get_from_rows(runtime::CodeSite{function_id, site}, hint))
      [[likely]] {
    cell = runtime::cell_at_running_hint(runtime, chain, frame.env, bytecode::record_name(r), hint);
  }
  if (cell == nullptr) [[unlikely]]
    return load_name_past_hint(runtime, frame, chain, r, function_id, site);
  if (!cell->initialized) return false;
  const Value& value = cell->value;
  OperandStack& stack = frame.stack;
  if (stack.size() == stack.capacity() || runtime::owns_counted_storage(value)) [[unlikely]]
    return push_loaded_name(frame, value);
  stack.push_back(value);
  return true;
}

// LoadGlobal (`Math`, `Infinity`, a top-level binding read from a nested scope) read where it
// is, without leaving the loop; false, having changed nothing, where the read fails (the general
// path words the failure). Kept out of line: the lookups are longer than the loop's own steps.
[[gnu::noinline]] bool load_global_in_place(Runtime& runtime, Frame& frame, const CodeInView& code,
                                            std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadGlobal>();
  if (i == nullptr) return false;
  const Value* value = runtime::global_value_for_site(runtime, i->name, {code.function_id, site});
  if (value == nullptr) return false;
  frame.stack.push_back(*value);
  return true;
}

}  // namespace
}  // namespace quindle::vm
