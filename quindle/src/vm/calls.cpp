// Calls of every other callee: builtins (through the installed dispatcher), call, apply and
// bind and bound functions, host calls (stopping the run outside async code) and the outcome a
// call hands back to its caller; the budget charge of native work, regex literals and the
// settlement of async promises.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/call_entry.hpp"
#include "vm/instruction_support.hpp"
#include "vm/native_nesting.hpp"
#include "vm/structured_conversion.hpp"

namespace quindle::vm {

using base::kCallbackThrowMarker;
using base::kExecutionCancelled;
using base::kFramesLost;
using base::kInstructionBudgetExhausted;
using base::kStackUnderflow;
using base::limit_error;
using base::Result;
using base::runtime_error;
using base::Status;

using runtime::BuiltinFunctionId;
using runtime::Frame;
using runtime::OperandStack;
namespace ins = bytecode::ins;

namespace {

BuiltinDispatcher g_builtin_dispatcher = nullptr;
// The regex literals' maker, and the dispatcher whose RegExp constructor it stands for.
RegExpLiteralMaker g_regexp_literal_maker = nullptr;
BuiltinDispatcher g_regexp_literal_dispatcher = nullptr;
const AsyncRuntimeHooks* g_async_hooks = nullptr;

constexpr std::string_view kNotCallable = "value is not callable";

bool is_console_capability(std::string_view name) {
  return name == "console.log" || name == "console.warn" || name == "console.error";
}

// Whether a value can be the receiver of call, apply and bind; "object missing" for a stale key.
Result<bool> is_callable_receiver(const Runtime& runtime, const Value& value) {
  if (value.is_closure() || value.is_builtin() || value.is_host_function()) return true;
  if (!value.is_object()) return false;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr) return runtime_error("object missing");
  return std::holds_alternative<runtime::BoundFunctionData>(object->kind);
}

Status check_outstanding_host_calls(const Runtime& runtime) {
  std::uint64_t outstanding =
      runtime.pending_host_calls.size() + (runtime.suspended_host_call ? 1 : 0);
  if (outstanding >= runtime.limits.max_outstanding_host_calls) {
    return limit_error("outstanding host-call limit exhausted");
  }
  return Status();
}

}  // namespace

// Queues a host call made from async code and returns its promise.
Result<Value> queue_host_call(Runtime& runtime, const std::string& capability, bool console_call,
                              std::vector<runtime::StructuredValue> args) {
  QUINDLE_TRY(check_outstanding_host_calls(runtime));
  auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(promise);
  runtime::PendingHostCall call;
  call.capability = capability;
  call.args = std::make_shared<const runtime::HostCallArguments>(
      runtime::HostCallArguments{std::move(args)});
  call.traceback = capture_traceback(runtime);
  call.promise = *promise;
  call.resume_behavior = console_call ? 1 : 0;
  runtime.pending_host_calls.push_back(std::move(call));
  return Value::promise(*promise);
}

Result<CallOutcome> call_other_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                       const std::vector<Value>& args) {
  if (g_builtin_dispatcher == nullptr) {
    return runtime_error(
        "TypeError: " + std::string(runtime::builtin_function_id_name(callee.builtin_id())) +
        " is not supported");
  }
  // The callee, receiver and arguments were popped from a frame or taken from native lists: a
  // builtin that allocates must not see them collected. The dispatcher holds the receiver and
  // the arguments for the whole call; the callee refers to a record only when it is a settling
  // function, whose promise it carries.
  if (!runtime::builtin_carries_promise(callee.builtin_id())) [[likely]] {
    auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
    QUINDLE_TRY(value);
    return CallOutcome(ReturnedCall{std::move(*value)});
  }
  runtime::NativeRootScope roots(runtime);
  roots.hold(callee);
  auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
  QUINDLE_TRY(value);
  return CallOutcome(ReturnedCall{std::move(*value)});
}

BuiltinDispatcher set_builtin_dispatcher(BuiltinDispatcher dispatcher) {
  return std::exchange(g_builtin_dispatcher, dispatcher);
}

bool builtin_dispatcher_installed() { return g_builtin_dispatcher != nullptr; }

BuiltinDispatcher installed_builtin_dispatcher() { return g_builtin_dispatcher; }

void set_async_runtime_hooks(const AsyncRuntimeHooks* hooks) { g_async_hooks = hooks; }
const AsyncRuntimeHooks* async_runtime_hooks() { return g_async_hooks; }

Status charge_instruction_budget_in_full(Runtime& runtime, std::uint64_t amount) {
  if (amount == 0) return Status();
  if (runtime.cancellation_requested()) return limit_error(kExecutionCancelled);
  if (amount > UINT64_MAX - runtime.instruction_counter) {
    return limit_error(kInstructionBudgetExhausted);
  }
  runtime.instruction_counter += amount;
  if (runtime.instruction_counter > runtime.limits.instruction_budget) {
    return limit_error(kInstructionBudgetExhausted);
  }
  return Status();
}

namespace {

// The argument lists of builtin calls made from an operand stack, kept with their storage for
// the calls to come on this thread: a call takes one and gives it back emptied. A builtin may
// call script code that calls a builtin in turn, so that a list is taken at each level. Short
// lists only, and as many as a deep chain of such calls uses at once.
class ArgumentLists {
 public:
  // Room for every list kept, so that giving one back allocates nothing.
  ArgumentLists() { kept_.reserve(kMaxKept); }
  std::vector<Value> take() {
    if (kept_.empty()) return {};
    std::vector<Value> list = std::move(kept_.back());
    kept_.pop_back();
    return list;
  }
  void give_back(std::vector<Value>&& list) {
    list.clear();
    if (list.capacity() <= kLargestKept && kept_.size() < kMaxKept) {
      kept_.push_back(std::move(list));
    }
  }

 private:
  static constexpr std::size_t kLargestKept = 16;
  static constexpr std::size_t kMaxKept = 32;
  std::vector<std::vector<Value>> kept_;
};

ArgumentLists& argument_lists() {
  thread_local ArgumentLists lists;
  return lists;
}

}  // namespace

Result<StepResult> call_builtin_operands(Runtime& runtime, std::size_t argc, bool with_this) {
  // The general Call's steps for such a callee (pop_stack_values, finish_call, call_value,
  // call_other_builtin, deliver_call_outcome), with the argument list taken from the kept ones.
  const std::size_t caller = runtime.frames.size() - 1;
  OperandStack& stack = runtime.frames[caller].stack;
  ArgumentLists& lists = argument_lists();
  std::vector<Value> args = lists.take();
  const std::size_t first = stack.size() - argc;
  for (std::size_t i = first; i < stack.size(); ++i) args.push_back(std::move(stack[i]));
  stack.cut(argc);
  Value callee = stack.take_back();
  Value this_value = with_this ? stack.take_back() : Value();
  runtime::note_collection_site(runtime, callee);
  // call_other_builtin's common case, its value taken without the outcome around it.
  if (g_builtin_dispatcher != nullptr && !runtime::builtin_carries_promise(callee.builtin_id()))
      [[likely]] {
    auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
    lists.give_back(std::move(args));
    QUINDLE_TRY(value);
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(*value));
    return StepResult{};
  }
  auto outcome = call_other_builtin(runtime, callee, std::move(this_value), args);
  lists.give_back(std::move(args));
  QUINDLE_TRY(outcome);
  if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
  runtime.frames[caller].stack.push_back(std::move(std::get<ReturnedCall>(*outcome).value));
  return StepResult{};
}

Result<StepResult> construct_builtin_operands(Runtime& runtime, std::size_t argc) {
  // The general Construct's steps (pop_stack_values, the callee popped, construct_builtin, the
  // result pushed), with the argument list taken from the kept ones.
  OperandStack& stack = runtime.frames.back().stack;
  ArgumentLists& lists = argument_lists();
  std::vector<Value> args = lists.take();
  const std::size_t first = stack.size() - argc;
  for (std::size_t i = first; i < stack.size(); ++i) args.push_back(std::move(stack[i]));
  stack.cut(argc);
  const Value callee = stack.take_back();
  auto value = construct_builtin(runtime, callee, args);
  lists.give_back(std::move(args));
  QUINDLE_TRY(value);
  runtime.frames.back().stack.push_back(std::move(*value));
  return StepResult{};
}

Result<CallOutcome> call_value(Runtime& runtime, Value callee, Value this_value,
                               std::vector<Value> args) {
  // call, apply and bound functions are unwrapped here in a loop rather than by recursion, so
  // a long chain of them cannot exhaust the native stack.
  while (true) {
    switch (callee.tag()) {
      case runtime::ValueTag::Closure:
        return call_closure(runtime, callee.as_closure(), std::move(this_value), args);
      case runtime::ValueTag::BuiltinFunction: {
        BuiltinFunctionId id = callee.builtin_id();
        if (id != BuiltinFunctionId::FunctionCall && id != BuiltinFunctionId::FunctionApply &&
            id != BuiltinFunctionId::FunctionBind) {
          runtime::note_collection_site(runtime, callee);
          return call_other_builtin(runtime, callee, std::move(this_value), args);
        }
        auto callable = is_callable_receiver(runtime, this_value);
        QUINDLE_TRY(callable);
        if (!*callable) {
          std::string_view method = id == BuiltinFunctionId::FunctionCall    ? "call"
                                    : id == BuiltinFunctionId::FunctionApply ? "apply"
                                                                             : "bind";
          return runtime_error("TypeError: Function.prototype." + std::string(method) +
                               " called on incompatible receiver");
        }
        Value receiver = std::move(this_value);
        Value new_this = args.empty() ? Value::undefined() : args.front();
        if (id == BuiltinFunctionId::FunctionCall) {
          if (!args.empty()) args.erase(args.begin());
        } else if (id == BuiltinFunctionId::FunctionApply) {
          Value list = args.size() > 1 ? args[1] : Value::undefined();
          if (list.is_nullish()) {
            args.clear();
          } else if (list.is_array()) {
            auto spread = array_to_argument_list(runtime, list);
            QUINDLE_TRY(spread);
            args = std::move(*spread);
          } else {
            return runtime_error(
                "TypeError: Function.prototype.apply expects an array or undefined argument list "
                "in the supported surface");
          }
        } else {
          runtime::BoundFunctionData bound;
          bound.target = std::move(receiver);
          bound.this_value = std::move(new_this);
          if (args.size() > 1) bound.args.assign(args.begin() + 1, args.end());
          auto object =
              runtime::allocate_object(runtime, runtime::PlainProperties{}, std::move(bound));
          QUINDLE_TRY(object);
          return CallOutcome(ReturnedCall{Value::object(*object)});
        }
        callee = std::move(receiver);
        this_value = std::move(new_this);
        continue;
      }
      case runtime::ValueTag::Object: {
        const auto* object = runtime.objects.get(callee.as_object());
        const auto* bound =
            object ? std::get_if<runtime::BoundFunctionData>(&object->kind) : nullptr;
        if (bound == nullptr) return runtime_error(kNotCallable);
        std::vector<Value> joined = bound->args;
        joined.insert(joined.end(), args.begin(), args.end());
        args = std::move(joined);
        this_value = bound->this_value;
        callee = bound->target;
        continue;
      }
      case runtime::ValueTag::HostFunction: {
        std::string capability(callee.text());
        bool console_call = is_console_capability(capability);
        // Only plain data crosses to the host; a refused argument is a script error here.
        auto exported = export_host_call_arguments(runtime, args);
        QUINDLE_TRY(exported);
        if (!async_frame_active(runtime)) {
          return CallOutcome(
              HostSuspendedCall{std::move(capability), std::move(*exported), console_call});
        }
        auto promise = queue_host_call(runtime, capability, console_call, std::move(*exported));
        QUINDLE_TRY(promise);
        return CallOutcome(ReturnedCall{std::move(*promise)});
      }
      default:
        return runtime_error(kNotCallable);
    }
  }
}

Result<StepResult> deliver_call_outcome(Runtime& runtime, std::size_t caller, CallOutcome outcome) {
  if (auto* returned = std::get_if<ReturnedCall>(&outcome)) {
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(returned->value));
    return StepResult{};
  }
  if (auto* started = std::get_if<AsyncStartedCall>(&outcome)) {
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(started->promise));
    return StepResult{};
  }
  if (std::holds_alternative<FramePushedCall>(outcome)) return StepResult{};
  auto& host = std::get<HostSuspendedCall>(outcome);
  runtime.pending_resume_behavior = host.console_call ? 1 : 0;
  runtime::PendingHostCall call;
  call.capability = host.capability;
  // The stored call keeps its arguments: a snapshot of the stopped run reports them again.
  call.args =
      std::make_shared<const runtime::HostCallArguments>(runtime::HostCallArguments{host.args});
  call.traceback = capture_traceback(runtime);
  call.resume_behavior = runtime.pending_resume_behavior;
  runtime.suspended_host_call = std::move(call);
  runtime.snapshot_nonce = runtime::next_snapshot_nonce();
  bytecode::ProgramRef program = runtime.program;
  runtime::RuntimeLimits limits = runtime.limits;
  auto execution = std::make_unique<SuspendedExecution>(
      SuspendedExecution{std::move(host.capability), std::move(host.args), std::move(runtime)});
  runtime = runtime::new_runtime_heap(std::move(program), limits);
  return StepResult(ExecutionOutcome(SuspendedOutcome{std::move(execution)}));
}

Result<std::vector<Value>> array_to_argument_list(const Runtime& runtime, const Value& value) {
  if (!value.is_array()) return runtime_error("argument builder target is not an array");
  const auto* array = runtime.arrays.get(value.as_array());
  if (array == nullptr) return runtime_error("array missing");
  std::vector<Value> args;
  args.reserve(array->elements.size());
  for (const auto& element : array->elements) args.push_back(element.value_or_undefined());
  return args;
}

Result<std::vector<Value>> pop_spread_arguments(Runtime& runtime, std::size_t frame_index) {
  if (frame_index >= runtime.frames.size()) return runtime_error(kFramesLost);
  auto& stack = runtime.frames[frame_index].stack;
  if (stack.empty()) return runtime_error(kStackUnderflow);
  Value top = std::move(stack.back());
  stack.pop_back();
  return array_to_argument_list(runtime, top);
}

bool async_function_active(const Runtime& runtime) { return async_frame_active(runtime); }

void set_regexp_literal_maker(BuiltinDispatcher dispatcher, RegExpLiteralMaker maker) {
  g_regexp_literal_dispatcher = dispatcher;
  g_regexp_literal_maker = maker;
}

Result<Value> make_regexp_literal(Runtime& runtime, const std::string& pattern,
                                  const std::string& flags) {
  if (g_regexp_literal_maker == nullptr || g_builtin_dispatcher != g_regexp_literal_dispatcher) {
    static const CallbackRunOptions kOptions{"RegExp is not callable", "", "", false, false};
    return call_callable_from_native(
        runtime, Value::builtin(runtime::BuiltinFunctionId::RegExpCtor), Value::undefined(),
        {Value::string(pattern), Value::string(flags)}, kOptions);
  }
  // The constructor's call from native code without its argument list: the guard passed as
  // that call passes it, then what the constructor makes of two strings. The receiver and the
  // arguments it would root hold no heap record, so every collection marks the same records.
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  return g_regexp_literal_maker(runtime, pattern, flags);
}

Result<Value> call_builtin_value(Runtime& runtime, const Value& callee, Value this_value,
                                 const std::vector<Value>& args) {
  auto outcome = call_other_builtin(runtime, callee, std::move(this_value), args);
  QUINDLE_TRY(outcome);
  return std::move(std::get<ReturnedCall>(*outcome).value);
}

Status resolve_async_promise(Runtime& runtime, runtime::PromiseKey key, Value value) {
  if (g_async_hooks != nullptr) return g_async_hooks->resolve(runtime, key, std::move(value));
  auto* promise = runtime.promises.get(key);
  if (promise == nullptr) return runtime_error("promise missing");
  if (!std::holds_alternative<runtime::PromisePending>(promise->state)) return Status();
  std::uint64_t before = runtime::promise_bytes(*promise);
  promise->state = runtime::PromiseFulfilled{std::move(value)};
  return runtime::adjust_promise_accounting(runtime, key, before, runtime::promise_bytes(*promise));
}

Status reject_async_promise(Runtime& runtime, runtime::PromiseKey key,
                            runtime::PromiseRejection rejection) {
  if (g_async_hooks != nullptr) return g_async_hooks->reject(runtime, key, std::move(rejection));
  auto* promise = runtime.promises.get(key);
  if (promise == nullptr) return runtime_error("promise missing");
  if (!std::holds_alternative<runtime::PromisePending>(promise->state)) return Status();
  std::uint64_t before = runtime::promise_bytes(*promise);
  promise->state = std::move(rejection);
  return runtime::adjust_promise_accounting(runtime, key, before, runtime::promise_bytes(*promise));
}

}  // namespace quindle::vm
