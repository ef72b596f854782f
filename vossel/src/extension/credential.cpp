// The credential-provider registry: one mutex, the registrations and the issues.
#include "extension/credential.hpp"

#include <mutex>

#include "extension/platform.hpp"

namespace vossel::extension::credential {
namespace {

// Keeps the process-wide list of credential providers and, beside it, the problems met while
// filling it. Registration never reports failure to its caller: a refused provider becomes an
// issue, which surfaces only when validation is called. One mutex guards both lists, and readers
// get copies, so they can work through them without holding the lock.
struct Registry {
  std::mutex mu;
  std::vector<Registration> registrations;
  std::vector<std::shared_ptr<const RegistrationIssue>> issues;
};

// Never destroyed: provider calls may run on abandoned tasks at exit.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::string RegistrationIssue::message() const {
  return "credential provider " + net::quoted(provider) + " failed during " + stage;
}

std::vector<ErrorPtr> RegistrationIssue::causes() const {
  if (!cause) return {};
  return {net::guard_cause(cause)};
}

std::vector<Registration> registrations() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.registrations;
}

ErrorPtr validate() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<ErrorPtr> all(r.issues.begin(), r.issues.end());
  return net::join_errors(std::move(all));
}

void register_provider(ProviderPtr provider, std::string name, int64_t priority) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Runs with the lock already held, and reads `name` by reference, so it must not be called after
  // the name is moved into the list below.
  auto issue = [&](const std::string& why) {
    r.issues.push_back(
        std::make_shared<RegistrationIssue>(name, "registration", net::make_error(why)));
  };
  if (!provider) return issue("provider is nil");
  if (!valid_extension_name(name)) return issue("invalid provider name " + net::quoted(name));
  for (const auto& existing : r.registrations) {
    if (existing.name == name)
      return issue("provider name " + net::quoted(name) + " is registered more than once");
  }
  // The priority is only stored; nothing here sorts by it.
  r.registrations.push_back({std::move(provider), std::move(name), priority});
}

void reset_registry_for_tests() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.registrations.clear();
  r.issues.clear();
}

}  // namespace vossel::extension::credential
