// The dynamic registry setup: the service's tools, from the fresh tool cache or from discovery
// (with the stale cache as fallback), mapped to commands, refused where they cannot become sound
// commands, and built into the dynamic half of the command tree. When discovery or the start-up
// configuration fails it builds a stand-by tree whose commands answer with that failure.
//
// Locks: `rebuildMu_` serialises `Setup` and `resolveTools`; `mu_` guards the published snapshot
// and is taken only while `rebuildMu_` is held or alone for reading, in that order. Readers get
// copies.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/pipeline/pipeline.hpp"
#include "framework/registry/registry.hpp"
#include "product/auth/token_manager.hpp"
#include "product/dynamic/tool_cache.hpp"
#include "product/identity/identity.hpp"
#include "product/types/tool_definition.hpp"
#include "product/types/tool_list.hpp"

namespace vossel::product::dynamic {

using framework::errors::ErrorPtr;
using framework::errors::Result;
using types::MappedCommand;
using types::ToolDefinition;

using identity::IdentitySource;

// Issue codes of refused tools (besides the tool definition's own issue codes).
inline constexpr const char* kIssueMissingMapping = "missing_mapping";
inline constexpr const char* kIssueReservedPath = "reserved_path";
inline constexpr const char* kIssueInvalidCommand = "invalid_command";
inline constexpr const char* kIssueDuplicatePath = "duplicate_path";

/// One refused tool and why.
struct ToolMappingIssue {
  std::string Code;
  std::string ToolName;
  std::string Path;  // resource/method, outer slashes removed
  bool operator==(const ToolMappingIssue&) const = default;
};

// Node tags written on dynamic nodes.
inline constexpr const char* kTagParamTypes = "mcp_param_types";
inline constexpr const char* kTagParamItems = "mcp_param_items";
inline constexpr const char* kTagFixedParams = "mcp_fixed_params";
inline constexpr const char* kTagDiscoveryFailure = "vossel_discovery_failure";
inline constexpr const char* kTagConfigResolutionFailure = "vossel_config_resolution_failure";
inline constexpr const char* kTagExecutorKind = "executor_kind";
inline constexpr const char* kTagBatch = "mcp_batch";
inline constexpr const char* kTagAttachmentShortcut = "mcp_attachment_shortcut";
/// Handler of every stand-by node.
inline constexpr const char* kDiscoveryFailedHandler = "__vossel_tool_discovery_failed__";
/// Handler of the nodes that stand in for the tools while there is no usable login or host.
inline constexpr const char* kLoginRequiredHandler = "__vossel_login_required__";
inline constexpr const char* kLoginRequiredTreeVersion = "dynamic-login-required";
inline constexpr const char* kLoginRequiredLong =
    "Dynamic Vossel commands are unavailable until you log in: vossel auth login";

inline constexpr const char* kDynamicTreeVersion = "dynamic";
inline constexpr const char* kDiscoveryFailedTreeVersion = "dynamic-discovery-failed";
inline constexpr const char* kStandByLong =
    "Dynamic Vossel commands are unavailable because tool discovery failed.";
inline constexpr const char* kDefaultToolBrief = "Run dynamic tool";
inline constexpr const char* kMsgEmptyToolList = "tool discovery returned empty list";
inline constexpr const char* kMsgAuthRejected = "token rejected by server during tool discovery";
inline constexpr const char* kSuggestAuthRejected =
    "Token rejected by server. Since this token came from config.json or an env var, rotate the "
    "value:\n  1. Env var path:    export VOSSEL_USER_ACCESS_TOKEN=<fresh-token>\n  2. Config "
    "path:     vossel config set user_access_token <fresh-token>\n  3. Placeholder:     "
    "re-export the env var referenced by the ${VAR} in config.json\nOr switch to the managed "
    "keychain flow: vossel auth login";

class DynamicRegistrySetup final : public framework::registry::RegistrySetup {
 public:
  using Option = std::function<void(DynamicRegistrySetup&)>;

  /// A setup over `lister` and `cache` (either may be absent), then `options` in order.
  DynamicRegistrySetup(std::shared_ptr<const types::ToolLister> lister,
                       std::shared_ptr<const ToolCacheStore> cache,
                       const std::vector<Option>& options = {});

  Result<std::shared_ptr<const framework::registry::CommandTree>> Setup(
      const framework::registry::ContextPtr& ctx) const override;
  /// The tool resolution of `Setup` alone.
  Result<std::vector<ToolDefinition>> resolveTools(
      const framework::registry::ContextPtr& ctx) const;

  /// Copies of the published snapshot.
  std::vector<MappedCommand> MappedCommands() const;
  std::vector<ToolMappingIssue> MappingIssues() const;
  bool AuthFailed() const;
  IdentitySource identitySource() const { return source_; }

  // Options, each setting the field of its name.
  static Option WithGlobalFlags(std::vector<framework::registry::FlagDef> flags);
  static Option WithTokenManager(std::shared_ptr<const auth::TokenManager> manager);
  static Option WithActiveToken(std::string token);
  static Option WithIdentitySource(IdentitySource source);
  static Option WithForceRefresh(bool on);
  static Option WithDiscoveryFailureDegradation(bool on);
  static Option WithBootstrapError(ErrorPtr err);
  /// When the tools cannot be listed for want of a login or a host (no tool lister, or the
  /// server rejected the token) and no cache holds any, the tree stands in for them: hidden
  /// nodes for the known resources and for `word` (the run's first command word, when it is
  /// none of them and names no reserved command), whose runs take the session step, so a new
  /// user is led to the first-run setup or told to log in instead of "unknown command".
  static Option WithLoginRequiredStandBy(std::string word);

  /// Where notices go (standard error when none).
  void set_stderr(std::ostream* err) { stderr_ = err; }

  /// The resources (top-level words) whose commands this run can reach. With a focus, `Setup`
  /// sanitises the tools of other resources only until each resource has one accepted command
  /// (enough to know which resources exist), and the full snapshot of mapped commands and
  /// refusals is computed at its first read.
  void set_focus(std::set<std::string, std::less<>> resources) { focus_ = std::move(resources); }
  /// Narrows the focus to the commands its words name: the other commands of the focused
  /// resources are sanitised only as far as those of other resources, and the other resources
  /// are left out. Such a tree serves only a command line that reaches one of the named
  /// commands; for any other, `WidenFocus`.
  void set_method_focus();
  /// Drops the method focus. True when the last `Setup` left commands out by it: the next
  /// `Setup` then builds the resource-focused tree from the tools that one read.
  bool WidenFocus();
  /// Whether the full snapshot is still to be computed (nothing has read it since `Setup`).
  bool SnapshotDeferred() const;

 private:
  struct Resolved {
    types::ToolList tools;
    bool authFailed = false;
    /// Why a rejected stored token could not be refreshed, when the refresh lock said why.
    std::string authFailure{};
  };
  Result<Resolved> resolveToolsState(const framework::registry::ContextPtr& ctx) const;
  void publishSnapshot(std::vector<MappedCommand> commands, std::vector<ToolMappingIssue> issues,
                       bool authFailed) const;
  /// Replaces a partial snapshot by the full one; `mu_` held for writing.
  void completeSnapshotLocked() const;

  mutable std::shared_mutex mu_;
  mutable std::mutex rebuildMu_;
  std::shared_ptr<const types::ToolLister> client_;
  std::shared_ptr<const ToolCacheStore> cache_;
  std::shared_ptr<const auth::TokenManager> tokenManager_;
  std::string activeToken_;
  IdentitySource source_ = IdentitySource::Unset;
  std::vector<framework::registry::FlagDef> globalFlags_;
  mutable std::vector<MappedCommand> commands_;
  mutable std::vector<ToolMappingIssue> mappingIssues_;
  mutable bool authFailed_ = false;
  std::optional<std::set<std::string, std::less<>>> focus_;
  std::optional<std::set<std::string, std::less<>>> methods_;
  mutable bool narrowed_ = false;  // the last Setup left commands or resources out by `methods_`
  mutable bool widened_ = false;   // the next Setup reuses the tools of the last
  // The tools of a partial snapshot, kept until the snapshot is completed.
  mutable std::optional<types::ToolList> deferredTools_;
  bool forceRefresh_ = false;
  bool degradeDiscoveryFailures_ = false;
  ErrorPtr bootstrapError_;
  std::optional<std::string> loginStandByWord_;
  std::ostream* stderr_ = nullptr;
};

/// Accepted commands and the refusals of a tool list.
struct SanitizedTools {
  std::vector<MappedCommand> commands;
  std::vector<ToolMappingIssue> issues;
  bool narrowed = false;  // commands or resources were left out by a method focus
  std::vector<framework::registry::NodePtr> nodes;  // each accepted command's node, in order
};
/// With `focus`, resources outside it are sanitised only up to their first accepted command: the
/// accepted list then holds every command of the focused resources and one command of every other
/// resource that has any, and the refusals are incomplete.
using ResourceFocus = std::set<std::string, std::less<>>;
SanitizedTools mapAndSanitizeTools(const std::vector<ToolDefinition>& defs,
                                   const std::vector<framework::registry::FlagDef>& globalFlags,
                                   const ResourceFocus* focus = nullptr);
/// `mapAndSanitizeTools` over a lazily decoded list: only the definitions of commands that pass
/// the checks on their path are decoded (with a focus, few of them).
/// With `methods` as well, the commands of focused resources whose method is not in it are
/// sanitised as those of unfocused resources would be without it, and the unfocused resources
/// are left out.
SanitizedTools mapAndSanitizeToolList(const types::ToolList& defs,
                                      const std::vector<framework::registry::FlagDef>& globalFlags,
                                      const ResourceFocus* focus = nullptr,
                                      const ResourceFocus* methods = nullptr);
SanitizedTools sanitizeMappedCommands(const std::vector<MappedCommand>& commands,
                                      const std::vector<framework::registry::FlagDef>& globalFlags,
                                      const ResourceFocus* focus = nullptr);

/// The tree that stands in for the tools while there is no usable login or host: one hidden
/// node per fallback resource, and one for `word` when it is a command name none of them or of
/// the reserved words has.
/// `failure`, when not empty, is why the rejected login could not be refreshed.
std::shared_ptr<framework::registry::CommandTree> buildLoginRequiredTree(
    const std::string& word, const std::string& failure = "");

/// The dynamic tree of accepted commands (global flags left to the caller).
std::shared_ptr<framework::registry::CommandTree> buildCommandTree(
    const std::vector<MappedCommand>& commands);
/// The same with the nodes of the commands built before: `nodes[i]` for `commands[i]` (built
/// here past the end of `nodes`).
std::shared_ptr<framework::registry::CommandTree> buildCommandTree(
    std::span<const MappedCommand> commands,
    const std::vector<framework::registry::NodePtr>& nodes);
std::vector<framework::registry::FlagDef> convertParameters(
    const std::vector<types::ToolParameter>& params);
std::string buildShortDesc(const std::string& resource, const std::string& method,
                           const std::string& tool, const std::string& description,
                           const std::vector<types::ToolParameter>& params, bool hasFields);
void injectSugarCommands(std::vector<framework::registry::NodePtr>& groups);
std::shared_ptr<framework::registry::CommandTree> buildDiscoveryFailureTree(const ErrorPtr& err);
std::shared_ptr<framework::registry::CommandTree> buildConfigResolutionFailureTree(
    const ErrorPtr& err);
/// Escape sequences removed, control characters blanked, white space runs collapsed, trimmed.
std::string sanitizeHelpText(std::string_view text);
bool isUnauthorizedErr(const ErrorPtr& err);

/// The argument names outside the command's declared parameters and fixed arguments, sorted.
std::vector<std::string> findUnknownParams(const framework::pipeline::PipelineContext* pc,
                                           const framework::jsonvalue::Object& args);
std::string formatUnknownParamsWarning(const std::string& tool,
                                       const std::vector<std::string>& names);

/// The parameter name as a flag name: every "_" turned into "-".
std::string flagNameOf(std::string_view parameter);
/// A JSON object text of texts read into a map; empty for a missing tag or unreadable JSON.
std::map<std::string, std::string> readStringMapTag(const framework::registry::CommandNode* node,
                                                    const char* tag);

}  // namespace vossel::product::dynamic
