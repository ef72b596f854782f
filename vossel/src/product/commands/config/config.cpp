// The `config` command group and the helpers the static commands share.
#include "product/commands/config/config.hpp"

#include <iostream>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/output/formatter/standard.hpp"
#include "integrations/formatting/table_view.hpp"
#include "net/http.hpp"
#include "product/auth/auth_code_flow.hpp"
#include "product/auth/token_store.hpp"
#include "product/cache/cache.hpp"
#include "product/config/config.hpp"
#include "product/prompt/prompt.hpp"
#include "product/session/first_run.hpp"

namespace vossel::product::commands::config {
namespace {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace pc = product::config;
namespace formatting = integrations::formatting;

constexpr const char* kSelectHost = "  Select a host (use ↑/↓, Enter to confirm):";
constexpr const char* kLoginNow = "  Log in now? (use ↑/↓, Enter to confirm):";

// Settings of a profile as `config show` prints them, in the file's key order.
jv::Object settingsOf(const pc::VosselConfig& c) {
  // Empty settings are left out rather than printed as empty strings, and a stored access token
  // appears only as the mask, so its presence shows but not its value.
  jv::Object out = jv::Object::Record();
  if (!c.Host.empty()) out.set(pc::kKeyHost, c.Host);
  if (!c.Headers.empty()) {
    jv::Object headers;
    for (const auto& [name, value] : c.Headers) headers.set(name, value);
    out.set(pc::kKeyHeaders, std::move(headers));
  }
  if (!c.AccessToken.empty()) out.set(pc::kKeyAccessToken, kMaskedToken);
  if (!c.AccessTokenHeader.empty()) out.set(pc::kKeyAccessTokenHeader, c.AccessTokenHeader);
  if (!c.UserAgent.empty()) out.set(pc::kKeyUserAgent, c.UserAgent);
  return out;
}

// Builds a runnable command. Group commands such as "config" and "profile" are made directly
// instead, and get neither an argument check nor a run function.
std::unique_ptr<cli::Command> leaf(const char* use, const char* short_help, cli::ArgsCheck args,
                                   cli::RunFunc run) {
  auto cmd = std::make_unique<cli::Command>(use);
  cmd->short_help = short_help;
  cmd->args = std::move(args);
  cmd->run = std::move(run);
  return cmd;
}

// The profile is resolved before anything is loaded, so a bad --profile value fails without
// output. The other handlers that act on the selected profile start the same way.
ErrorPtr runShow(cli::Command& self, const std::vector<std::string>&) {
  auto profile = commandProfile(self);
  if (!profile.ok()) return profile.error();
  auto loaded = pc::LoadProfileConfig(*profile);
  if (!loaded.ok()) return loaded.error();
  jv::WriteOptions options;
  options.indent = "  ";
  self.out() << "Profile: " << *profile << '\n'
             << jv::Write(settingsOf(*loaded), options) << '\n';
  return nullptr;
}

ErrorPtr runGet(cli::Command& self, const std::vector<std::string>& args) {
  auto profile = commandProfile(self);
  if (!profile.ok()) return profile.error();
  const std::string& key = args.at(0);
  auto value = pc::GetProfileValue(*profile, key);
  if (!value.ok()) return value.error();
  const auto& v = *value;
  std::string text;
  // A missing value, a JSON null and an empty string all read as unset. This test comes before the
  // token test so that an unset token shows "(not set)" and not the mask, which would suggest one
  // is stored.
  if (!v || v->is_null() || (v->is_string() && v->string_if()->empty())) {
    text = "(not set)";
  } else if (key == pc::kKeyAccessToken) {
    text = kMaskedToken;
  } else {
    text = plainText(*v);
  }
  self.out() << text << '\n';
  return nullptr;
}

ErrorPtr runSet(cli::Command& self, const std::vector<std::string>& args) {
  auto profile = commandProfile(self);
  if (!profile.ok()) return profile.error();
  const std::string& key = args.at(0);
  const std::string& value = args.at(1);
  // The value is stored first and confirmed only on success. The confirmation echoes the value as
  // typed, except for the access token, which is masked so that it doesn't end up in terminal
  // output.
  if (ErrorPtr err = pc::SetProfileValue(*profile, key, value)) return err;
  self.out() << "✓ [" << *profile << "] " << key << '='
             << (key == pc::kKeyAccessToken ? std::string(kMaskedToken) : value) << '\n';
  return nullptr;
}

ErrorPtr runInit(cli::Command& self, const std::vector<std::string>&) {
  auto profile = commandProfile(self);
  if (!profile.ok()) return profile.error();
  // The lookup result is used without a null check because `NewConfigCmd` registers "host" on this
  // command. Without --host, the text is the default given there.
  const std::string host = self.local_flags().lookup("host")->value().text;
  auto loaded = pc::LoadProfileConfig(*profile);
  if (!loaded.ok()) return loaded.error();
  // Starts from the loaded settings so that the access token, its header name and the user agent
  // survive a repeated init; only the host is replaced and the headers dropped.
  pc::VosselConfig saved = *loaded;
  saved.Host = host;
  saved.Headers.clear();
  if (ErrorPtr err = pc::SaveProfileConfig(*profile, saved)) return err;
  self.out() << "✓ [" << *profile << "] Configuration initialized: host=" << host << '\n';
  return nullptr;
}

// Compares names exactly. A failure to list the profiles is returned as an error and not as
// "absent", so that create and delete don't act on a wrong answer.
Result<bool> profileExists(const std::string& name) {
  auto list = pc::ListProfiles();
  if (!list.ok()) return list.error();
  for (const auto& n : list->Names)
    if (n == name) return true;
  return false;
}

ErrorPtr runProfileList(cli::Command& self, const std::vector<std::string>&) {
  auto list = pc::ListProfiles();
  if (!list.ok()) return list.error();
  if (list->Names.empty()) {
    self.out() << "No profiles found. Create one with: vossel config profile create <name>\n";
    return nullptr;
  }
  // With no current profile recorded, the default profile's name is the one marked, if it is in
  // the list.
  const std::string current = list->Current.empty() ? pc::kDefaultProfile : list->Current;
  for (const auto& name : list->Names)
    self.out() << "  " << name << (name == current ? " (current)" : "") << '\n';
  return nullptr;
}

ErrorPtr runProfileCurrent(cli::Command& self, const std::vector<std::string>&) {
  auto current = pc::GetCurrentProfileName();
  if (!current.ok()) return current.error();
  self.out() << *current << '\n';
  return nullptr;
}

// Doesn't check that the profile exists; that is up to the callers. `runProfileUse` looks it up
// first, and `runProfileCreate` has just saved it.
ErrorPtr switchTo(cli::Command& self, const std::string& name) {
  if (ErrorPtr err = pc::SetCurrentProfileName(name)) return err;
  self.out() << "✓ Switched to " << name << '\n';
  return nullptr;
}

ErrorPtr runProfileUse(cli::Command& self, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  auto exists = profileExists(name);
  if (!exists.ok()) return exists.error();
  if (!*exists) return fe::Plain("profile " + fe::Quote(name) + " does not exist");
  return switchTo(self, name);
}

// All checks and the host menu come before the first write, so a duplicate name, an invalid name
// or a cancelled menu leaves nothing behind. The switch to the new profile comes last: if the
// login fails, the profile stays saved but the current one doesn't change.
ErrorPtr runProfileCreate(cli::Command& self, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  auto exists = profileExists(name);
  if (!exists.ok()) return exists.error();
  if (*exists) return fe::Plain("profile " + fe::Quote(name) + " already exists");
  // The name must pass this before it is used further, as it goes into the suggested command line
  // below and names both the configuration and the token store.
  VOSSEL_RETURN_IF_ERROR(auth::ValidateProfileName(name));
  // The host is chosen from a menu: without a terminal, say what to run instead.
  if (!prompts().interactive())
    return fe::Plain(
        "config profile create needs an interactive terminal to choose the host; without one, "
        "run: vossel --profile " +
        name + " config init --host <host> && vossel --profile " + name +
        " auth login --device-code");
  auto host = prompts().host();
  if (!host.ok()) return host.error();
  pc::VosselConfig fresh;
  fresh.Host = *host;
  if (ErrorPtr err = pc::SaveProfileConfig(name, fresh)) return err;
  self.out() << "✓ Profile " << fe::Quote(name) << " created (host=" << *host << ")\n";
  // Declining the login isn't an error: the profile is still created and switched to, and the user
  // can log in later.
  if (prompts().login()) {
    auth::AuthCodeFlowOptions options;
    // Sends the flow's messages to the command's own output stream, where the rest of this
    // command's messages go.
    options.out = &self.out();
    auto token = auth::StartAuthCodeFlow(self.context(), *host, {}, options);
    if (!token.ok()) return token.error();
    // The token is sent only to the host that issued it.
    token->Host = *host;
    // The store is opened under the new profile's name, not the current one, because the switch
    // happens only at the end.
    auto store = auth::CreateTokenStore(name);
    if (!store.ok()) return store.error();
    if (ErrorPtr err = (*store)->Save(*token)) return err;
    self.out() << "✓ Login successful!\n";
  }
  return switchTo(self, name);
}

ErrorPtr runProfileDelete(cli::Command& self, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  auto current = pc::GetCurrentProfileName();
  if (!current.ok()) return current.error();
  // The active profile is refused before anything is touched, so the current-profile setting can't
  // be left naming a deleted profile.
  if (name == *current)
    return fe::Plain("cannot delete the active profile " + fe::Quote(name) +
                     "; switch to another profile first");
  // A name that is no profile is reported, not "deleted".
  auto exists = profileExists(name);
  if (!exists.ok()) return exists.error();
  if (!*exists) return fe::Plain("profile " + fe::Quote(name) + " does not exist");
  // Holds a failure to open or to clear the token store, so that deletion can go on; it becomes a
  // warning once the profile is gone. A failure to delete the profile itself does end the command
  // with an error.
  ErrorPtr clear_err;
  auto store = auth::CreateTokenStore(name);
  if (!store.ok()) {
    clear_err = store.error();
  } else {
    clear_err = (*store)->Clear();
  }
  if (ErrorPtr err = pc::DeleteProfile(name)) return err;
  self.out() << "✓ Profile " << fe::Quote(name) << " deleted\n";
  // The profile is gone either way; a token left behind is said, not hidden.
  if (clear_err)
    self.err() << "Warning: the stored token of profile " << fe::Quote(name)
               << " could not be cleared: " << clear_err->Error() << '\n';
  return nullptr;
}

}  // namespace

// A non-empty --profile wins over the stored current profile and is validated, since it comes
// straight from the command line. A command tree without that flag, or an empty value, falls back
// to the current profile.
Result<std::string> commandProfile(const cli::Command& cmd) {
  if (cli::Flag* flag = cmd.flags().lookup("profile"); flag && !flag->value().text.empty()) {
    VOSSEL_RETURN_IF_ERROR(auth::ValidateProfileName(flag->value().text));
    return flag->value().text;
  }
  return pc::GetCurrentProfileName();
}

// Built once, on the first call, and returned by mutable reference: replacing a member changes
// what later calls in the process use. The initialisers are positional, so they must keep the
// order of the struct's fields.
Prompts& prompts() {
  static Prompts p{promptHost, promptLogin, session::isInteractiveTerminal};
  return p;
}

// The menu lists the built-in sites in order and then the custom-domain entry, so an index below
// the number of sites picks that site directly. With two sites, 0 and 1 are sites and 2 asks for a
// typed domain.
Result<std::string> promptHost() {
  std::vector<std::string> entries;
  for (const auto& site : session::BuiltinSites()) entries.push_back(site.Label);
  entries.push_back(session::kCustomDomainEntry);
  auto chosen = prompt::SelectOne(kSelectHost, entries);
  if (!chosen.ok()) {
    // An interrupted menu gets a plain message of its own; other prompt errors are passed on
    // unchanged.
    if (fe::SafeIs(chosen.error(), prompt::ErrPromptInterrupted()))
      return fe::Plain("host selection cancelled");
    return chosen.error();
  }
  const auto& sites = session::BuiltinSites();
  // This relies on the entries having been added in the same order as the sites, with nothing
  // before them.
  if (*chosen < static_cast<int>(sites.size())) return sites[*chosen].Host;
  auto typed = prompt::ReadLine(std::string("  Enter custom domain (e.g. ") +
                                session::kExampleCustomDomain + "): ");
  if (!typed.ok()) return typed.error();
  if (typed->empty()) return fe::Plain("no host entered");
  return normalizeHost(*typed);
}

// Only "Yes", at index 0, counts as consent. A failed or interrupted prompt is taken as "No", so
// it never ends profile creation.
bool promptLogin() {
  auto chosen = prompt::SelectOne(kLoginNow, {"Yes", "No"});
  return chosen.ok() && *chosen == 0;
}

std::string normalizeHost(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  // The second search can't fail, because a non-blank character was found above. For "  ab " the
  // first is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
  const std::string trimmed = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
  // The parser needs a scheme to tell the host from a path, so one is added when it's missing; it
  // is dropped again because only the host is returned.
  const std::string full =
      trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;
  auto url = net::Url::parse(full);
  if (!url || url->host.empty()) return trimmed;
  return url->host;
}

// Clears the tool cache and the CLI-config cache of this one profile. The results are discarded on
// purpose: a cache that can't be cleared doesn't fail the command that asked for it.
void invalidateProfileCaches(const std::string& profile) {
  const std::string dir = cache::CacheDir();
  (void)cache::NewToolCache(dir, profile, cache::kToolCacheTTL)->Clear();
  (void)cache::NewCLIConfigCache(dir, profile, cache::kCLIConfigCacheTTL)->Clear();
}

// Formats a JSON value for printing, with an empty `format` meaning "json". Trailing newlines are
// stripped, however many the formatter added, so the caller decides how the text ends.
Result<std::string> renderPayload(const jv::Value& value, const std::string& format) {
  formatting::CompositeFormatter formatter(
      std::make_shared<framework::output::formatter::Standard>(), formatting::DefaultTableView());
  framework::output::FormatOptions options;
  options.Mode = format.empty() ? "json" : format;
  auto text = formatter.Format(framework::executor::Data(value), &options);
  if (!text.ok()) return text.error();
  std::string out = *text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes a value as unquoted text, recursing into lists and objects: [1, "a", true] becomes "[1 a
// true]" and {"b": 1, "a": null} becomes "map[a:<nil> b:1]". Strings aren't escaped or quoted, so
// the result is for reading and can't be parsed back.
std::string plainText(const jv::Value& value) {
  if (const auto* s = value.string_if()) return *s;
  if (const auto* b = value.bool_if()) return *b ? "true" : "false";
  // Uses the number's stored text instead of converting it, so no digits are lost to rounding.
  if (const auto* n = value.number_if()) return n->text;
  if (value.is_null()) return "<nil>";
  std::string out;
  if (const auto* items = value.array_if()) {
    out = "[";
    // The separator goes before each item but the first, so an empty list gives "[]".
    for (size_t i = 0; i < items->size(); ++i) out += (i ? " " : "") + plainText((*items)[i]);
    return out + "]";
  }
  // Objects in ascending key order, whatever order they were built in.
  std::map<std::string, const jv::Value*> sorted;
  // The kinds tested above have all returned, so only an object is left and `object_if` can be
  // dereferenced. The map holds pointers into `value`, which outlives it, so members aren't
  // copied.
  for (const auto& [key, member] : *value.object_if()) sorted[key] = &member;
  out = "map[";
  bool first = true;
  for (const auto& [key, member] : sorted) {
    out += (first ? "" : " ") + key + ":" + plainText(*member);
    first = false;
  }
  return out + "]";
}

// Assembles the tree from the bottom up, handing each finished command over to its parent. The
// handlers read their arguments with `args.at`, which throws when one is missing, so a command's
// argument count and its handler have to change together.
std::unique_ptr<cli::Command> NewConfigCmd() {
  auto root = std::make_unique<cli::Command>("config");
  root->short_help = "Manage configuration";
  auto init = leaf("init", "Initialize configuration", cli::no_args(), runInit);
  // The flag is added before the move on the next line, after which `init` no longer points to the
  // command. `runInit` depends on this flag being here.
  init->local_flags().add_string("host", "", pc::kDefaultServiceHost, "Host domain");
  root->add_command(std::move(init));
  root->add_command(leaf("show", "Show current configuration", cli::no_args(), runShow));
  root->add_command(leaf("set <key> <value>", "Set a configuration value", cli::exact_args(2),
                         runSet));
  root->add_command(leaf("get <key>", "Get a configuration value", cli::exact_args(1), runGet));
  auto profile = std::make_unique<cli::Command>("profile");
  profile->short_help = "Manage profiles";
  profile->add_command(leaf("list", "List all profiles", cli::no_args(), runProfileList));
  profile->add_command(leaf("current", "Show current profile", cli::no_args(), runProfileCurrent));
  profile->add_command(leaf("use <name>", "Switch to a profile", cli::exact_args(1), runProfileUse));
  profile->add_command(
      leaf("create <name>", "Create a new profile", cli::exact_args(1), runProfileCreate));
  profile->add_command(leaf("delete <name>", "Delete a profile and its credentials",
                            cli::exact_args(1), runProfileDelete));
  root->add_command(std::move(profile));
  return root;
}

}  // namespace vossel::product::commands::config
