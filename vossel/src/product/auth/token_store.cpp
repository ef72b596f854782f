// The token record's JSON form, profile-name checks, file-key settings, the fallback store and
// the store factory.
#include "product/auth/token_store.hpp"

#include <cstdlib>
#include <mutex>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace vossel::product::auth {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;

namespace {

// Longest profile name accepted; file names stay far below the system's name limit.
constexpr size_t kMaxProfileName = 64;

const jv::FieldTable<TokenData>& TokenFields() {
  static const jv::FieldTable<TokenData> table = {
      jv::field("access_token", &TokenData::AccessToken),
      jv::field("refresh_token", &TokenData::RefreshToken),
      jv::field("expires_at", &TokenData::ExpiresAt),
      jv::field("client_id", &TokenData::ClientID),
      jv::field("host", &TokenData::Host),
  };
  return table;
}

std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}

TokenStoreFactory& FactorySlot() {
  static TokenStoreFactory factory = defaultTokenStoreFactory;
  return factory;
}

std::string EnvOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

std::string MarshalTokenData(const TokenData& token) {
  jv::Object out = jv::Object::Record();
  out.set("access_token", token.AccessToken);
  if (!token.RefreshToken.empty()) out.set("refresh_token", token.RefreshToken);
  if (token.ExpiresAt != 0) out.set("expires_at", jv::Value::Int(token.ExpiresAt));
  if (!token.ClientID.empty()) out.set("client_id", token.ClientID);
  if (!token.Host.empty()) out.set("host", token.Host);
  return jv::Write(jv::Value(std::move(out)));
}

std::optional<TokenData> ParseTokenData(std::string_view json) {
  auto value = jv::Parse(json);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  TokenData token;
  if (jv::DecodeRecord(*value, token, TokenFields())) return std::nullopt;
  return token;
}

ErrorPtr ValidateProfileName(std::string_view profile) {
  bool ok = profile.size() <= kMaxProfileName && (profile.empty() || profile.front() != '.');
  for (char c : profile) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '_' || c == '-';
    if (!allowed) ok = false;
  }
  if (profile.find("..") != std::string_view::npos) ok = false;
  if (ok) return nullptr;
  auto err = fe::New(fe::CategoryConfig, fe::CodeConfigInvalid,
                     "invalid profile name " + fe::Quote(profile) +
                         ": use letters, digits, '.', '_' and '-' only (at most 64, not "
                         "starting with '.')");
  return err;
}

FileKeySettings FileKeySettings::FromEnvironment() {
  FileKeySettings s;
  s.suffix = EnvOr("VOSSEL_TOKEN_KEY_SUFFIX", s.suffix);
  s.fallback_user = EnvOr("VOSSEL_TOKEN_KEY_FALLBACK_USER", s.fallback_user);
  return s;
}

// ---- Fallback store --------------------------------------------------------------------------

ErrorPtr FallbackStore::Save(const TokenData& token) {
  if (!primaryFailed_.load()) {
    ErrorPtr err = primary_->Save(token);
    if (!err) {
      (void)fallback_->Clear();
      return nullptr;
    }
    primaryFailed_.store(true);
    // A failed store may leave the previous entry in place. It goes when it can; one that stays
    // is older than the file saved below, and `Load` prefers the file.
    (void)primary_->Clear();
  }
  if (ErrorPtr err = fallback_->Save(token)) {
    return fe::Wrap("save token: primary unavailable, fallback also failed: " + err->Error(), err);
  }
  return nullptr;
}

// ---- Read-once store ---------------------------------------------------------------------------

LoadResult ReadOnceStore::Load() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (seen_) return *seen_;
  }
  LoadResult loaded = inner_->Load();
  if (loaded.ok()) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_ = *loaded;
  }
  return loaded;
}

ErrorPtr ReadOnceStore::Save(const TokenData& token) {
  ErrorPtr err = inner_->Save(token);
  std::lock_guard<std::mutex> lock(mu_);
  if (err)
    seen_.reset();
  else
    seen_ = std::optional<TokenData>(token);
  return err;
}

ErrorPtr ReadOnceStore::Clear() {
  ErrorPtr err = inner_->Clear();
  std::lock_guard<std::mutex> lock(mu_);
  seen_.reset();
  return err;
}

ErrorPtr ReadOnceStore::WithRefreshLock(const RefreshFn& fn) {
  // Another process may have refreshed before the lock was had: the first load under the lock
  // reads the store again.
  auto fresh = [&]() -> ErrorPtr {
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.reset();
    }
    return fn();
  };
  if (auto* locker = dynamic_cast<TokenRefreshLocker*>(inner_.get()))
    return locker->WithRefreshLock(fresh);
  return fresh();
}

LoadResult FallbackStore::Load() {
  if (!primaryFailed_.load()) {
    LoadResult primary = primary_->Load();
    if (!primary.ok()) {
      primaryFailed_.store(true);
    } else if (primary->has_value()) {
      // A successful primary save removes the file, so a file beside a primary entry was saved
      // later, while the primary could not be reached (an entry that could not be removed then
      // is older): the file's token wins. Without a file this costs one failed open.
      LoadResult file = fallback_->Load();
      if (file.ok() && file->has_value()) return file;
      return primary;
    }
  }
  return fallback_->Load();
}

ErrorPtr FallbackStore::Clear() {
  ErrorPtr p = primary_->Clear();
  ErrorPtr f = fallback_->Clear();
  if (p && f) {
    return fe::Wrap("clear token: " + p->Error() + "\n" + f->Error(), p);
  }
  if (p) return fe::Wrap("clear primary token store (fallback cleared): " + p->Error(), p);
  if (f) return fe::Wrap("clear fallback token store (primary cleared): " + f->Error(), f);
  return nullptr;
}

ErrorPtr FallbackStore::WithRefreshLock(const RefreshFn& fn) {
  if (auto* locker = dynamic_cast<TokenRefreshLocker*>(fallback_.get())) {
    return locker->WithRefreshLock(fn);
  }
  return fn();
}

// ---- Factory -----------------------------------------------------------------------------------

Result<TokenStorePtr> defaultTokenStoreFactory(const std::string& profile) {
  auto file = NewFileStore("", profile);
  if (!file.ok()) return file.error();
  TokenStorePtr store = std::make_shared<ReadOnceStore>(std::make_shared<FallbackStore>(
      std::make_shared<SecretToolStore>(profile), std::move(file.value())));
  return store;
}

void SetTokenStoreFactory(TokenStoreFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  FactorySlot() = factory ? std::move(factory) : TokenStoreFactory(defaultTokenStoreFactory);
}

Result<TokenStorePtr> CreateTokenStore(const std::string& profile) {
  TokenStoreFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = FactorySlot();
  }
  return factory(profile);
}

}  // namespace vossel::product::auth
