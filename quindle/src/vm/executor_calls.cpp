// The Executor's steps of calls and returns: calls of any callee, spread calls, the Map and Set
// method calls the compiler fused, await, construction and Return; with run_call, the loop's
// hand-over of a Call, and return_from_frame, which delivers a returned value to the frame
// below or to the driver.
#include "vm/executor.hpp"

#include "vm/collection_entries.hpp"
#include "vm/conversions.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"
#include "vm/native_work.hpp"

namespace quindle::vm {

using base::kFramesLost;
using base::kStackUnderflow;
using base::runtime_error;
using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

namespace {

// Whether `callee` is a function that call and apply hand their call to directly: a closure,
// or a builtin other than call, apply and bind (whose chains call_value unwraps).
bool direct_target(const Value& callee) {
  return callee.is_closure() ||
         (callee.is_builtin() && !calls_through_call_value(callee.builtin_id()));
}

// The array of the argument list of `target.apply(receiver, list)` on the running frame's
// stack (`argc` the Call's count, the stack known to hold the target, the callee and the
// arguments), in `array`: null for a call without a list or with a null or undefined one.
// False for a list that is not an array, whose error the general path words.
bool apply_list(const Runtime& runtime, std::size_t argc, const runtime::ArrayObject*& array) {
  const OperandStack& stack = runtime.frames.back().stack;
  array = nullptr;
  if (argc < 2) return true;
  const Value& list = stack[stack.size() - argc + 1];
  if (list.is_nullish()) return true;
  if (!list.is_array()) return false;
  array = runtime.arrays.get(list.as_array());
  return array != nullptr;
}

// The Call `target.call(receiver, ...args)` or `target.apply(receiver, list)` (`method`) of a
// closure or a builtin that call_closure_operands or call_builtin_operands takes
// (direct_target), with its operands rearranged in place on the running frame's stack into
// those of the call it makes, [receiver, target, arguments...], as call_value unwraps them:
// call's first argument (or undefined) as the receiver and the rest as the arguments; apply's
// first argument (or undefined) as the receiver and the elements of its list (holes as
// undefined, `array` as apply_list found it) as the arguments. The operands stay on the stack,
// which holds them, and no record is made. `argc` is the Call's count on entry and the count of
// the call made on return.
void unwrap_call_or_apply(Runtime& runtime, runtime::BuiltinFunctionId method, std::size_t& argc,
                          const runtime::ArrayObject* array) {
  OperandStack& stack = runtime.frames.back().stack;
  const std::size_t base = stack.size() - argc - 2;
  Value target = std::move(stack[base]);
  stack[base] = argc != 0 ? std::move(stack[base + 2]) : Value();
  stack[base + 1] = std::move(target);
  if (method == runtime::BuiltinFunctionId::FunctionCall) {
    if (argc != 0) {
      stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base + 2),
                  stack.begin() + static_cast<std::ptrdiff_t>(base + 3));
      --argc;
    }
    return;
  }
  // The list's record stays where it is: nothing below makes or frees a record.
  stack.cut(stack.size() - (base + 2));
  argc = 0;
  if (array != nullptr) {
    stack.reserve(stack.size() + array->elements.size());
    for (const auto& element : array->elements) stack.push_back(element.value_or_undefined());
    argc = array->elements.size();
  }
}

// The Call `target.call(...)` or `target.apply(...)` of `instruction` (a Call with a receiver
// whose callee is a builtin) made as the call it makes, when the target is one that
// direct_target takes, after the trigger that the general path evaluates first: its operands
// rearranged (unwrap_call_or_apply), then call_closure_operands or call_builtin_operands. Every
// other such Call (another builtin, another target, an apply whose list is not an array) takes
// the general path. Out of line, off run_call's common steps.
[[gnu::noinline]] Result<StepResult> call_or_apply_operands(
    Runtime& runtime, const bytecode::Instruction& instruction, std::uint64_t function_id,
    std::uint64_t site, runtime::GcTrigger& trigger) {
  using Id = runtime::BuiltinFunctionId;
  const OperandStack& stack = runtime.frames.back().stack;
  std::size_t argc = static_cast<std::size_t>(instruction.get_if<ins::Call>()->argc);
  const Id method = stack[stack.size() - argc - 1].builtin_id();
  const runtime::ArrayObject* array = nullptr;
  if ((method != Id::FunctionCall && method != Id::FunctionApply) ||
      !direct_target(stack[stack.size() - argc - 2]) ||
      (method == Id::FunctionApply && !apply_list(runtime, argc, array))) {
    return run_general_path(runtime, instruction, function_id, site, trigger);
  }
  if (trigger.fires(runtime)) {
    QUINDLE_TRY(collect_for_trigger(runtime, trigger));
    // The list is held by the stack; its record is found again after the collection.
    if (method == Id::FunctionApply) apply_list(runtime, argc, array);
  }
  unwrap_call_or_apply(runtime, method, argc, array);
  const OperandStack& operands = runtime.frames.back().stack;
  if (operands[operands.size() - argc - 1].is_closure()) {
    return call_closure_operands(runtime, argc, true, &trigger);
  }
  return call_builtin_operands(runtime, argc, true);
}

}  // namespace

[[gnu::noinline]] Result<StepResult> run_call(Runtime& runtime,
                                              const bytecode::Instruction& instruction,
                                              std::uint64_t function_id, std::uint64_t site,
                                              runtime::GcTrigger& trigger) {
  // A builtin call the loop made itself and that failed ends here, as it would have ended had
  // it been made here.
  if (runtime.failed_loop_call) [[unlikely]] {
    runtime.instruction_counter = runtime.failed_loop_call_counter;
    base::EngineError error = std::move(*runtime.failed_loop_call);
    runtime.failed_loop_call.reset();
    return error;
  }
  const auto* call = instruction.get_if<ins::Call>();
  const OperandStack& stack = runtime.frames.back().stack;
  const std::uint64_t operands = call != nullptr && call->with_this ? 2 : 1;
  if (call == nullptr || call->argc >= stack.size() || stack.size() - call->argc < operands) {
    return run_general_path(runtime, instruction, function_id, site, trigger);
  }
  const Value& callee = stack[stack.size() - call->argc - 1];
  if (callee.is_closure()) {
    if (trigger.fires(runtime)) {
      QUINDLE_TRY(collect_for_trigger(runtime, trigger));
    }
    return call_closure_operands(runtime, static_cast<std::size_t>(call->argc), call->with_this,
                                 &trigger);
  }
  // A builtin other than call, apply and bind: the general path's Call, after the trigger it
  // evaluates first.
  if (callee.is_builtin() && !calls_through_call_value(callee.builtin_id())) {
    if (trigger.fires(runtime)) {
      QUINDLE_TRY(collect_for_trigger(runtime, trigger));
    }
    return call_builtin_operands(runtime, static_cast<std::size_t>(call->argc), call->with_this);
  }
  // call and apply of a closure or a builtin: the call they make, taken as such.
  if (callee.is_builtin() && call->with_this) {
    return call_or_apply_operands(runtime, instruction, function_id, site, trigger);
  }
  return run_general_path(runtime, instruction, function_id, site, trigger);
}

Executor::Step Executor::operator()(const ins::Call& i) {
  // A closure is called with its arguments left on this stack until its frame exists.
  const Frame& f = frame();
  const std::size_t argc = checked_count(i.argc);
  const std::size_t operands = i.with_this ? 2 : 1;
  if (argc < f.stack.size() && f.stack.size() - argc >= operands) {
    const Value& callee = f.stack[f.stack.size() - argc - 1];
    if (callee.is_closure()) return call_closure_operands(rt_, argc, i.with_this);
    if (callee.is_builtin() && !calls_through_call_value(callee.builtin_id())) {
      return call_builtin_operands(rt_, argc, i.with_this);
    }
  }
  auto args = pop_stack_values(frame().stack, checked_count(i.argc));
  QUINDLE_TRY(args);
  return finish_call(std::move(*args), i.name, i.with_this, i.optional);
}

Executor::Step Executor::operator()(const ins::CallWithArray& i) {
  // The spread call of a closure or a builtin other than call, apply and bind: the array's
  // elements (holes as undefined) take its place on the stack as the Call's arguments, and the
  // call is made as the Call makes it (the operands held by the stack until it has been made).
  OperandStack& stack = frame().stack;
  const std::size_t operands = i.with_this ? 3 : 2;
  if (stack.size() >= operands && stack.back().is_array() &&
      direct_target(stack[stack.size() - 2])) {
    if (const runtime::ArrayObject* array = rt_.arrays.get(stack.back().as_array())) {
      // The array's record stays where it is: nothing below makes or frees a record.
      Value list = stack.take_back();
      const std::size_t argc = array->elements.size();
      stack.reserve(stack.size() + argc);
      for (const auto& element : array->elements) stack.push_back(element.value_or_undefined());
      if (stack[stack.size() - argc - 1].is_closure()) {
        return call_closure_operands(rt_, argc, i.with_this);
      }
      return call_builtin_operands(rt_, argc, i.with_this);
    }
  }
  auto args = pop_spread_arguments(rt_, rt_.frames.size() - 1);
  QUINDLE_TRY(args);
  return finish_call(std::move(*args), i.name, i.with_this, i.optional);
}

// The Map and Set fast paths leave their operands on the stack while they work, so the
// collection and the key stay rooted through any collection the insertion triggers; they are
// dropped when the instruction fails.
Executor::Step Executor::operator()(const ins::MapSetCounter&) {
  runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::MapSet));
  if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
  auto updated = map_counter_update();
  if (!updated) discard_top(2);
  QUINDLE_TRY(updated);
  Value map = frame().stack[frame().stack.size() - 2];
  return replace_top(2, std::move(map));
}

Executor::Step Executor::operator()(const ins::SetAddDirect&) {
  runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::SetAdd));
  if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
  const std::size_t size = frame().stack.size();
  auto set = expect_set_receiver(frame().stack[size - 2], "add");
  if (!set) discard_top(2);
  QUINDLE_TRY(set);
  runtime::count_set_add_call(rt_);
  auto inserted = set_insert(rt_, *set, frame().stack[size - 1]);
  if (!inserted) discard_top(2);
  QUINDLE_TRY(inserted);
  return replace_top(2, Value::set(*set));
}

Executor::Step Executor::operator()(const ins::SetHasDirect&) {
  runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::SetHas));
  if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
  const std::size_t size = frame().stack.size();
  auto set = expect_set_receiver(frame().stack[size - 2], "has");
  if (!set) discard_top(2);
  QUINDLE_TRY(set);
  runtime::count_set_has_call(rt_);
  auto found = set_contains(rt_, *set, frame().stack[size - 1]);
  if (!found) discard_top(2);
  QUINDLE_TRY(found);
  return replace_top(2, Value::boolean(*found));
}

Executor::Step Executor::operator()(const ins::Await&) {
  auto value = pop();
  QUINDLE_TRY(value);
  const AsyncRuntimeHooks* hooks = async_runtime_hooks();
  if (hooks == nullptr) return runtime_error("SyntaxError: await is not supported in this run");
  // The frames of the async call move away: nothing here touches the frame afterwards.
  QUINDLE_TRY(hooks->await_value(rt_, std::move(*value)));
  return next();
}

Executor::Step Executor::operator()(const ins::Construct& i) {
  // With the callee below the arguments, the operands leave the stack into a kept list.
  const std::size_t argc = checked_count(i.argc);
  if (argc < frame().stack.size()) return construct_builtin_operands(rt_, argc);
  auto args = pop_stack_values(frame().stack, argc);
  QUINDLE_TRY(args);
  auto callee = pop();
  QUINDLE_TRY(callee);
  return construct(*callee, *args);
}

Executor::Step Executor::operator()(const ins::ConstructWithArray&) {
  auto args = pop_spread_arguments(rt_, rt_.frames.size() - 1);
  QUINDLE_TRY(args);
  auto callee = pop();
  QUINDLE_TRY(callee);
  return construct(*callee, *args);
}

Executor::Step Executor::operator()(const ins::Return&) { return run_return(rt_); }

Status Executor::map_counter_update() {
  const std::size_t size = frame().stack.size();
  const Value& receiver = frame().stack[size - 2];
  if (receiver.tag() != runtime::ValueTag::Map) {
    return runtime_error("optimized map counter update expected a Map receiver");
  }
  const runtime::MapKey map = receiver.as_map();
  Value key = frame().stack[size - 1];
  auto current = map_lookup(rt_, map, key);
  QUINDLE_TRY(current);
  Value base = Value::number(0);
  if (*current && !(*current)->value.is_nullish()) base = std::move((*current)->value);
  auto next =
      apply_binary_operator(rt_, frontend::BinaryOperator::Add, std::move(base), Value::number(1));
  QUINDLE_TRY(next);
  runtime::count_map_set_call(rt_);
  return map_insert(rt_, map, std::move(key), std::move(*next));
}

Executor::Step Executor::construct(const Value& callee, const std::vector<Value>& args) {
  auto result = construct_builtin(rt_, callee, args);
  QUINDLE_TRY(result);
  return push(std::move(*result));
}

Executor::Step Executor::finish_call(std::vector<Value> args,
                                     const std::optional<std::string>& name, bool with_this,
                                     bool optional) {
  auto callee = pop();
  QUINDLE_TRY(callee);
  Value this_value;
  if (with_this) {
    auto popped = pop();
    QUINDLE_TRY(popped);
    this_value = std::move(*popped);
  }
  if (optional && callee->is_nullish()) return push(Value::undefined());
  if (callee->is_undefined() && name) return unsupported_member_error(rt_, this_value, *name);
  std::size_t caller = rt_.frames.size() - 1;
  auto outcome = call_value(rt_, std::move(*callee), std::move(this_value), std::move(args));
  QUINDLE_TRY(outcome);
  return deliver_call_outcome(rt_, caller, std::move(*outcome));
}

Result<StepResult> return_from_frame(Runtime& runtime, Value value) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame& returning = runtime.frames.back();
  const bool returns_to_native = returning.returns_to_native;
  const runtime::PromiseKey async_promise = returning.async_promise;
  runtime.spare_frame_storage.pop(runtime.frames);
  if (returns_to_native) {
    runtime.callback_result = std::move(value);
    return StepResult{};
  }
  if (!async_promise.present()) {
    if (runtime.frames.empty()) {
      runtime.root_result = std::move(value);
    } else {
      runtime.frames.back().stack.push_back(std::move(value));
    }
    return StepResult{};
  }
  QUINDLE_TRY(resolve_async_promise(runtime, async_promise, std::move(value)));
  return StepResult{};
}

}  // namespace quindle::vm
