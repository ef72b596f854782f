// The secret-service store: one entry per profile (service "vossel-cli", account the profile
// name), reached through the `secret-tool` command.
#include "product/auth/child_process.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::auth {

namespace fe = framework::errors;

namespace {

constexpr const char* kService = "vossel-cli";

ErrorPtr RunError(const std::string& program, const ChildOutcome& outcome) {
  return fe::Plain(outcome.describe(program));
}

// "No entry": the lookup exited with status 1 and said nothing at all.
bool isSecretToolLookupNotFound(const ChildOutcome& o) {
  return o.spawn_error == 0 && o.exited && o.exit_status == 1 && o.out.empty() && o.err.empty();
}

}  // namespace

LoadResult SecretToolStore::Load() {
  ChildOutcome o = RunChild({program_, "lookup", "service", kService, "account", account_}, "");
  std::optional<TokenData> none;
  if (o.succeeded()) return ParseTokenData(o.out);
  if (isSecretToolLookupNotFound(o)) return none;
  return RunError(program_, o);
}

ErrorPtr SecretToolStore::Save(const TokenData& token) {
  ChildOutcome o =
      RunChild({program_, "store", "--label=vossel-cli", "service", kService, "account", account_},
               MarshalTokenData(token));
  if (o.succeeded()) return nullptr;
  return RunError(program_, o);
}

// The outcome of `clear` itself says little (it fails when there is nothing to clear and when the
// service is unreachable); what counts is whether a token can still be looked up afterwards.
ErrorPtr SecretToolStore::Clear() {
  (void)RunChild({program_, "clear", "service", kService, "account", account_}, "");
  LoadResult still = Load();
  if (still.ok() && still->has_value()) {
    return fe::Plain("secret service still holds the token of profile " + account_);
  }
  return nullptr;
}

}  // namespace vossel::product::auth
