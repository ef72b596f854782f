// Promise resolution and settlement, reactions and the microtask queue.
#include "async/promises.hpp"

#include <utility>

#include "async/executor.hpp"
#include "async/jobs.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/native_nesting.hpp"
#include "vm/properties.hpp"
#include "vm/value_equality.hpp"

namespace quindle::async {

using base::EngineError;
using base::Result;
using base::Status;

using runtime::MicrotaskJob;
using runtime::PromiseFulfilled;
using runtime::PromiseObject;

namespace {

constexpr std::string_view kSelfResolution = "TypeError: promise cannot resolve to itself";
constexpr std::string_view kThenableSelfResolution = "TypeError: thenable cannot resolve to itself";
constexpr std::string_view kSourcePending = "promise source pending";
constexpr std::string_view kAggregateMessage = "AggregateError: All promises were rejected";

const SetupTexts kThenableTexts{
    "TypeError: adopted thenable `.then` must be callable",
    "TypeError: adopted thenables do not support synchronous host suspensions",
    "TypeError: adopted thenables must use synchronous `.then` handlers",
};

void saturating_increment(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

bool is_pending(const PromiseObject& promise) {
  return std::holds_alternative<runtime::PromisePending>(promise.state);
}

// adjust_promise_accounting of the record in hand: the step that can neither collect nor fail,
// which the adjuster takes first on the same record, taken without looking the record up again;
// the adjuster itself when that step does not apply.
Status adjust_record(Runtime& runtime, PromiseKey key, PromiseObject& record, std::uint64_t removed,
                     std::uint64_t added) {
  if (runtime::try_adjust_without_collection(runtime, record.accounted_bytes, removed, added)) {
    return Status();
  }
  return runtime::adjust_promise_accounting(runtime, key, removed, added);
}

PromiseOutcome copy_outcome(const runtime::PromiseState& state) {
  if (const auto* fulfilled = std::get_if<PromiseFulfilled>(&state)) return *fulfilled;
  return std::get<PromiseRejection>(state);
}

// A rejection of `target` with a TypeError made from `text`.
Result<PromiseOutcome> type_error_rejection(Runtime& runtime, std::string_view text) {
  auto error = vm::engine_error_to_value(runtime, text);
  QUINDLE_TRY(error);
  return PromiseOutcome(
      PromiseRejection{std::move(*error), std::nullopt, vm::capture_traceback(runtime)});
}

// What resolving `target` with `value` settles it with, if anything: nothing when the target is
// no longer pending, when it now follows a pending promise, or when a thenable's `then` ran
// (its resolving functions settle the target).
Result<std::optional<PromiseOutcome>> resolution_of(Runtime& runtime, PromiseKey target,
                                                    Value value) {
  while (true) {
    const PromiseObject* record = runtime.promises.get(target);
    if (record == nullptr) return vm::promise_missing_error();
    if (!is_pending(*record)) return std::optional<PromiseOutcome>();
    if (value.is_promise()) {
      const PromiseKey other = value.as_promise();
      if (other == target) {
        auto rejection = type_error_rejection(runtime, kSelfResolution);
        QUINDLE_TRY(rejection);
        return std::optional<PromiseOutcome>(std::move(*rejection));
      }
      auto state = promise_state(runtime, other);
      QUINDLE_TRY(state);
      if (!*state) {
        QUINDLE_TRY(add_promise_dependent(runtime, other, target));
        return std::optional<PromiseOutcome>();
      }
      if (auto* fulfilled = std::get_if<PromiseFulfilled>(&**state)) {
        value = std::move(fulfilled->value);
        continue;
      }
      return std::optional<PromiseOutcome>(std::move(**state));
    }
    if (!value.is_object() && !value.is_array()) {
      return std::optional<PromiseOutcome>(PromiseFulfilled{std::move(value)});
    }
    // Reading a member of an object or an array runs no script code and makes no record, so
    // it cannot collect: what it reads needs holding only from the adoption on.
    auto then = vm::get_static_property(runtime, value, "then", false);
    QUINDLE_TRY(then);
    // Only a closure, builtin or host function is a `then` to run: with any other value,
    // a bound function object included, the object itself is the fulfilment.
    if (!then->is_closure() && !then->is_builtin() && !then->is_host_function()) {
      return std::optional<PromiseOutcome>(PromiseFulfilled{std::move(value)});
    }
    runtime::NativeRootScope roots(runtime);
    roots.hold(value);
    roots.hold(target);
    roots.hold(*then);
    record = runtime.promises.get(target);
    if (record == nullptr) return vm::promise_missing_error();
    if (record->driver) {
      if (const auto* adopting = std::get_if<runtime::ThenableDriver>(&*record->driver)) {
        if (vm::values_strictly_equal(adopting->thenable, value)) {
          auto rejection = type_error_rejection(runtime, kThenableSelfResolution);
          QUINDLE_TRY(rejection);
          return std::optional<PromiseOutcome>(std::move(*rejection));
        }
      }
    }
    QUINDLE_TRY(runtime::store_promise_driver(runtime, target, runtime::ThenableDriver{value}));
    std::vector<Value> resolvers{
        Value::builtin(runtime::BuiltinFunctionId::PromiseResolveFunction, target),
        Value::builtin(runtime::BuiltinFunctionId::PromiseRejectFunction, target)};
    QUINDLE_TRY(run_promise_executor(runtime, target, *then, value, resolvers, kThenableTexts));
    return std::optional<PromiseOutcome>();
  }
}

// One promise being settled: the dependents and reactions taken out of its record, released
// in order once its continuations are queued.
struct Settling {
  PromiseKey key;
  std::vector<PromiseKey> dependents;
  std::vector<PromiseReaction> reactions;
  std::size_t next_dependent = 0;
};

// Settles one record and queues its continuations; the rest of its work is left in `settling`
// and `*settled` set. Nothing is left when the promise is not pending any more.
Status settle_record(Runtime& runtime, PromiseKey key, PromiseOutcome outcome, Settling& settling,
                     bool* settled, runtime::NativeRootScope& roots) {
  *settled = false;
  PromiseObject* record = runtime.promises.get(key);
  if (record == nullptr) return vm::promise_missing_error();
  if (!is_pending(*record)) return Status();
  const std::uint64_t before = record->accounted_bytes;
  if (auto* fulfilled = std::get_if<PromiseFulfilled>(&outcome)) {
    record->state = std::move(*fulfilled);
  } else {
    record->state = std::move(std::get<PromiseRejection>(outcome));
  }
  record->driver.reset();
  std::vector<runtime::AsyncContinuation> continuations = std::move(record->continuations);
  record->continuations.clear();
  settling.key = key;
  settling.dependents = std::move(record->dependents);
  settling.reactions = std::move(record->reactions);
  settling.next_dependent = 0;
  record->dependents.clear();
  record->reactions.clear();
  const std::uint64_t after = runtime::promise_bytes(*record);
  for (PromiseKey dependent : settling.dependents) roots.hold(dependent);
  for (const auto& reaction : settling.reactions) hold_reaction(roots, reaction);
  for (auto& continuation : continuations) {
    queue_microtask(runtime, runtime::ResumeAsyncJob{std::move(continuation), key});
  }
  // Queuing and rooting touch no promise record: `record` still names this one.
  QUINDLE_TRY(adjust_record(runtime, key, *record, before, after));
  *settled = true;
  return Status();
}

// settle_record, its remaining work pushed on `stack`.
Status settle_record(Runtime& runtime, PromiseKey key, PromiseOutcome outcome,
                     std::vector<Settling>& stack, runtime::NativeRootScope& roots) {
  Settling settling;
  bool settled = false;
  QUINDLE_TRY(settle_record(runtime, key, std::move(outcome), settling, &settled, roots));
  if (settled) stack.push_back(std::move(settling));
  return Status();
}

void queue_reaction_job(Runtime& runtime, PromiseKey source, PromiseReaction reaction) {
  if (const auto* combinator = std::get_if<runtime::CombinatorReaction>(&reaction)) {
    queue_microtask(runtime, runtime::PromiseCombinatorJob{combinator->target, combinator->index,
                                                           combinator->kind, source});
    return;
  }
  queue_microtask(runtime, runtime::PromiseReactionJob{std::move(reaction), source});
}

// settle_promise of a pending record without dependents (most of them): what the walk does for
// it, in its order (its continuations queued, its accounting adjusted, its reactions queued),
// without the walk's stack. The reactions are rooted only where the adjustment may collect.
Status release_without_dependents(Runtime& runtime, PromiseKey key, PromiseObject& record,
                                  std::uint64_t before, bool resume_in_place);

Status settle_without_dependents(Runtime& runtime, PromiseKey key, PromiseObject& record,
                                 PromiseOutcome outcome, bool resume_in_place = false) {
  const std::uint64_t before = record.accounted_bytes;
  if (auto* fulfilled = std::get_if<PromiseFulfilled>(&outcome)) {
    record.state = std::move(*fulfilled);
  } else {
    record.state = std::move(std::get<PromiseRejection>(outcome));
  }
  return release_without_dependents(runtime, key, record, before, resume_in_place);
}

// The rest of settle_without_dependents once the state is stored (the record's accounted bytes
// were `before`): the driver dropped, the waiting work released, the accounting adjusted.
Status release_without_dependents(Runtime& runtime, PromiseKey key, PromiseObject& record,
                                  std::uint64_t before, bool resume_in_place) {
  record.driver.reset();
  // Settled, the record keeps its state alone: no continuation, dependent, reaction or driver.
  const std::uint64_t after =
      runtime::kPromiseRecordBytes + runtime::promise_state_bytes(record.state);
  if (record.continuations.empty() && record.reactions.empty()) {
    // Nothing waited on it (a call's promise that nobody awaited yet): the accounting alone.
    return adjust_record(runtime, key, record, before, after);
  }
  if (resume_in_place && record.continuations.size() == 1 && record.reactions.empty() &&
      runtime.frames.empty() && !record.continuations.front().empty() &&
      std::holds_alternative<PromiseFulfilled>(record.state) && driver_takes_next_job(runtime) &&
      runtime::try_adjust_without_collection(runtime, record.accounted_bytes, before, after)) {
    // The job alone would be queued, and taken next: the call comes back now, and its frame
    // takes the value as the job would push it.
    count_resumption_in_place(runtime);
    // Taken out, so that the settled record keeps no storage of its lists.
    std::vector<runtime::AsyncContinuation> continuations = std::move(record.continuations);
    record.continuations.clear();
    runtime.frames = std::move(continuations.front());
    runtime.frames.back().stack.push_back(std::get<PromiseFulfilled>(record.state).value);
    return Status();
  }
  if (resume_in_place && record.continuations.empty() && record.reactions.size() == 1 &&
      runtime.frames.empty() && driver_takes_next_job(runtime) &&
      runtime::try_adjust_without_collection(runtime, record.accounted_bytes, before, after)) {
    // The reaction's job alone would be queued, and taken next: where its handler's frame is
    // entered in one step, the job is done now, with its counts.
    std::vector<PromiseReaction> reactions = std::move(record.reactions);
    record.reactions.clear();
    if (try_enter_reaction_handler(runtime, record.state, reactions.front())) {
      count_reaction_in_place(runtime);
      return Status();
    }
    queue_reaction_job(runtime, key, std::move(reactions.front()));
    return Status();
  }
  std::vector<runtime::AsyncContinuation> continuations = std::move(record.continuations);
  record.continuations.clear();
  std::vector<PromiseReaction> reactions = std::move(record.reactions);
  record.reactions.clear();
  for (auto& continuation : continuations) {
    queue_microtask(runtime, runtime::ResumeAsyncJob{std::move(continuation), key});
  }
  // Queuing touches no promise record: `record` still names this one.
  if (!runtime::try_adjust_without_collection(runtime, record.accounted_bytes, before, after)) {
    runtime::NativeRootScope roots(runtime);
    for (const auto& reaction : reactions) hold_reaction(roots, reaction);
    QUINDLE_TRY(runtime::adjust_promise_accounting(runtime, key, before, after));
  }
  for (auto& reaction : reactions) queue_reaction_job(runtime, key, std::move(reaction));
  return Status();
}

}  // namespace

Result<std::optional<PromiseOutcome>> promise_state(const Runtime& runtime, PromiseKey key) {
  const PromiseObject* record = runtime.promises.get(key);
  if (record == nullptr) return vm::promise_missing_error();
  if (is_pending(*record)) return std::optional<PromiseOutcome>();
  return std::optional<PromiseOutcome>(copy_outcome(record->state));
}

namespace {

// settle_promise, resuming in place where resolve_returned_value may.
Status settle_returned(Runtime& runtime, PromiseKey target, PromiseOutcome outcome) {
  PromiseObject* record = runtime.promises.get(target);
  if (record == nullptr) return vm::promise_missing_error();
  if (!is_pending(*record)) return Status();
  if (record->dependents.empty()) [[likely]] {
    return settle_without_dependents(runtime, target, *record, std::move(outcome), true);
  }
  return settle_promise(runtime, target, std::move(outcome));
}

}  // namespace

Status reject_thrown_value(Runtime& runtime, PromiseKey target, PromiseRejection rejection) {
  return settle_returned(runtime, target, PromiseOutcome(std::move(rejection)));
}

Status resolve_returned_value(Runtime& runtime, PromiseKey target, Value value) {
  if (!value.is_promise() && !value.is_object() && !value.is_array()) {
    // The fulfilment itself: stored in the record straight away where no dependent waits.
    PromiseObject* record = runtime.promises.get(target);
    if (record == nullptr) return vm::promise_missing_error();
    if (!is_pending(*record)) return Status();
    if (record->dependents.empty()) [[likely]] {
      const std::uint64_t before = record->accounted_bytes;
      record->state.emplace<PromiseFulfilled>(PromiseFulfilled{std::move(value)});
      return release_without_dependents(runtime, target, *record, before, true);
    }
    return settle_promise(runtime, target, PromiseFulfilled{std::move(value)});
  }
  auto outcome = resolution_of(runtime, target, std::move(value));
  QUINDLE_TRY(outcome);
  if (!*outcome) return Status();
  return settle_returned(runtime, target, std::move(**outcome));
}

bool driver_takes_next_job(const Runtime& runtime) {
  return runtime.microtasks.empty() && vm::detail::t_native_run_depth == 0 &&
         !runtime.cancellation_requested();
}

Status resolve_promise(Runtime& runtime, PromiseKey target, Value value) {
  // A value that is neither a promise nor an object is the fulfilment itself.
  if (!value.is_promise() && !value.is_object() && !value.is_array()) {
    return settle_promise(runtime, target, PromiseFulfilled{std::move(value)});
  }
  auto outcome = resolution_of(runtime, target, std::move(value));
  QUINDLE_TRY(outcome);
  if (!*outcome) return Status();
  return settle_promise(runtime, target, std::move(**outcome));
}

Status settle_promise(Runtime& runtime, PromiseKey target, PromiseOutcome outcome) {
  PromiseObject* record = runtime.promises.get(target);
  if (record == nullptr) return vm::promise_missing_error();
  if (!is_pending(*record)) return Status();
  if (record->dependents.empty()) [[likely]] {
    return settle_without_dependents(runtime, target, *record, std::move(outcome));
  }
  runtime::NativeRootScope roots(runtime);
  Settling first;
  bool settled = false;
  QUINDLE_TRY(settle_record(runtime, target, std::move(outcome), first, &settled, roots));
  if (!settled) return Status();
  // Most promises have no dependents: their reactions are queued at once, as the walk below
  // queues them, without its stack.
  if (first.dependents.empty()) {
    for (auto& reaction : first.reactions) queue_reaction_job(runtime, target, std::move(reaction));
    return Status();
  }
  std::vector<Settling> stack;
  stack.push_back(std::move(first));
  // Depth first: a dependent's whole release (its continuations, its own dependents, its
  // reactions) comes before the next dependent and before its source's reactions.
  while (!stack.empty()) {
    Settling& top = stack.back();
    if (top.next_dependent < top.dependents.size()) {
      const PromiseKey dependent = top.dependents[top.next_dependent++];
      auto state = promise_state(runtime, top.key);
      QUINDLE_TRY(state);
      if (!*state) return base::runtime_error(kSourcePending);
      std::optional<PromiseOutcome> next;
      if (auto* fulfilled = std::get_if<PromiseFulfilled>(&**state)) {
        auto resolved = resolution_of(runtime, dependent, std::move(fulfilled->value));
        QUINDLE_TRY(resolved);
        next = std::move(*resolved);
      } else {
        next = std::move(**state);
      }
      if (next) QUINDLE_TRY(settle_record(runtime, dependent, std::move(*next), stack, roots));
      continue;
    }
    const PromiseKey source = top.key;
    std::vector<PromiseReaction> reactions = std::move(top.reactions);
    stack.pop_back();
    for (auto& reaction : reactions) queue_reaction_job(runtime, source, std::move(reaction));
  }
  return Status();
}

Status resolve_with_outcome(Runtime& runtime, PromiseKey target, PromiseOutcome outcome) {
  if (auto* fulfilled = std::get_if<PromiseFulfilled>(&outcome)) {
    return resolve_promise(runtime, target, std::move(fulfilled->value));
  }
  return settle_promise(runtime, target, std::move(outcome));
}

Result<PromiseKey> promise_resolve(Runtime& runtime, Value value) {
  if (value.is_promise()) return value.as_promise();
  if (!value.is_object() && !value.is_array()) {
    // Made fulfilled where the pending record and its settlement both fit without a
    // collection: the same record, size and totals as the two steps, neither of which could
    // collect or fail.
    const std::uint64_t size = runtime::kPromiseRecordBytes + runtime::estimate_value_bytes(value);
    if (size >= runtime::kPromiseRecordBytes &&
        runtime::fits_without_collection(runtime, size, 1)) {
      return runtime::allocate_promise(runtime, PromiseFulfilled{std::move(value)});
    }
  }
  runtime::NativeRootScope roots(runtime);
  roots.hold(value);
  auto key = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(key);
  roots.hold(*key);
  QUINDLE_TRY(resolve_promise(runtime, *key, std::move(value)));
  return *key;
}

Status add_promise_dependent(Runtime& runtime, PromiseKey promise, PromiseKey dependent) {
  PromiseObject* record = runtime.promises.get(promise);
  if (record == nullptr) return vm::promise_missing_error();
  record->dependents.push_back(dependent);
  return adjust_record(runtime, promise, *record, 0, 8);
}

Status add_promise_reaction(Runtime& runtime, PromiseKey source, PromiseReaction reaction) {
  PromiseObject* record = runtime.promises.get(source);
  if (record == nullptr) return vm::promise_missing_error();
  if (!is_pending(*record)) {
    queue_reaction_job(runtime, source, std::move(reaction));
    return Status();
  }
  const std::uint64_t bytes = runtime::promise_reaction_bytes(reaction);
  record->reactions.push_back(std::move(reaction));
  return adjust_record(runtime, source, *record, 0, bytes);
}

Result<Value> make_aggregate_error(Runtime& runtime, std::vector<Value> reasons) {
  runtime::NativeRootScope roots(runtime);
  for (const Value& reason : reasons) roots.hold(reason);
  auto error = vm::engine_error_to_value(runtime, kAggregateMessage);
  QUINDLE_TRY(error);
  roots.hold(*error);
  auto errors = runtime::allocate_array_from_values(runtime, std::move(reasons));
  QUINDLE_TRY(errors);
  roots.hold(*errors);
  QUINDLE_TRY(vm::set_property(runtime, *error, "errors", Value::array(*errors)));
  return std::move(*error);
}

namespace {

// Appends a job of kind `Job` at the back of the queue, made in its place, with its counts:
// queued_microtasks, the kind's counter, then the peak length.
template <typename Job>
void append_job(Runtime& runtime, Job job, std::uint64_t& kind_counter) {
  auto& metrics = runtime.metrics;
  saturating_increment(metrics.queued_microtasks);
  saturating_increment(kind_counter);
  runtime.microtasks.emplace_back(std::in_place_type<Job>, std::move(job));
  if (runtime.microtasks.size() > metrics.peak_microtask_queue_len) {
    metrics.peak_microtask_queue_len = runtime.microtasks.size();
  }
}

}  // namespace

void queue_microtask(Runtime& runtime, runtime::ResumeAsyncJob job) {
  append_job(runtime, std::move(job), runtime.metrics.queued_resume_async_microtasks);
}

void queue_microtask(Runtime& runtime, runtime::PromiseReactionJob job) {
  append_job(runtime, std::move(job), runtime.metrics.queued_promise_reactions);
}

void queue_microtask(Runtime& runtime, runtime::PromiseCombinatorJob job) {
  append_job(runtime, std::move(job), runtime.metrics.queued_promise_combinators);
}

namespace {

// A job run in place counts as queued into the empty queue and taken from it at once.
void count_job_in_place(Runtime& runtime, std::uint64_t runtime::RuntimeMetrics::*queued,
                        std::uint64_t runtime::RuntimeMetrics::*executed) {
  auto& metrics = runtime.metrics;
  saturating_increment(metrics.queued_microtasks);
  saturating_increment(metrics.*queued);
  if (metrics.peak_microtask_queue_len < 1) metrics.peak_microtask_queue_len = 1;
  saturating_increment(metrics.executed_microtasks);
  saturating_increment(metrics.*executed);
}

}  // namespace

void count_reaction_in_place(Runtime& runtime) {
  count_job_in_place(runtime, &runtime::RuntimeMetrics::queued_promise_reactions,
                     &runtime::RuntimeMetrics::executed_promise_reactions);
}

void count_resumption_in_place(Runtime& runtime) {
  count_job_in_place(runtime, &runtime::RuntimeMetrics::queued_resume_async_microtasks,
                     &runtime::RuntimeMetrics::executed_resume_async_microtasks);
}

Result<PromiseRejection> rejection_from_error(Runtime& runtime, EngineError error) {
  if (error.is_diagnostics() || error.kind() != base::ErrorKind::Runtime) return error;
  base::ErrorMessage message = std::move(error.as_message());
  auto value = vm::engine_error_to_value(runtime, message.message);
  QUINDLE_TRY(value);
  std::vector<base::TraceFrame> traceback =
      message.traceback.empty() ? vm::capture_traceback(runtime) : std::move(message.traceback);
  return PromiseRejection{std::move(*value), message.span, std::move(traceback)};
}

Status reject_with_callback_error(Runtime& runtime, PromiseKey promise, EngineError error) {
  if (!error.is_diagnostics() && error.kind() == base::ErrorKind::Runtime &&
      error.message() == base::kCallbackThrowMarker) {
    if (!runtime.pending_callback_exception) {
      return base::runtime_error("missing internal callback exception state");
    }
    PromiseRejection parked = std::move(*runtime.pending_callback_exception);
    runtime.pending_callback_exception.reset();
    return settle_promise(runtime, promise, std::move(parked));
  }
  runtime::NativeRootScope roots(runtime);
  roots.hold(promise);
  auto rejection = rejection_from_error(runtime, std::move(error));
  QUINDLE_TRY(rejection);
  return settle_promise(runtime, promise, std::move(*rejection));
}

PromiseRejection rejection_here(const Runtime& runtime, Value value) {
  return PromiseRejection{std::move(value), std::nullopt, vm::capture_traceback(runtime)};
}

bool is_promise_handler(const Runtime& runtime, const Value& value) {
  if (value.is_closure() || value.is_builtin() || value.is_host_function()) return true;
  if (!value.is_object()) return false;
  const auto* object = runtime.objects.get(value.as_object());
  return object != nullptr && std::holds_alternative<runtime::BoundFunctionData>(object->kind);
}

void hold_reaction(runtime::NativeRootScope& roots, const PromiseReaction& reaction) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        roots.hold(r.target);
        if constexpr (std::is_same_v<T, runtime::ThenReaction>) {
          if (r.on_fulfilled) roots.hold(*r.on_fulfilled);
          if (r.on_rejected) roots.hold(*r.on_rejected);
        } else if constexpr (std::is_same_v<T, runtime::FinallyReaction>) {
          if (r.on_finally) roots.hold(*r.on_finally);
        } else if constexpr (std::is_same_v<T, runtime::AfterFinallyReaction>) {
          if (const auto* f = std::get_if<PromiseFulfilled>(&r.outcome)) {
            roots.hold(f->value);
          } else {
            roots.hold(std::get<PromiseRejection>(r.outcome).value);
          }
        }
      },
      reaction);
}

}  // namespace quindle::async
