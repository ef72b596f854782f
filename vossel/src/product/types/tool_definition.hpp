// Tool definitions: the service's tools as the program reads them from the tool list, with their
// parameters, command-tree metadata and, for tools that cannot be used, the issue that refused
// them; the command a usable definition maps to; and the narrow lister interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/value.hpp"
#include "net/context.hpp"

namespace vossel::product::types {

// Issue codes of refused tools: constant, code.
#define VOSSEL_TOOL_ISSUE_CODES(X)                             \
  X(kIssueToolDefinitionTooLarge, "tool_definition_too_large") \
  X(kIssueUnsupportedSchemaUnion, "unsupported_schema_union")  \
  X(kIssueInvalidToolDefinition, "invalid_tool_definition")    \
  X(kIssueToolCountLimitExceeded, "tool_count_limit_exceeded")

#define VOSSEL_DECLARE_ISSUE(name, text) inline constexpr const char* name = text;
VOSSEL_TOOL_ISSUE_CODES(VOSSEL_DECLARE_ISSUE)
#undef VOSSEL_DECLARE_ISSUE

struct ParameterItems {
  std::string Type;
  static const framework::jsonvalue::FieldTable<ParameterItems>& JsonFields();
  bool operator==(const ParameterItems&) const = default;
};

struct ToolParameter {
  std::string Name;
  std::string Type;
  std::string Description;
  bool Required = false;
  std::optional<ParameterItems> Items;
  static const framework::jsonvalue::FieldTable<ToolParameter>& JsonFields();
  bool operator==(const ToolParameter&) const = default;
};

struct ToolMetadata {
  std::string Resource;
  std::string Method;
  static const framework::jsonvalue::FieldTable<ToolMetadata>& JsonFields();
  bool operator==(const ToolMetadata&) const = default;
};

struct ToolDefinitionIssue {
  std::string Code;
  std::string Path;
  static const framework::jsonvalue::FieldTable<ToolDefinitionIssue>& JsonFields();
  bool operator==(const ToolDefinitionIssue&) const = default;
};

struct ToolDefinition {
  std::string Name;
  std::string Description;
  std::vector<ToolParameter> Parameters;
  std::optional<ToolMetadata> Metadata;
  std::optional<ToolDefinitionIssue> Issue;
  static const framework::jsonvalue::FieldTable<ToolDefinition>& JsonFields();
  bool operator==(const ToolDefinition&) const = default;
};

/// A usable definition placed in the command tree (never written as JSON).
struct MappedCommand {
  std::string Resource;
  std::string Method;
  std::string ToolName;
  std::string Description;
  std::vector<ToolParameter> Parameters;
  bool HasFields = false;
};

/// The JSON record of a definition, members in declaration order, empty ones left out (the
/// name is always written). Read back with `jsonvalue::Decode`.
[[nodiscard]] framework::jsonvalue::Value ToJson(const ToolDefinition& def);

/// Lists the service's tools.
class ToolLister {
 public:
  virtual ~ToolLister() = default;
  [[nodiscard]] virtual framework::errors::Result<std::vector<ToolDefinition>> ListTools(
      const net::ContextPtr& ctx) const = 0;
};

/// The lister's definitions; its error unchanged.
[[nodiscard]] framework::errors::Result<std::vector<ToolDefinition>> DiscoverTools(
    const net::ContextPtr& ctx, const ToolLister& lister);

}  // namespace vossel::product::types
