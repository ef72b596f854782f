// Script callbacks run to completion from native code: the nested runs of the dispatch loop,
// a callback closure's frame entered in one step, and the results, errors and refused stops
// that a native caller takes back.
#include <optional>
#include <span>
#include <utility>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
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

// The collection trigger of the nested runs on this thread. Its thresholds follow from the
// limits alone (it keeps no other state), so one trigger serves every nested run, however deep,
// and is made again only when a run with other limits comes: a callback's run does not pay for
// making it.
runtime::GcTrigger& nested_run_trigger(const runtime::RuntimeLimits& limits) {
  thread_local runtime::GcTrigger trigger;
  trigger.prepare(limits);
  return trigger;
}

// What the loop of a nested run makes of a pass that did not simply end with its frames
// switched (run_interpreter_loop's monostate): an error thrown in the script as an exception
// where it is one, a stop for the host refused and thrown at the call inside the callback.
// Fails with what ends the nested run.
[[gnu::noinline]] Status take_nested_step(Runtime& runtime, Result<StepResult>& step,
                                          const std::string& suspension_message) {
  if (!step) {
    step = throw_runtime_error(runtime, std::move(step).error());
    if (!step) return std::move(step).error();
  }
  auto* outcome = std::get_if<ExecutionOutcome>(&*step);
  if (outcome == nullptr) return Status();
  if (auto* suspended = std::get_if<SuspendedOutcome>(outcome)) {
    // The native caller cannot stop in the middle: the stopped runtime comes back, and the
    // refusal is thrown at the call inside the callback, whose own handlers may catch it
    // (uncaught, it leaves through the callback frame to the builtin's caller).
    runtime = std::move(suspended->execution->runtime);
    runtime.suspended_host_call.reset();
    auto thrown = throw_runtime_error(runtime, runtime_error(suspension_message));
    if (!thrown) return std::move(thrown).error();
    return Status();
  }
  return runtime_error("nested callback execution unexpectedly completed the program");
}

// The loop of a nested run on `program`, the running program, which the caller holds for the
// run (a refused stop moves the runtime out and back in), for a caller that has passed the
// nesting guard.
Status step_nested_run(Runtime& runtime, const bytecode::ProgramRef& program,
                       std::uint64_t base_depth, const std::string& suspension_message,
                       runtime::GcTrigger& trigger) {
  while (runtime.frames.size() > base_depth) {
    if (runtime.cancellation_requested()) return limit_error(kExecutionCancelled);
    auto step = run_interpreter_loop(runtime, program, trigger, base_depth);
    if (step && std::holds_alternative<std::monostate>(*step)) [[likely]]
      continue;
    QUINDLE_TRY(take_nested_step(runtime, step, suspension_message));
  }
  return Status();
}

// step_nested_run on the running program, held here for the run.
Status step_nested_run(Runtime& runtime, std::uint64_t base_depth,
                       const std::string& suspension_message, runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  return step_nested_run(runtime, program, base_depth, suspension_message, trigger);
}

// A callback's result as the caller asked for it: a promise unwrapped unless the caller takes
// promises, a rejection parked in the callback exception state.
Result<Value> callback_result_value(Runtime& runtime, Value result,
                                    const CallbackRunOptions& options) {
  if (!result.is_promise() || options.accept_promise) return result;
  const auto* promise = runtime.promises.get(result.as_promise());
  if (promise == nullptr) return runtime_error("promise missing");
  if (const auto* fulfilled = std::get_if<runtime::PromiseFulfilled>(&promise->state)) {
    return fulfilled->value;
  }
  if (const auto* rejected = std::get_if<runtime::PromiseRejection>(&promise->state)) {
    runtime.pending_callback_exception = *rejected;
    return runtime_error(kCallbackThrowMarker);
  }
  return runtime_error(options.pending_promise_message);
}

Result<Value> run_async_callback_frame(Runtime& runtime, std::uint64_t base_depth, Value promise,
                                       const CallbackRunOptions& options) {
  // The frame settles the promise when it returns or throws, and leaves the frame list when it
  // awaits: either way the frames are back at the base, and the promise is the call's result.
  runtime::NativeRootScope roots(runtime);
  roots.hold(promise);
  Status ran = step_nested_run(runtime, base_depth, options.suspension_message,
                               nested_run_trigger(runtime.limits));
  if (!ran) {
    if (runtime.frames.size() > base_depth) {
      runtime.frames.erase(runtime.frames.begin() + static_cast<std::ptrdiff_t>(base_depth),
                           runtime.frames.end());
    }
    return std::move(ran).error();
  }
  return callback_result_value(runtime, std::move(promise), options);
}

// Every frame of a callback that failed goes, not only the mark on the top one: the builtin's
// caller must be the running frame again when the error is thrown there.
EngineError drop_callback_frames(Runtime& runtime, std::uint64_t base_depth, EngineError error) {
  if (runtime.frames.size() > base_depth) {
    runtime.frames.erase(runtime.frames.begin() + static_cast<std::ptrdiff_t>(base_depth),
                         runtime.frames.end());
  }
  runtime.callback_result.reset();
  return error;
}

// finish_callback_frame from its first pass on: `first` is what that pass of the loop gave,
// null when none was made (the frames at the base already, or a cancellation requested).
Result<Value> finish_callback_passes(Runtime& runtime, const bytecode::ProgramRef& program,
                                     std::uint64_t base_depth, const CallbackRunOptions& options,
                                     runtime::GcTrigger& trigger, Result<StepResult>* first) {
  bool returned = false;
  if (first != nullptr) {
    if (*first && std::holds_alternative<std::monostate>(**first)) [[likely]] {
      returned = runtime.frames.size() <= base_depth;
    } else if (Status taken = take_nested_step(runtime, *first, options.suspension_message);
               !taken) {
      return drop_callback_frames(runtime, base_depth, std::move(taken).error());
    }
  }
  if (!returned) {
    Status ran =
        step_nested_run(runtime, program, base_depth, options.suspension_message, trigger);
    if (!ran) return drop_callback_frames(runtime, base_depth, std::move(ran).error());
  }
  if (runtime.pending_callback_exception) return runtime_error(kCallbackThrowMarker);
  if (!runtime.callback_result) return runtime_error("missing callback result");
  Value result = std::move(*runtime.callback_result);
  runtime.callback_result.reset();
  // Most callbacks return no promise: their value is the result as it is.
  if (!result.is_promise() || options.accept_promise) [[likely]] return result;
  return callback_result_value(runtime, std::move(result), options);
}

// run_callback_frame on `program` (step_nested_run's), for a caller that has passed the nesting
// guard.
Result<Value> finish_callback_frame(Runtime& runtime, const bytecode::ProgramRef& program,
                                    std::uint64_t base_depth, const CallbackRunOptions& options,
                                    runtime::GcTrigger& trigger) {
  runtime.callback_result.reset();
  if (runtime.frames.empty()) return runtime_error("missing callback frame");
  runtime.frames.back().returns_to_native = true;
  // step_nested_run's first pass, made here: most callbacks return within it, and the loop
  // then only finds the frames back at the base.
  if (runtime.frames.size() > base_depth && !runtime.cancellation_requested()) [[likely]] {
    auto step = run_interpreter_loop(runtime, program, trigger, base_depth);
    return finish_callback_passes(runtime, program, base_depth, options, trigger, &step);
  }
  return finish_callback_passes(runtime, program, base_depth, options, trigger, nullptr);
}

// finish_callback_frame on the running program, held here for the run.
Result<Value> finish_callback_frame(Runtime& runtime, std::uint64_t base_depth,
                                    const CallbackRunOptions& options,
                                    runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  return finish_callback_frame(runtime, program, base_depth, options, trigger);
}

// finish_callback_frame for the frame of a callback closure just entered above `base`, its
// first pass run by run_callback_pass, with the running program held here for the run.
Result<Value> finish_entered_callback(Runtime& runtime, std::uint64_t base,
                                      const CallbackRunOptions& options,
                                      runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  runtime.callback_result.reset();
  runtime.frames.back().returns_to_native = true;
  if (runtime.cancellation_requested()) [[unlikely]] {
    return finish_callback_passes(runtime, program, base, options, trigger, nullptr);
  }
  NestedRunCode code;
  std::optional<Result<StepResult>> rest;
  if (run_callback_pass(runtime, program, trigger, base, code, rest) &&
      !runtime.pending_callback_exception && runtime.callback_result &&
      !runtime.callback_result->is_promise()) [[likely]] {
    Value result = std::move(*runtime.callback_result);
    runtime.callback_result.reset();
    return result;
  }
  // As after CallbackCalls::call's pass: the pass's outcome where it left one.
  return finish_callback_passes(runtime, program, base, options, trigger, rest ? &*rest : nullptr);
}

// What a call made from native code produced, as its caller takes it: a value at once, an async
// callee's promise once its frame has run to its first await or its end, a pushed frame run to
// its result, and a stop for the host refused.
Result<Value> finish_native_call(Runtime& runtime, std::uint64_t base, CallOutcome outcome,
                                 const CallbackRunOptions& options, runtime::GcTrigger& trigger) {
  if (auto* returned = std::get_if<ReturnedCall>(&outcome)) return std::move(returned->value);
  if (auto* started = std::get_if<AsyncStartedCall>(&outcome)) {
    return run_async_callback_frame(runtime, base, std::move(started->promise), options);
  }
  if (std::holds_alternative<HostSuspendedCall>(outcome)) {
    return runtime_error(options.suspension_message);
  }
  return finish_callback_frame(runtime, base, options, trigger);
}

// The frame of a callback closure whose parameters bind by position, entered in one step as
// call_closure enters it (try_enter_positional_call, making the same records in the same order),
// with the opening declarations of its parameters made there as the nested run's loop would make
// them one by one on `trigger`. The callee, receiver and arguments belong to the native caller,
// which holds them until this returns; no record made here can start a collection. False, having
// changed nothing, for every call that call_closure must take: a stale closure, an async or
// non-positional function, a call that does not fit the limits without a collection.
[[gnu::always_inline]] inline bool enter_callback_closure(Runtime& runtime, runtime::ClosureKey key,
                                                          const Value& this_value,
                                                          std::span<const Value> args,
                                                          runtime::GcTrigger& trigger) {
  PositionalCallee callee;
  if (!find_positional_callee(runtime, key, callee)) return false;
  // The captured receiver stays reachable through the closure, whose record does not move while
  // the call's records go into their own tables.
  const Value& receiver = callee.function->is_arrow ? callee.closure->captured_this : this_value;
  return try_enter_positional_call(runtime, *callee.function, callee.function_id,
                                   callee.closure->env, args, receiver, *callee.plan, &trigger);
}

// enter_callback_at_once's step once the plan is found: with `kFixed` at 0 or above, the
// callee has that many parameters, all declared again, and is passed at least as many
// arguments, so that the steps run with those counts fixed and no loop. Flattened, as
// try_enter_positional_call is, so that the records are made with no call.
//
// Where no value the call binds counts bytes (the receiver and each bound argument own no
// counted storage and no argument is a closure: element callbacks and comparators over numbers,
// booleans and records), the sums are the plan's, as enter_plain_argument_call takes a loop's
// call: each cell holds the bytes of an empty one, so that the call's bytes are
// Plan::call_bytes, and the values are copied with nothing to retain. Otherwise (texts, BigInts)
// the bytes are summed as try_enter_positional_call sums them. Either way the records are made
// as make_positional_call_records makes them with the whole prologue, each in line (a plain
// call makes the leading declarations after them, as the loop would next), and the
// parent's record is the one the closure remembers when it remembers one: the same records in
// the same order, with the same sizes, totals and charges.
template <bool kPlain, int kFixed>
[[gnu::always_inline]] inline bool enter_callback_records(
    Runtime& runtime, const runtime::Closure& closure, const runtime::ParameterPlans::Plan& plan,
    const Value& receiver, const Value* args, std::size_t given,
    const runtime::GcTrigger& trigger) {
  constexpr bool kCountsFixed = kFixed >= 0;
  const std::size_t count = kCountsFixed ? static_cast<std::size_t>(kFixed) : plan.count;
  const std::uint32_t prologue = kCountsFixed ? static_cast<std::uint32_t>(kFixed) : plan.prologue;
  std::uint64_t bytes = 0;
  std::uint64_t made = 0;
  // Only a call with no value that counts bytes makes the leading declarations; a plan whose
  // counts are fixed has none.
  constexpr bool kLeading = kPlain && !kCountsFixed;
  const std::uint32_t leading = kLeading ? plan.leading : 0;
  const std::uint64_t units =
      kLeading ? std::uint64_t{plan.entry_units} : 3 * std::uint64_t{prologue};
  if constexpr (kPlain) {
    bytes = plan.call_bytes;
    made = count + 2 + prologue + leading;
    if (units != 0 && !units_run_at_once(runtime, units)) return false;
    if (runtime.collect_every_allocation || trigger.fires_after(runtime, bytes, made)) {
      return false;
    }
    assert(runtime::fits_without_collection(runtime, bytes, made));
  } else {
    std::uint64_t value_bytes = 0;
    std::uint64_t prologue_value_bytes = 0;
    for (std::size_t i = 0; i < given; ++i) {
      // A closure argument may take the parameter's name, which charges on its own.
      if (args[i].is_closure()) return false;
      const std::uint64_t added = runtime::counted_value_bytes(args[i]);
      value_bytes += added;
      if (i < prologue) prologue_value_bytes += added;
    }
    const std::uint64_t this_bytes = runtime::counted_value_bytes(receiver);
    const std::uint64_t total = plan.fixed_bytes + this_bytes + value_bytes;
    if (!size_call_at_once(runtime, plan, trigger, total, value_bytes, count, prologue,
                           prologue_value_bytes, 0, bytes, made)) {
      return false;
    }
  }
  add_quiet_allocations(runtime, bytes, made);  // the trigger stayed quiet with them
  const auto [env, record] = runtime.envs.emplace_record_inline();
  record->parent = closure.env;
  record->accounted_bytes =
      plan.env_bytes + (kPlain ? plan.entry_binding_bytes : plan.prologue_binding_bytes);
  record->names_borrowed = true;  // every binding below borrows a name of the program
  auto& bindings = record->bindings;
  using Entry = std::remove_reference_t<decltype(bindings)>::Entry;
  Entry* place = bindings.end_in_room();
  const auto bind = [&place](const std::string& name, runtime::BindingCell cell) {
    place_borrowed_binding(place, name, std::move(cell));
  };
  // A cell holding `value`, with the bytes of an empty one and those `value` counts.
  const auto make_cell = [&runtime](const Value& value, bool is_mutable) {
    if constexpr (kPlain) {
      return runtime.cells.emplace_record_inline(value, Value::OwningNothing{},
                                                 runtime::kCellRecordBytes, is_mutable, true);
    } else {
      const std::uint64_t cell_bytes =
          runtime::kCellRecordBytes + runtime::counted_value_bytes(value);
      return runtime.cells.emplace_record_inline(value, cell_bytes, is_mutable, true);
    }
  };
  // Each binding keeps its cell's address with the key (see make_positional_call_records).
  const auto binding = [&make_cell](const Value& value, bool is_mutable) {
    const auto [key, cell] = make_cell(value, is_mutable);
    return remembered(key, cell);
  };
  bind(kThisName, binding(receiver, true));
  const runtime::ParameterPlans::Binding* const names = plan.bindings;
  const Value& undefined = kMissingArgument;
  for (std::size_t i = 0; i < given; ++i) bind(*names[i].name, binding(args[i], true));
  for (std::size_t i = given; i < count; ++i) bind(*names[i].name, binding(undefined, true));
  // A declaration's parameter is an argument exactly when it is one of the `given` ones.
  const runtime::ParameterPlans::Binding* const declared = names + count;
  for (std::uint32_t i = 0; i < prologue; ++i) {
    bind(*declared[i].name, binding(i < given ? args[i] : undefined, declared[i].is_mutable));
  }
  if (leading != 0) [[unlikely]]
    place = declare_leading_names(runtime, plan, place);
  runtime.instruction_counter += units;
  bindings.appended_in_room(place);
  runtime::Environment* const parent_record = closure.env_record.record();
  runtime::FrameStoragePool& pool = runtime.spare_frame_storage;
  Frame& frame =
      pool.push_bare(runtime.frames, closure.function_id, units, env, record,
                     parent_record != nullptr ? parent_record : runtime.envs.get(closure.env));
  // The plan at hand is the one give_callee_lists would find.
  if (pool.keeps_lists() && plan.uses_frame_lists) [[unlikely]]
    pool.give_lists(frame);
  return true;
}

template <int kFixed>
[[gnu::noinline, gnu::noclone, gnu::flatten]] bool enter_callback_with_plan(
    Runtime& runtime, const runtime::Closure& closure, const runtime::ParameterPlans::Plan& plan,
    const Value& this_value, std::span<const Value> args, const runtime::GcTrigger& trigger) {
  // The captured receiver stays reachable through the closure.
  const Value& receiver = plan.is_arrow ? closure.captured_this : this_value;
  const std::size_t given = kFixed >= 0 ? static_cast<std::size_t>(kFixed)
                                        : std::min<std::size_t>(plan.count, args.size());
  bool plain = !runtime::owns_counted_storage(receiver);
  for (std::size_t i = 0; i < given; ++i) plain &= is_plain_argument(args[i]);
  if (plain) [[likely]] {
    return enter_callback_records<true, kFixed>(runtime, closure, plan, receiver, args.data(),
                                                given, trigger);
  }
  return enter_callback_records<false, kFixed>(runtime, closure, plan, receiver, args.data(),
                                               given, trigger);
}

// enter_callback_closure's common case in one straight step, as enter_positional_call_at_once
// takes a loop's call: a kept plan that enters at once (Plan::enters_at_once), the call within
// the depth limit, the opening declarations' instructions within the budget with no
// cancellation requested, and every record of the call and of the declarations fitting with
// `trigger` quiet once they are all added. Then try_enter_positional_call would make the
// declarations with the call (its whole prologue) and every limit it tests holds, so the same
// records are made in the same order with the same sizes, totals and charges; the plan's sums
// stand for the ones it adds up. The arguments stay with the native caller. False, having
// changed nothing, in every other case, which enter_callback_closure then decides. The
// callbacks of one or two parameters, each declared again and no leading declaration after
// them, passed as many arguments or more (the element callbacks, comparators and reducers),
// take the steps with their counts fixed.
// `depth` is the runtime's frame count.
[[gnu::always_inline]] inline bool enter_callback_at_once(Runtime& runtime, runtime::ClosureKey key,
                                                          const Value& this_value,
                                                          std::span<const Value> args,
                                                          const runtime::GcTrigger& trigger,
                                                          std::size_t depth) {
  const auto* closure = runtime.closures.get(key);
  const bytecode::BytecodeProgram* program = runtime.program.get();
  // A plan kept for the running program is one of its functions'.
  const runtime::ParameterPlans::Plan* plan =
      closure != nullptr && program != nullptr
          ? runtime.parameter_plans.find(program, closure->function_id)
          : nullptr;
  if (plan == nullptr || !plan->enters_at_once || depth >= runtime.limits.call_depth_limit) {
    return false;
  }
  if (plan->prologue == plan->count && plan->leading == 0 && args.size() >= plan->count) {
    if (plan->count == 1) {
      return enter_callback_with_plan<1>(runtime, *closure, *plan, this_value, args, trigger);
    }
    if (plan->count == 2) {
      return enter_callback_with_plan<2>(runtime, *closure, *plan, this_value, args, trigger);
    }
  }
  return enter_callback_with_plan<-1>(runtime, *closure, *plan, this_value, args, trigger);
}

}  // namespace

Status run_nested_callback(Runtime& runtime, std::uint64_t base_depth,
                           const std::string& suspension_message) {
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  return step_nested_run(runtime, base_depth, suspension_message,
                         nested_run_trigger(runtime.limits));
}

Result<Value> run_callback_frame(Runtime& runtime, std::uint64_t base_depth,
                                 const CallbackRunOptions& options) {
  NativeRunGuard nesting;
  Status entered = nesting.enter();
  if (!entered) return drop_callback_frames(runtime, base_depth, std::move(entered).error());
  return finish_callback_frame(runtime, base_depth, options, nested_run_trigger(runtime.limits));
}

namespace {

// call_callable_from_native for every callee but a closure, under the caller's nesting guard.
// The calls that take their arguments as a list (builtins, host functions, call, apply and
// bind) take `listed` when the caller has one, a copy of `args` otherwise. Out of line, so that
// the closure's path stays short.
[[gnu::noinline]] Result<Value> call_other_from_native(Runtime& runtime, std::uint64_t base,
                                                       const Value& callee, Value this_value,
                                                       std::span<const Value> args,
                                                       const std::vector<Value>* listed,
                                                       const CallbackRunOptions& options) {
  const auto as_list = [&] {
    return listed != nullptr ? *listed : std::vector<Value>(args.begin(), args.end());
  };
  bool via_call_value = false;
  if (callee.is_builtin()) {
    BuiltinFunctionId id = callee.builtin_id();
    via_call_value = id == BuiltinFunctionId::FunctionCall ||
                     id == BuiltinFunctionId::FunctionApply ||
                     id == BuiltinFunctionId::FunctionBind;
    if (!via_call_value) {
      auto value = listed != nullptr
                       ? call_other_builtin(runtime, callee, std::move(this_value), *listed)
                       : call_other_builtin(runtime, callee, std::move(this_value), as_list());
      QUINDLE_TRY(value);
      return std::move(std::get<ReturnedCall>(*value).value);
    }
  } else if (callee.is_object()) {
    const auto* object = runtime.objects.get(callee.as_object());
    via_call_value =
        object != nullptr && std::holds_alternative<runtime::BoundFunctionData>(object->kind);
  } else if (callee.is_host_function()) {
    if (!options.queue_host_calls || !async_frame_active(runtime)) {
      return runtime_error(options.suspension_message);
    }
    auto exported = listed != nullptr ? export_host_call_arguments(runtime, *listed)
                                      : export_host_call_arguments(runtime, as_list());
    QUINDLE_TRY(exported);
    return queue_host_call(runtime, std::string(callee.text()), false, std::move(*exported));
  }
  if (!via_call_value) return runtime_error(options.not_callable_message);
  auto outcome = call_value(runtime, callee, std::move(this_value), as_list());
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options,
                            nested_run_trigger(runtime.limits));
}

// call_callable_from_native, with the arguments as a span and, when the caller has them in one,
// as a list. Inlined into both forms, so that the span's (every native loop's) path has no list.
[[gnu::always_inline]] inline Result<Value> call_from_native(Runtime& runtime, const Value& callee,
                                                             Value this_value,
                                                             std::span<const Value> args,
                                                             const std::vector<Value>* listed,
                                                             const CallbackRunOptions& options) {
  // Held for the whole call: a builtin called here may call back in turn, with no frame of its
  // own between the levels.
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  const std::uint64_t base = runtime.frames.size();
  if (!callee.is_closure()) {
    return call_other_from_native(runtime, base, callee, std::move(this_value), args, listed,
                                  options);
  }
  // The common callback: a plain function whose frame is entered here directly, as call_value
  // would enter it, and run to its result on the same trigger.
  runtime::GcTrigger& trigger = nested_run_trigger(runtime.limits);
  if (enter_callback_at_once(runtime, callee.as_closure(), this_value, args, trigger, base) ||
      enter_callback_closure(runtime, callee.as_closure(), this_value, args, trigger)) {
    return finish_entered_callback(runtime, base, options, trigger);
  }
  auto outcome = call_closure(runtime, callee.as_closure(), std::move(this_value), args);
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options, trigger);
}

}  // namespace

Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        std::span<const Value> args,
                                        const CallbackRunOptions& options) {
  return call_from_native(runtime, callee, std::move(this_value), args, nullptr, options);
}

Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        const std::vector<Value>& args,
                                        const CallbackRunOptions& options) {
  return call_from_native(runtime, callee, std::move(this_value), std::span<const Value>(args),
                          &args, options);
}

namespace {

// CallbackCalls::call's paths off its common one, out of line so that the common one, which
// inlines everything it calls, stays short: a callee other than a closure, a closure whose frame
// call_closure makes, and a first pass that did not simply return.
[[gnu::noinline]] Result<Value> call_other_callback(Runtime& runtime, const Value& callee,
                                                    const Value& this_value,
                                                    std::span<const Value> args,
                                                    const CallbackRunOptions& options) {
  return call_callable_from_native(runtime, callee, this_value, args, options);
}
[[gnu::noinline]] Result<Value> call_callback_closure(Runtime& runtime, runtime::ClosureKey key,
                                                      const Value& this_value,
                                                      std::span<const Value> args,
                                                      std::uint64_t base,
                                                      const CallbackRunOptions& options,
                                                      runtime::GcTrigger& trigger) {
  auto outcome = call_closure(runtime, key, this_value, args);
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options, trigger);
}
[[gnu::noinline]] Result<Value> finish_callback_after_pass(
    Runtime& runtime, const bytecode::ProgramRef& program, std::uint64_t base,
    const CallbackRunOptions& options, runtime::GcTrigger& trigger,
    std::optional<Result<StepResult>>& rest) {
  // The pass's outcome where it left one; with none, the frames are at the base, or above it
  // with the loop to go on, which finish_callback_passes then runs as after a pass that
  // continued.
  auto finished =
      finish_callback_passes(runtime, program, base, options, trigger, rest ? &*rest : nullptr);
  rest.reset();
  return finished;
}

}  // namespace

[[gnu::flatten]] Result<Value> CallbackCalls::call(std::span<const Value> args) {
  if (!callee_.is_closure()) [[unlikely]] {
    return call_other_callback(runtime_, callee_, this_value_, args, options_);
  }
  // call_from_native's closure path, with the program and the trigger it takes up each time
  // kept from the first call (the limits do not change while the builtin runs).
  Runtime& runtime = runtime_;
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter_again(stack_passed_at_));
  const std::uint64_t base = runtime.frames.size();
  if (trigger_ == nullptr) [[unlikely]] {
    trigger_ = &nested_run_trigger(runtime.limits);
    program_ = runtime.program;
  }
  runtime::GcTrigger& trigger = *trigger_;
  trigger.prepare(runtime.limits);
  const runtime::ClosureKey key = callee_.as_closure();
  if (enter_callback_at_once(runtime, key, this_value_, args, trigger, base) ||
      enter_callback_closure(runtime, key, this_value_, args, trigger)) {
    // finish_callback_frame with the callback's frame known to be on top, and its most common
    // end here: the first pass returns a value that is no promise, and nothing was thrown.
    runtime.callback_result.reset();
    runtime.frames.back().returns_to_native = true;
    if (!runtime.cancellation_requested()) [[likely]] {
      if (run_callback_pass(runtime, program_, trigger, base, code_, rest_) &&
          !runtime.pending_callback_exception && runtime.callback_result &&
          !runtime.callback_result->is_promise()) [[likely]] {
        Value result = std::move(*runtime.callback_result);
        runtime.callback_result.reset();
        return result;
      }
      return finish_callback_after_pass(runtime, program_, base, options_, trigger, rest_);
    }
    return finish_callback_after_pass(runtime, program_, base, options_, trigger, rest_);
  }
  return call_callback_closure(runtime, key, this_value_, args, base, options_, trigger);
}

}  // namespace quindle::vm
