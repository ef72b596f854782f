// Tool mapping: the fixed vocabulary that turns a service tool into a two-word command (a domain
// word, then a method word), the risk class and domain help of each tool, the names no tool may
// take, the name rule and help-text cleaning patterns, the sugar commands and their result
// transforms. Everything here is a constant table, built once and only read afterwards.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/jsonvalue/value.hpp"
#include "product/types/tool_definition.hpp"
#include "product/types/tool_list.hpp"

namespace vossel::product::dynamic {

using types::MappedCommand;
using types::ToolDefinition;

/// One row of the fallback table: where a known tool goes in the command tree.
struct FallbackEntry {
  const char* resource;
  const char* method;
  bool hasFields;           // the short help advertises --set
  const char* description;  // never empty in the table
};

/// Tool name -> fallback row (48 rows).
const std::map<std::string, FallbackEntry, std::less<>>& ToolFallbackTable();
/// Tool name -> risk class ("read", "write", "high-risk-write"); tools outside have none.
const std::map<std::string, std::string, std::less<>>& ToolRiskTable();
/// The risk class of a tool, empty when it has none.
std::string RiskOf(std::string_view tool);
/// Resource -> help brief of its group node (16 rows).
const std::map<std::string, std::string, std::less<>>& DomainDescriptions();
/// The brief of a resource group: its row, else "<resource> domain".
std::string DomainBrief(const std::string& resource);

/// First words that need no credential at start-up (8).
const std::set<std::string, std::less<>>& BootstrapExemptWords();
/// The exempt words plus every top-level name and alias of the local tree, trimmed and
/// lower-cased.
std::set<std::string, std::less<>> buildReservedDynamicResources();
/// `buildReservedDynamicResources` computed once.
const std::set<std::string, std::less<>>& ReservedDynamicResources();
/// Whether a flag name (underscores already hyphens) is refused: "help", "version".
bool IsRefusedParameterFlag(std::string_view flag_name);

/// The command-name rule `^[a-z][a-z0-9-]*$`.
bool IsCommandName(std::string_view name);
/// The length of the terminal escape sequence `\x1b\[[0-9;?]*[ -/]*[@-~]` at `pos`, 0 when none.
size_t EscapeSequenceLength(std::string_view text, size_t pos);

/// Where a tool's command goes in the tree (views into the fallback table or the head); an empty
/// resource when the tool cannot be mapped.
struct CommandPlace {
  std::string_view Resource;
  std::string_view Method;
  const FallbackEntry* Row = nullptr;  // the fallback row the place comes from, if any
};
CommandPlace PlaceTool(const types::ToolHead& head);
/// The tool that owns a place of the fallback table (the smallest name of the tools of its
/// rows there), none for a place outside the table.
const char* FallbackOwner(std::string_view resource, std::string_view method);
/// The tool's command at `place` (`PlaceTool` of the tool's head).
MappedCommand MapToolAt(const ToolDefinition& def, const CommandPlace& place);
/// The tool's command, or an empty command when it cannot be mapped.
MappedCommand MapTool(const ToolDefinition& def);
/// `MapTool` of each definition in order; unmapped ones dropped.
std::vector<MappedCommand> MapTools(const std::vector<ToolDefinition>& defs);
/// The distinct resources of the fallback table, ascending.
std::vector<std::string> FallbackResources();

/// A transform of a tool's decoded result into the value to print.
using ResultTransform = std::function<framework::jsonvalue::Value(framework::jsonvalue::Value)>;

/// One sugar command: a fixed shortcut onto a tool.
struct SugarCommand {
  const char* resource;
  const char* method;
  const char* description;
  const char* tool;
  framework::jsonvalue::Object fixedParams;  // empty: none
  ResultTransform transform;                 // empty: none
};
const std::vector<SugarCommand>& SugarCommands();

/// The transform filed under "<resource>/<method>", or none.
const ResultTransform* FindResultTransform(std::string_view key);
/// The transform of a command path's first two words, or none.
const ResultTransform* ResultTransformForPath(const std::vector<std::string>& path);
/// The `user/me` transform: the first user record reduced to its five identity keys.
framework::jsonvalue::Value UserMeTransform(framework::jsonvalue::Value value);

}  // namespace vossel::product::dynamic
