// Flag value completions.
#include "product/app/completions.hpp"

#include <chrono>

#include "framework/context/context.hpp"

namespace vossel::product::app {
namespace {

namespace cli = framework::cli;

// A completion must not hold up the shell for long.
constexpr auto kCompletionTimeout = std::chrono::milliseconds(500);

// The empty list alone would leave the shell free to fall back to file names; the directive is
// what prevents that.
cli::Completion no_files(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return {{}, cli::directive::kNoFileComp};
}

cli::Completion formats(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return {{"json", "table", "ndjson"}, cli::directive::kNoFileComp};
}

// Handles the command itself before its children. A bool flag without a rule is skipped, since it
// can stand without a value and has nothing to complete.
void registerCompletionRecursive(cli::Command& cmd,
                                 const std::shared_ptr<const mcpclient::Client>& client) {
  for (cli::FlagSet* set : {&cmd.persistent_flags(), &cmd.local_flags()}) {
    for (cli::Flag* flag : set->in_order()) {
      // The lookup is by flag name alone, so one rule covers that flag on every command that
      // declares it.
      auto rule = completionRules().find(flag->name());
      // A flag that already has a completion keeps it (the first registration stays).
      if (rule != completionRules().end())
        (void)cmd.register_flag_completion(flag->name(), toolBackedCompletion(rule->second, client));
      else if (flag->kind() != cli::FlagKind::Bool)
        (void)cmd.register_flag_completion(flag->name(), no_files);
    }
  }
  for (cli::Command* child : cmd.children()) registerCompletionRecursive(*child, client);
}

}  // namespace

const std::map<std::string, completionRule>& completionRules() {
  // Built on first use and never changed, so the iterators taken during the walk stay valid.
  static const std::map<std::string, completionRule> rules;
  return rules;
}

cli::CompletionFunc toolBackedCompletion(completionRule rule,
                                         std::shared_ptr<const mcpclient::Client> client) {
  // The closure owns its copy of the rule and shares the client, because it runs long after
  // registration has returned.
  return [rule = std::move(rule), client](cli::Command& cmd, const std::vector<std::string>&,
                                          const std::string& typed) -> cli::Completion {
    // Doubles as the answer: matches are appended below, and every early return hands it back
    // empty, so a failed call looks like no match.
    cli::Completion none{{}, cli::directive::kNoFileComp};
    if (!client || !rule.params || !rule.extract) return none;
    std::optional<framework::jsonvalue::Object> args = rule.params(cmd);
    if (!args) return none;
    auto [ctx, cancel] = framework::context::Context::WithTimeout(
        framework::context::Context::Background(), kCompletionTimeout);
    auto response = client->CallTool(ctx, rule.toolName, &*args);
    // Stands before the check of the response so that the context is released on failure too.
    cancel();
    if (!response || response->Data.is_null()) return none;
    // The match is a case-sensitive prefix: typing "ab" keeps "abc" and drops "xab".
    for (std::string& candidate : rule.extract(response->Data))
      if (typed.empty() || candidate.starts_with(typed)) none.candidates.push_back(std::move(candidate));
    return none;
  };
}

void RegisterFlagCompletions(cli::Command& root, std::shared_ptr<const mcpclient::Client> client) {
  (void)root.register_flag_completion("format", formats);
  // Must follow the registration of "format": the walk offers no_files to value flags without a
  // rule, and the first registration stays.
  registerCompletionRecursive(root, client);
}

}  // namespace vossel::product::app
