// The public interface for plugins compiled into the program: plugins and their registrar,
// selectors over command views, invocations, risk levels, restriction rules, the command-path
// matcher, the two extension errors and the registration list.
//
// Every call the runtime makes into a plugin is guarded: what a plugin throws is caught at that
// boundary and becomes an error. A plugin's metadata calls, `install` and lifecycle handlers
// run on tasks of their own and may be abandoned when their time limit passes, so they must
// accept being called from a thread other than the main one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/context.hpp"
#include "net/error.hpp"

namespace vossel::extension {

using net::ContextPtr;
using net::ErrorPtr;

/// What a plugin's failures do: 0 fail-open (reported and skipped), 1 fail-closed (fail the
/// installation or the command). Other values are refused at installation.
enum class FailurePolicy : int { kFailOpen = 0, kFailClosed = 1 };
[[nodiscard]] std::string_view failure_policy_text(FailurePolicy policy);

/// When an observer runs: 0 before the command, 1 after it.
enum class When : int { kBefore = 0, kAfter = 1 };
/// The lifecycle events: 0 startup, 1 shutdown.
enum class LifecycleEvent : int { kStartup = 0, kShutdown = 1 };

/// A command's risk level: "read", "write" or "high-risk-write" (ranked 0, 1, 2); empty means
/// no risk given.
class Risk {
 public:
  Risk() = default;
  explicit Risk(std::string text) : text_(std::move(text)) {}
  /// The rank and true for a known level; (0, false) for anything else, the empty text too.
  [[nodiscard]] std::pair<int, bool> rank() const;
  [[nodiscard]] const std::string& str() const { return text_; }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  bool operator==(const Risk&) const = default;

 private:
  std::string text_;
};
/// Parses a risk text exactly: "", "read", "write", "high-risk-write"; otherwise the error
/// "invalid risk %q: must be read|write|high-risk-write".
[[nodiscard]] std::pair<Risk, ErrorPtr> parse_risk(std::string_view text);

/// An identity a command runs as; the runtime's views report only "user".
using Identity = std::string;

/// What a plugin declares about itself.
struct Capabilities {
  /// A constraint the program's version must satisfy; blank means any version.
  std::string required_cli_version;
  /// The plugin registers restriction rules; a restricting plugin must be fail-closed.
  bool restricts = false;
  FailurePolicy failure_policy = FailurePolicy::kFailOpen;
};

/// What a lifecycle handler is given. `err` is the command's error at shutdown, else none.
struct LifecycleContext {
  LifecycleEvent event = LifecycleEvent::kStartup;
  ErrorPtr err;
};

/// A restriction rule (see the restriction policy for its evaluation).
struct Rule {
  std::string name;  // ^[a-z0-9][a-z0-9-]*$
  std::string description;
  std::vector<std::string> allow;  // command-path patterns; when non-empty one must match
  std::vector<std::string> deny;   // a match refuses the command
  Risk max_risk;                   // empty: no limit
  std::vector<Identity> identities;
  bool allow_unannotated = false;  // with max_risk, lets a command without a risk pass
};

/// One command as hooks see it.
class CommandView {
 public:
  virtual ~CommandView() = default;
  /// The annotation on the command or its nearest ancestor that has the key.
  [[nodiscard]] virtual std::optional<std::string> annotation(const std::string& key) const = 0;
  /// The first segment of `path()`.
  [[nodiscard]] virtual std::string domain() const = 0;
  [[nodiscard]] virtual std::vector<Identity> identities() const = 0;
  /// The path below the root, words joined by "/" (workitem/create).
  [[nodiscard]] virtual std::string path() const = 0;
  /// The command's risk, none when it carries none or an invalid one.
  [[nodiscard]] virtual std::optional<Risk> risk() const = 0;
};

/// One command run as observers and wrappers see it.
class Invocation {
 public:
  virtual ~Invocation() = default;
  [[nodiscard]] virtual std::vector<std::string> args() const = 0;
  [[nodiscard]] virtual const CommandView& cmd() const = 0;
  [[nodiscard]] virtual std::string denial_layer() const = 0;
  [[nodiscard]] virtual std::string denial_policy_source() const = 0;
  [[nodiscard]] virtual bool denied_by_policy() const = 0;
  [[nodiscard]] virtual ErrorPtr err() const = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point started() const = 0;
};

/// Chooses the commands a hook applies to. A default-made selector is absent and matches
/// nothing; the runtime reports an absent selector as a failure when a hook uses it.
class Selector {
 public:
  using Predicate = std::function<bool(const CommandView&)>;
  Selector() = default;
  /// A plugin's own predicate, labelled "custom" in the diagnostics.
  explicit Selector(Predicate predicate) : Selector("custom", std::move(predicate)) {}

  [[nodiscard]] bool present() const { return predicate_ != nullptr; }
  explicit operator bool() const { return present(); }
  /// Whether the selector matches; an absent selector matches nothing.
  [[nodiscard]] bool matches(const CommandView& view) const;
  /// The kind label of the operation that made this selector ("none" when absent).
  [[nodiscard]] std::string_view kind() const { return present() ? kind_ : "none"; }

  [[nodiscard]] Selector And(const Selector& other) const;
  [[nodiscard]] Selector Or(const Selector& other) const;
  [[nodiscard]] Selector Not() const;

  /// Every command.
  [[nodiscard]] static Selector All();
  /// No command.
  [[nodiscard]] static Selector None();
  /// Commands whose domain (first path segment) equals `domain`.
  [[nodiscard]] static Selector ByDomain(std::string domain);
  /// Commands whose path matches the command-path pattern.
  [[nodiscard]] static Selector ByCommandPath(std::string pattern);
  /// Commands that run as `identity`.
  [[nodiscard]] static Selector ByIdentity(Identity identity);
  /// Commands of exactly this risk level.
  [[nodiscard]] static Selector ByExactRisk(Risk risk);
  /// Commands that write: risk "write" or "high-risk-write".
  [[nodiscard]] static Selector ByWrite();

 private:
  Selector(std::string_view kind, Predicate predicate)
      : kind_(kind), predicate_(std::make_shared<Predicate>(std::move(predicate))) {}
  std::string_view kind_ = "none";
  std::shared_ptr<const Predicate> predicate_;
};

using Observer = std::function<void(const ContextPtr&, const Invocation&)>;
using Handler = std::function<ErrorPtr(const ContextPtr&, const Invocation&)>;
/// Takes the next handler and gives the handler that runs in its place.
using Wrapper = std::function<Handler(Handler next)>;
using LifecycleHandler = std::function<ErrorPtr(const ContextPtr&, LifecycleContext&)>;

/// Handed to `Plugin::install`. Problems are recorded and fail the installation once `install`
/// returns; calls after `install` returned or timed out are ignored.
class Registrar {
 public:
  virtual ~Registrar() = default;
  virtual void observe(When when, const std::string& name, Selector selector,
                       Observer observer) = 0;
  virtual void on(LifecycleEvent event, const std::string& name, LifecycleHandler handler) = 0;
  /// Copies the rule (its lists too); none records "restriction rule must not be nil".
  virtual void restrict(const Rule* rule) = 0;
  virtual void wrap(const std::string& name, Selector selector, Wrapper wrapper) = 0;
};

/// A plugin compiled into the program.
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual Capabilities capabilities() = 0;
  [[nodiscard]] virtual ErrorPtr install(Registrar& registrar) = 0;
  [[nodiscard]] virtual std::string name() = 0;
  [[nodiscard]] virtual std::string version() = 0;
};
using PluginPtr = std::shared_ptr<Plugin>;

/// The error a plugin's handler returns to stop a command with a reason.
class AbortError final : public net::RecordError {
 public:
  AbortError(std::string hook_name, std::string reason, ErrorPtr cause = nullptr,
             std::shared_ptr<const void> detail = nullptr)
      : hook_name(std::move(hook_name)),
        reason(std::move(reason)),
        cause(std::move(cause)),
        detail(std::move(detail)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  std::optional<net::ErrorRecord> payload() const override;

  std::string hook_name;
  std::string reason;
  ErrorPtr cause;
  /// For the plugin's own use; never read by the runtime and not part of the payload.
  std::shared_ptr<const void> detail;
};

/// The error of a command the restriction policy refuses.
class CommandDeniedError final : public net::RecordError {
 public:
  std::string message() const override;
  std::optional<net::ErrorRecord> payload() const override;

  std::string path;
  std::string layer;
  std::string policy_source;
  std::string rule_name;
  std::string reason_code;
  std::string reason;
};

/// Whether `path` matches the command-path pattern (segments split at "/", "**" for any
/// number of segments, globs within a segment). A malformed glob never matches.
[[nodiscard]] bool match_command_path(std::string_view pattern, std::string_view path);
/// Whether `segment` is a well-formed glob ("*", "?", classes, "\" escapes).
[[nodiscard]] bool valid_glob(std::string_view segment);

/// The name pattern of plugins, hooks, rules and providers: ^[a-z0-9][a-z0-9-]*$.
[[nodiscard]] bool valid_extension_name(std::string_view name);

/// A copy of the registration list, in registration order.
[[nodiscard]] std::vector<PluginPtr> registered_plugins();
/// Appends a plugin to the registration list; done where the program is built, before
/// installation. The delivered program registers none.
void register_plugin(PluginPtr plugin);

}  // namespace vossel::extension
