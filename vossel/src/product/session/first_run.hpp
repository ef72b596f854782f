// First-run setup: when a command that needs the service runs at a terminal and the profile has
// no host or no token, the user is greeted, picks the service's site when no host is set (saved
// to the profile), logs in with the browser (the token stored with its host), and the run ends
// successfully with the request to run the command again (the first-run sentinel).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "product/auth/token_store.hpp"
#include "product/identity/identity.hpp"

namespace vossel::product::session {

using framework::context::ContextPtr;
using framework::errors::ErrorPtr;
using framework::errors::Result;

/// One built-in site: its label in the selection list and its host.
struct Site {
  std::string Label;
  std::string Host;
};

/// The built-in sites, in the order offered (settings: the regional edition, the international
/// service).
[[nodiscard]] const std::vector<Site>& BuiltinSites();
/// The last entry of the selection list.
inline constexpr const char* kCustomDomainEntry = "Custom domain…";
/// The example shown in the custom-domain prompt (a setting).
inline constexpr const char* kExampleCustomDomain = "yourteam.example.com";

/// The first-run sentinel: a successful-exit error around "first-run setup complete", made once
/// and compared by identity. A command ending with it exits with 0 without printing.
[[nodiscard]] const ErrorPtr& ErrFirstRunComplete();

/// What the setup uses of the outside world; every member may be absent.
struct FirstRunOptions {
  /// Whether standard input is a terminal; absent: `isInteractiveTerminal`.
  std::function<bool()> isInteractive;
  /// Where the setup's texts go; absent: standard output.
  std::ostream* out = nullptr;
  /// The host question; absent: `PromptHost`.
  std::function<Result<std::string>()> promptHost;
  /// The browser login for a host; absent: `StartAuthCodeFlow` with no extra headers.
  std::function<Result<auth::TokenData>(const ContextPtr&, const std::string& host)> login;
};

/// Whether standard input is a terminal.
[[nodiscard]] bool isInteractiveTerminal();

/// The setup for `identity` (a copy is used): none when host and token are present, the
/// sentinel when the setup ran to its end, else the error that stopped it.
[[nodiscard]] ErrorPtr CheckFirstRunWithIdentity(const ContextPtr& ctx, const std::string& profile,
                                                 const identity::ResolvedIdentity& identity,
                                                 const FirstRunOptions& options = {});

/// As `CheckFirstRunWithIdentity`; without an identity it resolves one (`ResolveCLIIdentity`).
/// An empty profile means the current profile.
[[nodiscard]] ErrorPtr checkFirstRun(const ContextPtr& ctx, const std::string& profile,
                                     const identity::ResolvedIdentity* identity,
                                     const FirstRunOptions& options = {});

/// Asks for the site; a custom domain is typed and cleaned by `sanitizeHost`.
[[nodiscard]] Result<std::string> PromptHost();

}  // namespace vossel::product::session
