// The async driver, await, and resume.
#include "async/driver.hpp"

#include <utility>

#include "async/executor.hpp"
#include "async/jobs.hpp"
#include "async/promises.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/allocation_failure.hpp"
#include "vm/properties.hpp"
#include "vm/structured_conversion.hpp"

namespace quindle::async {

using base::EngineError;
using base::Result;
using base::Status;

namespace {

using runtime::PromiseFulfilled;
using runtime::PromiseRejection;
using runtime::Value;
using vm::ExecutionOutcome;

constexpr std::string_view kAwaitOutsideAsync = "await is only supported inside async functions";

EngineError with_traceback(const runtime::Runtime& runtime, EngineError error) {
  return vm::attach_traceback(runtime, std::move(error));
}

// Whether anything could still run or settle: a stopped call, queued jobs or host calls, or a
// pending promise that something waits on. Collects first, so a promise that only garbage
// waits on does not count, whenever the collector last ran.
Result<bool> has_pending_async_work(runtime::Runtime& runtime) {
  // These checks come first because they need no heap walk; a full collection is paid for when
  // none of them answers.
  if (runtime.suspended_host_call || !runtime.microtasks.empty() ||
      !runtime.pending_host_calls.empty()) {
    return true;
  }
  QUINDLE_TRY(runtime::collect_garbage(runtime));
  bool pending = false;
  runtime.promises.for_each([&](runtime::PromiseKey, const runtime::PromiseObject& promise) {
    // Being pending is not enough: a promise with no continuation, dependent or reaction blocks
    // nobody and is passed over.
    if (std::holds_alternative<runtime::PromisePending>(promise.state) &&
        (!promise.continuations.empty() || !promise.dependents.empty() ||
         !promise.reactions.empty())) {
      pending = true;
    }
  });
  return pending;
}

// Expects a non-empty queue, since it takes front() unchecked; the driver tests that before
// calling.
Result<ExecutionOutcome> suspend_on_oldest_host_call(runtime::Runtime& runtime) {
  runtime::PendingHostCall call = std::move(runtime.pending_host_calls.front());
  runtime.pending_host_calls.pop_front();
  // Copied rather than moved, because the call itself stays in the runtime as suspended_host_call
  // and is needed again when the answer arrives. A call without arguments gives an empty list.
  std::string capability = call.capability;
  std::vector<runtime::StructuredValue> args;
  if (call.args) args = call.args->values;
  runtime.suspended_host_call = std::move(call);
  runtime.snapshot_nonce = runtime::next_snapshot_nonce();
  // Both are taken out before the runtime is moved into the execution, because the replacement
  // heap is built from them.
  bytecode::ProgramRef program = runtime.program;
  runtime::RuntimeLimits limits = runtime.limits;
  auto execution = std::make_unique<vm::SuspendedExecution>(
      vm::SuspendedExecution{std::move(capability), std::move(args), std::move(runtime)});
  // The caller's reference must not be left moved-from. It gets a new heap with the same program
  // and limits, while the stopped run lives on in the SuspendedExecution.
  runtime = runtime::new_runtime_heap(std::move(program), limits);
  return ExecutionOutcome(vm::SuspendedOutcome{std::move(execution)});
}

// The end of a drive with nothing left to run.
Result<ExecutionOutcome> finish_idle_run(runtime::Runtime& runtime) {
  if (!runtime.root_result.has_value()) {
    auto pending = has_pending_async_work(runtime);
    QUINDLE_TRY(pending);
    // Without a root result the run cannot complete; which message is used depends on whether
    // something is still waiting.
    return base::runtime_error(*pending
                                   ? "async execution became idle before producing a root result"
                                   : base::kFramesLost);
  }
  Value root = runtime.root_result.value_or_undefined();
  if (root.is_promise()) {
    auto state = promise_state(runtime, root.as_promise());
    QUINDLE_TRY(state);
    // No outcome means the root is still pending, and with no frame, job or host call left nothing
    // can settle it.
    if (!*state) return base::runtime_error("async root promise could not make progress");
    if (auto* fulfilled = std::get_if<PromiseFulfilled>(&**state)) {
      return ExecutionOutcome(vm::CompletedOutcome{std::move(fulfilled->value)});
    }
    auto& rejection = std::get<PromiseRejection>(**state);
    auto message = vm::uncaught_value_message(runtime, rejection.value);
    QUINDLE_TRY(message);
    return EngineError(base::ErrorMessage{base::ErrorKind::Runtime, std::move(*message),
                                          rejection.span,
                                          vm::extend_traceback(runtime, rejection.traceback)});
  }
  // A plain root value does not complete the run by itself. With a root of 5 and a reachable async
  // call still parked on a promise that never settles, the run fails instead of returning 5.
  auto pending = has_pending_async_work(runtime);
  QUINDLE_TRY(pending);
  if (*pending) return base::runtime_error("async execution became idle with pending work");
  return ExecutionOutcome(vm::CompletedOutcome{std::move(root)});
}


// The object is first built from "Error: " plus the message, then its name is overwritten with the
// host's. It is rooted before the properties are set, as nothing else refers to it yet.
Result<Value> host_error_to_value(runtime::Runtime& runtime, const HostErrorAnswer& error) {
  auto object = vm::engine_error_to_value(runtime, "Error: " + error.message);
  QUINDLE_TRY(object);
  runtime::NativeRootScope roots(runtime);
  roots.hold(*object);
  QUINDLE_TRY(vm::set_property(runtime, *object, "name", Value::string(error.name)));
  // An absent code leaves the property off the object instead of setting it to undefined.
  if (error.code)
    QUINDLE_TRY(vm::set_property(runtime, *object, "code", Value::string(*error.code)));
  return std::move(*object);
}

// The Error value of an error answer: converted already, or made from the plain error answer.
Result<Value> answer_error_value(runtime::Runtime& runtime, const HostAnswer& answer,
                                 const std::optional<Value>& converted) {
  if (converted) return *converted;
  return host_error_to_value(runtime, std::get<HostErrorAnswer>(answer));
}

EngineError cancelled_error(const runtime::Runtime& runtime,
                            const std::optional<runtime::PendingHostCall>& call) {
  std::vector<base::TraceFrame> traceback =
      call ? vm::extend_traceback(runtime, call->traceback) : vm::capture_traceback(runtime);
  return base::fill_error_traceback(base::limit_error(base::kExecutionCancelled),
                                    std::move(traceback));
}

// A frame that returns to its async promise resolves it with resolve_returned_value; an
// exception that leaves it rejects it with reject_thrown_value.
const vm::AsyncRuntimeHooks kHooks{&await_value, &resolve_returned_value, &reject_thrown_value,
                                   &construct_promise, &drive_async_jobs};

}  // namespace

Result<ExecutionOutcome> drive_async_jobs(runtime::Runtime& runtime) {
  const bytecode::ProgramRef program = runtime.program;  // held for the whole drive
  runtime::GcTrigger trigger;
  while (true) {
    // Checked on each turn, so also between two microtasks. The error is returned directly and not
    // thrown into the script, so no script handler can catch it.
    if (runtime.cancellation_requested()) {
      return with_traceback(runtime, base::limit_error(base::kExecutionCancelled));
    }
    if (!runtime.frames.empty()) {
      auto step = vm::run_interpreter_loop(runtime, program, trigger);
      if (!step) {
        // An interpreter error is first offered to the script as an exception. The drive fails
        // here when throw_runtime_error gives the error back; otherwise the loop goes on with
        // whatever step it produced.
        step = vm::throw_runtime_error(runtime, std::move(step).error());
        if (!step) return with_traceback(runtime, std::move(step).error());
      }
      if (auto* outcome = std::get_if<ExecutionOutcome>(&*step)) return std::move(*outcome);
      continue;
    }
    // Jobs may start only on an empty stack: a resume job assigns its continuation over
    // runtime.frames and would wipe out any frame still there.
    if (!runtime.microtasks.empty()) {
      // The job leaves the queue before it runs, because running it may append further jobs.
      runtime::MicrotaskJob job = std::move(runtime.microtasks.front());
      runtime.microtasks.pop_front();
      auto ran = run_microtask(runtime, job);
      // Unlike an interpreter error, this one is not thrown into the script; failures of a
      // reaction's handler have already been offered to its target promise as a rejection.
      if (!ran) return with_traceback(runtime, std::move(ran).error());
      if (auto* outcome = std::get_if<ExecutionOutcome>(&*ran)) return std::move(*outcome);
      continue;
    }
    if (!runtime.pending_host_calls.empty()) return suspend_on_oldest_host_call(runtime);
    auto finished = finish_idle_run(runtime);
    if (!finished) return with_traceback(runtime, std::move(finished).error());
    return finished;
  }
}

Status await_value(runtime::Runtime& runtime, Value operand) {
  // The stack size stands for "no owner found", since no frame has that index.
  std::size_t owner = runtime.frames.size();
  for (std::size_t i = runtime.frames.size(); i-- > 0;) {
    // A native caller waits on the frames above it: they cannot move away.
    if (runtime.frames[i].runs_setup_callback) break;
    // Tested after the setup-callback check, because an executor's frame also carries an async
    // promise, its private completion promise, and would pass for an async call here.
    if (runtime.frames[i].async_promise.present()) {
      owner = i;
      break;
    }
    if (runtime.frames[i].returns_to_native) break;
  }
  if (owner == runtime.frames.size()) return base::runtime_error(kAwaitOutsideAsync);
  auto awaited = promise_resolve(runtime, std::move(operand));
  QUINDLE_TRY(awaited);
  if (owner == 0 && driver_takes_next_job(runtime)) {
    // The call's frames are the whole stack and the awaited promise is fulfilled: the driver
    // would next take this call's resumption, with nothing between, and push the value on the
    // frame as it was. The call goes on here, with the job's counts.
    const runtime::PromiseObject* settled = runtime.promises.get(*awaited);
    if (settled != nullptr) {
      // A rejected promise is left to the general path, where the queued resume job throws its
      // value into the frames.
      if (const auto* fulfilled = std::get_if<PromiseFulfilled>(&settled->state)) {
        count_resumption_in_place(runtime);
        runtime.frames.back().stack.push_back(fulfilled->value);
        return Status();
      }
    }
  }
  runtime::AsyncContinuation continuation;
  if (owner == 0) {
    // The whole stack moves: the frames go with their storage, none moved one by one.
    continuation = std::move(runtime.frames);
    // A moved-from vector has no guaranteed content, and the driver relies on frames.empty() to go
    // on to the next job.
    runtime.frames.clear();
  } else {
    // The owner and all frames above it move together. With five frames and owner 2, frames 2 to 4
    // are parked and 0 and 1 keep running.
    continuation.assign(
        std::make_move_iterator(runtime.frames.begin() + static_cast<std::ptrdiff_t>(owner)),
        std::make_move_iterator(runtime.frames.end()));
    runtime.frames.resize(owner);
  }
  runtime::PromiseObject* record = runtime.promises.get(*awaited);
  if (record == nullptr) return vm::promise_missing_error();
  if (std::holds_alternative<runtime::PromisePending>(record->state)) {
    record->continuations.push_back(std::move(continuation));
    // The adjuster's step that can neither collect nor fail, taken on the record in hand.
    if (runtime::try_adjust_without_collection(runtime, record->accounted_bytes, 0, 24)) {
      return Status();
    }
    // Parked on the awaited promise, the frames are reachable only through it; it is held
    // while its accounting grows.
    runtime::NativeRootScope roots(runtime);
    roots.hold(*awaited);
    return runtime::adjust_promise_accounting(runtime, *awaited, 0, 24);
  }
  // Already settled, so the frames wait behind the jobs queued earlier. The job carries the
  // promise's key, and the outcome is read from its record when the job runs.
  queue_microtask(runtime, runtime::ResumeAsyncJob{std::move(continuation), *awaited});
  return Status();
}

namespace {

// Conversion comes before the stopped call is taken out of the runtime, so a refused answer leaves
// the call in place for another try.
Result<ExecutionOutcome> deliver_answer_and_drive(runtime::Runtime& runtime, HostAnswer answer,
                                                  bool* answer_refused) {
  if (runtime.cancellation_requested())
    return cancelled_error(runtime, runtime.suspended_host_call);
  auto collected = runtime::collect_garbage(runtime);
  if (!collected) return with_traceback(runtime, std::move(collected).error());
  // Converted answers are held here until they are delivered.
  runtime::NativeRootScope roots(runtime);
  if (auto* structured = std::get_if<HostStructuredAnswer>(&answer)) {
    auto value = vm::structured_to_value(runtime, structured->value);
    if (!value) {
      // Set for conversion failures alone and never cleared here, so the caller has to start it at
      // false. Any other error leaves it untouched.
      if (answer_refused != nullptr) *answer_refused = true;
      return std::move(value).error();
    }
    roots.hold(*value);
    // This assignment destroys the alternative that structured points into; the pointer must not
    // be used afterwards.
    answer = HostValueAnswer{std::move(*value)};
  }
  // HostAnswer has no alternative for an error that is already a Value, so it travels beside the
  // answer.
  std::optional<Value> converted_error;
  if (auto* structured = std::get_if<HostStructuredErrorAnswer>(&answer)) {
    auto value = vm::host_error_to_value(runtime, structured->error);
    if (!value) {
      if (answer_refused != nullptr) *answer_refused = true;
      return std::move(value).error();
    }
    roots.hold(*value);
    converted_error = std::move(*value);
  }
  std::optional<runtime::PendingHostCall> call = std::move(runtime.suspended_host_call);
  // Moving from an optional leaves it engaged. Without the reset the runtime would still appear to
  // be stopped on this call.
  runtime.suspended_host_call.reset();
  // Past this point an answer that is not a value is an error, which the std::get in
  // answer_error_value depends on.
  if (std::holds_alternative<HostCancelledAnswer>(answer)) return cancelled_error(runtime, call);
  // Taken out of the runtime, the call's promise is held here until the answer settles it.
  if (call && call->promise.present()) roots.hold(call->promise);

  // A call with a promise is answered by settling it; the code waiting on it then runs through the
  // driver's jobs, and no frame is touched here.
  if (call && call->promise.present()) {
    Status delivered;
    if (auto* value = std::get_if<HostValueAnswer>(&answer)) {
      // With resume_behavior 1 the host's value is dropped: an answer of 42 reaches the script as
      // undefined.
      Value result = call->resume_behavior == 1 ? Value::undefined() : std::move(value->value);
      delivered = resolve_promise(runtime, call->promise, std::move(result));
    } else {
      auto error = answer_error_value(runtime, answer, converted_error);
      if (!error) return with_traceback(runtime, std::move(error).error());
      delivered = settle_promise(runtime, call->promise,
                                 PromiseRejection{std::move(*error), std::nullopt, {}});
    }
    if (!delivered) return with_traceback(runtime, std::move(delivered).error());
    runtime.bytes_since_gc = 0;
    runtime.allocations_since_gc = 0;
    return drive_async_jobs(runtime);
  }

  if (auto* value = std::get_if<HostValueAnswer>(&answer)) {
    // Without a call record the flag comes from the runtime itself. It is zeroed below so that it
    // cannot affect a later answer.
    const std::uint8_t flag = call ? call->resume_behavior : runtime.pending_resume_behavior;
    Value result = flag == 1 ? Value::undefined() : std::move(value->value);
    runtime.pending_resume_behavior = 0;
    if (runtime.frames.empty()) {
      return with_traceback(runtime, base::runtime_error("no suspended frame available"));
    }
    // The frame continues as if the call had just returned, with the result on top of its stack.
    runtime.frames.back().stack.push_back(std::move(result));
    runtime.bytes_since_gc = 0;
    runtime.allocations_since_gc = 0;
    return drive_async_jobs(runtime);
  }
  runtime.pending_resume_behavior = 0;
  auto error = answer_error_value(runtime, answer, converted_error);
  if (!error) return with_traceback(runtime, std::move(error).error());
  // With no promise to reject, the error is thrown at the point where the run stopped, so the
  // script's own handlers can catch it.
  auto thrown =
      vm::throw_value(runtime, std::move(*error), std::nullopt, std::vector<base::TraceFrame>{});
  if (!thrown) return with_traceback(runtime, std::move(thrown).error());
  if (auto* outcome = std::get_if<ExecutionOutcome>(&*thrown)) return std::move(*outcome);
  return drive_async_jobs(runtime);
}

}  // namespace

Result<ExecutionOutcome> resume_with_host_result(runtime::Runtime& runtime, HostAnswer answer,
                                                 bool* answer_refused) {
  // The callback moves the answer out, so it can be run only once.
  return vm::ending_failed_allocation(&runtime, [&] {
    return deliver_answer_and_drive(runtime, std::move(answer), answer_refused);
  });
}

// kHooks has static storage, so the pointer stays valid after this returns, and installing it
// again stores the same table.
void install_async_runtime() { vm::set_async_runtime_hooks(&kHooks); }

}  // namespace quindle::async
