// The product's local command tree: the `ai-handoff` and `preference` commands.
#pragma once

#include <memory>

#include "framework/registry/tree.hpp"

namespace vossel::product::app {

/// Builds the local tree afresh ("vossel-local-v1"); nothing is cached.
std::shared_ptr<framework::registry::CommandTree> newVosselLocalCommandTree();

}  // namespace vossel::product::app
