// The `completion` command: shell completion scripts for the command tree, and installing the
// line that loads them into the user's shell start-up file.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"

namespace vossel::product::commands::completion {

/// "completion [bash|zsh|fish|install]" with exactly one argument. A command factory for the
/// static commands.
std::unique_ptr<framework::cli::Command> NewCompletionCmd();

/// The framework's zsh script for `root` with every `compadd -x "--"` replaced by `true`.
framework::errors::ErrorPtr genZshCompletionCustom(framework::cli::Command& root,
                                                   std::ostream& out);

/// Appends the completion block to the start-up file of the shell named by `shell` (the value of
/// SHELL) under `home`, unless the file already mentions "vossel completion"; reports on `out`.
/// Missing directories on the way are made 0700; a new start-up file is 0644.
framework::errors::ErrorPtr installCompletion(const std::string& shell, const std::string& home,
                                              std::ostream& out);

/// After a login: the tip to install completion, on `out`, unless the start-up file of the
/// user's shell (SHELL) already has it; also when no shell is detected.
void printCompletionHint(std::ostream& out);

}  // namespace vossel::product::commands::completion
