// The `auth` command group.
#include "product/commands/auth/auth.hpp"

#include <chrono>

#include "framework/output/terminal_text.hpp"
#include "product/app/app.hpp"
#include "product/auth/auth_code_flow.hpp"
#include "product/auth/device_code_flow.hpp"
#include "product/auth/oauth.hpp"
#include "product/commands/completion/completion.hpp"
#include "product/commands/config/config.hpp"
#include "product/config/config.hpp"
#include "product/errors/errors.hpp"
#include "product/session/session.hpp"

namespace vossel::product::commands::auth {
namespace {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace fo = framework::output;
namespace pa = product::auth;
namespace pc = product::config;
namespace pe = product::errors;
namespace cc = commands::config;
using framework::context::Context;

// Signs a profile in and out and reports whether its token still works. The handlers resolve the
// profile first and then go through the host, a token flow and the profile's token store; a null
// error pointer means success. A login runs in one go or is split in two: the init phase prints a
// device code and a client ID, and the caller carries both to a later poll phase. Status fills a
// result from the identity and a token check, and both its text and its exit code depend on how
// the reason string begins.
constexpr const char* kFormatUsage = "Output format: json, table, ndjson";

ErrorPtr productError(const char* code, const std::string& message) {
  return pe::NewClientError(code, message);
}

// The flag must be registered on this very command, since the lookup result is dereferenced
// without a check. The reference points at the flag's own value, so it must not outlive the
// command.
const std::string& text(const cli::Command& cmd, const char* name) {
  return cmd.local_flags().lookup(name)->value().text;
}
bool flagOn(const cli::Command& cmd, const char* name) {
  return cmd.local_flags().lookup(name)->value().boolean;
}

// A whole number of at least 1, else the fallback.
std::int64_t positiveOr(const std::string& value, std::int64_t fallback) {
  std::int64_t n = 0;
  // Unparsable text, zero and negative numbers all take the fallback: "0" or "-3" as an interval
  // gives 5 in the poll phase, so the poller never gets a zero wait from here.
  if (!jv::ParseIntegerText(value, n) || n < 1) return fallback;
  return n;
}

ErrorPtr print(cli::Command& self, const jv::Value& value) {
  // Rendering comes before any output, so a failed render leaves the output stream untouched and
  // reaches the caller as an error.
  auto rendered = cc::renderPayload(value, text(self, "format"));
  if (!rendered.ok()) return rendered.error();
  self.out() << *rendered << '\n';
  return nullptr;
}

// Stores a login's token for the profile (sent only to the host that issued it) and drops the
// caches made with the earlier identity.
ErrorPtr saveLogin(const std::string& profile, pa::TokenData token, const std::string& host) {
  // The host has to be set before the save, because it is stored as part of the token. The caches
  // are dropped only after the save succeeded; a failed login write leaves them in place.
  token.Host = host;
  auto store = pa::CreateTokenStore(profile);
  if (!store.ok()) return store.error();
  if (ErrorPtr err = (*store)->Save(token)) return err;
  cc::invalidateProfileCaches(profile);
  return nullptr;
}

// The answer of both poll variants, `--once` and the blocking one, so an agent can test the same
// status field whichever it used.
jv::Value loginOK() {
  jv::Object o;  // a map: its keys print in ascending order
  o.set("status", pa::kPollOK);
  o.set("message", "Login successful");
  return o;
}

ErrorPtr runInteractiveLogin(cli::Command& self, const std::string& profile,
                             const std::string& host_flag, const pa::ExtraHeaders& headers,
                             bool device_code, const pc::VosselConfig& configuration) {
  // The host is settled before the terminal check, so a `--host` value is already saved to the
  // profile even if the login is then refused for want of a terminal.
  auto host = resolveHost(profile, host_flag, configuration, self.out());
  if (!host.ok()) return host.error();
  // The browser flow waits for a callback from a person at this machine. Without a terminal it
  // fails at once and points to the device code, which can be confirmed on another device.
  if (!device_code && !cc::prompts().interactive()) {
    return pe::NewClientError(pe::CodeInteractiveBrowserRequired,
                              "the default Authorization Code flow requires an interactive "
                              "browser callback")
        ->WithSuggestion(
            "Re-run with --device-code, e.g.: vossel auth login --device-code --host <host>");
  }
  // Starts out as an error and is overwritten by whichever flow runs below.
  Result<pa::TokenData> token = fe::Plain("");
  if (device_code) {
    pa::DeviceFlowOptions options;
    options.out = &self.out();
    token = pa::StartDeviceCodeFlow(self.context(), *host, headers, options);
  } else {
    pa::AuthCodeFlowOptions options;
    options.out = &self.out();
    token = pa::StartAuthCodeFlow(self.context(), *host, headers, options);
  }
  if (!token.ok()) return token.error();
  if (ErrorPtr err = saveLogin(profile, *token, *host)) return err;
  self.out() << "✓ [" << profile << "] Login successful!\n";
  completion::printCompletionHint(self.out());
  return nullptr;
}

// Dispatches between the complete login and the two device code phases. Option checks come before
// the host is resolved, so a call with missing options neither opens the host menu nor writes the
// configuration.
ErrorPtr runLogin(cli::Command& self, const std::vector<std::string>&) {
  auto profile = cc::commandProfile(self);
  if (!profile.ok()) return profile.error();
  auto configuration = pc::LoadConfig(*profile);
  if (!configuration.ok()) return configuration.error();
  // Holds no entry or exactly one map built from the configured headers. The blocking poll further
  // down relies on this when it passes just the front element.
  pa::ExtraHeaders headers;
  if (!configuration->Headers.empty())
    headers.push_back(identity::headerMapToHTTP(configuration->Headers));
  const bool device_code = flagOn(self, "device-code");
  const std::string& phase = text(self, "phase");
  const std::string& host_flag = text(self, "host");
  // An empty phase, the default, means the complete login, with or without a device code.
  if (phase != "init" && phase != "poll")
    return runInteractiveLogin(self, *profile, host_flag, headers, device_code, *configuration);

  if (!device_code)
    return productError(pe::CodeInvalidOption, "--phase is only available in --device-code mode");
  // These two values come from the output of the init phase, fields `device_code` and `client_id`.
  // The init phase itself needs neither, so they are demanded for poll alone.
  const std::string& device_value = text(self, "device-code-value");
  const std::string& client_id = text(self, "client-id");
  if (phase == "poll" && (device_value.empty() || client_id.empty()))
    return productError(pe::CodeMissingOption,
                        "--phase poll requires --device-code-value and --client-id");
  auto host = resolveHost(*profile, host_flag, *configuration, self.out());
  if (!host.ok()) return host.error();
  const ContextPtr ctx = self.context();

  if (phase == "init") {
    // Nothing is stored here: the token does not exist yet. `interval` and `expires_in` are
    // printed so that the caller can hand them back through the flags of the same meaning.
    auto init = pa::StartDeviceCodeInit(ctx, *host, headers);
    if (!init.ok()) return init.error();
    jv::Object o;  // a map: its keys print in ascending order
    o.set("device_code", init->DeviceCode);
    o.set("user_code", init->UserCode);
    o.set("verification_uri", init->VerificationURI);
    o.set("verification_uri_complete", init->VerificationURIComplete);
    o.set("expires_in", jv::Value::Int(init->ExpiresIn));
    o.set("interval", jv::Value::Int(init->Interval));
    o.set("client_id", init->ClientID);
    return print(self, o);
  }
  // A single attempt lets an agent do its own waiting. A status that is not yet a success is
  // printed as ordinary output and the command still succeeds, so the caller must read `status`,
  // not the exit code.
  if (flagOn(self, "once")) {
    auto polled = pa::PollDeviceCodeOnce(ctx, *host, device_value, client_id, headers);
    if (!polled.ok()) return polled.error();
    if (polled->Status == pa::kPollOK && polled->Token) {
      // The token is saved before success is printed; if the store fails, the caller gets the
      // error and no "ok".
      if (ErrorPtr err = saveLogin(*profile, *polled->Token, *host)) return err;
      return print(self, loginOK());
    }
    jv::Object o;  // a map: its keys print in ascending order
    o.set("status", polled->Status);
    return print(self, o);
  }
  const std::int64_t interval = positiveOr(text(self, "interval"), 5);
  const std::int64_t expires_in = positiveOr(text(self, "expires-in"), 600);
  // Blocks until the flow yields a token or an error. This call takes a pointer to one header map,
  // or null when the profile has no headers, unlike the other flows, which take the whole list.
  auto token = pa::StartDeviceCodePoll(ctx, *host, device_value, client_id, interval, expires_in,
                                       headers.empty() ? nullptr : &headers.front());
  if (!token.ok()) return token.error();
  if (ErrorPtr err = saveLogin(*profile, *token, *host)) return err;
  return print(self, loginOK());
}

// Clears the profile's token store and touches nothing on the server. The confirmation is printed
// only once the clear succeeded.
ErrorPtr runLogout(cli::Command& self, const std::vector<std::string>&) {
  auto profile = cc::commandProfile(self);
  if (!profile.ok()) return profile.error();
  auto store = pa::CreateTokenStore(*profile);
  if (!store.ok()) return store.error();
  if (ErrorPtr err = (*store)->Clear()) return err;
  self.out() << "✓ [" << *profile << "] Logged out\n";
  return nullptr;
}

// A string shorter than the prefix is no match: `compare` clips the range to what is there, and
// the lengths then differ.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Exit codes let scripts tell the cases apart: 0 for a working token, 2 when the server could not
// be reached, 1 for a missing or rejected token. The report is written before the exit error is
// returned, so output appears in the failing cases too.
ErrorPtr runStatus(cli::Command& self, const std::vector<std::string>&) {
  auto profile = cc::commandProfile(self);
  if (!profile.ok()) return profile.error();
  // The ten seconds bound the identity lookup and the token check together, so a silent server
  // cannot hang the command. A command without a context gets the background one, since the
  // timeout needs a parent.
  auto [ctx, cancel] = Context::WithTimeout(self.context() ? self.context() : Context::Background(),
                                            std::chrono::seconds(10));
  auto result = buildStatusResult(ctx, *profile, verifyTokenViaListTools);
  cancel();
  if (!result.ok()) return result.error();
  renderStatus(*result, *profile, text(self, "format"), self.out(), self.err());
  if (result->Authenticated) return nullptr;
  return std::make_shared<app::StatusExitError>(startsWith(result->Reason, kReasonUnreachable) ? 2
                                                                                               : 1);
}

// `interval` and `expires-in` are text flags, parsed in `runLogin`. Their defaults 5 and 600
// appear there again as fallbacks, so a change must be made in both places.
std::unique_ptr<cli::Command> newLoginCmd() {
  auto cmd = std::make_unique<cli::Command>("login");
  cmd->short_help = "Log in to Vossel";
  cmd->args = cli::no_args();
  auto& f = cmd->local_flags();
  f.add_bool("device-code", "", false, "Use Device Code flow (for environments without a browser)");
  f.add_string("host", "", "", "Specify host domain (skip interactive selection)");
  f.add_string("phase", "", "", "Device Code phase: init or poll");
  f.add_string("device-code-value", "", "", "device_code for the poll phase");
  f.add_string("client-id", "", "", "client_id for the poll phase");
  f.add_string("interval", "", "5", "Poll interval in seconds");
  f.add_string("expires-in", "", "600", "Poll timeout in seconds");
  f.add_bool("once", "", false, "Single non-blocking poll attempt, return result immediately");
  f.add_string("format", "o", "json", kFormatUsage);
  cmd->run = runLogin;
  return cmd;
}

std::unique_ptr<cli::Command> newStatusCmd() {
  auto cmd = std::make_unique<cli::Command>("status");
  cmd->short_help = "View authentication status";
  cmd->args = cli::no_args();
  cmd->local_flags().add_string("format", "o", "json", kFormatUsage);
  cmd->run = runStatus;
  return cmd;
}

}  // namespace

// Sources are tried in a fixed order: flag, configuration, menu. Newly given hosts are saved and
// the configured one is returned as it stands, without a write. A failed save fails the whole
// call, so no login goes on with a host that was not recorded.
Result<std::string> resolveHost(const std::string& profile, const std::string& flag,
                                const pc::VosselConfig& configuration, std::ostream& out) {
  auto save = [&](const std::string& host) -> ErrorPtr {
    // Works on a copy with just the host replaced, so the profile's other settings are written
    // back unchanged.
    pc::VosselConfig saved = configuration;
    saved.Host = host;
    return pc::SaveProfileConfig(profile, saved);
  };
  if (!flag.empty()) {
    std::string host = cc::normalizeHost(flag);
    if (ErrorPtr err = save(host)) return err;
    return host;
  }
  if (!configuration.Host.empty()) return configuration.Host;
  if (cc::prompts().interactive()) {
    auto host = cc::prompts().host();
    if (!host.ok()) return host.error();
    if (ErrorPtr err = save(*host)) return err;
    out << "\n  ✓ Host configured: " << *host << "\n\n";
    return *host;
  }
  return ErrorPtr(pe::NewClientError(pe::CodeHostNotConfigured, session::kHostNotConfiguredMessage)
                      ->WithSuggestion(session::hostNotConfiguredSuggestion()));
}

// Returns an error only when the identity cannot be determined. A missing, rejected or uncheckable
// token is a normal result with `Authenticated` false and a reason.
Result<StatusResult> buildStatusResult(const ContextPtr& ctx, const std::string& profile,
                                       const TokenCheck& check) {
  identity::ResolvedIdentity id;
  // An identity already placed in the context wins over the profile's configuration, which is then
  // not loaded at all.
  if (auto given = ctx ? ctx->Value(identity::cliIdentityContextKey) : nullptr) {
    id = *given;
  } else {
    auto configuration = pc::LoadConfig(profile);
    if (!configuration.ok()) return configuration.error();
    auto resolved = identity::ResolveCLIIdentity(ctx, profile, *configuration);
    if (!resolved.ok()) return resolved.error();
    id = *resolved;
  }
  StatusResult result;
  if (!id.Host.empty()) result.Host = id.Host;
  if (id.Token.empty()) {
    result.Reason = kReasonNoToken;
    // A stored login that was refused or could not be used says why, and how to fix it.
    if (!id.StoredTokenProblem.empty()) result.Reason += ": " + id.StoredTokenProblem;
    return result;
  }
  // The check is passed in as a function, so this logic runs without a network when another check
  // is given. An empty string is its sign of success.
  result.Reason = check(ctx, id);
  if (!result.Reason.empty()) return result;
  result.Authenticated = true;
  // An expiry is known only for a token from the store. A failed load or an `ExpiresAt` of zero
  // leaves the minutes unset, and the token still counts as authenticated because the check
  // passed.
  if (id.Source == identity::IdentitySource::Store && id.Store) {
    auto stored = id.Store->Load();
    if (stored.ok() && *stored && (*stored)->ExpiresAt > 0) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      // `ExpiresAt` is in milliseconds since the epoch, and the division drops partial minutes:
      // 150000 ms left gives 2, 59000 ms gives 0. A time in the past is reported as 0, not as a
      // negative number.
      const std::int64_t left = ((*stored)->ExpiresAt - now) / 60000;
      result.ExpiresInMinutes = left < 0 ? 0 : left;
    }
  }
  return result;
}

std::string verifyTokenViaListTools(const ContextPtr& ctx,
                                    const identity::ResolvedIdentity& identity) {
  auto client =
      app::NewMCPClientFromIdentity({mcpclient::WithHTTPClient(pa::HTTPClient(ctx))}, identity);
  if (!client) return kReasonNoToken;
  return verifyMCPClient(ctx, *client);
}

// Listing the tools is a read that needs a valid token, so its success is proof enough. Any
// failure other than an unauthorized answer is put under the unreachable prefix with its own text;
// `runStatus` and `renderStatus` both depend on that prefix.
std::string verifyMCPClient(const ContextPtr& ctx, const mcpclient::Client& client) {
  auto tools = client.ListTools(ctx);
  if (tools.ok()) return "";
  if (pe::IsUnauthorized(tools.error())) return kReasonRejected;
  return std::string(kReasonUnreachable) + ": " + tools.error()->Error();
}

void renderStatus(const StatusResult& result, const std::string& profile,
                  const std::string& format, std::ostream& out, std::ostream& err) {
  // An empty format counts as JSON. Formats not listed here fall through to the plain text below.
  if (format.empty() || format == "json" || format == "ndjson") {
    jv::Object o;  // a map: its keys print in ascending order
    o.set("authenticated", result.Authenticated);
    o.set("host", result.Host ? jv::Value(*result.Host) : jv::Value(nullptr));
    // The key is present only for a working token, and null then means that the expiry is unknown.
    if (result.Authenticated)
      o.set("expires_in_minutes", result.ExpiresInMinutes
                                      ? jv::Value::Int(*result.ExpiresInMinutes)
                                      : jv::Value(nullptr));
    if (!result.Reason.empty()) o.set("reason", result.Reason);
    auto rendered = cc::renderPayload(o, format);
    if (!rendered.ok()) {
      err << rendered.error()->Error() << '\n';
      return;
    }
    out << *rendered << '\n';
    return;
  }
  std::string status;
  const std::string unreachable = std::string(kReasonUnreachable) + ": ";
  if (result.Authenticated) {
    if (!result.ExpiresInMinutes)
      status = "✓ Authenticated";
    else if (*result.ExpiresInMinutes > 0)
      status = "✓ Authenticated (" + std::to_string(*result.ExpiresInMinutes) +
               " minutes remaining)";
    else
      status = "✗ Token expired";
  } else if (result.Reason == kReasonRejected) {
    status = "✗ Token rejected by server";
  } else if (startsWith(result.Reason, kReasonUnreachable)) {
    // Cuts the prefix so that it is not shown twice: "server unreachable: timeout" becomes "Server
    // unreachable: timeout". A bare prefix leaves an empty remainder.
    status = "✗ Server unreachable: " + (startsWith(result.Reason, unreachable)
                                             ? result.Reason.substr(unreachable.size())
                                             : result.Reason.substr(std::string(kReasonUnreachable).size()));
  } else if (startsWith(result.Reason, std::string(kReasonNoToken) + ": ")) {
    // The extra 2 skips the colon and the space that `buildStatusResult` puts before the stored
    // token's problem.
    status = "✗ Not authenticated: " + result.Reason.substr(std::string(kReasonNoToken).size() + 2);
  } else {
    status = "✗ Not authenticated";
  }
  // The reason of an unreachable server carries the server's text.
  out << fo::TerminalSafe("  Profile: " + profile +
                          (result.Host ? "\n  Host:    " + *result.Host : "") +
                          "\n  Status:  " + status)
      << '\n';
}

// Builds a new tree at each call and hands it to the caller. The root has no run function of its
// own; the work is in the three subcommands.
std::unique_ptr<cli::Command> NewAuthCmd() {
  auto root = std::make_unique<cli::Command>("auth");
  root->short_help = "Manage authentication";
  root->add_command(newLoginCmd());
  auto logout = std::make_unique<cli::Command>("logout");
  logout->short_help = "Log out";
  logout->args = cli::no_args();
  logout->run = runLogout;
  root->add_command(std::move(logout));
  root->add_command(newStatusCmd());
  return root;
}

}  // namespace vossel::product::commands::auth
