// Flag value completions: `--format` offers its three formats; flags named in the completion
// rules would offer values fetched by a tool call; every other value flag offers nothing and
// keeps the shell from completing file names. The rules table is empty in this build.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/jsonvalue/value.hpp"
#include "product/mcpclient/client.hpp"

namespace vossel::product::app {

/// A tool-backed completion of one flag.
struct completionRule {
  std::string toolName;
  std::function<std::optional<framework::jsonvalue::Object>(framework::cli::Command&)> params;
  std::function<std::vector<std::string>(const framework::jsonvalue::Value&)> extract;
};

/// Flag name -> rule; empty.
const std::map<std::string, completionRule>& completionRules();

/// Registers the completions on the whole tree below `root`; `client` may be absent.
void RegisterFlagCompletions(framework::cli::Command& root,
                             std::shared_ptr<const mcpclient::Client> client);

/// The completion of a rule's flag (exposed so the rule machinery can be tested with a rule).
framework::cli::CompletionFunc toolBackedCompletion(completionRule rule,
                                                    std::shared_ptr<const mcpclient::Client> client);

}  // namespace vossel::product::app
