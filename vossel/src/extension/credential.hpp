// Credential providers: extensions that supply the host, profile and access token of a run,
// and the one process-wide registry of them (empty in the delivered program).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/context.hpp"
#include "net/error.hpp"

namespace vossel::extension::credential {

using net::ContextPtr;
using net::ErrorPtr;

struct Account {
  std::string host;
  std::string profile_name;
};

struct TokenSpec {
  std::string host;
  std::string profile_name;
};

struct Token {
  std::string value;
  std::string header;  // empty: the default header
  std::string source;  // a short label of where the token came from
};

class Provider {
 public:
  virtual ~Provider() = default;
  [[nodiscard]] virtual std::string name() = 0;
  /// An account, or none when this provider has none for the run.
  [[nodiscard]] virtual std::pair<std::optional<Account>, ErrorPtr> resolve_account(
      const ContextPtr& ctx) = 0;
  [[nodiscard]] virtual std::pair<std::optional<Token>, ErrorPtr> resolve_token(
      const ContextPtr& ctx, const TokenSpec& token_spec) = 0;
};
using ProviderPtr = std::shared_ptr<Provider>;

struct Registration {
  ProviderPtr provider;
  std::string name;
  int64_t priority = 0;
};

/// A problem found while registering: "credential provider %q failed during %s".
class RegistrationIssue final : public net::ChainError {
 public:
  RegistrationIssue(std::string provider, std::string stage, ErrorPtr cause)
      : provider(std::move(provider)), stage(std::move(stage)), cause(std::move(cause)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  std::string provider;
  std::string stage;
  ErrorPtr cause;
};

/// A copy of the registrations, in registration order.
[[nodiscard]] std::vector<Registration> registrations();
/// None when no issue was recorded; otherwise one error joining all issues, in order.
[[nodiscard]] ErrorPtr validate();

/// Registers a provider where the program is built (the delivered program registers none).
/// Appends it in registration order. A missing provider, a name outside ^[a-z0-9][a-z0-9-]*$
/// or a repeated name is recorded as an issue (stage "registration") instead.
void register_provider(ProviderPtr provider, std::string name, int64_t priority);
/// Empties the registry; for tests only.
void reset_registry_for_tests();

}  // namespace vossel::extension::credential
