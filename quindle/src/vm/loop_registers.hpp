// What the dispatch loop keeps in locals while it runs a frame (LoopRegisters, the running
// function's instructions) and the binding reads and plain stores it makes through the running
// environment chain.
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
#include "vm/instruction_steps.hpp"

namespace quindle::vm {
namespace {

// The names every loop header uses (they all include this one).
using bytecode::DecodedInstruction;
using bytecode::DecodedOp;
using bytecode::Opcode;
namespace ins = bytecode::ins;
using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

// The running function's full instructions, for the fast paths that need an operand the records
// do not carry (a property name) and the site their caches are kept for.
struct CodeInView {
  const bytecode::Instruction* instructions;
  std::uint64_t function_id;
};

// What the loop keeps in locals while it runs one frame: written back to the frame and the
// runtime before the general path and before every return. The instruction count is kept as
// the budget units left, so that charging an instruction is one test and one decrement: the
// count is `end - left`, where `end` is the budget (or the count itself once it is past the
// budget, when no units are left). Fast paths kept out of line take the trigger, not the
// registers, so that the registers never leave run_fast_paths' locals.
struct LoopRegisters {
  std::uint64_t ip;
  std::uint64_t left;
  std::uint64_t end;
  std::uint64_t budget;
  // The collection trigger: a fast path for an instruction that may allocate runs it first, as
  // the general path does.
  runtime::GcTrigger* trigger;
  // The running environment chain: the frame's, while the loop runs that frame. It follows the
  // frame's environment at every step (its `current` is frame.env): each change of the
  // environment the loop makes moves the chain with it, so that slot accesses compare no key.
  runtime::EnvChain* chain = nullptr;
  // The running function's instruction count: its End record's index (run_fast_paths' own).
  std::uint64_t size = 0;
  // A target past the End record that go_to() met (0 for none): ip then holds the End record's
  // index, and the loop restores the target when it stops there.
  std::uint64_t stray = 0;

  static LoopRegisters start(std::uint64_t ip, std::uint64_t counter, std::uint64_t budget,
                             runtime::GcTrigger* trigger) {
    if (counter <= budget) return LoopRegisters{ip, budget - counter, budget, budget, trigger};
    return LoopRegisters{ip, 0, counter, budget, trigger};
  }
  std::uint64_t counter() const { return end - left; }
  // Takes up a frame at `at` with the count `counter`, as start() would with the same budget
  // and trigger: the ip and the units left change, and no stray target is kept.
  [[gnu::always_inline]] void restart(std::uint64_t at, std::uint64_t counter) {
    ip = at;
    stray = 0;
    // A count within the budget is by far the common case: one compare, no selects.
    if (counter <= budget) [[likely]] {
      left = budget - counter;
      end = budget;
    } else {
      left = 0;
      end = counter;
    }
  }
  // Continues at `target`, taken from the frame's state rather than from a decoded record: one
  // past the End record stops the loop there, as out of range.
  [[gnu::always_inline]] void go_to(std::uint64_t target) {
    if (target > size) [[unlikely]] {
      stray = target;
      target = size;
    }
    ip = target;
  }
  // Whether `n` more instructions fit the budget: a fused run is taken only when all of its
  // instructions do, so that an exhausted budget stops at the same instruction as alone.
  bool fits(std::uint64_t n) const { return left >= n; }
  // Charges one instruction; false when that exhausts the budget. The count stops at the
  // largest value.
  [[gnu::always_inline]] bool charge() {
    if (left != 0) [[likely]] {
      --left;
      return true;
    }
    if (end != UINT64_MAX) ++end;
    return end <= budget;
  }
};

// direct_slot_value through the loop's environment chain.
[[gnu::always_inline]] inline const Value* chain_slot_value(Runtime& runtime, const Frame& frame,
                                                            LoopRegisters& regs,
                                                            std::uint64_t depth,
                                                            std::uint64_t slot) {
  const runtime::DirectSlot direct =
      runtime::find_chain_slot(runtime, *regs.chain, frame.env, depth, slot);
  if (direct.cell == nullptr || !direct.cell->initialized) return nullptr;
  return &direct.cell->value;
}

// Stores `value` into binding (r.a, r.b) when that is a plain store (see plain_store_target),
// moving it unless `keep`. The cell's accounting changes by the counted bytes of the two values
// as write_cell's adjuster changes it, when that needs no collection. False, having changed
// nothing, for every other store (write_cell or store_slot carry it out).
[[gnu::always_inline]] inline bool plain_cell_store(Runtime& runtime, Frame& frame,
                                                    runtime::EnvChain& chain,
                                                    const DecodedInstruction& r, Value& value,
                                                    bool keep) {
  if (value.is_closure()) return false;
  runtime::Cell* cell =
      plain_store_cell(runtime, runtime::find_chain_slot(runtime, chain, frame.env, r.a, r.b)).cell;
  if (cell == nullptr) return false;
  // Most stores write a number over a number: neither owns counted bytes, nothing to adjust.
  if (!runtime::never_counts_bytes(cell->value.tag()) || !runtime::never_counts_bytes(value.tag()))
      [[unlikely]] {
    const std::uint64_t removed = runtime::counted_value_bytes(cell->value);
    const std::uint64_t added = runtime::counted_value_bytes(value);
    if ((removed != 0 || added != 0) &&
        !runtime::try_adjust_without_collection(runtime, cell->accounted_bytes, removed, added)) {
      return false;
    }
  }
  if (keep) {
    cell->value = value;
  } else {
    cell->value = std::move(value);
  }
  return true;
}

}  // namespace
}  // namespace quindle::vm
