// The dispatch loop's fused runs of destructuring: the temporary that takes a pattern's source
// (PatternTemporary), and the elements the pattern takes from it, each read from that binding and
// bound in one step (PatternElements; see bytecode/decoded_code.hpp).
//
// Included only into interpreter.cpp, the dispatch loop's translation unit, after the other loop
// headers.
#pragma once

#include <cstdint>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "vm/instruction_steps.hpp"
#include "vm/loop_fused_runs.hpp"
#include "vm/loop_registers.hpp"
#include "vm/property_cache.hpp"

namespace quindle::vm {
namespace {

// The element one group of a PatternElements run reads from `source`: the array element at
// the PatternArrayIndex's index (undefined past the end or for a hole), or the member the
// GetPropStatic's records answer (counted as the instruction counts it). False, having changed
// nothing, where the instruction alone must read it.
[[gnu::always_inline]] inline bool pattern_element(Runtime& runtime, const Value& source,
                                                   const DecodedInstruction& read,
                                                   const CodeInView& code, std::uint64_t site,
                                                   Value& element) {
  if (read.base == Opcode::PatternArrayIndex) {
    if (!source.is_array()) return false;
    const runtime::ArrayObject* array = runtime.arrays.get(source.as_array());
    if (array == nullptr) return false;
    if (read.b < array->elements.size()) element = array->elements[read.b].value_or_undefined();
    return true;
  }
  const auto* i = code.instructions[site].get_if<ins::GetPropStatic>();
  if (i == nullptr) return false;
  if (!put_cached_member(
          runtime, source, i->name, runtime::CodeSite{code.function_id, site},
          [&element](auto&& member) { element = std::forward<decltype(member)>(member); })) {
    return false;
  }
  count_static_read(runtime);
  return true;
}

// A PatternElements run from `at`, whose LoadName the loop charged: each group, in order, as its
// three instructions stepped alone: the LoadName of the source's binding (found where the
// code's layout puts it in the running environment, initialized), the element read, and its
// InitializePattern of a lone name (the collection trigger evaluated first; outside the globals
// environment) or plain StoreSlotDiscard. A group is begun only when the budget covers it, and
// one whose read is not the plain case is left to its instructions alone; a group whose binding
// is not the plain case ends the run with the element pushed, before its binding's instruction.
// Not taken when the first group's read is not. Kept out of line, as the property runs are.
[[gnu::noinline]] RunOutOfLine pattern_elements(Runtime& runtime, Frame& frame,
                                                const DecodedInstruction* records, std::uint64_t at,
                                                const CodeInView& code, std::uint64_t left,
                                                runtime::EnvChain* chain,
                                                runtime::GcTrigger* trigger) {
  const std::uint64_t groups = records[0].sub;
  // The units charged after the first LoadName.
  std::uint64_t charged = 0;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const DecodedInstruction* group = records + 3 * g;
    const std::uint64_t units = g == 0 ? 2 : 3;
    if (left - charged < units) break;
    const DecodedInstruction& load = group[0];
    if (load.a == 0) break;
    const runtime::Cell* cell = runtime::cell_at_running_hint(
        runtime, *chain, frame.env, bytecode::record_name(load), load.a - 1);
    if (cell == nullptr || !cell->initialized) break;
    const std::uint64_t site = at + 3 * g;
    Value element;
    if (!pattern_element(runtime, cell->value, group[1], code, site + 1, element)) break;
    const DecodedInstruction& bind = group[2];
    bool bound = false;
    if (bind.base == Opcode::InitializePattern) {
      if (bind.b != 0 && frame.env != runtime.globals && !trigger->fires(runtime)) {
        runtime::Environment* env = chain->at(runtime, frame.env, 0);
        bound = env != nullptr && runtime::try_initialize_latest_binding(
                                      runtime, *env, bind.a, bytecode::record_name(bind), element);
      }
    } else {
      bound = plain_cell_store(runtime, frame, *chain, bind, element, false);
    }
    if (!bound) {
      // The read is complete: its binding's instruction goes on alone.
      frame.stack.push_back(std::move(element));
      return RunOutOfLine{site + 2, charged + units - 1};
    }
    charged += units;
  }
  if (charged == 0) return RunOutOfLine{0, 0};
  return RunOutOfLine{at + 1 + charged, charged};
}

// DeclareName, then the InitializePattern of the declared name with the value on the stack (a
// destructuring temporary taking its source): the value goes straight into the binding's cell,
// which the declaration answers. The collection trigger is evaluated once for both, as
// declare_name_initialize evaluates it. When the initialization is not the plain case the
// declaration is completed alone and the InitializePattern goes on by itself. Outside the
// globals environment only.
[[gnu::always_inline]] inline bool declare_temporary(Runtime& runtime, Frame& frame,
                                                     const DecodedInstruction* records,
                                                     std::uint64_t at, LoopRegisters& regs) {
  OperandStack& stack = frame.stack;
  if (!regs.fits(1) || stack.empty() || frame.env == runtime.globals) return false;
  const std::string& name = bytecode::record_name(records[0]);
  if (regs.trigger->fires_after(runtime, runtime::declared_binding_bytes(name), 1)) return false;
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  runtime::Cell* cell = nullptr;
  if (env == nullptr ||
      !runtime::try_declare_program_cell(runtime, *env, name, records[0].a != 0, cell)) {
    return false;
  }
  // What initializing the binding found by its name does with its cell.
  Value& value = stack.back();
  const bool initialized = cell != nullptr && !cell->initialized
                               ? runtime::initialize_cell(runtime, *cell, name, value)
                               : runtime::try_initialize_found_cell(runtime, cell, name, value);
  if (!initialized) {
    regs.ip = at + 1;
    return true;
  }
  // The value was moved into the cell: what is left of it owns nothing.
  stack.cut_owning_nothing(1);
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

}  // namespace
}  // namespace quindle::vm
