// The token manager: hands out a profile's stored access token, refreshes it under the store's
// cross-process refresh lock when it expired or the service rejected it, and clears it only
// while it is still the current one. It keeps no token in memory: every call loads the store.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "net/http.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::auth {

/// Built directly by its users. Several tasks may use one manager at once.
struct TokenManager {
  TokenStorePtr Store;
  /// The service host as used in the discovery URL (host name, optionally with a port).
  std::string Host;
  /// The profile's extra headers, sent with every OAuth request of a refresh.
  net::Header Headers;
  /// The client for refresh requests; none means the default client.
  net::ClientPtr httpClient;
  /// Where the refresh warning goes; none means standard error.
  std::ostream* warnings = nullptr;

  /// The access token; empty with no error when no usable token is stored.
  [[nodiscard]] Result<std::string> GetToken() const;
  /// The refreshed token, or none when `token` cannot be refreshed.
  [[nodiscard]] Result<std::optional<TokenData>> RefreshToken(const TokenData& token) const;
  /// A forced refresh after the service rejected the token.
  [[nodiscard]] ErrorPtr TryRefresh() const;
  [[nodiscard]] ErrorPtr SaveToken(const TokenData& token) const;
  [[nodiscard]] ErrorPtr ClearToken() const;
  /// Clears the store when it still holds `access_token`; true when it cleared.
  [[nodiscard]] Result<bool> ClearTokenIfCurrent(const std::string& access_token) const;
  /// Whether `GetToken` gives a token (false with its error when it fails).
  [[nodiscard]] Result<bool> IsAuthenticated() const;
  /// Sets `httpClient` and returns this manager.
  TokenManager& WithHTTPClient(net::ClientPtr client);

 private:
  ErrorPtr withRefreshLock(const RefreshFn& fn) const;
  void persistRefreshedToken(const TokenData& token) const;
};

/// The refresh lock could not be had (held too long, or something not ours in its place); its
/// text is the lock's own, which says what to do.
class RefreshLockError final : public framework::errors::ErrorValue {
 public:
  explicit RefreshLockError(ErrorPtr cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return cause_ ? cause_->Error() : std::string(); }
  ErrorPtr Unwrap() const override { return cause_; }

 private:
  ErrorPtr cause_;
};

/// Whether the token has expired: `ExpiresAt` set and before the current millisecond.
[[nodiscard]] bool IsExpired(const TokenData& token);

}  // namespace vossel::product::auth
