// The product application factory: start-up in its written order, the start-up scans of the
// arguments, the pipeline factory, the command context, and the root customizer that adds the
// static and extension commands before the plugins wrap the finished tree.
#include "product/app/app.hpp"

#include <chrono>
#include <map>

#include "extension/runtime/cli_binding.hpp"
#include "extension/runtime/extension_command.hpp"
#include "extension/runtime/runtime.hpp"
#include "extension/runtime/transport/http_client_factory.hpp"
#include "net/client.hpp"
#include "product/app/completions.hpp"
#include "product/app/local_tree.hpp"
#include "product/app/output.hpp"
#include "product/auth/oauth.hpp"
#include "product/auth/token_store.hpp"
#include "product/cache/cache.hpp"
#include "product/commands/cliapi.hpp"
#include "product/commands/runtime.hpp"
#include "product/config/config.hpp"
#include "product/dynamic/mapping.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/dynamic/tool_cache.hpp"
#include "product/errors/errors.hpp"
#include "product/session/first_run.hpp"
#include "product/session/session.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::product::app {
namespace {

namespace fe = framework::errors;
namespace reg = framework::registry;
namespace cliapp = runtime::cliapp;
namespace ctxns = framework::context;
using framework::context::ContextPtr;
using identity::IdentitySource;
using identity::ResolvedIdentity;

// Lifetime given to the tool cache by both NewCLIApp and ResolveMappedCommands, so the two agree
// on it.
constexpr auto kToolCacheTTL = std::chrono::hours(24);

// Slash-joined paths below the root, compared whole with the path annotate_below builds. A static
// command missing from this table is annotated "write", so a new read-only one must be added here
// unless it brings its own risk_level.
constexpr const char* kReadPaths[] = {"auth/status",
                                      "config/get",
                                      "config/show",
                                      "config/profile/list",
                                      "config/profile/current",
                                      "inspect",
                                      "url/decode",
                                      "version",
                                      "extension/doctor",
                                      "extension/plugins",
                                      "extension/policy",
                                      "extension/transport",
                                      "extension/credentials",
                                      "extension/discovery"};

constexpr const char* kRootShort = "Agent-First CLI for Vossel (Zolt Project)";
constexpr const char* kRootLong =
    "Agent-First CLI for Vossel (Zolt Project)\n"
    "\n"
    "Domain Model:\n"
    "  workitem ─ Core entity, identified by work-item-id\n"
    "  ├─ workflow ─ Node transitions & state transitions, depends on work-item-id\n"
    "  │    └─ subtask ─ Subtasks under a node, depends on node-id\n"
    "  ├─ comment ─ Comments on work items, depends on work-item-id\n"
    "  ├─ workhour ─ Time tracking & scheduling, depends on work-item-id\n"
    "  └─ relation ─ Relationships between work items\n"
    "\n"
    "  mywork ─ Cross-space personal to-do / done items\n"
    "  view ─ Fixed views, filtered views\n"
    "  chart ─ Charts under a view, depends on view-id\n"
    "  team / user ─ Teams & users\n"
    "  project ─ Project space information\n"
    "\n"
    "Typical Workflows:\n"
    "  Create a work item:         workitem meta-types → workitem meta-create-fields → workitem "
    "create\n"
    "  Transition a node:          workflow get-node → workflow list-state-transitions → "
    "workflow transition\n"
    "  View relations:             relation meta-definitions → relation list";

// Sets a value only where the key is absent or holds an empty string; a non-empty annotation is
// kept.
void fill_missing(std::map<std::string, std::string>& annotations, const std::string& key,
                  const std::string& value) {
  auto it = annotations.find(key);
  if (it == annotations.end() || it->second.empty()) annotations[key] = value;
}

// Uses the same rule as fill_missing: an empty value counts as not annotated.
bool annotated(const std::map<std::string, std::string>& annotations, const char* key) {
  auto it = annotations.find(key);
  return it != annotations.end() && !it->second.empty();
}

// Each command is annotated on its own, so the order of the walk does not matter.
void annotate_below(framework::cli::Command& cmd, const std::string& path) {
  for (framework::cli::Command* child : cmd.children()) {
    // The walk starts with an empty path, so the root's own name is left out: "config" at the top
    // level, then "config/get" below it.
    std::string child_path = path.empty() ? child->name() : path + "/" + child->name();
    // Commands of the registry come with all three.
    if (child->runnable() && !(annotated(child->annotations, "command_id") &&
                               annotated(child->annotations, "command_source") &&
                               annotated(child->annotations, "risk_level"))) {
      bool read = false;
      for (const char* p : kReadPaths) read = read || child_path == p;
      fill_missing(child->annotations, "command_id", "static:" + child_path);
      fill_missing(child->annotations, "command_source", "static");
      fill_missing(child->annotations, "risk_level", read ? "read" : "write");
    }
    // Descends whether or not the child was annotated, so runnable commands under a group that is
    // not runnable itself are reached too.
    if (!child->children().empty()) annotate_below(*child, child_path);
  }
}

// Searches the tables in the order given and returns the first match, or null. The result points
// into the table, so the table must outlive it. In the short form, flags without a short name are
// passed over.
const reg::FlagDef* find_flag(const std::vector<const std::vector<reg::FlagDef>*>& tables,
                              std::string_view name, bool by_short) {
  for (const auto* table : tables)
    for (const reg::FlagDef& f : *table)
      if ((by_short ? f.Short : f.Name) == name && (!by_short || !f.Short.empty())) return &f;
  return nullptr;
}

// The long-flag form of an argument: its name and whether it carries "=value".
bool splitLongFlag(const std::string& arg, std::string& name, bool& has_value) {
  // A bare "--" is the end-of-flags marker, not a flag, hence the length check.
  if (arg.size() <= 2 || !arg.starts_with("--")) return false;
  // For "--profile=dev" the "=" is at index 9, so the name is the 7 characters from index 2,
  // "profile". An empty value, as in "--profile=", still counts as having one.
  size_t eq = arg.find('=');
  name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  has_value = eq != std::string::npos;
  return true;
}

// Accepts just these spellings; other text, such as "yes" or "tRUE", gives nullopt, which
// enabledBooleanFlag treats as not enabled.
std::optional<bool> parse_bool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return false;
  return std::nullopt;
}

// Copies the identity fields the `extension` command receives. A null identity, as when start-up
// resolved no credentials, gives a default view. The source crosses as its integer, so changing
// the enumerator values of IdentitySource changes what arrives there.
extension::runtime::CredentialIdentity credential_view(const ResolvedIdentity* id) {
  extension::runtime::CredentialIdentity view;
  if (!id) return view;
  view.profile_name = id->ProfileName;
  view.host = id->Host;
  view.token = id->Token;
  view.source = static_cast<int>(id->Source);
  return view;
}

// What start-up leaves for the closures handed to the runner.
struct StartupState {
  // The name from the arguments or else the current profile, stored before ValidateProfileName
  // checks it.
  std::string profile;
  // The identity's profile name when it has one, otherwise `profile`. It selects the tool cache
  // and is the profile name placed in the command context.
  std::string cacheProfile;
  net::ClientPtr httpClient;
  extension::runtime::transport::Diagnostics transport;
  extension::runtime::RuntimePtr runtime;
  extension::runtime::Diagnostics platform;
  // Null when the arguments called for no credentials or when resolving them ended in a
  // configuration error that start-up tolerates.
  std::shared_ptr<const ResolvedIdentity> identity;
  // May be null even when `identity` is set: an identity without a host or token gets no client.
  std::shared_ptr<const mcpclient::Client> mcpClient;
  // Also a member of the composite setup given to the runner, so changing its focus here affects
  // what the next build of the commands sees.
  std::shared_ptr<dynamic::DynamicRegistrySetup> dynamicSetup;
  StaticCommands commands;
  // Borrowed from AppOptions, not owned; the stream must outlive the application, because the
  // output step is built with it later.
  std::ostream* stderr_stream = nullptr;
  // Must be set before the tree is built, since rootCustomizer reads it.
  bool completionRequested = false;
  // A run narrowed to the commands its words name reaches no static command (a word naming one
  // widens the run), so they are left out until the run turns out to need the whole tree.
  bool staticCommandsDeferred = false;
};

// Wires one pipeline from the start-up state. Both runtimes share a single SessionStep, so they
// work with the same identity and HTTP client, and one resolver serves all three RuntimeStep
// phases.
fe::Result<cliapp::PipelinePtr> newPipelineFactory(const std::shared_ptr<StartupState>& state) {
  namespace pl = framework::pipeline;
  auto session = std::make_shared<session::SessionStep>();
  session->Identity = state->identity;
  session->HTTPClient = state->httpClient;
  auto mcp = std::make_shared<commands::MCPRuntime>();
  mcp->Session = session;
  mcp->CommandValidator = session::validateVosselCommand;
  // The pipeline takes only a weak reference, so it does not keep the registry setup alive. The
  // list is asked for at each call instead of being copied here, and an expired setup gives an
  // empty list.
  std::weak_ptr<dynamic::DynamicRegistrySetup> setup = state->dynamicSetup;
  mcp->Commands = [setup]() {
    auto s = setup.lock();
    return s ? s->MappedCommands() : std::vector<types::MappedCommand>();
  };
  auto cliapi = std::make_shared<commands::CLIAPIRuntime>();
  cliapi->Session = session;
  auto resolver = commands::NewCommandRuntimeResolver(mcp, cliapi);
  using Phase = commands::RuntimeStep::Phase;
  auto pipe = std::make_shared<pl::Pipeline>();
  // The order is part of the behaviour: parameters are merged before flag names are normalised,
  // validation is listed ahead of the session phase, execution follows the session, and output
  // comes last.
  pipe->Steps = {std::make_shared<pl::ParamMergeStep>(),
                 std::make_shared<session::StructuredFlagNameNormalizeStep>(),
                 std::make_shared<commands::RuntimeStep>(resolver, Phase::Validate),
                 std::make_shared<commands::RuntimeStep>(resolver, Phase::Session),
                 std::make_shared<commands::RuntimeStep>(resolver, Phase::Execute),
                 std::make_shared<pl::OutputStep>(vosselOutputProcessor(state->stderr_stream))};
  return pipe;
}

// Adds the fixed commands in this order, with `extension` at the end. A factory that is not set,
// or one that returns null, is skipped, so a caller may supply only some of them.
void addStaticCommands(const StartupState& state, framework::cli::Command& root) {
  for (const CommandFactory* make :
       {&state.commands.Auth, &state.commands.Config, &state.commands.Inspect,
        &state.commands.Completion, &state.commands.URL})
    if (*make)
      if (auto cmd = (*make)()) root.add_command(std::move(cmd));

  extension::runtime::ExtensionCommandData data;
  data.platform = state.platform;
  // A deferred snapshot means the run cannot reach the `extension` command, which shows them.
  if (state.dynamicSetup && !state.dynamicSetup->SnapshotDeferred())
    for (const auto& issue : state.dynamicSetup->MappingIssues())
      data.issues.push_back({issue.Code, issue.ToolName, issue.Path});
  // An absent identity is fine here: credential_view turns null into a default view.
  data.identity = credential_view(state.identity.get());
  data.transports = {state.transport};
  root.add_command(extension::runtime::new_extension_command(std::move(data)));
}

// Finishes the root in a fixed order: the static commands are added first so that the annotation
// walk and the completion registration cover them. It reads the state at call time, so a rebuild
// after staticCommandsDeferred is cleared does add them.
void rootCustomizer(const StartupState& state, framework::cli::Command& root,
                    const cliapp::RootCommandMetadata&) {
  root.short_help = kRootShort;
  // Assigned rather than appended, so a second call on the same root starts from the plain text
  // and cannot stack login notes.
  root.long_help = kRootLong;
  if (!state.staticCommandsDeferred) addStaticCommands(state, root);
  annotateStaticCommands(root);

  // A client can exist and still have its token refused, so a failed authentication brings up the
  // note just as a missing client does.
  bool auth_failed = state.dynamicSetup && state.dynamicSetup->AuthFailed();
  if (!state.mcpClient || auth_failed) {
    // The source selects the wording; without a dynamic setup, Unset leads to the general "Not
    // logged in" text.
    IdentitySource source =
        state.dynamicSetup ? state.dynamicSetup->identitySource() : IdentitySource::Unset;
    root.long_help += "\n\n" + notLoggedInNote(source);
  }
  // Flag value completions serve only the shell's completion requests; other runs skip the walk
  // over every flag of the tree.
  if (state.completionRequested) RegisterFlagCompletions(root, state.mcpClient);
}

}  // namespace

// ---- start-up scans ----

const std::vector<reg::FlagDef>& GlobalFlags() {
  // Allocated once and never freed, so references to the table stay valid even while other statics
  // are destroyed. The argument scans, the dynamic setup and the tool mapping all read this one
  // table; its Type field tells firstCommandWordFromArgs whether a flag consumes the next
  // argument.
  static const auto* flags = [] {
    auto* f = new std::vector<reg::FlagDef>(2);
    (*f)[0].Name = "profile";
    (*f)[0].Type = "string";
    (*f)[0].Description = "Specify the configuration profile name";
    (*f)[1].Name = "refresh";
    (*f)[1].Type = "bool";
    (*f)[1].Description = "Refresh cached commands from server";
    return f;
  }();
  return *flags;
}

// The last usable --profile wins: "--profile a --profile=b" gives "b". The fallback is returned
// when no occurrence carries a value.
std::string profileNameFromArgs(const std::vector<std::string>& args, const std::string& fallback) {
  std::string result = fallback;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is positional, so a "--profile" there is not read as the flag.
    if (arg == "--") break;
    if (arg.starts_with("--profile=")) {
      // The prefix "--profile=" is 10 characters long. An empty value keeps the earlier result
      // instead of clearing it.
      if (std::string value = arg.substr(10); !value.empty()) result = value;
    } else if (arg == "--profile" && i + 1 < args.size() && !args[i + 1].empty() &&
               !args[i + 1].starts_with("--")) {
      // Stepping over the value keeps it from being scanned as an argument of its own. A next word
      // that starts with "--" is not taken as the value and is examined as a flag on the next
      // turn.
      result = args[++i];
    }
  }
  return result;
}

// True for the bare long flag, the exact short flag, or "--name=" followed by a true spelling.
// "--help=false" and "--help=maybe" both give false.
bool enabledBooleanFlag(const std::string& arg, const std::string& name,
                        const std::string& short_name) {
  if (arg == "--" + name || (!short_name.empty() && arg == "-" + short_name)) return true;
  std::string prefix = "--" + name + "=";
  if (!arg.starts_with(prefix)) return false;
  auto value = parse_bool(std::string_view(arg).substr(prefix.size()));
  return value && *value;
}

// An empty word means the run asks for help or the version, names an exempt command or has no
// command, and then NewCLIApp leaves both the identity and the client null.
bool shouldResolveCredentialAtBootstrap(const std::vector<std::string>& args) {
  return !firstCommandWordFromArgs(args).empty();
}

// Finds the command word without a full parse, using only the flag tables to tell flag values from
// words. For "--profile dev workitem", profile is a string flag without "=", so "dev" is skipped
// and the result is "workitem". An empty result means no word was found, or that the version flag
// or an exempt word was met.
std::string firstCommandWordFromArgs(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::vector<const std::vector<reg::FlagDef>*> tables = {&reg::BuiltinFlags(),
                                                                &GlobalFlags()};
  const auto& reserved = dynamic::BootstrapExemptWords();
  bool skip = false;
  std::string first;
  for (const std::string& arg : args) {
    // This argument is the value of the flag before it, so it is passed over even if it looks like
    // a flag or a command.
    if (skip) {
      skip = false;
      continue;
    }
    // Stopping keeps what was found so far: "workitem --help" gives "workitem", while "--help
    // workitem" gives nothing.
    if (arg == "--" || enabledBooleanFlag(arg, "help", "h")) break;
    // Unlike help, this discards a word already found: "workitem --version" gives an empty result.
    if (enabledBooleanFlag(arg, "version", "")) return {};
    std::string name;
    bool has_value = false;
    if (splitLongFlag(arg, name, has_value)) {
      const reg::FlagDef* flag = find_flag(tables, name, false);
      // Whether an unknown flag takes a value cannot be told, so the next argument could be either
      // its value or a word. The scan ends with what it has rather than guess.
      if (!flag) break;
      skip = !has_value && flag->Type != "bool";
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      // Only the first letter is looked up. An argument longer than two characters is taken to
      // carry its value attached, so it never causes the next argument to be skipped.
      const reg::FlagDef* flag = find_flag(tables, arg.substr(1, 1), true);
      if (!flag) break;
      skip = arg.size() == 2 && flag->Type != "bool";
    } else if (first.empty()) {
      // Only the first word is tested against the exempt set; later words are ignored, but the
      // scan goes on because a version flag may still follow.
      if (reserved.count(arg)) return {};
      first = arg;
    }
  }
  return first;
}

// Looks at the raw arguments because the dynamic setup needs the answer before the command tree
// exists. As in the other scans, "--" ends the search.
bool forceRefreshFromArgs(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--refresh" || arg == "--refresh=true") return true;
  }
  return false;
}

// ---- clients and notes ----

std::shared_ptr<const mcpclient::Client> NewMCPClientFromIdentity(
    std::vector<mcpclient::Option> options, const ResolvedIdentity& identity) {
  // Null is the ordinary answer for an identity that cannot reach a server, not an error.
  // buildCLIClient makes the same check before calling.
  if (identity.Host.empty() || identity.Token.empty()) return nullptr;
  std::vector<mcpclient::Option> all;
  mcpclient::HeaderMap headers;
  // Names are made canonical before they become keys, so two that differ only in letter case share
  // one entry and the one visited later replaces the other.
  for (const auto& [name, value] : identity.Headers)
    headers[net::Header::canonical(name)] = {value};
  all.push_back(mcpclient::WithHeaders(std::move(headers)));
  if (!identity.AccessTokenHeader.empty())
    all.push_back(mcpclient::WithAuthHeader(identity.AccessTokenHeader));
  // An agent prepared by buildCLIClient already ends with the caller's suffix, so it is used as it
  // is; adding UserAgentCaller again would repeat it. Only the default agent needs the suffix
  // here.
  if (!identity.MCPUserAgent.empty()) {
    all.push_back(mcpclient::WithUserAgent(identity.MCPUserAgent));
  } else {
    std::string agent = mcpclient::DefaultUserAgent();
    if (!identity.UserAgentCaller.empty()) agent += " " + identity.UserAgentCaller;
    all.push_back(mcpclient::WithUserAgent(agent));
  }
  // A stored login asks its manager for the token through a callback and can refresh it. The
  // closures hold their own copy of the manager, since `identity` is only a reference. Tokens from
  // other sources are fixed strings and get no refresh function.
  if (identity.Source == IdentitySource::Store && identity.TokenManager) {
    auto manager = identity.TokenManager;
    all.push_back(mcpclient::WithToken([manager] { return manager->GetToken(); }));
    all.push_back(mcpclient::WithRefreshFunc([manager] { return manager->TryRefresh(); }));
  } else {
    std::string token = identity.Token;
    all.push_back(mcpclient::WithToken([token]() -> fe::Result<std::string> { return token; }));
  }
  // The caller's options go after the ones derived from the identity.
  for (auto& option : options) all.push_back(std::move(option));
  config::VosselConfig cfg;
  cfg.Host = identity.Host;
  return std::make_shared<mcpclient::Client>(config::GetServerURL(cfg), all);
}

fe::Result<BuiltClient> buildCLIClient(const ContextPtr& ctx, const std::string& profile,
                                       const net::ClientPtr& http, const std::string& version,
                                       const config::VosselConfig& cfg) {
  ContextPtr with_client = auth::WithHTTPClient(ctx, http);
  auto resolved = identity::ResolveCLIIdentity(with_client, profile, cfg);
  // Passed on unchanged, because NewCLIApp looks at the error's type to decide whether start-up
  // may continue.
  if (!resolved) return resolved.error();
  BuiltClient out;
  out.identity = std::move(*resolved);
  // Missing credentials are not a failure: the result then carries the identity with a null
  // client. The agent has to be set before the client is made, because NewMCPClientFromIdentity
  // reads it from the identity.
  if (!out.identity.Host.empty() && !out.identity.Token.empty()) {
    out.identity.MCPUserAgent = mcpclient::UserAgentForVersion(version);
    if (!out.identity.UserAgentCaller.empty())
      out.identity.MCPUserAgent += " " + out.identity.UserAgentCaller;
    out.client = NewMCPClientFromIdentity({mcpclient::WithHTTPClient(http)}, out.identity);
  }
  return out;
}

// Tokens from the environment or from config.json cannot be replaced by logging in alone, so those
// two notes say how to change or remove the value first. Other sources, Store and Unset included,
// get the plain login hint.
std::string notLoggedInNote(IdentitySource source) {
  switch (source) {
    case IdentitySource::Env:
      return "Note: Token from VOSSEL_USER_ACCESS_TOKEN was rejected. Only basic commands are "
             "shown. Choose one:\n  1. Rotate env var:         export "
             "VOSSEL_USER_ACCESS_TOKEN=<fresh-token>\n  2. Switch to managed flow: unset "
             "VOSSEL_USER_ACCESS_TOKEN && vossel auth login";
    case IdentitySource::Config:
      return "Note: Token from config.json was rejected. Only basic commands are shown. Choose "
             "one:\n  1. Rotate config value:    vossel config set user_access_token "
             "<fresh-token>\n  2. Switch to managed flow: vossel config set user_access_token "
             "\"\" && vossel auth login";
    default:
      return "Note: Not logged in. Only basic commands are shown. Run the following to access "
             "all commands:\n  vossel auth login";
  }
}

// Walks the whole tree, not just the static part; commands that already have all three annotations
// are left untouched.
void annotateStaticCommands(framework::cli::Command& root) { annotate_below(root, ""); }

// The first-run setup owns the sentinel; the application compares against the same value.
const ErrorPtr& ErrFirstRunComplete() { return session::ErrFirstRunComplete(); }

std::shared_ptr<const ResolvedIdentity> cliIdentityFromContext(const ContextPtr& ctx) {
  return ctx ? ctx->Value(identity::cliIdentityContextKey) : nullptr;
}

// Works out the command list again outside the start-up path. A context decorated by NewCLIApp
// supplies the HTTP client, the profile and perhaps an identity; whatever is absent is resolved
// from configuration.
std::vector<types::MappedCommand> ResolveMappedCommands(const ContextPtr& ctx) {
  ContextPtr run_ctx = ctx ? ctx : ctxns::Context::Background();
  net::ClientPtr http = auth::HTTPClient(run_ctx);
  auto identity = cliIdentityFromContext(run_ctx);
  std::optional<std::string> context_profile = identity::cliProfileFromContext(run_ctx);
  // The identity's own profile name comes first, then the one in the context, then an empty string
  // that later steps may fill in.
  std::string profile = identity && !identity->ProfileName.empty() ? identity->ProfileName
                                                                   : context_profile.value_or("");
  std::shared_ptr<const mcpclient::Client> client;
  ResolvedIdentity resolved;
  // Reusing the identity from the context avoids resolving credentials a second time in the same
  // run.
  if (identity) {
    resolved = *identity;
    client = NewMCPClientFromIdentity({mcpclient::WithHTTPClient(http)}, resolved);
  } else {
    // A profile that is present in the context but empty is respected here; only a context without
    // one falls back to the current profile.
    if (profile.empty() && !context_profile) {
      auto current = config::GetCurrentProfileName();
      if (current) profile = *current;
    }
    auto cfg = config::LoadConfig(profile);
    auto built = buildCLIClient(run_ctx, profile, http, "", cfg ? *cfg : config::VosselConfig());
    // A failed resolution returns an empty list at once, so the local commands are not included
    // either.
    if (!built) return {};
    client = built->client;
    resolved = std::move(built->identity);
  }
  // Reached with an empty name when neither the context nor the configuration lookup above gave
  // one; this last attempt picks the profile whose cache is opened.
  if (profile.empty()) {
    auto current = config::GetCurrentProfileName();
    if (current) profile = *current;
  }
  auto cache = std::make_shared<dynamic::ProfileToolCache>(
      cache::NewToolCache(cache::CacheDir(), profile, kToolCacheTTL));
  dynamic::DynamicRegistrySetup setup(
      client, cache,
      {dynamic::DynamicRegistrySetup::WithTokenManager(resolved.TokenManager),
       dynamic::DynamicRegistrySetup::WithActiveToken(resolved.Token),
       dynamic::DynamicRegistrySetup::WithIdentitySource(resolved.Source)});
  // A failed lookup is treated as having no tools, so the local commands are still returned after
  // it.
  auto tools = setup.resolveTools(run_ctx);
  auto mapped = dynamic::mapAndSanitizeTools(tools ? *tools : std::vector<types::ToolDefinition>(),
                                             GlobalFlags())
                    .commands;
  for (auto& local : localMappedCommands()) mapped.push_back(std::move(local));
  return mapped;
}

// ---- the factory ----

fe::Result<std::shared_ptr<cliapp::App>> NewCLIApp(const std::string& version,
                                                   const StaticCommands& commands,
                                                   const AppOptions& options) {
  namespace ext = extension::runtime;
  // The closures given to the runner capture this shared pointer, so the state lives on after the
  // function returns.
  auto state = std::make_shared<StartupState>();
  state->commands = commands;
  state->stderr_stream = options.Stderr;
  const std::vector<std::string>& args = options.Args;
  for (const std::string& arg : args)
    if (arg == framework::cli::kCompleteRequest || arg == framework::cli::kCompleteRequestNoDesc)
      state->completionRequested = true;

  // 1-3. Profile and its configuration (a read error leaves the empty configuration).
  auto current = config::GetCurrentProfileName();
  // A --profile argument beats the current profile; if that cannot be read either, the name is
  // empty.
  state->profile = profileNameFromArgs(args, current ? *current : std::string());
  // The profile name becomes part of file names (token file, caches) and secret-service entries.
  if (ErrorPtr err = auth::ValidateProfileName(state->profile)) return err;
  auto loaded = config::LoadConfig(state->profile);
  config::VosselConfig cfg = loaded ? *loaded : config::VosselConfig();

  // 4. The run's one HTTP client; a failing transport provider never stops start-up.
  auto [http_client, transport_diagnostics] = ext::transport::new_http_client_with_diagnostics(
      framework::context::Context::Background(), net::default_client());
  state->httpClient = http_client;
  state->transport = transport_diagnostics;

  // 5. Plugins.
  auto [installed, install_err] = options.Plugins
                                      ? ext::Runtime::install_plugins_with_timeout(
                                            version, *options.Plugins, std::chrono::seconds(2))
                                      : ext::Runtime::install(version);
  // Unlike a failing transport provider, a failed plugin installation ends start-up, with the
  // original error kept as the cause.
  if (install_err)
    return ErrorPtr(
        errors::NewClientError(errors::CodeClientExtensionInstallFailed, kExtensionInstallFailed)
            ->WithCause(install_err));
  state->runtime = installed;

  // 6. Credentials, only when the first command word needs them.
  ErrorPtr bootstrap_error;
  if (shouldResolveCredentialAtBootstrap(args)) {
    auto built =
        buildCLIClient(ctxns::Context::Background(), state->profile, http_client, version, cfg);
    if (!built) {
      // A configuration error is held back and handed to the dynamic setup, so the application can
      // still be built. Any other failure ends start-up here.
      if (fe::SafeAs<identity::cliConfigResolutionError>(built.error())) {
        bootstrap_error = built.error();
      } else {
        return ErrorPtr(errors::NewClientError(errors::CodeClientCredentialResolutionFailed,
                                               "failed to resolve CLI credentials")
                            ->WithCause(built.error()));
      }
    } else {
      // The client may still be null here, when the resolved identity has no host or no token.
      state->mcpClient = built->client;
      state->identity = std::make_shared<const ResolvedIdentity>(std::move(built->identity));
    }
  }

  // 7-9. Tool cache of the identity's profile; force refresh.
  state->cacheProfile = state->identity && !state->identity->ProfileName.empty()
                            ? state->identity->ProfileName
                            : state->profile;
  auto cache = std::make_shared<dynamic::ProfileToolCache>(
      cache::NewToolCache(cache::CacheDir(), state->cacheProfile, kToolCacheTTL));

  // 10. Registry setups: dynamic first, then the local tree.
  const ResolvedIdentity* id = state->identity.get();
  using DS = dynamic::DynamicRegistrySetup;
  // Without an identity the setup gets a null token manager, an empty token and the Unset source.
  // It must exist before the runner is made, because the composite setup, the pipeline factory and
  // the root customizer all use it.
  state->dynamicSetup = std::make_shared<DS>(
      state->mcpClient, cache,
      std::vector<DS::Option>{
          DS::WithGlobalFlags(GlobalFlags()), DS::WithTokenManager(id ? id->TokenManager : nullptr),
          DS::WithActiveToken(id ? id->Token : ""),
          DS::WithIdentitySource(id ? id->Source : IdentitySource::Unset),
          DS::WithForceRefresh(forceRefreshFromArgs(args)),
          DS::WithDiscoveryFailureDegradation(true), DS::WithBootstrapError(bootstrap_error),
          DS::WithLoginRequiredStandBy(firstCommandWordFromArgs(args))});
  state->dynamicSetup->set_stderr(options.Stderr);
  auto setup = std::make_shared<reg::CompositeSetup>(std::vector<reg::SetupPtr>{
      state->dynamicSetup, std::make_shared<reg::StaticSetup>(newVosselLocalCommandTree())});

  // 11. Platform diagnostics for the `extension` command.
  state->platform = state->runtime->diagnostics();

  // 12. The runner.
  auto decorate = [state](const ContextPtr& ctx) -> ContextPtr {
    // Puts into the context exactly what ResolveMappedCommands looks for, so it can reuse this
    // run's client, profile and identity.
    ContextPtr out = auth::WithHTTPClient(ctx, state->httpClient);
    out = ctxns::Context::WithValue(out, identity::cliProfileContextKey,
                                    std::make_shared<const std::string>(state->cacheProfile));
    // With no identity the key stays unset instead of holding null, and ResolveMappedCommands then
    // resolves one itself.
    if (state->identity)
      out = ctxns::Context::WithValue(out, identity::cliIdentityContextKey,
                                      std::make_shared<const ResolvedIdentity>(*state->identity));
    return out;
  };
  auto applyExtensionRuntime = [state](framework::cli::Command& root,
                                       const cliapp::RootCommandMetadata& meta) {
    // The order matters: the extension runtime is applied to the root after the static commands
    // are in place, so it covers them as well.
    rootCustomizer(*state, root, meta);
    ext::apply_to_cli_tree(state->runtime, root);
  };
  std::vector<cliapp::Option> runner_options = {
      cliapp::WithAppName("vossel"),
      cliapp::WithVersion(version),
      cliapp::WithSetup(setup),
      cliapp::WithExecutor(std::make_shared<framework::executor::Func>(
          [](const cliapp::ContextPtr&,
             const framework::executor::Request&) -> fe::Result<framework::executor::ResultPtr> {
            return fe::Plain(kExecutorNotImplemented);
          })),
      cliapp::WithPipelineFactory(
          [state](const cliapp::Config&) { return newPipelineFactory(state); }),
      cliapp::WithContextDecorator(decorate),
      cliapp::WithRootCommandCustomizer(applyExtensionRuntime),
      cliapp::WithExecutionHooks(
          ext::startup_lifecycle_hook(state->runtime),
          ext::shutdown_lifecycle_hook(state->runtime, ErrFirstRunComplete())),
      cliapp::WithStreams(options.Stdout, options.Stderr),
  };
  // When the application runs one known command line, the top-level commands it cannot reach
  // are built without their subcommands. Plugins see and may hide every command, so with
  // plugins the whole tree is built.
  bool narrowed = false;
  if (options.RunsArgsOnly && state->platform.plugins.empty() &&
      state->platform.restrictor.empty()) {
    runner_options.push_back(cliapp::WithCommandPathHint(args));
    // The dynamic tools of unreachable resources need no sanitising beyond what tells whether the
    // resource exists, unless the run may reach a static or local command (some read the whole
    // tree or the refusals) or answers a completion request. Of the reachable resources, first
    // only the commands the words name.
    bool whole = state->completionRequested;
    // All arguments are compared in lower case, flag values included. A value that happens to
    // equal a reserved word therefore also turns narrowing off, which costs time but loses no
    // command.
    for (const std::string& arg : args)
      whole = whole || dynamic::ReservedDynamicResources().count(reg::lowerName(arg));
    if (!whole) {
      // These settings must be in place before App::New, whose root customizer reads
      // staticCommandsDeferred.
      state->dynamicSetup->set_focus({args.begin(), args.end()});
      state->dynamicSetup->set_method_focus();
      state->staticCommandsDeferred = true;
      narrowed = true;
    }
  }
  auto app = cliapp::App::New(runner_options);
  if (!app || !narrowed) return app;
  // A run of one command reads nothing of its siblings; any other run (a group's help, an
  // unknown command and its suggestions) gets every command of the resources it reaches, and
  // the static commands. Commands are found by the first child of a name, and the static ones
  // come after the registry's, so adding them does not change the command a run reaches.
  framework::cli::Command* target = (*app)->CommandFor(args);
  // The root has no parent, so a run that resolves to the root itself does not count as served,
  // nor does a group that cannot run.
  bool serves = target && target->parent() && target->runnable();
  if (!serves) {
    // Cleared before the rebuild, because rootCustomizer reads it while the tree is put together
    // again.
    state->staticCommandsDeferred = false;
    // WidenFocus decides the path: true rebuilds through the manager, false only asks the
    // application to rebuild its commands.
    ErrorPtr err = state->dynamicSetup->WidenFocus()
                       ? (*app)->manager()->Rebuild(ctxns::Context::Background())
                       : (*app)->RebuildCommands();
    // An application whose rebuild failed is not returned; the caller gets the error instead.
    if (err) return err;
  }
  return app;
}

}  // namespace vossel::product::app
