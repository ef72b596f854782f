// The dispatch loop's fused runs: the instruction sequences the decoder joined into one record
// (loads and a Binary with its value tail, property reads and a Binary, counted-loop steps,
// block entries with their declarations), each completed in one step when it is the plain case.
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
#include <array>

#include "vm/element_access.hpp"
#include "vm/iterators.hpp"
#include "vm/loop_binding_steps.hpp"
#include "vm/loop_operator_steps.hpp"
#include "vm/loop_registers.hpp"
#include "vm/property_cache.hpp"

namespace quindle::vm {
namespace {

// ---- Fused runs ----
//
// A fused run starts at `at`, whose record is `records[0]`; the loop has charged its first
// instruction. A run is taken only when the budget covers every instruction it may carry out,
// its tail's included, so that an exhausted budget stops at the same instruction as single
// steps; the run charges the rest of its instructions as it completes them. Each answers
// false, having changed nothing, when its first part is not the plain case: the loop then runs
// the first instruction alone.

// The number of instructions of a value tail, by its bits (kTailBinary and the rest).
constexpr auto kTailLengths = [] {
  std::array<std::uint8_t, bytecode::kTailBits + 1> lengths{};
  for (std::uint8_t tail = 0; tail < lengths.size(); ++tail) {
    lengths[tail] = static_cast<std::uint8_t>(bytecode::tail_length(tail));
  }
  return lengths;
}();
static_assert(3 + bytecode::tail_length(bytecode::kTailBits & ~bytecode::kTailStore &
                                        ~bytecode::kTailJump & ~bytecode::kTailSetProp &
                                        ~bytecode::kTailInitialize) ==
              bytecode::kLongestFusedRun);
static_assert(bytecode::tail_length(bytecode::kTailSetProp) ==
                  bytecode::tail_length(bytecode::kTailStore) &&
              bytecode::tail_length(bytecode::kTailInitialize) ==
                  bytecode::tail_length(bytecode::kTailStore));

// Whether the budget covers a run of `length` instructions (the first one charged) and the
// value tail of its record: at once while the budget is far from its end.
[[gnu::always_inline]] inline bool run_fits(const LoopRegisters& regs, const DecodedInstruction& r,
                                            std::uint64_t length) {
  return regs.fits(bytecode::kLongestFusedRun - 1) ||
         regs.fits(length - 1 + kTailLengths[r.flag & bytecode::kTailBits]);
}

// The SetPropStaticDiscard at `site` of a fused run's value into the object below it on the
// stack, as set_prop_static completes it (after the collection trigger, through
// cached_static_write): true once written and the object popped. Otherwise the value is pushed
// and false answered, so that the write runs alone. Out of line: the loop's registers stay as
// they are for the runs without this tail.
[[gnu::noinline, gnu::flatten]] bool write_value_below(Runtime& runtime, OperandStack& stack,
                                         const runtime::GcTrigger& trigger,
                                         const CodeInView& code, std::uint64_t site,
                                         NumberOrBoolean value) {
  Value stored = value.to_value();
  const auto* i = code.instructions[site].get_if<ins::SetPropStaticDiscard>();
  if (i != nullptr && !stack.empty() && !trigger.fires(runtime) &&
      cached_static_write(runtime, stack.back(), i->name, stored,
                          runtime::CodeSite{code.function_id, site})) {
    stack.pop_back();
    return true;
  }
  stack.push_back(std::move(stored));
  return false;
}

// The InitializePattern (record `r`, of a lone name) of the value a fused run pushed, as
// initialize_pattern completes it (after the collection trigger): true once the value moved
// into the binding's cell; false, having changed nothing, when the instruction must run alone.
[[gnu::always_inline]] inline bool initialize_with_top(Runtime& runtime, Frame& frame,
                                           runtime::EnvChain& chain,
                                           const runtime::GcTrigger& trigger,
                                           const DecodedInstruction& r) {
  if (frame.env == runtime.globals || trigger.fires(runtime)) return false;
  runtime::Environment* env = chain.at(runtime, frame.env, 0);
  if (env == nullptr ||
      !runtime::try_initialize_latest_binding(runtime, *env, r.a, bytecode::record_name(r),
                                              frame.stack.back())) {
    return false;
  }
  // The value was moved into the cell: what is left of it owns nothing.
  frame.stack.cut_owning_nothing(1);
  return true;
}

// The end of a fused run whose first `done` instructions computed `value`: the tail the decoder
// found after them, as far as it is the plain case, then the value pushed unless the tail
// consumed it. Every instruction carried out is charged.
[[gnu::always_inline]] inline bool finish_value(Runtime& runtime, Frame& frame,
                                                const DecodedInstruction* records, std::uint64_t at,
                                                std::uint64_t done, NumberOrBoolean value,
                                                LoopRegisters& regs, const CodeInView& code) {
  OperandStack& stack = frame.stack;
  const std::uint8_t tail = records[0].flag;
  // Most runs have no tail, or a branch alone: their value is pushed, or the branch taken,
  // after one test or two.
  if (tail == 0) goto push;
  if (tail == bytecode::kTailBranch) goto branch;
  if (tail & bytecode::kTailNumber) {
    // A PushNumber and a Binary of the value and that number.
    NumberOrBoolean combined;
    if (value.is_boolean ||
        !number_operator(static_cast<frontend::BinaryOperator>(records[done + 1].sub), value.number,
                         records[done].number, combined)) {
      goto push;
    }
    done += 2;
    value = combined;
  }
  if (tail & bytecode::kTailBinary) {
    // A Binary whose left operand is the value below: the result replaces that value.
    NumberOrBoolean combined;
    if (stack.empty() || !plain_binary(records[done].sub, stack.back(), value, combined)) {
      goto push;
    }
    ++done;
    if ((tail & (bytecode::kTailBranch | bytecode::kTailStore | bytecode::kTailSetProp |
                 bytecode::kTailInitialize)) == 0) {
      stack.back() = combined.to_value();
      goto charge;
    }
    stack.pop_back();
    value = combined;
  }
branch:
  if (tail & bytecode::kTailBranch) {
    // JumpIfFalse, then the Pop after it or (when the jump is taken) the Pop at its target.
    if (value.truthy()) {
      done += 2;
      goto charge;
    }
    const DecodedInstruction& branch = records[done];
    if (branch.flag != 0) {
      regs.left -= done + 1;
      regs.ip = branch.b + 1;  // within the records (the decoder checked the Pop there)
      return true;
    }
  } else if (tail & bytecode::kTailStore) {
    Value stored = value.to_value();
    if (plain_cell_store(runtime, frame, *regs.chain, records[done], stored, false))
      ++done;
    else
      stack.push_back(std::move(stored));
    goto charge;
  } else if (tail & bytecode::kTailSetProp) {
    if (write_value_below(runtime, stack, *regs.trigger, code, at + done, value)) ++done;
    goto charge;
  } else if (tail & bytecode::kTailInitialize) {
    push_result(stack, value);
    if (initialize_with_top(runtime, frame, *regs.chain, *regs.trigger, records[done])) ++done;
    goto charge;
  }
push:
  push_result(stack, value);
charge:
  regs.left -= done - 1;
  regs.ip = at + done;
  return true;
}

// LoadSlot, PushNumber, Binary, then the value tail. When the Binary is not the plain case the
// two pushes are completed here and the Binary goes on alone.
[[gnu::always_inline]] inline bool load_slot_push_number_binary(Runtime& runtime, Frame& frame,
                                                                const DecodedInstruction* records,
                                                                std::uint64_t at,
                                                                LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  const NumberOrBoolean right = NumberOrBoolean::of_number(records[1].number);
  NumberOrBoolean result;
  if (plain_binary(records[2].sub, *left, right, result)) {
    return finish_value(runtime, frame, records, at, 3, result, regs, code);
  }
  frame.stack.push_back(*left);
  frame.stack.push_number(right.number);
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// LoadSlot, LoadSlot, Binary, then the value tail. When the Binary is not the plain case the two
// loads are completed here (neither allocates, so both pointers hold) and the Binary goes on
// alone.
[[gnu::always_inline]] inline bool load_slot_load_slot_binary(Runtime& runtime, Frame& frame,
                                                              const DecodedInstruction* records,
                                                              std::uint64_t at,
                                                              LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  const Value* right = chain_slot_value(runtime, frame, regs, records[1].a, records[1].b);
  if (right == nullptr) return false;
  NumberOrBoolean result;
  if (plain_binary(records[2].sub, *left, *right, result)) {
    return finish_value(runtime, frame, records, at, 3, result, regs, code);
  }
  frame.stack.push_back(*left);
  frame.stack.push_back(*right);
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// The loaded value of a LoadSlot pushed, then, when the Binary after it is `+` and the two
// values are a string and a string or number, their concatenation as the Binary alone makes it
// (concatenate_top_in_place): the number of the two instructions completed. Out of line: a
// run of numbers keeps the loop's registers as they are.
[[gnu::noinline]] std::uint64_t push_then_concatenate(OperandStack& stack, const Value& loaded,
                                                      std::uint8_t op) {
  stack.push_back(loaded);
  return static_cast<frontend::BinaryOperator>(op) == frontend::BinaryOperator::Add &&
                 concatenate_top_in_place(stack)
             ? 2
             : 1;
}

// The concatenation of the two top values by a `+` whose operands are not numbers (a
// BinaryThen's), as the Binary alone makes it, then a store of it into a binding or the
// initialization of a lone name when that is its whole tail, each as the instruction alone
// completes it: the number of instructions completed, 0 (having changed nothing) when the
// values are not a string and a string or number.
[[gnu::noinline]] std::uint64_t concatenate_then_tail(Runtime& runtime, Frame& frame,
                                                      runtime::EnvChain& chain,
                                                      const runtime::GcTrigger& trigger,
                                                      const DecodedInstruction* records) {
  OperandStack& stack = frame.stack;
  if (!concatenate_top_in_place(stack)) return 0;
  const std::uint8_t tail = records[0].flag & bytecode::kTailBits;
  if (tail == bytecode::kTailStore) {
    if (plain_cell_store(runtime, frame, chain, records[1], stack.back(), false)) {
      // The value was moved into the cell: what is left of it owns nothing.
      stack.cut_owning_nothing(1);
      return 2;
    }
  } else if (tail == bytecode::kTailInitialize) {
    if (initialize_with_top(runtime, frame, chain, trigger, records[1])) return 2;
  }
  return 1;
}

// LoadSlot, then a Binary of the value below it and the loaded one, then the value tail. When
// the Binary is not the plain case the load is completed here, and a concatenation too
// (push_then_concatenate); the instruction after the last one completed goes on alone.
[[gnu::always_inline]] inline bool load_slot_binary(Runtime& runtime, Frame& frame,
                                                    const DecodedInstruction* records,
                                                    std::uint64_t at, LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  const Value* right = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (right == nullptr) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[1].sub, stack.back(), *right, result)) {
    const std::uint64_t done = push_then_concatenate(stack, *right, records[1].sub);
    regs.left -= done - 1;
    regs.ip = at + done;
    return true;
  }
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// PushNumber, then a Binary of the value below it and the number, then the value tail.
[[gnu::always_inline]] inline bool push_number_binary(Runtime& runtime, Frame& frame,
                                                      const DecodedInstruction* records,
                                                      std::uint64_t at, LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[1].sub, stack.back(), NumberOrBoolean::of_number(r.number), result)) {
    return false;
  }
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// Dup, then a LoadSlot (`kSlot`) or a PushNumber and a Binary of the duplicated value and the
// pushed one, then the value tail: the value stays below the result, as after the three steps.
template <bool kSlot>
[[gnu::always_inline]] inline bool dup_binary(Runtime& runtime, Frame& frame,
                                              const DecodedInstruction* records, std::uint64_t at,
                                              LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 3)) return false;
  NumberOrBoolean result;
  if constexpr (kSlot) {
    const Value* right = chain_slot_value(runtime, frame, regs, records[1].a, records[1].b);
    if (right == nullptr || !plain_binary(records[2].sub, stack.back(), *right, result)) {
      return false;
    }
  } else {
    if (!plain_binary(records[2].sub, stack.back(),
                      NumberOrBoolean::of_number(records[1].number), result)) {
      return false;
    }
  }
  return finish_value(runtime, frame, records, at, 3, result, regs, code);
}

// Pop, then the Jump after it (its target is within the records: see decode_code).
[[gnu::always_inline]] inline bool pop_jump(Frame& frame, const DecodedInstruction* records,
                                            LoopRegisters& regs) {
  if (!regs.fits(1)) return false;
  if (!frame.stack.empty()) frame.stack.pop_back();
  regs.left -= 1;
  regs.ip = records[1].b;
  return true;
}

// A Binary of the two top values, then its tail (the decoder fuses it only where a tail follows).
// A `+` of a string and a string or number is concatenated here, with its tail when that is a
// store or an initialization (concatenate_then_tail).
[[gnu::always_inline]] inline bool binary_then(Runtime& runtime, Frame& frame,
                                               const DecodedInstruction* records, std::uint64_t at,
                                               LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 2 || !run_fits(regs, r, 1)) return false;
  NumberOrBoolean result;
  if (!plain_binary(r.sub, stack[size - 2], stack[size - 1], result)) {
    if (static_cast<frontend::BinaryOperator>(r.sub) != frontend::BinaryOperator::Add) return false;
    const std::uint64_t done = concatenate_then_tail(runtime, frame, *regs.chain, *regs.trigger,
                                                     records);
    if (done == 0) return false;
    regs.left -= done - 1;
    regs.ip = at + done;
    return true;
  }
  stack.pop_back();
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 1, result, regs, code);
}

// The record of the object a LoadSlotGetPropStatic record's binding holds when the site's
// records may answer reads of it (cached_read_receiver); null, having changed nothing, for a
// binding the loop does not read directly and for every other value.
[[gnu::always_inline]] inline runtime::HeapObject* loaded_receiver(Runtime& runtime,
                                                                   const Frame& frame,
                                                                   LoopRegisters& regs,
                                                                   const DecodedInstruction& r) {
  const Value* binding = chain_slot_value(runtime, frame, regs, r.a, r.b);
  return binding != nullptr ? cached_read_receiver(runtime, *binding) : nullptr;
}

// The "length" of the string or array `binding` that the LoadSlotGetPropStatic at `site` reads,
// as the instruction alone reads it (load_string_length; cached_kind_member_read for an array,
// at a site without a patch), counted the same way; false, having changed nothing, for every
// other read. Out of line: the runs' reads of objects stay as they are.
[[gnu::noinline]] bool loaded_length(Runtime& runtime, const Value& binding,
                                     const CodeInView& code, std::uint64_t site,
                                     double& length) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
  if (i == nullptr || i->name.size() != 6 || i->name != "length") return false;
  if (binding.is_string()) {
    length = static_cast<double>(binding.as_engine_string().char_count());
  } else if (binding.is_array()) {
    const runtime::ArrayObject* array = runtime.arrays.get(binding.as_array());
    if (array == nullptr || property_cache_detail::site_feedback_with_patch(
                                runtime, runtime::CodeSite{code.function_id, site}) != nullptr) {
      return false;
    }
    length = static_cast<double>(array->elements.size());
  } else {
    return false;
  }
  count_static_read(runtime);
  return true;
}

// The member that the LoadSlotGetPropStatic at `site` reads from the object when the site's
// records answer it (cached_static_read_of), counted as the instruction counts it; null, having
// changed nothing, otherwise (the instruction alone then takes it). The pointer holds until the
// next allocation: neither another read nor a number operator moves the storage it points into.
[[gnu::always_inline]] inline const Value* loaded_member(Runtime& runtime,
                                                         runtime::HeapObject& object,
                                                         const CodeInView& code,
                                                         std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
  if (i == nullptr) return nullptr;
  const Value* member =
      cached_static_read_of(runtime, object, i->name, runtime::CodeSite{code.function_id, site});
  if (member != nullptr) count_static_read(runtime);
  return member;
}

// LoadSlotGetPropStatic, then a Binary of the value below it and the member (an object's, or a
// string's or array's length), then the value tail. When the Binary is not the plain case the
// member is pushed (the read is complete) and the Binary goes on alone.
[[gnu::always_inline]] inline bool get_prop_static_binary(Runtime& runtime, Frame& frame,
                                                          const DecodedInstruction* records,
                                                          std::uint64_t at, LoopRegisters& regs,
                                                          const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  const Value* binding = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (binding == nullptr) return false;
  runtime::HeapObject* object = cached_read_receiver(runtime, *binding);
  NumberOrBoolean result;
  if (object == nullptr) {
    // A string's or array's length.
    double length;
    if (!loaded_length(runtime, *binding, code, at, length)) return false;
    if (!plain_binary(records[1].sub, stack.back(), NumberOrBoolean::of_number(length), result)) {
      stack.push_number(length);
      regs.ip = at + 1;
      return true;
    }
    stack.pop_back();
    return finish_value(runtime, frame, records, at, 2, result, regs, code);
  }
  const Value* member = loaded_member(runtime, *object, code, at);
  if (member == nullptr) return false;
  if (!plain_binary(records[1].sub, stack.back(), *member, result)) {
    stack.push_back(*member);
    regs.ip = at + 1;
    return true;
  }
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// Two LoadSlotGetPropStatic, then a Binary of the two members, then the value tail. A second
// read of the binding the first read from takes the record the first found (nothing in between
// writes a binding or makes a record). A second read that is not the plain case goes on alone
// after the first member is pushed; a Binary that is not goes on alone after both are.
[[gnu::always_inline]] inline bool get_prop_static_pair_binary(Runtime& runtime, Frame& frame,
                                                               const DecodedInstruction* records,
                                                               std::uint64_t at,
                                                               LoopRegisters& regs,
                                                               const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (!run_fits(regs, r, 3)) return false;
  runtime::HeapObject* object = loaded_receiver(runtime, frame, regs, r);
  if (object == nullptr) return false;
  const Value* left = loaded_member(runtime, *object, code, at);
  if (left == nullptr) return false;
  const DecodedInstruction& second = records[1];
  runtime::HeapObject* other = second.a == r.a && second.b == r.b
                                   ? object
                                   : loaded_receiver(runtime, frame, regs, second);
  const Value* right = other != nullptr ? loaded_member(runtime, *other, code, at + 1) : nullptr;
  if (right == nullptr) {
    stack.push_back(*left);
    regs.ip = at + 1;
    return true;
  }
  NumberOrBoolean result;
  if (!plain_binary(records[2].sub, *left, *right, result)) {
    stack.push_back(*left);
    stack.push_back(*right);
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  return finish_value(runtime, frame, records, at, 3, result, regs, code);
}

// LoadSlot, LoadSlotGetPropStatic, then a Binary of the loaded value and the member (an
// object's, or a string's or array's length), then the value tail. A read that is not the plain case has changed nothing: the LoadSlot goes on
// alone. When the Binary is not the plain case both values are pushed and it goes on alone.
[[gnu::always_inline]] inline bool load_slot_get_prop_static_binary(
    Runtime& runtime, Frame& frame, const DecodedInstruction* records, std::uint64_t at,
    LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  const Value* binding = chain_slot_value(runtime, frame, regs, records[1].a, records[1].b);
  if (binding == nullptr) return false;
  runtime::HeapObject* object = cached_read_receiver(runtime, *binding);
  NumberOrBoolean result;
  if (object == nullptr) {
    // A string's or array's length: `i < s.length`.
    double length;
    if (!loaded_length(runtime, *binding, code, at + 1, length)) return false;
    if (!plain_binary(records[2].sub, *left, NumberOrBoolean::of_number(length), result)) {
      frame.stack.push_back(*left);
      frame.stack.push_number(length);
      regs.left -= 1;
      regs.ip = at + 2;
      return true;
    }
    return finish_value(runtime, frame, records, at, 3, result, regs, code);
  }
  const Value* right = loaded_member(runtime, *object, code, at + 1);
  if (right == nullptr) return false;
  if (!plain_binary(records[2].sub, *left, *right, result)) {
    frame.stack.push_back(*left);
    frame.stack.push_back(*right);
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  return finish_value(runtime, frame, records, at, 3, result, regs, code);
}

// Where a fused run kept out of line left the loop: `ip` 0 when it was not taken (nothing
// changed), else the next instruction and the instructions it charged after its first.
struct RunOutOfLine {
  std::uint64_t ip;
  std::uint64_t charged;
};

// The fused runs of property reads, out of line: their reads are long enough that a call costs
// little beside them, and the loop's registers stay as they are for the other instructions.
// They get the loop's units left, chain and trigger rather than the registers themselves, so
// that the registers never leave run_fast_paths' locals.
[[gnu::noinline, gnu::flatten]] RunOutOfLine property_run(Runtime& runtime, Frame& frame,
                                            const DecodedInstruction* records, std::uint64_t at,
                                            const CodeInView& code, std::uint64_t left,
                                            runtime::EnvChain* chain,
                                            runtime::GcTrigger* trigger) {
  LoopRegisters regs{at + 1, left, 0, 0, trigger};
  regs.chain = chain;
  bool taken = false;
  switch (records[0].op) {
    case DecodedOp::GetPropStaticBinary:
      taken = get_prop_static_binary(runtime, frame, records, at, regs, code);
      break;
    case DecodedOp::GetPropStaticPairBinary:
      taken = get_prop_static_pair_binary(runtime, frame, records, at, regs, code);
      break;
    case DecodedOp::LoadSlotGetPropStaticBinary:
      taken = load_slot_get_prop_static_binary(runtime, frame, records, at, regs, code);
      break;
    default:
      break;
  }
  if (!taken) return RunOutOfLine{0, 0};
  return RunOutOfLine{regs.ip, left - regs.left};
}

// A run property_run carried out, taken up by the loop's registers.
[[gnu::always_inline]] inline bool take_run(const RunOutOfLine& run, LoopRegisters& regs) {
  if (run.ip == 0) return false;
  regs.ip = run.ip;
  regs.left -= run.charged;
  return true;
}

// The instructions of a case test: Dup, a PushNumber or LoadSlot, Binary, JumpIfFalse, and the
// Pop after it or at its target.
inline constexpr std::uint64_t kCaseTestLength = 5;

// A chain of case tests (SwitchCases) of a number: the tests before the first whose number (or
// binding holding a number) equals it each fall to the next at their branch's target, and that
// one goes on past its Pop, as the tests stepped one by one (the number stays on the stack,
// every instruction is charged); with no test equal, the code after the last one's target. A
// binding the loop does not read directly (one in its dead zone, say) stops the chain before
// its test, which then runs alone. Only when the budget covers every test of the chain; not
// taken (nothing changed) for any other value, which the tests then take one by one. Out of
// line, as the property runs are.
[[gnu::noinline]] RunOutOfLine switch_cases(Runtime& runtime, const Frame& frame,
                                            const DecodedInstruction* records, std::uint64_t at,
                                            std::uint64_t left, runtime::EnvChain* chain) {
  const OperandStack& stack = frame.stack;
  const std::uint64_t count = records[0].a;
  if (stack.empty() || !stack.back().is_number() || left < kCaseTestLength * count - 1) {
    return RunOutOfLine{0, 0};
  }
  LoopRegisters regs{at + 1, left, 0, 0, nullptr};
  regs.chain = chain;
  const double value = stack.back().as_number();
  const DecodedInstruction* test = records;
  std::uint64_t site = at;
  for (std::uint64_t k = 0; k < count; ++k) {
    double tested;
    if (test[1].base == Opcode::PushNumber) {
      tested = test[1].number;
    } else {
      const Value* loaded = chain_slot_value(runtime, frame, regs, test[1].a, test[1].b);
      if (loaded == nullptr) {
        if (k == 0) return RunOutOfLine{0, 0};
        return RunOutOfLine{site, kCaseTestLength * k - 1};
      }
      // Equality is strict: a number equals numbers alone.
      tested = loaded->is_number() ? loaded->as_number() : std::nan("");
    }
    // Equality of numbers: NaN equals nothing, +0 equals -0.
    if (tested == value) {
      return RunOutOfLine{site + kCaseTestLength, kCaseTestLength * (k + 1) - 1};
    }
    // The next test follows the Pop at the branch's target (see case_chain_length).
    const std::uint64_t next = test[3].b + 1;
    test += next - site;
    site = next;
  }
  return RunOutOfLine{site, kCaseTestLength * count - 1};
}

// JumpIfFalse, then the Pop that follows it or (when the jump is taken) the Pop at its target.
[[gnu::always_inline]] inline bool jump_if_false_pop(Frame& frame,
                                                     const DecodedInstruction* records,
                                                     std::uint64_t at, LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !regs.fits(1)) return false;
  if (is_truthy(stack.back())) {
    regs.ip = at + 2;
  } else if (r.flag != 0) {
    regs.ip = r.b + 1;
  } else {
    // The jump taken alone: the value stays for the code at the target.
    regs.ip = r.b;
    return true;
  }
  stack.pop_back();
  regs.left -= 1;
  return true;
}

// IteratorNext of an iterator stepped in place (step_array_iterator_in_place), then its
// JumpIfTrue and the Pop after it or, the loop done, the Pop at the jump's target; with kLoad, the
// LoadSlot of the iterator before them as well (the head of a for-of loop). Out of line, given
// the loop's units left and chain (see property_run). No run (ip 0), having changed nothing,
// when the binding or the step is not the plain case or the units left have no room for the
// instructions after the first: the first instruction then runs alone.
template <bool kLoad>
[[gnu::noinline]] RunOutOfLine iterator_next_jump_pop(Runtime& runtime, Frame& frame,
                                                      const DecodedInstruction* records,
                                                      std::uint64_t at, std::uint64_t left,
                                                      runtime::EnvChain* chain) {
  constexpr std::uint64_t extra = kLoad ? 3 : 2;
  const DecodedInstruction& jump = records[kLoad ? 2 : 1];
  OperandStack& stack = frame.stack;
  // ip 0 tells no run: a jump to record 0 is left to the single steps.
  if (left < extra || (records[0].flag == 0 && jump.b == 0)) return RunOutOfLine{0, 0};
  if constexpr (kLoad) {
    const runtime::DirectSlot direct =
        runtime::find_chain_slot(runtime, *chain, frame.env, records[0].a, records[0].b);
    if (direct.cell == nullptr || !direct.cell->initialized ||
        !direct.cell->value.is_iterator()) {
      return RunOutOfLine{0, 0};
    }
    stack.push_back(direct.cell->value);
    if (!step_array_iterator_in_place(runtime, stack)) {
      stack.pop_back();
      return RunOutOfLine{0, 0};
    }
  } else if (!step_array_iterator_in_place(runtime, stack)) {
    return RunOutOfLine{0, 0};
  }
  // The step leaves its done flag, a boolean, on top.
  if (!stack.back().as_bool()) {
    stack.pop_back();
    return RunOutOfLine{at + extra + 1, extra};
  }
  // The jump taken alone leaves the flag for the code at the target.
  if (records[0].flag == 0) return RunOutOfLine{jump.b, extra - 1};
  stack.pop_back();
  return RunOutOfLine{jump.b + 1, extra};
}

// The instructions of a loop's test (see kTailLoopTest): a LoadSlot, a PushNumber or LoadSlot, a
// Binary, a JumpIfFalse and a Pop.
inline constexpr std::uint64_t kLoopTestLength = 5;

// A loop's test at `at`, whose first instruction is charged: a binding compared (<, <=, >, >=)
// with a number or another binding, both numbers, then the branch, as the
// LoadSlotPushNumberBinary or LoadSlotLoadSlotBinary there completes it with its branch tail.
// False, having changed nothing, for every other case: the test then runs from its record.
[[gnu::always_inline]] inline bool loop_test(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction* test, std::uint64_t at,
                                             LoopRegisters& regs) {
  const Value* left = chain_slot_value(runtime, frame, regs, test[0].a, test[0].b);
  if (left == nullptr || !left->is_number()) return false;
  double right;
  if (test[0].op == DecodedOp::LoadSlotPushNumberBinary) {
    right = test[1].number;
  } else {
    const Value* loaded = chain_slot_value(runtime, frame, regs, test[1].a, test[1].b);
    if (loaded == nullptr || !loaded->is_number()) return false;
    right = loaded->as_number();
  }
  // A comparison of two numbers (the decoder marks no other operator).
  const double value = left->as_number();
  bool holds;
  switch (static_cast<frontend::BinaryOperator>(test[2].sub)) {
    case frontend::BinaryOperator::LessThan:
      holds = value < right;
      break;
    case frontend::BinaryOperator::LessThanEq:
      holds = value <= right;
      break;
    case frontend::BinaryOperator::GreaterThan:
      holds = value > right;
      break;
    default:
      holds = value >= right;
      break;
  }
  if (holds) {
    regs.ip = at + kLoopTestLength;
  } else if (test[3].flag != 0) {
    regs.ip = test[3].b + 1;  // the Pop at the branch's target (the decoder checked it)
  } else {
    return false;
  }
  regs.left -= kLoopTestLength - 1;
  return true;
}

// `binding++` or `binding--` as a statement (LoadSlot, Dup, Update, StoreSlotDiscard of that
// binding, Pop), and the Jump after it when the decoder found one: the value is read, stepped
// and stored back into the same cell, the stack as before. Only a plain store of a number into
// a number. When the Jump goes to a loop's test (kTailLoopTest) and the budget covers it, the
// test is carried out as well.
template <bool kLoopTest>
[[gnu::always_inline]] inline bool step_slot(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction* records, std::uint64_t at,
                                             LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  const bool then_jump = (r.flag & bytecode::kTailJump) != 0;
  const std::uint64_t length = then_jump ? 6 : 5;
  if (!regs.fits(length - 1)) return false;
  const runtime::DirectSlot direct =
      runtime::find_chain_slot(runtime, *regs.chain, frame.env, r.a, r.b);
  runtime::Cell* cell = direct.cell;
  if (cell == nullptr || !cell->initialized || !cell->value.is_number() || !cell->is_mutable ||
      direct.env == runtime.globals) {
    return false;
  }
  const bool increment =
      static_cast<bytecode::UpdateOperator>(records[2].sub) == bytecode::UpdateOperator::Increment;
  cell->value.overwrite_number(cell->value.as_number() + (increment ? 1.0 : -1.0));
  if (!then_jump) {
    regs.left -= length - 1;
    regs.ip = at + 5;
    return true;
  }
  // The Jump's target is within the records (see decode_code).
  const std::uint64_t target = records[5].b;
  if (kLoopTest && (r.flag & bytecode::kTailLoopTest) != 0 &&
      regs.fits(length - 1 + kLoopTestLength)) {
    // The rest of the step and the test's first instruction, charged here; that one is given
    // back when the test goes on alone.
    regs.left -= length;
    const DecodedInstruction* test =
        records + (static_cast<std::ptrdiff_t>(target) - static_cast<std::ptrdiff_t>(at));
    if (loop_test(runtime, frame, test, target, regs)) return true;
    regs.left += 1;
  } else {
    regs.left -= length - 1;
  }
  regs.ip = target;
  return true;
}

// A step of a binding whose value is used: LoadSlot, Dup, Update, StoreSlotDiscard of that
// binding (`x++`, the value before the step pushed) when `kKeepOld`, else LoadSlot, Update,
// StoreSlot of it (`++x`, the stepped value pushed). The cell is stepped in place, as step_slot
// steps it. Only a plain store of a number into a number.
template <bool kKeepOld>
[[gnu::always_inline]] inline bool step_slot_value(Runtime& runtime, Frame& frame,
                                                   const DecodedInstruction* records,
                                                   std::uint64_t at, LoopRegisters& regs) {
  constexpr std::uint64_t length = kKeepOld ? 4 : 3;
  const DecodedInstruction& r = records[0];
  if (!regs.fits(length - 1)) return false;
  const runtime::DirectSlot direct =
      runtime::find_chain_slot(runtime, *regs.chain, frame.env, r.a, r.b);
  runtime::Cell* cell = direct.cell;
  if (cell == nullptr || !cell->initialized || !cell->value.is_number() || !cell->is_mutable ||
      direct.env == runtime.globals) {
    return false;
  }
  const bool increment = static_cast<bytecode::UpdateOperator>(records[kKeepOld ? 2 : 1].sub) ==
                         bytecode::UpdateOperator::Increment;
  const double before = cell->value.as_number();
  const double after = before + (increment ? 1.0 : -1.0);
  cell->value.overwrite_number(after);
  frame.stack.push_number(kKeepOld ? before : after);
  regs.left -= length - 1;
  regs.ip = at + length;
  return true;
}

// LoadSlot, then a LoadSlot or a PushNumber: both values pushed. When the second read is not
// the plain case the first value is pushed and the second LoadSlot goes on alone.
[[gnu::always_inline]] inline bool load_slot_push(Runtime& runtime, Frame& frame,
                                                  const DecodedInstruction* records,
                                                  std::uint64_t at, LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  if (!regs.fits(1)) return false;
  const Value* first = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (first == nullptr) return false;
  const DecodedInstruction& next = records[1];
  OperandStack& stack = frame.stack;
  // The values stay in their cells while the stack grows.
  if (next.base == Opcode::PushNumber) {
    stack.push_back(*first);
    stack.push_number(next.number);
  } else {
    const Value* second = chain_slot_value(runtime, frame, regs, next.a, next.b);
    stack.push_back(*first);
    if (second == nullptr) {
      regs.ip = at + 1;
      return true;
    }
    stack.push_back(*second);
  }
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// LoadSlot of a number, then the GetPropComputed of the array below it at that index: the
// element (undefined for a hole or past the end) replaces the array's value, as after the two
// steps. Any other receiver or key goes on with the LoadSlot alone.
[[gnu::always_inline]] inline bool load_slot_get_element(Runtime& runtime, Frame& frame,
                                                         const DecodedInstruction* records,
                                                         std::uint64_t at, LoopRegisters& regs) {
  OperandStack& stack = frame.stack;
  if (stack.empty() || !regs.fits(1)) return false;
  const Value& receiver = stack.back();
  if (!receiver.is_array()) return false;
  const DecodedInstruction& r = records[0];
  const Value* key = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (key == nullptr || !key->is_number()) return false;
  const std::uint64_t index = number_element_index(key->as_number());
  if (index == kNoElementIndex) return false;
  const runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
  if (array == nullptr) return false;
  count_computed_read(runtime);
  // The array's value owns no storage: the element goes over it without a release.
  if (const Value* element = array_element_at(*array, index)) {
    stack.replace_top_owning_nothing(*element);
  } else {
    stack.back().overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
  }
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// ---- Fused runs of block environments ----

// DeclareName, a PushNumber, PushUndefined or LoadSlot, then the InitializePattern of the
// declared name (the decoder checked that it binds that name alone): the value goes straight
// into the binding's cell, which the declaration answers. The collection trigger, evaluated
// before the declaration and again before the initialization, is evaluated once for both: it
// cannot fire at the second when it would not fire once the declaration's cell and entry are
// added (the most the declaration adds). `kTriggerChecked`: the caller evaluated it so for this
// run already. When the value is not the plain case the declaration is completed alone and the
// value's instruction goes on; when the initialization is not, the value is pushed and the
// InitializePattern goes on alone. Outside the globals environment only (its bindings are
// mirrored on the global object).
template <bool kTriggerChecked>
[[gnu::always_inline]] inline bool declare_name_initialize(Runtime& runtime, Frame& frame,
                                                           const DecodedInstruction* records,
                                                           std::uint64_t at, LoopRegisters& regs) {
  if (!regs.fits(2) || frame.env == runtime.globals) return false;
  // The declaration's name and mutability, as its record carries them.
  const std::string& name = bytecode::record_name(records[0]);
  if (!kTriggerChecked &&
      regs.trigger->fires_after(runtime, runtime::declared_binding_bytes(name), 1)) {
    return false;
  }
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  runtime::Cell* cell = nullptr;
  if (env == nullptr ||
      !runtime::try_declare_program_cell(runtime, *env, name, records[0].a != 0, cell)) {
    return false;
  }
  const DecodedInstruction& source = records[1];
  Value value;
  if (source.base == Opcode::PushNumber) {
    value = Value::number(source.number);
  } else if (source.base == Opcode::LoadSlot) {
    const Value* loaded = chain_slot_value(runtime, frame, regs, source.a, source.b);
    if (loaded == nullptr) {
      regs.ip = at + 1;
      return true;
    }
    value = *loaded;
  }
  // What initializing the binding found by its name does with its cell.
  const bool initialized = cell != nullptr && !cell->initialized
                               ? runtime::initialize_cell(runtime, *cell, name, value)
                               : runtime::try_initialize_found_cell(runtime, cell, name, value);
  if (!initialized) {
    frame.stack.push_back(std::move(value));
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  regs.left -= 2;
  regs.ip = at + 3;
  return true;
}

// PushEnv, then the `count` DeclareNames after it that the decoder found to declare names no two
// of which are the same (the record's `sub`): the environment is made, then each declaration in
// it, where none needs a search (the environment holds no binding until they add theirs). The
// collection trigger is evaluated once, before the environment is made, for the evaluations
// before each record: it cannot fire at them when it would not fire once the environment, every
// declaration's cell and its entry are added. Answers the number of declarations made (those
// after them go on alone: one failed, having changed nothing), or -1, having changed nothing,
// where the trigger might fire or the environment is not made. Out of line: the loop's registers
// stay as they are around it.
[[gnu::noinline]] std::int64_t push_env_declare_names(Runtime& runtime, Frame& frame,
                                                      const runtime::GcTrigger& trigger,
                                                      runtime::EnvChain& chain,
                                                      const DecodedInstruction* records) {
  const std::uint64_t count = records[0].sub;
  std::uint64_t bytes = runtime::kEnvironmentRecordBytes;
  for (std::uint64_t i = 1; i <= count; ++i) {
    bytes += runtime::declared_binding_bytes(bytecode::record_name(records[i]));
  }
  if (trigger.fires_after(runtime, bytes, count + 1)) return -1;
  runtime::EnvKey fresh;
  runtime::Environment* made = runtime::try_allocate_environment(runtime, frame.env, fresh);
  if (made == nullptr) return -1;
  frame.scope_stack.push_back(frame.env);
  frame.env = fresh;
  chain.push(fresh, made);
  std::uint64_t declared = 0;
  while (declared < count) {
    const DecodedInstruction& declare = records[1 + declared];
    if (!runtime::try_declare_new_program_binding(runtime, *made, bytecode::record_name(declare),
                                                  declare.a != 0)) {
      break;
    }
    ++declared;
  }
  return static_cast<std::int64_t>(declared);
}

// PushEnv, then the DeclareName after it (the whole DeclareNameInitialize when the decoder fused
// one there), or the run of declarations push_env_declare_names makes. The collection trigger is evaluated once, before the environment is made, for the
// evaluations before each record: it cannot fire at them when it would not fire once the
// environment, the declaration's cell and its entry are added. Where it might, the environment
// is made alone; where the declaration is not the plain case, it goes on alone after it.
[[gnu::always_inline]] inline bool push_env_declare(Runtime& runtime, Frame& frame,
                                                    const DecodedInstruction* records,
                                                    std::uint64_t at, LoopRegisters& regs) {
  if (records[0].sub != 0 && regs.fits(records[0].sub)) {
    const std::int64_t declared =
        push_env_declare_names(runtime, frame, *regs.trigger, *regs.chain, records);
    if (declared < 0) return false;
    // The declarations made, charged here.
    regs.left -= static_cast<std::uint64_t>(declared);
    regs.ip = at + 1 + static_cast<std::uint64_t>(declared);
    return true;
  }
  if (!regs.fits(1)) return false;
  // The declaration's name, as its record carries it.
  const std::string& name = bytecode::record_name(records[1]);
  if (regs.trigger->fires_after(
          runtime, runtime::kEnvironmentRecordBytes + runtime::declared_binding_bytes(name), 2)) {
    return false;
  }
  runtime::EnvKey fresh;
  runtime::Environment* made = runtime::try_allocate_environment(runtime, frame.env, fresh);
  if (made == nullptr) return false;
  frame.scope_stack.push_back(frame.env);
  frame.env = fresh;
  regs.chain->push(fresh, made);
  // The declaration, charged here; given back when it goes on alone.
  regs.left -= 1;
  regs.ip = at + 2;
  if (records[1].op == DecodedOp::DeclareNameInitialize) {
    if (declare_name_initialize<true>(runtime, frame, records + 1, at + 1, regs)) return true;
  } else if (runtime::try_declare_program_binding(runtime, *made, name, records[1].a != 0)) {
    return true;
  }
  regs.left += 1;
  regs.ip = at + 1;
  return true;
}

// PopEnv, then the Jump after it (its target is within the records: see decode_code).
[[gnu::always_inline]] inline bool pop_env_jump(Frame& frame, const DecodedInstruction* records,
                                                LoopRegisters& regs) {
  if (!regs.fits(1) || !pop_env(frame, regs)) return false;
  regs.left -= 1;
  regs.ip = records[1].b;
  return true;
}

// PopEnv, then the StepSlot after it, which goes on alone when it is not the plain case.
[[gnu::always_inline]] inline bool pop_env_step_slot(Runtime& runtime, Frame& frame,
                                                     const DecodedInstruction* records,
                                                     std::uint64_t at, LoopRegisters& regs) {
  if (!pop_env(frame, regs)) return false;
  if (regs.fits(1)) {
    // The StepSlot's first instruction, charged here; given back when it goes on alone.
    regs.left -= 1;
    if (step_slot<true>(runtime, frame, records + 1, at + 1, regs)) return true;
    regs.left += 1;
  }
  regs.ip = at + 1;
  return true;
}

}  // namespace
}  // namespace quindle::vm
