// The tool mapping tables and the mapping of one tool definition to a command.
#include "product/dynamic/mapping.hpp"

#include <algorithm>
#include <array>

#include "framework/errors/error.hpp"
#include "framework/registry/tree.hpp"
#include "product/app/local_tree.hpp"

namespace vossel::product::dynamic {
namespace {

namespace jv = framework::jsonvalue;
using StringMap = std::map<std::string, std::string, std::less<>>;

// ---- the fallback table ----
// Columns: tool name; resource; method; hasFields; description.
struct FallbackRow {
  // Decides which command, as a resource and a method, stands for a tool, and fills in that
  // command from the tool's definition. `PlaceTool` picks the place from the tool's head, with the
  // built-in table ahead of the tool's own metadata; `MapToolAt` builds the command for that
  // place, and `MapTools` does both for a list, leaving out tools without a place. The tables are
  // constant rows, and the maps and sorted indexes over them are built once on first use and then
  // only read. Beside them stand the risk classes, the group briefs, the reserved command words
  // and the fixed `user me` command with its result transform.
  const char* tool;
  FallbackEntry entry;
};
// A new row changes more than this table: the count asserted below, one of the risk lists
// (otherwise `RiskOf` returns an empty text for the tool) and, for a new resource, a row in
// `kDomainRows`.
const FallbackRow kFallbackRows[] = {
    {"create_workitem",
     {"workitem", "create", true, "Create work item (query meta-fields and meta-roles first)"}},
    {"get_workitem_brief",
     {"workitem", "get", false, "Get work item brief; pass --fields for custom fields"}},
    {"update_field",
     {"workitem", "update", true, "Update work item fields or roles (not node fields)"}},
    {"update_node",
     {"workflow", "update-node", true,
      "Update node-level fields (schedule/points/owners); cannot update multiple categories at "
      "once"}},
    {"update_node_subtask",
     {"subtask", "update", true, "Create, update, complete, or rollback a subtask"}},
    {"search_by_mql", {"workitem", "query", false, "Query work items by MQL expression"}},
    {"transition_node",
     {"workflow", "transition", false, "Transition workflow node (node-flow work items only)"}},
    {"transition_state",
     {"workflow", "transition-state", false, "Transition state-flow work item state"}},
    {"add_comment", {"comment", "add", false, "Add comment"}},
    {"get_node_detail",
     {"workflow", "get-node", false,
      "Get workflow node details including subtasks and custom fields"}},
    {"list_workitem_comments", {"comment", "list", false, "List work item comments"}},
    {"list_workitem_relations",
     {"relation", "meta-definitions", false, "List relation definitions"}},
    {"list_related_workitem",
     {"relation", "list", false, "List work items linked by a relation field"}},
    {"get_workitem_man_hour_records",
     {"workhour", "list-records", false, "List work hour records"}},
    {"get_workitem_op_record",
     {"workitem", "list-op-records", false, "List work item operation records"}},
    {"get_transitable_states",
     {"workflow", "list-state-transitions", false,
      "List available state transitions (state-flow work items only)"}},
    {"get_transition_required",
     {"workflow", "list-state-required", false,
      "List required fields for node or state transition"}},
    {"list_workitem_types", {"workitem", "meta-types", false, "List work item types"}},
    {"get_workitem_field_meta",
     {"workitem", "meta-create-fields", false,
      "Get required field metadata for creating work items"}},
    {"list_workitem_field_config",
     {"workitem", "meta-fields", false,
      "List work item field configuration (excludes disabled fields and roles)"}},
    {"list_workitem_role_config",
     {"workitem", "meta-roles", false,
      "List work item role configuration for validating role keys"}},
    {"list_node_field_config",
     {"workflow", "meta-node-fields", false, "List node field configuration"}},
    {"list_todo",
     {"mywork", "todo", false, "List my work items by action (todo/done/overdue/this_week)"}},
    {"create_fixed_view", {"view", "create-fixed", false, "Create fixed view"}},
    {"get_view_detail", {"view", "get", false, "List work items under a view by view ID"}},
    {"update_fixed_view", {"view", "update-fixed", false, "Update fixed view"}},
    {"search_view_by_title", {"view", "search", false, "Search views by title to resolve view_id"}},
    {"list_multi_project_view_workitems",
     {"view", "list-multi-project-workitems", false,
      "List work items the caller can access under a multi-project (panoramic) view; pass "
      "--view-id from a multiProjectView URL"}},
    {"get_chart_detail", {"chart", "get", false, "Get chart details"}},
    {"list_charts", {"chart", "list", false, "List charts"}},
    {"list_project_team", {"team", "list", false, "List space teams"}},
    {"list_team_members", {"team", "list-members", false, "List team members"}},
    {"list_schedule",
     {"workhour", "list-schedule", false,
      "List schedule and workload details (max 20 users, 3-month span per call)"}},
    {"search_project_info",
     {"project", "search", false, "Resolve space name to project_key or verify space existence"}},
    {"search_user_info", {"user", "search", false, "Resolve user name/email to user_key"}},
    {"upload_file",
     {"attachment", "prepare-upload", false,
      "Preprocess an attachment upload — returns the signed URL + multipart plan"}},
    {"get_download_url",
     {"attachment", "prepare-download", false,
      "Preprocess an attachment download — returns the signed URL + multipart plan"}},
    {"list_deliverables",
     {"deliverable", "list", false, "List deliverables with their root and source work items"}},
    {"create_resource_work_item",
     {"resource", "create", true,
      "Create a resource template (resource instance) under a resource-library-enabled work item "
      "type"}},
    {"get_resource_work_item_type_conf",
     {"resource", "meta-fields", false,
      "List resource library configuration (resource fields and roles)"}},
    {"list_wbs_draft_rows",
     {"wbs", "list-draft-rows", false,
      "List rows in a WBS draft, filtered by query and projected to selected fields"}},
    {"list_wbs_instance_rows",
     {"wbs", "list-instance-rows", false,
      "List rows in a published WBS instance, filtered by query and projected to selected "
      "fields"}},
    {"edit_wbs_draft",
     {"wbs", "edit-draft", false,
      "Apply one atomic operation to a single WBS draft row "
      "(add/delete/restore/sort/rename/owner/schedule); operation type via --params"}},
    {"create_wbs_draft",
     {"wbs", "create-draft", false, "Create a new WBS draft for a work item instance"}},
    {"publish_wbs_draft", {"wbs", "publish-draft", false, "Publish a WBS draft online"}},
    {"reset_wbs_draft",
     {"wbs", "reset-draft", false,
      "Reset a WBS draft to match the published instance, discarding unpublished changes"}},
    {"get_wbs_draft_operation_progress",
     {"wbs", "get-draft-progress", false,
      "Get the execution progress of a WBS draft operation (create/edit/publish)"}},
    {"list_element_template",
     {"wbs", "list-element-templates", false,
      "List element templates (resource nodes and tasks) from the flow resource library"}},
};
// Makes adding or dropping a row a deliberate step: the build stops until the count is changed
// too.
static_assert(std::size(kFallbackRows) == 48);

// ---- the risk table ----
const char* const kReadTools[] = {"get_workitem_brief",
                                  "search_by_mql",
                                  "get_node_detail",
                                  "list_workitem_comments",
                                  "list_workitem_relations",
                                  "list_related_workitem",
                                  "get_workitem_man_hour_records",
                                  "get_workitem_op_record",
                                  "get_transitable_states",
                                  "get_transition_required",
                                  "list_workitem_types",
                                  "get_workitem_field_meta",
                                  "list_workitem_field_config",
                                  "list_workitem_role_config",
                                  "list_node_field_config",
                                  "list_todo",
                                  "get_view_detail",
                                  "search_view_by_title",
                                  "list_multi_project_view_workitems",
                                  "get_chart_detail",
                                  "list_charts",
                                  "list_project_team",
                                  "list_team_members",
                                  "list_schedule",
                                  "search_project_info",
                                  "search_user_info",
                                  "get_download_url",
                                  "list_deliverables",
                                  "get_resource_work_item_type_conf",
                                  "list_wbs_draft_rows",
                                  "list_wbs_instance_rows",
                                  "get_wbs_draft_operation_progress",
                                  "list_element_template"};
// `upload_file` counts as a write although its command is described as preparing the upload, while
// `get_download_url` is listed as a read.
const char* const kWriteTools[] = {"create_workitem",
                                   "update_field",
                                   "update_node",
                                   "update_node_subtask",
                                   "transition_node",
                                   "transition_state",
                                   "add_comment",
                                   "create_fixed_view",
                                   "update_fixed_view",
                                   "upload_file",
                                   "create_resource_work_item",
                                   "edit_wbs_draft",
                                   "create_wbs_draft"};
// One puts a draft online and the other discards unpublished changes.
const char* const kHighRiskTools[] = {"publish_wbs_draft", "reset_wbs_draft"};
// 33 + 13 + 2 gives 48, the same as the fallback rows. The counts alone do not prove that the
// names agree, so keep both sides in step by hand.
static_assert(std::size(kReadTools) == 33 && std::size(kWriteTools) == 13 &&
              std::size(kHighRiskTools) == 2);

// ---- domain descriptions ----
// Columns: resource; help brief of its group.
const std::pair<const char*, const char*> kDomainRows[] = {
    {"workitem", "Work Item domain — CRUD, field metadata, time tracking, comments"},
    {"workflow", "Workflow domain — node transitions, state transitions, node fields"},
    {"subtask", "Subtask domain — subtask operations"},
    {"comment", "Comment domain — cross-entity commenting"},
    {"workhour", "Work Hour domain — time tracking and scheduling"},
    {"relation", "Relation domain — work item relationships"},
    {"mywork", "My Work domain — cross-space personal to-do/done items"},
    {"view", "View domain — create, query, update views"},
    {"chart", "Chart domain — chart queries"},
    {"team", "Team domain — space members, team queries"},
    {"user", "User domain — user information search"},
    {"project", "Project domain — project space queries"},
    {"attachment",
     "Attachment domain — upload/download files via Zolt Project attachment protocol"},
    {"deliverable", "Deliverable domain — deliverable listing and related work item context"},
    {"wbs", "WBS domain — plan-table draft and instance workflows"},
    {"resource", "Resource domain — resource-library template (resource instance) operations"},
};

// These words are also the starting set of the reserved resource names, so a word added here is
// reserved there too.
const char* const kBootstrapExempt[] = {"auth", "completion", "config", "extension",
                                        "help", "inspect",    "url",    "version"};

// The five identity keys the `user me` command prints.
const char* const kUserMeKeys[] = {"user_key", "name_cn", "name_en", "email", "avatar_url"};

// Brings names to one form before they are compared, so that case and outer spaces do not matter.
std::string lower_trimmed(std::string_view text) {
  return framework::registry::lowerName(framework::errors::TrimSpace(text));
}

// The keys of the N rows of a table, in order with their rows, for binary search without
// building a map. The row's place breaks ties: of rows of one key the first comes first, as a map
// keeps the first row put in for a key.
template <size_t N, class Row, class Key>
auto ordered(const Row* rows, Key key) {
  // The index holds pointers to the rows, and its keys may be views into their text, so the rows
  // must outlive it; the tables used here are static.
  std::array<std::pair<decltype(key(rows[0])), const Row*>, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = {key(rows[i]), &rows[i]};
  std::sort(out.begin(), out.end());
  return out;
}

// The first row of key `wanted` in keyed rows, none when there is none.
template <class K, class Row, size_t N>
const Row* first_of(const std::array<std::pair<K, const Row*>, N>& rows, const K& wanted) {
  // The search stops at the first key that is not smaller, which need not be equal: among a and c,
  // looking for b lands on c. Hence the comparison before the row is returned.
  auto it = std::lower_bound(rows.begin(), rows.end(), wanted,
                             [](const auto& row, const K& k) { return row.first < k; });
  return it != rows.end() && it->first == wanted ? it->second : nullptr;
}

std::string_view tool_of(const FallbackRow& row) { return row.tool; }

// The fallback row of a tool name, by a hash table of the rows made once: every tool of a list is
// looked up, and most are not in the table. Of rows of one name the first counts, as in
// `ToolFallbackTable`.
const FallbackRow* fallback_row(std::string_view tool) {
  constexpr size_t kSlots = 128;  // a power of two, well above the row count
  // At least half the slots stay empty, with 48 rows in 128 slots now. The probing loops depend on
  // this, as an empty slot is what ends a search for an unknown name.
  static_assert(std::size(kFallbackRows) < kSlots / 2);
  static const auto slots = [] {
    std::array<const FallbackRow*, kSlots> table{};
    for (const FallbackRow& row : kFallbackRows) {
      // With a power of two the mask works as a remainder: `& 127` keeps the index in 0 to 127,
      // and a probe past 127 wraps to 0.
      size_t i = std::hash<std::string_view>()(row.tool) & (kSlots - 1);
      while (table[i] && tool_of(*table[i]) != row.tool) i = (i + 1) & (kSlots - 1);
      // The loop above ends on an empty slot or on a row of the same name; in the second case the
      // earlier row stays.
      if (!table[i]) table[i] = &row;
    }
    return table;
  }();
  // Starts at the slot the name hashes to and walks on as the filling did. Stopping at the first
  // empty slot is right because rows are never removed from the table.
  for (size_t i = std::hash<std::string_view>()(tool) & (kSlots - 1); slots[i];
       i = (i + 1) & (kSlots - 1))
    if (tool_of(*slots[i]) == tool) return slots[i];
  return nullptr;
}

struct RiskRow {
  const char* tool;
  const char* risk;
};
// The sum of the three lists, so the filling below uses each element once and cannot run past the
// end.
constexpr size_t kRiskRows =
    std::size(kReadTools) + std::size(kWriteTools) + std::size(kHighRiskTools);
// The risk classes in the order their rows are looked at: reads, writes, high-risk writes.
const std::array<RiskRow, kRiskRows>& risk_rows() {
  static const auto rows = [] {
    std::array<RiskRow, kRiskRows> all{};
    size_t n = 0;
    // The order of the loops matters: if a tool were in two lists, the class added first would win
    // in both the map and the index.
    for (const char* tool : kReadTools) all[n++] = {tool, "read"};
    for (const char* tool : kWriteTools) all[n++] = {tool, "write"};
    for (const char* tool : kHighRiskTools) all[n++] = {tool, "high-risk-write"};
    return all;
  }();
  return rows;
}
std::string_view risk_tool_of(const RiskRow& row) { return row.tool; }

}  // namespace

// The map is never deleted, so references to it and to its entries stay valid until the process
// ends, also while other static objects are destroyed.
const std::map<std::string, FallbackEntry, std::less<>>& ToolFallbackTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, FallbackEntry, std::less<>>();
    // `emplace` does not replace, so the first of two rows with one name counts, as in
    // `fallback_row`.
    for (const FallbackRow& row : kFallbackRows) t->emplace(row.tool, row.entry);
    return t;
  }();
  return *table;
}

// Built from the same rows as the index in `RiskOf`, so the two give the same answer for a tool.
const StringMap& ToolRiskTable() {
  static const auto* table = [] {
    auto* t = new StringMap();
    for (const RiskRow& row : risk_rows()) t->emplace(row.tool, row.risk);
    return t;
  }();
  return *table;
}

// The name must match exactly. An unknown tool gives an empty text, not "read", so a caller has to
// decide how to treat an unclassified tool.
std::string RiskOf(std::string_view tool) {
  static const auto by_tool = ordered<kRiskRows>(risk_rows().data(), risk_tool_of);
  const RiskRow* row = first_of(by_tool, tool);
  return row ? row->risk : std::string();
}

const StringMap& DomainDescriptions() {
  static const auto* table = [] {
    auto* t = new StringMap();
    // The first row of a resource counts, which agrees with the scan in `DomainBrief`.
    for (const auto& [resource, brief] : kDomainRows) t->emplace(resource, brief);
    return t;
  }();
  return *table;
}

std::string DomainBrief(const std::string& resource) {
  for (const auto& [name, brief] : kDomainRows)
    if (resource == name) return brief;
  // A resource outside the table still gets a help line: `foo` gives "foo domain".
  return resource + " domain";
}

const std::set<std::string, std::less<>>& BootstrapExemptWords() {
  static const auto* words = new std::set<std::string, std::less<>>(std::begin(kBootstrapExempt),
                                                                    std::end(kBootstrapExempt));
  return *words;
}

// Collects the words a dynamic resource may collide with: the exempt words plus the names and
// aliases of the top level of the local command tree. Entries from the tree are trimmed and
// lowered, so a lookup needs a word in that form as well.
std::set<std::string, std::less<>> buildReservedDynamicResources() {
  std::set<std::string, std::less<>> reserved = BootstrapExemptWords();
  auto tree = app::newVosselLocalCommandTree();
  for (const auto& node : tree->Nodes) {
    if (!node) continue;
    std::vector<std::string> names{node->Name};
    names.insert(names.end(), node->Aliases.begin(), node->Aliases.end());
    // A name or alias that is blank after trimming is skipped, so the empty word is not reserved
    // by the tree.
    for (const std::string& name : names)
      if (std::string word = lower_trimmed(name); !word.empty()) reserved.insert(word);
  }
  return reserved;
}

// The set is computed on the first call and then kept. Building the local command tree must not
// call this method, because entering the initialization of a static again from within itself is
// undefined.
const std::set<std::string, std::less<>>& ReservedDynamicResources() {
  static const auto* reserved =
      new std::set<std::string, std::less<>>(buildReservedDynamicResources());
  return *reserved;
}

// Expects the bare name without dashes and compares it exactly, case included.
bool IsRefusedParameterFlag(std::string_view flag_name) {
  return flag_name == "help" || flag_name == "version";
}

// The first character must be a lower-case letter; digits and hyphens may follow. `get-node`
// passes, while `get_node`, `Get` and `2fa` do not. ASCII ranges keep the answer free of the
// locale.
bool IsCommandName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Measures a terminal control sequence that begins at `pos`: escape and bracket, parameters,
// intermediate characters, one final character. For escape followed by `[1;31m` the scan stops at
// index 6 on the `m`, and the result is 7. Zero means that no complete sequence starts here.
size_t EscapeSequenceLength(std::string_view text, size_t pos) {
  // The length check comes first so that both characters can be read; a lone escape at the end of
  // the text gives zero.
  if (pos + 1 >= text.size() || text[pos] != '\x1b' || text[pos + 1] != '[') return 0;
  size_t i = pos + 2;
  while (i < text.size() &&
         ((text[i] >= '0' && text[i] <= '9') || text[i] == ';' || text[i] == '?'))
    ++i;
  while (i < text.size() && text[i] >= ' ' && text[i] <= '/') ++i;
  // The final character belongs to the sequence, hence the added one. Text that ends before it,
  // such as a cut-off color code, falls through to zero.
  if (i < text.size() && text[i] >= '@' && text[i] <= '~') return i + 1 - pos;
  return 0;
}

// The order of the checks sets the priority. A head with an issue gets no place, even when its
// name is in the table. After that the table decides, so metadata cannot move a tool that has a
// row.
CommandPlace PlaceTool(const types::ToolHead& head) {
  if (head.HasIssue) return {};
  if (const FallbackRow* row = fallback_row(head.Name))
    return {row->entry.resource, row->entry.method, &row->entry};
  // Metadata counts only with both parts filled; one alone would give a command without a group or
  // a name.
  if (head.HasMetadata && !head.Resource.empty() && !head.Method.empty())
    return {head.Resource, head.Method, nullptr};
  return {};
}

// `place` must come from the head of the same `def`. An empty result, recognized by its empty
// `ToolName`, means that the tool has no command.
MappedCommand MapToolAt(const ToolDefinition& def, const CommandPlace& place) {
  // Without a row the metadata is dereferenced below, so its absence has to be caught here.
  if (place.Resource.empty() || (!place.Row && !def.Metadata)) return {};
  // For a table tool the row supplies the place, the fields flag and the description, with the
  // definition's own text used when the row's is empty. The parameters still come from the
  // definition.
  if (const FallbackEntry* e = place.Row)
    return {e->resource,    e->method,
            def.Name,       *e->description ? e->description : def.Description,
            def.Parameters, e->hasFields};
  // Resource and method are taken from the metadata, not from `place`. The fields flag stays
  // false, as only table rows can set it.
  return {def.Metadata->Resource, def.Metadata->Method, def.Name,
          def.Description,        def.Parameters,       false};
}

MappedCommand MapTool(const ToolDefinition& def) {
  return MapToolAt(def, PlaceTool(types::ToolHead::Of(def)));
}

// The commands keep the order of the definitions. Two tools that map to one place both stay in the
// result; nothing is merged here.
std::vector<MappedCommand> MapTools(const std::vector<ToolDefinition>& defs) {
  std::vector<MappedCommand> out;
  out.reserve(defs.size());
  for (const ToolDefinition& def : defs) {
    MappedCommand cmd = MapTool(def);
    // The empty tool name is the mark of an unmapped tool, so a definition without a name is
    // dropped too.
    if (!cmd.ToolName.empty()) out.push_back(std::move(cmd));
  }
  return out;
}

const char* FallbackOwner(std::string_view resource, std::string_view method) {
  // By place, and by tool name among the rows of one place: the first of a place is its owner.
  using Place = std::pair<std::string_view, std::string_view>;
  // The key is the place and then the tool name, so the rows of one place lie side by side in name
  // order. The owner is therefore the smallest tool name, not the row written first.
  static const auto by_place =
      ordered<std::size(kFallbackRows)>(kFallbackRows, [](const FallbackRow& row) {
        return std::pair(Place(row.entry.resource, row.entry.method), std::string_view(row.tool));
      });
  Place wanted(resource, method);
  // Only the place is compared, so the search lands on the first row of its group. For `workitem`
  // and `get` that is `get_workitem_brief`.
  auto it = std::lower_bound(by_place.begin(), by_place.end(), wanted,
                             [](const auto& row, const Place& p) { return row.first.first < p; });
  // For an unknown place the search ends on a neighbour or at the end, and the result is null.
  return it != by_place.end() && it->first.first == wanted ? it->second->tool : nullptr;
}

std::vector<std::string> FallbackResources() {
  // The set removes repeats, as many rows share a resource, and gives ascending order.
  std::set<std::string> resources;
  for (const FallbackRow& row : kFallbackRows) resources.insert(row.entry.resource);
  return {resources.begin(), resources.end()};
}

// Reduces a list of users to its first entry with a fixed set of keys. For one entry holding
// `user_key`, `email` and an extra `x`, the result has those two values, the other three listed
// keys without a value, and no `x`.
jv::Value UserMeTransform(jv::Value value) {
  const jv::Array* list = value.array_if();
  // Anything other than a non-empty list passes through unchanged, so an unexpected answer is
  // still shown.
  if (!list || list->empty()) return value;
  const jv::Object* first = list->front().object_if();
  // A first element that is not an object is returned itself: a list holding the text "a" gives
  // "a".
  if (!first) return list->front();
  jv::Object reduced;
  for (const char* key : kUserMeKeys) {
    const jv::Value* member = first->find(key);
    // A missing key is filled with a default value, so that the output has the same five keys for
    // every user.
    reduced.set(key, member ? *member : jv::Value());
  }
  return reduced;
}

const std::vector<SugarCommand>& SugarCommands() {
  static const auto* rows = [] {
    jv::Object fixed;
    // The call is sent as plain text inside a one-element list; nothing on this side evaluates it.
    fixed.set("user_keys", jv::Array{jv::Value("current_login_user()")});
    // A row ties a command to an existing tool with fixed arguments. A row that also has a
    // transform is picked up by `FindResultTransform` without further registration.
    return new std::vector<SugarCommand>{{"user", "me", "View current logged-in user information",
                                          "search_user_info", fixed, UserMeTransform}};
  }();
  return *rows;
}

// The key is resource, slash, method, such as `user/me`. The map is not changed after it is built,
// so the returned pointer stays valid; null means that the command's result has no transform.
const ResultTransform* FindResultTransform(std::string_view key) {
  static const auto* transforms = [] {
    auto* m = new std::map<std::string, ResultTransform, std::less<>>();
    for (const SugarCommand& row : SugarCommands())
      if (row.transform) m->emplace(std::string(row.resource) + "/" + row.method, row.transform);
    return m;
  }();
  auto it = transforms->find(key);
  return it == transforms->end() ? nullptr : &it->second;
}

// Only the first two words of the path form the key, and later ones are ignored. A path of fewer
// than two words is refused before it is indexed.
const ResultTransform* ResultTransformForPath(const std::vector<std::string>& path) {
  if (path.size() < 2) return nullptr;
  return FindResultTransform(path[0] + "/" + path[1]);
}

}  // namespace vossel::product::dynamic
