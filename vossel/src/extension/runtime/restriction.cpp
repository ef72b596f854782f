// The restriction policy: a deny pass over every rule first, then every rule evaluated in
// order; the last rule that denies names the refusal.
#include "extension/runtime/runtime.hpp"

namespace vossel::extension::runtime {
namespace {

// Allowed by default, so the `return {}` at the end of evaluate_rule means that no check objected.
struct Verdict {
  bool allowed = true;
  std::string code;
  std::string reason;
};

std::optional<std::string> deny_match(const Rule& rule, const std::string& path) {
  for (const auto& pattern : rule.deny) {
    if (match_command_path(pattern, path)) return pattern;
  }
  return std::nullopt;
}

std::string path_denied_reason(const std::string& path, const std::string& pattern) {
  return "path " + net::quoted(path) + " matches deny pattern " + net::quoted(pattern);
}

// Checks deny patterns, allow patterns, risk and identity in that order, and the first to fail
// supplies the code. An empty allow list, maximum risk or identity list switches its check off.
Verdict evaluate_rule(const Rule& rule, const CommandView& view) {
  std::string path = view.path();
  if (auto pattern = deny_match(rule, path))
    return {false, "path_denied", path_denied_reason(path, *pattern)};
  if (!rule.allow.empty()) {
    bool any = false;
    for (const auto& pattern : rule.allow) any = any || match_command_path(pattern, path);
    if (!any)
      return {false, "path_not_allowed",
              "path " + net::quoted(path) + " is outside the policy allow list"};
  }
  if (!rule.max_risk.empty()) {
    if (auto risk = view.risk()) {
      // Only a higher rank is refused; a command exactly at the maximum passes.
      // `allow_unannotated` matters only when a maximum is set and the command has no risk.
      if (risk->rank().first > rule.max_risk.rank().first) {
        return {false, "risk_too_high",
                "command risk " + net::quoted(risk->str()) + " exceeds maximum " +
                    net::quoted(rule.max_risk.str())};
      }
    } else if (!rule.allow_unannotated) {
      return {false, "risk_not_annotated", "command risk is not annotated"};
    }
  }
  if (!rule.identities.empty()) {
    bool any = false;
    // One shared identity is enough. A command that lists none is refused as soon as the rule
    // names any.
    for (const auto& have : view.identities()) {
      for (const auto& want : rule.identities) any = any || have == want;
    }
    if (!any)
      return {false, "identity_not_supported", "command identity is outside the policy allow list"};
  }
  return {};
}

}  // namespace

// A command may run only if every rule allows it; with no rules there is no denial.
std::shared_ptr<const CommandDeniedError> Runtime::denial(const CommandView& view) const {
  if (rules_.empty()) return nullptr;
  auto refuse = [&](const std::string& rule_name, std::string code, std::string reason) {
    auto err = std::make_shared<CommandDeniedError>();
    err->path = view.path();
    err->layer = "policy";
    // One plugin at most supplies rules, so `restrictor_` is the source of whichever rule refused.
    err->policy_source = "plugin:" + restrictor_;
    err->rule_name = rule_name;
    err->reason_code = std::move(code);
    err->reason = std::move(reason);
    return err;
  };
  std::string path = view.path();
  // Deny patterns of all rules go first: if rule 1 denies the path and rule 2 merely lacks it in
  // its allow list, the refusal is rule 1's "path_denied", which the loop below would have
  // replaced with rule 2's code.
  for (const auto& entry : rules_) {
    if (auto pattern = deny_match(*entry.rule, path)) {
      return refuse(entry.rule->name, "path_denied", path_denied_reason(path, *pattern));
    }
  }
  const RuleEntry* last_denier = nullptr;
  Verdict last;
  for (const auto& entry : rules_) {
    Verdict v = evaluate_rule(*entry.rule, view);
    if (!v.allowed) {
      // Overwritten by each later refusal: if rule 1 gives "risk_too_high" and rule 2
      // "identity_not_supported", rule 2 is reported.
      last_denier = &entry;
      last = std::move(v);
    }
  }
  if (!last_denier) return nullptr;
  return refuse(last_denier->rule->name, last.code, last.reason);
}

}  // namespace vossel::extension::runtime
