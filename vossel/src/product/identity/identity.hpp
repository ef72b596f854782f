// Identity resolution: the host, headers, token and token header of one run, from the credential
// providers, the environment (VOSSEL_HOST, VOSSEL_USER_ACCESS_TOKEN, VOSSEL_ACCESS_TOKEN_HEADER,
// VOSSEL_USER_AGENT), the profile's configuration and the token store, with the token's source
// recorded.
//
// Precedence: host from a provider's account, then VOSSEL_HOST, then the profile; token from a
// provider, then VOSSEL_USER_ACCESS_TOKEN, then the profile's `user_access_token`, then the
// token store.
//
// A stored token belongs to the host it was issued by. When the resolved host is another one
// (after --host, VOSSEL_HOST or a changed `host`), the stored token is neither sent nor
// refreshed there: the identity carries no token, and `WithheldTokenHost` names the host the
// stored login is for, so the session asks for a new login.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "extension/credential.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "net/client.hpp"
#include "net/http.hpp"
#include "product/auth/token_manager.hpp"
#include "product/auth/token_store.hpp"
#include "product/config/config.hpp"

namespace vossel::product::identity {

using framework::context::ContextPtr;
using framework::errors::ErrorPtr;
using framework::errors::Result;

// Token sources: enumerator, value, text.
#define VOSSEL_IDENTITY_SOURCES(X) \
  X(Unset, 0, "unset")             \
  X(Env, 1, "env")                 \
  X(Config, 2, "config")           \
  X(Store, 3, "store")             \
  X(Extension, 4, "extension")

enum class IdentitySource : int {
#define VOSSEL_SOURCE_ENUM(name, value, text) name = value,
  VOSSEL_IDENTITY_SOURCES(VOSSEL_SOURCE_ENUM)
#undef VOSSEL_SOURCE_ENUM
};

/// The source's text; "unset" for any value outside the list.
[[nodiscard]] std::string String(IdentitySource source);

/// Who the caller of one run is. Copied by value; manager and store are shared.
struct ResolvedIdentity {
  /// Cleaned by `sanitizeHost`.
  std::string Host;
  /// The profile's extra headers after expansion, names as configured.
  std::map<std::string, std::string> Headers;
  /// Empty when none was found.
  std::string Token;
  IdentitySource Source = IdentitySource::Unset;
  std::string ProfileName;
  /// Empty: the standard bearer authorization header.
  std::string AccessTokenHeader;
  std::string UserAgentCaller;
  /// Set only when an MCP client is built for the identity.
  std::string MCPUserAgent;
  /// Present for source `store` only.
  std::shared_ptr<auth::TokenManager> TokenManager;
  auth::TokenStorePtr Store;
  /// The provider that supplied the account or the token.
  std::string CredentialProvider;
  /// The provider's cleaned label of the token's origin (source `extension` only).
  std::string CredentialTokenSource;
  /// The host of a stored login that was not used because the run's host is another one.
  std::string WithheldTokenHost;
  /// Why the token store gave no token although it may hold one: a refused folder or file
  /// (with its fix), a refresh-lock problem (the lock's own text), or an expired login that
  /// cannot be refreshed. Empty when the store simply holds nothing.
  std::string StoredTokenProblem;
};

/// A profile configuration that could not be resolved; its text is the cause's.
class cliConfigResolutionError final : public framework::errors::ErrorValue {
 public:
  explicit cliConfigResolutionError(ErrorPtr cause) : cause_(std::move(cause)) {}
  std::string Error() const override;
  ErrorPtr Unwrap() const override { return framework::errors::GuardCause(cause_); }

 private:
  ErrorPtr cause_;
};

/// A provider call that threw an error value: "credential callback panicked with an error".
class credentialPanicError final : public framework::errors::ErrorValue {
 public:
  explicit credentialPanicError(ErrorPtr cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return "credential callback panicked with an error"; }
  ErrorPtr Unwrap() const override { return framework::errors::GuardCause(cause_); }

 private:
  ErrorPtr cause_;
};

/// The identity from the expanded configuration and the environment alone (no profile name);
/// the expansion's error otherwise.
[[nodiscard]] Result<ResolvedIdentity> resolveIdentityWithoutStore(
    const config::VosselConfig& config);

/// The identity with the profile's stored token when there is one for the identity's host
/// (source `store`, with manager and store); refreshes use `http_client` (none: the default).
[[nodiscard]] ResolvedIdentity attachStoredToken(const std::string& profile,
                                                 net::ClientPtr http_client,
                                                 ResolvedIdentity identity,
                                                 const config::VosselConfig& expanded);

/// Configuration, environment and token store; no credential provider is asked.
[[nodiscard]] Result<ResolvedIdentity> ResolveIdentity(const config::VosselConfig& config,
                                                       const std::string& profile);

/// The full resolution: the credential providers first, then as `ResolveIdentity`, with the
/// context's HTTP client for refreshes. An unresolvable configuration fails with a
/// `cliConfigResolutionError` unless a provider supplied both a token and (with the rest) a host.
[[nodiscard]] Result<ResolvedIdentity> ResolveCLIIdentity(const ContextPtr& ctx,
                                                          const std::string& profile,
                                                          const config::VosselConfig& config);

/// How long one provider call may take.
inline constexpr std::chrono::seconds kCredentialTimeout{30};

/// A context that ends within `kCredentialTimeout`, or at the caller's earlier deadline.
[[nodiscard]] std::pair<ContextPtr, framework::context::CancelFunc> withCredentialTimeout(
    const ContextPtr& ctx);

/// One provider's account, asked on a task of its own under `withCredentialTimeout`.
[[nodiscard]] Result<std::optional<extension::credential::Account>> resolveExtensionAccount(
    const ContextPtr& ctx, const std::string& name,
    const extension::credential::ProviderPtr& provider);
/// One provider's token for `host` and `profile`, likewise.
[[nodiscard]] Result<std::optional<extension::credential::Token>> resolveExtensionToken(
    const ContextPtr& ctx, const std::string& name,
    const extension::credential::ProviderPtr& provider, const std::string& host,
    const std::string& profile);

/// What a throw inside a provider call becomes: an error value a `credentialPanicError` around
/// it, any other value "panic: %v".
[[nodiscard]] ErrorPtr credentialPanicCause(std::exception_ptr thrown);

/// Whether `name` is a valid HTTP header name (token characters only, not empty).
[[nodiscard]] bool validHTTPHeaderName(const std::string& name);

/// The headers under their canonical names; an empty header set for an empty map.
[[nodiscard]] net::Header headerMapToHTTP(const std::map<std::string, std::string>& headers);

/// Context keys of a command's context: the run's profile and its start-up identity.
inline constexpr framework::context::Key<std::string> cliProfileContextKey{};
inline constexpr framework::context::Key<ResolvedIdentity> cliIdentityContextKey{};

/// The profile stored under `cliProfileContextKey`, when a non-empty one is there.
[[nodiscard]] std::optional<std::string> cliProfileFromContext(const ContextPtr& ctx);

/// Whether a stored token issued by `token_host` may be sent to `host`: yes when the token
/// records no host (stored before hosts were recorded) or the two name the same host.
[[nodiscard]] bool storedTokenMatchesHost(const std::string& token_host, const std::string& host);

}  // namespace vossel::product::identity
