// The product's local command tree: the `ai-handoff` and `preference` commands.
#pragma once

#include <memory>

#include "framework/registry/tree.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::app {

/// Builds the local tree afresh ("vossel-local-v1"); nothing is cached.
std::shared_ptr<framework::registry::CommandTree> newVosselLocalCommandTree();

/// The local commands as mapped commands (the inspect view): one per node with a handler and a
/// path of at least two words, depth first in tree order; the method is the path after the
/// first word joined by blanks.
std::vector<types::MappedCommand> localMappedCommands();

}  // namespace vossel::product::app
