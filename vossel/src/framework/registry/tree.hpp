// The command tree model: trees as registry setups produce them, their nodes, flags, arguments,
// help and metadata, the node queries, and the table of built-in flags.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::registry {

struct Example {
  std::string Description;
  std::string Command;  // a complete command line
};

struct HelpText {
  std::string Brief;  // one-line summary
  std::string Long;
  std::map<std::string, std::string> TemplateVars;  // carried, not read
  std::vector<Example> Examples;
};

/// A flag's typed default. Which kinds a flag type honours is the flag layer's business. `long
/// long` stands for the machine-word integer, `std::int64_t` for the 64-bit integer, `float` for
/// the 32-bit float; `jsonvalue::Value` holds anything else.
using FlagDefault =
    std::variant<std::monostate, std::string, bool, long long, std::int64_t, double, float,
                 jsonvalue::Number, std::vector<std::string>, std::vector<long long>,
                 std::vector<std::int64_t>, std::vector<jsonvalue::Number>, jsonvalue::Value>;

/// Whether a default is present (any value, also false, zero or empty text).
inline bool HasDefault(const FlagDefault& d) { return !std::holds_alternative<std::monostate>(d); }

struct FlagDef {
  std::string Name;   // long name and the key of the flag's value
  std::string Short;  // one letter or empty
  /// "string", "bool", "int", "float", "number", "integer", "string-slice", "string-array",
  /// "int-slice", "integer-slice"; any other text is a text flag.
  std::string Type;
  bool Required = false;  // checked by the pipeline
  FlagDefault Default;
  std::vector<std::string> Enum;  // allowed values, checked by the product's validation
  bool Hidden = false;
  std::string Description;
  std::string Deprecated;  // non-empty: declared deprecated with this message
};

struct ArgDef {
  std::string Name;
  bool Required = false;
  bool Variadic = false;  // takes the remaining arguments; only the last may be
  std::string Description;
};

struct NodeMeta {
  bool Hidden = false;
  bool Dangerous = false;  // carried, not read
  std::string Deprecated;
  std::string Scope;                        // carried, not read
  std::string CommandID;                    // annotation command_id
  std::string Source;                       // annotation command_source
  std::string Risk;                         // annotation risk_level
  std::string ToolName;                     // annotation tool_name
  std::map<std::string, std::string> Tags;  // read by executors and the router
};

class CommandNode;
using NodePtr = std::shared_ptr<CommandNode>;

/// One command or command group. The registry's nodes also carry a parent, a child index and
/// the full path; nodes of a setup's tree have none of them.
class CommandNode {
 public:
  std::string Name;
  std::vector<std::string> Aliases;
  HelpText Help;
  std::vector<FlagDef> Flags;  // persistent flags of the node's command
  std::vector<ArgDef> Args;
  std::vector<NodePtr> Children;  // absent entries are skipped
  std::string HandlerRef;         // executable when non-blank
  NodeMeta Meta;

  /// The parent (the registry's unnamed root for top-level nodes); none outside a registry.
  const CommandNode* parent() const { return parent_; }
  /// Every child under its lower-cased name and aliases (registry nodes only).
  const std::map<std::string, const CommandNode*>& child_index() const { return child_index_; }
  /// Names from the top-level node down to this node (registry nodes only).
  const std::vector<std::string>& full_path() const { return full_path_; }

  /// Tag value, or empty text when absent.
  std::string Tag(const std::string& key) const;

 private:
  friend class Registry;
  const CommandNode* parent_ = nullptr;
  std::map<std::string, const CommandNode*> child_index_;
  std::vector<std::string> full_path_;
};

/// One tree as a setup produces it.
struct CommandTree {
  std::string Version;               // origin label; a composite joins them with "+"
  std::vector<FlagDef> GlobalFlags;  // declared on the root after the built-in flags
  std::vector<NodePtr> Nodes;        // top-level commands; absent entries are skipped
};

// Node queries; each answers an absent node with the empty value or false.
bool IsExecutable(const CommandNode* node);
bool IsGroup(const CommandNode* node);
std::vector<std::string> FullPath(const CommandNode* node);
/// The full path joined with single blanks, for example "workitem create".
std::string FullPathString(const CommandNode* node);
/// The flags of every ancestor, from the outermost down to the parent.
std::vector<FlagDef> InheritedFlags(const CommandNode* node);
/// Present children that are not hidden, in tree order.
std::vector<const CommandNode*> VisibleChildren(const CommandNode* node);
/// Present children that are not hidden, ordered by name in ascending byte order.
std::vector<const CommandNode*> sortedVisibleChildren(const CommandNode* node);
/// `text` with ASCII letters lower-cased: how names and words are compared without regard to case.
std::string lowerName(std::string_view text);
/// The lower-cased name followed by every alias lower-cased, in order.
std::vector<std::string> allNames(const CommandNode& node);
/// Splits at full stops, slashes and blanks, drops empty pieces, joins with full stops and
/// lower-cases: "Workitem/Create" gives "workitem.create".
std::string normalizePath(std::string_view path);

/// The eight flags every command has, in declaration order.
const std::vector<FlagDef>& BuiltinFlags();

}  // namespace vossel::framework::registry
