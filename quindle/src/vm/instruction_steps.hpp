// What the two paths of an instruction share, so that they take the same decisions: the
// general path (the Executor) and the dispatch loop's plain cases. The opcodes before which the
// collection trigger runs, the plain binding store, the property read counters and the
// properties an object rest pattern collects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytecode/instruction.hpp"
#include "runtime/environment.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/runtime.hpp"
#include "vm/interpreter.hpp"

namespace quindle::vm {

// The value of binding (depth, slot) when its cell is reached directly and initialized; null
// otherwise (load_slot then words the failure). Valid until the next allocation.
[[gnu::always_inline]] inline const Value* direct_slot_value(Runtime& runtime, runtime::EnvKey env,
                                                             std::uint64_t depth,
                                                             std::uint64_t slot) {
  const runtime::DirectSlot direct = runtime::find_direct_slot(runtime, env, depth, slot);
  if (direct.cell == nullptr || !direct.cell->initialized) return nullptr;
  return &direct.cell->value;
}

// The cell a plain store writes, of the binding `direct` reached: an initialized mutable cell
// outside the globals environment (whose bindings are mirrored on the global object). Its `cell`
// is null for any other store, which store_slot carries out.
[[gnu::always_inline]] inline runtime::DirectSlot plain_store_cell(const Runtime& runtime,
                                                                   runtime::DirectSlot direct) {
  if (direct.cell == nullptr || !direct.cell->initialized || !direct.cell->is_mutable ||
      direct.env == runtime.globals) {
    return {};
  }
  return direct;
}

// The cell a plain store of `value` into binding (depth, slot) writes: plain_store_cell of the
// cell reached directly, for a value that is not a closure (which may take the binding's name).
[[gnu::always_inline]] inline runtime::DirectSlot plain_store_target(Runtime& runtime,
                                                                     runtime::EnvKey env,
                                                                     std::uint64_t depth,
                                                                     std::uint64_t slot,
                                                                     const Value& value) {
  if (value.is_closure()) return {};
  return plain_store_cell(runtime, runtime::find_direct_slot(runtime, env, depth, slot));
}

// Whether the instruction is one of the 24 before which the collection trigger is evaluated.
inline constexpr bool may_allocate(bytecode::Opcode opcode) {
  using bytecode::Opcode;
  switch (opcode) {
    case Opcode::StoreName:
    case Opcode::StoreGlobal:
    case Opcode::StoreNameDiscard:
    case Opcode::StoreGlobalDiscard:
    case Opcode::InitializePattern:
    case Opcode::PushEnv:
    case Opcode::DeclareName:
    case Opcode::MakeClosure:
    case Opcode::MakeArray:
    case Opcode::ArrayPush:
    case Opcode::ArrayPushHole:
    case Opcode::ArrayExtend:
    case Opcode::MakeObject:
    case Opcode::CopyDataProperties:
    case Opcode::CreateIterator:
    case Opcode::SetPropStatic:
    case Opcode::SetPropComputed:
    case Opcode::SetPropStaticDiscard:
    case Opcode::SetPropComputedDiscard:
    case Opcode::Call:
    case Opcode::CallWithArray:
    case Opcode::Await:
    case Opcode::Construct:
    case Opcode::ConstructWithArray:
      return true;
    default:
      return false;
  }
}

// The profile's property read counters, which stop at the largest value.
inline void count_static_read(Runtime& runtime) {
  if (runtime.profiling_enabled && runtime.metrics.static_property_reads != UINT64_MAX) {
    ++runtime.metrics.static_property_reads;
  }
}
inline void count_computed_read(Runtime& runtime) {
  if (runtime.profiling_enabled && runtime.metrics.computed_property_reads != UINT64_MAX) {
    ++runtime.metrics.computed_property_reads;
  }
}

// The properties an object rest pattern collects from a value that is not nullish: the source
// object's own properties but the excluded names (none for any other value).
runtime::PlainProperties object_rest_properties(const runtime::Runtime& runtime,
                                                const runtime::Value& value,
                                                const std::vector<std::string>& excluded);

}  // namespace quindle::vm
