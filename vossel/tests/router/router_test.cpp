// Command lines through the router: the parsed command after the structured-parameter merge, or
// the framework error (code and message) the command line ends with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/router/flag_values.hpp"
#include "router/router_fixture.hpp"

namespace vossel::framework::router {
namespace {

using testing::RouterFixture;

// The explicitly given values as compact JSON, keys in order; params and set left out (they stay
// in the explicit values as given, which a separate test checks).
std::string explicit_json(const FlagValues& values) {
  // The object is filled in the iteration order of the values, and numbers keep their written
  // form, so the expected JSON can be compared as plain text.
  jsonvalue::Object object;
  for (const auto& [key, value] : values) {
    if (key != "params" && key != "set") object.set(key, value);
  }
  jsonvalue::WriteOptions options;
  // Without this, characters such as < could be written as escapes and no longer match what the
  // command line held.
  options.escape_html = false;
  return jsonvalue::Write(jsonvalue::Value(std::move(object)), options);
}

struct Outcome {
  // Set only once the merge has succeeded, so a bad --params or --set leaves it false although the
  // callback was entered.
  bool ran = false;
  std::string path;
  std::vector<std::string> args;
  std::string explicit_values;
  std::string code;  // of the framework error; empty for a plain error or none
  std::string message;
  // Keeps the parsed command alive after execute has returned, so that tests can look into it.
  std::shared_ptr<ParsedCommand> parsed;
};

// Runs a command line; the callback merges --params and --set as the pipeline does.
Outcome run(RouterFixture& f, std::vector<std::string> argv) {
  Outcome o;
  // The callback fills the outcome by reference while execute is still running, so the outcome
  // needs no life beyond this call.
  ErrorPtr e = f.router->execute(
      f.input(std::move(argv)), [&o](const std::shared_ptr<ParsedCommand>& p) -> ErrorPtr {
        auto merged = MergeStructuredParams(&p->Flags, &p->ExplicitFlags);
        // The merge error is returned through the router, so it ends up in e like an error of the
        // parsing itself.
        if (!merged) return merged.error();
        o.ran = true;
        o.path = p->Node ? registry::FullPathString(p->Node.get()) : "";
        o.args = p->Args;
        o.explicit_values = explicit_json(p->ExplicitFlags);
        o.parsed = p;
        return nullptr;
      });
  if (e != nullptr) {
    // A plain error has no framework form, so the code stays empty. That is how the cases tell
    // errors of the command-line layer from those the router has classified.
    auto cli = errors::As(e);
    o.code = cli ? cli->Code : "";
    o.message = e->Error();
  }
  return o;
}

TEST(RouterCommandLines, ParsedResultOrError) {
  std::string params_file = ::testing::TempDir() + "/router_params.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a case reads it. The number is written as 1.50e+3 to show that its text survives
  // the merge.
  std::ofstream(params_file) << R"({"title":"From file","n":1.50e+3})";
  // Flags win over --set, and --set over --params. In the precedence case the params give title P,
  // priority P and extra.a 1; the sets change priority to S and add extra.b; the flag changes
  // title to T. The result is {"extra":{"a":1,"b":true},"priority":"S","title":"T"}: objects are
  // merged key by key, so extra.a survives, whereas a text standing where an object is needed gets
  // replaced.
  struct Case {
    const char* name;
    // In a group of shorthands only the last may take a value: -vo table turns verbose on and
    // gives table to format, and -dt T sets draft and the title. In -tTitle the value is attached
    // instead.
    std::vector<std::string> argv;
    std::string path;  // empty: an error is expected
    // Positionals left after the flags. For the tolerant node, --color takes red along with it and
    // --x=1 carries its own value, so from list --color red --x=1 -q only list remains. After a
    // double dash, -t is a positional as well.
    std::vector<std::string> args;
    // Numbers are compared as written. An integer flag takes 2.0, whose value is whole, and keeps
    // that text, but refuses 1.5. For --set, 1e3 is a JSON number and stays one, 01 is not valid
    // JSON and becomes a string, False becomes false, and null stays the text "null". Only the
    // first equals sign splits, so q==y gives "=y", and o.=v stores v under an empty key inside o.
    std::string explicit_values;
    // Empty in an error case means that the command-line layer's own plain error comes through
    // unclassified, as for an unknown shorthand, a missing value or a bad int. A bad integer,
    // number or integer list gets PARAM_INVALID instead.
    std::string code;
    std::string message;
  } cases[] = {
      {"value forms and a positional",
       {"workitem", "create", "demo", "-t", "T", "--priority=high"},
       "workitem create",
       {"demo"},
       R"({"priority":"high","title":"T"})",
       "",
       ""},
      {"every flag type",
       {"workitem",
        "create",
        "x",
        "--count",
        "5",
        "--ratio",
        "0.1000000000000000055511151231257827",
        "--ids",
        "1,2",
        "--labels",
        "a,\"b,c\"",
        "--notes",
        "x,y",
        "--sizes",
        "4,5",
        "--level",
        "7",
        "--weight",
        "2.5",
        "--draft"},
       "workitem create",
       {"x"},
       R"({"count":5,"draft":true,"ids":[1,2],"labels":["a","b,c"],"level":7,"notes":["x,y"],"ratio":0.1000000000000000055511151231257827,"sizes":[4,5],"weight":2.5})",
       "",
       ""},
      {"combined shorthands across levels",
       {"-vo", "table", "workitem", "create", "-dt", "T", "x"},
       "workitem create",
       {"x"},
       R"({"draft":true,"format":"table","title":"T","verbose":true})",
       "",
       ""},
      {"shorthand with attached value",
       {"workitem", "create", "-tTitle", "x"},
       "workitem create",
       {"x"},
       R"({"title":"Title"})",
       "",
       ""},
      {"integer flag keeps its written form",
       {"workitem", "create", "x", "--count", "2.0"},
       "workitem create",
       {"x"},
       R"({"count":2.0})",
       "",
       ""},
      {"integer beyond 64 bits",
       {"workitem", "get", "--id", "12345678901234567890"},
       "workitem get",
       {},
       R"({"id":12345678901234567890})",
       "",
       ""},
      {"node flag shadows the group's",
       {"workitem", "get", "--id", "1", "--scope", "5"},
       "workitem get",
       {},
       R"({"id":1,"scope":5})",
       "",
       ""},
      {"the group's flag on a sibling",
       {"workitem", "create", "x", "--scope", "5"},
       "workitem create",
       {"x"},
       R"({"scope":"5"})",
       "",
       ""},
      {"double dash ends the flags",
       {"workitem", "create", "--", "-t", "x"},
       "workitem create",
       {"-t", "x"},
       "{}",
       "",
       ""},
      {"alias-free global flag",
       {"--profile", "work", "space"},
       "space",
       {},
       R"({"profile":"work"})",
       "",
       ""},
      {"unknown flags tolerated by a tagged node",
       {"space", "list", "--color", "red", "--x=1", "-q"},
       "space",
       {"list"},
       "{}",
       "",
       ""},

      {"set: exact big integer",
       {"space", "--set", "n=12345678901234567890123"},
       "space",
       {},
       R"({"n":12345678901234567890123})",
       "",
       ""},
      {"params: exact decimal",
       {"space", "--params", R"({"x":0.1000000000000000055511151231257827})"},
       "space",
       {},
       R"({"x":0.1000000000000000055511151231257827})",
       "",
       ""},
      {"precedence: flag over set over params",
       {"workitem", "create", "x", "-P", R"({"title":"P","priority":"P","extra":{"a":1}})", "--set",
        "priority=S", "--set", "extra.b=true", "-t", "T"},
       "workitem create",
       {"x"},
       R"({"extra":{"a":1,"b":true},"priority":"S","title":"T"})",
       "",
       ""},
      {"later set over earlier, one item holds two",
       {"space", "--set", "a=1,b=x", "--set", "a=2"},
       "space",
       {},
       R"({"a":2,"b":"x"})",
       "",
       ""},
      {"set replaces a non-object on the way",
       {"space", "-P", R"({"a":"text"})", "--set", "a.b=2"},
       "space",
       {},
       R"({"a":{"b":2}})",
       "",
       ""},
      {"set value typing",
       {"space", "--set", "e=", "--set", "z=01", "--set", "k=1e3", "--set", "q==y", "--set",
        "f=False", "--set", "j=null", "--set", "o.=v"},
       "space",
       {},
       R"({"e":"","f":false,"j":"null","k":1e3,"o":{"":"v"},"q":"=y","z":"01"})",
       "",
       ""},
      {"params from a file",
       {"space", "--params", "@" + params_file},
       "space",
       {},
       R"({"n":1.50e+3,"title":"From file"})",
       "",
       ""},
      {"params null merges nothing",
       {"space", "--params", "null", "--set", "a=1"},
       "space",
       {},
       R"({"a":1})",
       "",
       ""},

      {"set without key",
       {"space", "--set", "=v"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--set expects key=value"},
      {"set without equals",
       {"space", "--set", "novalue"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--set expects key=value"},
      {"params array",
       {"space", "--params", "[1]"},
       "",
       {},
       "",
       "INVALID_PARAMS_JSON",
       "--params is not valid JSON: expected a JSON object, got array"},
      {"params blank before @ is inline JSON",
       {"space", "--params", " @x"},
       "",
       {},
       "",
       "INVALID_PARAMS_JSON",
       ""},
      {"params empty path",
       {"space", "--params", "@ "},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--params @<path> requires a non-empty file path"},
      {"params missing file",
       {"space", "--params", "@/nonexistent/p.json"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--params cannot read file \"/nonexistent/p.json\": open /nonexistent/p.json: No such file "
       "or directory"},
      {"integer flag with a fraction",
       {"workitem", "create", "x", "--count", "1.5"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--count must be a valid JSON integer"},
      {"number flag with text",
       {"workitem", "create", "x", "--ratio", "abc"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--ratio must be a valid JSON number"},
      {"integer list item",
       {"workitem", "create", "x", "--ids", "1,x"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "--ids must be a valid JSON integer-slice"},
      {"unknown long flag",
       {"workitem", "create", "x", "--bogus"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "unknown flag: --bogus"},
      {"tag value other than 1 does not tolerate",
       {"workitem", "get", "--bogus=1"},
       "",
       {},
       "",
       "PARAM_INVALID",
       "unknown flag: --bogus"},
      {"unknown shorthand stays the layer's error",
       {"workitem", "create", "-z"},
       "",
       {},
       "",
       "",
       "unknown shorthand flag: 'z' in -z"},
      {"missing value stays the layer's error",
       {"workitem", "create", "x", "-t"},
       "",
       {},
       "",
       "",
       "flag needs an argument: 't' in -t"},
      {"bad value stays the layer's error",
       {"workitem", "create", "x", "--level", "high"},
       "",
       {},
       "",
       "",
       "invalid argument \"high\" for \"--level\" flag: not an integer or out of range"},
      {"unknown first word",
       {"nope"},
       "",
       {},
       "",
       "COMMAND_NOT_FOUND",
       "unknown command \"nope\" for \"vossel\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so no flag value or output carries over from the one before.
    RouterFixture f;
    Outcome o = run(f, c.argv);
    if (c.path.empty()) {
      EXPECT_FALSE(o.ran);
      EXPECT_EQ(o.code, c.code);
      // A blank message skips the exact comparison, for the case whose text depends on the JSON
      // parser; the error must still say something.
      if (!c.message.empty()) {
        EXPECT_EQ(o.message, c.message);
      }
      EXPECT_NE(o.message, "");
      continue;
    }
    // Joining code and message checks in one step that both are empty, and prints whichever is
    // not.
    EXPECT_EQ(o.code + o.message, "");
    EXPECT_EQ(o.path, c.path);
    EXPECT_EQ(o.args, c.args);
    EXPECT_EQ(o.explicit_values, c.explicit_values);
  }
  std::remove(params_file.c_str());
}

TEST(RouterCommandLines, UnknownWordAfterGroupIsAnUnknownCommand) {
  RouterFixture f;
  // The group does not know --id either, so the expected text shows that the stray word is
  // reported before the flag.
  Outcome o = run(f, {"workitem", "bogus", "--id", "1"});
  EXPECT_FALSE(o.ran);
  EXPECT_EQ(o.code, "COMMAND_NOT_FOUND");
  EXPECT_EQ(o.message, "unknown command \"bogus\" for \"vossel workitem\"");
  EXPECT_EQ(f.out.str(), "") << "no help page in place of the error";
  auto cli = errors::As(f.router->execute(f.input({"workitem", "crate"})));
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->ExitCode(), 1);
  // The near miss crate gets a suggestion, which is part of the message itself, after a blank line
  // and indented by a tab.
  EXPECT_EQ(cli->Message,
            "unknown command \"crate\" for \"vossel workitem\"\n\nDid you mean this?\n\tcreate");
}

TEST(RouterParsedCommand, FieldsOfOneRun) {
  RouterFixture f;
  Outcome o = run(f, {"workitem", "get", "--id", "1", "x"});
  ASSERT_TRUE(o.ran) << o.message;
  const ParsedCommand& p = *o.parsed;
  EXPECT_EQ(p.RawArgs, (std::vector<std::string>{"workitem", "get", "--id", "1", "x"}));
  // The positional is kept although get declares no arguments: the router does not count them
  // here.
  EXPECT_EQ(p.Args, (std::vector<std::string>{"x"}));
  EXPECT_EQ(p.FullPath, (std::vector<std::string>{"workitem", "get"}));
  EXPECT_FALSE(p.IsHelp);
  EXPECT_TRUE(p.Diagnostics.empty());
  // Holds only flags given on the line, as text and without defaults, unlike Flags below.
  EXPECT_EQ(p.RawFlags, (std::map<std::string, std::string>{{"id", "1"}}));
  // Every applicable flag with its default, the built-in and global ones included, no help flag,
  // and no params or set after the merge.
  for (const char* name : {"id", "scope", "profile", "format", "verbose", "dry-run", "select",
                           "envelope", "auto-paginate"}) {
    EXPECT_TRUE(p.Flags.count(name)) << name;
  }
  for (const char* name : {"help", "params", "set"}) EXPECT_FALSE(p.Flags.count(name)) << name;
  // Zero shows that the int flag of get is in effect; the string flag of the same name on the
  // group would have given an empty text.
  EXPECT_EQ(p.Flags.at("scope"), jsonvalue::Value::Int(0));
  EXPECT_EQ(p.Flags.at("format"), jsonvalue::Value(""));
  EXPECT_EQ(p.Flags.at("dry-run"), jsonvalue::Value(false));
}

TEST(RouterParsedCommand, DefaultsByType) {
  RouterFixture f;
  // The flag title is required but not given, and the callback still runs, so a missing required
  // flag is no error at this level.
  Outcome o = run(f, {"workitem", "create", "x", "--set", "k=v"});
  ASSERT_TRUE(o.ran) << o.message;
  const FlagValues& flags = o.parsed->Flags;
  // The same kind of default takes two forms: integer and number flags give a number held as text,
  // while the int flag level gives an integer value.
  EXPECT_EQ(flags.at("count"), jsonvalue::Value(jsonvalue::Number{"0"}));
  // This flag declares no default, so the zero comes from its type; likewise the list flag ids
  // gives an empty array.
  EXPECT_EQ(flags.at("ratio"), jsonvalue::Value(jsonvalue::Number{"0"}));
  EXPECT_EQ(flags.at("level"), jsonvalue::Value::Int(3));
  EXPECT_EQ(flags.at("weight"), jsonvalue::Value(jsonvalue::Number{"0.5"}));
  EXPECT_EQ(flags.at("priority"), jsonvalue::Value("low"));
  EXPECT_EQ(flags.at("ids"), jsonvalue::Value(jsonvalue::Array{}));
  // The merge puts the key from --set among the flags as if it were one of them.
  EXPECT_EQ(flags.at("k"), jsonvalue::Value("v"));
  EXPECT_FALSE(o.parsed->ExplicitFlags.count("count"));
  // The explicit values keep --set as given.
  EXPECT_EQ(o.parsed->ExplicitFlags.at("set"),
            jsonvalue::Value(jsonvalue::Array{jsonvalue::Value("k=v")}));
}

TEST(RouterExecution, InputContextAndCallbacks) {
  RouterFixture f;
  std::vector<std::string> seen;
  // The callback passed to Build becomes the standing executor, used by runs that bring no
  // callback of their own.
  ASSERT_EQ(f.router->Build([&seen](const std::shared_ptr<ParsedCommand>&) -> ErrorPtr {
    seen.push_back("executor");
    return nullptr;
  }),
            nullptr);
  EXPECT_EQ(f.router->execute(f.input({"space"})), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"executor"}));

  // A per-execution callback replaces the executor; during it the active input carries the
  // command's context, and afterwards its own again.
  context::Key<int> key;
  auto own = context::Context::Background();
  auto command_ctx = context::Context::WithValue(own, key, std::make_shared<const int>(7));
  // The shared pointer keeps the command tree alive while the raw child pointer below is in use.
  std::shared_ptr<cli::Command> root = f.router->RootCommand();
  cli::Command* space = nullptr;
  for (cli::Command* c : root->children()) {
    if (c->name() == "space") space = c;
  }
  ASSERT_NE(space, nullptr);
  // Set on the command and not on the input, so the callback can show which of the two contexts
  // the active input carries.
  space->set_context(command_ctx);
  auto in = f.input({"space"});
  in->Context = own;
  ErrorPtr sentinel = errors::Plain("stop");
  // The captured context and input are compared by identity, which proves that the router swaps
  // the context in the caller's own input and makes no copy.
  ErrorPtr e = f.router->execute(in, [&](const std::shared_ptr<ParsedCommand>&) -> ErrorPtr {
    auto current = f.router->CurrentInput();
    EXPECT_EQ(current, in);
    EXPECT_EQ(current->Context, command_ctx);
    return sentinel;
  });
  EXPECT_EQ(e, sentinel) << "a plain error without a matching text comes back unchanged";
  EXPECT_EQ(in->Context, own);
  // Outside a run there is no active input.
  EXPECT_EQ(f.router->CurrentInput(), nullptr);
  // Still one entry, from the first run: the callback took the place of the executor and did not
  // run in addition to it.
  EXPECT_EQ(seen.size(), 1u);

  // Framework errors from the callback pass unchanged; plain ones are classified by text.
  ErrorPtr framework =
      errors::New(errors::CategoryConfig, errors::CodeConfigInvalid, "unknown command x");
  EXPECT_EQ(f.router->execute(f.input({"space"}), [&](const auto&) { return framework; }),
            framework);
  auto classified = errors::As(f.router->execute(
      f.input({"space"}), [](const auto&) { return errors::Plain("  unknown command y \n"); }));
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Code, "COMMAND_NOT_FOUND");
  EXPECT_EQ(classified->Message, "unknown command y");
}

TEST(RouterExecution, WritersFollowTheOutputMode) {
  // Modes 0 and 1 let the help page reach the output stream, while 2 and 7 leave it empty.
  for (unsigned mode : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(mode);
    RouterFixture f;
    // A group has no handler, so running it prints its help and succeeds, which gives every mode
    // the same output to pass on or hold back.
    auto in = f.input({"workitem"});
    in->IOMode = mode;
    EXPECT_EQ(f.router->execute(in), nullptr);
    EXPECT_EQ(f.out.str().empty(), mode > 1) << f.out.str();
  }
}

TEST(RouterBuild, RootUseLineFinalizerAndFailures) {
  // A name of blanks falls back to app in the use line.
  EXPECT_EQ(RouterFixture(testing::sample_tree(), "  ").router->RootCommand()->use, "app");
  RouterFixture f;
  EXPECT_EQ(f.router->RootCommand()->use, "vossel");
  std::shared_ptr<cli::Command> before = f.router->RootCommand();
  ErrorPtr failure = errors::Plain("finalizer failed");
  f.router->SetBuildFinalizer([&](cli::Command&) { return failure; });
  // A failing finalizer gives its error back as it is, and the tree built before stays in place.
  EXPECT_EQ(f.router->Build(), failure);
  EXPECT_EQ(f.router->RootCommand(), before);
  // Replaces the failing finalizer. It receives the newly built root and may change commands
  // before that root is used, as the missing create in the help shows.
  f.router->SetBuildFinalizer([](cli::Command& root) -> ErrorPtr {
    for (cli::Command* c : root.children()) {
      if (c->name() == "workitem") c->children()[0]->hidden = true;  // create
    }
    return nullptr;
  });
  ASSERT_EQ(f.router->Build(), nullptr);
  EXPECT_NE(f.router->RootCommand(), before);
  ASSERT_EQ(f.router->execute(f.input({"workitem"})), nullptr);
  EXPECT_EQ(f.out.str().find("create"), std::string::npos) << f.out.str();
  EXPECT_NE(f.out.str().find("get"), std::string::npos);

  // A null input is reported as an error of its own before anything is parsed.
  auto no_input = errors::As(f.router->execute(nullptr));
  ASSERT_NE(no_input, nullptr);
  EXPECT_EQ(no_input->Code + ": " + no_input->Message, "PARAM_INVALID: input is required");
  auto no_manager = CommandRouter::NewCommandRouter(nullptr, "vossel");
  ASSERT_FALSE(no_manager);
  EXPECT_EQ(no_manager.error()->Error(), "registry manager is not initialized");
}

TEST(RouterBuild, RebuildsWhenTheRegistryDoes) {
  RouterFixture f;
  std::shared_ptr<cli::Command> before = f.router->RootCommand();
  // Only the manager is told to rebuild; the router follows by itself, so its root differs
  // afterwards without a call to Build.
  ASSERT_EQ(f.manager->Rebuild(context::Context::Background()), nullptr);
  EXPECT_NE(f.router->RootCommand(), before);
  // The previous root and its nodes stay usable while someone still holds them.
  EXPECT_EQ(before->children()[0]->name(), "workitem");
}

TEST(RouterBuild, PathHintBuildsOnlyTheGroupsItsWordsName) {
  auto tree = testing::sample_tree();
  // Has to happen before the fixture is made, because the router is built from the registry as it
  // stands then.
  tree->Nodes[0]->Aliases = {"wi"};
  RouterFixture f(tree);
  // Gives -1 for a group that is missing altogether, so that it cannot be mistaken for one without
  // children.
  auto children_of = [&](const char* name) -> int {
    for (cli::Command* c : f.router->RootCommand()->children())
      if (c->name() == name) return static_cast<int>(c->children().size());
    return -1;
  };
  struct Row {
    const char* name;
    // Absent and empty differ: without a hint every group is built in full, while an empty list
    // names no group and so builds none of their children.
    std::optional<std::vector<std::string>> words;
    int workitem_children;
  };
  // A group counts as named wherever its word appears, even behind a flag value, as in --scope x
  // workitem, or after a double dash. Three is the full set create, get and archive, the hidden
  // one included.
  const Row rows[] = {
      {"no hint", std::nullopt, 3},
      {"by name", std::vector<std::string>{"--scope", "x", "workitem", "get"}, 3},
      {"by alias", std::vector<std::string>{"wi", "get"}, 3},
      {"another group", std::vector<std::string>{"space", "--", "workitem"}, 3},
      {"unreached", std::vector<std::string>{"space", "list"}, 0},
      {"no words", std::vector<std::string>{}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The hint takes effect with the next Build, not at once.
    f.router->SetPathHint(row.words);
    ASSERT_EQ(f.router->Build(), nullptr);
    EXPECT_EQ(children_of("workitem"), row.workitem_children);
    // The group itself stays, with its help, so listings of the root are unchanged.
    EXPECT_EQ(children_of("space"), 0);
  }
  // A run that names only the other group still works.
  EXPECT_EQ(f.router->execute(f.input({"space", "list"})), nullptr);
}

TEST(RouterBuild, AnnotationsAndUseLines) {
  RouterFixture f;
  std::shared_ptr<cli::Command> root = f.router->RootCommand();
  // Children come in the order of the sample tree, so the positions stand for workitem, create and
  // get.
  cli::Command* workitem = root->children()[0];
  cli::Command* create = workitem->children()[0];
  cli::Command* get = workitem->children()[1];
  EXPECT_EQ(create->use, "create <name> [tags...]");
  EXPECT_EQ(get->annotations,
            (std::map<std::string, std::string>{{"command_id", "mcp:workitem.get"},
                                                {"command_path", "workitem get"},
                                                {"command_source", "mcp"},
                                                {"risk_level", "read"},
                                                {"tool_name", "get_work_item"}}));
  // The group has no handler and so cannot run, while get has one.
  EXPECT_FALSE(workitem->runnable());
  EXPECT_TRUE(get->runnable());
  EXPECT_EQ(f.router->nodeForCommand(get)->Name, "get");
  // The root command does not come from a node of the registry, so there is nothing to return for
  // it.
  EXPECT_EQ(f.router->nodeForCommand(root.get()), nullptr);
  // Texts of blanks count as empty, and the chosen one is returned trimmed.
  EXPECT_EQ(firstNonEmpty({" ", "", " x "}), "x");
  EXPECT_EQ(buildUse(nullptr), "");
}

TEST(RouterErrors, Classification) {
  struct Case {
    // Matching ignores case, as Unknown Flag shows, and needs more than one word: "accepts
    // nothing" is left alone while "accepts 1 arg(s), received 2" is classified. Shorthand and
    // missing-value errors are left as they are.
    std::string text;
    std::string code;  // empty: unchanged
  } cases[] = {
      {"required flag(s) \"id\" not set", "PARAM_REQUIRED"},
      {"Unknown Flag: --x", "PARAM_INVALID"},
      {"unknown command \"x\" for \"vossel\"", "COMMAND_NOT_FOUND"},
      {"accepts 1 arg(s), received 2", "PARAM_INVALID"},
      {"accepts nothing", ""},
      {"unknown shorthand flag: 'z' in -z", ""},
      {"flag needs an argument: --id", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ErrorPtr plain = errors::Plain(c.text);
    ErrorPtr out = normalizeRouteError(plain);
    if (c.code.empty()) {
      // The same error object must come back, not an equal one.
      EXPECT_EQ(out, plain);
      continue;
    }
    auto cli = errors::As(out);
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(cli->Code, c.code);
    EXPECT_EQ(cli->Category, errors::CategoryInput);
    EXPECT_EQ(cli->Message, c.text);
    // The text moves into the new error, and the plain one is not kept as its cause.
    EXPECT_EQ(cli->Cause, nullptr);
  }
  // Success passes through as null, so a caller need not test for it first.
  EXPECT_EQ(normalizeRouteError(nullptr), nullptr);
}

}  // namespace
}  // namespace vossel::framework::router
