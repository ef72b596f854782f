// Lifecycle hooks: startup handlers each with a limit of their own, in registration order;
// shutdown handlers in reverse order within one shared phase limit that ignores the run's
// cancellation.
#include <algorithm>
#include <tuple>

#include "extension/runtime/bounded_task.hpp"
#include "extension/runtime/runtime.hpp"

namespace vossel::extension::runtime {
namespace {

// Runs one handler under the limit of `ctx`. An error it returns, a throw and a missing answer all
// become a RuntimeFailure at stage "lifecycle"; only the cause differs.
ErrorPtr call_lifecycle_bounded(const net::ContextPtr& ctx, const std::string& name,
                                const LifecycleHandler& handler, const LifecycleContext& lc) {
  LifecycleContext copy = lc;
  // Everything the handler uses is captured by value, as the task may still be running after this
  // function has returned.
  auto answer = run_bounded<ErrorPtr>(ctx, [ctx, name, handler, lc = copy]() mutable -> ErrorPtr {
    try {
      ErrorPtr err = handler(ctx, lc);
      if (!err) return nullptr;
      return std::make_shared<RuntimeFailure>(name, "lifecycle", err);
    } catch (...) {
      return std::make_shared<RuntimeFailure>(name, "lifecycle",
                                              panic_cause(std::current_exception()));
    }
  });
  if (answer) return *answer;
  return std::make_shared<RuntimeFailure>(name, "lifecycle", ctx->Err());
}

}  // namespace

ErrorPtr Runtime::emit_with_lifecycle_timeouts(const net::ContextPtr& ctx_in, LifecycleEvent event,
                                               const ErrorPtr& run_error,
                                               std::chrono::milliseconds per_handler,
                                               std::chrono::milliseconds shutdown_phase) const {
  net::ContextPtr ctx = ctx_in ? ctx_in : net::Context::Background();
  bool shutdown = event == LifecycleEvent::kShutdown;
  net::ContextPtr phase;
  net::CancelFn cancel_phase;
  if (shutdown) {
    std::tie(phase, cancel_phase) =
        net::Context::WithTimeout(net::without_cancel(ctx), shutdown_phase);
  }
  // Cancels the phase context on every way out of the function. On startup `fn` is empty and
  // nothing is called.
  struct Release {
    net::CancelFn fn;
    ~Release() {
      if (fn) fn();
    }
  } release{cancel_phase};

  // Sorts positions instead of entries, since this const method must leave `lifecycles_` as it is:
  // entries 0, 1, 2 are visited as 2, 1, 0 on shutdown.
  std::vector<size_t> order;
  for (size_t i = 0; i < lifecycles_.size(); ++i) order.push_back(i);
  if (shutdown) std::reverse(order.begin(), order.end());

  ErrorPtr remembered;
  for (size_t i : order) {
    const auto& entry = lifecycles_[i];
    if (entry.event != event || !entry.handler) continue;
    bool closed = entry.policy != FailurePolicy::kFailOpen;
    const net::ContextPtr& in_force = shutdown ? phase : ctx;
    // A context that has already ended means the handler is not started. The loop goes on all the
    // same, so that each remaining fail-open hook gets its notice and the first fail-closed one is
    // remembered.
    if (auto ended = in_force->Err()) {
      auto failure = std::make_shared<RuntimeFailure>(entry.name, "lifecycle", ended);
      if (closed) {
        if (!remembered) remembered = failure;
      } else {
        log_hook_failure(entry.name, failure);
      }
      continue;
    }
    LifecycleContext lc{event, run_error};
    ErrorPtr err;
    if (shutdown) {
      err = call_lifecycle_bounded(phase, entry.name, entry.handler, lc);
    } else {
      // The limit is made anew for each startup handler but derived from `ctx`; shutdown handlers
      // use `phase` directly, so with 2 s in all, one that takes 1.5 s leaves 0.5 s for the rest.
      auto [bounded, cancel] = net::Context::WithTimeout(ctx, per_handler);
      err = call_lifecycle_bounded(bounded, entry.name, entry.handler, lc);
      cancel();
    }
    if (!err) continue;
    if (!closed) {
      log_hook_failure(entry.name, err);
    } else if (!shutdown) {
      // A fail-closed startup failure stops the loop, so later handlers do not run.
      return err;
    } else if (!remembered) {
      // Shutdown keeps going so the other handlers still get their turn, and only the first
      // failure is returned. If A and B are registered in that order and both fail, B runs first
      // and its error is the result.
      remembered = err;
    }
  }
  return remembered;
}

ErrorPtr emit_lifecycle(const RuntimePtr& runtime, const net::ContextPtr& ctx, LifecycleEvent event,
                        const ErrorPtr& run_error) {
  if (!runtime) return nullptr;
  return runtime->emit_with_lifecycle_timeouts(ctx, event, run_error, std::chrono::seconds(2),
                                               std::chrono::seconds(2));
}

}  // namespace vossel::extension::runtime
