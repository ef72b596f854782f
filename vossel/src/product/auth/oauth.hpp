// OAuth operations shared by the logins and the token refresh: the HTTP client a context
// carries, authorization-server metadata discovery, dynamic client registration, PKCE values,
// the token-endpoint exchange and the expiry instant of `expires_in`.
//
// Requests take their client from the context (`HTTPClient`) and are bound to that context.
// Extra headers: only the first map of the list is used.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "net/client.hpp"
#include "net/http.hpp"

namespace vossel::product::auth {

using framework::context::Context;
using framework::context::ContextPtr;
using framework::errors::ErrorPtr;
using framework::errors::Result;
using ExtraHeaders = std::vector<net::Header>;
/// A form: names (sorted) with their values in order.
using Form = std::map<std::string, std::vector<std::string>>;

struct OAuthMetadata {
  std::string Issuer;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string RegistrationEndpoint;
  /// Empty when the service has no device flow.
  std::string DeviceAuthEndpoint;
  std::vector<std::string> ResponseTypes;
  std::vector<std::string> GrantTypes;
  std::vector<std::string> CodeChallengeMethods;
};

struct ClientCredentials {
  std::string ClientID;
  /// Kept, never sent.
  std::string ClientSecret;
};

/// The token endpoint's answer.
struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;
};

/// A context that carries `client` (unchanged context without one; none means background).
[[nodiscard]] ContextPtr WithHTTPClient(const ContextPtr& ctx, net::ClientPtr client);
/// The client the context carries, else the default client.
[[nodiscard]] net::ClientPtr HTTPClient(const ContextPtr& ctx);

/// Adds the first map's values after those the request has (nothing is replaced).
void applyHeaders(net::Request& request, const ExtraHeaders& headers);

/// The metadata at "https://<host>/.well-known/oauth-authorization-server", checked: issuer,
/// authorization, token and registration endpoints must all begin with "https://".
[[nodiscard]] Result<OAuthMetadata> FetchOAuthMetadata(const ContextPtr& ctx,
                                                       const std::string& host,
                                                       const ExtraHeaders& headers = {});

/// "user@host (os/arch)", or "vossel-cli (os/arch)" when neither name is known.
[[nodiscard]] std::string getClientName();
/// `getClientName` from the given names (either may be empty).
[[nodiscard]] std::string clientNameFor(const std::string& user, const std::string& host);

/// Registers a public client: for the browser login with `redirect_uri`, for the device flow
/// without one. Accepts the flat answer and the one wrapped in `data`.
[[nodiscard]] Result<ClientCredentials> RegisterClient(const ContextPtr& ctx,
                                                       const std::string& endpoint,
                                                       const std::string& redirect_uri,
                                                       const ExtraHeaders& headers = {});

/// 32 random bytes as unpadded base64url (43 characters).
[[nodiscard]] std::string GenerateCodeVerifier();
/// The S256 challenge of `verifier`: unpadded base64url of its SHA-256 digest.
[[nodiscard]] std::string GenerateCodeChallenge(const std::string& verifier);

/// Posts `form` to the token endpoint and reads the token answer.
[[nodiscard]] Result<TokenResponse> exchangeToken(const ContextPtr& ctx,
                                                  const std::string& endpoint, const Form& form,
                                                  const ExtraHeaders& headers = {});

/// The longest lifetime or wait a server's `expires_in` or `interval` is taken to mean: larger
/// values (up to 2^63 - 1 may arrive) would overflow milliseconds and clock arithmetic.
inline constexpr std::int64_t kMaxLifetimeSeconds = std::int64_t{10} * 365 * 24 * 3600;
/// `seconds` clamped to `kMaxLifetimeSeconds`.
[[nodiscard]] std::int64_t clampLifetimeSeconds(std::int64_t seconds);
/// Unix milliseconds `seconds` (clamped) from now; 0 for 0 or less (no expiry).
[[nodiscard]] std::int64_t expiresAtFromSeconds(std::int64_t seconds);

/// The standard form encoding: pairs sorted by name, `+` for space, other reserved bytes %XX.
[[nodiscard]] std::string EncodeForm(const Form& form);

}  // namespace vossel::product::auth
