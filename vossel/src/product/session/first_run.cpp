// First-run setup: the greeting, the site question, the saved host, the browser login and the
// stored token, ending with the sentinel.
#include "product/session/first_run.hpp"

#include <unistd.h>

#include <iostream>

#include "product/auth/auth_code_flow.hpp"
#include "product/config/config.hpp"
#include "product/errors/errors.hpp"
#include "product/prompt/prompt.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::product::session {
namespace {

namespace fe = framework::errors;

constexpr const char* kWelcome = "\n  Welcome to Vossel CLI! First-time setup is required.\n\n";
constexpr const char* kConfigSaved = "\n  ✓ Configuration saved: host=";
constexpr const char* kLoginSuccessful = "\n  ✓ Login successful!\n\n";
// The command that triggered the setup does not continue afterwards, because `checkFirstRun` ends
// with the sentinel instead of null; that is why the user is asked to run it again.
constexpr const char* kSetupComplete = "  Setup complete. Please re-run your command.\n\n";
constexpr const char* kSelectSite = "  Select a site (use ↑/↓, Enter to confirm):";
constexpr const char* kNotInteractiveMessage =
    "Vossel CLI is not initialized and the current environment does not support interactive "
    "setup";
constexpr const char* kNotInteractiveSuggestion =
    "run in an interactive terminal: vossel config init && vossel auth login";

}  // namespace

// The order is part of the contract: `PromptHost` uses the menu index as an index into this list.
// The list is built on the first call and shared by later ones.
const std::vector<Site>& BuiltinSites() {
  static const std::vector<Site> sites = [] {
    const std::string regional = "project.omvira.com";
    const std::string international = config::kDefaultServiceHost;
    return std::vector<Site>{{"Omvira Project (" + regional + ")", regional},
                             {"Vossel (" + international + ")", international}};
  }();
  return sites;
}

const ErrorPtr& ErrFirstRunComplete() {
  // Never destroyed: the shutdown hook compares against it, also from late tasks at exit.
  static const ErrorPtr* const sentinel =
      new ErrorPtr(runtime::cliapp::SuccessfulExit(fe::Plain("first-run setup complete")));
  return *sentinel;
}

// Only standard input counts, so a run whose output is redirected is still interactive while its
// input is a terminal. `isatty` gives 0 on failure, which reads as not interactive.
bool isInteractiveTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// The menu holds the built-in sites first and the custom entry last. A built-in choice returns its
// host as listed; only a typed domain goes through `sanitizeHost`.
Result<std::string> PromptHost() {
  std::vector<std::string> entries;
  for (const Site& s : BuiltinSites()) entries.push_back(s.Label);
  entries.push_back(kCustomDomainEntry);
  auto chosen = prompt::SelectOne(kSelectSite, entries);
  if (!chosen.ok()) {
    // An interrupt becomes a message about the site selection; other prompt errors pass through
    // unchanged.
    if (fe::SafeIs(chosen.error(), prompt::ErrPromptInterrupted())) {
      return fe::Plain("site selection cancelled");
    }
    return chosen.error();
  }
  // With two built-in sites, indexes 0 and 1 return here, and index 2, the custom entry, goes on
  // to the typed domain.
  if (*chosen < static_cast<int>(BuiltinSites().size())) return BuiltinSites()[*chosen].Host;
  auto typed =
      prompt::ReadLine(std::string("  Enter custom domain (e.g. ") + kExampleCustomDomain + "): ");
  if (!typed.ok()) return typed.error();
  // `ReadLine` strips surrounding white space, so a line of blanks also ends up here.
  if (typed->empty()) return fe::Plain("no domain entered");
  return config::sanitizeHost(*typed);
}

ErrorPtr checkFirstRun(const ContextPtr& ctx, const std::string& profile_in,
                       const identity::ResolvedIdentity* given, const FirstRunOptions& options) {
  std::string profile = profile_in;
  if (profile.empty()) {
    auto current = config::GetCurrentProfileName();
    if (!current.ok()) return current.error();
    profile = *current;
  }
  // The configuration is loaded even when an identity is given, because saving the host below
  // starts from it. A load error therefore ends the check even for a complete identity.
  auto configuration = config::LoadConfig(profile);
  if (!configuration.ok()) return configuration.error();
  identity::ResolvedIdentity id;
  if (given) {
    id = *given;
  } else {
    auto resolved = identity::ResolveCLIIdentity(ctx, profile, *configuration);
    if (!resolved.ok()) return resolved.error();
    id = std::move(*resolved);
  }
  // This comes before the terminal check, so a complete identity passes in scripts and pipes too.
  if (!id.Host.empty() && !id.Token.empty()) return nullptr;

  bool interactive = options.isInteractive ? options.isInteractive() : isInteractiveTerminal();
  if (!interactive) {
    return errors::NewClientError(errors::CodeFirstRunInteractiveRequired, kNotInteractiveMessage)
        ->WithSuggestion(kNotInteractiveSuggestion);
  }
  std::ostream& out = options.out ? *options.out : std::cout;
  out << kWelcome << std::flush;

  // An identity with a host but no token skips the question and goes straight to the login,
  // leaving the profile's configuration unwritten.
  if (id.Host.empty()) {
    auto host = options.promptHost ? options.promptHost() : PromptHost();
    if (!host.ok()) return host.error();
    // Starting from the loaded configuration keeps the profile's other settings. The save happens
    // before the login, so the chosen host stays stored even if the login fails.
    config::VosselConfig saved = *configuration;
    saved.Host = *host;
    VOSSEL_RETURN_IF_ERROR(config::SaveProfileConfig(profile, saved));
    id.Host = *host;
    out << kConfigSaved << id.Host << "\n\n" << std::flush;
  }

  // The store is created before the login, so a failure here stops the setup before the user goes
  // through the browser.
  auto store = auth::CreateTokenStore(profile);
  if (!store.ok()) return store.error();
  auto token =
      options.login ? options.login(ctx, id.Host) : auth::StartAuthCodeFlow(ctx, id.Host, {});
  if (!token.ok()) return token.error();
  // The token is sent only to the host that issued it.
  token->Host = id.Host;
  // Success is reported only once the token is stored; a failed save returns its error instead.
  VOSSEL_RETURN_IF_ERROR((*store)->Save(*token));
  out << kLoginSuccessful << kSetupComplete << std::flush;
  // A completed setup still returns a non-null error, which keeps the caller from going on with an
  // identity that was incomplete when the command started.
  return ErrFirstRunComplete();
}

ErrorPtr CheckFirstRunWithIdentity(const ContextPtr& ctx, const std::string& profile,
                                   const identity::ResolvedIdentity& identity,
                                   const FirstRunOptions& options) {
  identity::ResolvedIdentity copy = identity;
  return checkFirstRun(ctx, profile, &copy, options);
}

}  // namespace vossel::product::session
