// Node queries, path normalisation and the built-in flag table.
#include "framework/registry/tree.hpp"

#include <algorithm>

#include "framework/ascii.hpp"
#include "framework/errors/error.hpp"

namespace vossel::framework::registry {

// Answers questions about command nodes and supplies the name and path forms by which they are
// matched. Names, aliases and whole paths are all folded through lowerName, so building an index
// and searching it must both use these functions to agree on keys. The path and ancestor queries
// read links that only a registry build fills in, so on a setup's own nodes they come back empty.
// The built-in flag table is separate, fixed data.
std::string lowerName(std::string_view text) { return AsciiLower(text); }

namespace {

// Required, Hidden and Default keep their initial values, so HasDefault is false for each built-in
// flag, "format" included.
FlagDef builtin(std::string name, std::string short_name, std::string type,
                std::vector<std::string> enum_values, std::string description) {
  FlagDef f;
  f.Name = std::move(name);
  f.Short = std::move(short_name);
  f.Type = std::move(type);
  f.Enum = std::move(enum_values);
  f.Description = std::move(description);
  return f;
}

}  // namespace

// Keys match exactly, with case. A tag stored as empty text cannot be told from an absent one.
std::string CommandNode::Tag(const std::string& key) const {
  auto it = Meta.Tags.find(key);
  return it == Meta.Tags.end() ? std::string() : it->second;
}

bool IsExecutable(const CommandNode* node) {
  return node && !errors::TrimSpace(node->HandlerRef).empty();
}

// Hidden children count as well, so a group can have no visible children. A node can be both a
// group and executable.
bool IsGroup(const CommandNode* node) { return node && !node->Children.empty(); }

std::vector<std::string> FullPath(const CommandNode* node) {
  return node ? node->full_path() : std::vector<std::string>{};
}

std::string FullPathString(const CommandNode* node) {
  std::string out;
  for (const std::string& name : FullPath(node)) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// Walking up finds the nearest ancestor first, hence the reversed pass. For "a b c" the result is
// the flags of a, then those of b; a flag name declared on both appears twice. The registry's root
// has no flags of its own, so the tree's GlobalFlags are not included.
std::vector<FlagDef> InheritedFlags(const CommandNode* node) {
  if (!node) return {};
  std::vector<const CommandNode*> ancestors;
  for (const CommandNode* up = node->parent(); up; up = up->parent()) ancestors.push_back(up);
  std::vector<FlagDef> flags;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
    flags.insert(flags.end(), (*it)->Flags.begin(), (*it)->Flags.end());
  return flags;
}

std::vector<const CommandNode*> VisibleChildren(const CommandNode* node) {
  std::vector<const CommandNode*> out;
  if (!node) return out;
  for (const NodePtr& child : node->Children)
    if (child && !child->Meta.Hidden) out.push_back(child.get());
  return out;
}

std::vector<const CommandNode*> sortedVisibleChildren(const CommandNode* node) {
  std::vector<const CommandNode*> out = VisibleChildren(node);
  // Byte order puts "Zoo" before "apple"; equal names keep their tree order.
  std::stable_sort(out.begin(), out.end(),
                   [](const CommandNode* a, const CommandNode* b) { return a->Name < b->Name; });
  return out;
}

std::vector<std::string> allNames(const CommandNode& node) {
  std::vector<std::string> names{lowerName(node.Name)};
  for (const std::string& alias : node.Aliases) names.push_back(lowerName(alias));
  return names;
}

std::string normalizePath(std::string_view path) {
  std::string out;
  std::string piece;
  // Does nothing on an empty piece, so leading, trailing and doubled separators vanish:
  // "/Workitem//Create." ends as "workitem.create".
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += '.';
    out += piece;
    piece.clear();
  };
  for (char c : path) {
    if (c == '.' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      flush();
    } else {
      piece += c;
    }
  }
  // The last piece has no separator after it and would be lost without this call.
  flush();
  return lowerName(out);
}

const std::vector<FlagDef>& BuiltinFlags() {
  // Built once, on first use, so the returned reference stays valid for later callers.
  static const std::vector<FlagDef> flags = {
      builtin("set", "", "string-slice", {},
              "Set nested parameters using key=value, supports dot path."),
      builtin("params", "P", "string", {},
              "JSON object whose top-level keys are merged as CLI flags."),
      builtin("dry-run", "", "bool", {},
              "Render the normalized request without executing the backend."),
      builtin("format", "o", "string", {"json", "ndjson", "table"}, "Output format. Default json."),
      builtin("select", "", "string", {},
              "Field projection; comma-separated dot paths, e.g. id,creator.email."),
      builtin("envelope", "", "bool", {}, "Wrap result in {data, meta, error} envelope."),
      builtin("verbose", "v", "bool", {}, "Show more columns in --format table."),
      builtin("auto-paginate", "", "bool", {},
              "Automatically fetch and merge all pages when the response contains pagination "
              "signals (next_page_token or pagination.has_more)."),
  };
  return flags;
}

}  // namespace vossel::framework::registry
