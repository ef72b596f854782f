// The dispatch loop: fetch with bounds checks, budget, collection trigger, the inline fast paths
// of the plain instructions (the loop_*.hpp headers, included into this file alone so that the
// loop inlines them), and the hand-over of every other instruction to the general path
// (executor.hpp).
#include "vm/interpreter.hpp"
#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"

#include <atomic>
#include <cmath>

#include "runtime/collector.hpp"
#include "vm/executor.hpp"
#include "vm/instruction_steps.hpp"
#include "vm/iterators.hpp"
#include "vm/loop_allocation_steps.hpp"
#include "vm/loop_binding_steps.hpp"
#include "vm/loop_call_steps.hpp"
#include "vm/loop_control_steps.hpp"
#include "vm/loop_fused_runs.hpp"
#include "vm/loop_operator_steps.hpp"
#include "vm/loop_pattern_steps.hpp"
#include "vm/loop_property_steps.hpp"
#include "vm/loop_registers.hpp"

namespace quindle::vm {

using base::kFramesLost;
using base::kInstructionBudgetExhausted;
using base::limit_error;
using base::number_to_key_text;
using base::runtime_error;
using bytecode::Opcode;

using runtime::Frame;
using runtime::Value;

// Defined here, in the loop's translation unit, so that the loop's plain cases inline them.
std::string property_name_text(const bytecode::PropertyName& name) {
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, bytecode::PropertyName::Number>) {
          return number_to_key_text(node.value);
        } else {
          return node.value;
        }
      },
      name.node);
}

bool is_truthy(const Value& value) {
  switch (value.tag()) {
    case runtime::ValueTag::Undefined:
    case runtime::ValueTag::Null:
      return false;
    case runtime::ValueTag::Bool:
      return value.as_bool();
    case runtime::ValueTag::Number: {
      double d = value.as_number();
      return d != 0 && !std::isnan(d);
    }
    case runtime::ValueTag::String:
      return !value.text().empty();
    case runtime::ValueTag::BigInt:
      return !value.as_bigint().magnitude().empty();
    default:
      return true;
  }
}

// The Return instruction: the frame's top value (undefined on an empty stack) delivered, in place
// to a script frame below, through return_from_frame otherwise.
Result<StepResult> run_return(Runtime& runtime) {
  if (return_in_place(runtime)) return StepResult{};
  Frame& frame = runtime.frames.back();
  Value value;
  if (!frame.stack.empty()) {
    value = std::move(frame.stack.back());
    frame.stack.pop_back();
  }
  return return_from_frame(runtime, std::move(value));
}

namespace {

using bytecode::DecodedInstruction;
using bytecode::DecodedOp;

// The instructions the loop completes without evaluating the collection trigger (alone or inside
// a fused run): none may be one it is evaluated before.
constexpr Opcode kFastPathOpcodes[] = {
    Opcode::PushUndefined,
    Opcode::PushNull,
    Opcode::PushBool,
    Opcode::PushNumber,
    Opcode::LoadSlot,
    Opcode::StoreSlot,
    Opcode::StoreSlotDiscard,
    Opcode::Binary,
    Opcode::Update,
    Opcode::Pop,
    Opcode::Dup,
    Opcode::Dup2,
    Opcode::PopEnv,
    Opcode::Jump,
    Opcode::JumpIfFalse,
    Opcode::JumpIfTrue,
    Opcode::PushHandler,
    Opcode::PopHandler,
    Opcode::LoadSlotLoadSlotGetPropComputed,
    Opcode::GetPropComputed,
    Opcode::PatternArrayIndex,
    Opcode::LoadSlotGetPropStatic,
    Opcode::GetPropStatic,
    Opcode::PushString,
    Opcode::Unary,
    Opcode::EnterFinally,
    Opcode::ContinuePending,
    Opcode::PushPendingJump,
    Opcode::PushPendingReturn,
    Opcode::PushPendingThrow,
    Opcode::Throw,
    Opcode::BeginCatch,
    Opcode::LoadName,
    Opcode::LoadGlobal,
    Opcode::IteratorNext,
    Opcode::LoadSlotDupGetPropStatic,
    Opcode::DupGetPropStatic,
    Opcode::JumpIfNullish,
};
constexpr bool fast_path_never_allocates() {
  for (Opcode opcode : kFastPathOpcodes) {
    if (may_allocate(opcode)) return false;
  }
  return true;
}
static_assert(fast_path_never_allocates());

// The allocating instructions the loop completes itself: each evaluates the collection trigger
// first, and leaves the instruction to the general path when it fires (the general path then
// collects before it) or when what it allocates does not fit the limits without a collection.
constexpr Opcode kTriggeredFastPathOpcodes[] = {
    Opcode::PushEnv,
    Opcode::DeclareName,
    Opcode::InitializePattern,
    Opcode::MakeArray,
    Opcode::MakeObject,
    Opcode::MakeClosure,
    Opcode::SetPropStatic,
    Opcode::SetPropStaticDiscard,
    Opcode::SetPropComputed,
    Opcode::SetPropComputedDiscard,
    Opcode::CopyDataProperties,
    Opcode::Call,
    Opcode::CreateIterator,
};
constexpr bool triggered_fast_paths_may_allocate() {
  for (Opcode opcode : kTriggeredFastPathOpcodes) {
    if (!may_allocate(opcode)) return false;
  }
  return true;
}
static_assert(triggered_fast_paths_may_allocate());

// The instructions the loop completes itself when their operands are the plain case: constants,
// block environments and declarations, string literals, slot loads and stores whose cell is reached
// directly, number arithmetic and comparisons, unary operators, array element reads, jumps, stack
// shuffles, exception handlers, global reads, and the finally completions and throws that stay
// in the frame.
// Returns false, having changed nothing, when the instruction must go to the general path (every
// other case, and every case that fails, so that errors, their texts and spans come from one
// place). Every case here is listed in kFastPathOpcodes or kTriggeredFastPathOpcodes.
[[gnu::always_inline]] inline bool run_plain(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction& r, DecodedOp op,
                                             LoopRegisters& regs, const CodeInView& code,
                                             std::uint64_t site) {
  switch (op) {
    case DecodedOp::PushUndefined:
      frame.stack.emplace_back();
      return true;
    case DecodedOp::PushNull:
      frame.stack.push_back(Value::null());
      return true;
    case DecodedOp::PushBool:
      frame.stack.push_back(Value::boolean(r.flag != 0));
      return true;
    case DecodedOp::PushNumber:
      frame.stack.push_number(r.number);
      return true;
    case DecodedOp::LoadSlot: {
      const Value* value = chain_slot_value(runtime, frame, regs, r.a, r.b);
      if (value == nullptr) return false;
      frame.stack.push_back(*value);
      return true;
    }
    case DecodedOp::LoadSlotLoadSlotGetPropComputed: {
      // An array element at a number index, both operands read straight from their cells.
      const Value* key = chain_slot_value(runtime, frame, regs, r.a & 0xFFFFu, r.b >> 32);
      if (key == nullptr) return false;
      const Value* object = chain_slot_value(runtime, frame, regs, r.a >> 16, r.b & 0xFFFFFFFFu);
      if (object == nullptr) return false;
      if (object->is_array()) {
        // The element is copied from the array straight onto the stack.
        if (!key->is_number()) return false;
        const std::uint64_t index = number_element_index(key->as_number());
        if (index == kNoElementIndex) return false;
        const runtime::ArrayObject* array = runtime.arrays.get(object->as_array());
        if (array == nullptr) return false;
        count_computed_read(runtime);
        if (const Value* element = array_element_at(*array, index)) {
          frame.stack.push_back(*element);
        } else {
          frame.stack.emplace_back();
        }
        return true;
      }
      if (object->is_object()) return text_key_read_pushed(runtime, frame.stack, *object, *key);
      auto element = array_index_fast_read(runtime, *object, *key);
      if (!element) return false;
      count_computed_read(runtime);
      frame.stack.push_back(std::move(*element));
      return true;
    }
    case DecodedOp::GetPropComputed: {
      // [array, number index] -> element.
      const std::size_t size = frame.stack.size();
      if (size < 2) return false;
      const Value& receiver = frame.stack[size - 2];
      if (receiver.is_array()) {
        // The element is copied from the array over the array's value (a key, which holds no
        // record alive by itself). Neither the array's value nor the number key owns storage:
        // both go without a release.
        const Value& key = frame.stack[size - 1];
        if (!key.is_number()) return false;
        const std::uint64_t index = number_element_index(key.as_number());
        if (index == kNoElementIndex) return false;
        const runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
        if (array == nullptr) return false;
        count_computed_read(runtime);
        frame.stack.cut_owning_nothing(1);
        if (const Value* element = array_element_at(*array, index)) {
          frame.stack.replace_top_owning_nothing(*element);
        } else {
          frame.stack.back().overwrite_owning_nothing(runtime::ValueTag::Undefined, 0);
        }
        return true;
      }
      if (receiver.is_object()) return text_key_read_in_place(runtime, frame.stack);
      auto element = array_index_fast_read(runtime, frame.stack[size - 2], frame.stack[size - 1]);
      if (!element) return false;
      count_computed_read(runtime);
      frame.stack.pop_back();
      frame.stack.back() = std::move(*element);
      return true;
    }
    case DecodedOp::PatternArrayIndex: {
      // [live array] -> element at the pattern's index (undefined past the end), read in
      // place; every other source goes to the general path.
      if (frame.stack.empty() || !frame.stack.back().is_array()) return false;
      const runtime::ArrayObject* array = runtime.arrays.get(frame.stack.back().as_array());
      if (array == nullptr) return false;
      Value element = r.b < array->elements.size() ? array->elements[r.b].value_or_undefined()
                                                   : Value::undefined();
      frame.stack.back() = std::move(element);
      return true;
    }
    case DecodedOp::LoadSlotGetPropStatic: {
      // binding.name answered by the site's records (the Executor's first step, counted the
      // same way); a miss has changed nothing and goes to the general path.
      const Value* object = chain_slot_value(runtime, frame, regs, r.a, r.b);
      if (object == nullptr) return false;
      const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
      if (i == nullptr) return false;
      if (object->is_string()) return load_string_length(runtime, frame.stack, *object, i->name);
      if (!put_cached_member(runtime, *object, i->name, runtime::CodeSite{code.function_id, site},
                             [&frame](auto&& member) {
                               frame.stack.push_back(std::forward<decltype(member)>(member));
                             })) {
        return false;
      }
      count_static_read(runtime);
      return true;
    }
    case DecodedOp::GetPropStatic: {
      if (frame.stack.empty()) return false;
      const auto* i = code.instructions[site].get_if<ins::GetPropStatic>();
      if (i == nullptr) return false;
      // The member is copied before it replaces the receiver on the stack.
      if (!put_cached_member(runtime, frame.stack.back(), i->name,
                             runtime::CodeSite{code.function_id, site}, [&frame](auto&& member) {
                               Value value = std::forward<decltype(member)>(member);
                               frame.stack.back() = std::move(value);
                             })) {
        return false;
      }
      count_static_read(runtime);
      return true;
    }
    case DecodedOp::StoreSlot:
    case DecodedOp::StoreSlotDiscard:
      return store_slot(runtime, frame, regs, r, op == DecodedOp::StoreSlot);
    case DecodedOp::Binary: {
      const std::size_t size = frame.stack.size();
      if (size < 2) return false;
      NumberOrBoolean result;
      if (frame.stack[size - 2].is_number() && frame.stack[size - 1].is_number()) {
        // Two numbers own no storage: the result is written over the left one by its tag, and
        // the right one goes without a release.
        if (!number_operator(static_cast<frontend::BinaryOperator>(r.sub),
                             frame.stack[size - 2].as_number(), frame.stack[size - 1].as_number(),
                             result)) {
          return false;
        }
        frame.stack.cut_owning_nothing(1);
        result.write_over(frame.stack.back());
        return true;
      }
      if (!plain_binary(r.sub, frame.stack[size - 2], frame.stack[size - 1], result)) {
        // A string followed by a string or a number: concatenated in place (no heap record).
        return static_cast<frontend::BinaryOperator>(r.sub) == frontend::BinaryOperator::Add &&
               concatenate_top_in_place(frame.stack);
      }
      frame.stack[size - 2] = result.to_value();
      frame.stack.pop_back();
      return true;
    }
    case DecodedOp::Update: {
      if (frame.stack.empty() || !frame.stack.back().is_number()) return false;
      const bool increment =
          static_cast<bytecode::UpdateOperator>(r.sub) == bytecode::UpdateOperator::Increment;
      frame.stack.back().overwrite_number(frame.stack.back().as_number() +
                                          (increment ? 1.0 : -1.0));
      return true;
    }
    case DecodedOp::Pop:
      if (!frame.stack.empty()) frame.stack.pop_back();
      return true;
    case DecodedOp::Dup:
      if (frame.stack.empty()) return false;
      frame.stack.push_back(Value(frame.stack.back()));
      return true;
    case DecodedOp::Dup2: {
      // The object and key of a compound assignment to a computed member, kept for its write.
      const std::size_t size = frame.stack.size();
      if (size < 2) return false;
      Value object(frame.stack[size - 2]);
      Value key(frame.stack[size - 1]);
      frame.stack.push_back(std::move(object));
      frame.stack.push_back(std::move(key));
      return true;
    }
    case DecodedOp::PushEnv:
      return push_env(runtime, frame, regs);
    case DecodedOp::DeclareName:
      return declare_name(runtime, frame, regs, r);
    case DecodedOp::InitializePattern:
      return initialize_pattern(runtime, frame, regs, r);
    case DecodedOp::PopEnv:
      return pop_env(frame, regs);
    case DecodedOp::PushHandler: {
      std::optional<std::uint64_t> catch_target;
      std::optional<std::uint64_t> finally_target;
      if (r.flag & bytecode::kHandlerHasCatch) catch_target = r.a;
      if (r.flag & bytecode::kHandlerHasFinally) finally_target = r.b;
      frame.handlers.push_back(runtime::ExceptionHandler{
          catch_target, finally_target, frame.env, frame.scope_stack.size(), frame.stack.size()});
      return true;
    }
    case DecodedOp::PopHandler:
      if (frame.handlers.empty()) return false;
      frame.handlers.pop_back();
      return true;
    case DecodedOp::Jump:
      regs.ip = r.b;  // within the records (see decode_code)
      return true;
    case DecodedOp::JumpIfFalse:
      if (frame.stack.empty()) return false;
      if (!is_truthy(frame.stack.back())) regs.ip = r.b;
      return true;
    case DecodedOp::JumpIfTrue:
      if (frame.stack.empty()) return false;
      if (is_truthy(frame.stack.back())) regs.ip = r.b;
      return true;
    case DecodedOp::JumpIfNullish:
      if (frame.stack.empty()) return false;
      if (frame.stack.back().is_nullish()) regs.ip = r.b;
      return true;
    case DecodedOp::PushString:
      return push_string(frame.stack, code, site);
    case DecodedOp::Unary:
      return unary(runtime, frame.stack, code, site);
    case DecodedOp::EnterFinally:
      return enter_finally(frame, code, site);
    case DecodedOp::ContinuePending:
      return continue_pending(frame, regs);
    case DecodedOp::PushPendingJump:
      return push_pending_jump(frame, code, site);
    case DecodedOp::PushPendingReturn:
      return push_pending_value<runtime::ReturnCompletion>(frame, site);
    case DecodedOp::PushPendingThrow:
      return push_pending_value<runtime::ThrowCompletion>(frame, site);
    case DecodedOp::Throw:
      return throw_in_frame(frame, regs);
    case DecodedOp::BeginCatch:
      return begin_catch(frame);
    case DecodedOp::LoadName:
      return load_name_at_site(runtime, frame, *regs.chain, r, code.function_id, site);
    case DecodedOp::LoadGlobal:
      return load_global_in_place(runtime, frame, code, site);
    case DecodedOp::MakeArray:
      return make_array_from_stack(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::PatternArrayRest:
      return pattern_array_rest_in_place(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::MakeObject:
      return make_object_from_stack(runtime, frame, *regs.trigger, code, r, site);
    case DecodedOp::PatternObjectRest:
      return pattern_object_rest_in_place(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::IteratorNext:
      return step_array_iterator_in_place(runtime, frame.stack);
    case DecodedOp::CreateIterator:
      return create_iterator_in_place(runtime, frame.stack, *regs.trigger);
    case DecodedOp::SetPropStatic:
      return set_prop_static<ins::SetPropStatic>(runtime, frame, regs, code, site);
    case DecodedOp::SetPropStaticDiscard:
      return set_prop_static<ins::SetPropStaticDiscard>(runtime, frame, regs, code, site);
    case DecodedOp::SetPropComputed:
      return set_element(runtime, frame, regs, true);
    case DecodedOp::SetPropComputedDiscard:
      return set_element(runtime, frame, regs, false);
    case DecodedOp::LoadSlotDupGetPropStatic:
      return load_slot_dup_get_prop_static(runtime, frame, regs, code, site);
    case DecodedOp::DupGetPropStatic:
      return dup_get_prop_static(runtime, frame, code, site);
    case DecodedOp::Call:
      if (math_call_in_place(runtime, frame.stack, r, *regs.trigger)) return true;
      return builtin_callee_on_top(frame.stack) &&
             call_builtin_in_place(runtime, frame, *regs.trigger, regs.ip, r);
    case DecodedOp::MakeClosure:
      return make_arrow_closure(runtime, frame, *regs.trigger, *regs.chain, code, site);
    case DecodedOp::LoadSlotPushNumberBinary:
      return load_slot_push_number_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::LoadSlotLoadSlotBinary:
      return load_slot_load_slot_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::PushNumberBinary:
      return push_number_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::LoadSlotBinary:
      return load_slot_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::JumpIfFalsePop:
      return jump_if_false_pop(frame, &r, site, regs);
    case DecodedOp::StepSlot:
      return step_slot<false>(runtime, frame, &r, site, regs);
    case DecodedOp::LoadSlotPush:
      return load_slot_push(runtime, frame, &r, site, regs);
    case DecodedOp::BinaryThen:
      return binary_then(runtime, frame, &r, site, regs, code);
    case DecodedOp::DeclareNameInitialize:
      return declare_name_initialize<false>(runtime, frame, &r, site, regs);
    case DecodedOp::PushEnvDeclare:
      return push_env_declare(runtime, frame, &r, site, regs);
    case DecodedOp::PopEnvStepSlot:
      return pop_env_step_slot(runtime, frame, &r, site, regs);
    case DecodedOp::PopEnvJump:
      return pop_env_jump(frame, &r, regs);
    case DecodedOp::DupLoadSlotBinary:
      return dup_binary<true>(runtime, frame, &r, site, regs, code);
    case DecodedOp::DupPushNumberBinary:
      return dup_binary<false>(runtime, frame, &r, site, regs, code);
    case DecodedOp::SwitchCases:
      return take_run(switch_cases(runtime, frame, &r, site, regs.left, regs.chain), regs);
    case DecodedOp::PopJump:
      return pop_jump(frame, &r, regs);
    case DecodedOp::IteratorNextJumpPop:
      return take_run(
          iterator_next_jump_pop<false>(runtime, frame, &r, site, regs.left, regs.chain), regs);
    case DecodedOp::LoadSlotIteratorNextJumpPop:
      return take_run(
          iterator_next_jump_pop<true>(runtime, frame, &r, site, regs.left, regs.chain), regs);
    case DecodedOp::PatternTemporary:
      return declare_temporary(runtime, frame, &r, site, regs);
    case DecodedOp::PatternElements:
      return take_run(pattern_elements(runtime, frame, &r, site, code, regs.left, regs.chain,
                                       regs.trigger),
                      regs);
    case DecodedOp::LoadSlotGetPropComputed:
      return load_slot_get_element(runtime, frame, &r, site, regs);
    case DecodedOp::StepSlotKeep:
      return step_slot_value<true>(runtime, frame, &r, site, regs);
    case DecodedOp::StepSlotValue:
      return step_slot_value<false>(runtime, frame, &r, site, regs);
    case DecodedOp::ElementCompound:
      return take_run(element_compound(runtime, frame, &r, site, regs.chain, regs.left, regs.trigger),
                      regs);
    case DecodedOp::MemberUpdate:
      return take_run(
          member_update(runtime, frame, &r, site, code, regs.left, regs.chain, regs.trigger), regs);
    case DecodedOp::GetPropStaticBinary:
    case DecodedOp::GetPropStaticPairBinary:
    case DecodedOp::LoadSlotGetPropStaticBinary:
      return take_run(
          property_run(runtime, frame, &r, site, code, regs.left, regs.chain, regs.trigger), regs);
    default:
      return false;
  }
}

// Why run_fast_paths handed the frame back to the loop around it.
enum class FastOutcome : std::uint8_t {
  General,      // the instruction at ip - 1 (charged) takes the general path
  OutOfBudget,  // the instruction at ip - 1 exhausted the budget
  Cancelled,    // cancellation was requested before the instruction at ip
  OutOfRange,   // ip is past the function's code
  FrameLeft,    // a call or return in place left a top frame the loop does not take up
};

// The chain of a frame that the loop takes up at its environment: the one the frame kept when it
// still holds that environment (a call's frame starts with its records resolved), else one
// started over there.
[[gnu::always_inline]] inline runtime::EnvChain& start_frame_chain(Frame& frame) {
  runtime::EnvChain& chain = frame.env_chain;
  if (!chain.holds(frame.env)) chain.reset(frame.env);
  return chain;
}

// The byte length of the frames, which a switch measures against that of the base frames.
[[gnu::always_inline]] inline std::size_t frames_left_bytes(const Runtime& runtime) {
  const Frame* const frames = runtime.frames.data();
  return static_cast<std::size_t>(reinterpret_cast<const char*>(frames + runtime.frames.size()) -
                                  reinterpret_cast<const char*>(frames));
}

// A cancellation that is never requested, read where the runtime has none, so that the loop
// reads one flag before every instruction.
constinit const std::atomic<bool> kNeverCancelled{false};

// The cancellation flag the loop reads: the runtime's, or one never set where it has none.
[[gnu::always_inline]] inline const std::atomic<bool>* loop_cancellation(const Runtime& runtime) {
  const std::atomic<bool>* cancellation = runtime.cancellation.get();
  return cancellation != nullptr ? cancellation : &kNeverCancelled;
}

// The code of the running function, and of the one the loop ran before it: a call's return, or
// the next call of the same callee, finds its code at hand.
struct LoopCode {
  CodeInView view;
  const DecodedInstruction* records;
  // The instruction count: the End record's index.
  std::uint64_t size;
  CodeInView other_view{nullptr, UINT64_MAX};
  const DecodedInstruction* other_records = nullptr;
  std::uint64_t other_size = 0;

  static LoopCode of(const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
    const std::vector<bytecode::Instruction>& code = program.functions[function_id].code;
    return LoopCode{CodeInView{code.data(), function_id},
                    bytecode::decoded_code(program, function_id), code.size()};
  }
  // Makes function `function_id` the running one when it is below `function_count` (the
  // program's), else changes nothing and answers false. The running function is in range, so
  // that a frame of it (a recursive call, a return to the caller of the same function) is taken
  // up with one compare.
  [[gnu::always_inline]] bool take_up_in_range(const bytecode::BytecodeProgram& program,
                                               std::uint64_t function_id,
                                               std::size_t function_count) {
    if (function_id == view.function_id) [[likely]]
      return true;
    if (function_id >= function_count) return false;
    take_up_other(program, function_id);
    return true;
  }
  // Makes function `function_id` (in range) the running one.
  void take_up(const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
    if (function_id == view.function_id) return;
    take_up_other(program, function_id);
  }
  // take_up() of a function that is not the running one.
  [[gnu::always_inline]] void take_up_other(const bytecode::BytecodeProgram& program,
                                            std::uint64_t function_id) {
    if (function_id == other_view.function_id) {
      std::swap(other_view, view);
      std::swap(other_records, records);
      std::swap(other_size, size);
      return;
    }
    other_view = view;
    other_records = records;
    other_size = size;
    const LoopCode taken = of(program, function_id);
    view = taken.view;
    records = taken.records;
    size = taken.size;
  }
};

// Runs the frame's instructions for as long as the loop completes them itself: each step
// charges one unit of the budget for the instruction at ip, then completes the fused run there
// or the instruction alone when it is the plain case; the cancellation is read before every
// step but the first. A plain call or return switches frames here (call_in_place,
// return_in_place, continue_return_in_place) and goes on with the new top frame as the loop
// around would, with the frame's ip and the instruction count stored first; it leaves with
// FrameLeft where the loop would stop after that switch (the frames down to `base_depth`, a
// function out of range). Flattened
// (everything it calls inlined: slot-map lookups, value moves, stack pushes) and kept out of
// line, so that the loop around it stays small; the registers stay in locals until it returns.
// The fetch needs no bounds check: ip starts within the records, and every step leaves it there
// (a decoded jump's target is checked by the decoder, others by go_to); the End record stops the
// loop.
[[gnu::noinline, gnu::flatten]] FastOutcome run_fast_paths(
    Runtime& runtime, const bytecode::BytecodeProgram& program, Frame*& running,
    LoopCode& loop_code, LoopRegisters& registers, const std::atomic<bool>& cancellation,
    std::size_t base_depth) {
  LoopRegisters regs = registers;
  LoopCode code = loop_code;
  Frame* frame = running;
  // Where the state goes back to once the loop returns: kept in memory while it runs, so that
  // the registers go to the loop's own state.
  LoopRegisters* volatile registers_out = &registers;
  LoopCode* volatile code_out = &loop_code;
  Frame** volatile running_out = &running;
  regs.chain = &start_frame_chain(*frame);
  regs.size = code.size;
  regs.stray = 0;
  // The byte length of `base_depth` frames, against which a switch measures the frames left
  // without a division (no vector of frames reaches the largest one).
  const std::size_t base_bytes =
      base_depth > PTRDIFF_MAX / sizeof(Frame) ? SIZE_MAX : base_depth * sizeof(Frame);
  // The program does not change while the loop runs.
  const std::size_t function_count = program.functions.size();
  FastOutcome outcome;
  if (regs.ip > code.size) [[unlikely]] {
    outcome = FastOutcome::OutOfRange;
    goto out;
  }
  for (;;) {
    const std::uint64_t site = regs.ip;
    regs.ip = site + 1;
    const DecodedInstruction& record = code.records[site];
    DecodedOp op = record.op;
    // One unit taken, by a subtraction whose borrow tells that none was left (the count then
    // goes back to zero).
    if (__builtin_sub_overflow(regs.left, 1, &regs.left)) [[unlikely]] {
      regs.left = 0;
      // The End record stops the loop uncharged.
      if (op == DecodedOp::End) {
        regs.ip = site;
        outcome = FastOutcome::OutOfRange;
        break;
      }
      if (!regs.charge()) {
        outcome = FastOutcome::OutOfBudget;
        break;
      }
    }
  dispatch:
    if (!run_plain(runtime, *frame, record, op, regs, code.view, site)) [[unlikely]] {
      if (op >= bytecode::kFirstFusedOp) {
        if (op == DecodedOp::End) {
          ++regs.left;  // charged above from a nonzero count
          regs.ip = site;
          outcome = FastOutcome::OutOfRange;
          break;
        }
        // A fused run that is not the plain case: its first instruction alone, charged above.
        op = static_cast<DecodedOp>(record.base);
        goto dispatch;
      }
      regs.ip = site + 1;
      outcome = FastOutcome::General;
      if (op != DecodedOp::Call && op != DecodedOp::Return && op != DecodedOp::ContinuePending) {
        // A read or write the plain step did not answer, tried again (see
        // retry_before_general_step).
        if ((op == DecodedOp::GetPropComputed || op == DecodedOp::GetPropStatic ||
             op == DecodedOp::LoadSlotGetPropStatic ||
             op == DecodedOp::LoadSlotLoadSlotGetPropComputed ||
             op == DecodedOp::DupGetPropStatic || op == DecodedOp::LoadSlotDupGetPropStatic ||
             op == DecodedOp::SetPropStatic || op == DecodedOp::SetPropStaticDiscard ||
             op == DecodedOp::SetPropComputed || op == DecodedOp::SetPropComputedDiscard) &&
            retry_before_general_step(runtime, *frame, record, op, code.view, site, regs.chain,
                                      regs.trigger)) {
          // Completed: on to the cancellation read before the next instruction.
          goto completed;
        }
        if (op == DecodedOp::CopyDataProperties || op == DecodedOp::ArrayExtend) {
          // A spread the loop makes itself charges its keys or elements from the units left.
          const std::uint64_t charged = spread_before_general_step(
              runtime, *frame, *regs.trigger, regs.left, op == DecodedOp::ArrayExtend);
          if (charged != kNotSpread) {
            regs.left -= charged;
            goto completed;
          }
        }
        break;
      }
      // A call reads the frame's true ip and the runtime's count. A return (a Return, or the end
      // of a finally block that returns) reads neither, and leaves the count as it was: it is
      // stored only where the loop leaves with the frames switched (the loop around stores both
      // for every other outcome).
      const bool calling = op == DecodedOp::Call;
      if (calling) {
        frame->ip = regs.ip;
        runtime.instruction_counter = regs.counter();
      }
      const bool switched = calling ? call_in_place(runtime, record, *regs.trigger)
                            : op == DecodedOp::Return ? return_in_place(runtime)
                                                      : continue_return_in_place(runtime);
      if (!switched) break;
      // The new top frame is taken up as the loop around takes it up after a switch.
      if (frames_left_bytes(runtime) <= base_bytes) {
        if (!calling) runtime.instruction_counter = regs.counter();
        outcome = FastOutcome::FrameLeft;
        break;
      }
      frame = &runtime.frames.back();
      if (!code.take_up_in_range(program, frame->function_id, function_count)) [[unlikely]] {
        if (!calling) runtime.instruction_counter = regs.counter();
        outcome = FastOutcome::FrameLeft;
        break;
      }
      if (calling) {
        // The budget is the one the loop started with (limits do not change while it runs).
        regs.restart(frame->ip, runtime.instruction_counter);
      } else {
        // A return leaves the count as it was, so that taking it up from the runtime
        // (LoopRegisters::restart) would leave the units left and the end as they are: only the
        // ip is the caller's. No stray target is kept: one is followed at once by the End
        // record, never by a return.
        regs.ip = frame->ip;
      }
      regs.chain = &start_frame_chain(*frame);
      regs.size = code.size;
      if (cancellation.load(std::memory_order_relaxed)) [[unlikely]] {
        outcome = FastOutcome::Cancelled;
        break;
      }
      if (regs.ip > code.size) [[unlikely]] {
        outcome = FastOutcome::OutOfRange;
        break;
      }
      continue;
    }
  completed:
    if (cancellation.load(std::memory_order_relaxed)) [[unlikely]] {
      outcome = FastOutcome::Cancelled;
      break;
    }
  }
out:
  // A stray target is followed at once by the End record (or a cancellation before it).
  if (regs.stray != 0) [[unlikely]]
    regs.ip = regs.stray;
  regs.chain = nullptr;
  *registers_out = regs;
  *code_out = code;
  *running_out = frame;
  return outcome;
}

// run_interpreter_loop's loop from the end of a pass of run_fast_paths over `frame` that did
// not leave the frames switched (`outcome` is not FrameLeft): the state written back, the
// instruction taken on its full path, and the loop going on with the top frame as the drivers'
// next call would. Inlined into run_interpreter_loop; the nested runs' common pass ends before
// it, and takes it out of line (continue_loop_out_of_line).
[[gnu::always_inline]] inline Result<StepResult> continue_loop(Runtime& runtime,
                                                   const bytecode::ProgramRef& program,
                                                   runtime::GcTrigger& trigger,
                                                   std::size_t base_depth, Frame* frame,
                                                   LoopCode& code, LoopRegisters& regs,
                                                   const std::atomic<bool>* cancellation,
                                                   FastOutcome outcome) {
  const auto write_back = [&] {
    frame->ip = regs.ip;
    runtime.instruction_counter = regs.counter();
  };
  for (;;) {
    write_back();
    if (outcome == FastOutcome::Cancelled) return StepResult{};
    if (outcome == FastOutcome::OutOfRange)
      return runtime_error("instruction pointer out of range");
    if (outcome == FastOutcome::OutOfBudget) return limit_error(kInstructionBudgetExhausted);
    const std::uint64_t site = regs.ip - 1;
    const Opcode opcode = code.records[site].base;
    const bytecode::Instruction& instruction = code.view.instructions[site];
    const std::uint64_t function_id = code.view.function_id;
    // A call or return that run_fast_paths did not take in place takes its full path.
    auto step = opcode == Opcode::Call ? run_call(runtime, instruction, function_id, site, trigger)
                : opcode == Opcode::Return ? run_return(runtime)
                : opcode == Opcode::ContinuePending
                    ? run_continue_pending(runtime, instruction, function_id, site, trigger)
                    : run_general_path(runtime, instruction, function_id, site, trigger);
    if (!step || !std::holds_alternative<std::monostate>(*step)) return step;
    // Calls, returns, throws and nested callback runs may push, pop or move frames, and may
    // move the whole runtime. With frames above the base left, the drivers would only call
    // the loop again for the top one: it goes on with that frame here.
    const std::size_t depth = runtime.frames.size();
    if (depth == 0 || depth <= base_depth) return StepResult{};
    frame = &runtime.frames.back();
    // A function out of range is reported by the next call, after the drivers' own read of the
    // cancellation.
    if (frame->function_id >= program->functions.size()) return StepResult{};
    code.take_up(*program, frame->function_id);
    regs = LoopRegisters::start(frame->ip, runtime.instruction_counter,
                                runtime.limits.instruction_budget, &trigger);
    cancellation = loop_cancellation(runtime);
    // The drivers read the cancellation before every instruction; a request seen here hands
    // the next instruction back to them, so that they report it as they always have.
    if (cancellation->load(std::memory_order_relaxed)) {
      write_back();
      return StepResult{};
    }
    outcome = run_fast_paths(runtime, *program, frame, code, regs, *cancellation, base_depth);
    // The switch stored the frames' state; with no frame to take up, the drivers go on.
    if (outcome == FastOutcome::FrameLeft) return StepResult{};
  }
}

[[gnu::noinline]] Result<StepResult> continue_loop_out_of_line(
    Runtime& runtime, const bytecode::ProgramRef& program, runtime::GcTrigger& trigger,
    std::size_t base_depth, Frame* frame, LoopCode& code, LoopRegisters& regs,
    const std::atomic<bool>* cancellation, FastOutcome outcome) {
  return continue_loop(runtime, program, trigger, base_depth, frame, code, regs, cancellation,
                       outcome);
}

}  // namespace

Result<StepResult> run_interpreter_loop(Runtime& runtime, const bytecode::ProgramRef& program,
                                        runtime::GcTrigger& trigger, std::size_t base_depth) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame* frame = &runtime.frames.back();
  if (!program || frame->function_id >= program->functions.size()) {
    return runtime_error("instruction pointer out of range");
  }
  // Limits do not change while the loop runs: the trigger's thresholds are made for them here.
  trigger.prepare(runtime.limits);
  // The running function: switched, with the frame, after every call and return.
  LoopCode code = LoopCode::of(*program, frame->function_id);
  auto regs = LoopRegisters::start(frame->ip, runtime.instruction_counter,
                                   runtime.limits.instruction_budget, &trigger);
  const std::atomic<bool>* cancellation = loop_cancellation(runtime);
  const FastOutcome outcome =
      run_fast_paths(runtime, *program, frame, code, regs, *cancellation, base_depth);
  // The switch stored the frames' state; with no frame to take up, the drivers go on.
  if (outcome == FastOutcome::FrameLeft) return StepResult{};
  return continue_loop(runtime, program, trigger, base_depth, frame, code, regs, cancellation,
                       outcome);
}

bool run_callback_pass(Runtime& runtime, const bytecode::ProgramRef& program,
                       runtime::GcTrigger& trigger, std::size_t base_depth, NestedRunCode& kept,
                       std::optional<Result<StepResult>>& rest) {
  Frame* frame = runtime.frames.empty() ? nullptr : &runtime.frames.back();
  if (frame == nullptr || !program || frame->function_id >= program->functions.size())
      [[unlikely]] {
    rest.emplace(run_interpreter_loop(runtime, program, trigger, base_depth));
    return false;
  }
  // The callee's code as the loop takes it up (LoopCode::of), kept from the last call of it.
  const std::uint64_t function_id = frame->function_id;
  LoopCode code{CodeInView{kept.instructions, function_id}, kept.records, kept.size};
  if (kept.function_id != function_id || kept.program != program.get()) [[unlikely]] {
    code = LoopCode::of(*program, function_id);
    kept = NestedRunCode{program.get(), code.view.instructions, function_id, code.records,
                         code.size};
  }
  auto regs = LoopRegisters::start(frame->ip, runtime.instruction_counter,
                                   runtime.limits.instruction_budget, &trigger);
  const std::atomic<bool>* cancellation = loop_cancellation(runtime);
  const FastOutcome outcome =
      run_fast_paths(runtime, *program, frame, code, regs, *cancellation, base_depth);
  if (outcome == FastOutcome::FrameLeft) [[likely]]
    return runtime.frames.size() <= base_depth;
  rest.emplace(continue_loop_out_of_line(runtime, program, trigger, base_depth, frame, code, regs,
                                         cancellation, outcome));
  return false;
}

}  // namespace quindle::vm
