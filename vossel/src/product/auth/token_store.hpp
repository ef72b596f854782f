// Token stores: the stored token record, the store interface, the secret-service store (through
// `secret-tool`), the encrypted file store with its cross-process refresh lock, the fallback
// store that joins the two, and the factory that makes a profile's store.
//
// Invariants: a profile name reaches a file name or a `secret-tool` argument only after
// `ValidateProfileName` accepted it; token files and `.machine-key` are written atomically with
// mode 0600 in a private folder (see `product/homedir`); `Load` of the file store reports an error
// only for a file that is not ours to read (a symbolic link, a FIFO, another user's file, a
// refused machine key); a missing or undecipherable file holds nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/error.hpp"

namespace vossel::product::auth {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// One profile's OAuth token. `ExpiresAt` is in Unix milliseconds; 0 means no known expiry.
/// `Host` is the service host the token was issued by (empty in tokens stored before it was
/// recorded): the token is sent to that host only, and refreshed there only.
struct TokenData {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresAt = 0;
  std::string ClientID;
  std::string Host{};
  bool operator==(const TokenData&) const = default;
};

/// The compact JSON of a token: `access_token` always, the other four members only when set.
[[nodiscard]] std::string MarshalTokenData(const TokenData& token);
/// The token a JSON text holds; none when the text is not a token object.
[[nodiscard]] std::optional<TokenData> ParseTokenData(std::string_view json);

/// What `Load` gives: a token, nothing (no usable token stored), or an error.
using LoadResult = Result<std::optional<TokenData>>;

/// Every store of one profile's token.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  /// Removes the stored token. Fails when a token is still stored afterwards.
  [[nodiscard]] virtual ErrorPtr Clear() = 0;
  [[nodiscard]] virtual LoadResult Load() = 0;
  /// Stores the token, replacing any earlier one.
  [[nodiscard]] virtual ErrorPtr Save(const TokenData& token) = 0;
};
using TokenStorePtr = std::shared_ptr<TokenStore>;

/// The work run under the refresh lock.
using RefreshFn = std::function<ErrorPtr()>;

/// Offered by stores that own the cross-process refresh lock; test a store for it with
/// `dynamic_cast`. The lock is not re-entrant.
class TokenRefreshLocker {
 public:
  virtual ~TokenRefreshLocker() = default;
  /// Runs `fn` while the profile's refresh lock is held and returns its error, or the lock's
  /// own error (then `fn` did not run).
  [[nodiscard]] virtual ErrorPtr WithRefreshLock(const RefreshFn& fn) = 0;
};

/// Whether a profile name is safe to put into file names and `secret-tool` arguments: letters,
/// digits, '.', '_' and '-', at most 64 characters, not starting with '.' (the empty name is the
/// default profile). Otherwise a configuration error naming the profile.
[[nodiscard]] ErrorPtr ValidateProfileName(std::string_view profile);

/// The constant parts of the file key. They must stay the same wherever the same token files
/// are to be read; the defaults are the values every earlier file was written with.
struct FileKeySettings {
  /// Appended to the key material.
  std::string suffix = "vossel-salt";
  /// Stands for the user name when `USER` is unset or empty.
  std::string fallback_user = "unknown";
  /// The defaults, overridden by `VOSSEL_TOKEN_KEY_SUFFIX` and `VOSSEL_TOKEN_KEY_FALLBACK_USER`
  /// when those are set and not empty.
  [[nodiscard]] static FileKeySettings FromEnvironment();
};

/// The timing of the refresh lock.
struct RefreshLockTiming {
  /// How long a live holder is waited for.
  std::chrono::milliseconds wait{30'000};
  /// The pause between two attempts.
  std::chrono::milliseconds retry{50};
  /// A lock file not modified for longer than this is taken over.
  std::chrono::seconds stale_after{600};
};

/// The encrypted token file of one profile (AES-256-GCM, key by PBKDF2-HMAC-SHA-256) and the
/// refresh lock beside it.
class FileStore final : public TokenStore, public TokenRefreshLocker {
 public:
  /// Prefer `NewFileStore`, which checks the profile name.
  FileStore(std::string dir, std::string filename, FileKeySettings key = FileKeySettings{});

  [[nodiscard]] ErrorPtr Clear() override;
  [[nodiscard]] LoadResult Load() override;
  [[nodiscard]] ErrorPtr Save(const TokenData& token) override;
  [[nodiscard]] ErrorPtr WithRefreshLock(const RefreshFn& fn) override;

  [[nodiscard]] std::string filePath() const;
  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] const std::string& filename() const { return filename_; }
  void set_lock_timing(RefreshLockTiming timing) { lock_timing_ = timing; }

 private:
  std::string dir_;
  std::string filename_;
  FileKeySettings key_;
  RefreshLockTiming lock_timing_;
};

/// The file store of `profile` in `dir` (empty: `defaultConfigDir()`): `credentials.enc` for
/// the empty profile and "default", else `credentials-<profile>.enc`. Refuses an unsafe name.
[[nodiscard]] Result<std::shared_ptr<FileStore>> NewFileStore(const std::string& dir,
                                                              const std::string& profile);

/// `$HOME/.vossel` (the user database's home when HOME is unset); `.vossel` when neither is known.
[[nodiscard]] std::string defaultConfigDir();

/// The secret-service entry of one profile, through the `secret-tool` command.
class SecretToolStore final : public TokenStore {
 public:
  explicit SecretToolStore(std::string account, std::string program = "secret-tool")
      : account_(std::move(account)), program_(std::move(program)) {}
  [[nodiscard]] ErrorPtr Clear() override;
  [[nodiscard]] LoadResult Load() override;
  [[nodiscard]] ErrorPtr Save(const TokenData& token) override;

 private:
  std::string account_;
  std::string program_;
};

/// The secret service first; the file once the secret service failed (for this object's life).
class FallbackStore final : public TokenStore, public TokenRefreshLocker {
 public:
  FallbackStore(TokenStorePtr primary, TokenStorePtr fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}
  [[nodiscard]] ErrorPtr Clear() override;
  [[nodiscard]] LoadResult Load() override;
  [[nodiscard]] ErrorPtr Save(const TokenData& token) override;
  [[nodiscard]] ErrorPtr WithRefreshLock(const RefreshFn& fn) override;
  [[nodiscard]] bool primary_failed() const { return primaryFailed_.load(); }

 private:
  TokenStorePtr primary_;
  TokenStorePtr fallback_;
  std::atomic<bool> primaryFailed_{false};
};

/// One command's view of a store: the first load is kept and answers every later load, saves
/// and clears keep it current, and taking the refresh lock drops it, so the load under the lock
/// reads the store again (another process may have refreshed). A command thus reads the store
/// once, and once more under the lock when it refreshes.
class ReadOnceStore final : public TokenStore, public TokenRefreshLocker {
 public:
  explicit ReadOnceStore(TokenStorePtr inner) : inner_(std::move(inner)) {}
  [[nodiscard]] ErrorPtr Clear() override;
  [[nodiscard]] LoadResult Load() override;
  [[nodiscard]] ErrorPtr Save(const TokenData& token) override;
  [[nodiscard]] ErrorPtr WithRefreshLock(const RefreshFn& fn) override;
  [[nodiscard]] const TokenStorePtr& inner() const { return inner_; }

 private:
  TokenStorePtr inner_;
  std::mutex mu_;
  std::optional<std::optional<TokenData>> seen_;
};

/// Makes the store of a profile; replaceable (tests), `defaultTokenStoreFactory` at start.
using TokenStoreFactory = std::function<Result<TokenStorePtr>(const std::string& profile)>;
void SetTokenStoreFactory(TokenStoreFactory factory);
/// A fallback store of the profile's secret-service entry and its file in the config directory,
/// read once per command (`ReadOnceStore`).
[[nodiscard]] Result<TokenStorePtr> defaultTokenStoreFactory(const std::string& profile);
/// The store of `profile`, new on every call, made by the current factory.
[[nodiscard]] Result<TokenStorePtr> CreateTokenStore(const std::string& profile);

}  // namespace vossel::product::auth
