// The `inspect` command: what commands the service's tools give and which parameters one of
// them takes, printed without calling anything.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::commands::inspect {

/// Gives the mapped commands `inspect` shows, from a command context.
using InspectCommandProvider =
    std::function<std::vector<types::MappedCommand>(const framework::context::ContextPtr&)>;

/// "inspect [command]" over the commands `provider` gives: the listing without arguments, the
/// detail of one command (the arguments joined with blanks) otherwise.
[[nodiscard]] std::unique_ptr<framework::cli::Command> NewInspectCmdWithProvider(
    InspectCommandProvider provider);

/// Every command, grouped by resource in order of first appearance.
void inspectListAll(const std::vector<types::MappedCommand>& commands, std::ostream& out);

/// The parameters of the command `query` names ("resource.method" or "resource method"); the
/// not-found error when none matches exactly.
[[nodiscard]] framework::errors::ErrorPtr inspectSingle(
    const std::vector<types::MappedCommand>& commands, const std::string& query, std::ostream& out);

}  // namespace vossel::product::commands::inspect
