// What one run of a registry command hands to the executor callback: the node, its flag values
// (all, explicitly given, and their texts) and its positional arguments.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/jsonvalue/value.hpp"
#include "framework/registry/tree.hpp"

namespace vossel::framework::router {

/// Flag values keyed by flag name. Value shapes by flag type: "string" text, "bool" boolean,
/// "int" and "float" numbers, "number"/"integer" exact numbers (the literal text),
/// "int-slice" an array of numbers, "string-slice"/"string-array" an array of texts,
/// "integer-slice" an array of exact numbers. Keys merged from --params and --set hold any JSON
/// value (objects, arrays, exact numbers), or texts and booleans typed from --set values.
using FlagValues = std::map<std::string, jsonvalue::Value>;

/// A parse diagnostic; nothing in this program produces one.
struct RouteDiagnostic {
  std::string Kind;
  std::string Token;
  std::string Message;
};

struct ParsedCommand {
  /// The registry node of the executed command. It shares ownership of its registry, so it stays
  /// valid when the registry is rebuilt while the command runs.
  std::shared_ptr<const registry::CommandNode> Node;
  /// A copy of the node's full path.
  std::vector<std::string> FullPath;
  /// Every flag that applies to the command, given or defaulted; the help flag is left out.
  FlagValues Flags;
  /// Only the flags given on the command line (and, after the merge, keys of --params/--set).
  FlagValues ExplicitFlags;
  /// The positional arguments left after flag parsing.
  std::vector<std::string> Args;
  /// Always false: help requests never reach the callback.
  bool IsHelp = false;
  /// A copy of the active input's whole argument list (of `Args` without an active input).
  std::vector<std::string> RawArgs;
  /// For each flag given on the command line, its value in the command-line layer's text form.
  std::map<std::string, std::string> RawFlags;
  /// Always empty.
  std::vector<RouteDiagnostic> Diagnostics;
};

}  // namespace vossel::framework::router
