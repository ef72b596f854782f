// The extension runtime: what the installed plugins registered, kept in one `Runtime` for the
// process, and the operations over it: installation, command wrapping, the restriction policy,
// lifecycle hooks and diagnostics.
//
// Installation fills a Runtime once; afterwards it is only read, from any thread. Where the
// rest of the program calls in:
//   - start-up: `install(cli_version)` once, before the command tree is built; a failure ends
//     start-up (the product turns it into CLIENT_EXTENSION_INSTALL_FAILED);
//   - every tree build: `apply(root)` from the router's build finalizer, after the product
//     added its static commands (root adapted as a WrappableCommand);
//   - each run: `emit_with_lifecycle_timeouts(ctx, kStartup, nullptr, 2s, 2s)` before the
//     command line and `(ctx, kShutdown, run_error, 2s, 2s)` after it, both outside the
//     router's execution lock;
//   - the `extension` command: `diagnostics()` once after installation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/platform.hpp"
#include "extension/runtime/failure.hpp"

namespace vossel::extension::runtime {

struct ObserverEntry {
  std::string name;  // plugin name, ".", hook name
  When when = When::kBefore;
  Selector selector;
  Observer observer;
  FailurePolicy policy = FailurePolicy::kFailOpen;
};

struct WrapperEntry {
  std::string name;
  Selector selector;
  Wrapper wrapper;
  FailurePolicy policy = FailurePolicy::kFailOpen;
};

struct LifecycleEntry {
  std::string name;
  LifecycleEvent event = LifecycleEvent::kStartup;
  LifecycleHandler handler;
  FailurePolicy policy = FailurePolicy::kFailOpen;
};

struct RuleEntry {
  std::string plugin;
  std::shared_ptr<const Rule> rule;  // the private copy made at registration
};

struct HookDiagnostic {
  std::string name, kind, timing, selector;
};

struct RuleDiagnostic {
  std::string name;
  std::vector<std::string> allow, deny;
  std::string max_risk;
  std::vector<std::string> identities;
  bool allow_unannotated = false;
};

struct PluginDiagnostic {
  std::string name, version, status, failure_policy, failure_stage;
  bool restricts = false;
  std::vector<HookDiagnostic> hooks;
  std::vector<std::string> rules;
  std::vector<RuleDiagnostic> rule_details;
};

struct Diagnostics {
  std::vector<PluginDiagnostic> plugins;
  std::string restrictor;
};

/// What wrapping needs of a command-line framework command. The router adapts its commands to
/// this; the adapter must hand out the same object for the same command each time.
class WrappableCommand {
 public:
  using RunAction =
      std::function<ErrorPtr(WrappableCommand& cmd, const std::vector<std::string>& args)>;
  virtual ~WrappableCommand() = default;
  /// The run action, or none for a group command.
  [[nodiscard]] virtual RunAction run_action() const = 0;
  virtual void set_run_action(RunAction action) = 0;
  [[nodiscard]] virtual std::optional<std::string> annotation(const std::string& key) const = 0;
  /// Sets an annotation, creating the map on first write.
  virtual void set_annotation(const std::string& key, std::string value) = 0;
  [[nodiscard]] virtual bool hidden() const = 0;
  virtual void set_hidden(bool hidden) = 0;
  /// The command's context while it runs; may be none.
  [[nodiscard]] virtual net::ContextPtr context() const = 0;
  virtual void set_context(net::ContextPtr ctx) = 0;
  [[nodiscard]] virtual WrappableCommand* parent() const = 0;
  /// The children in name order.
  [[nodiscard]] virtual std::vector<WrappableCommand*> children() const = 0;
  /// The names from the root down, separated by blanks.
  [[nodiscard]] virtual std::string command_path() const = 0;
};

/// The annotation that marks a wrapped command.
inline constexpr const char* kWrappedAnnotation = "vossel.extension.wrapped";

/// The view over one command that hooks and the restriction policy see.
[[nodiscard]] std::unique_ptr<CommandView> make_command_view(const WrappableCommand* command);

class StagingRegistrar;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  /// Installs the registered plugins with 2 seconds per plugin.
  [[nodiscard]] static std::pair<std::shared_ptr<Runtime>, ErrorPtr> install(
      const std::string& cli_version);
  /// Installs `plugins` in order, each plugin's four calls sharing `per_plugin`.
  [[nodiscard]] static std::pair<std::shared_ptr<Runtime>, ErrorPtr> install_plugins_with_timeout(
      const std::string& cli_version, const std::vector<PluginPtr>& plugins,
      std::chrono::milliseconds per_plugin);

  /// Wraps every runnable command under `root` (and the root) once, and hides denied commands.
  void apply(WrappableCommand* root);
  /// The denial of the command, or none when it may run.
  [[nodiscard]] std::shared_ptr<const CommandDeniedError> denial(const CommandView& view) const;
  /// Runs the lifecycle handlers of `event` (see the file comment for the callers).
  [[nodiscard]] ErrorPtr emit_with_lifecycle_timeouts(
      const net::ContextPtr& ctx, LifecycleEvent event, const ErrorPtr& run_error,
      std::chrono::milliseconds per_handler, std::chrono::milliseconds shutdown_phase) const;
  /// A deep copy of the plugin diagnostics and the restrictor.
  [[nodiscard]] Diagnostics diagnostics() const;

  const std::vector<ObserverEntry>& observers() const { return observers_; }
  const std::vector<WrapperEntry>& wrappers() const { return wrappers_; }
  const std::vector<LifecycleEntry>& lifecycles() const { return lifecycles_; }
  const std::vector<RuleEntry>& rules() const { return rules_; }
  const std::string& restrictor() const { return restrictor_; }

 private:
  friend struct Installer;
  friend class WrappedAction;
  std::vector<ObserverEntry> observers_;
  std::vector<WrapperEntry> wrappers_;
  std::vector<LifecycleEntry> lifecycles_;
  std::vector<RuleEntry> rules_;
  std::string restrictor_;
  std::vector<PluginDiagnostic> plugin_diagnostics_;
};
using RuntimePtr = std::shared_ptr<const Runtime>;

/// The label of a selector in the diagnostics.
[[nodiscard]] std::string selector_name(const Selector& selector);

/// Version constraints (exposed for their tests): parse, compare, check.
struct SemanticVersion {
  int64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
};
[[nodiscard]] std::pair<SemanticVersion, ErrorPtr> parse_semantic_version(std::string_view text);
[[nodiscard]] int compare_semantic_version(const SemanticVersion& a, const SemanticVersion& b);
[[nodiscard]] ErrorPtr check_cli_version(std::string_view constraint, std::string_view cli_version);

/// Emits lifecycle handlers of a possibly absent runtime (none: no error).
[[nodiscard]] ErrorPtr emit_lifecycle(const RuntimePtr& runtime, const net::ContextPtr& ctx,
                                      LifecycleEvent event, const ErrorPtr& run_error);

}  // namespace vossel::extension::runtime
