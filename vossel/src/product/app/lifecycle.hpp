// Lifecycle handlers of the run: startup handlers before the command, shutdown handlers after it,
// each call on a task of its own under a time limit. A handler that fails, throws or overruns
// becomes an error value; an overrunning task is abandoned, not stopped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"

namespace vossel::product::app {

using framework::context::Clock;
using framework::context::ContextPtr;
using framework::errors::ErrorPtr;

enum class LifecycleEvent { Startup = 0, Shutdown = 1 };

struct LifecycleHandler {
  std::string Name;
  /// Given the context in force, the event and (at shutdown) the command's error.
  std::function<ErrorPtr(const ContextPtr&, LifecycleEvent, const ErrorPtr&)> Handle;
};

/// Limits of the two phases: each startup handler has its own, all shutdown handlers share one.
inline constexpr Clock::duration kLifecycleHandlerLimit = std::chrono::seconds(2);
inline constexpr Clock::duration kShutdownPhaseLimit = std::chrono::seconds(2);

/// Runs the handlers of one event. Startup: in registration order, each with `per_handler`; the
/// first failure ends the phase. Shutdown: in reverse order, all within `shutdown_phase`. A
/// failure is "CLI extension hook %q failed during lifecycle" with the cause held behind it.
ErrorPtr emitWithLifecycleTimeouts(const ContextPtr& ctx,
                                   const std::vector<LifecycleHandler>& handlers,
                                   LifecycleEvent event, const ErrorPtr& run_err,
                                   Clock::duration per_handler, Clock::duration shutdown_phase);

}  // namespace vossel::product::app
