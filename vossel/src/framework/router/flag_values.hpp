// Flag values end to end: declaring each flag type of the command tree with the command-line
// layer, reading a run's values back as typed values (exact numbers kept as written), and merging
// the structured parameters --params and --set into the flag values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"
#include "framework/registry/tree.hpp"
#include "framework/router/parsed_command.hpp"

namespace vossel::framework::router {

using errors::ErrorPtr;
using errors::Result;

/// Annotation key marking a text or text-list flag whose values are exact JSON numbers; its one
/// element is the flag type ("number", "integer" or "integer-slice").
inline constexpr const char* kExactNumberAnnotation = "zolt-project-cli/exact-numeric-flag-type";

/// Declares one flag of the tree on a flag set, with the kind and default its type gives.
void registerFlag(cli::FlagSet& flags, const registry::FlagDef& def);

/// The values of a run, read from the command during its run.
struct CollectedFlags {
  FlagValues all;
  FlagValues explicit_values;
  std::map<std::string, std::string> texts;
  std::vector<RouteDiagnostic> diagnostics;
};
/// Reads every flag that applies to the command (the help flag left out). The first failing
/// flag stops the reading.
[[nodiscard]] Result<CollectedFlags> collectFlags(const cli::Command& cmd);

/// The typed value of one flag.
[[nodiscard]] Result<jsonvalue::Value> readFlagValue(const cli::Flag& flag);

/// "--<name> must be a valid JSON <type>" (input category, PARAM_INVALID).
[[nodiscard]] ErrorPtr invalidExactNumericFlag(const std::string& name, const std::string& type);

/// The text default of an exact-number flag.
[[nodiscard]] std::string exactNumberDefault(const registry::FlagDefault& def);
/// The default of an exact integer list flag; none when the default does not qualify.
[[nodiscard]] std::optional<std::vector<std::string>> exactIntegerSliceDefault(
    const registry::FlagDefault& def);

/// Merges --params (a JSON object, inline or from @file) and --set items into the flag values,
/// weakest first: default, --params, --set (later over earlier), a flag given on the command line.
/// `explicit_values` may be none (marks are then not recorded). Returns the updated values.
[[nodiscard]] Result<FlagValues> MergeStructuredParams(FlagValues* all,
                                                       FlagValues* explicit_values);

/// The JSON bytes of a --params value: the text itself, or the file named after "@".
[[nodiscard]] Result<std::string> resolveParamsPayload(const std::string& text);

struct SetItem {
  std::vector<std::string> path;
  std::string value;
};
/// Splits one --set item at its first "=" into a dotted key path and the value text.
[[nodiscard]] Result<SetItem> parseSetKV(const std::string& item);

/// Types a --set value: an exact number, a boolean word, or the text as given.
[[nodiscard]] jsonvalue::Value inferType(const std::string& text);

}  // namespace vossel::framework::router
