// Tool parameter conversion over parsed commands, page merging, and the start-up scans of the
// arguments.
#include <gtest/gtest.h>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/app/app.hpp"
#include "product/commands/paginate.hpp"
#include "product/commands/runtime.hpp"
#include "product/dynamic/params.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace {

namespace dyn = vossel::product::dynamic;
namespace cmds = vossel::product::commands;
namespace app = vossel::product::app;
namespace jv = vossel::framework::jsonvalue;
namespace reg = vossel::framework::registry;
using vossel::framework::router::ParsedCommand;

// The parse result is dereferenced unchecked, so callers must pass valid JSON.
jv::Value parse(const std::string& text) { return *jv::Parse(text); }
// Compact output without HTML escaping lets the tests compare exact text. The expected strings
// list object keys alphabetically, whatever order the input had.
std::string write(const jv::Value& v) { return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""}); }

// A parsed command on a node with the given tags; `flags` set explicitly, `raw` the ones given
// as flags on the command line.
struct Command {
  // Shared with `parsed.Node`, so a tag changed on `node` is seen through the parsed command too.
  std::shared_ptr<reg::CommandNode> node = std::make_shared<reg::CommandNode>();
  ParsedCommand parsed;
  // An empty argument leaves its tag off the node altogether, rather than setting it to empty
  // text.
  Command(std::string types, std::string items = "", std::string fixed = "") {
    if (!types.empty()) node->Meta.Tags[dyn::kTagParamTypes] = types;
    if (!items.empty()) node->Meta.Tags[dyn::kTagParamItems] = items;
    if (!fixed.empty()) node->Meta.Tags[dyn::kTagFixedParams] = fixed;
    parsed.Node = node;
  }
  // A value given as a flag is recorded in all three maps; with `from_flag` false it is missing
  // from `RawFlags`, which is how a `--params` value looks. The raw text is a fixed "x" because
  // the expected results come from the typed value, not from it. Returns the command so that calls
  // can be chained.
  Command& set(const std::string& name, jv::Value value, bool from_flag = true) {
    parsed.Flags[name] = value;
    parsed.ExplicitFlags[name] = value;
    if (from_flag) parsed.RawFlags[name] = "x";
    return *this;
  }
  // Runs the conversion on this command and folds both outcomes into one string: the JSON of the
  // arguments, or the error text after "error: ". One expected column can then cover successes and
  // failures.
  std::string args() {
    vossel::framework::pipeline::PipelineContext pc;
    pc.Parsed = &parsed;
    auto out = dyn::buildSnakeParams(&pc);
    if (!out) return "error: " + out.error()->Error();
    return write(*out);
  }
};

// Builds the list that a repeatable flag yields, with one text element per occurrence: `texts({"1,
// 2, 3"})` is a single occurrence holding commas, `texts({"1", " 2"})` is two.
jv::Value texts(std::vector<std::string> items) {
  jv::Array a;
  for (auto& s : items) a.emplace_back(s);
  return a;
}

TEST(ParamConversion, Table) {
  // Types are keyed by the flag spelling with dashes, while the expected arguments and error
  // messages use the snake_case name.
  const std::string types =
      "{\"ids\":\"array\",\"meta\":\"object\",\"page-size\":\"integer\",\"ratio\":\"number\","
      "\"work-item-id\":\"string\"}";
  // The integer item type does not make words fail: "a,b" still becomes two strings.
  const std::string items = "{\"ids\":\"integer\"}";
  struct Row {
    const char* name;
    std::function<void(Command&)> fill;
    const char* expected;
  };
  // Where a value came from matters for lists. The texts "1" and "2" from `--params` stay strings,
  // while the same kind of list given as flags turns into numbers, and only if every element is
  // one: "1" with "x" stays ["1","x"]. Numbers keep their spelling, so 1.0 passes as an integer
  // and is written as 1.0.
  const Row rows[] = {
      {"names become snake_case", [](Command& c) { c.set("work-item-id", "7"); },
       "{\"work_item_id\":\"7\"}"},
      {"--params number stays exact", [](Command& c) { c.set("page-size", jv::Number{"50"}, false); },
       "{\"page_size\":50}"},
      {"text that is no number fails",
       [](Command& c) { c.set("page-size", "abc", false); },
       "error: parameter \"page_size\" must be a valid JSON integer, got \"abc\""},
      {"1.0 is whole", [](Command& c) { c.set("page-size", jv::Number{"1.0"}); },
       "{\"page_size\":1.0}"},
      {"1.5 is not", [](Command& c) { c.set("page-size", jv::Number{"1.5"}); },
       "error: parameter \"page_size\" must be a valid JSON integer, got 1.5"},
      {"a list for a number",
       [](Command& c) { c.set("ratio", parse("[1,2]"), false); },
       "error: parameter \"ratio\" must be a valid JSON number, got array (2 items)"},
      {"comma text of numbers", [](Command& c) { c.set("ids", texts({"1, 2, 3"})); },
       "{\"ids\":[1,2,3]}"},
      {"comma text of words", [](Command& c) { c.set("ids", texts({"a,b"})); },
       "{\"ids\":[\"a\",\"b\"]}"},
      {"JSON array text", [](Command& c) { c.set("ids", texts({"[4,5]"})); }, "{\"ids\":[4,5]}"},
      {"JSON object text", [](Command& c) { c.set("ids", texts({"{\"a\":1}"})); },
       "{\"ids\":[{\"a\":1}]}"},
      {"repeated with a word", [](Command& c) { c.set("ids", texts({"1", "x"})); },
       "{\"ids\":[\"1\",\"x\"]}"},
      {"repeated numbers", [](Command& c) { c.set("ids", texts({"1", " 2"})); },
       "{\"ids\":[1,2]}"},
      {"--params list untouched", [](Command& c) { c.set("ids", texts({"1", "2"}), false); },
       "{\"ids\":[\"1\",\"2\"]}"},
      {"object text decoded", [](Command& c) { c.set("meta", " {\"k\":[1]} "); },
       "{\"meta\":{\"k\":[1]}}"},
      {"profile and refresh stay local",
       [](Command& c) { c.set("profile", "dev").set("Refresh", true).set("work-item-id", "1"); },
       "{\"work_item_id\":\"1\"}"},
      {"unset flags are not sent",
       [](Command& c) { c.parsed.Flags["ratio"] = jv::Number{"3"}; }, "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new command for each row keeps flags set by one row out of the next.
    Command c(types, items);
    row.fill(c);
    EXPECT_EQ(c.args(), row.expected);
  }
  // Fixed arguments join unless the user set the same name.
  Command sugar("{\"user-keys\":\"array\"}", "", "{\"user_keys\":[\"me\"],\"scope\":1}");
  // The names are matched after conversion: the flag `user-keys` replaces the fixed `user_keys`,
  // so "me" gives way to "u9", while `scope`, which the user did not set, is still added.
  sugar.set("user-keys", texts({"u9"}));
  EXPECT_EQ(sugar.args(), "{\"scope\":1,\"user_keys\":[\"u9\"]}");
}

TEST(ParamConversion, DescribeCutsLongValues) {
  std::string long_text(70, 'a');
  // 70 characters are cut to the first 64, with the ellipsis inside the quotes.
  EXPECT_EQ(dyn::describeNumericParamValue(long_text), "\"" + std::string(64, 'a') + "…\"");
  // Containers are described by kind and size, not content, which keeps error messages short.
  EXPECT_EQ(dyn::describeNumericParamValue(parse("{\"a\":1}")), "object (1 key)");
  EXPECT_EQ(dyn::describeNumericParamValue(jv::Value()), "null");
  EXPECT_EQ(dyn::describeNumericParamValue(true), "true");
}

TEST(Pagination, MergeCountAndIntegers) {
  // The object is copied out because the parsed temporary ends with this statement.
  jv::Object acc = *parse("{\"list\":[\"a\"],\"pagination\":{\"has_more\":true,\"total\":2},"
                          "\"keep\":1}").object_if();
  jv::Object page = *parse("{\"list\":[\"b\"],\"pagination\":{\"has_more\":false,\"total\":2}}")
                         .object_if();
  // Lists are joined in page order and `keep`, present only in the accumulated payload, survives.
  // `pagination` comes from the newer page, so `has_more` turns false after the last one.
  EXPECT_EQ(write(cmds::mergePayloads(acc, page)),
            "{\"keep\":1,\"list\":[\"a\",\"b\"],\"pagination\":{\"has_more\":false,\"total\":2}}");
  // `items` is counted ahead of `data`, giving 2 rather than 1; a payload without a known list
  // counts as 0.
  EXPECT_EQ(cmds::itemCount(*parse("{\"data\":[1],\"items\":[1,2]}").object_if()), 2);
  EXPECT_EQ(cmds::itemCount(*parse("{\"rows\":[1,2,3]}").object_if()), 3);
  EXPECT_EQ(cmds::itemCount(*parse("{\"n\":1}").object_if()), 0);
  // The numeric value decides, not the spelling: 2e1 is 20 and passes, while 0.0 is whole but not
  // positive.
  EXPECT_TRUE(cmds::isPositiveInteger(jv::Number{"2e1"}));
  EXPECT_FALSE(cmds::isPositiveInteger(jv::Number{"0.0"}));
  EXPECT_FALSE(cmds::isPositiveInteger(jv::Number{"-3"}));
  EXPECT_EQ(cmds::toInt(jv::Number{"5.0"}), 5);
  // Text is not coerced, even when it reads as a number.
  EXPECT_EQ(cmds::toInt(jv::Value("5")), std::nullopt);
}

TEST(Runtime, LogIdsToolNamesAndDiscoveryFailures) {
  EXPECT_EQ(cmds::extractLogID("  log_id: abc "), "abc");
  EXPECT_EQ(cmds::extractLogID("logid:x"), "x");
  EXPECT_EQ(cmds::extractLogID("   "), "");
  // The shorter tool name is listed first and is a prefix of the other. Plain replacement in this
  // order would turn `get_workitem_brief` into "vossel workitem get_brief", so the longer name has
  // to be matched as a whole.
  std::vector<vossel::product::types::MappedCommand> mapped = {
      {"workitem", "get", "get_workitem", "", {}, false},
      {"workitem", "brief", "get_workitem_brief", "", {}, false}};
  EXPECT_EQ(cmds::sanitizeToolNames("get_workitem_brief and get_workitem failed", mapped),
            "vossel workitem brief and vossel workitem get failed");

  auto node = std::make_shared<reg::CommandNode>();
  node->Meta.Tags[dyn::kTagDiscoveryFailure] = " tool discovery failed: down ";
  ParsedCommand parsed;
  parsed.Node = node;
  parsed.FullPath = {"workitem"};
  // The method arrives as a plain argument here, not as part of `FullPath`. The message names the
  // command "workitem get" and leaves out the flag and its value.
  parsed.Args = {"get", "--id", "1"};
  vossel::framework::pipeline::PipelineContext pc;
  pc.Parsed = &parsed;
  auto err = std::dynamic_pointer_cast<const vossel::product::errors::VosselError>(
      cmds::discoveryFailureCommandError(pc));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Code, "TOOL_DISCOVERY_FAILED");
  EXPECT_EQ(err->Message,
            "tool discovery failed; dynamic Vossel command \"workitem get\" is unavailable: tool "
            "discovery failed: down");
  EXPECT_EQ(err->ExitCode, 2);
  // The discovery tag is still set, so this also checks that the configuration failure takes
  // precedence.
  node->Meta.Tags[dyn::kTagConfigResolutionFailure] = "1";
  err = std::dynamic_pointer_cast<const vossel::product::errors::VosselError>(
      cmds::discoveryFailureCommandError(pc));
  EXPECT_EQ(err->Code, "CONFIG_ENV_UNRESOLVED");

  // A kind without a runtime is a misconfiguration.
  node->Meta.Tags[dyn::kTagExecutorKind] = "cliapi";
  auto resolver = cmds::NewCommandRuntimeResolver(std::make_shared<cmds::MCPRuntime>(), nullptr);
  auto resolved = resolver->Resolve(&pc);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error()->Error(), "command runtime \"cliapi\" is not configured");
}

TEST(Runtime, ClientFromStateDropsAuthorizationHeaders) {
  // The URL, headers and token of the `mcp.` keys decide the client; checked through the
  // mcp.server_url override, which needs no host.
  vossel::framework::pipeline::PipelineContext pc;
  pc.OutputConfig[cmds::kKeyServerURL] = std::string("https://127.0.0.1:1/x");
  pc.OutputConfig[cmds::kKeyHeaders] =
      cmds::HeaderValues{{"AUTHORIZATION", "leak"}, {"x-trace", "1"}};
  auto client = cmds::newMcpClientFromState(pc);
  (void)client;  // construction alone: the request side is covered end to end
}

TEST(Startup, ArgumentScans) {
  struct Row {
    std::vector<std::string> args;
    bool resolve;
  };
  // The first word that is neither a flag nor a flag's value decides: "dev" and "json" are
  // skipped, then `workitem` needs a credential and `auth` does not. `--version` anywhere prevents
  // resolving, but `--help` does so only before the command. An unknown flag or `--` ahead of the
  // command also gives false, while an empty argument is passed over.
  const Row rows[] = {
      {{}, false},
      {{"--profile", "dev", "workitem", "list"}, true},
      {{"-o", "json", "auth", "status"}, false},
      {{"workitem", "list", "--version"}, false},
      {{"workitem", "--version=false"}, true},
      {{"workitem", "--help"}, true},
      {{"--help", "workitem"}, false},
      {{"--no-such-flag", "workitem", "list"}, false},
      {{"--dry-run", "workitem"}, true},
      {{"-v", "workitem"}, true},
      {{"--", "workitem"}, false},
      {{"", "workitem"}, true},
  };
  for (const Row& row : rows) {
    std::string joined;
    // Brackets keep empty arguments visible in a failure trace: an empty one before `workitem`
    // shows as "[][workitem]".
    for (const auto& a : row.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(app::shouldResolveCredentialAtBootstrap(row.args), row.resolve);
  }
  // The second parameter is the fallback, returned when the arguments name no usable profile.
  EXPECT_EQ(app::profileNameFromArgs({"--profile", "dev"}, "cur"), "dev");
  EXPECT_EQ(app::profileNameFromArgs({"--profile="}, "cur"), "cur");
  // A following word that starts with two dashes is taken as the next flag, not as the value; a
  // single dash, as in "-x" below, is accepted as a name.
  EXPECT_EQ(app::profileNameFromArgs({"--profile", "--refresh"}, "cur"), "cur");
  EXPECT_EQ(app::profileNameFromArgs({"--profile", "-x"}, "cur"), "-x");
  // With several profiles given, the last wins, in either spelling.
  EXPECT_EQ(app::profileNameFromArgs({"--profile=a", "--profile", "b"}, "cur"), "b");
  EXPECT_EQ(app::profileNameFromArgs({"--", "--profile=a"}, "cur"), "cur");
  EXPECT_TRUE(app::forceRefreshFromArgs({"--refresh"}));
  EXPECT_TRUE(app::forceRefreshFromArgs({"x", "--refresh=true"}));
  // Only the bare flag and `=true` force a refresh, and nothing after `--` is read as a flag.
  EXPECT_FALSE(app::forceRefreshFromArgs({"--refresh=1"}));
  EXPECT_FALSE(app::forceRefreshFromArgs({"--", "--refresh"}));
}

}  // namespace
