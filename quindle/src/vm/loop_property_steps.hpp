// The dispatch loop's plain cases of property reads and writes: a string's length, writes the
// site's records answer, array element writes in place and method reads (the receiver, then its
// member). Each answers false, having changed nothing, when the instruction must take the general
// path.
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
#include "vm/element_access.hpp"
#include "vm/instruction_support.hpp"
#include "vm/loop_fused_runs.hpp"
#include "vm/loop_registers.hpp"
#include "vm/own_properties.hpp"
#include "vm/property_cache.hpp"

namespace quindle::vm {
namespace {

// A string's "length" read from a binding (the Executor's read of a loaded string, counted the
// same way); its other names take the general path.
[[gnu::always_inline]] inline bool load_string_length(Runtime& runtime, OperandStack& stack,
                                                      const Value& string, std::string_view name) {
  if (name.size() != 6 || name != "length") return false;
  count_static_read(runtime);
  stack.push_back(Value::number(static_cast<double>(string.as_engine_string().char_count())));
  return true;
}

// The property and element writes below are completed here only when they need no collection:
// the collection trigger does not fire before them (the general path would collect first), and
// the write changes no heap total but the record's own charge, which fits the limits.

// SetPropStatic and SetPropStaticDiscard answered by the site's records (cached_static_write).
template <class Instruction>
[[gnu::always_inline]] inline bool set_prop_static(Runtime& runtime, Frame& frame,
                                                   LoopRegisters& regs, const CodeInView& code,
                                                   std::uint64_t site) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  const auto* i = code.instructions[site].get_if<Instruction>();
  if (i == nullptr || size < 2 || regs.trigger->fires(runtime)) return false;
  const runtime::CodeSite at{code.function_id, site};
  if constexpr (std::is_same_v<Instruction, ins::SetPropStatic>) {
    // The value stays as the result.
    Value stored = stack[size - 1];
    if (!cached_static_write(runtime, stack[size - 2], i->name, stored, at)) return false;
    stack[size - 2] = std::move(stack[size - 1]);
  } else {
    if (!cached_static_write(runtime, stack[size - 2], i->name, stack[size - 1], at)) return false;
    stack.pop_back();
  }
  stack.pop_back();
  return true;
}

// SetPropComputed (`kKeep`: the value stays as the result) and SetPropComputedDiscard of an
// object by a text key, as set_computed_property writes the key's text (plain_write_in_place),
// after the collection trigger. Tried only once the element write has not answered.
template <bool kKeep>
[[gnu::always_inline]] inline bool text_key_write(Runtime& runtime, Frame& frame,
                                                  const runtime::GcTrigger& trigger) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 3 || !stack[size - 2].is_string() || trigger.fires(runtime)) return false;
  const std::string_view name = stack[size - 2].text();
  if constexpr (kKeep) {
    Value stored = stack[size - 1];
    if (!plain_write_in_place(runtime, stack[size - 3], name, stored)) return false;
    stack[size - 3] = std::move(stack[size - 1]);
    stack.cut(2);
  } else {
    if (!plain_write_in_place(runtime, stack[size - 3], name, stack[size - 1])) return false;
    stack.cut(3);
  }
  return true;
}

// text_key_write of an object, from the plain step of SetPropComputed (`keep`) or
// SetPropComputedDiscard once the element write has not answered. Out of line, so that the
// loop's registers stay as they are.
[[gnu::noinline]] bool text_key_write_in_plain_step(Runtime& runtime, Frame& frame,
                                                    const runtime::GcTrigger& trigger, bool keep) {
  return keep ? text_key_write<true>(runtime, frame, trigger)
              : text_key_write<false>(runtime, frame, trigger);
}

// SetPropComputed and SetPropComputedDiscard of an array element at a number index
// (try_set_array_element_in_place), or of an object by a text key (text_key_write); `keep`
// leaves the value as the result.
[[gnu::always_inline]] inline bool set_element(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                               bool keep) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 3 || regs.trigger->fires(runtime)) return false;
  Value& value = stack[size - 1];
  if (value.is_closure()) return false;
  const std::optional<std::uint64_t> index = array_element_index(stack[size - 3], stack[size - 2]);
  if (!index) {
    return stack[size - 3].is_object() &&
           text_key_write_in_plain_step(runtime, frame, *regs.trigger, keep);
  }
  runtime::ArrayObject* array = runtime.arrays.get(stack[size - 3].as_array());
  if (array == nullptr) return false;
  // The array's value and the number key own no storage, nor does the value once moved out:
  // they go without a release.
  if (keep) {
    Value stored = value;
    if (!try_set_array_element_in_place(runtime, *array, *index, stored)) return false;
    stack[size - 3] = std::move(value);
    stack.cut_owning_nothing(2);
  } else {
    if (!try_set_array_element_in_place(runtime, *array, *index, value)) return false;
    stack.cut_owning_nothing(3);
  }
  return true;
}

// The computed reads of an object by a text key that the loop's plain steps complete
// (cached_text_key_read), counted as the Executor counts them; false, having changed nothing,
// for every other read. Out of line, so that the loop's registers stay as they are.

// GetPropComputed: the object and the key on top of the stack, which the member replaces.
[[gnu::noinline]] bool text_key_read_in_place(Runtime& runtime, OperandStack& stack) {
  const std::size_t size = stack.size();
  const Value* found = cached_text_key_read(runtime, stack[size - 2], stack[size - 1]);
  if (found == nullptr) return false;
  count_computed_read(runtime);
  // The member is copied before the operands leave the stack.
  Value member = *found;
  stack.pop_back();
  stack.back() = std::move(member);
  return true;
}

// LoadSlotLoadSlotGetPropComputed: the object and the key read from their cells, the member
// pushed.
[[gnu::noinline]] bool text_key_read_pushed(Runtime& runtime, OperandStack& stack,
                                            const Value& object, const Value& key) {
  const Value* found = cached_text_key_read(runtime, object, key);
  if (found == nullptr) return false;
  count_computed_read(runtime);
  stack.push_back(*found);
  return true;
}

// GetPropComputed (the object and the key on top of the stack, which the member replaces) or
// LoadSlotLoadSlotGetPropComputed (both read from their cells, the member pushed) of a plain
// Ordinary object by a text key (cached_text_key_read), counted as the Executor counts it.
// Tried only once the element read has not answered (retry_before_general_step).
[[gnu::always_inline]] inline bool computed_read_by_text_key(Runtime& runtime, Frame& frame,
                                                             const DecodedInstruction& r,
                                                             DecodedOp op,
                                                             runtime::EnvChain* chain) {
  OperandStack& stack = frame.stack;
  if (op == DecodedOp::GetPropComputed) {
    const std::size_t size = stack.size();
    if (size < 2) return false;
    return text_key_read_in_place(runtime, stack);
  }
  LoopRegisters regs{0, 0, 0, 0, nullptr};
  regs.chain = chain;
  const Value* key = chain_slot_value(runtime, frame, regs, r.a & 0xFFFFu, r.b >> 32);
  if (key == nullptr) return false;
  const Value* object = chain_slot_value(runtime, frame, regs, r.a >> 16, r.b & 0xFFFFFFFFu);
  if (object == nullptr) return false;
  return text_key_read_pushed(runtime, stack, *object, *key);
}

// GetPropStatic of a value on top of the stack whose read the general step answers without a
// record, which the member replaces: "length" of a string, and an optional read of undefined or
// null (undefined). Only at a site holding no patch (the general read withdraws one there);
// counted as the Executor counts it. Tried only once the cached reads have not answered
// (retry_before_general_step).
[[gnu::always_inline]] inline bool static_read_without_record(Runtime& runtime, Frame& frame,
                                                              const CodeInView& code,
                                                              std::uint64_t site) {
  OperandStack& stack = frame.stack;
  if (stack.empty()) return false;
  const auto* i = code.instructions[site].get_if<ins::GetPropStatic>();
  if (i == nullptr) return false;
  Value& receiver = stack.back();
  if (receiver.is_closure()) {
    // A function value's member (kind_method_read), which replaces it.
    std::optional<Value> member =
        kind_method_read(runtime, receiver, i->name, runtime::CodeSite{code.function_id, site});
    if (!member) return false;
    count_static_read(runtime);
    receiver = std::move(*member);
    return true;
  }
  const bool string = receiver.is_string();
  if (string ? i->name.size() != 6 || i->name != "length"
             : !receiver.is_nullish() || !i->optional) {
    return false;
  }
  if (property_cache_detail::site_feedback_with_patch(
          runtime, runtime::CodeSite{code.function_id, site}) != nullptr) {
    return false;
  }
  count_static_read(runtime);
  receiver = string ? Value::number(static_cast<double>(receiver.as_engine_string().char_count()))
                    : Value::undefined();
  return true;
}

// LoadSlotGetPropStatic of a function value read from its cell (kind_method_read), the member
// pushed, counted as the Executor counts it. Tried only once the cached read has not answered
// (retry_before_general_step).
[[gnu::always_inline]] inline bool function_member_from_slot(Runtime& runtime, Frame& frame,
                                                             const DecodedInstruction& r,
                                                             const CodeInView& code,
                                                             std::uint64_t site,
                                                             runtime::EnvChain* chain) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
  if (i == nullptr) return false;
  LoopRegisters regs{0, 0, 0, 0, nullptr};
  regs.chain = chain;
  const Value* object = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (object == nullptr || !object->is_closure()) return false;
  std::optional<Value> member =
      kind_method_read(runtime, *object, i->name, runtime::CodeSite{code.function_id, site});
  if (!member) return false;
  count_static_read(runtime);
  frame.stack.push_back(std::move(*member));
  return true;
}

// SetPropStatic and SetPropStaticDiscard that set_prop_static has not answered, completed by
// static_write_in_place (new properties, values of another size) when that needs no collection.
template <class Instruction>
[[gnu::always_inline]] inline bool static_write_after_plain_step(Runtime& runtime, Frame& frame,
                                                                 const runtime::GcTrigger& trigger,
                                                                 const CodeInView& code,
                                                                 std::uint64_t site) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  const auto* i = code.instructions[site].get_if<Instruction>();
  if (i == nullptr || size < 2 || trigger.fires(runtime)) return false;
  const runtime::CodeSite at{code.function_id, site};
  if constexpr (std::is_same_v<Instruction, ins::SetPropStatic>) {
    // The value stays as the result.
    Value stored = stack[size - 1];
    if (!static_write_in_place(runtime, stack[size - 2], i->name, stored, at)) return false;
    stack[size - 2] = std::move(stack[size - 1]);
  } else {
    if (!static_write_in_place(runtime, stack[size - 2], i->name, stack[size - 1], at)) {
      return false;
    }
    stack.pop_back();
  }
  stack.pop_back();
  return true;
}

// LoadSlotDupGetPropStatic and DupGetPropStatic of a method of a Promise, a number, a boolean, a
// RegExp object or a builtin function (kind_method_read), counted as the Executor counts them: the receiver, then
// its member.
[[gnu::always_inline]] inline bool kind_method_after_plain_step(Runtime& runtime, Frame& frame,
                                                                DecodedOp op,
                                                                const CodeInView& code,
                                                                std::uint64_t site,
                                                                runtime::EnvChain* chain) {
  OperandStack& stack = frame.stack;
  const runtime::CodeSite at{code.function_id, site};
  if (op == DecodedOp::DupGetPropStatic) {
    const auto* i = code.instructions[site].get_if<ins::DupGetPropStatic>();
    if (i == nullptr || stack.empty()) return false;
    std::optional<Value> member = kind_method_read(runtime, stack.back(), i->name, at);
    if (!member) return false;
    count_static_read(runtime);
    stack.push_back(std::move(*member));
    return true;
  }
  const auto* i = code.instructions[site].get_if<ins::LoadSlotDupGetPropStatic>();
  if (i == nullptr) return false;
  LoopRegisters regs{0, 0, 0, 0, nullptr};
  regs.chain = chain;
  const Value* object = chain_slot_value(runtime, frame, regs, i->depth, i->slot);
  if (object == nullptr) return false;
  std::optional<Value> member = kind_method_read(runtime, *object, i->name, at);
  if (!member) return false;
  count_static_read(runtime);
  // The receiver stays in its cell while the stack grows.
  stack.push_back(*object);
  stack.push_back(std::move(*member));
  return true;
}

// The reads and writes the loop tries again on its way to the general step, once their plain
// step has not answered: computed reads by a text key, static reads from the stack that need
// no record, members of function values, method reads of Promises, RegExp objects and builtin
// functions, and static and text-key writes that re-account their object. One call for all, so
// that the loop's registers stay as they are.
[[gnu::noinline]] bool retry_before_general_step(Runtime& runtime, Frame& frame,
                                                 const DecodedInstruction& r, DecodedOp op,
                                                 const CodeInView& code, std::uint64_t site,
                                                 runtime::EnvChain* chain,
                                                 const runtime::GcTrigger* trigger) {
  switch (op) {
    case DecodedOp::GetPropComputed:
    case DecodedOp::LoadSlotLoadSlotGetPropComputed:
      return computed_read_by_text_key(runtime, frame, r, op, chain);
    case DecodedOp::GetPropStatic:
      return static_read_without_record(runtime, frame, code, site);
    case DecodedOp::LoadSlotGetPropStatic:
      return function_member_from_slot(runtime, frame, r, code, site, chain);
    case DecodedOp::DupGetPropStatic:
    case DecodedOp::LoadSlotDupGetPropStatic:
      return kind_method_after_plain_step(runtime, frame, op, code, site, chain);
    case DecodedOp::SetPropComputed:
      return text_key_write<true>(runtime, frame, *trigger);
    case DecodedOp::SetPropComputedDiscard:
      return text_key_write<false>(runtime, frame, *trigger);
    case DecodedOp::SetPropStatic:
      return static_write_after_plain_step<ins::SetPropStatic>(runtime, frame, *trigger, code,
                                                               site);
    case DecodedOp::SetPropStaticDiscard:
      return static_write_after_plain_step<ins::SetPropStaticDiscard>(runtime, frame, *trigger,
                                                                      code, site);
    default:
      return false;
  }
}

// ---- Member updates ----
//
// A MemberUpdate (`o.n++`, `++a[i]`, `counts[k]--`) from the loads of its temporaries to the
// write, each instruction as the loop's own step completes it: the temporaries read where the
// running environment holds them, the member read through the site's records or in place, a
// number updated, the value temporary declared and bound as declare_temporary binds it (after
// the collection trigger, as if its allocation were made), and the write through the site's
// records or in place. The run is taken only when the budget covers all of
// it. Where a step is not the plain case the run stops before it, with the stack as the steps
// before it leave it, and that instruction goes on alone; a run that cannot read the member
// changes nothing.

// The temporary the LoadName record `r` at `site` of a MemberUpdate reads, where its single step
// (load_name_at_site) finds it first: the binding of the running environment at the record's
// position, else at the one the site found last, initialized. Null otherwise.
[[gnu::always_inline]] inline const Value* update_temporary(Runtime& runtime, const Frame& frame,
                                                           runtime::EnvChain& chain,
                                                           const DecodedInstruction& r,
                                                           const runtime::CodeSite& site) {
  std::uint32_t hint = r.a - 1;
  if (r.a == 0 && !runtime.name_site_hints.get_from_rows(site, hint)) return nullptr;
  const runtime::Cell* cell =
      runtime::cell_at_running_hint(runtime, chain, frame.env, bytecode::record_name(r), hint);
  return cell != nullptr && cell->initialized ? &cell->value : nullptr;
}

// The member a computed update reads, as GetPropComputed's steps read it (an array element at a
// number index, a plain object's property by a text key), counted as they count it: null,
// having changed nothing, for every other read.
[[gnu::always_inline]] inline const Value* update_element(Runtime& runtime, const Value& object,
                                                         const Value& key) {
  if (const std::optional<std::uint64_t> index = array_element_index(object, key)) {
    const runtime::ArrayObject* array = runtime.arrays.get(object.as_array());
    if (array == nullptr) return nullptr;
    count_computed_read(runtime);
    // A hole or an index past the end reads as undefined.
    const Value* element = array_element_at(*array, *index);
    return element != nullptr ? element : &property_cache_detail::kAbsentProperty;
  }
  if (object.is_array()) return nullptr;
  const Value* found = cached_text_key_read(runtime, object, key);
  if (found != nullptr) count_computed_read(runtime);
  return found;
}

// The write that ends a MemberUpdate, of `value` into `object` (at `key` for a computed one), as
// the write's steps complete it: true once stored. The collection trigger, which the steps
// evaluate first, does not fire there: the run evaluated it for the totals after the value
// temporary's declaration (fires_after), and nothing has been added since.
[[gnu::always_inline]] inline bool update_write(Runtime& runtime, const CodeInView& code,
                                               std::uint64_t site, bool computed,
                                               const Value& object, const Value& key,
                                               Value& value) {
  if (computed) {
    if (const std::optional<std::uint64_t> index = array_element_index(object, key)) {
      runtime::ArrayObject* array = runtime.arrays.get(object.as_array());
      return array != nullptr && try_set_array_element_in_place(runtime, *array, *index, value);
    }
    return key.is_string() && plain_write_in_place(runtime, object, key.text(), value);
  }
  const bytecode::Instruction& write = code.instructions[site];
  const auto* keep = write.get_if<ins::SetPropStatic>();
  const auto* discard = write.get_if<ins::SetPropStaticDiscard>();
  if (keep == nullptr && discard == nullptr) return false;
  const std::string& name = keep != nullptr ? keep->name : discard->name;
  const runtime::CodeSite at{code.function_id, site};
  return cached_static_write(runtime, object, name, value, at) ||
         static_write_in_place(runtime, object, name, value, at);
}

// The MemberUpdate at `at` (records[0]), given the loop's units left, chain and trigger; out of
// line, so that the loop's registers stay as they are.
[[gnu::noinline]] RunOutOfLine member_update(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction* records, std::uint64_t at,
                                             const CodeInView& code, std::uint64_t left,
                                             runtime::EnvChain* chain,
                                             const runtime::GcTrigger* trigger) {
  const std::uint8_t shape = records[0].sub;
  const bool computed = (shape & bytecode::kUpdateComputed) != 0;
  const bool postfix = (shape & bytecode::kUpdatePostfix) != 0;
  const std::uint64_t length = bytecode::member_update_length(shape);
  if (left < length - 1 || frame.env == runtime.globals) return RunOutOfLine{0, 0};
  OperandStack& stack = frame.stack;
  // The loads and the read: the temporaries' values are copied before anything allocates.
  const Value* object_held =
      update_temporary(runtime, frame, *chain, records[0], runtime::CodeSite{code.function_id, at});
  if (object_held == nullptr) return RunOutOfLine{0, 0};
  const Value* key_held = nullptr;
  if (computed) {
    key_held = update_temporary(runtime, frame, *chain, records[1],
                                runtime::CodeSite{code.function_id, at + 1});
    if (key_held == nullptr) return RunOutOfLine{0, 0};
  }
  std::uint64_t done = computed ? 3 : 2;
  const Value* member = nullptr;
  if (computed) {
    member = update_element(runtime, *object_held, *key_held);
  } else if (const auto* read = code.instructions[at + 1].get_if<ins::GetPropStatic>()) {
    member = cached_static_read(runtime, *object_held, read->name,
                                runtime::CodeSite{code.function_id, at + 1});
    if (member != nullptr) count_static_read(runtime);
  }
  if (member == nullptr) return RunOutOfLine{0, 0};
  const auto stop = [&](std::uint64_t steps) { return RunOutOfLine{at + steps, steps - 1}; };
  if (!member->is_number()) {
    // Read, and counted: the Update (or the Dup before it) goes on alone.
    stack.push_back(*member);
    return stop(done);
  }
  const double read_value = member->as_number();
  Value object = *object_held;
  Value key = computed ? *key_held : Value();
  if (postfix) {
    stack.push_number(read_value);
    ++done;
  }
  const bool increment = static_cast<bytecode::UpdateOperator>(records[done].sub) ==
                         bytecode::UpdateOperator::Increment;
  const double updated = read_value + (increment ? 1.0 : -1.0);
  ++done;
  // The value temporary, declared and bound as declare_temporary does it.
  const DecodedInstruction& declare = records[done];
  const std::string& name = bytecode::record_name(declare);
  runtime::Environment* env = chain->at(runtime, frame.env, 0);
  runtime::Cell* cell = nullptr;
  if (env == nullptr ||
      trigger->fires_after(runtime, runtime::declared_binding_bytes(name), 1) ||
      !runtime::try_declare_program_cell(runtime, *env, name, declare.a != 0, cell)) {
    stack.push_number(updated);
    return stop(done);
  }
  ++done;
  Value value = Value::number(updated);
  const bool bound = cell != nullptr && !cell->initialized
                         ? runtime::initialize_cell(runtime, *cell, name, value)
                         : runtime::try_initialize_found_cell(runtime, cell, name, value);
  if (!bound) {
    stack.push_number(updated);
    return stop(done);
  }
  ++done;
  // The loads of the temporaries and the write.
  done += computed ? 3 : 2;
  Value stored = Value::number(updated);
  if (!update_write(runtime, code, at + done, computed, object, key, stored)) {
    stack.push_back(std::move(object));
    if (computed) stack.push_back(std::move(key));
    stack.push_number(updated);
    return stop(done);
  }
  if ((shape & bytecode::kUpdateKeepsValue) != 0) stack.push_number(updated);
  if ((shape & bytecode::kUpdateThenPop) != 0) stack.pop_back();
  return stop(length);
}

// An ElementCompound at `at` (records[0]), the object and key on top of the stack, given the
// loop's units left, chain and trigger: Dup2, the element read as update_element reads it, the
// operand (a binding's number or a number), the number operator, and the element's write after
// the collection trigger (an array element in place, a plain object's property by a text key).
// Where a step is not the plain case the run stops before it, with the stack as the steps before
// it leave it; a run that cannot read the element changes nothing. Out of line, so that the
// loop's registers stay as they are.
[[gnu::noinline]] RunOutOfLine element_compound(Runtime& runtime, Frame& frame,
                                                const DecodedInstruction* records,
                                                std::uint64_t at, runtime::EnvChain* chain,
                                                std::uint64_t left,
                                                const runtime::GcTrigger* trigger) {
  constexpr std::uint64_t kLength = 5;
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (left < kLength - 1 || size < 2) return RunOutOfLine{0, 0};
  const Value* member = update_element(runtime, stack[size - 2], stack[size - 1]);
  if (member == nullptr) return RunOutOfLine{0, 0};
  // The object and key stay below the values the steps leave, as Dup2 and the read leave them.
  const auto stop = [&](std::uint64_t steps) { return RunOutOfLine{at + steps, steps - 1}; };
  if (!member->is_number()) {
    stack.push_back(*member);
    return stop(2);
  }
  const double element = member->as_number();
  const DecodedInstruction& operand = records[2];
  double right = 0;
  if (operand.base == Opcode::PushNumber) {
    right = operand.number;
  } else {
    LoopRegisters regs{0, 0, 0, 0, nullptr};
    regs.chain = chain;
    const Value* loaded = chain_slot_value(runtime, frame, regs, operand.a, operand.b);
    if (loaded == nullptr || !loaded->is_number()) {
      stack.push_number(element);
      return stop(2);
    }
    right = loaded->as_number();
  }
  NumberOrBoolean result;
  if (!number_operator(static_cast<frontend::BinaryOperator>(records[3].sub), element, right,
                       result)) {
    stack.push_number(element);
    stack.push_number(right);
    return stop(3);
  }
  Value value = result.to_value();
  Value& object = stack[size - 2];
  Value& key = stack[size - 1];
  bool written = false;
  if (!trigger->fires(runtime)) {
    Value stored = value;
    if (const std::optional<std::uint64_t> index = array_element_index(object, key)) {
      runtime::ArrayObject* array = runtime.arrays.get(object.as_array());
      written = array != nullptr && try_set_array_element_in_place(runtime, *array, *index, stored);
    } else if (key.is_string()) {
      written = plain_write_in_place(runtime, object, key.text(), stored);
    }
  }
  if (!written) {
    stack.push_back(std::move(value));
    return stop(4);
  }
  stack.cut(2);
  if (records[4].base == Opcode::SetPropComputed) stack.push_back(std::move(value));
  return stop(kLength);
}

// What spread_before_general_step answers for a spread it did not make.
inline constexpr std::uint64_t kNotSpread = UINT64_MAX;

// CopyDataProperties (`spread` false) or ArrayExtend (true) of the two top values (the target
// below the source) by spread_in_place or extend_array_in_place, after the collection trigger,
// the target left as the result: the units it charged beyond the instruction's own (out of
// `units_left`), or kNotSpread, having changed nothing. Tried only on the way to the general
// step, as retry_before_general_step is.
[[gnu::noinline]] std::uint64_t spread_before_general_step(Runtime& runtime, Frame& frame,
                                                           const runtime::GcTrigger& trigger,
                                                           std::uint64_t units_left,
                                                           bool into_array) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 2 || trigger.fires(runtime)) return kNotSpread;
  std::uint64_t charged = 0;
  if (into_array ? !extend_array_in_place(runtime, stack[size - 2], stack[size - 1], units_left,
                                          charged)
                 : !spread_in_place(runtime, stack[size - 2], stack[size - 1], units_left,
                                    charged)) {
    return kNotSpread;
  }
  stack.pop_back();
  return charged;
}

// Whether cached_member_read may answer a read of the value: the kinds it looks at (strings for
// their methods), which are neighbours in tag order.
[[gnu::always_inline]] inline bool may_have_cached_member(const Value& value) {
  using runtime::ValueTag;
  static_assert(static_cast<int>(ValueTag::Object) == static_cast<int>(ValueTag::String) + 1 &&
                static_cast<int>(ValueTag::Array) == static_cast<int>(ValueTag::String) + 2 &&
                static_cast<int>(ValueTag::Map) == static_cast<int>(ValueTag::String) + 3 &&
                static_cast<int>(ValueTag::Set) == static_cast<int>(ValueTag::String) + 4);
  return static_cast<unsigned>(value.tag()) - static_cast<unsigned>(ValueTag::String) <= 4u;
}

// LoadSlotDupGetPropStatic (a method read: the receiver, then its member) answered by the
// site's records, counted as the Executor counts it.
[[gnu::always_inline]] inline bool load_slot_dup_get_prop_static(Runtime& runtime, Frame& frame,
                                                                 LoopRegisters& regs,
                                                                 const CodeInView& code,
                                                                 std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotDupGetPropStatic>();
  if (i == nullptr) return false;
  const Value* object = chain_slot_value(runtime, frame, regs, i->depth, i->slot);
  if (object == nullptr || !may_have_cached_member(*object)) return false;
  OperandStack& stack = frame.stack;
  if (!put_cached_member(runtime, *object, i->name, runtime::CodeSite{code.function_id, site},
                         [&stack, object](auto&& member) {
                           stack.push_back(*object);
                           stack.push_back(std::forward<decltype(member)>(member));
                         })) {
    return false;
  }
  count_static_read(runtime);
  return true;
}

// DupGetPropStatic: the member of the value on top, pushed above it.
[[gnu::always_inline]] inline bool dup_get_prop_static(Runtime& runtime, Frame& frame,
                                                       const CodeInView& code, std::uint64_t site) {
  OperandStack& stack = frame.stack;
  const auto* i = code.instructions[site].get_if<ins::DupGetPropStatic>();
  if (i == nullptr || stack.empty() || !may_have_cached_member(stack.back())) return false;
  if (!put_cached_member(
          runtime, stack.back(), i->name, runtime::CodeSite{code.function_id, site},
          [&stack](auto&& member) { stack.push_back(std::forward<decltype(member)>(member)); })) {
    return false;
  }
  count_static_read(runtime);
  return true;
}

}  // namespace
}  // namespace quindle::vm
