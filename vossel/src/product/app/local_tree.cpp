// The product's local command tree.
#include "product/app/local_tree.hpp"

namespace vossel::product::app {
namespace {

namespace reg = framework::registry;

constexpr const char* kTreeVersion = "vossel-local-v1";
// Tag key and value that leaf puts on every node it makes.
constexpr const char* kTagExecutorKind = "executor_kind";
constexpr const char* kExecutorCLIAPI = "cliapi";

// A node made here has no HandlerRef, so the mapping below emits no command for it and only uses
// its name as part of the path.
reg::NodePtr group(std::string name, std::string brief, std::string long_help) {
  auto n = std::make_shared<reg::CommandNode>();
  n->Name = std::move(name);
  n->Help.Brief = std::move(brief);
  n->Help.Long = std::move(long_help);
  return n;
}

// Starts from a group node and adds what makes it runnable. The handler text is later reused
// unchanged as the tool name of the mapped command, so changing it here changes the inspect view
// as well.
reg::NodePtr leaf(std::string name, std::string handler, std::string risk, std::string brief,
                  std::string long_help, std::vector<reg::Example> examples) {
  auto n = group(std::move(name), std::move(brief), std::move(long_help));
  n->HandlerRef = std::move(handler);
  n->Help.Examples = std::move(examples);
  n->Meta.Source = "static";
  n->Meta.Risk = std::move(risk);
  n->Meta.Tags[kTagExecutorKind] = kExecutorCLIAPI;
  return n;
}

// The type is free text. It should be "string" or a value listed in kParameterTypes, because
// parameter_of turns an unlisted one into "string" without any error.
reg::FlagDef flag(std::string name, std::string type, bool required, std::string description) {
  reg::FlagDef f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Required = required;
  f.Description = std::move(description);
  return f;
}

// The mode feeds the node name, the handler, the help and the example, so they cannot drift apart:
// "ask" gives the handler "vossel.local.preference.handoff.ask" and the example "vossel preference
// handoff ask".
reg::NodePtr preference_leaf(const std::string& mode, std::string brief) {
  return leaf(mode, "vossel.local.preference.handoff." + mode, "write", std::move(brief),
              "Set the personal handoff recommendation mode to " + mode +
                  " and invalidate the local CLI configuration cache.",
              {{"", "vossel preference handoff " + mode}});
}

// Columns: flag type; parameter type; items type (arrays only).
struct ParameterTypeRow {
  const char* flag;
  const char* type;
  // Empty for types that are not arrays; parameter_of tests the first character, so this must not
  // be null.
  const char* items;
};
// Maps the registry's flag types to the parameter types of the inspect view. Several spellings
// fall together: "int", "float", "number" and "integer" all become "number". "string" has no row
// because it is the default.
constexpr ParameterTypeRow kParameterTypes[] = {
    {"int", "number", ""},           {"float", "number", ""},
    {"number", "number", ""},        {"integer", "number", ""},
    {"bool", "boolean", ""},         {"object", "object", ""},
    {"int-slice", "array", "number"}, {"integer-slice", "array", "number"},
    {"object-slice", "array", "object"}, {"string-array", "array", "string"},
    {"string-slice", "array", "string"}};

types::ToolParameter parameter_of(const reg::FlagDef& flag) {
  // "string" stands until a row matches, and Items stays unset unless that row describes an array.
  types::ToolParameter p{flag.Name, "string", flag.Description, flag.Required, std::nullopt};
  for (const ParameterTypeRow& row : kParameterTypes) {
    // The comparison is exact and case-sensitive. Each flag type has a single row, so the loop
    // needs no break; with a duplicate, the last row would win.
    if (flag.Type != row.flag) continue;
    p.Type = row.type;
    // For "int-slice" this gives an array with items of type "number"; for "int" the text is empty
    // and no items are set.
    if (*row.items) p.Items = types::ParameterItems{row.items};
  }
  return p;
}

// The path is taken by value, so each call extends its own copy and siblings do not see each
// other's names.
void appendLocalMappedCommands(std::vector<types::MappedCommand>& out,
                               std::vector<std::string> path, const reg::CommandNode& node) {
  path.push_back(node.Name);
  // A handler of only blanks counts as none. A single-word path is left out because it would have
  // a resource but no method.
  if (!framework::errors::TrimSpace(node.HandlerRef).empty() && path.size() >= 2) {
    types::MappedCommand cmd;
    cmd.Resource = path[0];
    // The path {"preference", "handoff", "auto"} gives the resource "preference" and the method
    // "handoff auto"; the blank is added only from the third word on.
    for (size_t i = 1; i < path.size(); ++i) cmd.Method += (i > 1 ? " " : "") + path[i];
    cmd.ToolName = node.HandlerRef;
    cmd.Description = node.Help.Brief;
    // Parameters keep the order in which the flags were declared.
    for (const reg::FlagDef& flag : node.Flags) cmd.Parameters.push_back(parameter_of(flag));
    out.push_back(std::move(cmd));
  }
  // Runs whether or not the node itself was emitted, so commands below a plain group are still
  // found. Null children are skipped.
  for (const reg::NodePtr& child : node.Children)
    if (child) appendLocalMappedCommands(out, path, *child);
}

}  // namespace

std::vector<types::MappedCommand> localMappedCommands() {
  std::vector<types::MappedCommand> out;
  // Held here: a range over a member of the returned temporary would outlive the tree.
  const auto tree = newVosselLocalCommandTree();
  // Starts each top-level node with an empty path, so its own name becomes the resource. The
  // present tree yields five commands in this order: availability, create-link, then handoff auto,
  // ask and off.
  for (const reg::NodePtr& node : tree->Nodes)
    if (node) appendLocalMappedCommands(out, {}, *node);
  return out;
}

// Each call makes new nodes, so a caller that changes its tree does not affect another caller's.
std::shared_ptr<reg::CommandTree> newVosselLocalCommandTree() {
  auto handoff = group(
      "ai-handoff", "Hand work off to the AI assistant",
      "Check whether AI handoff is currently available, then create a link with an optional typed "
      "Vossel context. Availability is an optional preflight; create-link always performs an "
      "authoritative server-side check. Set VOSSEL_AI_HANDOFF=disabled to hard-disable both "
      "operations in the local installation.");
  // Marked "read" and declared without flags, so its mapped command has an empty parameter list.
  handoff->Children.push_back(leaf(
      "availability", "vossel.local.ai-handoff.availability", "read",
      "Check current AI handoff availability without creating a link",
      "Optional preflight that checks the business switch, rollout, AI entitlement, personal "
      "preference, and link-service readiness. The result contains available and the negotiated "
      "query/context limits; it may contain mode, or reject_code and reject_msg when unavailable. "
      "Successful snapshots are cached per profile for up to 1 hour. create-link does not trust "
      "this cache and always rechecks the server. When VOSSEL_AI_HANDOFF=disabled, the CLI "
      "returns available=false with reject_code=LOCAL_DISABLED without requiring authentication, "
      "reading the cache, or calling the Handoff API.",
      {{"Check availability and negotiated limits",
        "vossel ai-handoff availability --format json"}}));
  // Held in a variable because leaf takes no flags; they are set on the node before it joins the
  // group.
  auto create_link = leaf(
      "create-link", "vossel.local.ai-handoff.create-link", "write",
      "Create an AI assistant link from a query and optional Vossel context",
      "--query is required and must contain non-empty text after trimming. --related-context is "
      "optional and repeatable; each occurrence accepts a strict JSON object or array. Unknown "
      "fields, trailing JSON, mismatched type/payload pairs, and missing required identifiers are "
      "rejected.\n\nContext types and payloads:\n  1 Project       project(project_key)\n  2 "
      "Reserved      WorkItemType is currently unsupported; do not use\n  3 WorkItem      "
      "work_item(project_key, work_item_type_key, work_item_id)\n  4 View          "
      "view(project_key, view_id[, work_item_type_key])\n  5 MeasureChart  "
      "measure_chart(project_key, chart_id)\n\nThe limits returned by availability are advisory "
      "for request preparation; create-link always applies the authoritative server-side policy "
      "and limits. On success, the CLI replaces the returned URL host with the current login host "
      "while preserving its scheme, path, query, and fragment. When VOSSEL_AI_HANDOFF=disabled, a "
      "valid invocation returns available=false with reject_code=LOCAL_DISABLED without requiring "
      "authentication or calling the Handoff API.",
      {{"Create a link from query text only",
        "vossel ai-handoff create-link --query 'Summarize the risks and propose next actions'"},
       {"Create a link with a WorkItem context",
        "vossel ai-handoff create-link --query \"Summarize this work item\" --related-context "
        "'{\"type\":3,\"work_item\":{\"project_key\":\"PROJ\",\"work_item_type_key\":\"story\","
        "\"work_item_id\":\"123\"}}'"}});
  // In the inspect view "query" becomes a required string, and "related-context" an optional array
  // with string items through the "string-array" row.
  create_link->Flags = {
      flag("query", "string", true,
           "Non-empty text to prefill; maximum UTF-8 bytes are reported by "
           "availability.limits.max_query_bytes"),
      flag("related-context", "string-array", false,
           "Strict typed JSON object or array; repeatable, with the item limit reported by "
           "availability.limits.max_related_context_items")};
  handoff->Children.push_back(create_link);

  auto preference = group("preference", "Manage personal CLI preferences", "");
  // A group inside a group: it adds the middle word of the path, which is why the methods of its
  // leaves have two words.
  auto recommendations = group(
      "handoff", "Manage AI handoff recommendations",
      "Set the personal handoff recommendation mode. These commands take no project or tenant "
      "parameter. A successful update invalidates the local CLI configuration cache; run 'vossel "
      "ai-handoff availability' to read the effective mode. The MVP supports auto, ask, and off; "
      "status and reset are not exposed.");
  // The order here is the order in the inspect view. Another mode needs one more leaf here and a
  // handler known under the name that preference_leaf builds.
  recommendations->Children = {
      preference_leaf("auto", "Automatically show AI handoff recommendations"),
      preference_leaf("ask", "Ask before showing an AI handoff recommendation"),
      preference_leaf("off", "Disable AI handoff recommendations")};
  preference->Children.push_back(recommendations);

  auto tree = std::make_shared<reg::CommandTree>();
  tree->Version = kTreeVersion;
  // Only the two top groups are listed; all other nodes are reached through their Children.
  tree->Nodes = {handoff, preference};
  return tree;
}

}  // namespace vossel::product::app
