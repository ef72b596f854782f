// The command router: turns the current registry into a tree of command-line commands, runs one
// command line at a time through it, and hands each executed registry command, with its flag
// values and arguments collected in a `ParsedCommand`, to an executor callback.
//
// Locks: execMu_ is held for a whole execution (the callback and pipeline included); rwMu_
// guards the other fields, briefly. The order is always execMu_ before rwMu_, so nothing that
// runs inside an execution may call `execute` again, and a build finalizer must not call back
// into the router.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"
#include "framework/registry/registry.hpp"
#include "framework/router/help_generator.hpp"
#include "framework/router/input.hpp"
#include "framework/router/parsed_command.hpp"

namespace vossel::framework::router {

using errors::ErrorPtr;
using errors::Result;

/// Receives the parsed command of a run; its error is the run's error.
using ParsedCallback = std::function<ErrorPtr(const std::shared_ptr<ParsedCommand>&)>;
/// Adjusts a freshly built root command (adds commands, wraps them).
using BuildFinalizer = std::function<ErrorPtr(cli::Command& root)>;

/// Annotation keys written on every command built from a node.
inline constexpr const char* kAnnotationCommandPath = "command_path";
inline constexpr const char* kAnnotationCommandID = "command_id";
inline constexpr const char* kAnnotationCommandSource = "command_source";
inline constexpr const char* kAnnotationRiskLevel = "risk_level";
inline constexpr const char* kAnnotationToolName = "tool_name";
/// Node tag that makes a command skip unknown flags when it is exactly "1".
inline constexpr const char* kTagAllowUnknownFlags = "router_allow_unknown_flags";

class CommandRouter : public std::enable_shared_from_this<CommandRouter> {
 public:
  /// Creates the router over the manager's current registry, builds it once without executor
  /// (unless `build_now` is false: the caller builds it itself), and rebuilds it (without
  /// executor) whenever the manager rebuilds.
  [[nodiscard]] static Result<std::shared_ptr<CommandRouter>> NewCommandRouter(
      std::shared_ptr<registry::RegistryManager> manager, std::string app_name,
      bool build_now = true);

  /// Rebuilds the whole command tree. An executor given replaces the stored one.
  [[nodiscard]] ErrorPtr Build(ParsedCallback executor = nullptr);
  /// Used from the next `Build` on; an empty finalizer removes it.
  void SetBuildFinalizer(BuildFinalizer finalizer);
  /// The words of the one command line this process runs, used from the next `Build` on: a
  /// top-level command whose name and aliases are none of them is built without its
  /// subcommands, which that command line can never reach. None: the whole tree is built.
  void SetPathHint(std::optional<std::vector<std::string>> words);
  /// Runs one command line. `on_parsed` (may be empty) replaces the executor for this run.
  [[nodiscard]] ErrorPtr execute(const std::shared_ptr<RawInput>& input,
                                 ParsedCallback on_parsed = nullptr);
  /// `execute` without a per-execution callback: the executor given to `Build` runs.
  [[nodiscard]] ErrorPtr Execute(const std::shared_ptr<RawInput>& input) { return execute(input); }
  /// The current root command (kept alive by the returned pointer).
  [[nodiscard]] std::shared_ptr<cli::Command> RootCommand() const;
  /// The input being executed; none between executions.
  [[nodiscard]] std::shared_ptr<RawInput> CurrentInput() const;
  /// The registry node of a command built from one, sharing ownership of its registry; none for
  /// other commands.
  [[nodiscard]] std::shared_ptr<const registry::CommandNode> nodeForCommand(
      const cli::Command* cmd) const;

  CommandRouter(std::shared_ptr<registry::RegistryManager> manager, std::string app_name);

 private:
  void registerNode(cli::Command& parent, const std::shared_ptr<const registry::CommandNode>& node,
                    const ParsedCallback& executor, bool with_children = true);
  ErrorPtr runAction(cli::Command& cmd, const std::shared_ptr<const registry::CommandNode>& node,
                     const ParsedCallback& executor, const std::vector<std::string>& args);
  Result<std::shared_ptr<ParsedCommand>> newParsedCommand(
      const cli::Command& cmd, const std::shared_ptr<const registry::CommandNode>& node,
      const std::vector<std::string>& args) const;
  void help(cli::Command& cmd, const std::vector<std::string>& args) const;

  std::shared_ptr<registry::RegistryManager> manager_;
  std::string appName_;
  std::shared_ptr<cli::Command> rootCmd_;
  std::shared_ptr<const HelpGenerator> help_;
  std::mutex execMu_;
  mutable std::shared_mutex rwMu_;
  std::shared_ptr<RawInput> activeInput_;
  ParsedCallback onParsed_;
  ParsedCallback executor_;
  BuildFinalizer finalizer_;
  std::optional<std::set<std::string>> pathHint_;
};

/// Leaves framework errors alone and classifies other errors by their text: "required flag"
/// (PARAM_REQUIRED), "unknown flag" (PARAM_INVALID), "unknown command" (COMMAND_NOT_FOUND),
/// "accepts" with "arg" (PARAM_INVALID); other texts stay as they are.
[[nodiscard]] ErrorPtr normalizeRouteError(const ErrorPtr& err);
/// The use line of a node: its name and its arguments (<required>, [optional], "..." variadic).
[[nodiscard]] std::string buildUse(const registry::CommandNode* node);
/// The first text that is not blank, trimmed; empty text when there is none.
[[nodiscard]] std::string firstNonEmpty(const std::vector<std::string>& texts);

}  // namespace vossel::framework::router
