// Command tree validation: the rules every node is checked against, with errors that stop a
// registry from being built and warnings that are only recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/registry/tree.hpp"

namespace vossel::framework::registry {

// Rule identifiers, in the order they apply to one node.
inline constexpr const char* RuleTreeNil = "TREE_NIL";
inline constexpr const char* RuleNameRequired = "R_NAME_REQUIRED";
inline constexpr const char* RuleNameFormat = "R_NAME_FORMAT";
inline constexpr const char* RuleDeadEnd = "R_DEAD_END";
inline constexpr const char* RuleMissingBrief = "R_MISSING_BRIEF";
inline constexpr const char* RuleHandlerReuse = "R_HANDLER_REUSE";
inline constexpr const char* RuleProtocolLeak = "R_PROTOCOL_LEAK";
inline constexpr const char* RuleDupFlag = "R_DUP_FLAG";
inline constexpr const char* RuleBuiltinFlagConflict = "R_BUILTIN_FLAG_CONFLICT";
inline constexpr const char* RuleRequiredWithDefault = "R_REQUIRED_WITH_DEFAULT";
inline constexpr const char* RuleShortConflict = "R_SHORT_CONFLICT";
inline constexpr const char* RuleVariadicPosition = "R_VARIADIC_POSITION";
inline constexpr const char* RuleChildConflict = "R_CHILD_CONFLICT";

inline constexpr const char* LevelError = "error";
inline constexpr const char* LevelWarning = "warning";

/// Words whose presence in help or example texts leaks the transport to users.
inline constexpr const char* ProtocolKeywords[] = {"mcp",       "json-rpc",   "json_rpc",
                                                   "tool_call", "tools/list", "tools/call"};

struct ValidationError {
  std::string Path;   // raw names from the top-level node down, joined with full stops
  std::string Field;  // the field, or the offending flag, argument or word
  std::string Rule;
  std::string Level;  // "error" or "warning"
  std::string Message;
};

/// Findings in the order they were made. As an error its text is the errors' "[rule] message"
/// pieces joined with "; ".
class ValidationResult final : public errors::ErrorValue {
 public:
  std::vector<ValidationError> Errors;
  std::vector<ValidationError> Warnings;

  bool HasErrors() const { return !Errors.empty(); }
  std::string Error() const override;
};

/// Checks every node of the tree; never fails and never changes the tree.
std::shared_ptr<ValidationResult> ValidateTree(const CommandTree* tree);
/// Whether `ValidateTree` would find an error, found without recording anything.
bool TreeHasErrors(const CommandTree* tree);

}  // namespace vossel::framework::registry
