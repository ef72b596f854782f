// A small command tree and a router built over it, shared by the router, flag and help tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/registry/registry.hpp"
#include "framework/router/router.hpp"

namespace vossel::framework::router::testing {

namespace reg = vossel::framework::registry;

// Supplies a sample command tree and a fixture that runs a router over it. The helpers flag and
// node fill in definitions, sample_tree joins them into a tree covering flag types, hidden
// entries, shadowing and tolerated unknown flags, and RouterFixture wraps that tree in a registry
// manager and builds the router from it. Inputs made by the fixture write into its two string
// streams, so a test reads the output there, and the fixture must outlive the runs.
inline reg::FlagDef flag(std::string name, std::string type, std::string description = "",
                         std::string short_name = "") {
  reg::FlagDef f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Description = std::move(description);
  f.Short = std::move(short_name);
  return f;
}

// An empty handler makes the node a group that needs children, as with workitem below.
inline reg::NodePtr node(std::string name, std::string handler, std::string brief) {
  auto n = std::make_shared<reg::CommandNode>();
  n->Name = std::move(name);
  n->HandlerRef = std::move(handler);
  n->Help.Brief = std::move(brief);
  return n;
}

// vossel
//   workitem (group; flag --scope string)
//     create <name> [tags...]  flags of every type, examples
//     get                       --id integer (required), --scope int (shadows the group's)
//     archive                   hidden
//   space [command-and-flags...] (tolerates unknown flags)
// global flag --profile
inline std::shared_ptr<reg::CommandTree> sample_tree() {
  auto create = node("create", "workitem.create", "Create a work item");
  create->Help.Long = "Creates a work item in the current space.";
  // The two booleans are required and variadic, so these read as <name> and [tags...] in the use
  // line. The variadic one has to come last.
  create->Args = {{"name", true, false, "Item name"}, {"tags", false, true, ""}};
  auto title = flag("title", "string", "Title", "t");
  title.Required = true;
  auto level = flag("level", "int", "Level");
  // Defaults carry their own type: an integer here, a double for weight, a string for priority.
  level.Default = 3LL;
  auto weight = flag("weight", "float", "Weight");
  weight.Default = 0.5;
  auto priority = flag("priority", "string", "Priority");
  priority.Enum = {"low", "high"};
  // Built explicitly, so that a std::string is assigned and not a char pointer.
  priority.Default = std::string("low");
  auto secret = flag("secret", "string", "Never shown");
  secret.Hidden = true;
  auto old = flag("old-title", "string", "Former title flag");
  old.Deprecated = "use --title";
  auto count = flag("count", "integer", "How many");
  // The type integer differs from int: its default reaches the parsed command as number text,
  // while the one of level becomes an integer value.
  count.Default = 0LL;
  create->Flags = {title,
                   count,
                   flag("ratio", "number", "Ratio"),
                   flag("ids", "integer-slice", "Ids"),
                   flag("labels", "string-slice", "Labels"),
                   flag("notes", "string-array", "Notes"),
                   flag("sizes", "int-slice", "Sizes"),
                   level,
                   weight,
                   flag("draft", "bool", "Draft", "d"),
                   priority,
                   secret,
                   old};
  // The three entries cover an example with a title, one without, and one that is blank
  // throughout.
  create->Help.Examples = {{"Create one", "vossel workitem create demo -t Demo"},
                           {"", "vossel workitem create x --count 2"},
                           {"", ""}};

  auto get = node("get", "workitem.get", "Get a work item");
  auto id = flag("id", "integer", "Work item id");
  id.Required = true;
  get->Flags = {id, flag("scope", "int", "Numeric scope")};
  // These values come back as annotations of the built command, which the router tests compare
  // word for word.
  get->Meta.CommandID = "mcp:workitem.get";
  get->Meta.Risk = "read";
  get->Meta.ToolName = "get_work_item";
  get->Meta.Source = "mcp";

  auto archive = node("archive", "workitem.archive", "Archive a work item");
  archive->Meta.Hidden = true;

  auto workitem = node("workitem", "", "Manage work items");
  workitem->Flags = {flag("scope", "string", "Scope of the items")};
  // The order is relied on: router tests take create as child 0 and get as child 1.
  workitem->Children = {create, get, archive};

  auto space = node("space", "standby", "Spaces");
  space->Args = {{"command-and-flags", false, true, ""}};
  // Only the value 1 is used to switch the tolerance on; the other nodes have no such tag and
  // refuse unknown flags.
  space->Meta.Tags["router_allow_unknown_flags"] = "1";

  auto tree = std::make_shared<reg::CommandTree>();
  tree->Version = "test";
  tree->GlobalFlags = {flag("profile", "string", "Profile to use")};
  tree->Nodes = {workitem, space};
  return tree;
}

struct RouterFixture {
  std::shared_ptr<reg::RegistryManager> manager;
  std::shared_ptr<CommandRouter> router;
  std::ostringstream out, err;

  explicit RouterFixture(std::shared_ptr<reg::CommandTree> tree = sample_tree(),
                         std::string app_name = "vossel") {
    // The manager must be initialized before the router is made, since the router builds its
    // commands from the current registry.
    manager = std::make_shared<reg::RegistryManager>(std::make_shared<reg::StaticSetup>(tree));
    if (ErrorPtr e = manager->Init(context::Context::Background())) {
      // A constructor cannot use the ASSERT macros, which return a value-less result, so the
      // failure is recorded and the router stays null.
      ADD_FAILURE() << e->Error();
      return;
    }
    auto made = CommandRouter::NewCommandRouter(manager, std::move(app_name));
    if (!made) {
      ADD_FAILURE() << made.error()->Error();
      return;
    }
    router = *made;
  }

  // Each call gives a new input, but all share the two streams, so the output of several runs in
  // one test adds up.
  std::shared_ptr<RawInput> input(std::vector<std::string> args) {
    auto in = std::make_shared<RawInput>();
    in->Args = std::move(args);
    in->Stdout = &out;
    in->Stderr = &err;
    return in;
  }
};

}  // namespace vossel::framework::router::testing
