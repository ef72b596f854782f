// The public plugin interface: risk levels, selectors, the extension errors, the name pattern
// and the registration list.
#include "extension/platform.hpp"

#include <mutex>

namespace vossel::extension {
namespace {

// Supplies the building blocks plugins use to describe commands and refuse them, and holds the
// list of registered plugins. Selectors wrap a predicate over a command view and combine into
// larger ones; the path selector hands its pattern to the command-path matcher. The two error
// types turn a refusal into a message and a structured record with a fixed code. The plugin list
// is shared state behind its own mutex, read through copies.
struct RegistrationList {
  std::mutex mu;
  std::vector<PluginPtr> plugins;
};

// Never destroyed: a plugin task abandoned at its time limit may outlive main.
RegistrationList& registration_list() {
  static auto* list = new RegistrationList();
  return *list;
}

}  // namespace

std::string_view failure_policy_text(FailurePolicy policy) {
  return policy == FailurePolicy::kFailClosed ? "fail-closed" : "fail-open";
}

// ---- Risk -------------------------------------------------------------------------------------

std::pair<int, bool> Risk::rank() const {
  // The number orders the levels for comparison; the flag tells the 0 of "read" from the 0 given
  // for unknown text.
  if (text_ == "read") return {0, true};
  if (text_ == "write") return {1, true};
  if (text_ == "high-risk-write") return {2, true};
  return {0, false};
}

std::pair<Risk, ErrorPtr> parse_risk(std::string_view text) {
  Risk risk{std::string(text)};
  // Empty text is accepted without an error although it has no rank, so a null error does not
  // prove that the risk is ranked.
  if (text.empty() || risk.rank().second) return {risk, nullptr};
  return {Risk(), net::make_error("invalid risk " + net::quoted(text) +
                                  ": must be read|write|high-risk-write")};
}

// ---- Selectors --------------------------------------------------------------------------------

bool Selector::matches(const CommandView& view) const { return predicate_ && (*predicate_)(view); }

Selector Selector::And(const Selector& other) const {
  // Both operands are captured by value, so the result does not depend on the lifetime of the
  // selectors it was built from.
  Selector s = *this, t = other;
  return Selector("and", [s, t](const CommandView& v) { return s.matches(v) && t.matches(v); });
}

Selector Selector::Or(const Selector& other) const {
  Selector s = *this, t = other;
  return Selector("or", [s, t](const CommandView& v) { return s.matches(v) || t.matches(v); });
}

Selector Selector::Not() const {
  // A selector without a predicate matches nothing, so its negation matches every command.
  Selector s = *this;
  return Selector("not", [s](const CommandView& v) { return !s.matches(v); });
}

Selector Selector::All() {
  return Selector("all", [](const CommandView&) { return true; });
}

Selector Selector::None() {
  return Selector("none", [](const CommandView&) { return false; });
}

Selector Selector::ByDomain(std::string domain) {
  return Selector("domain", [domain](const CommandView& v) { return v.domain() == domain; });
}

Selector Selector::ByCommandPath(std::string pattern) {
  return Selector("command-path", [pattern](const CommandView& v) {
    return match_command_path(pattern, v.path());
  });
}

Selector Selector::ByIdentity(Identity identity) {
  return Selector("identity", [identity](const CommandView& v) {
    // One equal entry is enough; a command that lists no identities does not match.
    for (const auto& id : v.identities()) {
      if (id == identity) return true;
    }
    return false;
  });
}

Selector Selector::ByExactRisk(Risk risk) {
  return Selector("exact-risk", [risk](const CommandView& v) {
    auto r = v.risk();
    // A command without a risk matches no exact risk.
    return r && *r == risk;
  });
}

Selector Selector::ByWrite() {
  return Selector("write", [](const CommandView& v) {
    auto r = v.risk();
    // Takes "write" (1) and "high-risk-write" (2); "read" (0), an unknown text and a missing risk
    // are all left out.
    return r && r->rank().second && r->rank().first >= 1;
  });
}

// ---- Errors -----------------------------------------------------------------------------------

std::string AbortError::message() const {
  return "hook " + net::quoted(hook_name) + " aborted: " + reason;
}

std::vector<ErrorPtr> AbortError::causes() const {
  // Gives an empty list rather than one holding a null entry when there is no cause.
  if (!cause) return {};
  return {cause};
}

std::optional<net::ErrorRecord> AbortError::payload() const {
  net::ErrorRecord p;
  p.code = "CLIENT_EXTENSION_ABORTED";
  p.message = message();
  p.has_detail = true;
  // The cause is not part of the record; it is reached only through causes().
  p.detail = {{"hook", hook_name}, {"reason", reason}};
  return p;
}

std::string CommandDeniedError::message() const {
  return "command " + net::quoted(path) + " denied: " + reason;
}

std::optional<net::ErrorRecord> CommandDeniedError::payload() const {
  net::ErrorRecord p;
  p.code = "CLIENT_COMMAND_DENIED";
  p.message = message();
  p.has_detail = true;
  // The message carries just the path and the reason, so the layer, policy source, rule name and
  // reason code can be read only from this detail.
  p.detail = {{"path", path},
              {"layer", layer},
              {"policy_source", policy_source},
              {"rule_name", rule_name},
              {"reason_code", reason_code},
              {"reason", reason}};
  return p;
}

// ---- Names and registration -------------------------------------------------------------------

bool valid_extension_name(std::string_view name) {
  if (name.empty()) return false;
  auto ok_first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character has the stricter rule: "a-1" passes, while "-a" and "A1" fail. A trailing
  // "-" is accepted.
  if (!ok_first(name[0])) return false;
  for (char c : name) {
    if (!ok_first(c) && c != '-') return false;
  }
  return true;
}

std::vector<PluginPtr> registered_plugins() {
  auto& list = registration_list();
  std::lock_guard lock(list.mu);
  // The copy is made before the lock is released, so a later registration does not change the list
  // the caller holds.
  return list.plugins;
}

void register_plugin(PluginPtr plugin) {
  auto& list = registration_list();
  std::lock_guard lock(list.mu);
  list.plugins.push_back(std::move(plugin));
}

}  // namespace vossel::extension
