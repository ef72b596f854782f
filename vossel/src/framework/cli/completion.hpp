// Shell completion: the request protocol the scripts speak with the program, and the bash, zsh
// and fish scripts.
//
// Protocol: the shell runs `<program> __complete <words...> <typed>` (or `__completeNoDesc`),
// where <typed> is the word under the cursor (empty when the cursor follows a blank). The program
// writes one candidate per line ("value" or "value<TAB>description"), then the line
// ":<directive>" (a bit set, see `directive`), to its output writer, and a note naming the
// directive to its error writer.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"

namespace vossel::framework::cli {

/// Answers one completion request for the command tree of `root`.
ErrorPtr run_completion_request(Command& root, const std::vector<std::string>& words,
                                bool with_descriptions);

/// Adds the default "completion [bash|zsh|fish]" command to `root` unless switched off.
void add_completion_commands(Command& root);

/// The completion scripts for the program named by the root command. Each fails only when the
/// writer fails.
ErrorPtr write_bash_completion(Command& root, std::ostream& out, bool with_descriptions = true);
ErrorPtr write_zsh_completion(Command& root, std::ostream& out, bool with_descriptions = true);
ErrorPtr write_fish_completion(Command& root, std::ostream& out, bool with_descriptions = true);

}  // namespace vossel::framework::cli
