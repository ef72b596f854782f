// The dynamic registry setup: tool resolution, the refusal checks, the tree of dynamic commands
// and the stand-by trees.
#include "product/dynamic/registry_setup.hpp"

#include <algorithm>
#include <iostream>
#include <set>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/utf8.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/output/terminal_text.hpp"
#include "framework/registry/validate.hpp"
#include "product/commands/attachment_shortcut.hpp"
#include "product/commands/batch.hpp"
#include "product/dynamic/mapping.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::dynamic {
namespace {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
namespace fo = framework::output;
namespace reg = framework::registry;
namespace pe = product::errors;

constexpr const char* kParamURL = "url";
constexpr const char* kSourceMCP = "mcp";
constexpr const char* kSourceSugar = "sugar";
constexpr const char* kStandByArg = "command-and-flags";

// Removes slashes at both ends only. A path with an empty method, "doc/", is reported as "doc",
// and a path of slashes alone becomes empty.
std::string trim_slashes(std::string path) {
  size_t b = path.find_first_not_of('/');
  if (b == std::string::npos) return {};
  size_t e = path.find_last_not_of('/');
  return path.substr(b, e - b + 1);
}

// Metadata tags hold plain strings, so structured data is stored as one line of JSON and parsed
// again by the readers of the tag.
std::string compact_json(const jv::Value& value) {
  return jv::Write(value, {.escape_html = false, .indent = "", .prefix = ""});
}

// Turns one mapped command into a leaf node. The two JSON tags carry what the flags cannot: the
// declared type of each parameter and the item type of arrays, which `buildSnakeParams` needs to
// convert values.
reg::NodePtr tool_node(const MappedCommand& cmd) {
  auto node = std::make_shared<reg::CommandNode>();
  node->Name = cmd.Method;
  node->Help.Brief = buildShortDesc(cmd.Resource, cmd.Method, cmd.ToolName, cmd.Description,
                                    cmd.Parameters, cmd.HasFields);
  node->Flags = convertParameters(cmd.Parameters);
  node->HandlerRef = cmd.ToolName;
  node->Meta.CommandID = "mcp:" + cmd.ToolName;
  node->Meta.Source = kSourceMCP;
  node->Meta.Risk = RiskOf(cmd.ToolName);
  node->Meta.ToolName = cmd.ToolName;
  jv::Object types, items;
  for (const types::ToolParameter& p : cmd.Parameters) {
    // The `url` parameter gets no type entry here because `convertParameters` gives it no flag.
    if (p.Name == kParamURL) continue;
    // The keys are flag names with hyphens, the form in which the values are looked up when the
    // command runs.
    std::string flag = flagNameOf(p.Name);
    types.set(flag, p.Type);
    if (p.Type == "array" && p.Items && !p.Items->Type.empty()) items.set(flag, p.Items->Type);
  }
  if (!types.empty()) node->Meta.Tags[kTagParamTypes] = compact_json(types);
  if (!items.empty()) node->Meta.Tags[kTagParamItems] = compact_json(items);
  return node;
}

// Stands in for a whole resource group when its tools could not be listed. The failure text
// travels in a tag so that the handler can report it.
reg::NodePtr stand_by_node(const std::string& resource, const std::string& failure) {
  auto node = std::make_shared<reg::CommandNode>();
  node->Name = resource;
  node->Help.Brief = DomainBrief(resource);
  node->Help.Long = kStandByLong;
  node->Args = {{kStandByArg, false, true, ""}};
  node->HandlerRef = kDiscoveryFailedHandler;
  node->Meta.Hidden = true;
  node->Meta.Tags["router_allow_unknown_flags"] = "1";
  node->Meta.Tags[kTagDiscoveryFailure] = failure;
  return node;
}

// Like `stand_by_node`, but with the login help and handler, and with the failure tag only when
// there is a failure text to show.
reg::NodePtr login_required_node(const std::string& resource, const std::string& failure) {
  auto node = std::make_shared<reg::CommandNode>();
  node->Name = resource;
  node->Help.Brief = DomainBrief(resource);
  node->Help.Long = kLoginRequiredLong;
  node->Args = {{kStandByArg, false, true, ""}};
  node->HandlerRef = kLoginRequiredHandler;
  node->Meta.Hidden = true;
  node->Meta.Tags["router_allow_unknown_flags"] = "1";
  if (!failure.empty()) node->Meta.Tags[kTagDiscoveryFailure] = failure;
  return node;
}

// A command to sanitise: where it goes and its tool, the whole command built only when the checks
// on its path pass.
struct MappedRef {
  // `place` and `tool` are views, so the tool list or commands they were taken from must outlive
  // the `sanitize` call. `index` is the position that `build` uses to find the full definition.
  CommandPlace place;
  std::string_view tool;
  size_t index;
};

// Runs each command through the focus filter, the reserved and owned paths, the name rule, the
// parameter flags, the tree check and the duplicate check, in that order. The first failed check
// files one issue and drops the command. Commands skipped by the focus file no issue.
template <class Build>
SanitizedTools sanitize(const std::vector<MappedRef>& refs, Build build,
                        const std::vector<reg::FlagDef>& globalFlags, const ResourceFocus* focus,
                        const ResourceFocus* methods) {
  std::set<std::string> globals;
  // Lower-cased here and at the comparison below, so a parameter flag clashes with a global flag
  // whatever the letter case of either.
  for (const reg::FlagDef& f : globalFlags) globals.insert(reg::lowerName(f.Name));

  SanitizedTools out;
  // Holds the paths of accepted commands only, so a refused command does not block a later one
  // with the same path.
  std::set<std::string, std::less<>> accepted;
  std::set<std::string, std::less<>> settled;  // resources with an accepted command
  // What the focus says of the resource of the last command: the tools of a resource mostly
  // come one after another.
  struct {
    // Tells the first round apart from a later one whose resource happens to be empty.
    bool known = false;
    std::string_view resource;
    bool unfocused = false, settled = false;
  } last;
  for (const MappedRef& ref : refs) {
    std::string_view resource = ref.place.Resource;
    // The entry is computed again whenever the resource changes, so tools that do not come grouped
    // are still handled correctly, only with more lookups.
    if (!last.known || last.resource != resource)
      last = {true, resource, focus && !focus->count(resource), settled.count(resource) > 0};
    bool unfocused = last.unfocused;
    // With a method focus the tree serves only a run that reaches one of the named commands, and
    // such a run reads nothing of the resources its words do not name: they are left out.
    if (unfocused && methods) {
      // Records that the tree is incomplete, which `WidenFocus` later reports to its caller.
      out.narrowed = true;
      continue;
    }
    // A command of a focused resource that the words do not name counts as unfocused.
    bool unnamed = !unfocused && focus && methods && !methods->count(ref.place.Method);
    // One accepted command is enough to keep a group in the tree. With a focus on `doc` alone,
    // each command of `doc` is built, while another resource stops after its first accepted one. A
    // refused command settles nothing, so the next one is tried.
    if ((unfocused || unnamed) && last.settled) {
      out.narrowed = out.narrowed || unnamed;
      continue;
    }
    std::string path = std::string(resource) + "/" + std::string(ref.place.Method);
    auto refuse = [&](const char* code) {
      out.issues.push_back({code, std::string(ref.tool), trim_slashes(path)});
    };
    // The path checks need only the two names, so they come before the full command is built.
    if (ReservedDynamicResources().count(resource)) {
      refuse(kIssueReservedPath);
      continue;
    }
    // The places of the fallback table hold no slash, so the path is one of them exactly when
    // the resource and the method are.
    if (const char* owner = FallbackOwner(resource, ref.place.Method); owner && owner != ref.tool) {
      refuse(kIssueReservedPath);
      continue;
    }
    if (!IsCommandName(resource) || !IsCommandName(ref.place.Method)) {
      refuse(kIssueInvalidCommand);
      continue;
    }
    MappedCommand cmd = build(ref);
    cmd.Description = sanitizeHelpText(cmd.Description);
    // Cleaning can leave nothing of a description, for example one made of escape sequences only,
    // so the default is set after it.
    if (cmd.Description.empty()) cmd.Description = kDefaultToolBrief;
    for (types::ToolParameter& p : cmd.Parameters) p.Description = sanitizeHelpText(p.Description);
    bool bad_param = false;
    for (const types::ToolParameter& p : cmd.Parameters) {
      if (p.Name == kParamURL) continue;
      std::string flag = flagNameOf(p.Name);
      // The rule is applied to the flag and not to the raw name: `page_size` passes as
      // `page-size`, while `_x` becomes `-x` and fails. One bad parameter refuses the whole
      // command.
      if (!IsCommandName(flag) || IsRefusedParameterFlag(flag) ||
          globals.count(reg::lowerName(flag))) {
        bad_param = true;
        break;
      }
    }
    if (bad_param) {
      refuse(kIssueInvalidCommand);
      continue;
    }
    // The command's node is checked in a tree of its own and, when accepted, kept for the tree
    // of every accepted command.
    std::vector<reg::NodePtr> node{tool_node(cmd)};
    // The temporary tree ends with this condition, but the vector still holds the node, which can
    // therefore be reused below.
    if (reg::TreeHasErrors(buildCommandTree({&cmd, 1}, node).get())) {
      refuse(kIssueInvalidCommand);
      continue;
    }
    // The first accepted command keeps the path. This comes last so that only a command that
    // passed the other checks can claim it.
    if (!accepted.insert(path).second) {
      refuse(kIssueDuplicatePath);
      continue;
    }
    if (focus) {
      settled.insert(cmd.Resource);
      // The remembered entry was filled before this command was accepted, so it is updated too.
      // Otherwise the next command of the same resource would not be skipped.
      last.settled = last.settled || cmd.Resource == last.resource;
    }
    // Commands and nodes are appended together, so equal indexes belong together.
    // `buildCommandTree` relies on that.
    out.commands.push_back(std::move(cmd));
    out.nodes.push_back(std::move(node.front()));
  }
  return out;
}

}  // namespace

std::string flagNameOf(std::string_view parameter) {
  std::string name(parameter);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Each failure gives an empty map: no node, no tag, broken JSON or a value that is not an object.
// One member that is not a text discards the whole map, so a caller does not work with half of it.
std::map<std::string, std::string> readStringMapTag(const reg::CommandNode* node, const char* tag) {
  std::map<std::string, std::string> out;
  if (!node) return out;
  auto it = node->Meta.Tags.find(tag);
  if (it == node->Meta.Tags.end() || it->second.empty()) return out;
  auto parsed = jv::Parse(it->second);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [key, value] : *parsed->object_if()) {
    const std::string* text = value.string_if();
    if (!text) return {};
    out.emplace(key, *text);
  }
  return out;
}

// ---- options and snapshot ----

DynamicRegistrySetup::DynamicRegistrySetup(std::shared_ptr<const types::ToolLister> lister,
                                           std::shared_ptr<const ToolCacheStore> cache,
                                           const std::vector<Option>& options)
    : client_(std::move(lister)), cache_(std::move(cache)) {
  // Options run in the given order, so a later one overrides an earlier one for the same setting.
  // Empty options are skipped.
  for (const Option& option : options)
    if (option) option(*this);
}

DynamicRegistrySetup::Option DynamicRegistrySetup::WithGlobalFlags(std::vector<reg::FlagDef> f) {
  // The captured list is copied and not moved out, so the same option can be applied to more than
  // one setup.
  return [f = std::move(f)](DynamicRegistrySetup& s) { s.globalFlags_ = f; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithTokenManager(
    std::shared_ptr<const auth::TokenManager> manager) {
  return [manager = std::move(manager)](DynamicRegistrySetup& s) { s.tokenManager_ = manager; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithActiveToken(std::string token) {
  return [token = std::move(token)](DynamicRegistrySetup& s) { s.activeToken_ = token; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithIdentitySource(IdentitySource source) {
  return [source](DynamicRegistrySetup& s) { s.source_ = source; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithForceRefresh(bool on) {
  return [on](DynamicRegistrySetup& s) { s.forceRefresh_ = on; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithDiscoveryFailureDegradation(bool on) {
  return [on](DynamicRegistrySetup& s) { s.degradeDiscoveryFailures_ = on; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithBootstrapError(ErrorPtr err) {
  return [err = std::move(err)](DynamicRegistrySetup& s) { s.bootstrapError_ = err; };
}
DynamicRegistrySetup::Option DynamicRegistrySetup::WithLoginRequiredStandBy(std::string word) {
  return [word = std::move(word)](DynamicRegistrySetup& s) { s.loginStandByWord_ = word; };
}

void DynamicRegistrySetup::publishSnapshot(std::vector<MappedCommand> commands,
                                           std::vector<ToolMappingIssue> issues,
                                           bool authFailed) const {
  // The lists and the flag change under one exclusive lock. Deferred tools belong to the previous
  // build and are dropped with it.
  std::unique_lock lock(mu_);
  commands_ = std::move(commands);
  mappingIssues_ = std::move(issues);
  authFailed_ = authFailed;
  deferredTools_.reset();
}

// The caller must hold `mu_` exclusively, because this writes the snapshot. It maps the kept tools
// again without a focus, so the readers get the full lists and not those of a focused tree. Once
// done, further calls return at once.
void DynamicRegistrySetup::completeSnapshotLocked() const {
  if (!deferredTools_) return;
  SanitizedTools full = mapAndSanitizeToolList(*deferredTools_, globalFlags_);
  commands_ = std::move(full.commands);
  mappingIssues_ = std::move(full.issues);
  deferredTools_.reset();
}

// Derives the method focus from the words of the resource focus. Without a resource focus there is
// none, and `Setup` then leaves no command out.
void DynamicRegistrySetup::set_method_focus() {
  if (!focus_) return;
  ResourceFocus methods = *focus_;
  // A composed command is reached through the command it composes.
  for (const commands::BatchCommandSpec& row : commands::BatchCommandSpecs()) {
    bool named = focus_->count(row.Name);
    // An alias on the command line must count like the name itself, or the method behind it would
    // be missing from the tree.
    for (const std::string& alias : row.Aliases) named = named || focus_->count(alias);
    if (named) methods.insert(row.Method);
  }
  for (const commands::AttachmentShortcutSpec& row : commands::AttachmentShortcutSpecs())
    if (focus_->count(row.Name)) methods.insert(row.Method);
  methods_ = std::move(methods);
}

// Drops the method focus and returns whether the last build left commands out. When it returns
// true, the tree already handed out is unchanged and `Setup` must run again to get the wider one.
bool DynamicRegistrySetup::WidenFocus() {
  std::lock_guard rebuild(rebuildMu_);
  bool narrowed = narrowed_;
  methods_.reset();
  narrowed_ = false;
  // Kept set across repeated calls: a second call finds `narrowed_` already cleared and must not
  // cancel the pending rebuild.
  widened_ = widened_ || narrowed;
  return narrowed;
}

bool DynamicRegistrySetup::SnapshotDeferred() const {
  std::shared_lock lock(mu_);
  return deferredTools_.has_value();
}

std::vector<MappedCommand> DynamicRegistrySetup::MappedCommands() const {
  // A reader needs the exclusive lock here because it may have to complete the snapshot first.
  std::unique_lock lock(mu_);
  completeSnapshotLocked();
  return commands_;  // value types: the copy shares nothing with the snapshot
}
std::vector<ToolMappingIssue> DynamicRegistrySetup::MappingIssues() const {
  // Exclusive for the same reason as in `MappedCommands`.
  std::unique_lock lock(mu_);
  completeSnapshotLocked();
  return mappingIssues_;
}
bool DynamicRegistrySetup::AuthFailed() const {
  std::shared_lock lock(mu_);
  return authFailed_;
}

// ---- resolution ----

Result<std::shared_ptr<const reg::CommandTree>> DynamicRegistrySetup::Setup(
    const reg::ContextPtr& ctx) const {
  // `rebuildMu_` covers the whole build and is taken before `mu_`. The snapshot lock is held only
  // briefly, so `AuthFailed` and the other readers do not wait for a running discovery.
  std::lock_guard rebuild(rebuildMu_);
  auto finish = [this](std::shared_ptr<reg::CommandTree> tree) {
    tree->GlobalFlags = globalFlags_;
    return std::shared_ptr<const reg::CommandTree>(std::move(tree));
  };
  // A start-up error is answered before the cache or the service is asked for tools.
  if (bootstrapError_) {
    publishSnapshot({}, {}, false);
    return finish(buildConfigResolutionFailureTree(bootstrapError_));
  }
  // Starts as a success with no tools, so the test for an empty list below decides whether a
  // resolution is needed.
  Result<Resolved> resolved = Resolved{};
  if (widened_) {
    // The tools the narrowed build read, built again under the resource focus alone.
    std::unique_lock lock(mu_);
    widened_ = false;
    // The tools are moved out together with the authentication state they were resolved under.
    // This saves another cache read or discovery.
    if (deferredTools_) resolved = Resolved{std::move(*deferredTools_), authFailed_};
    deferredTools_.reset();
  }
  if (resolved->tools.empty()) resolved = resolveToolsState(ctx);
  if (!resolved) {
    // A rejected credential is returned as an error even when degradation is on. Other failures
    // become a stand-by tree only with that option.
    if (!degradeDiscoveryFailures_ || isUnauthorizedErr(resolved.error())) return resolved.error();
    publishSnapshot({}, {}, false);
    return finish(buildDiscoveryFailureTree(resolved.error()));
  }
  // An empty list leads to the login tree only when a stand-by word is set and either there is no
  // client or the credential was rejected. In other cases the normal path builds a tree from the
  // empty list.
  if (loginStandByWord_ && resolved->tools.empty() && (!client_ || resolved->authFailed)) {
    // This tree leaves nothing out because of a focus, so a mark from an earlier build must go.
    narrowed_ = false;
    publishSnapshot({}, {}, resolved->authFailed);
    return finish(buildLoginRequiredTree(*loginStandByWord_, resolved->authFailure));
  }
  SanitizedTools accepted =
      mapAndSanitizeToolList(resolved->tools, globalFlags_, focus_ ? &*focus_ : nullptr,
                             focus_ && methods_ ? &*methods_ : nullptr);
  narrowed_ = accepted.narrowed;
  auto tree = buildCommandTree(accepted.commands, accepted.nodes);
  accepted.nodes.clear();  // the tree holds them alone, so the registry takes them over
  // Must come before the deferred tools are stored below, since publishing clears them.
  publishSnapshot(std::move(accepted.commands), std::move(accepted.issues), resolved->authFailed);
  // The focused tree published only part of the commands. The full tool list is kept so that
  // `completeSnapshotLocked` can map the rest on demand.
  if (focus_) {
    std::unique_lock lock(mu_);
    deferredTools_ = std::move(resolved->tools);
  }
  return finish(std::move(tree));
}

// Resolves the tools the way `Setup` does but neither maps them nor touches the snapshot.
Result<std::vector<ToolDefinition>> DynamicRegistrySetup::resolveTools(
    const reg::ContextPtr& ctx) const {
  std::lock_guard rebuild(rebuildMu_);
  auto resolved = resolveToolsState(ctx);
  if (!resolved) return resolved.error();
  return std::move(resolved->tools).TakeAll();
}

// Tries the fresh cache, then the service, then the stale cache. The result may be a success with
// no tools, when there is no client or the credential was rejected, so callers must look at
// `authFailed` as well.
Result<DynamicRegistrySetup::Resolved> DynamicRegistrySetup::resolveToolsState(
    const reg::ContextPtr& ctx) const {
  std::optional<types::ToolList> stale;
  if (cache_) {
    auto cached = cache_->Get();
    // A failed read, a missing entry and an entry without tools all count as no cache.
    if (cached && *cached && !(*cached)->Tools.empty()) {
      // A forced refresh passes over a fresh entry too, but still keeps it as the fallback in case
      // the service cannot answer.
      if (!(*cached)->Stale && !forceRefresh_) return Resolved{std::move((*cached)->Tools)};
      stale = std::move((*cached)->Tools);
    }
  }
  if (!client_) return Resolved{stale ? std::move(*stale) : types::ToolList()};

  // A missing context is replaced by the background context, so discovery gets one in either case.
  auto listed =
      types::DiscoverTools(ctx ? ctx : framework::context::Context::Background(), *client_);
  if (!listed) {
    ErrorPtr err = listed.error();
    // Checked before the stale list, so a rejected credential does not fall back to cached
    // commands.
    if (isUnauthorizedErr(err)) {
      // With a known identity source the rejection is a state and not an error, and `Setup` can go
      // on to the login tree. Only for a stored identity is the token manager asked to clear the
      // token, and a failure to do so is ignored.
      if (source_ != IdentitySource::Unset) {
        if (source_ == IdentitySource::Store && tokenManager_)
          (void)tokenManager_->ClearTokenIfCurrent(activeToken_);
        std::string failure;
        // Only a refresh lock error supplies a text for the login tree; for other rejections it
        // stays empty.
        if (auto lock = fe::SafeAs<auth::RefreshLockError>(err)) failure = lock->Error();
        return Resolved{{}, true, failure};
      }
      return ErrorPtr(pe::NewClientError(pe::CodeAuthRejected, kMsgAuthRejected)
                          ->WithSuggestion(kSuggestAuthRejected));
    }
    if (stale) {
      // The discovery error carries the server's text.
      (stderr_ ? *stderr_ : std::cerr)
          << fo::TerminalSafe("[vossel] using stale command cache (server unreachable: " +
                              fe::SafeMessage(err, "") + ")")
          << '\n';
      // The outage is reported on the error stream and the run continues with the older tools.
      return Resolved{std::move(*stale)};
    }
    return fe::Wrap("tool discovery failed: " + fe::SafeMessage(err, ""), err);
  }
  if (!listed->empty()) {
    // Only a list with tools is stored, so an empty answer cannot replace a usable cache. A failed
    // write does not fail the run.
    if (cache_) (void)cache_->Set(*listed);
    return Resolved{types::ToolList(std::move(*listed))};
  }
  // An empty answer from the service counts as a failure: the stale list is used, or an error is
  // returned when there is none.
  if (stale) return Resolved{std::move(*stale)};
  return fe::Plain(kMsgEmptyToolList);
}

bool isUnauthorizedErr(const ErrorPtr& err) { return pe::IsUnauthorized(err); }

// ---- mapping and refusals ----

SanitizedTools mapAndSanitizeTools(const std::vector<ToolDefinition>& defs,
                                   const std::vector<reg::FlagDef>& globalFlags,
                                   const ResourceFocus* focus) {
  return mapAndSanitizeToolList(types::ToolList(defs), globalFlags, focus);
}

// First finds a place for each tool from its head alone and notes the tools without one, then lets
// `sanitize` check the places. Full definitions are read only for commands whose path passes.
SanitizedTools mapAndSanitizeToolList(const types::ToolList& defs,
                                      const std::vector<reg::FlagDef>& globalFlags,
                                      const ResourceFocus* focus, const ResourceFocus* methods) {
  std::vector<ToolMappingIssue> issues;
  std::vector<MappedRef> mapped;
  mapped.reserve(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    types::ToolHead head = defs.head(i);
    CommandPlace place = PlaceTool(head);
    // The order decides which single issue a tool gets: its own issue first, then a table row
    // makes it valid, then incomplete metadata, and last no mapping at all.
    if (head.HasIssue) {
      issues.push_back(
          {std::string(head.IssueCode), std::string(head.Name), std::string(head.IssuePath)});
    } else if (place.Row) {
      // mapped by the table
    } else if (head.HasMetadata) {
      // A name of blanks alone counts as missing. The resource "doc" with no method is reported
      // with the path "doc".
      if (fe::TrimSpace(head.Resource).empty() || fe::TrimSpace(head.Method).empty())
        issues.push_back(
            {types::kIssueInvalidToolDefinition, std::string(head.Name),
             trim_slashes(std::string(head.Resource) + "/" + std::string(head.Method))});
    } else {
      issues.push_back({kIssueMissingMapping, std::string(head.Name), ""});
    }
    // Whether a tool goes on depends on its place and not on the issues noted above.
    if (!place.Resource.empty()) mapped.push_back({place, head.Name, i});
  }
  SanitizedTools out = sanitize(
      mapped, [&](const MappedRef& ref) { return MapToolAt(defs.at(ref.index), ref.place); },
      globalFlags, focus, methods);
  // The mapping issues come first, followed by the refusals, each in tool order.
  issues.insert(issues.end(), out.issues.begin(), out.issues.end());
  out.issues = std::move(issues);
  return out;
}

// For commands that already have their two words. Each is copied when built, because `sanitize`
// rewrites its texts and the input must stay unchanged.
SanitizedTools sanitizeMappedCommands(const std::vector<MappedCommand>& commands,
                                      const std::vector<reg::FlagDef>& globalFlags,
                                      const ResourceFocus* focus) {
  std::vector<MappedRef> refs;
  refs.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i)
    refs.push_back({{commands[i].Resource, commands[i].Method}, commands[i].ToolName, i});
  return sanitize(
      refs, [&](const MappedRef& ref) { return commands[ref.index]; }, globalFlags, focus, nullptr);
}

std::string sanitizeHelpText(std::string_view text) {
  // Character by character: a cut inside a UTF-8 sequence would leave bytes that show as U+FFFD
  // ("—" is E2 80 94, and its last two bytes look like C1 controls on their own).
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // An escape sequence is removed without a trace, so a coloured "red" becomes plain "red" with
    // no blank added.
    if (size_t n = EscapeSequenceLength(text, i)) {
      i += n;
      continue;
    }
    jv::DecodedRune r = jv::DecodeRune(text.substr(i));
    if (fo::IsControlRune(r.rune)) {
      // A blank keeps the words apart: "a", a line break and "b" become "a b" and not "ab".
      cleaned += ' ';
    } else if (r.rune == jv::kReplacementRune && r.size == 1) {
      jv::AppendRune(cleaned, jv::kReplacementRune);  // a byte that is no character
    } else {
      cleaned.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  // The second pass joins the words with single blanks, which also trims both ends and absorbs the
  // blanks put in for control characters.
  std::string out;
  size_t i = 0;
  auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  while (i < cleaned.size()) {
    while (i < cleaned.size() && space(cleaned[i])) ++i;
    size_t start = i;
    while (i < cleaned.size() && !space(cleaned[i])) ++i;
    // Trailing blanks leave an empty word at the end, which must not add a separator.
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(cleaned, start, i - start);
    }
  }
  return out;
}

// ---- trees ----

std::vector<reg::FlagDef> convertParameters(const std::vector<types::ToolParameter>& params) {
  std::vector<reg::FlagDef> flags;
  for (const types::ToolParameter& p : params) {
    // `url` gets no flag. `tool_node`, `buildShortDesc` and `sanitize` skip it as well, and the
    // four must agree.
    if (p.Name == kParamURL) continue;
    reg::FlagDef f;
    f.Name = flagNameOf(p.Name);
    // A type not named here, `object` included, becomes a text flag. `coerceValue` decodes the
    // JSON of an object later, using the type stored in the node's tag.
    if (p.Type == "array")
      f.Type = "string-array";
    else if (p.Type == "number")
      f.Type = "number";
    else if (p.Type == "integer")
      f.Type = "integer";
    else if (p.Type == "boolean")
      f.Type = "bool";
    else
      f.Type = "string";
    f.Required = p.Required;
    f.Description = p.Description;
    flags.push_back(std::move(f));
  }
  return flags;
}

// The first three arguments are unused. "Create" with a required `title` and `hasFields` set gives
// "Create [--title*, --set]", where the star marks a required flag. With nothing to list, the
// description stays as it is.
std::string buildShortDesc(const std::string&, const std::string&, const std::string&,
                           const std::string& description,
                           const std::vector<types::ToolParameter>& params, bool hasFields) {
  std::vector<std::string> entries;
  for (const types::ToolParameter& p : params)
    if (p.Name != kParamURL && p.Required) entries.push_back("--" + flagNameOf(p.Name) + "*");
  if (hasFields) entries.push_back("--set");
  if (entries.empty()) return description;
  std::string out = description + " [";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out + "]";
}

void injectSugarCommands(std::vector<reg::NodePtr>& groups) {
  for (const SugarCommand& row : SugarCommands()) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const reg::NodePtr& g) { return g && g->Name == row.resource; });
    // A shortcut is added only to a group that already exists, so it does not create a resource of
    // its own.
    if (group == groups.end()) continue;
    auto node = std::make_shared<reg::CommandNode>();
    node->Name = row.method;
    node->Help.Brief = row.description;
    node->HandlerRef = row.tool;
    node->Meta.CommandID = std::string("sugar:") + row.resource + "/" + row.method;
    node->Meta.Source = kSourceSugar;
    node->Meta.Risk = RiskOf(row.tool);
    node->Meta.ToolName = row.tool;
    // `buildSnakeParams` reads this tag and adds the fixed arguments to those the user gives.
    if (!row.fixedParams.empty()) node->Meta.Tags[kTagFixedParams] = compact_json(row.fixedParams);
    (*group)->Children.push_back(std::move(node));
  }
}

std::shared_ptr<reg::CommandTree> buildCommandTree(const std::vector<MappedCommand>& commands) {
  return buildCommandTree(commands, {});
}

// `nodes` holds ready nodes at the same index as their commands; where it is shorter, the node is
// built here. The map keys are views into `commands`, which must therefore not change during the
// call.
std::shared_ptr<reg::CommandTree> buildCommandTree(std::span<const MappedCommand> commands,
                                                   const std::vector<reg::NodePtr>& nodes) {
  std::map<std::string_view, std::vector<size_t>> by_resource;
  for (size_t i = 0; i < commands.size(); ++i) by_resource[commands[i].Resource].push_back(i);
  auto tree = std::make_shared<reg::CommandTree>();
  tree->Version = kDynamicTreeVersion;
  for (auto& [resource, list] : by_resource) {
    // Children are sorted by method, and commands with equal methods keep their input order.
    std::stable_sort(list.begin(), list.end(),
                     [&](size_t a, size_t b) { return commands[a].Method < commands[b].Method; });
    auto group = std::make_shared<reg::CommandNode>();
    group->Name = resource;
    group->Help.Brief = DomainBrief(group->Name);
    group->Children.reserve(list.size());
    for (size_t i : list)
      group->Children.push_back(i < nodes.size() ? nodes[i] : tool_node(commands[i]));
    tree->Nodes.push_back(std::move(group));
  }
  // The shortcuts look for finished groups, so they are injected after the loop. They are appended
  // behind the sorted tool commands.
  injectSugarCommands(tree->Nodes);
  commands::injectAttachmentCommands(tree->Nodes);
  commands::injectBatchCommands(tree->Nodes);
  return tree;
}

// Offers a stand-by node for each resource of the fallback table, so those words still lead to an
// explanation when no tools are known.
std::shared_ptr<reg::CommandTree> buildDiscoveryFailureTree(const ErrorPtr& err) {
  auto tree = std::make_shared<reg::CommandTree>();
  tree->Version = kDiscoveryFailedTreeVersion;
  std::string failure(fe::TrimSpace(fe::SafeMessage(err, "")));
  for (const std::string& resource : FallbackResources())
    tree->Nodes.push_back(stand_by_node(resource, failure));
  return tree;
}

std::shared_ptr<reg::CommandTree> buildLoginRequiredTree(const std::string& word,
                                                         const std::string& failure) {
  auto tree = std::make_shared<reg::CommandTree>();
  tree->Version = kLoginRequiredTreeVersion;
  std::vector<std::string> resources = FallbackResources();
  bool known = std::find(resources.begin(), resources.end(), word) != resources.end();
  // The word the user typed gets a node too, unless it breaks the name rule or is reserved. It is
  // inserted at its sorted place, so the list stays ascending.
  if (!known && IsCommandName(word) && !ReservedDynamicResources().count(word))
    resources.insert(std::upper_bound(resources.begin(), resources.end(), word), word);
  for (const std::string& resource : resources)
    tree->Nodes.push_back(login_required_node(resource, failure));
  return tree;
}

// The discovery failure tree with one more tag on each node, by which a handler can tell a
// configuration error from a failed listing.
std::shared_ptr<reg::CommandTree> buildConfigResolutionFailureTree(const ErrorPtr& err) {
  auto tree = buildDiscoveryFailureTree(err);
  for (const auto& node : tree->Nodes) node->Meta.Tags[kTagConfigResolutionFailure] = "1";
  return tree;
}

// ---- unknown arguments ----

std::vector<std::string> findUnknownParams(const framework::pipeline::PipelineContext* pc,
                                           const jv::Object& args) {
  // Without a readable type tag nothing is known about the valid names, so nothing is reported.
  // The same holds when one entry of the tag is not a text.
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return {};
  const reg::CommandNode* node = pc->Parsed->Node.get();
  std::string types_tag = node->Tag(kTagParamTypes);
  if (types_tag.empty()) return {};
  auto types = jv::Parse(types_tag);
  if (!types || !types->is_object()) return {};
  std::set<std::string> known;
  for (const auto& [key, value] : *types->object_if()) {
    if (!value.is_string()) return {};
    std::string name = key;
    // The tag holds flag names while `args` holds argument names, so `page-size` must be compared
    // as `page_size`.
    std::replace(name.begin(), name.end(), '-', '_');
    known.insert(name);
  }
  // Fixed arguments are put in by the command itself and must not be reported as unknown to the
  // user.
  if (auto fixed = jv::Parse(node->Tag(kTagFixedParams)); fixed && fixed->is_object())
    for (const auto& member : *fixed->object_if()) known.insert(member.first);
  std::vector<std::string> unknown;
  for (const auto& member : args)
    if (!known.count(member.first)) unknown.push_back(member.first);
  std::sort(unknown.begin(), unknown.end());
  return unknown;
}

// An empty list of names gives an empty text, so a caller can tell that there is nothing to warn
// about.
std::string formatUnknownParamsWarning(const std::string& tool,
                                       const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  return "warning: unknown argument(s) for " + tool + ": " + joined +
         " — sent to backend as-is and likely ignored. See --help for valid flags.";
}

}  // namespace vossel::product::dynamic
