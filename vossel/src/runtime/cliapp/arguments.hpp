// Rewriting and scanning the command line before it is run: the `--version` rewrite and the
// explicit output format.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::runtime::cliapp {

/// Whether `arg`, a flag word of the command that `args` names, needs the next word as its value
/// (a value flag written without "="). Supplied by the command-line layer.
using SeparateValueTest =
    std::function<bool(const std::vector<std::string>& args, const std::string& arg)>;

/// "--version", or "--version=" followed by a boolean text meaning true.
bool isEnabledVersionFlag(std::string_view arg);

/// Removes every enabled `--version` that stands before "--" and is not another flag's value,
/// and puts "version" first; returns the arguments unchanged when there is none.
std::vector<std::string> normalizeExecutableAliases(const std::vector<std::string>& args,
                                                    const SeparateValueTest& takes_value);

/// The format given with "--format", "-o", "--format=" or "-o=" before "--" (trimmed), if any.
std::optional<std::string> explicitErrorFormat(const std::vector<std::string>& args);

}  // namespace vossel::runtime::cliapp
