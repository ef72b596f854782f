// The general path of an instruction: the Executor, which carries out any instruction on the
// running frame and words every failure, and the routines the dispatch loop hands an
// instruction to when it does not complete it itself. The Executor's steps are defined by
// family: executor.cpp (values, bindings, operators, records), executor_properties.cpp,
// executor_control.cpp (handlers, jumps, finally completions) and executor_calls.cpp (calls and
// returns).
//
// Every step runs after the collection trigger (run_general_path evaluates it before the
// instructions that may allocate); a step that allocates keeps the values it still needs on the
// stack or in a root scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/instruction.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "vm/instruction_steps.hpp"
#include "vm/interpreter.hpp"

namespace quindle::vm {

/// Every instruction the loop does not complete itself: the collection trigger before the
/// instructions that may allocate, then the Executor on the full instruction. Out of line, so
/// that the loop around the fast paths stays small.
Result<StepResult> run_general_path(Runtime& runtime, const bytecode::Instruction& instruction,
                                    std::uint64_t function_id, std::uint64_t site,
                                    runtime::GcTrigger& trigger);
/// The Call instruction: the call of a closure with its operands on the stack, after the
/// collection trigger, taken without the general path's dispatch; every other call goes there.
Result<StepResult> run_call(Runtime& runtime, const bytecode::Instruction& instruction,
                            std::uint64_t function_id, std::uint64_t site,
                            runtime::GcTrigger& trigger);
/// ContinuePending whose completion is a return that leaves the frame (take_pending_return): the
/// frame returns the value as Return returns it. Every other ContinuePending the loop left takes
/// the general path.
Result<StepResult> run_continue_pending(Runtime& runtime, const bytecode::Instruction& instruction,
                                        std::uint64_t function_id, std::uint64_t site,
                                        runtime::GcTrigger& trigger);
/// The Return instruction (defined with the loop, which returns in place the same way).
Result<StepResult> run_return(Runtime& runtime);

/// The `count` topmost values in stack order (deepest first); with fewer values on the stack
/// fails with "stack underflow" and leaves the stack unchanged.
Result<std::vector<runtime::Value>> pop_stack_values(runtime::OperandStack& stack,
                                                     std::size_t count);

namespace ins = bytecode::ins;

// Executes one decoded instruction against the running frame.
class Executor {
 public:
  Executor(Runtime& runtime, std::uint64_t function_id, std::uint64_t site)
      : rt_(runtime), function_id_(function_id), site_(site) {}

  using Step = Result<StepResult>;

  // ---- Values, bindings, patterns, environments, records and operators (executor.cpp) ----
  Step operator()(const ins::PushUndefined&);
  Step operator()(const ins::PushNull&);
  Step operator()(const ins::PushBool&);
  Step operator()(const ins::PushNumber&);
  Step operator()(const ins::PushString&);
  Step operator()(const ins::PushRegExp&);
  Step operator()(const ins::LoadSlot&);
  Step operator()(const ins::LoadName&);
  Step operator()(const ins::LoadGlobal&);
  Step operator()(const ins::LoadGlobalObject&);
  Step operator()(const ins::StoreSlot&);
  Step operator()(const ins::StoreName&);
  Step operator()(const ins::StoreGlobal&);
  Step operator()(const ins::StoreSlotDiscard&);
  Step operator()(const ins::StoreNameDiscard&);
  Step operator()(const ins::StoreGlobalDiscard&);
  Step operator()(const ins::InitializePattern&);
  Step operator()(const ins::PushEnv&);
  Step operator()(const ins::PopEnv&);
  Step operator()(const ins::DeclareName&);
  Step operator()(const ins::MakeClosure&);
  Step operator()(const ins::MakeArray&);
  Step operator()(const ins::ArrayPush&);
  Step operator()(const ins::ArrayPushHole&);
  Step operator()(const ins::ArrayExtend&);
  Step operator()(const ins::MakeObject&);
  Step operator()(const ins::CopyDataProperties&);
  Step operator()(const ins::CreateIterator&);
  Step operator()(const ins::IteratorNext&);
  Step operator()(const ins::Unary&);
  Step operator()(const ins::Binary&);
  Step operator()(const ins::Update&);
  Step operator()(const ins::PatternArrayIndex&);
  Step operator()(const ins::PatternArrayRest&);
  Step operator()(const ins::PatternObjectRest&);
  Step operator()(const ins::Pop&);
  Step operator()(const ins::Dup&);
  Step operator()(const ins::Dup2&);
  Step operator()(const ins::PushBigInt&);

  // ---- Property reads and writes (executor_properties.cpp) ----
  Step operator()(const ins::LoadSlotGetPropStatic&);
  Step operator()(const ins::LoadSlotLoadSlotGetPropComputed&);
  Step operator()(const ins::LoadSlotDupGetPropStatic&);
  Step operator()(const ins::GetPropStatic&);
  Step operator()(const ins::GetPropComputed&);
  Step operator()(const ins::SetPropStatic&);
  Step operator()(const ins::SetPropComputed&);
  Step operator()(const ins::SetPropStaticDiscard&);
  Step operator()(const ins::SetPropComputedDiscard&);
  Step operator()(const ins::DupGetPropStatic&);

  // ---- Handlers, jumps and finally completions (executor_control.cpp) ----
  Step operator()(const ins::PushHandler&);
  Step operator()(const ins::PopHandler&);
  Step operator()(const ins::EnterFinally&);
  Step operator()(const ins::BeginCatch&);
  Step operator()(const ins::Throw&);
  Step operator()(const ins::PushPendingJump&);
  Step operator()(const ins::PushPendingReturn&);
  Step operator()(const ins::PushPendingThrow&);
  Step operator()(const ins::ContinuePending&);
  Step operator()(const ins::Jump&);
  Step operator()(const ins::JumpIfFalse&);
  Step operator()(const ins::JumpIfTrue&);
  Step operator()(const ins::JumpIfNullish&);

  // ---- Calls and returns (executor_calls.cpp) ----
  Step operator()(const ins::Call&);
  Step operator()(const ins::CallWithArray&);
  Step operator()(const ins::MapSetCounter&);
  Step operator()(const ins::SetAddDirect&);
  Step operator()(const ins::SetHasDirect&);
  Step operator()(const ins::Await&);
  Step operator()(const ins::Construct&);
  Step operator()(const ins::ConstructWithArray&);
  Step operator()(const ins::Return&);

 private:
  using Frame = runtime::Frame;
  using OperandStack = runtime::OperandStack;

  auto slot_store(std::uint64_t depth, std::uint64_t slot) {
    return [this, depth, slot](Value value) {
      if (const auto target = plain_store_target(rt_, env(), depth, slot, value); target.cell) {
        return runtime::write_cell(rt_, target.key, std::move(value));
      }
      return runtime::store_slot(rt_, env(), depth, slot, std::move(value));
    };
  }
  auto name_store(const std::string& name) {
    return [this, &name](Value value) {
      return runtime::store_name(rt_, env(), name, std::move(value));
    };
  }
  auto global_store(const std::string& name) {
    return
        [this, &name](Value value) { return runtime::store_global(rt_, name, std::move(value)); };
  }
  runtime::EnvKey env() { return rt_.frames.back().env; }
  // The live array on top of the stack that an array pattern reads, or null for every other
  // value (which the general path words the errors for).
  const runtime::ArrayObject* pattern_source_array() {
    const OperandStack& stack = frame().stack;
    if (stack.empty() || !stack.back().is_array()) return nullptr;
    return rt_.arrays.get(stack.back().as_array());
  }
  // The binding's value: straight from its cell when that is reached directly, else through
  // load_slot, which words every failure.
  Result<Value> slot_value(std::uint64_t depth, std::uint64_t slot) {
    if (const Value* direct = direct_slot_value(rt_, env(), depth, slot)) return *direct;
    return runtime::load_slot(rt_, env(), depth, slot);
  }

  Frame& frame() { return rt_.frames.back(); }
  Step next() { return StepResult{}; }
  Step push(Value value) {
    frame().stack.push_back(std::move(value));
    return StepResult{};
  }
  // Removes the top `count` values (the caller checked that they are there) and pushes `value`.
  Step replace_top(std::size_t count, Value value) {
    Frame& f = frame();
    for (std::size_t i = 1; i < count; ++i) f.stack.pop_back();
    f.stack.back() = std::move(value);
    return StepResult{};
  }
  // Removes the top `count` values (the caller checked that they are there).
  void discard_top(std::size_t count) {
    Frame& f = frame();
    for (std::size_t i = 0; i < count; ++i) f.stack.pop_back();
  }
  Step drop_top(std::size_t count) {
    discard_top(count);
    return StepResult{};
  }
  runtime::CodeSite read_site() const { return runtime::CodeSite{function_id_, site_}; }
  Result<Value> pop() {
    Frame& f = frame();
    if (f.stack.empty()) return base::runtime_error(base::kStackUnderflow);
    Value value = std::move(f.stack.back());
    f.stack.pop_back();
    return value;
  }
  Step jump(std::uint64_t target) {
    frame().ip = target;  // checked by the next fetch
    return StepResult{};
  }
  // A count operand larger than any stack fails as an underflow rather than wrapping.
  static std::size_t checked_count(std::uint64_t count) {
    return count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(count);
  }

  // Pops the value and stores it; a kept value is pushed back after a successful store.
  template <class F>
  Step store(bool keep, const F& write) {
    auto value = pop();
    QUINDLE_TRY(value);
    if (!keep) {
      QUINDLE_TRY(write(std::move(*value)));
      return next();
    }
    QUINDLE_TRY(write(*value));
    return push(std::move(*value));
  }

  // The computed write [array, index, value] of an element, done while its three operands stay
  // on the stack (rooted); false, having done nothing, for every other write.
  Result<bool> array_element_write();
  // map[key] = (map[key] ?? 0) + 1 with [map, key] on top of the stack.
  Status map_counter_update();
  // construct_builtin roots the popped arguments before anything allocates; the constructor is
  // a built-in (it owns nothing a collection could free) or is refused before any allocation.
  Step construct(const Value& callee, const std::vector<Value>& args);
  Step finish_call(std::vector<Value> args, const std::optional<std::string>& name, bool with_this,
                   bool optional);

  Runtime& rt_;
  std::uint64_t function_id_;
  std::uint64_t site_;
};

}  // namespace quindle::vm
