// The product application factory: the application the program entry runs, with the product's
// name, version, command-tree setup, executor and lifecycle hooks.
//
// This build registers no plugins, so the lifecycle phases have no handlers; the hooks still run
// them through the timed, guarded lifecycle emitter.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"
#include "product/app/lifecycle.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::product::app {

/// The first-run completion sentinel: a success sentinel around "first-run setup complete".
const ErrorPtr& ErrFirstRunComplete();

/// The error `auth status` ends with; the process exits with `Code`.
class StatusExitError final : public framework::errors::ErrorValue {
 public:
  explicit StatusExitError(int code) : Code(code) {}
  std::string Error() const override {
    return "authentication status exit code " + std::to_string(Code);
  }
  int Code;
};

/// Makes one static command; called at every build of the command tree.
using CommandFactory = std::function<std::unique_ptr<framework::cli::Command>()>;

/// The static commands the entry hands to the factory, each may be absent; the root customizer
/// adds the present ones to the root in this order.
struct StaticCommands {
  CommandFactory Auth;
  CommandFactory Config;
  CommandFactory Inspect;
  CommandFactory Completion;
  CommandFactory URL;
};

/// Fills the annotations command_id ("static:" and the path below the root joined by "/"),
/// command_source ("static") and risk_level ("read" for the read-only paths, else "write") of
/// every runnable command below the root where they are missing or empty.
void annotateStaticCommands(framework::cli::Command& root);

/// What the factory is given besides the version.
struct AppOptions {
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  /// Lifecycle handlers in registration order; none in this build.
  std::vector<LifecycleHandler> Handlers;
  Clock::duration HandlerLimit = kLifecycleHandlerLimit;
  Clock::duration ShutdownLimit = kShutdownPhaseLimit;
};

/// Builds the product application.
framework::errors::Result<std::shared_ptr<runtime::cliapp::App>> NewCLIApp(
    const std::string& version, const StaticCommands& commands, const AppOptions& options = {});

/// The executor's fixed failure: commands run through the pipeline's steps, not the executor.
inline constexpr const char* kExecutorNotImplemented =
    "executor not implemented: commands should be executed via pipeline steps";

}  // namespace vossel::product::app
