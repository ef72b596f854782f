// The three microtask jobs, reaction handler calls and combinator bookkeeping.
#include "async/jobs.hpp"

#include "vm/structured_conversion.hpp"

#include <utility>

#include "async/promises.hpp"
#include "bytecode/program.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/properties.hpp"

namespace quindle::async {

using base::Result;
using base::Status;

namespace {

using runtime::PromiseCombinatorKind;
using runtime::PromiseFulfilled;
using runtime::PromiseObject;
using runtime::PromiseOutcome;
using runtime::PromiseRejection;
using runtime::Value;

void saturating_increment(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

PromiseOutcome copy_outcome(const runtime::PromiseState& state) {
  if (const auto* fulfilled = std::get_if<PromiseFulfilled>(&state)) return *fulfilled;
  return std::get<PromiseRejection>(state);
}

const Value& outcome_value(const PromiseOutcome& outcome) {
  if (const auto* fulfilled = std::get_if<PromiseFulfilled>(&outcome)) return fulfilled->value;
  return std::get<PromiseRejection>(outcome).value;
}

// Pass-through of an outcome to a target: a fulfilment resolves it, a rejection settles it.
Status pass_outcome(runtime::Runtime& runtime, PromiseKey target, PromiseOutcome outcome) {
  return resolve_with_outcome(runtime, target, std::move(outcome));
}

Status handle_reaction(runtime::Runtime& runtime, runtime::PromiseReaction& reaction,
                       PromiseKey source, PromiseOutcome outcome) {
  if (auto* then = std::get_if<runtime::ThenReaction>(&reaction)) {
    const bool fulfilled = std::holds_alternative<PromiseFulfilled>(outcome);
    const auto& handler = fulfilled ? then->on_fulfilled : then->on_rejected;
    if (!handler) return pass_outcome(runtime, then->target, std::move(outcome));
    return invoke_reaction_handler(runtime, *handler, {&outcome_value(outcome), 1}, then->target);
  }
  if (auto* finally = std::get_if<runtime::FinallyReaction>(&reaction)) {
    if (!finally->on_finally) return pass_outcome(runtime, finally->target, std::move(outcome));
    auto after = runtime::allocate_promise(runtime, runtime::PromisePending{});
    QUINDLE_TRY(after);
    runtime::NativeRootScope roots(runtime);
    roots.hold(*after);
    QUINDLE_TRY(add_promise_reaction(
        runtime, *after, runtime::AfterFinallyReaction{finally->target, std::move(outcome)}));
    return invoke_reaction_handler(runtime, *finally->on_finally, {}, *after);
  }
  if (auto* after = std::get_if<runtime::AfterFinallyReaction>(&reaction)) {
    if (std::holds_alternative<PromiseRejection>(outcome)) {
      return settle_promise(runtime, after->target, std::move(outcome));
    }
    return pass_outcome(runtime, after->target, std::move(after->outcome));
  }
  (void)source;
  const auto& combinator = std::get<runtime::CombinatorReaction>(reaction);
  return run_combinator_job(runtime, combinator.target, combinator.index, combinator.kind,
                            std::move(outcome));
}

PromiseKey reaction_target(const runtime::PromiseReaction& reaction) {
  return std::visit([](const auto& r) { return r.target; }, reaction);
}

Result<vm::StepResult> run_reaction_job(runtime::Runtime& runtime,
                                        runtime::PromiseReactionJob& job) {
  const PromiseObject* record = runtime.promises.get(job.source);
  if (record == nullptr) return vm::promise_missing_error();
  if (std::holds_alternative<runtime::PromisePending>(record->state)) {
    return base::runtime_error("promise reaction microtask source pending");
  }
  // A closure handler entered in one step: nothing can collect, so nothing needs holding.
  if (try_enter_reaction_handler(runtime, record->state, job.reaction)) return vm::StepResult{};
  runtime::NativeRootScope roots(runtime);
  hold_reaction(roots, job.reaction);
  roots.hold(job.source);
  const PromiseKey target = reaction_target(job.reaction);
  Status handled;
  const auto* then = std::get_if<runtime::ThenReaction>(&job.reaction);
  const auto* fulfilled = std::get_if<PromiseFulfilled>(&record->state);
  const std::optional<Value>* handler = nullptr;
  if (then != nullptr) handler = fulfilled != nullptr ? &then->on_fulfilled : &then->on_rejected;
  if (handler != nullptr && handler->has_value()) {
    // A then handler takes the outcome's value alone: it is copied out of the source's record,
    // which the call's allocations may move.
    Value value = fulfilled != nullptr ? fulfilled->value
                                       : std::get<PromiseRejection>(record->state).value;
    handled = invoke_reaction_handler(runtime, **handler, {&value, 1}, then->target);
  } else {
    handled = handle_reaction(runtime, job.reaction, job.source, copy_outcome(record->state));
  }
  if (handled) return vm::StepResult{};
  // A script exception that a builtin handler's callback threw comes back as the marker: the
  // target is rejected with the parked value itself, and nothing stays parked.
  QUINDLE_TRY(reject_with_callback_error(runtime, target, std::move(handled).error()));
  return vm::StepResult{};
}

Result<vm::StepResult> run_combinator_input_job(runtime::Runtime& runtime,
                                                runtime::PromiseCombinatorJob& job) {
  PromiseOutcome outcome;
  if (const auto* key = std::get_if<PromiseKey>(&job.input)) {
    const PromiseObject* record = runtime.promises.get(*key);
    if (record == nullptr) return base::runtime_error("promise combinator source missing");
    if (std::holds_alternative<runtime::PromisePending>(record->state)) {
      return base::runtime_error("promise combinator source pending");
    }
    outcome = copy_outcome(record->state);
  } else {
    outcome = PromiseFulfilled{std::move(std::get<Value>(job.input))};
  }
  QUINDLE_TRY(run_combinator_job(runtime, job.target, job.index, job.kind, std::move(outcome)));
  return vm::StepResult{};
}

Result<vm::StepResult> run_resume_job(runtime::Runtime& runtime, runtime::ResumeAsyncJob& job) {
  runtime.frames = std::move(job.continuation);
  // The outcome is read where the source keeps it: a fulfilment's value is copied straight
  // onto the resumed frame's stack.
  const PromiseObject* record = runtime.promises.get(job.source);
  if (record == nullptr) return vm::promise_missing_error();
  if (const auto* fulfilled = std::get_if<PromiseFulfilled>(&record->state)) {
    if (runtime.frames.empty()) {
      return base::runtime_error("async continuation resumed without frames");
    }
    runtime.frames.back().stack.push_back(fulfilled->value);
    return vm::StepResult{};
  }
  const auto* rejected = std::get_if<PromiseRejection>(&record->state);
  if (rejected == nullptr) return base::runtime_error("resume async microtask source pending");
  PromiseRejection rejection = *rejected;
  return vm::throw_value(runtime, std::move(rejection.value), rejection.span,
                         std::move(rejection.traceback));
}

// A fresh settled-result object {status, value} or {status, reason}.
Result<Value> settled_result_object(runtime::Runtime& runtime, const runtime::SettledResult& slot) {
  runtime::PlainProperties properties;
  const bool fulfilled = slot.status == runtime::SettledResult::Status::Fulfilled;
  properties.insert_or_assign("status", Value::string(fulfilled ? "fulfilled" : "rejected"));
  properties.insert_or_assign(fulfilled ? "value" : "reason", slot.value);
  auto object = runtime::allocate_object(runtime, std::move(properties), runtime::OrdinaryKind{});
  QUINDLE_TRY(object);
  return Value::object(*object);
}

// Settles the target of a finished all, allSettled or any from its taken slot list.
Status finish_combinator(runtime::Runtime& runtime, PromiseKey target,
                         runtime::PromiseDriver driver) {
  runtime::NativeRootScope roots(runtime);
  roots.hold(target);
  if (auto* all = std::get_if<runtime::AllDriver>(&driver)) {
    std::vector<Value> values;
    values.reserve(all->values.size());
    for (auto& slot : all->values) values.push_back(slot.value_or_undefined());
    for (const Value& value : values) roots.hold(value);
    auto array = runtime::allocate_array_from_values(runtime, std::move(values));
    QUINDLE_TRY(array);
    return resolve_promise(runtime, target, Value::array(*array));
  }
  if (auto* settled = std::get_if<runtime::AllSettledDriver>(&driver)) {
    for (const auto& slot : settled->results) roots.hold(slot.value);
    std::vector<Value> results;
    results.reserve(settled->results.size());
    for (const auto& slot : settled->results) {
      auto object = settled_result_object(runtime, slot);
      QUINDLE_TRY(object);
      roots.hold(*object);
      results.push_back(std::move(*object));
    }
    auto array = runtime::allocate_array_from_values(runtime, std::move(results));
    QUINDLE_TRY(array);
    return resolve_promise(runtime, target, Value::array(*array));
  }
  auto& any = std::get<runtime::AnyDriver>(driver);
  std::vector<Value> reasons;
  reasons.reserve(any.reasons.size());
  for (auto& slot : any.reasons) reasons.push_back(slot.value_or_undefined());
  auto error = make_aggregate_error(runtime, std::move(reasons));
  QUINDLE_TRY(error);
  return settle_promise(
      runtime, target,
      PromiseRejection{std::move(*error), std::nullopt, vm::capture_traceback(runtime)});
}

PromiseCombinatorKind driver_kind(const runtime::PromiseDriver& driver) {
  switch (driver.index()) {
    case 1:
      return PromiseCombinatorKind::All;
    case 2:
      return PromiseCombinatorKind::AllSettled;
    case 3:
      return PromiseCombinatorKind::Any;
    default:
      return PromiseCombinatorKind::Race;  // a thenable driver matches no combinator
  }
}

std::size_t slot_count(const runtime::PromiseDriver& driver) {
  if (const auto* all = std::get_if<runtime::AllDriver>(&driver)) return all->values.size();
  if (const auto* s = std::get_if<runtime::AllSettledDriver>(&driver)) return s->results.size();
  return std::get<runtime::AnyDriver>(driver).reasons.size();
}

std::uint64_t& remaining_of(runtime::PromiseDriver& driver) {
  if (auto* all = std::get_if<runtime::AllDriver>(&driver)) return all->remaining;
  if (auto* s = std::get_if<runtime::AllSettledDriver>(&driver)) return s->remaining;
  return std::get<runtime::AnyDriver>(driver).remaining;
}

}  // namespace

Result<PromiseKey> queue_pending_host_call(runtime::Runtime& runtime, std::string capability,
                                           const std::vector<Value>& args,
                                           std::uint8_t resume_behavior) {
  const std::uint64_t outstanding =
      runtime.pending_host_calls.size() + (runtime.suspended_host_call ? 1 : 0);
  if (outstanding >= runtime.limits.max_outstanding_host_calls) {
    return base::limit_error("outstanding host-call limit exhausted");
  }
  // Only plain data crosses to the host; a refused argument fails the reaction.
  auto exported = vm::export_host_call_arguments(runtime, args);
  QUINDLE_TRY(exported);
  auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(promise);
  runtime::PendingHostCall call;
  call.capability = std::move(capability);
  call.args = std::make_shared<const runtime::HostCallArguments>(
      runtime::HostCallArguments{std::move(*exported)});
  call.traceback = vm::capture_traceback(runtime);
  call.promise = *promise;
  call.resume_behavior = resume_behavior;
  runtime.pending_host_calls.push_back(std::move(call));
  return *promise;
}

Status invoke_reaction_handler(runtime::Runtime& runtime, const Value& handler,
                               std::span<const Value> args, PromiseKey target) {
  if (handler.is_closure()) {
    const auto* closure = runtime.closures.get(handler.as_closure());
    if (closure == nullptr) return base::runtime_error("closure not found");
    const runtime::EnvKey parent = closure->env;
    const std::uint64_t function_id = closure->function_id;
    if (!runtime.program || function_id >= runtime.program->functions.size()) {
      return base::runtime_error("function not found");
    }
    const auto& function = runtime.program->functions[function_id];
    if (!function.is_async) {
      // The call a script makes: the same records in the same order (entered in one step where
      // the parameters bind by position), then the frame's return settles the target. The
      // handler, the arguments and the target are the job's, held by its caller.
      auto outcome =
          vm::call_reachable_closure_value(runtime, handler.as_closure(), Value::undefined(), args);
      QUINDLE_TRY(outcome);
      runtime.frames.back().async_promise = target;
      return Status();
    }
    // An async handler: its call's promise P, with the target following it. Where the call is
    // entered in one step with room for the dependent's charge, nothing in between can collect.
    if (auto entered = vm::try_enter_closure_with_promise(runtime, handler.as_closure(),
                                                          Value::undefined(), args, 8)) {
      return add_promise_dependent(runtime, *entered, target);
    }
    closure = runtime.closures.get(handler.as_closure());
    runtime::NativeRootScope roots(runtime);
    Value this_value = function.is_arrow ? closure->captured_this : Value::undefined();
    roots.hold(this_value);
    auto env = runtime::allocate_environment(runtime, parent);
    QUINDLE_TRY(env);
    roots.hold(*env);
    PromiseKey frame_promise = target;
    if (function.is_async) {
      auto call_promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
      QUINDLE_TRY(call_promise);
      roots.hold(*call_promise);
      QUINDLE_TRY(add_promise_dependent(runtime, *call_promise, target));
      frame_promise = *call_promise;
    }
    return vm::push_call_frame(runtime, function_id, *env, args, std::move(this_value),
                               frame_promise);
  }
  if (handler.is_host_function()) {
    auto call_promise = queue_pending_host_call(runtime, std::string(handler.text()),
                                                std::vector<Value>(args.begin(), args.end()), 0);
    QUINDLE_TRY(call_promise);
    return add_promise_dependent(runtime, *call_promise, target);
  }
  if (!is_promise_handler(runtime, handler)) return base::runtime_error("value is not callable");
  // Builtins, call/apply/bind and bound functions: the general call path.
  const std::size_t frames_before = runtime.frames.size();
  auto outcome = vm::call_value(runtime, handler, Value::undefined(),
                                std::vector<Value>(args.begin(), args.end()));
  QUINDLE_TRY(outcome);
  if (auto* returned = std::get_if<vm::ReturnedCall>(&*outcome)) {
    return resolve_promise(runtime, target, std::move(returned->value));
  }
  if (auto* started = std::get_if<vm::AsyncStartedCall>(&*outcome)) {
    auto call_promise = promise_resolve(runtime, std::move(started->promise));
    QUINDLE_TRY(call_promise);
    return add_promise_dependent(runtime, *call_promise, target);
  }
  if (std::holds_alternative<vm::HostSuspendedCall>(*outcome)) {
    return base::runtime_error("promise reactions do not support synchronous host suspensions");
  }
  // An ordinary frame (a bound closure): its return resolves the target and a throw leaving it
  // rejects the target, as for a closure handler.
  if (runtime.frames.size() > frames_before) runtime.frames.back().async_promise = target;
  return Status();
}

bool try_enter_reaction_handler(runtime::Runtime& runtime, const runtime::PromiseState& source,
                                const runtime::PromiseReaction& reaction) {
  const auto* then = std::get_if<runtime::ThenReaction>(&reaction);
  if (then == nullptr) return false;
  const auto* fulfilled = std::get_if<PromiseFulfilled>(&source);
  const std::optional<Value>& handler =
      fulfilled != nullptr ? then->on_fulfilled : then->on_rejected;
  if (!handler || !handler->is_closure()) return false;
  const auto* closure = runtime.closures.get(handler->as_closure());
  if (closure == nullptr || !runtime.program ||
      closure->function_id >= runtime.program->functions.size()) {
    return false;
  }
  // The handler takes the outcome's value alone, copied out of the source's record, which the
  // call's records may move.
  const Value value =
      fulfilled != nullptr ? fulfilled->value : std::get<PromiseRejection>(source).value;
  if (!runtime.program->functions[closure->function_id].is_async) {
    if (!vm::try_enter_closure(runtime, handler->as_closure(), Value::undefined(), {&value, 1})) {
      return false;
    }
    runtime.frames.back().async_promise = then->target;
    return true;
  }
  // Room for the link of the target to the call's promise is made with the call's records, so
  // that linking them can neither collect nor fail.
  const auto entered = vm::try_enter_closure_with_promise(runtime, handler->as_closure(),
                                                          Value::undefined(), {&value, 1}, 8);
  if (!entered) return false;
  (void)add_promise_dependent(runtime, *entered, then->target);
  return true;
}

Status run_combinator_job(runtime::Runtime& runtime, PromiseKey target, std::uint64_t index,
                          PromiseCombinatorKind kind, PromiseOutcome outcome) {
  PromiseObject* record = runtime.promises.get(target);
  if (record == nullptr) return vm::promise_missing_error();
  if (!std::holds_alternative<runtime::PromisePending>(record->state)) return Status();
  if (kind == PromiseCombinatorKind::Race) {
    return resolve_with_outcome(runtime, target, std::move(outcome));
  }
  if (!record->driver || record->driver->index() == 0) {
    return base::runtime_error("promise combinator state missing");
  }
  if (driver_kind(*record->driver) != kind) {
    return base::runtime_error("promise combinator kind mismatch");
  }
  if (index >= slot_count(*record->driver)) {
    return base::snapshot_validation_error("promise combinator index out of range");
  }
  const bool fulfilled = std::holds_alternative<PromiseFulfilled>(outcome);
  runtime::PromiseDriver& driver = *record->driver;
  // The record's size differs from before only by the one slot written: the bytes of the value
  // it held (none for an empty slot) and of the value it holds now.
  std::uint64_t slot_removed = 0;
  std::uint64_t slot_added = 0;
  switch (kind) {
    case PromiseCombinatorKind::All: {
      if (!fulfilled) return settle_promise(runtime, target, std::move(outcome));
      auto& slot = std::get<runtime::AllDriver>(driver).values[index];
      slot_removed = runtime::estimate_value_bytes(slot);
      slot = std::move(std::get<PromiseFulfilled>(outcome).value);
      slot_added = runtime::estimate_value_bytes(slot);
      break;
    }
    case PromiseCombinatorKind::AllSettled: {
      auto& slot = std::get<runtime::AllSettledDriver>(driver).results[index];
      slot_removed = runtime::settled_value_bytes(slot);
      slot.status = fulfilled ? runtime::SettledResult::Status::Fulfilled
                              : runtime::SettledResult::Status::Rejected;
      slot.value = outcome_value(outcome);
      slot_added = runtime::settled_value_bytes(slot);
      break;
    }
    default: {  // Any
      if (fulfilled) return resolve_with_outcome(runtime, target, std::move(outcome));
      auto& slot = std::get<runtime::AnyDriver>(driver).reasons[index];
      slot_removed = runtime::estimate_value_bytes(slot);
      slot = std::move(std::get<PromiseRejection>(outcome).value);
      slot_added = runtime::estimate_value_bytes(slot);
      break;
    }
  }
  std::uint64_t& remaining = remaining_of(driver);
  const std::uint64_t was = remaining;
  if (remaining > 0) --remaining;
  if (was > 1) {
    // Adjusting by the slot alone keeps the charge linear in the inputs: re-summing every slot
    // per settled input made a combinator over n inputs cost n * n. The adjuster's step that can
    // neither collect nor fail is taken on the record in hand.
    if (runtime::try_adjust_without_collection(runtime, record->accounted_bytes, slot_removed,
                                               slot_added)) {
      return Status();
    }
    return runtime::adjust_promise_accounting(runtime, target, slot_removed, slot_added);
  }
  runtime::PromiseDriver taken = std::move(*record->driver);
  record->driver.reset();
  // The taken slots are held by finish_combinator's roots; the record no longer counts them.
  runtime::NativeRootScope roots(runtime);
  if (auto* all = std::get_if<runtime::AllDriver>(&taken)) {
    for (const auto& slot : all->values) roots.hold(slot.value_or_undefined());
  } else if (auto* any = std::get_if<runtime::AnyDriver>(&taken)) {
    for (const auto& slot : any->reasons) roots.hold(slot.value_or_undefined());
  } else {
    for (const auto& slot : std::get<runtime::AllSettledDriver>(taken).results) {
      roots.hold(slot.value);
    }
  }
  QUINDLE_TRY(runtime::adjust_promise_accounting(runtime, target, record->accounted_bytes,
                                                 runtime::promise_bytes(*record)));
  return finish_combinator(runtime, target, std::move(taken));
}

Result<vm::StepResult> run_microtask(runtime::Runtime& runtime, runtime::MicrotaskJob& job) {
  auto& metrics = runtime.metrics;
  saturating_increment(metrics.executed_microtasks);
  switch (job.index()) {
    case 0:
      saturating_increment(metrics.executed_resume_async_microtasks);
      return run_resume_job(runtime, *std::get_if<runtime::ResumeAsyncJob>(&job));
    case 1:
      saturating_increment(metrics.executed_promise_reactions);
      return run_reaction_job(runtime, *std::get_if<runtime::PromiseReactionJob>(&job));
    default:
      saturating_increment(metrics.executed_promise_combinators);
      return run_combinator_input_job(runtime, *std::get_if<runtime::PromiseCombinatorJob>(&job));
  }
}

}  // namespace quindle::async
