// The product application factory: everything that precedes the parsing of the command line.
// It picks the profile, builds the run's HTTP client through the transport factory, installs the
// plugins, decides from the first command word whether the caller's credentials are resolved
// now, opens the tool cache, and wires the dynamic and local command trees, the product pipeline,
// the command context, the root command and the plugins' lifecycle hooks into the runner.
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
#include "framework/registry/tree.hpp"
#include "product/config/config.hpp"
#include "product/identity/identity.hpp"
#include "product/mcpclient/client.hpp"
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
  /// The process's arguments without the program name, read by the start-up scans.
  std::vector<std::string> Args;
  /// The application runs `Args` and no other command line (the program's entry): the command
  /// tree is then built only as far as those words can reach.
  bool RunsArgsOnly = false;
};

/// The product's global flags: `profile` (string) and `refresh` (bool).
const std::vector<framework::registry::FlagDef>& GlobalFlags();

/// The profile the arguments name with "--profile <name>" or "--profile=<name>" before "--";
/// the last one wins; else `fallback`.
std::string profileNameFromArgs(const std::vector<std::string>& args, const std::string& fallback);
/// Whether the first positional word is reached and is not a reserved static command name.
bool shouldResolveCredentialAtBootstrap(const std::vector<std::string>& args);
/// That first positional word; empty when the scan reaches none, meets a version flag, or the
/// word is a reserved static command name.
std::string firstCommandWordFromArgs(const std::vector<std::string>& args);
/// "--<name>", "-<short>", or "--<name>=<true value>".
bool enabledBooleanFlag(const std::string& arg, const std::string& name, const std::string& short_name);
/// Whether "--refresh" or "--refresh=true" stands before "--".
bool forceRefreshFromArgs(const std::vector<std::string>& args);

/// The MCP client of an identity with host and token; none otherwise. The caller's options
/// come last.
std::shared_ptr<const mcpclient::Client> NewMCPClientFromIdentity(
    std::vector<mcpclient::Option> options, const identity::ResolvedIdentity& identity);

/// The start-up client and the identity it was built from.
struct BuiltClient {
  std::shared_ptr<const mcpclient::Client> client;  // none without host or token
  identity::ResolvedIdentity identity;
};
/// Resolves the identity of `profile` (the HTTP client in the context) and, with host and
/// token, builds its MCP client with the user agent of `version`.
framework::errors::Result<BuiltClient> buildCLIClient(const framework::context::ContextPtr& ctx,
                                                      const std::string& profile,
                                                      const net::ClientPtr& http,
                                                      const std::string& version,
                                                      const config::VosselConfig& cfg);

/// The root help's note when the dynamic commands are not shown.
std::string notLoggedInNote(identity::IdentitySource source);

/// The mapped commands for `inspect`: the tools (cache or discovery) mapped and sanitised, then
/// the local commands.
std::vector<types::MappedCommand> ResolveMappedCommands(const framework::context::ContextPtr& ctx);

/// The start-up identity a command context carries, or none.
std::shared_ptr<const identity::ResolvedIdentity> cliIdentityFromContext(
    const framework::context::ContextPtr& ctx);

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
