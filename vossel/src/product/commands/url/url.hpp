// The `url` command group and `url decode`: links to the web application's pages turned into
// structured fields, offline.
#pragma once

#include <memory>

#include "framework/cli/command.hpp"

namespace vossel::product::commands::url {

/// "url" with its child "decode --url <url> [--format json|table|ndjson]". A command factory
/// for the static commands.
[[nodiscard]] std::unique_ptr<framework::cli::Command> NewURLCmd();

}  // namespace vossel::product::commands::url
