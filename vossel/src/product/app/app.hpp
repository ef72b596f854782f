// The product application factory: the application the program entry runs, with the product's
// name, version, command-tree setup and executor, wired to the extension platform: the run's one
// HTTP client from the transport factory, the plugins installed once at start-up, the `extension`
// command, the plugins' wrapping of every command, and their lifecycle hooks.
//
// This build registers no plugins and no providers; every step runs all the same.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extension/platform.hpp"
#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::product::app {

using framework::errors::ErrorPtr;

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
  /// The plugins to install, in order; none: the process's registration list. Tests hand their
  /// own so the process-wide list stays empty.
  std::optional<std::vector<extension::PluginPtr>> Plugins;
};

/// Message of the start-up failure when plugin installation fails.
inline constexpr const char* kExtensionInstallFailed = "failed to install CLI platform extensions";

/// Builds the product application. Installs the plugins with `version` (2 seconds each); a
/// failure gives the product error CLIENT_EXTENSION_INSTALL_FAILED around the installation
/// error, and no application.
framework::errors::Result<std::shared_ptr<runtime::cliapp::App>> NewCLIApp(
    const std::string& version, const StaticCommands& commands, const AppOptions& options = {});

/// The executor's fixed failure: commands run through the pipeline's steps, not the executor.
inline constexpr const char* kExecutorNotImplemented =
    "executor not implemented: commands should be executed via pipeline steps";

}  // namespace vossel::product::app
