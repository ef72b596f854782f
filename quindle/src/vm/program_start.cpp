// Program start: a runtime instantiated from the builtin image with the host's capabilities and
// inputs as globals, the root frame, the driver loop, and the checks before a resume.
#include <atomic>

#include "bytecode/program.hpp"
#include "runtime/builtin_image.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/allocation_failure.hpp"
#include "vm/capability_policy.hpp"
#include "vm/interpreter.hpp"
#include "vm/properties.hpp"
#include "vm/structured_conversion.hpp"

namespace quindle::vm {

using base::EngineError;
using base::ErrorKind;
using base::ErrorMessage;
using base::kExecutionCancelled;
using base::kInstructionBudgetExhausted;
using base::limit_error;
using base::Result;
using base::runtime_error;
using base::serialization_error;
using base::snapshot_validation_error;
using base::Status;

namespace {

// The root result once no frame is left: an async root gives its promise's settled value.
Result<ExecutionOutcome> complete_run(Runtime& runtime) {
  // The value a run ends with, read once drive_program's loop has no frame left.
  Value root = runtime.root_result.value_or_undefined();
  // The value's tag alone decides here, so a promise that a non-async root returned is unwrapped
  // in the same way as the one made for an async root.
  if (root.is_promise()) {
    const auto* promise = runtime.promises.get(root.as_promise());
    if (promise == nullptr) return runtime_error("promise missing");
    if (const auto* fulfilled = std::get_if<runtime::PromiseFulfilled>(&promise->state)) {
      return ExecutionOutcome(CompletedOutcome{fulfilled->value});
    }
    // The error takes the span and traceback recorded with the rejection, because by now no frame
    // is left to build them from.
    if (const auto* rejected = std::get_if<runtime::PromiseRejection>(&promise->state)) {
      auto message = uncaught_value_message(runtime, rejected->value);
      QUINDLE_TRY(message);
      return EngineError(ErrorMessage{ErrorKind::Runtime, std::move(*message), rejected->span,
                                      rejected->traceback});
    }
    return runtime_error("internal error: the root promise is still pending");
  }
  return ExecutionOutcome(CompletedOutcome{std::move(root)});
}

// Compares the image's own totals with the limits before a heap is made, so a limit that is too
// small fails before anything is copied. Equality passes: an image of 1000 bytes fits a limit of
// 1000 and fails one of 999. Globals are then bound in a fixed order: capabilities, plain inputs,
// structured inputs.
Result<Runtime> instantiate_within_limits(bytecode::ProgramRef program,
                                          const StartOptions& options) {
  const runtime::BuiltinRuntimeImage& image = runtime::builtin_runtime_image();
  if (image.heap_bytes_in_use > options.limits.heap_limit_bytes) {
    return runtime::heap_limit_exceeded_error();
  }
  if (image.live_allocations > options.limits.allocation_budget) {
    return limit_error("allocation budget exhausted");
  }
  Runtime runtime =
      runtime::new_runtime_heap(std::move(program), options.limits, options.cancellation);
  QUINDLE_TRY(runtime::copy_image_into_runtime(image, runtime));
  for (const auto& name : options.capabilities) {
    // Each capability becomes a host function value carrying its own name. console_method relies
    // on this: it looks for globals named like `console.log`.
    QUINDLE_TRY(runtime::define_global_binding(runtime, name, Value::host_function(name)));
  }
  for (const auto& [name, value] : options.inputs) {
    // The options are const and stay with the caller, so the runtime gets a deep copy.
    QUINDLE_TRY(runtime::define_global_binding(runtime, name, value.deep_copy()));
  }
  {
    // Conversion allocates heap records, and nothing in the runtime refers to a fresh one until
    // its global is bound. The scope keeps each converted value reachable across that step and the
    // conversions after it.
    runtime::NativeRootScope roots(runtime);
    for (const auto& [name, structured] : options.structured_inputs) {
      auto value = structured_to_value(runtime, structured);
      QUINDLE_TRY(value);
      roots.hold(*value);
      QUINDLE_TRY(runtime::define_global_binding(runtime, name, *value));
    }
  }
  return runtime;
}

Result<ExecutionOutcome> push_root_frame_and_drive(Runtime& runtime) {
  if (runtime.cancellation_requested()) return limit_error(kExecutionCancelled);
  // Tested before the push, hence `>=`: the new frame must still fit, and a limit of 0 refuses
  // even the root.
  if (runtime.frames.size() >= runtime.limits.call_depth_limit) {
    return limit_error("call depth limit exceeded");
  }
  auto env = runtime::allocate_environment(runtime, runtime.globals);
  QUINDLE_TRY(env);
  // The environment is held because the promise and the frame are allocated after it, and no frame
  // refers to it yet.
  runtime::NativeRootScope roots(runtime);
  roots.hold(*env);
  const bytecode::ProgramRef program = runtime.program;
  if (!program || program->root >= program->functions.size()) {
    return runtime_error("root function not found");
  }
  runtime::PromiseKey async_promise;
  if (program->functions[program->root].is_async) {
    auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
    QUINDLE_TRY(promise);
    // Stored before the first instruction runs, so complete_run finds the promise even though the
    // frame that settles it is gone. The frame gets the same key; for a non-async root the key
    // stays default-constructed.
    runtime.root_result = Value::promise(*promise);
    async_promise = *promise;
  }
  auto global = runtime::load_global_object(runtime);
  if (!global) return runtime_error("missing global object");
  QUINDLE_TRY(
      push_call_frame(runtime, program->root, *env, {}, Value::object(*global), async_promise));
  // Set-up allocations are not counted towards the first collection of the run.
  runtime.bytes_since_gc = 0;
  runtime.allocations_since_gc = 0;
  return drive_program(runtime);
}

Status prepare_resume_within_limits(Runtime& runtime, const ResumeOptions& options) {
  if (options.cancellation) runtime.cancellation = options.cancellation;
  // Must come before the flag is read: a successful validation clears `requires_host_policy`, so a
  // loaded snapshot passes only when a policy is given.
  if (options.policy) QUINDLE_TRY(validate_runtime_limits(runtime, *options.policy));
  if (runtime.requires_host_policy) {
    return serialization_error("loaded snapshots require explicit host policy before resume");
  }
  return Status();
}

}  // namespace

EngineError allocation_failure_error(const Runtime* runtime) {
  if (runtime != nullptr) {
    // Building a traceback needs memory too. If that also fails, the plain error below is
    // returned; it is also the answer when no runtime exists yet, as during instantiation.
    try {
      return attach_traceback(*runtime, runtime::heap_limit_exceeded_error());
    } catch (const std::bad_alloc&) {
    }
  }
  return runtime::heap_limit_exceeded_error();
}

Result<Runtime> instantiate_runtime(bytecode::ProgramRef program, const StartOptions& options) {
  return ending_failed_allocation(
      nullptr, [&] { return instantiate_within_limits(std::move(program), options); });
}

Result<ExecutionOutcome> start_program_execution(Runtime& runtime) {
  return ending_failed_allocation(&runtime, [&] { return push_root_frame_and_drive(runtime); });
}

Result<ExecutionOutcome> drive_program(Runtime& runtime) {
  if (const AsyncRuntimeHooks* hooks = async_runtime_hooks()) return hooks->drive(runtime);
  const bytecode::ProgramRef program = runtime.program;
  // Declared outside the loop so that its state carries over from one interpreter pass to the
  // next.
  runtime::GcTrigger trigger;
  while (!runtime.frames.empty()) {
    if (runtime.cancellation_requested())
      return attach_traceback(runtime, limit_error(kExecutionCancelled));
    auto step = run_interpreter_loop(runtime, program, trigger);
    if (!step) {
      // An error is offered to the script first. If a step comes back the loop goes on; otherwise
      // the run ends with that error. Cancellation, tested above, skips this and cannot be caught
      // here.
      step = throw_runtime_error(runtime, std::move(step).error());
      if (!step) return attach_traceback(runtime, std::move(step).error());
    }
    if (auto* outcome = std::get_if<ExecutionOutcome>(&*step)) return std::move(*outcome);
  }
  return complete_run(runtime);
}

Status prepare_resume(Runtime& runtime, const ResumeOptions& options) {
  return ending_failed_allocation(&runtime,
                                  [&] { return prepare_resume_within_limits(runtime, options); });
}

Status validate_runtime_limits(Runtime& runtime, const ResumePolicy& policy) {
  QUINDLE_TRY(check_snapshot_policy(runtime, policy.capabilities));
  runtime.limits = policy.limits;
  // Here `>` is right, since no frame is being added: 100 frames pass a limit of 100.
  if (runtime.frames.size() > runtime.limits.call_depth_limit) {
    return limit_error("call depth limit exceeded");
  }
  // Stale totals cannot be compared with the limits, so they are computed anew; totals that are
  // current are only compared.
  if (runtime.accounting_stale) {
    QUINDLE_TRY(runtime::recompute_heap_accounting(runtime));
  } else {
    if (runtime.heap_bytes_in_use > runtime.limits.heap_limit_bytes) {
      return snapshot_validation_error("heap usage exceeds configured heap limit");
    }
    if (runtime.live_allocations > runtime.limits.allocation_budget) {
      return snapshot_validation_error("allocation count exceeds configured allocation budget");
    }
  }
  // A suspended call counts as one more: 3 pending and 1 suspended pass a limit of 4 and fail a
  // limit of 3.
  std::uint64_t outstanding =
      runtime.pending_host_calls.size() + (runtime.suspended_host_call ? 1 : 0);
  if (outstanding > runtime.limits.max_outstanding_host_calls) {
    return limit_error("outstanding host-call limit exhausted");
  }
  if (runtime.instruction_counter > runtime.limits.instruction_budget) {
    return limit_error(kInstructionBudgetExhausted);
  }
  // Cleared last, so a policy that fails one of the checks above leaves the snapshot still asking
  // for one.
  runtime.requires_host_policy = false;
  return Status();
}

}  // namespace quindle::vm
