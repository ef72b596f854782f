// The `extension` diagnostics command: its six read-only subcommands and their printers of the
// credential, transport, plugin, policy and dynamic-tool diagnostics.
//
// The product adds `new_extension_command(data)` to the root on every tree build, before the
// runtime's `apply`, so the subcommands are wrapped like any other command.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extension/runtime/runtime.hpp"
#include "extension/runtime/transport/http_client_factory.hpp"

namespace vossel::framework::cli {
class Command;
}

namespace vossel::extension::runtime {

inline constexpr std::string_view kExtensionCommand = "extension";
inline constexpr std::string_view kExtensionShort = "Inspect compiled CLI extensions";

/// The fields of the run's resolved identity that the credential line reads.
struct CredentialIdentity {
  std::string profile_name;
  std::string host;
  std::string token;
  std::string credential_provider;
  std::string credential_token_source;
  int source = 0;  // 1 env, 2 config, 3 store, 4 extension
};

/// A tool that dynamic discovery left out.
struct ToolMappingIssue {
  std::string code;
  std::string tool_name;
  std::string path;
};

/// What the command was built with.
struct ExtensionCommandData {
  Diagnostics platform;
  std::vector<ToolMappingIssue> issues;
  CredentialIdentity identity;
  std::vector<transport::Diagnostics> transports;  // the program passes exactly one record
};

struct ExtensionSubcommand {
  std::string_view name;
  std::string_view short_help;
};

/// The subcommands in the order they are added: doctor, credentials, transport, plugins,
/// policy, discovery.
[[nodiscard]] const std::vector<ExtensionSubcommand>& extension_subcommands();

/// Prints what subcommand `name` shows; unknown names print nothing. Never fails; write errors
/// on `out` are ignored.
void run_extension_subcommand(std::string_view name, const ExtensionCommandData& data,
                              const net::ContextPtr& ctx, std::ostream& out);

/// The `extension` group (no run action) with its six subcommands, each annotated
/// command_source=static and risk_level=read, taking any arguments and printing to the running
/// command's output writer.
[[nodiscard]] std::unique_ptr<framework::cli::Command> new_extension_command(
    ExtensionCommandData data);

void print_credential_diagnostics(std::ostream& out, const CredentialIdentity& identity);
void print_transport_diagnostics(std::ostream& out, const net::ContextPtr& ctx,
                                 const std::vector<transport::Diagnostics>& transports);
void print_plugin_diagnostics(std::ostream& out, const Diagnostics& diagnostics);
void print_policy_diagnostics(std::ostream& out, const Diagnostics& diagnostics);
void print_dynamic_tool_diagnostics(std::ostream& out, const std::vector<ToolMappingIssue>& issues);

}  // namespace vossel::extension::runtime
