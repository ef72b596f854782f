// The help page of a command the command tree defines: descriptions, usage line, subcommands,
// arguments, own flags, global flags and examples, in a fixed layout.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/registry/tree.hpp"

namespace vossel::framework::router {

/// Decides whether a child node is listed.
using NodeFilter = std::function<bool(const registry::CommandNode*)>;

class HelpGenerator {
 public:
  /// The application's name, put in front of usage names when not blank.
  std::string AppName;
  /// The tree's global flags, listed after the built-in ones.
  std::vector<registry::FlagDef> GlobalFlags;

  /// The page of `node` without a final line feed; empty text for an absent node. `filter`
  /// (may be empty) further restricts the listed children.
  [[nodiscard]] std::string RenderFiltered(const registry::CommandNode* node,
                                           const NodeFilter& filter) const;
};

/// The children a page lists: present, not hidden, by name, and kept by `filter` when given.
[[nodiscard]] std::vector<const registry::CommandNode*> filteredVisibleChildren(
    const registry::CommandNode* node, const NodeFilter& filter);
/// The usage line: usage name, "[command]", the arguments, "[flags]".
[[nodiscard]] std::string buildUsageLine(const std::string& usage_name,
                                         const registry::CommandNode* node, bool has_subcommands);
/// One line of a flags section.
[[nodiscard]] std::string formatFlagLine(const registry::FlagDef& flag);
/// The plain text of a flag default as help shows it (texts unquoted, lists in brackets).
[[nodiscard]] std::string defaultPlainText(const registry::FlagDefault& value);

}  // namespace vossel::framework::router
