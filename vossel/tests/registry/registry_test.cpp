// Command trees: validation rule by rule, registry building and lookups, setups and the manager.
#include <gtest/gtest.h>

#include <functional>

#include "framework/registry/registry.hpp"
#include "framework/registry/validate.hpp"

namespace {

namespace reg = vossel::framework::registry;
namespace fe = vossel::framework::errors;
using vossel::framework::context::Context;

// Builds small command trees in memory and checks how they are validated, turned into a registry,
// merged from several setups and republished by a manager. The tests compose trees from leaf,
// group, flag and tree_of, then compare findings, paths and node pointers. A default leaf carries
// a name, a handler and a brief, so a test can break one rule by overriding one value. Nodes are
// shared pointers, and whether somebody besides the tree still holds a node when New runs decides
// if the registry copies it.
reg::NodePtr leaf(std::string name, std::string handler = "h", std::string brief = "Does it.") {
  auto n = std::make_shared<reg::CommandNode>();
  n->Name = std::move(name);
  n->HandlerRef = std::move(handler);
  n->Help.Brief = std::move(brief);
  return n;
}

// The empty handler makes the node depend on its children: with an empty list it has neither,
// which is a dead end until a child is added.
reg::NodePtr group(std::string name, std::vector<reg::NodePtr> children) {
  auto n = leaf(std::move(name), "", "A group.");
  n->Children = std::move(children);
  return n;
}

// The type is fixed because the rules tested here look at names, shorthands, required marks and
// defaults.
reg::FlagDef flag(std::string name, std::string short_name = "") {
  reg::FlagDef f;
  f.Name = std::move(name);
  f.Short = std::move(short_name);
  f.Type = "string";
  return f;
}

// An empty version means the tree has none; the merge test is the one that passes its own.
std::shared_ptr<reg::CommandTree> tree_of(std::vector<reg::NodePtr> nodes,
                                          std::string version = "") {
  auto t = std::make_shared<reg::CommandTree>();
  t->Version = std::move(version);
  t->Nodes = std::move(nodes);
  return t;
}

// A null error means success, so it becomes a marker text; a comparison with an expected message
// then fails readably instead of dereferencing null.
std::string text_of(const fe::ErrorPtr& err) { return err ? err->Error() : "<no error>"; }

TEST(Validation, BadTreesRuleByRule) {
  struct Row {
    // Serves as the trace label too, and picks out the one rule that yields two findings.
    const char* rule;
    // A function instead of a tree, so that each row builds its nodes afresh and a row can also
    // return a null tree.
    std::function<std::shared_ptr<reg::CommandTree>()> tree;
    const char* level;
    const char* path;
    // Holds either the property concerned, such as handler_ref, or the flag, argument or alias as
    // it was written.
    const char* field;
    const char* message;
  };
  const Row rows[] = {
      {"TREE_NIL", [] { return nullptr; }, "error", "", "", "command tree is nil"},
      {"R_NAME_REQUIRED", [] { return tree_of({leaf("   ")}); }, "error", "   ", "name",
       "node name is required"},
      {"R_NAME_FORMAT", [] { return tree_of({leaf("Work Item")}); }, "error", "Work Item", "name",
       "invalid node name \"Work Item\""},
      {"R_DEAD_END", [] { return tree_of({leaf("x", " ")}); }, "error", "x", "handler_ref",
       "node must be executable or have children"},
      {"R_MISSING_BRIEF", [] { return tree_of({leaf("x", "h", " ")}); }, "error", "x", "help.brief",
       "node \"x\" is missing help.brief"},
      {"R_HANDLER_REUSE",
       [] {
         // The two references differ only in surrounding blanks, so they count as one handler. The
         // finding for the nested node a.x comes before the one for b.
         return tree_of({group("a", {leaf("x", "same")}), leaf("b", " same ")});
       },
       "warning", "a.x", "handler_ref", "handler_ref \"same\" is referenced by multiple nodes"},
      {"R_PROTOCOL_LEAK",
       [] { return tree_of({leaf("x", "h", "Calls the MCP server via tools/call")}); }, "warning",
       "x", "help", "help text contains protocol keyword \"mcp\""},
      {"R_PROTOCOL_LEAK",
       [] {
         // The brief holds no keyword, so the single warning can come only from the example, which
         // is reported under its own field.
         auto n = leaf("x");
         n->Help.Examples = {{"List them", "vossel x tools/list"}};
         return tree_of({n});
       },
       "warning", "x", "help.examples", "example text contains protocol keyword \"tools/list\""},
      {"R_DUP_FLAG",
       [] {
         // Flag names are compared without regard to case, and the finding quotes the second
         // spelling.
         auto n = leaf("x");
         n->Flags = {flag("Limit"), flag("limit")};
         return tree_of({n});
       },
       "error", "x", "limit", "duplicate flag \"limit\""},
      {"R_BUILTIN_FLAG_CONFLICT",
       [] {
         // The capital letter shows that the clash with a built-in name ignores case, while path
         // and message keep the written form.
         auto n = leaf("x");
         n->Flags = {flag("Format")};
         return tree_of({n});
       },
       "error", "x", "Format", "flag \"Format\" conflicts with builtin flag"},
      {"R_REQUIRED_WITH_DEFAULT",
       [] {
         auto n = leaf("x");
         n->Flags = {flag("mode")};
         n->Flags[0].Required = true;
         // A default of false still counts as a default: the rule asks whether one is set, not
         // what it is.
         n->Flags[0].Default = false;
         return tree_of({n});
       },
       "error", "x", "mode", "required flag \"mode\" cannot have default"},
      {"R_SHORT_CONFLICT",
       [] {
         auto n = leaf("x");
         // P and p collide, and the later flag gets the finding. P is also the shorthand of the
         // built-in params, but as one finding is expected in all, that overlap adds none.
         n->Flags = {flag("alpha", "P"), flag("beta", "p")};
         return tree_of({n});
       },
       "error", "x", "beta", "short flag -p conflicts"},
      {"R_VARIADIC_POSITION",
       [] {
         auto n = leaf("x");
         // The values are name, required, variadic and description, so ids is variadic with last
         // behind it.
         n->Args = {{"ids", false, true, ""}, {"last", true, false, ""}};
         return tree_of({n});
       },
       "error", "x", "ids", "variadic arg \"ids\" must be last"},
      {"R_CHILD_CONFLICT",
       [] {
         // The child clashes with its own alias, since names and aliases share one case-blind set.
         // The finding carries the path of the parent.
         auto child = leaf("create");
         child->Aliases = {"Create"};
         return tree_of({group("workitem", {child})});
       },
       "error", "workitem", "Create", "child name or alias \"Create\" conflicts with sibling"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    auto tree = row.tree();
    auto result = reg::ValidateTree(tree.get());
    bool error = std::string(row.level) == "error";
    const auto& findings = error ? result->Errors : result->Warnings;
    // The condition groups as (error || other rule) ? 1 : 2, so only handler reuse expects two
    // findings, one for each node sharing the handler. It must be an ASSERT because findings[0] is
    // read next.
    ASSERT_EQ(findings.size(), error || std::string(row.rule) != "R_HANDLER_REUSE" ? 1u : 2u);
    EXPECT_EQ(findings[0].Rule, row.rule);
    EXPECT_EQ(findings[0].Level, row.level);
    EXPECT_EQ(findings[0].Path, row.path);
    EXPECT_EQ(findings[0].Field, row.field);
    EXPECT_EQ(findings[0].Message, row.message);
    EXPECT_EQ(result->HasErrors(), error);
    EXPECT_EQ(reg::TreeHasErrors(tree.get()), error);
    // An error row must have its one finding as the sum of both lists, 1 + 0; a warning row must
    // leave the error list empty.
    EXPECT_EQ(error ? result->Errors.size() + result->Warnings.size() : result->Errors.size(),
              error ? 1u : 0u);
    // Errors refuse the registry with the result as the error; warnings never do.
    auto built = reg::New(tree);
    // The missing tree needs its own branch because its error text comes without the rule name in
    // brackets.
    if (!tree) {
      EXPECT_EQ(text_of(built.error()), "command tree is nil");
    } else if (error) {
      EXPECT_EQ(text_of(built.error()), "[" + std::string(row.rule) + "] " + row.message);
      // The result type can be recovered from the general error, so a caller of New can still read
      // the single findings.
      EXPECT_TRUE(fe::SafeAs<reg::ValidationResult>(built.error()));
    } else {
      EXPECT_TRUE(built) << text_of(built.error());
    }
  }
}

TEST(Validation, FindingOrderAndCounts) {
  auto n = leaf("x", "", "");
  // Three equal names give two findings, as the second and the third each repeat the first. With
  // the dead end and the missing brief that makes four; the null root adds none.
  n->Flags = {flag("a"), flag("a"), flag("a")};
  auto result = reg::ValidateTree(tree_of({n, nullptr}).get());
  ASSERT_EQ(result->Errors.size(), 4u);
  EXPECT_EQ(result->Errors[0].Rule, "R_DEAD_END");
  EXPECT_EQ(result->Errors[1].Rule, "R_MISSING_BRIEF");
  EXPECT_EQ(result->Errors[2].Rule, "R_DUP_FLAG");
  EXPECT_EQ(result->Errors[3].Rule, "R_DUP_FLAG");
  // The text joins the findings with "; " in the order they were found: node rules first, then
  // flags.
  EXPECT_EQ(result->Error(),
            "[R_DEAD_END] node must be executable or have children; [R_MISSING_BRIEF] node \"x\" "
            "is missing help.brief; [R_DUP_FLAG] duplicate flag \"a\"; [R_DUP_FLAG] duplicate "
            "flag \"a\"");
  // A node flag with a built-in shorthand, and children that are all absent, are no findings.
  auto g = group("g", {nullptr});
  g->Flags = {flag("output", "o")};
  EXPECT_FALSE(reg::ValidateTree(tree_of({g}).get())->HasErrors());
  EXPECT_EQ(reg::ValidateTree(tree_of({g}).get())->Error(), "");
  EXPECT_FALSE(reg::TreeHasErrors(tree_of({g}).get()));
  EXPECT_TRUE(reg::TreeHasErrors(tree_of({n, nullptr}).get()));
  EXPECT_TRUE(reg::TreeHasErrors(nullptr));
}

// A tree handed over whole gives the registry its nodes as they are; a node someone else still
// holds is copied and stays as it was.
TEST(Registry, TakesOverNodesOnlyTheTreeHolds) {
  // The temporaries of the initializer lists are gone when this statement ends, which leaves the
  // tree as the sole holder of its nodes.
  auto tree = tree_of({group("workitem", {leaf("get"), nullptr, leaf("list")}), group("kept", {})});
  tree->Nodes[1]->Children.push_back(leaf("x"));
  // Raw pointers do not raise the use count, so remembering the addresses here does not turn these
  // nodes into shared ones.
  const reg::CommandNode* workitem = tree->Nodes[0].get();
  const reg::CommandNode* get = workitem->Children[0].get();
  reg::NodePtr kept = tree->Nodes[1];  // also held here
  // The move matters: passing a copy of the pointer would leave the test as a second holder of the
  // whole tree.
  auto built = reg::New(std::move(tree));
  ASSERT_TRUE(built) << text_of(built.error());
  // The first star opens the result, the second the registry pointer in it.
  const reg::Registry& r = **built;
  EXPECT_EQ(r.Lookup("workitem"), workitem);
  EXPECT_EQ(r.Lookup("workitem get"), get);
  ASSERT_EQ(workitem->Children.size(), 2u);  // the absent child dropped
  // Parent, path and index are written into the very nodes the test built, as the unchanged
  // addresses above show.
  EXPECT_EQ(get->parent(), workitem);
  EXPECT_EQ(get->full_path(), (std::vector<std::string>{"workitem", "get"}));
  EXPECT_EQ(workitem->child_index().size(), 2u);
  ASSERT_TRUE(r.Lookup("kept x"));
  // The test still holds kept, so the registry has another node in its place, and parent and index
  // of the original stay empty.
  EXPECT_NE(r.Lookup("kept"), kept.get());
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_TRUE(kept->child_index().empty());
  // The child x is held by kept alone, yet it is untouched too: copying a shared node covers what
  // hangs below it.
  EXPECT_TRUE(kept->Children[0]->full_path().empty());
}

TEST(Registry, BuildsCopiesWithPathsAndIndexes) {
  auto list = leaf("list", "list");
  list->Aliases = {"ls"};
  auto get = leaf("get", "get");
  get->Aliases = {"G"};
  auto batch = leaf("+batch-get", "batch");
  auto parent = group("parent", {list, nullptr, get});
  parent->Flags = {flag("space")};
  auto workitem = group("workitem", {batch, group("deep", {leaf("deeper", "d")})});
  auto tree = tree_of({nullptr, parent, workitem});
  // Both the tree and the local node variables stay alive here, so the registry has to work on
  // copies.
  auto built = reg::New(tree);
  ASSERT_TRUE(built) << text_of(built.error());
  const reg::Registry& r = **built;

  const reg::CommandNode* p = r.Lookup("parent");
  ASSERT_TRUE(p);
  std::vector<std::string> keys;
  for (const auto& [key, node] : p->child_index()) keys.push_back(key);
  // Two children give four keys, name and alias each, in sorted order. The alias G is indexed in
  // lower case and the null child leaves no key.
  EXPECT_EQ(keys, (std::vector<std::string>{"g", "get", "list", "ls"}));
  EXPECT_TRUE(r.Lookup("Parent/List"));
  // Empty segments are dropped, so this reads as parent.get.
  EXPECT_TRUE(r.Lookup(".parent..get."));
  EXPECT_FALSE(r.Lookup("parent.ls"));  // aliases are not paths
  // Words, unlike paths, may be aliases, and their case does not matter either.
  EXPECT_EQ(r.LookupWords({"PARENT", "ls"}), r.Lookup("parent list"));
  EXPECT_EQ(r.LookupWords({"parent", "nope"}), nullptr);

  const reg::CommandNode* b = r.Lookup("workitem.+batch-get");
  ASSERT_TRUE(b);
  EXPECT_EQ(reg::FullPath(b), (std::vector<std::string>{"workitem", "+batch-get"}));
  EXPECT_EQ(reg::FullPathString(b), "workitem +batch-get");
  EXPECT_EQ(b->parent(), r.Lookup("workitem"));
  // Top-level nodes hang from a root node, which appears in neither the path keys below nor the
  // count of seven.
  EXPECT_EQ(r.Lookup("workitem")->parent(), r.root());

  std::vector<std::string> paths;
  for (const auto& [key, node] : r.by_path()) paths.push_back(key);
  EXPECT_EQ(paths, (std::vector<std::string>{"parent", "parent.get", "parent.list", "workitem",
                                             "workitem.+batch-get", "workitem.deep",
                                             "workitem.deep.deeper"}));
  // Every node follows its descendants.
  ASSERT_EQ(r.all_nodes().size(), 7u);
  EXPECT_EQ(r.all_nodes().back(), r.Lookup("workitem"));
  // The two children of parent come first, which puts parent itself at index 2.
  EXPECT_EQ(r.all_nodes()[2], r.Lookup("parent"));

  const reg::CommandNode* deeper = r.Lookup("workitem deep deeper");
  ASSERT_TRUE(deeper);
  EXPECT_TRUE(reg::InheritedFlags(deeper).empty());
  // The one flag is space, from parent. Neither workitem nor deep declares a flag, so deeper
  // inherits nothing.
  EXPECT_EQ(reg::InheritedFlags(r.Lookup("parent.get")).size(), 1u);
  EXPECT_TRUE(reg::IsExecutable(deeper));
  EXPECT_FALSE(reg::IsExecutable(r.Lookup("workitem")));
  EXPECT_TRUE(reg::IsGroup(r.Lookup("workitem")));
  EXPECT_FALSE(reg::IsGroup(nullptr));
  EXPECT_EQ(reg::FullPathString(nullptr), "");
  // The source tree is untouched.
  EXPECT_EQ(parent->parent(), nullptr);
  EXPECT_TRUE(parent->full_path().empty());
}

TEST(Registry, VisibleChildrenAndSorting) {
  auto hidden = leaf("hidden", "x");
  hidden->Meta.Hidden = true;
  auto g = group("g", {leaf("zeta", "z"), hidden, nullptr, leaf("alpha", "a")});
  auto built = reg::New(tree_of({g}));
  ASSERT_TRUE(built);
  const reg::CommandNode* node = (*built)->Lookup("g");
  auto names = [](const std::vector<const reg::CommandNode*>& nodes) {
    std::vector<std::string> out;
    for (auto* n : nodes) out.push_back(n->Name);
    return out;
  };
  // Hidden and null children are left out and the rest keep the order of declaration; only the
  // sorted variant below orders them by name.
  EXPECT_EQ(names(reg::VisibleChildren(node)), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(names(reg::sortedVisibleChildren(node)), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(Registry, NormalizePathAndBuiltins) {
  // Slash, blank and dot all separate segments, and the result is lower case joined by dots.
  EXPECT_EQ(reg::normalizePath("Workitem/Create"), "workitem.create");
  EXPECT_EQ(reg::normalizePath("workitem create"), "workitem.create");
  EXPECT_EQ(reg::normalizePath(".workitem..create."), "workitem.create");
  const auto& flags = reg::BuiltinFlags();
  // The entries below are read by position, so adding or moving a built-in flag means changing
  // these indexes.
  ASSERT_EQ(flags.size(), 8u);
  EXPECT_EQ(flags[1].Name, "params");
  EXPECT_EQ(flags[1].Short, "P");
  EXPECT_EQ(flags[3].Enum, (std::vector<std::string>{"json", "ndjson", "table"}));
  EXPECT_EQ(flags[7].Name, "auto-paginate");
}

class FailingSetup final : public reg::RegistrySetup {
 public:
  explicit FailingSetup(fe::ErrorPtr err) : err_(std::move(err)) {}
  fe::Result<std::shared_ptr<const reg::CommandTree>> Setup(
      const vossel::framework::context::ContextPtr&) const override {
    // Returning the error pointer makes a failed result, so no tree is ever handed out.
    return err_;
  }

 private:
  fe::ErrorPtr err_;
};

TEST(CompositeSetup, MergesVersionsFlagsAndNodes) {
  struct Row {
    const char* first;
    const char* second;
    const char* merged;
  };
  const Row rows[] = {
      {"", "beta", "beta"}, {"alpha", "", "alpha"}, {"alpha", "beta", "alpha+beta"}};
  for (const Row& row : rows) {
    auto a = tree_of({leaf("a", "a")}, row.first);
    // Both trees declare host, and the merge is expected to keep both entries, not to fold them
    // into one.
    a->GlobalFlags = {flag("host")};
    auto b = tree_of({leaf("b", "b")}, row.second);
    b->GlobalFlags = {flag("host")};
    // A null setup and a setup without a tree contribute nothing and are no failure. They stand
    // between the real ones, so skipping must not stop the merge.
    reg::CompositeSetup composite({std::make_shared<reg::StaticSetup>(a), nullptr,
                                   std::make_shared<reg::StaticSetup>(nullptr),
                                   std::make_shared<reg::StaticSetup>(b)});
    auto merged = composite.Setup(Context::Background());
    ASSERT_TRUE(merged);
    // The plus sign appears only when both versions are non-empty; a blank one leaves no stray
    // separator.
    EXPECT_EQ((*merged)->Version, row.merged);
    EXPECT_EQ((*merged)->GlobalFlags.size(), 2u);
    ASSERT_EQ((*merged)->Nodes.size(), 2u);
    EXPECT_EQ((*merged)->Nodes[0], a->Nodes[0]);  // the node itself, not a copy
  }
}

TEST(CompositeSetup, Failures) {
  auto auth = leaf("auth", "a");
  // Differs from auth in case and a trailing blank, and still counts as the same root command. The
  // message quotes it as written.
  auto auth2 = leaf("Auth ", "b");
  reg::CompositeSetup dup({std::make_shared<reg::StaticSetup>(tree_of({auth})),
                           std::make_shared<reg::StaticSetup>(tree_of({auth2}))});
  EXPECT_EQ(text_of(dup.Setup(Context::Background()).error()), "duplicate root command \"Auth \"");
  auto alias = leaf("config", "c");
  alias->Aliases = {"AUTH"};
  // Both nodes come from one setup, so the check also applies within a single tree, and to aliases
  // as well as names.
  reg::CompositeSetup by_alias({std::make_shared<reg::StaticSetup>(tree_of({auth, alias}))});
  EXPECT_EQ(text_of(by_alias.Setup(Context::Background()).error()),
            "duplicate root command \"AUTH\"");

  auto cause = fe::Plain("tools unavailable");
  // The failing setup is second, and positions count from zero, hence setup[1] in the text.
  reg::CompositeSetup failing(
      {std::make_shared<reg::StaticSetup>(tree_of({auth})), std::make_shared<FailingSetup>(cause)});
  auto err = failing.Setup(Context::Background()).error();
  EXPECT_EQ(text_of(err), "setup[1]: tools unavailable");
  // The prefix wraps the cause instead of replacing it, so the original error can still be
  // identified.
  EXPECT_TRUE(fe::SafeIs(err, cause));
}

// A setup whose tree can be swapped between rebuilds.
class SwitchSetup final : public reg::RegistrySetup {
 public:
  fe::Result<std::shared_ptr<const reg::CommandTree>> Setup(
      const vossel::framework::context::ContextPtr&) const override {
    // The error wins over the tree, so a test must clear it before a new tree has any effect.
    if (err) return err;
    return tree;
  }
  // Null at first, which is what makes the first Init below fail. The test changes it through the
  // same shared object the manager holds.
  std::shared_ptr<const reg::CommandTree> tree;
  fe::ErrorPtr err;
};

TEST(RegistryManager, RebuildsPublishesAndNotifies) {
  auto ctx = Context::Background();
  EXPECT_EQ(text_of(reg::Init(nullptr, ctx)), "registry manager is nil");
  reg::RegistryManager unset(nullptr);
  EXPECT_EQ(text_of(unset.Init(ctx)), "registry setup is not configured");

  auto setup = std::make_shared<SwitchSetup>();
  reg::RegistryManager manager(setup);
  EXPECT_EQ(text_of(manager.Init(ctx)), "command tree is nil");
  // A failed first Init publishes nothing.
  EXPECT_EQ(manager.Current(), nullptr);

  setup->tree = tree_of({leaf("one", "1")});
  std::vector<reg::RegistryPtr> seen;
  // A null callback is accepted and must not upset the builds that follow.
  manager.OnRebuild(nullptr);
  // Success is a null error, hence the ASSERT_FALSE.
  ASSERT_FALSE(reg::Init(&manager, ctx));
  reg::RegistryPtr first = manager.Current();
  ASSERT_TRUE(first && first->Lookup("one"));
  // Registered after the first Init, so the single entry expected below comes from the rebuild.
  manager.OnRebuild([&](const reg::RegistryPtr& r) { seen.push_back(r); });

  setup->tree = tree_of({leaf("two", "2")});
  ASSERT_FALSE(manager.Rebuild(ctx));
  ASSERT_EQ(seen.size(), 1u);
  // The callback receives the same registry that Current returns, not a copy.
  EXPECT_EQ(seen[0], manager.Current());
  EXPECT_TRUE(manager.Current()->Lookup("two"));
  EXPECT_TRUE(first->Lookup("one"));  // an older registry stays usable

  // Failures keep the current registry and call no callback.
  setup->err = fe::Plain("setup broke");
  EXPECT_EQ(text_of(manager.Rebuild(ctx)), "setup broke");
  // Cleared so that the next failure comes from validating the tree and not from the setup.
  setup->err = nullptr;
  setup->tree = tree_of({leaf("Bad Name", "x")});
  EXPECT_EQ(text_of(manager.Rebuild(ctx)), "[R_NAME_FORMAT] invalid node name \"Bad Name\"");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(manager.Current()->Lookup("two"));
}

}  // namespace
