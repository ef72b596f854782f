// Command lines against the command found, its positional words and flag values, or the error
// text: the parsing rules and texts the router relies on.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/cli/command.hpp"

namespace vossel::framework::cli {
namespace {

// What a run function saw. `path` stays empty until one is called, so the tests read an empty path
// as proof that no command ran.
struct Ran {
  std::string path;
  std::vector<std::string> args;
  std::map<std::string, std::string> changed;  // flag name -> text form, given flags only
};

// app
//   --verbose/-v (persistent bool), --format/-o (persistent string, default json)
//   item (group; persistent --scope string, -s)
//     get (runnable; local id int -i, ratio float64 -r, tags string-slice, ids int-slice,
//          names string-array, dry bool -d, name string -n; alias "show")
//     loose (runnable; allows unknown flags)
//     secret (hidden, runnable)
//   run (runnable leaf with its own --scope shadowing nothing and --verbose shadowing the root's)
struct Tree {
  Command root{"app"};
  Ran ran;
  std::ostringstream out, err;

  Tree() {
    // With both switched off, an error reaches the test only as the return value of execute(), and
    // the captured streams hold just what a test asks about.
    root.silence_errors = true;
    root.silence_usage = true;
    root.set_out(&out);
    root.set_err(&err);
    root.persistent_flags().add_bool("verbose", "v", false, "verbose output");
    root.persistent_flags().add_string("format", "o", "json", "output format");
    auto item = std::make_unique<Command>("item");
    item->short_help = "Items";
    item->persistent_flags().add_string("scope", "s", "", "scope");
    // Only the first word of the usage text is the command's name; the path recorded for this
    // command is "app item get".
    auto get = std::make_unique<Command>("get <id>");
    get->aliases = {"show"};
    auto& f = get->local_flags();
    f.add_int("id", "i", 0, "id");
    f.add_float64("ratio", "r", 0.5, "ratio");
    // The default is not empty so that the tests can tell replacing from appending, and can see it
    // come back after a reset.
    f.add_string_slice("tags", "", {"default"}, "tags");
    f.add_int_slice("ids", "", {}, "ids");
    f.add_string_array("names", "", {}, "names");
    f.add_bool("dry", "d", false, "dry");
    f.add_string("name", "n", "", "name");
    get->run = record();
    item->add_command(std::move(get));
    auto loose = std::make_unique<Command>("loose");
    loose->allow_unknown_flags = true;
    loose->run = record();
    item->add_command(std::move(loose));
    auto secret = std::make_unique<Command>("secret");
    secret->hidden = true;
    secret->run = record();
    item->add_command(std::move(secret));
    root.add_command(std::move(item));
    auto run = std::make_unique<Command>("run");
    // Same name as the root's bool but an int, so below `run` the word after --verbose is its
    // value: "--verbose 9 x" leaves only "x" to satisfy exact_args(1).
    run->persistent_flags().add_int("verbose", "", 3, "level, shadows the root's switch");
    run->args = exact_args(1);
    run->run = record();
    root.add_command(std::move(run));
  }

  RunFunc record() {
    // The closure keeps a pointer to this Tree, so a Tree must stay where it was built for as long
    // as its commands may run.
    return [this](Command& cmd, const std::vector<std::string>& args) -> ErrorPtr {
      ran.path = cmd.command_path();
      ran.args = args;
      // flags() is the merged set, so persistent flags of the parents, such as format and scope,
      // are recorded too. The changed() filter leaves out flags that merely hold their default.
      for (Flag* fl : cmd.flags().sorted()) {
        if (fl->changed()) ran.changed[fl->name()] = fl->value_text();
      }
      return nullptr;
    };
  }
};

struct Case {
  const char* name;
  std::vector<std::string> argv;
  std::string path;  // empty: an error is expected
  std::vector<std::string> args;
  std::map<std::string, std::string> changed;
  std::string error;
};

// How some accepted lines are read: in "-vdi42" v and d are bools and take no value, so i gets the
// rest, 42. The CSV record a,"b,c" has two fields, a and b,c; with the later d the slice has three
// items, though its text form [a,b,c,d] shows no quotes. "-0x10" is hexadecimal with a sign, so
// -16.
TEST(CommandParse, CommandLines) {
  // Where unknown flags are allowed, one without "=" also takes the next word unless that starts
  // with a dash. In "--what v -z --k=1 w", v goes with --what, -z takes nothing, --k=1 carries its
  // own value, and w is left as the only positional word. In "--what --verbose" the known flag is
  // therefore still set.
  const Case cases[] = {
      {"long value and equals",
       {"item", "get", "--id", "7", "--name=x y"},
       "app item get",
       {},
       {{"id", "7"}, {"name", "x y"}},
       ""},
      {"value may start with a dash",
       {"item", "get", "--name", "-x"},
       "app item get",
       {},
       {{"name", "-x"}},
       ""},
      {"combined shorthands with attached value",
       {"item", "get", "-vdi42"},
       "app item get",
       {},
       {{"dry", "true"}, {"id", "42"}, {"verbose", "true"}},
       ""},
      {"shorthand with equals and next word",
       {"item", "get", "-i=5", "-n", "z"},
       "app item get",
       {},
       {{"id", "5"}, {"name", "z"}},
       ""},
      {"persistent flags before the command words",
       {"-o", "table", "item", "-s", "a", "get", "p"},
       "app item get",
       {"p"},
       {{"format", "table"}, {"scope", "a"}},
       ""},
      {"interspersed positional words",
       {"item", "get", "a", "--dry", "b"},
       "app item get",
       {"a", "b"},
       {{"dry", "true"}},
       ""},
      {"double dash ends flags",
       {"item", "get", "--", "--id", "-v"},
       "app item get",
       {"--id", "-v"},
       {},
       ""},
      {"lone dash is a word", {"item", "get", "-"}, "app item get", {"-"}, {}, ""},
      {"alias", {"item", "show", "--id=1"}, "app item get", {}, {{"id", "1"}}, ""},
      {"hidden command still runs", {"item", "secret"}, "app item secret", {}, {}, ""},
      {"bool explicit false",
       {"item", "get", "--dry=false"},
       "app item get",
       {},
       {{"dry", "false"}},
       ""},
      {"int prefixes and sign",
       {"item", "get", "--id", "-0x10"},
       "app item get",
       {},
       {{"id", "-16"}},
       ""},
      {"float", {"item", "get", "-r", "1e-7"}, "app item get", {}, {{"ratio", "1e-07"}}, ""},
      {"string slice: csv record, first replaces default, later append",
       {"item", "get", "--tags", "a,\"b,c\"", "--tags", "d"},
       "app item get",
       {},
       {{"tags", "[a,b,c,d]"}},
       ""},
      {"string slice: empty occurrence gives no item",
       {"item", "get", "--tags="},
       "app item get",
       {},
       {{"tags", "[]"}},
       ""},
      {"int slice",
       {"item", "get", "--ids", "1,2", "--ids=3"},
       "app item get",
       {},
       {{"ids", "[1,2,3]"}},
       ""},
      {"string array keeps commas",
       {"item", "get", "--names", "a,b", "--names", "c"},
       "app item get",
       {},
       {{"names", "[a,b,c]"}},
       ""},
      {"local flag shadows the root's",
       {"run", "--verbose", "9", "x"},
       "app run",
       {"x"},
       {{"verbose", "9"}},
       ""},
      {"unknown flags tolerated where allowed",
       {"item", "loose", "--what", "v", "-z", "--k=1", "w"},
       "app item loose",
       {"w"},
       {},
       ""},
      {"unknown flag tolerance keeps the next flag",
       {"item", "loose", "--what", "--verbose"},
       "app item loose",
       {},
       {{"verbose", "true"}},
       ""},

      {"unknown long flag", {"item", "get", "--nope"}, "", {}, {}, "unknown flag: --nope"},
      {"unknown shorthand",
       {"item", "get", "-dz"},
       "",
       {},
       {},
       "unknown shorthand flag: 'z' in -dz"},
      {"missing value", {"item", "get", "--id"}, "", {}, {}, "flag needs an argument: --id"},
      {"missing shorthand value",
       {"item", "get", "-n"},
       "",
       {},
       {},
       "flag needs an argument: 'n' in -n"},
      {"bad int",
       {"item", "get", "--id", "x1"},
       "",
       {},
       {},
       "invalid argument \"x1\" for \"-i, --id\" flag: not an integer or out of range"},
      {"int out of range",
       {"item", "get", "--id=9223372036854775808"},
       "",
       {},
       {},
       "invalid argument \"9223372036854775808\" for \"-i, --id\" flag: not an integer or out of "
       "range"},
      {"bad bool",
       {"item", "get", "--dry=yes"},
       "",
       {},
       {},
       "invalid argument \"yes\" for \"-d, --dry\" flag: not a boolean"},
      {"bad float",
       {"item", "get", "--ratio", "1,5"},
       "",
       {},
       {},
       "invalid argument \"1,5\" for \"-r, --ratio\" flag: not a number or out of range"},
      {"bad int slice item",
       {"item", "get", "--ids", "1,x"},
       "",
       {},
       {},
       "invalid argument \"1,x\" for \"--ids\" flag: item \"x\" is not an integer"},
      {"bad csv quoting",
       {"item", "get", "--tags", "a\"b"},
       "",
       {},
       {},
       "invalid argument \"a\"b\" for \"--tags\" flag: bare \" in non-quoted-field"},
      {"bad syntax", {"item", "get", "---x"}, "", {}, {}, "bad flag syntax: ---x"},
      {"argument count", {"run", "a", "b"}, "", {}, {}, "accepts 1 arg(s), received 2"},
      {"unknown top-level command", {"nope"}, "", {}, {}, "unknown command \"nope\" for \"app\""},
      {"unknown command under a group",
       {"item", "gte"},
       "",
       {},
       {},
       "unknown command \"gte\" for \"app item\"\n\nDid you mean this?\n\tget\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case keeps flag values and the recorded call of one line from showing up
    // in the next.
    Tree t;
    t.root.set_args(c.argv);
    ErrorPtr e = t.root.execute();
    if (c.path.empty()) {
      ASSERT_NE(e, nullptr);
      // The whole text is compared. "-dz" accepts d first and then names z together with the full
      // word; 9223372036854775808 is one more than a signed 64-bit integer holds; and "gte" is
      // near enough to "get" to add a suggestion, whereas "nope" gets none.
      EXPECT_EQ(e->Error(), c.error);
      // A failed line must not reach a run function, even when some of its flags were parsed
      // before the error.
      EXPECT_EQ(t.ran.path, "");
      continue;
    }
    // The streamed part is evaluated only when the assertion fails, and then `e` is not null, so
    // the call is valid.
    ASSERT_EQ(e, nullptr) << e->Error();
    EXPECT_EQ(t.ran.path, c.path);
    EXPECT_EQ(t.ran.args, c.args);
    // Comparing the whole map also catches flags that were marked as changed without being given.
    EXPECT_EQ(t.ran.changed, c.changed);
  }
}

TEST(CommandParse, FlagsResetBetweenExecutions) {
  Tree t;
  t.root.set_args({"item", "get", "--tags", "x", "--id", "3"});
  ASSERT_EQ(t.root.execute(), nullptr);
  t.root.set_args({"item", "get"});
  // record() only adds entries to `changed`, so without this the flags of the first run would
  // still be there and the check below would fail.
  t.ran = {};
  ASSERT_EQ(t.root.execute(), nullptr);
  EXPECT_TRUE(t.ran.changed.empty());
  // Index 0 twice leads to item and then get, the first commands added at their levels.
  Flag* tags = t.root.children()[0]->children()[0]->flags().lookup("tags");
  // The first run replaced the default with x; the second must start from the declared default
  // again, not from the last value.
  EXPECT_EQ(tags->value_text(), "[default]");
}

TEST(CommandParse, GroupAndHelpShowHelpWithoutError) {
  // Four ways to ask for help: a group without a run function, the long and the short flag, and
  // the help command. Each prints usage to the output stream, returns no error and runs nothing.
  for (std::vector<std::string> argv : {std::vector<std::string>{"item"},
                                        {"item", "get", "--help"},
                                        {"item", "get", "-h"},
                                        {"help", "item"}}) {
    Tree t;
    t.root.set_args(argv);
    EXPECT_EQ(t.root.execute(), nullptr);
    EXPECT_NE(t.out.str().find("Usage:"), std::string::npos) << t.out.str();
    EXPECT_EQ(t.ran.path, "");
  }
}

TEST(CommandParse, HelpForUnknownTopicFails) {
  Tree t;
  // An unknown topic is an error with the same text as an unknown command, not a page of general
  // help.
  t.root.set_args({"help", "nope"});
  ErrorPtr e = t.root.execute();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error(), "unknown command \"nope\" for \"app\"");
}

TEST(CommandParse, ErrorsPrintedUnlessSilenced) {
  Tree t;
  // Undoes the constructor's setting for this one test. Only the beginning of the error stream is
  // checked, so the test does not fix what may follow the message.
  t.root.silence_errors = false;
  t.root.set_args({"item", "get", "--nope"});
  ASSERT_NE(t.root.execute(), nullptr);
  EXPECT_EQ(t.err.str().rfind("Error: unknown flag: --nope\n", 0), 0u) << t.err.str();
}

TEST(CommandParse, DeprecatedFlagWarnsAndWorks) {
  Tree t;
  Command* get = t.root.children()[0]->children()[0];
  // flags() yields pointers to the commands' own flags, so a change made through the merged set is
  // seen by the parser.
  get->flags().lookup("name")->deprecated = "use --id";
  t.root.set_args({"item", "get", "--name", "a"});
  ASSERT_EQ(t.root.execute(), nullptr);
  EXPECT_EQ(t.ran.changed["name"], "a");
  // The warning is written although the tree silences errors, and the value is still set:
  // deprecation does not make the command fail.
  EXPECT_EQ(t.err.str(), "Flag --name has been deprecated, use --id\n");
}

TEST(CommandParse, ArgumentCountTexts) {
  // The checks are called directly, without parsing a line. Each returns null to accept, and both
  // ends of a range belong to it: two words pass range_args(1, 2).
  Command c("x");
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ(no_args()(c, two)->Error(), "accepts 0 arg(s), received 2");
  EXPECT_EQ(exact_args(1)(c, two)->Error(), "accepts 1 arg(s), received 2");
  EXPECT_EQ(minimum_args(3)(c, two)->Error(), "accepts at least 3 arg(s), received 2");
  EXPECT_EQ(maximum_args(1)(c, two)->Error(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(range_args(3, 4)(c, two)->Error(), "accepts between 3 and 4 arg(s), received 2");
  EXPECT_EQ(range_args(1, 2)(c, two), nullptr);
}

TEST(FlagText, FloatForms) {
  // Exponent form begins at 1e21 and below 0.0001: 1e20 is written out in full and 0.0001 stays
  // plain, but 1e-5 becomes "1e-05". The exponent has a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {100000, "100000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {-2.5e-300, "-2.5e-300"},
      {123.456, "123.456"},
      {0.1, "0.1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
  // With 6 as the second argument the switch comes much earlier, already at one million.
  EXPECT_EQ(format_float(1e6, 6), "1e+06");
}

}  // namespace
}  // namespace vossel::framework::cli

namespace vossel::framework::cli {
namespace {

// Finding one flag by name or letter agrees with the merged set of every scope, through
// shadowing by name (a shadowed flag's letter is not in force) and letters taken twice.
TEST(CommandFlagLookup, FindingAFlagAgreesWithTheMergedSet) {
  Command root("app");
  root.persistent_flags().add_bool("verbose", "v", false, "");
  root.persistent_flags().add_string("format", "o", "json", "");
  root.persistent_flags().add_string("quiet", "q", "", "");
  auto mid = std::make_unique<Command>("mid");
  mid->persistent_flags().add_string("scope", "s", "", "");
  mid->persistent_flags().add_bool("verbose", "", false, "");  // shadows the root's, no letter
  mid->persistent_flags().add_bool("other", "o", false, "");   // takes -o before the root's format
  auto leaf = std::make_unique<Command>("leaf");
  leaf->local_flags().add_int("id", "i", 0, "");
  leaf->local_flags().add_string("scope", "", "", "");  // shadows mid's: -s is in force nowhere
  leaf->persistent_flags().add_bool("deep", "q", false, "");  // takes -q before the root's quiet
  // The parent takes ownership and hands back a plain pointer, which is valid only while `root`
  // lives.
  Command* m = root.add_command(std::move(mid));
  Command* l = m->add_command(std::move(leaf));
  // The list includes "help", which no scope here declares, and the empty name, just as the
  // letters include x: a search that finds nothing has to agree as well.
  const char* names[] = {"verbose", "format", "quiet", "scope", "other", "id", "deep", "help", ""};
  const std::string letters = "voqsidhx";
  for (const Command* c : {static_cast<const Command*>(&root), static_cast<const Command*>(m),
                           static_cast<const Command*>(l)}) {
    // The merged set is the reference. Addresses are compared, not contents, so both searches have
    // to end at the very same flag, which matters where two scopes use one name.
    FlagSet all = c->flags();
    for (const char* name : names) {
      EXPECT_EQ(c->find_flag(name), all.lookup(name)) << c->name() << " --" << name;
    }
    for (char letter : letters) {
      EXPECT_EQ(c->find_shorthand(letter), all.lookup_shorthand(letter))
          << c->name() << " -" << letter;
    }
  }
  // The nearest scope flag is the leaf's, which has no letter. The letter of mid's hidden flag
  // must not come back into force through it.
  EXPECT_EQ(l->find_shorthand('s'), nullptr);
  // Likewise for verbose: mid's flag without a letter hides the root's, and -v goes with it.
  EXPECT_EQ(l->find_shorthand('v'), nullptr);
  // Here the names differ, so deep and quiet can both be given by name; only the letter is
  // contested, and the scope nearer to the command wins it.
  EXPECT_EQ(l->find_shorthand('q'), l->find_flag("deep"));
  EXPECT_EQ(l->find_shorthand('o'), m->find_flag("other"));
  // Lookup goes from a command up to its parents, never down, so mid's claim to -o does not affect
  // the root itself.
  EXPECT_EQ(root.find_shorthand('o'), root.find_flag("format"));
}

}  // namespace
}  // namespace vossel::framework::cli
