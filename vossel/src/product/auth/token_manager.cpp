// The token manager: stored tokens handed out, refreshed under the refresh lock, and cleared
// only while current. Every decision after taking the lock rests on a fresh load, so of several
// processes that saw the same stale token only the first refreshes it.
#include "product/auth/token_manager.hpp"

#include <chrono>
#include <iostream>
#include <memory>

#include "product/auth/oauth.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::auth {

namespace fe = framework::errors;

namespace {

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `err` must not be null, because its text is read here to build the message; it is also passed on
// as the cause.
ErrorPtr Wrapped(const std::string& prefix, const ErrorPtr& err) {
  return fe::Wrap(prefix + err->Error(), err);
}

}  // namespace

// Zero or a negative `ExpiresAt` means no expiry. The comparison is strict: a token with
// `ExpiresAt` 1000 still counts as valid at 1000 and as expired from 1001.
bool IsExpired(const TokenData& token) {
  return token.ExpiresAt > 0 && token.ExpiresAt < NowMillis();
}

// Locking is an optional ability of the store, found by the cast; with a store that lacks it, `fn`
// runs directly and unlocked.
ErrorPtr TokenManager::withRefreshLock(const RefreshFn& fn) const {
  if (auto* locker = dynamic_cast<TokenRefreshLocker*>(Store.get())) {
    return locker->WithRefreshLock(fn);
  }
  return fn();
}

// A failed save only warns, since the caller already holds a fresh token it can use; the next load
// may then still give the old record.
void TokenManager::persistRefreshedToken(const TokenData& token) const {
  if (ErrorPtr err = Store->Save(token)) {
    (warnings ? *warnings : std::cerr)
        << "warning: failed to persist refreshed token: " << err->Error() << "\n";
  }
}

// The first load takes no lock, so an unexpired token is returned without waiting for a refresh
// running elsewhere.
Result<std::string> TokenManager::GetToken() const {
  LoadResult loaded = Store->Load();
  if (!loaded.ok()) return loaded.error();
  if (!loaded->has_value()) return std::string();
  if (!IsExpired(**loaded)) return (*loaded)->AccessToken;

  std::string token;
  ErrorPtr err = withRefreshLock([&]() -> ErrorPtr {
    LoadResult again = Store->Load();
    if (!again.ok()) return again.error();
    if (!again->has_value()) return nullptr;
    if (!IsExpired(**again)) {
      token = (*again)->AccessToken;
      return nullptr;
    }
    auto refreshed = RefreshToken(**again);
    if (!refreshed.ok()) return Wrapped("refresh token: ", refreshed.error());
    // When the token cannot be refreshed, `token` stays empty, so the caller gets "no token"
    // rather than the expired one.
    if (refreshed->has_value()) token = (*refreshed)->AccessToken;
    return nullptr;
  });
  if (err) return err;
  return token;
}

// Takes no lock itself; `GetToken` and `TryRefresh` call it inside `withRefreshLock`, which also
// covers the save at its end.
Result<std::optional<TokenData>> TokenManager::RefreshToken(const TokenData& current) const {
  if (current.RefreshToken.empty() || current.ClientID.empty() || Host.empty()) {
    return std::optional<TokenData>();
  }
  ContextPtr ctx = auth::WithHTTPClient(Context::Background(), httpClient);
  ExtraHeaders headers{Headers};
  auto meta = FetchOAuthMetadata(ctx, Host, headers);
  if (!meta.ok()) return Wrapped("fetch oauth metadata: ", meta.error());
  Form form{{"grant_type", {"refresh_token"}},
            {"refresh_token", {current.RefreshToken}},
            {"client_id", {current.ClientID}}};
  auto answer = exchangeToken(ctx, meta->TokenEndpoint, form, headers);
  if (!answer.ok()) return Wrapped("token exchange: ", answer.error());
  if (answer->AccessToken.empty()) return fe::Plain("token exchange response missing access_token");
  TokenData next;
  next.AccessToken = answer->AccessToken;
  // A server may leave out the refresh token when the old one stays valid, so the old one is
  // carried over; dropping it would make the next refresh impossible.
  next.RefreshToken = answer->RefreshToken.empty() ? current.RefreshToken : answer->RefreshToken;
  next.ClientID = current.ClientID;
  next.Host = current.Host;
  // An `ExpiresIn` of 0 gives `ExpiresAt` 0, which `IsExpired` treats as no expiry; such a token
  // is then renewed only through `TryRefresh`.
  next.ExpiresAt = expiresAtFromSeconds(answer->ExpiresIn);
  persistRefreshedToken(next);
  return std::optional<TokenData>(next);
}

ErrorPtr TokenManager::TryRefresh() const {
  LoadResult loaded = Store->Load();
  if (!loaded.ok()) return Wrapped("load token: ", loaded.error());
  if (!loaded->has_value()) return fe::Plain("no token stored");
  // Snapshot from before the lock: a record that differs from it once the lock is held shows that
  // a refresh or login happened in between. `IsExpired` is not asked, as the service may reject a
  // token before its expiry.
  const TokenData seen = **loaded;
  // Tells a failure to get the lock (still false) from an error of the callback, which is returned
  // unchanged.
  bool ran = false;
  ErrorPtr err = withRefreshLock([&]() -> ErrorPtr {
    ran = true;
    LoadResult again = Store->Load();
    if (!again.ok()) return Wrapped("load token after locking: ", again.error());
    if (!again->has_value()) return fe::Plain("no token stored");
    // Someone else refreshed meanwhile: their token is the answer.
    if (!(*again)->AccessToken.empty() && **again != seen) return nullptr;
    auto refreshed = RefreshToken(**again);
    if (!refreshed.ok()) return refreshed.error();
    if (!refreshed->has_value()) return fe::Plain("token not refreshable");
    return nullptr;
  });
  // The lock itself failed (held too long, or something else in its place): its own text
  // tells what to do, where "log in again" would not help.
  if (err && !ran)
    return errors::NewClientError(errors::CodeAuthExpired,
                                  "the token was rejected and cannot be refreshed: " + err->Error())
        ->WithCause(std::make_shared<RefreshLockError>(err));
  return err;
}

ErrorPtr TokenManager::SaveToken(const TokenData& token) const { return Store->Save(token); }

ErrorPtr TokenManager::ClearToken() const { return Store->Clear(); }

Result<bool> TokenManager::ClearTokenIfCurrent(const std::string& access_token) const {
  // An empty argument would otherwise match a stored record whose access token is empty and clear
  // it.
  if (access_token.empty()) return false;
  bool cleared = false;
  ErrorPtr err = withRefreshLock([&]() -> ErrorPtr {
    LoadResult loaded = Store->Load();
    if (!loaded.ok()) return loaded.error();
    // Compared under the lock, so a late rejection of an old token does not wipe the one that
    // replaced it.
    if (!loaded->has_value() || (*loaded)->AccessToken != access_token) return nullptr;
    VOSSEL_RETURN_IF_ERROR(Store->Clear());
    cleared = true;
    return nullptr;
  });
  if (err) return err;
  return cleared;
}

// Goes through `GetToken`, so with an expired token this check may send requests and rewrite the
// store.
Result<bool> TokenManager::IsAuthenticated() const {
  auto token = GetToken();
  if (!token.ok()) return token.error();
  return !token->empty();
}

// Call this before tasks share the manager: `httpClient` is written here without a lock, and
// `RefreshToken` reads it.
TokenManager& TokenManager::WithHTTPClient(net::ClientPtr client) {
  httpClient = std::move(client);
  return *this;
}

}  // namespace vossel::product::auth
