// Tool mapping, the refusal checks of the dynamic registry, its trees and its tool resolution
// over a fake lister and a real cache file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "config/scoped_home.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/app/app.hpp"
#include "product/cache/cache.hpp"
#include "product/dynamic/mapping.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/errors/errors.hpp"

namespace {

namespace dyn = vossel::product::dynamic;
namespace types = vossel::product::types;
namespace jv = vossel::framework::jsonvalue;
namespace fe = vossel::framework::errors;
using vossel::framework::context::Context;
using vossel::product::testing::ScopedHome;

types::ToolDefinition def(std::string name, std::string resource = "", std::string method = "",
                          std::vector<types::ToolParameter> params = {}) {
  types::ToolDefinition d;
  d.Name = std::move(name);
  d.Description = "desc of " + d.Name;
  d.Parameters = std::move(params);
  if (!resource.empty() || !method.empty()) d.Metadata = types::ToolMetadata{resource, method};
  return d;
}

const std::vector<vossel::framework::registry::FlagDef>& kGlobals =
    vossel::product::app::GlobalFlags();

TEST(ToolMapping, TablesAndMapTool) {
  EXPECT_EQ(dyn::ToolFallbackTable().size(), 48u);
  EXPECT_EQ(dyn::ToolRiskTable().size(), 48u);
  for (const auto& [tool, entry] : dyn::ToolFallbackTable())
    EXPECT_TRUE(dyn::ToolRiskTable().count(tool)) << tool;
  // The lookups by name agree with the tables, for every row and for names outside them.
  for (const auto& [tool, entry] : dyn::ToolFallbackTable()) {
    types::ToolHead head;
    head.Name = tool;
    dyn::CommandPlace place = dyn::PlaceTool(head);
    ASSERT_TRUE(place.Row) << tool;
    EXPECT_STREQ(place.Row->description, entry.description) << tool;
    EXPECT_EQ(place.Row->hasFields, entry.hasFields) << tool;
    EXPECT_EQ(place.Resource, entry.resource) << tool;
    EXPECT_EQ(place.Method, entry.method) << tool;
    EXPECT_EQ(dyn::FallbackOwner(entry.resource, entry.method), tool);
  }
  for (const auto& [tool, risk] : dyn::ToolRiskTable()) EXPECT_EQ(dyn::RiskOf(tool), risk) << tool;
  for (const auto& [resource, brief] : dyn::DomainDescriptions())
    EXPECT_EQ(dyn::DomainBrief(resource), brief) << resource;
  for (const char* outside : {"", "a", "zzz", "get_workitem_brie", "get_workitem_brief_"}) {
    types::ToolHead head;
    head.Name = outside;
    EXPECT_EQ(dyn::PlaceTool(head).Row, nullptr) << outside;
    EXPECT_EQ(dyn::RiskOf(outside), "") << outside;
  }
  EXPECT_EQ(dyn::FallbackOwner("workitem", "ge"), nullptr);
  EXPECT_EQ(dyn::FallbackOwner("workite", "get"), nullptr);
  EXPECT_EQ(dyn::DomainBrief("gadget"), "gadget domain");
  EXPECT_EQ(dyn::FallbackResources(),
            (std::vector<std::string>{"attachment", "chart", "comment", "deliverable", "mywork",
                                      "project", "relation", "resource", "subtask", "team", "user",
                                      "view", "wbs", "workflow", "workhour", "workitem"}));
  EXPECT_EQ(dyn::ReservedDynamicResources().size(), 10u);
  EXPECT_TRUE(dyn::ReservedDynamicResources().count("ai-handoff"));
  EXPECT_TRUE(dyn::ReservedDynamicResources().count("preference"));

  struct Row {
    const char* name;
    types::ToolDefinition in;
    std::string resource, method, tool;
  };
  types::ToolDefinition with_issue = def("search_user_info");
  with_issue.Issue = types::ToolDefinitionIssue{"invalid_tool_definition", ""};
  const Row rows[] = {
      {"table wins over metadata", def("search_user_info", "other", "thing"), "user", "search",
       "search_user_info"},
      {"metadata maps", def("x_tool", "widget", "spin"), "widget", "spin", "x_tool"},
      {"blank resource still maps", def("y_tool", "  ", "spin"), "  ", "spin", "y_tool"},
      {"no metadata", def("z_tool"), "", "", ""},
      {"empty name", def("", "widget", "spin"), "widget", "spin", ""},
      {"issue refuses", with_issue, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    types::MappedCommand cmd = dyn::MapTool(row.in);
    EXPECT_EQ(cmd.ToolName, row.tool);
    if (!row.tool.empty()) {
      EXPECT_EQ(cmd.Resource, row.resource);
      EXPECT_EQ(cmd.Method, row.method);
    }
  }
  EXPECT_EQ(dyn::MapTools({def("", "a", "b"), def("add_comment")}).size(), 1u);
}

TEST(ToolMapping, UserMeTransform) {
  auto parse = [](const char* text) { return *jv::Parse(text); };
  auto write = [](const jv::Value& v) {
    return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""});
  };
  EXPECT_EQ(
      write(dyn::UserMeTransform(
          parse("[{\"user_key\":\"k\",\"name_cn\":\"n\",\"other\":1},{\"user_key\":\"second\"}]"))),
      "{\"avatar_url\":null,\"email\":null,\"name_cn\":\"n\",\"name_en\":null,\"user_key\":\"k\"}");
  EXPECT_EQ(write(dyn::UserMeTransform(parse("[\"text\",1]"))), "\"text\"");
  EXPECT_EQ(write(dyn::UserMeTransform(parse("[]"))), "[]");
  EXPECT_EQ(write(dyn::UserMeTransform(parse("{\"a\":1}"))), "{\"a\":1}");
}

TEST(DynamicRegistry, RefusalsAndTheirCodes) {
  types::ToolParameter dry_run{"dry_run", "boolean", "", false, std::nullopt};
  types::ToolParameter refresh{"refresh", "boolean", "", false, std::nullopt};
  types::ToolParameter url{"url", "string", "", true, std::nullopt};
  types::ToolParameter help{"help", "string", "", false, std::nullopt};
  types::ToolDefinition issued = def("broken");
  issued.Issue = types::ToolDefinitionIssue{"tool_definition_too_large", "tools[3]"};
  types::ToolDefinition escapes = def("noisy", "widget", "noisy");
  escapes.Description = "\x1b[31m\x01\x1b[0m";
  std::vector<types::ToolDefinition> defs = {
      issued,
      def("nothing"),
      def("blank", "  ", "x"),
      def("other_search", "user", "search"),
      def("cfg", "config", "x"),
      def("pref", "preference", "x"),
      def("upper", "Widget", "x"),
      def("dry", "widget", "dry", {dry_run}),
      def("refreshing", "widget", "refreshing", {refresh}),
      def("helpful", "widget", "helpful", {help}),
      def("with_url", "widget", "fetch", {url}),
      def("first", "widget", "spin"),
      def("second", "widget", "spin"),
      escapes,
  };
  auto out = dyn::mapAndSanitizeTools(defs, kGlobals);
  std::vector<dyn::ToolMappingIssue> expected = {
      {"tool_definition_too_large", "broken", "tools[3]"},
      {"missing_mapping", "nothing", ""},
      {"invalid_tool_definition", "blank", "  /x"},
      {"invalid_command", "blank", "  /x"},
      {"reserved_path", "other_search", "user/search"},
      {"reserved_path", "cfg", "config/x"},
      {"reserved_path", "pref", "preference/x"},
      {"invalid_command", "upper", "Widget/x"},
      {"invalid_command", "dry", "widget/dry"},
      {"invalid_command", "refreshing", "widget/refreshing"},
      {"invalid_command", "helpful", "widget/helpful"},
      {"duplicate_path", "second", "widget/spin"},
  };
  EXPECT_EQ(out.issues, expected);
  ASSERT_EQ(out.commands.size(), 3u);
  EXPECT_EQ(out.commands[0].ToolName, "with_url");
  EXPECT_EQ(out.commands[2].Description, "Run dynamic tool");

  // A parameter named url makes no flag, no type entry and no part of the brief.
  auto tree = dyn::buildCommandTree(out.commands);
  ASSERT_EQ(tree->Nodes.size(), 1u);
  const auto& fetch = tree->Nodes[0]->Children[0];
  EXPECT_EQ(fetch->Name, "fetch");
  EXPECT_TRUE(fetch->Flags.empty());
  EXPECT_EQ(fetch->Tag(dyn::kTagParamTypes), "");
  EXPECT_EQ(fetch->Help.Brief, "desc of with_url");
}

TEST(DynamicRegistry, ToolNodesSugarAndTags) {
  std::vector<types::ToolParameter> params = {
      {"work_item_id", "integer", "", true, std::nullopt},
      {"user_keys", "array", "", false, types::ParameterItems{"string"}},
      {"ratio", "number", "", false, std::nullopt},
      {"done", "boolean", "", false, std::nullopt},
      {"meta", "object", "", false, std::nullopt}};
  auto out = dyn::mapAndSanitizeTools(
      {def("search_user_info", "", "", params), def("create_workitem")}, kGlobals);
  ASSERT_EQ(out.commands.size(), 2u);
  auto tree = dyn::buildCommandTree(out.commands);
  ASSERT_EQ(tree->Nodes.size(), 2u);
  const auto& user = tree->Nodes[0];
  EXPECT_EQ(user->Name, "user");
  EXPECT_EQ(user->Help.Brief, "User domain — user information search");
  ASSERT_EQ(user->Children.size(), 2u);
  const auto& search = user->Children[0];
  EXPECT_EQ(search->Help.Brief, "Resolve user name/email to user_key [--work-item-id*]");
  EXPECT_EQ(search->Meta.CommandID, "mcp:search_user_info");
  EXPECT_EQ(search->Meta.Risk, "read");
  EXPECT_EQ(search->Tag(dyn::kTagParamTypes),
            "{\"done\":\"boolean\",\"meta\":\"object\",\"ratio\":\"number\",\"user-keys\":"
            "\"array\",\"work-item-id\":\"integer\"}");
  EXPECT_EQ(search->Tag(dyn::kTagParamItems), "{\"user-keys\":\"string\"}");
  std::vector<std::string> flag_types;
  for (const auto& f : search->Flags) flag_types.push_back(f.Name + ":" + f.Type);
  EXPECT_EQ(flag_types, (std::vector<std::string>{"work-item-id:integer", "user-keys:string-array",
                                                  "ratio:number", "done:bool", "meta:string"}));
  const auto& me = user->Children[1];
  EXPECT_EQ(me->Name, "me");
  EXPECT_EQ(me->Meta.CommandID, "sugar:user/me");
  EXPECT_EQ(me->Tag(dyn::kTagFixedParams), "{\"user_keys\":[\"current_login_user()\"]}");
  EXPECT_EQ(tree->Nodes[1]->Children[0]->Help.Brief,
            "Create work item (query meta-fields and meta-roles first) [--set]");

  // A tool that maps onto the sugar path collides with it.
  auto clash = dyn::mapAndSanitizeTools({def("whoami", "user", "me")}, kGlobals);
  ASSERT_EQ(clash.issues.size(), 1u);
  EXPECT_EQ(clash.issues[0].Code, "invalid_command");
}

TEST(DynamicRegistry, HelpTextCleaning) {
  EXPECT_EQ(dyn::sanitizeHelpText("  a\x1b[1;31mb\x1b[0m\tc\n\x7f d\xc2\x85"
                                  "e  "),
            "ab c d e");
  EXPECT_EQ(dyn::sanitizeHelpText("\x1b[?25l\x1b[2J"), "");
  // Characters stay whole: the dash is E2 80 94, whose last bytes alone would read as C1
  // controls; a C1 control written as a character (CSI, C2 9B) is still blanked, and a byte
  // that is no character becomes U+FFFD.
  EXPECT_EQ(dyn::sanitizeHelpText("List items \u2014 fast, caf\u00e9 \U0001F600"),
            "List items \u2014 fast, caf\u00e9 \U0001F600");
  EXPECT_EQ(dyn::sanitizeHelpText("a\xc2\x9b"
                                  "31mb \x9b c\xe2\x80"),
            "a 31mb \ufffd c\ufffd\ufffd");
}

// A lister that answers from a list, or fails with an error.
struct FakeLister final : types::ToolLister {
  mutable int calls = 0;
  fe::ErrorPtr err;
  std::vector<types::ToolDefinition> tools;
  fe::Result<std::vector<types::ToolDefinition>> ListTools(
      const vossel::net::ContextPtr&) const override {
    ++calls;
    if (err) return err;
    return tools;
  }
};

// A cache kept in memory, with a staleness switch.
struct MemoryCache final : dyn::ToolCacheStore {
  mutable std::optional<dyn::CacheResult> stored;
  mutable int sets = 0;
  fe::Result<std::optional<dyn::CacheResult>> Get() const override { return stored; }
  fe::ErrorPtr Set(const std::vector<types::ToolDefinition>& tools) const override {
    ++sets;
    stored = dyn::CacheResult{tools, false};
    return nullptr;
  }
};

TEST(DynamicRegistry, ResolutionCacheDiscoveryAndFailureTrees) {
  using DS = dyn::DynamicRegistrySetup;
  auto ctx = Context::Background();
  auto lister = std::make_shared<FakeLister>();
  auto cache = std::make_shared<MemoryCache>();
  lister->tools = {def("add_comment")};

  // No lister, no cache: no nodes, no error.
  auto empty = DS(nullptr, nullptr, {DS::WithDiscoveryFailureDegradation(true)}).Setup(ctx);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->Nodes.empty());

  // Discovery fills the cache; a fresh cache is used without asking.
  DS first(lister, cache, {DS::WithGlobalFlags(kGlobals)});
  auto tree = first.Setup(ctx);
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)->GlobalFlags.size(), 2u);
  EXPECT_EQ(first.MappedCommands().size(), 1u);
  EXPECT_EQ(cache->sets, 1);
  ASSERT_TRUE(DS(lister, cache).Setup(ctx));
  EXPECT_EQ(lister->calls, 1);
  // Forced refresh asks; a failing answer falls back to the cached tools with the notice.
  lister->err = vossel::product::errors::NewServerError("SERVER_TIMEOUT", "timed out");
  std::ostringstream err;
  DS forced(lister, cache, {DS::WithForceRefresh(true)});
  forced.set_stderr(&err);
  ASSERT_TRUE(forced.Setup(ctx));
  EXPECT_EQ(lister->calls, 2);
  EXPECT_EQ(err.str(), "[vossel] using stale command cache (server unreachable: timed out)\n");
  EXPECT_EQ(forced.MappedCommands().size(), 1u);

  // No cache: the stand-by tree with degradation, the error without.
  DS degraded(lister, nullptr, {DS::WithDiscoveryFailureDegradation(true)});
  auto standby = degraded.Setup(ctx);
  ASSERT_TRUE(standby);
  EXPECT_EQ((*standby)->Version, "dynamic-discovery-failed");
  ASSERT_EQ((*standby)->Nodes.size(), 16u);
  EXPECT_EQ((*standby)->Nodes[0]->Tag(dyn::kTagDiscoveryFailure),
            "tool discovery failed: timed out");
  EXPECT_TRUE((*standby)->Nodes[0]->Meta.Hidden);
  auto strict = DS(lister, nullptr).Setup(ctx);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error()->Error(), "tool discovery failed: timed out");

  // An empty list without cache: the stand-by tree names it.
  lister->err = nullptr;
  lister->tools.clear();
  auto none = DS(lister, nullptr, {DS::WithDiscoveryFailureDegradation(true)}).Setup(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->Nodes[0]->Tag(dyn::kTagDiscoveryFailure),
            "tool discovery returned empty list");

  // 401 with a known source: no commands, AuthFailed; without a source: AUTH_REJECTED, which
  // degradation turns into the stand-by tree, and which is the error without degradation.
  lister->err =
      vossel::product::errors::NewServerError("SERVER_HTTP_ERROR", "401")->WithHTTPStatus(401);
  DS rejected(lister, nullptr,
              {DS::WithIdentitySource(dyn::IdentitySource::Env),
               DS::WithDiscoveryFailureDegradation(true)});
  auto rejected_tree = rejected.Setup(ctx);
  ASSERT_TRUE(rejected_tree);
  EXPECT_TRUE((*rejected_tree)->Nodes.empty());
  EXPECT_TRUE(rejected.AuthFailed());
  auto unset = DS(lister, nullptr, {DS::WithDiscoveryFailureDegradation(true)}).Setup(ctx);
  ASSERT_TRUE(unset);
  EXPECT_EQ((*unset)->Nodes[0]->Tag(dyn::kTagDiscoveryFailure),
            "token rejected by server during tool discovery");
  auto unset_strict = DS(lister, nullptr).Setup(ctx);
  ASSERT_FALSE(unset_strict);
  EXPECT_EQ(vossel::product::errors::FormatText(unset_strict.error()).substr(0, 46),
            "token rejected by server during tool discovery");

  // A configuration error at start-up: the configuration-failure tree, nothing asked.
  int before = lister->calls;
  auto cfg = DS(lister, cache, {DS::WithBootstrapError(fe::Plain("unset VAR"))}).Setup(ctx);
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)->Nodes[0]->Tag(dyn::kTagConfigResolutionFailure), "1");
  EXPECT_EQ(lister->calls, before);
}

// A focus sanitises the other resources only up to their first accepted command; the setup's
// snapshot of commands and refusals is the full one all the same.
TEST(DynamicRegistry, FocusedSanitisingKeepsResourcesAndSnapshot) {
  types::ToolParameter help{"help", "string", "", false, std::nullopt};
  std::vector<types::ToolDefinition> defs = {
      def("w_a", "widget", "a"),
      def("w_b", "widget", "b"),
      def("g_bad", "gadget", "bad", {help}),
      def("g_a", "gadget", "a"),
      def("g_b", "gadget", "b"),
      def("g_dup", "gadget", "b"),
      def("d_bad", "doohickey", "x", {help}),
  };
  dyn::ResourceFocus focus = {"widget", "--dry-run"};
  auto focused = dyn::mapAndSanitizeTools(defs, kGlobals, &focus);
  std::vector<std::string> names;
  for (const auto& cmd : focused.commands) names.push_back(cmd.ToolName);
  // widget in full; gadget up to its first accepted command; doohickey has none, so no group.
  EXPECT_EQ(names, (std::vector<std::string>{"w_a", "w_b", "g_a"}));
  auto tree = dyn::buildCommandTree(focused.commands);
  std::vector<std::string> groups;
  for (const auto& node : tree->Nodes) groups.push_back(node->Name);
  auto full = dyn::mapAndSanitizeTools(defs, kGlobals);
  std::vector<std::string> full_groups;
  auto full_tree = dyn::buildCommandTree(full.commands);
  for (const auto& node : full_tree->Nodes) full_groups.push_back(node->Name);
  EXPECT_EQ(groups, full_groups);

  using DS = dyn::DynamicRegistrySetup;
  auto lister = std::make_shared<FakeLister>();
  lister->tools = defs;
  DS plain(lister, nullptr, {DS::WithGlobalFlags(kGlobals)});
  DS narrowed(lister, nullptr, {DS::WithGlobalFlags(kGlobals)});
  narrowed.set_focus(focus);
  ASSERT_TRUE(plain.Setup(Context::Background()));
  ASSERT_TRUE(narrowed.Setup(Context::Background()));
  EXPECT_TRUE(narrowed.SnapshotDeferred());
  EXPECT_FALSE(plain.SnapshotDeferred());
  EXPECT_EQ(narrowed.MappingIssues(), plain.MappingIssues());
  EXPECT_FALSE(narrowed.SnapshotDeferred());
  auto a = narrowed.MappedCommands(), b = plain.MappedCommands();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].ToolName, b[i].ToolName);
  EXPECT_EQ(a.size(), 4u);

  // The same from the tool cache file, whose definitions are decoded only as they are needed:
  // the same tree, refusals and commands, in full.
  ScopedHome home;
  auto file = vossel::product::cache::NewToolCache(vossel::product::cache::CacheDir(), "",
                                                   vossel::product::cache::kToolCacheTTL);
  ASSERT_EQ(file->Set(defs), nullptr);
  auto cached = std::make_shared<dyn::ProfileToolCache>(file);
  DS from_file(nullptr, cached, {DS::WithGlobalFlags(kGlobals)});
  from_file.set_focus(focus);
  auto file_tree = from_file.Setup(Context::Background());
  auto plain_tree = plain.Setup(Context::Background());
  ASSERT_TRUE(file_tree && plain_tree);
  auto shape = [](const vossel::framework::registry::CommandTree& t) {
    std::vector<std::string> paths;
    for (const auto& group : t.Nodes)
      for (const auto& node : group->Children) paths.push_back(group->Name + " " + node->Name);
    return paths;
  };
  std::vector<std::string> focused_paths;
  for (const std::string& path : shape(**plain_tree))
    if (path.rfind("widget ", 0) == 0) focused_paths.push_back(path);
  std::vector<std::string> file_paths;
  for (const std::string& path : shape(**file_tree))
    if (path.rfind("widget ", 0) == 0) file_paths.push_back(path);
  EXPECT_EQ(file_paths, focused_paths);
  EXPECT_EQ(from_file.MappingIssues(), plain.MappingIssues());
  auto c = from_file.MappedCommands();
  ASSERT_EQ(c.size(), b.size());
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].ToolName, b[i].ToolName);
    EXPECT_EQ(c[i].Parameters, b[i].Parameters);
    EXPECT_EQ(c[i].Description, b[i].Description);
  }
}

// A method focus keeps of the focused resources only the named commands (and what tells that a
// resource exists), and leaves the other resources out; widening builds the resource-focused
// tree again from the tools already read.
TEST(DynamicRegistry, MethodFocusNarrowsAndWidensWithoutAskingAgain) {
  types::ToolParameter help{"help", "string", "", false, std::nullopt};
  std::vector<types::ToolDefinition> defs = {
      def("w_a", "widget", "a"), def("w_bad", "widget", "b", {help}),
      def("w_b", "widget", "b"), def("w_c", "widget", "c"),
      def("g_a", "gadget", "a"), def("g_b", "gadget", "b"),
      def("get_workitem_brief"), def("wi_extra", "workitem", "extra"),
  };
  auto paths = [](const vossel::framework::registry::CommandTree& t) {
    std::vector<std::string> out;
    for (const auto& group : t.Nodes)
      for (const auto& node : group->Children) out.push_back(group->Name + " " + node->Name);
    return out;
  };
  // `workitem get` comes with the batch command composed over it.
  const std::string kGet = "workitem get", kBatch = "workitem +batch-get";
  struct Row {
    std::vector<std::string> words;
    std::vector<std::string> narrowed;  // the narrowed tree
    bool widens;                        // something was left out
  };
  const Row rows[] = {
      // The named command after the resource's first one: both kept, the rest left out.
      {{"widget", "b", "--dry-run"}, {"widget a", "widget b"}, true},
      // The first command named: the resource is settled by it.
      {{"widget", "a"}, {"widget a"}, true},
      // A refused command named: the first accepted one tells the resource exists.
      {{"widget", "zzz"}, {"widget a"}, true},
      // A composed command is reached through the command it composes.
      {{"workitem", "+batch-get"}, {kGet, kBatch}, true},
      // Every command of the resource named: only the other resources left out.
      {{"gadget", "a", "b"}, {"gadget a", "gadget b"}, true},
      // Every command of every resource named: nothing left out.
      {{"gadget", "a", "b", "widget", "c", "workitem", "get", "extra"},
       {"gadget a", "gadget b", "widget a", "widget b", "widget c", "workitem extra", kGet, kBatch},
       false},
  };
  using DS = dyn::DynamicRegistrySetup;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words.front() + " " + row.words[1]);
    auto lister = std::make_shared<FakeLister>();
    lister->tools = defs;
    DS plain(lister, nullptr, {DS::WithGlobalFlags(kGlobals)});
    plain.set_focus({row.words.begin(), row.words.end()});
    DS narrowed(lister, nullptr, {DS::WithGlobalFlags(kGlobals)});
    narrowed.set_focus({row.words.begin(), row.words.end()});
    narrowed.set_method_focus();
    auto narrow_tree = narrowed.Setup(Context::Background());
    ASSERT_TRUE(narrow_tree);
    EXPECT_EQ(paths(**narrow_tree), row.narrowed);
    EXPECT_EQ(narrowed.WidenFocus(), row.widens);
    EXPECT_FALSE(narrowed.WidenFocus());  // once
    int calls = lister->calls;
    auto wide_tree = narrowed.Setup(Context::Background());
    auto plain_tree = plain.Setup(Context::Background());
    ASSERT_TRUE(wide_tree && plain_tree);
    EXPECT_EQ(lister->calls, calls + (row.widens ? 1 : 2));  // the widened build asks no one
    EXPECT_EQ(paths(**wide_tree), paths(**plain_tree));
    // The snapshot is the full one whichever tree was built.
    EXPECT_EQ(narrowed.MappingIssues(), plain.MappingIssues());
    EXPECT_EQ(narrowed.MappedCommands().size(), plain.MappedCommands().size());
  }
}

}  // namespace
