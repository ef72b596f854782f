// The `inspect` command over a fixed list of mapped commands: the grouped listing with its
// method column, the lookup of one command by "resource.method" or "resource method", and the
// parameter detail.
#include <gtest/gtest.h>

#include "commands/static_run.hpp"
#include "product/commands/tool_catalog/tool_catalog.hpp"

namespace {

namespace inspect = vossel::product::commands::inspect;
using vossel::product::testing::RunStatic;
using vossel::product::types::MappedCommand;
using vossel::product::types::ParameterItems;
using vossel::product::types::ToolParameter;

// `items` names the element type of an array. Left null, it leaves Items unset, and the detail
// then shows the bare type: `field_value_pairs` prints as <object[]>, `tags` as <array>.
ToolParameter param(const char* name, const char* type, bool required, const char* desc,
                    const char* items = nullptr) {
  ToolParameter p;
  p.Name = name;
  p.Type = type;
  p.Required = required;
  p.Description = desc;
  if (items) p.Items = ParameterItems{items};
  return p;
}

// The order matters: `team` stands between the two `workitem` commands, so the listing must put
// `get` into the group that `create` opened and not start a second one. The last entry has a blank
// inside its method and an empty tool name.
std::vector<MappedCommand> fixture() {
  MappedCommand create{"workitem", "create", "create_workitem", "Create a work item", {}, true};
  // Required and optional parameters alternate, so the detail has to sort them into its two
  // sections. `url` is optional and described, yet the expected detail holds no --url line: the
  // test pins that it is left out.
  create.Parameters = {
      param("project_key", "string", true, "Project key"),
      param("field_value_pairs", "array", false, "Field values", "object"),
      param("tags", "array", false, ""),
      param("url", "string", false, "A link"),
      param("work_item_type", "string", true, ""),
  };
  MappedCommand get{"workitem", "get", "get_workitem_brief", "Get a work item", {}, false};
  MappedCommand team{"team", "list-members", "list_team_members", "List members", {}, false};
  MappedCommand comment{"comment", "list", "list_comment", "List comments", {}, false};
  MappedCommand handoff{"ai-handoff", "link create", "", "Create a handoff link", {}, false};
  return {create, team, get, comment, handoff};
}

// The provider holds its own copy of the list and ignores the context, so these tests need neither
// a server nor a cache.
std::unique_ptr<vossel::framework::cli::Command> command(std::vector<MappedCommand> list) {
  return inspect::NewInspectCmdWithProvider(
      [list](const vossel::framework::context::ContextPtr&) { return list; });
}

// The method column has one width for all groups, set by the longest method: `list-members` has 12
// characters plus two blanks, so `create` is followed by 8 blanks and `link create` by 3.
TEST(Inspect, ListsGroupsInFirstAppearanceOrderWithOneMethodColumn) {
  auto run = RunStatic(command(fixture()), {"inspect"});
  ASSERT_EQ(run.err, nullptr);
  EXPECT_EQ(run.out,
            "workitem\n"
            "  create        Create a work item\n"
            "  get           Get a work item\n"
            "\n"
            "team\n"
            "  list-members  List members\n"
            "\n"
            "comment\n"
            "  list          List comments\n"
            "\n"
            "ai-handoff\n"
            "  link create   Create a handoff link\n");

  // An empty list is no error: the hint goes to the output stream and the command succeeds.
  auto empty = RunStatic(command({}), {"inspect"});
  ASSERT_EQ(empty.err, nullptr);
  EXPECT_EQ(empty.out, "No commands available (not connected to server or cache is empty)\n");
}

TEST(Inspect, ShowsOneCommandsParameters) {
  // Underscores in parameter names become hyphens in the flags, and each section keeps the
  // fixture's order. A parameter with an empty description, such as `work_item_type`, gets no line
  // below its flag.
  const std::string detail =
      "\n  vossel workitem create\n"
      "  Create a work item\n\n"
      "  Required parameters:\n"
      "    --project-key <string>\n"
      "      Project key\n"
      "    --work-item-type <string>\n"
      "\n"
      "  Optional parameters:\n"
      "    --field-value-pairs <object[]>\n"
      "      Field values\n"
      "    --tags <array>\n"
      "    --set <key=value>\n"
      "      Set a field as key=value (repeatable, value supports JSON)\n"
      "    --params <json>\n"
      "      Full JSON parameters (--set and flags override matching fields)\n"
      "\n";
  // A dot, two arguments and one argument with a blank must all lead to the same text.
  for (auto args : {std::vector<std::string>{"inspect", "workitem.create"},
                    std::vector<std::string>{"inspect", "workitem", "create"},
                    std::vector<std::string>{"inspect", "workitem create"}}) {
    SCOPED_TRACE(args.back());
    auto run = RunStatic(command(fixture()), args);
    // The streamed message is evaluated only when the assertion fails, so the null error of a good
    // run is not dereferenced.
    ASSERT_EQ(run.err, nullptr) << run.err->Error();
    EXPECT_EQ(run.out, detail);
  }
  // Without required parameters or fields: only the optional section with `--params`.
  auto get = RunStatic(command(fixture()), {"inspect", "workitem.get"});
  ASSERT_EQ(get.err, nullptr);
  EXPECT_EQ(get.out,
            "\n  vossel workitem get\n  Get a work item\n\n  Optional parameters:\n"
            "    --params <json>\n"
            "      Full JSON parameters (--set and flags override matching fields)\n\n");
  // A local command's method holds a blank: the query is cut at its first blank only.
  auto local = RunStatic(command(fixture()), {"inspect", "ai-handoff", "link", "create"});
  ASSERT_EQ(local.err, nullptr);
  // rfind with position 0 tests for a prefix, so only the head of the detail is compared.
  EXPECT_EQ(local.out.rfind("\n  vossel ai-handoff link create\n", 0), 0u) << local.out;
}

TEST(Inspect, UnknownQueriesAreNotFound) {
  // Matching is exact and case-sensitive. A resource alone or with an empty method finds nothing,
  // and neither does the beginning of a method: `team list` must not find `list-members`.
  for (const char* query :
       {"workitem", "Workitem.create", "workitem.Create", "workitem.", "nope.get", "team list"}) {
    SCOPED_TRACE(query);
    auto run = RunStatic(command(fixture()), {"inspect", query});
    ASSERT_NE(run.err, nullptr);
    EXPECT_EQ(run.err->Error(), std::string("command not found: ") + query +
                                    "\nRun vossel inspect to see all available commands");
    // Nothing may reach the output before the lookup fails.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
