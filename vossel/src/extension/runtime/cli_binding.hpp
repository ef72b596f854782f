// Where the extension runtime meets the command-line layer and the runner:
//   - the router's build finalizer calls `apply_to_cli_tree(runtime, root)` on every build, after
//     the product added its static commands;
//   - the runner's execution hooks are `startup_lifecycle_hook(runtime)` (before) and
//     `shutdown_lifecycle_hook(runtime, first_run_sentinel)` (after), both outside the router's
//     execution lock.
#pragma once

#include <functional>

#include "extension/runtime/runtime.hpp"

namespace vossel::framework::cli {
class Command;
}

namespace vossel::extension::runtime {

/// Wraps every runnable command of the tree (see Runtime::apply). An absent runtime does nothing.
void apply_to_cli_tree(const RuntimePtr& runtime, framework::cli::Command& root);

/// Emits startup with 2-second limits per handler.
[[nodiscard]] std::function<ErrorPtr(const net::ContextPtr&)> startup_lifecycle_hook(
    RuntimePtr runtime);

/// Emits shutdown with the run's error (none when it is `first_run_sentinel` or wraps it) and a
/// 2-second phase, then combines the outcome with the run's error (`finalize_plugins`).
[[nodiscard]] std::function<ErrorPtr(const net::ContextPtr&, const ErrorPtr&)>
shutdown_lifecycle_hook(RuntimePtr runtime, ErrorPtr first_run_sentinel);

/// The run's error stays the outcome when there is one; a shutdown failure after it is reported as
/// "[vossel] shutdown hook failed after command error: %v\n". Otherwise the shutdown failure.
[[nodiscard]] ErrorPtr finalize_plugins(const ErrorPtr& run_error, const ErrorPtr& shutdown_error);

}  // namespace vossel::extension::runtime
