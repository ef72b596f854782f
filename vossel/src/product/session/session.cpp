// The session step, command validation and structured flag-name normalisation.
#include "product/session/session.hpp"

#include <set>

#include "framework/output/plain_text.hpp"
#include "framework/registry/tree.hpp"
#include "product/config/config.hpp"
#include "product/errors/errors.hpp"
#include "product/mcpclient/client.hpp"
#include "product/session/first_run.hpp"

namespace vossel::product::session {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace reg = framework::registry;
using identity::IdentitySource;
using identity::ResolvedIdentity;

// Commands that never need a session: they manage it themselves or work offline.
constexpr const char* kSessionlessWords[] = {"auth",    "config",  "help",
                                             "version", "inspect", "completion"};

// Example hosts of the HOST_NOT_CONFIGURED suggestion (settings): the regional edition, the
// international service and a tenant host.
const std::vector<std::string>& ExampleHosts() {
  // The hosts come from `BuiltinSites`, so a site added there also shows up in the suggestion,
  // ahead of the custom example.
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> out;
    for (const Site& s : BuiltinSites()) out.push_back(s.Host);
    out.push_back(kExampleCustomDomain);
    return out;
  }();
  return hosts;
}

// Null means the name is not in `Flags`. A non-null result does not mean the user gave the flag,
// since unset flags are present with their defaults; `ExplicitFlags` tells the two apart. The
// pointer refers into `parsed` and must not be used after its entry is erased.
const jv::Value* FlagValue(const framework::router::ParsedCommand& parsed, const char* name) {
  auto it = parsed.Flags.find(name);
  return it == parsed.Flags.end() ? nullptr : &it->second;
}

// The separator goes before every item except the first: `a` and `b` with `|` give `a|b`, and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// The flags of the node's ancestors, the root's first: the built-in flags the router declares
// on the root, then each ancestor's in declared order.
std::vector<reg::FlagDef> AncestorFlags(const reg::CommandNode* node) {
  std::vector<reg::FlagDef> flags = reg::BuiltinFlags();
  std::vector<reg::FlagDef> inherited = reg::InheritedFlags(node);
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  return flags;
}

// A full user agent replaces the default, while a caller name is appended to the default after a
// space. Empty means no override, and `WriteSessionKeys` then leaves the key out.
std::string UserAgentOf(const ResolvedIdentity& id) {
  if (!id.MCPUserAgent.empty()) return id.MCPUserAgent;
  if (!id.UserAgentCaller.empty()) return mcpclient::DefaultUserAgent() + " " + id.UserAgentCaller;
  return "";
}

// The type assigned to each key has to stay the one the header lists for it. Optional keys that do
// not apply are not written, so readers must handle a missing client, user agent, store or token
// manager.
void WriteSessionKeys(PipelineContext& pc, const ResolvedIdentity& id, const std::string& profile,
                      const net::ClientPtr& client) {
  auto& out = pc.OutputConfig;
  out[kSessionHost] = id.Host;
  out[kSessionToken] = id.Token;
  out[kSessionHeaders] = id.Headers;
  out[kSessionIdentitySource] = id.Source;
  out[kSessionAccessTokenHeader] = id.AccessTokenHeader;
  out[kSessionProfile] = profile;
  if (client) out[kSessionHTTPClient] = client;
  if (std::string agent = UserAgentOf(id); !agent.empty()) out[kSessionUserAgent] = agent;
  if (id.Source == IdentitySource::Store) {
    out[kSessionStore] = id.Store;
    out[kSessionTokenManager] = id.TokenManager;
  }
}

// The reasons are tried from the most specific to the general one: a problem with the stored
// token, then a login withheld because it belongs to another host, then the plain request to log
// in. `Execute` calls this only when the host is known, so the suggested command can name it.
ErrorPtr AuthRequired(const ResolvedIdentity& id) {
  auto err = errors::NewClientError(errors::CodeAuthRequired, kAuthRequiredMessage);
  // A stored login that could not be used says why first: a refusal names its own fix.
  if (!id.StoredTokenProblem.empty())
    return err->WithSuggestion(id.StoredTokenProblem + "\n" + kAuthRequiredSuggestion);
  if (id.WithheldTokenHost.empty()) return err->WithSuggestion(kAuthRequiredSuggestion);
  // The stored login belongs to another host and was not sent to this one.
  return err->WithSuggestion("The stored login was issued for " + id.WithheldTokenHost +
                             ", not for " + id.Host +
                             "; it is not sent to another host. Log in for this host, e.g.: "
                             "vossel auth login --device-code --host " +
                             id.Host);
}

}  // namespace

std::string hostNotConfiguredSuggestion() {
  return Join({"Non-interactive environment detected (CI / agent shell / pipe). Choose one of:",
               "  1. Pass it inline:    vossel auth login --device-code --host <host>",
               "  2. Persist it:        vossel config set host <host> && vossel auth login "
               "--device-code",
               "Examples of <host>: " + Join(ExampleHosts(), ", ")},
              "\n");
}

// ---- Session step
// --------------------------------------------------------------------------------

ErrorPtr SessionStep::Execute(const ContextPtr& ctx, PipelineContext* pc) {
  // Returning null lets the command go on without session keys. The check for an empty path also
  // makes the `front()` call below valid.
  if (!pc || !pc->Parsed || pc->Parsed->FullPath.empty()) return nullptr;
  const framework::router::ParsedCommand& parsed = *pc->Parsed;
  // Only a boolean true skips the session; a value of another type is ignored. A dry run therefore
  // has no `session.*` keys from this step.
  if (const jv::Value* dry = FlagValue(parsed, "dry-run"); dry && dry->bool_if() && *dry->bool_if())
    return nullptr;
  // Only the first word of the path is compared, so `auth login` is skipped through `auth`, while
  // a command with `config` further down its path still gets a session.
  for (const char* word : kSessionlessWords) {
    if (parsed.FullPath.front() == word) return nullptr;
  }

  std::string profile;
  if (const jv::Value* flag = FlagValue(parsed, "profile"); flag && flag->string_if())
    profile = *flag->string_if();
  // A missing, empty or non-string `profile` flag falls back to the current profile.
  if (profile.empty()) {
    auto current = config::GetCurrentProfileName();
    if (!current.ok()) return current.error();
    profile = *current;
  }

  ResolvedIdentity id;
  // A start-up identity is used as it is, without loading the configuration again.
  if (Identity) {
    id = *Identity;
  } else {
    auto configuration = config::LoadConfig(profile);
    if (!configuration.ok()) return configuration.error();
    auto resolved = identity::ResolveIdentity(*configuration, profile);
    // A resolution failure is turned into a client error with advice on the environment variable,
    // and the original error is kept as its cause. A failure to load the configuration, above, is
    // passed on unchanged.
    if (!resolved.ok()) {
      return errors::NewClientError(errors::CodeConfigEnvUnresolved, resolved.error()->Error())
          ->WithSuggestion(kConfigEnvUnresolvedSuggestion)
          ->WithCause(resolved.error());
    }
    id = std::move(*resolved);
  }

  // Both parts are required; a host without a token, or a token without a host, goes on to the
  // error or setup paths below.
  if (!id.Host.empty() && !id.Token.empty()) {
    WriteSessionKeys(*pc, id, profile, HTTPClient);
    return nullptr;
  }
  bool interactive = isInteractive ? isInteractive() : isInteractiveTerminal();
  // Without a terminal nothing can be asked, so the step fails with instructions. When host and
  // token are both missing, the host error is reported, since a login needs a host first.
  if (!interactive) {
    if (!id.Host.empty()) return AuthRequired(id);
    return errors::NewClientError(errors::CodeHostNotConfigured, kHostNotConfiguredMessage)
        ->WithSuggestion(hostNotConfiguredSuggestion());
  }
  // The profile name recorded in the identity takes precedence, so the setup saves the host and
  // token under that profile.
  const std::string& first_run_profile = id.ProfileName.empty() ? profile : id.ProfileName;
  if (checkFirstRun) return checkFirstRun(ctx, first_run_profile, id);
  // The identity lacks a host or a token at this point, so the built-in setup cannot return null:
  // it ends with the sentinel or an error, and the command does not run without its session keys.
  return CheckFirstRunWithIdentity(ctx, first_run_profile, id);
}

// ---- Validation
// ------------------------------------------------------------------------------------

std::string formatVosselMissingRequiredInputs(const std::vector<std::string>& flags,
                                              const std::vector<std::string>& args) {
  // The product's single-flag text has a colon; every other form is the framework's.
  if (flags.size() == 1 && args.empty()) return "missing required parameter: --" + flags[0];
  return framework::pipeline::formatMissingRequiredInputs({flags, args});
}

// Missing inputs are reported before wrong values, and the first wrong value ends the check.
// Explicit flags are looked up by their declared names, so a snake_case key is checked here only
// after `normalizeStructuredFlagNames` has renamed it.
ErrorPtr validateVosselCommand(PipelineContext* pc) {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return nullptr;
  const framework::router::ParsedCommand& parsed = *pc->Parsed;
  if (pc->Values.empty()) pc->Values = framework::pipeline::BuildInputValues(&parsed);

  auto missing = framework::pipeline::CollectMissingRequiredInputs(&parsed);
  if (missing.Len() > 0) {
    return errors::NewClientError(
               errors::CodeClientMissingRequired,
               formatVosselMissingRequiredInputs(missing.FlagNames, missing.ArgNames))
        ->WithSuggestion("vossel " + reg::FullPathString(parsed.Node.get()) + " --help");
  }
  // Only given values are checked: the parsed flags also hold every unset flag with its default,
  // which need not be an allowed value.
  for (const reg::FlagDef& def : AncestorFlags(parsed.Node.get())) {
    if (def.Enum.empty() || !parsed.ExplicitFlags.count(def.Name)) continue;
    const jv::Value* value = FlagValue(parsed, def.Name.c_str());
    if (!value) continue;
    // `Enum` holds strings, so the value is compared as text and must match exactly, including
    // case: with `json` and `table` allowed, the text `JSON` is refused and the message ends in
    // `allowed: json|table`.
    std::string text = framework::output::PlainText(*value);
    bool allowed = false;
    for (const std::string& e : def.Enum) allowed = allowed || e == text;
    if (!allowed) {
      return errors::NewClientError(errors::CodeClientInvalidValue,
                                    "invalid value " + fe::Quote(text) + " for --" + def.Name +
                                        "; allowed: " + Join(def.Enum, "|"));
    }
  }
  return nullptr;
}

// ---- Structured flag names
// ---------------------------------------------------------------------------

void normalizeStructuredFlagNames(PipelineContext* pc) {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return;
  framework::router::ParsedCommand& parsed = *pc->Parsed;
  // Only names in this set are targets for renaming: built-in flags, ancestors' flags and the
  // node's own. A key with no such counterpart stays as the user gave it.
  std::set<std::string> known;
  for (const reg::FlagDef& def : AncestorFlags(parsed.Node.get())) known.insert(def.Name);
  for (const reg::FlagDef& def : parsed.Node->Flags) known.insert(def.Name);

  // The keys are copied first because the loop below inserts into and erases from `ExplicitFlags`,
  // which must not happen while iterating over it.
  std::vector<std::string> keys;
  for (const auto& entry : parsed.ExplicitFlags) keys.push_back(entry.first);
  for (const std::string& key : keys) {
    std::string alternative = key;
    for (char& c : alternative) c = c == '_' ? '-' : c;
    // `page_size` becomes `page-size` and goes on if that flag is known. A key without underscores
    // equals its alternative and has to be skipped, or the erase below would remove a correctly
    // named flag.
    if (alternative == key || !known.count(alternative)) continue;
    // A flag given under its own name wins, and the value of the other spelling is dropped. If
    // `a_b-c` and `a-b_c` both stand for `a-b-c`, the one handled first wins, because its move
    // makes the flag count as given.
    if (!parsed.ExplicitFlags.count(alternative)) {
      jv::Value value = parsed.ExplicitFlags.at(key);
      // This replaces the default that `Flags` may already hold for the unset flag; both maps must
      // agree, as `validateVosselCommand` tests one and reads the other.
      parsed.Flags[alternative] = value;
      parsed.ExplicitFlags[alternative] = std::move(value);
    }
    parsed.Flags.erase(key);
    parsed.ExplicitFlags.erase(key);
  }
}

ErrorPtr StructuredFlagNameNormalizeStep::Execute(const ContextPtr&, PipelineContext* pc) {
  normalizeStructuredFlagNames(pc);
  return nullptr;
}

}  // namespace vossel::product::session
