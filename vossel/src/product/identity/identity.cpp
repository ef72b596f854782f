// Identity resolution: configuration and environment, the stored token bound to its host, the
// credential providers on bounded tasks, and the small header and context helpers.
#include "product/identity/identity.hpp"

#include <cstdlib>

#include "extension/runtime/bounded_task.hpp"
#include "extension/runtime/failure.hpp"
#include "framework/errors/quote.hpp"
#include "product/auth/oauth.hpp"

namespace vossel::product::identity {
namespace {

namespace fe = framework::errors;
namespace cred = extension::credential;
using framework::context::Context;

// Works out which host, headers and token a call uses, and records where the token came from.
// Configuration is expanded, overridden by environment variables and checked first; the stored
// login is consulted only when that leaves no token. The command-line path puts the registered
// credential providers around this: one pass may choose the profile and host, a second may supply
// a token that outranks the others. Each provider call runs on its own task under a time limit,
// and its failure ends the resolution. Trouble with the stored login is instead noted in the
// identity, which is still returned.
constexpr size_t kMaxTokenSourceLabel = 64;

// Unset and empty variables look the same to callers, so an empty variable does not override the
// configuration.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A host in the form two spellings of one host share: cleaned, lower case, without the
// default HTTPS port.
std::string ComparableHost(const std::string& host) {
  std::string h = Lower(config::sanitizeHost(host));
  // The length test avoids underflow in the subtraction and keeps a bare ":443" from becoming
  // empty. "example.com:443" loses its port, while "example.com:8443" ends in "8443" and stays
  // whole.
  if (h.size() > 4 && h.compare(h.size() - 4, 4, ":443") == 0) h.resize(h.size() - 4);
  return h;
}

// The expanded configuration travels with the identity because attaching a stored token later
// needs its headers.
struct BaseIdentity {
  ResolvedIdentity identity;
  config::VosselConfig expanded;
};

// The settings that become request headers, checked where they are read so that the error can
// name them: a line break or NUL in a value (a token pasted from a file with CRLF line ends, say)
// would end the header and start one of its own. The HTTP layer refuses such headers whatever
// their source; this only says which setting to mend.
ErrorPtr CheckHeaderSettings(const ResolvedIdentity& id) {
  // Uses the same non-empty test as ResolveBase, so the error names the place the value really
  // came from.
  auto label = [](const char* env, const char* key) {
    return Env(env).empty() ? "config field " + std::string(key) : std::string(env);
  };
  auto value_error = [](const std::string& setting) {
    return fe::Plain(setting +
                     " holds a line break or NUL character, which an HTTP header cannot carry");
  };
  auto bad_value = [](const std::string& v) {
    // The explicit length of 3 keeps the NUL in the search set; without it the view would end
    // before that character.
    return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  };
  if (bad_value(id.Token)) {
    // The token's origin was already recorded by ResolveBase, so Source decides here. The message
    // names only the setting and never shows the token.
    return value_error(id.Source == IdentitySource::Env
                           ? std::string("VOSSEL_USER_ACCESS_TOKEN")
                           : "config field " + std::string(config::kKeyAccessToken));
  }
  if (!id.AccessTokenHeader.empty() && !validHTTPHeaderName(id.AccessTokenHeader)) {
    return fe::Plain(label("VOSSEL_ACCESS_TOKEN_HEADER", config::kKeyAccessTokenHeader) + " " +
                     fe::Quote(id.AccessTokenHeader) + " is not a valid HTTP header name");
  }
  if (bad_value(id.UserAgentCaller))
    return value_error(label("VOSSEL_USER_AGENT", config::kKeyUserAgent));
  for (const auto& [name, value] : id.Headers) {
    if (!validHTTPHeaderName(name)) {
      return fe::Plain("config field " + std::string(config::kKeyHeaders) + ": " + fe::Quote(name) +
                       " is not a valid HTTP header name");
    }
    if (bad_value(value))
      return value_error("config field " + std::string(config::kKeyHeaders) + "." + name);
  }
  return nullptr;
}

// Merges in a fixed order: configuration first, then environment overrides, then host cleaning and
// the header check, so that the last two see the final values. An empty Token on success is the
// callers' sign that neither source had one.
Result<BaseIdentity> ResolveBase(const config::VosselConfig& configuration) {
  auto expanded = configuration.ExpandEnv();
  if (!expanded.ok()) return expanded.error();
  ResolvedIdentity id;
  id.Host = expanded->Host;
  id.Headers = expanded->Headers;
  id.AccessTokenHeader = expanded->AccessTokenHeader;
  id.UserAgentCaller = expanded->UserAgent;
  if (std::string v = Env("VOSSEL_HOST"); !v.empty()) id.Host = v;
  if (std::string v = Env("VOSSEL_ACCESS_TOKEN_HEADER"); !v.empty()) id.AccessTokenHeader = v;
  if (std::string v = Env("VOSSEL_USER_AGENT"); !v.empty()) id.UserAgentCaller = v;
  id.Host = config::sanitizeHost(id.Host);
  if (std::string v = Env("VOSSEL_USER_ACCESS_TOKEN"); !v.empty()) {
    id.Token = v;
    id.Source = IdentitySource::Env;
  } else if (!expanded->AccessToken.empty()) {
    id.Token = expanded->AccessToken;
    id.Source = IdentitySource::Config;
  }
  if (ErrorPtr err = CheckHeaderSettings(id)) return err;
  return BaseIdentity{std::move(id), std::move(*expanded)};
}

// "credential provider %q <what>: %w", the provider's failure behind a guard.
ErrorPtr ProviderFailure(const std::string& name, const char* what, const ErrorPtr& cause) {
  return fe::Wrap("credential provider " + fe::Quote(name) + " " + what + ": " +
                      fe::SafeMessage(cause, "<nil>"),
                  fe::GuardCause(cause));
}

// Runs one provider call on its own task under the credential time-out.
template <class T, class Call>
Result<std::optional<T>> CallProvider(const ContextPtr& ctx, const std::string& name,
                                      const char* what, Call call) {
  auto [bounded, cancel] = withCredentialTimeout(ctx);
  using Answer = std::pair<std::optional<T>, ErrorPtr>;
  // The lambda holds its own copies of the call and the context, so it does not depend on this
  // frame should the task run on after the wait has ended.
  auto answer = extension::runtime::run_bounded<Answer>(bounded, [call, bounded = bounded]() {
    try {
      return call(bounded);
    } catch (...) {
      // An exception becomes the error half of the answer, so a throwing provider is reported like
      // one that returned an error.
      return Answer{std::nullopt, credentialPanicCause(std::current_exception())};
    }
  });
  // Read before cancel(), which ends the context itself and could hide whether a time-out or the
  // caller stopped the wait.
  ErrorPtr ended = bounded->Err();
  cancel();
  // No answer means the wait ended first; if the context gives no reason, it is reported as a
  // cancellation.
  if (!answer) return ProviderFailure(name, what, ended ? ended : framework::context::Canceled());
  if (answer->second) return ProviderFailure(name, what, answer->second);
  // May be empty without being an error: the provider has nothing to offer and the caller asks the
  // next one.
  return std::move(answer->first);
}

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Reduces a provider's free text to a short label of fixed characters. "vault-1" passes, "Vault"
// becomes "<invalid>" because of its capital, and 64 bytes are accepted but 65 are not.
std::string TokenSourceLabel(const std::string& source) {
  if (source.empty()) return "extension";
  if (source.size() > kMaxTokenSourceLabel) return "<invalid>";
  for (char c : source) {
    if (!IsLabelChar(c)) return "<invalid>";
  }
  return source;
}

}  // namespace

std::string String(IdentitySource source) {
  switch (source) {
#define VOSSEL_SOURCE_TEXT(name, value, text) \
  case IdentitySource::name:                  \
    return text;
    // The cases are generated from the source list, so a new entry there gets its text here
    // without further change. A value outside the list falls through to "unset".
    VOSSEL_IDENTITY_SOURCES(VOSSEL_SOURCE_TEXT)
#undef VOSSEL_SOURCE_TEXT
  }
  return "unset";
}

std::string cliConfigResolutionError::Error() const {
  return cause_ ? fe::SafeMessage(cause_, "") : std::string();
}

// ---- Configuration, environment and the token store ----------------------------------------

namespace {

constexpr const char* kStoreRefused = "the stored login was not read: ";
constexpr const char* kStoredLoginExpired =
    "the stored login has expired and cannot be refreshed; log in again";

}  // namespace

// For callers that must not touch the token store; success may therefore come with an empty Token.
Result<ResolvedIdentity> resolveIdentityWithoutStore(const config::VosselConfig& configuration) {
  auto base = ResolveBase(configuration);
  if (!base.ok()) return base.error();
  return std::move(base->identity);
}

bool storedTokenMatchesHost(const std::string& token_host, const std::string& host) {
  // A token without a recorded host matches any host. Otherwise spelling differences such as case
  // or ":443" do not matter.
  return token_host.empty() || ComparableHost(token_host) == ComparableHost(host);
}

// Has no error result: the identity comes back with a token, with StoredTokenProblem, with
// WithheldTokenHost, or unchanged when nothing is stored. identity.Host must be final before the
// call, because the stored token is matched and refreshed against it.
ResolvedIdentity attachStoredToken(const std::string& profile, net::ClientPtr http_client,
                                   ResolvedIdentity identity,
                                   const config::VosselConfig& expanded) {
  auto store = auth::CreateTokenStore(profile);
  if (!store.ok()) {
    identity.StoredTokenProblem = store.error()->Error();
    return identity;
  }
  // The stored token is looked at before the manager may refresh it: a token issued by another
  // host is neither sent to this one nor refreshed against it.
  auto stored = (*store)->Load();
  if (!stored.ok()) {
    identity.StoredTokenProblem = kStoreRefused + stored.error()->Error();
    return identity;
  }
  if (!stored->has_value()) return identity;
  if (!storedTokenMatchesHost((*stored)->Host, identity.Host)) {
    identity.WithheldTokenHost = (*stored)->Host;
    return identity;
  }
  auto manager = std::make_shared<auth::TokenManager>();
  manager->Store = *store;
  manager->Host = identity.Host;
  manager->Headers = headerMapToHTTP(expanded.Headers);
  manager->httpClient = std::move(http_client);
  auto token = manager->GetToken();
  if (!token.ok()) {
    identity.StoredTokenProblem = token.error()->Error();
    return identity;
  }
  // An empty token without an error is treated as a login that can no longer be refreshed.
  if (token->empty()) {
    identity.StoredTokenProblem = kStoredLoginExpired;
    return identity;
  }
  // These four are set together and only once a token is in hand, so an identity that failed
  // earlier carries no manager or store.
  identity.Token = *token;
  identity.Source = IdentitySource::Store;
  identity.TokenManager = std::move(manager);
  identity.Store = *store;
  return identity;
}

Result<ResolvedIdentity> ResolveIdentity(const config::VosselConfig& configuration,
                                         const std::string& profile) {
  auto base = ResolveBase(configuration);
  if (!base.ok()) return base.error();
  ResolvedIdentity id = std::move(base->identity);
  // A token from the environment or configuration keeps the store from being opened at all.
  if (id.Token.empty()) id = attachStoredToken(profile, nullptr, std::move(id), base->expanded);
  id.ProfileName = profile;
  return id;
}

// ---- Credential providers
// ------------------------------------------------------------------------

std::pair<ContextPtr, framework::context::CancelFunc> withCredentialTimeout(const ContextPtr& ctx) {
  // A null context is replaced so that the deadline can be queried.
  ContextPtr parent = ctx ? ctx : Context::Background();
  // A parent that ends sooner, or at the same moment, keeps its own deadline and only gains a
  // cancel function; otherwise the credential limit applies.
  if (auto deadline = parent->Deadline();
      deadline && *deadline - framework::context::Clock::now() <= kCredentialTimeout) {
    return Context::WithCancel(parent);
  }
  return Context::WithTimeout(parent, kCredentialTimeout);
}

ErrorPtr credentialPanicCause(std::exception_ptr thrown) {
  ErrorPtr cause = extension::runtime::panic_cause(std::move(thrown));
  // A recovered panic is unwrapped and its cause put into the credential error type; other causes
  // pass through unchanged.
  if (auto recovered = fe::SafeAs<extension::runtime::RecoveredPanicError>(cause)) {
    return std::make_shared<credentialPanicError>(recovered->cause);
  }
  return cause;
}

Result<std::optional<cred::Account>> resolveExtensionAccount(const ContextPtr& ctx,
                                                             const std::string& name,
                                                             const cred::ProviderPtr& provider) {
  return CallProvider<cred::Account>(ctx, name, "resolve account", [provider](ContextPtr c) {
    return provider->resolve_account(c);
  });
}

Result<std::optional<cred::Token>> resolveExtensionToken(const ContextPtr& ctx,
                                                         const std::string& name,
                                                         const cred::ProviderPtr& provider,
                                                         const std::string& host,
                                                         const std::string& profile) {
  // Built here and captured by value, so the task does not use the host and profile references.
  cred::TokenSpec request{host, profile};
  return CallProvider<cred::Token>(ctx, name, "resolve token", [provider, request](ContextPtr c) {
    return provider->resolve_token(c, request);
  });
}

// Asks the providers twice. The first account found fixes profile and host, then the token search
// starts again from the first provider, so account and token may come from different ones. A
// provider that fails ends the resolution; one that has nothing is passed over.
Result<ResolvedIdentity> ResolveCLIIdentity(const ContextPtr& ctx, const std::string& profile_in,
                                            const config::VosselConfig& configuration) {
  if (ErrorPtr err = cred::validate()) return err;
  std::vector<cred::Registration> providers = cred::registrations();

  std::string profile = profile_in;
  config::VosselConfig chosen = configuration;
  // Held back instead of returned, because a provider may still supply both host and token and
  // make the configuration unnecessary.
  ErrorPtr config_err;
  std::string account_host, account_provider;
  for (const cred::Registration& r : providers) {
    auto account = resolveExtensionAccount(ctx, r.name, r.provider);
    if (!account.ok()) return account.error();
    if (!account->has_value()) continue;
    if (!(*account)->profile_name.empty()) {
      profile = (*account)->profile_name;
      // The account's profile replaces the configuration passed in. If loading fails, ResolveBase
      // is skipped and the base identity stays empty.
      auto loaded = config::LoadConfig(profile);
      if (loaded.ok()) {
        chosen = *loaded;
      } else {
        config_err = loaded.error();
      }
    }
    if (!(*account)->host.empty()) account_host = config::sanitizeHost((*account)->host);
    account_provider = r.name;
    break;
  }

  BaseIdentity base;
  if (!config_err) {
    auto resolved = ResolveBase(chosen);
    if (resolved.ok()) {
      base = std::move(*resolved);
    } else {
      config_err = resolved.error();
    }
  }
  ResolvedIdentity& id = base.identity;
  // Outranks environment and configuration, and must be set before the token pass, which asks for
  // a token for this host.
  if (!account_host.empty()) id.Host = account_host;
  id.CredentialProvider = account_provider;

  bool extension_token = false;
  for (const cred::Registration& r : providers) {
    auto token = resolveExtensionToken(ctx, r.name, r.provider, id.Host, profile);
    if (!token.ok()) return token.error();
    if (!token->has_value()) continue;
    const cred::Token& t = **token;
    // An empty value is an error, not "nothing to offer", so a faulty provider does not quietly
    // hand over to the next source.
    if (t.value.empty()) {
      return fe::Plain("credential provider " + fe::Quote(r.name) + " returned an empty token");
    }
    id.Token = t.value;
    id.Source = IdentitySource::Extension;
    id.TokenManager = nullptr;
    id.Store = nullptr;
    id.CredentialProvider = r.name;
    id.CredentialTokenSource = TokenSourceLabel(t.source);
    // Both forms mean the standard header, so a custom name left from configuration or environment
    // is cleared; otherwise the provider's token would go out under that name.
    if (t.header.empty() || Lower(t.header) == "authorization") {
      id.AccessTokenHeader.clear();
    } else if (validHTTPHeaderName(t.header)) {
      id.AccessTokenHeader = t.header;
    } else {
      return fe::Plain("credential provider " + fe::Quote(r.name) +
                       " returned an invalid token header");
    }
    extension_token = true;
    break;
  }

  // A configuration error is forgiven only when a provider gave a token and a host is known. With
  // a token but no host, the original error is returned.
  if (config_err && !(extension_token && !id.Host.empty())) {
    return std::make_shared<cliConfigResolutionError>(config_err);
  }
  // The store comes last, after provider, environment and configuration. The host is final here,
  // as the host match requires.
  if (!extension_token && id.Token.empty()) {
    id = attachStoredToken(profile, auth::HTTPClient(ctx), std::move(id), base.expanded);
  }
  // The profile may have been replaced by the provider's account, so it is recorded at the end.
  id.ProfileName = profile;
  // id is a reference into base, so without the explicit move the return would copy it.
  return std::move(id);
}

// ---- Helpers
// ---------------------------------------------------------------------------------------

bool validHTTPHeaderName(const std::string& name) { return net::Header::valid_name(name); }

net::Header headerMapToHTTP(const std::map<std::string, std::string>& headers) {
  net::Header out;
  // Names are put in canonical form here because the map's keys keep the spelling used in the
  // configuration.
  for (const auto& [name, value] : headers) out.set(net::Header::canonical(name), value);
  return out;
}

std::optional<std::string> cliProfileFromContext(const ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  auto profile = ctx->Value(cliProfileContextKey);
  // A missing context, a missing value and an empty profile all give none, so a returned profile
  // is never empty.
  if (!profile || profile->empty()) return std::nullopt;
  return *profile;
}

}  // namespace vossel::product::identity
