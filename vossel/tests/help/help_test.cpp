// Help pages of registry commands (golden text) and the parts of the page layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "router/router_fixture.hpp"

namespace vossel::framework::router {
namespace {

using testing::flag;
using testing::node;
using testing::RouterFixture;
namespace reg = vossel::framework::registry;

// The golden text; with VOSSEL_UPDATE_GOLDEN set, `actual` is written as the new golden text.
std::string golden(const std::string& name, const std::string& actual) {
  // VOSSEL_TEST_DATA_DIR is a macro that must be defined by the build; the path is made from it,
  // not from the working directory.
  const std::string path = std::string(VOSSEL_TEST_DATA_DIR) + "/help/" + name;
  // The write comes before the read, so with the variable set the comparison is between the page
  // and itself. The stream is a temporary and is closed at the end of the statement, so the read
  // below finds the complete text.
  if (std::getenv("VOSSEL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream text;
  // A golden file that cannot be opened gives an empty string, which shows up as a mismatch with
  // the page.
  text << in.rdbuf();
  return text.str();
}

TEST(HelpPages, MatchGoldenText) {
  // Three ways of asking for the group's help share one golden file, so they have to print the
  // same text.
  struct Case {
    std::vector<std::string> argv;
    const char* file;
  } cases[] = {
      {{"workitem"}, "workitem.txt"},
      {{"workitem", "--help"}, "workitem.txt"},
      {{"help", "workitem"}, "workitem.txt"},
      {{"workitem", "create", "--help"}, "workitem_create.txt"},
      {{"workitem", "get", "-h"}, "workitem_get.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new fixture per row leaves `out` holding the page of this row's command alone.
    RouterFixture f;
    ASSERT_EQ(f.router->execute(f.input(c.argv)), nullptr);
    EXPECT_EQ(f.out.str(), golden(c.file, f.out.str()));
  }
}

TEST(HelpPages, NonRegistryCommandsKeepTheDefaultHelp) {
  RouterFixture f;
  // The finalizer must be set before Build(), which runs it to add commands that do not come from
  // the registry.
  f.router->SetBuildFinalizer([](cli::Command& root) -> ErrorPtr {
    auto version = std::make_unique<cli::Command>("version");
    version->short_help = "Print the CLI version.";
    version->run = [](cli::Command&, const std::vector<std::string>&) -> ErrorPtr {
      return nullptr;
    };
    // The root command takes ownership, so `version` must not be used after this line.
    root.add_command(std::move(version));
    return nullptr;
  });
  ASSERT_EQ(f.router->Build(), nullptr);
  ASSERT_EQ(f.router->execute(f.input({"version", "--help"})), nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check and
  // the rest of the page is left open.
  EXPECT_EQ(f.out.str().rfind("Print the CLI version.\n\nUsage:\n  vossel version [flags]\n", 0),
            0u)
      << f.out.str();
}

TEST(HelpLayout, FlagLines) {
  // The flag is taken by value, so the change affects a copy and a row can build its flag in
  // place.
  auto with = [](reg::FlagDef f, auto change) {
    change(f);
    return f;
  };
  // The first two rows pick built-in flags by position, so their order matters here. A default of
  // 0 is printed, but false and the empty string are not. Lists appear in brackets with blanks
  // between items, as [a b]. A name too long for its column is followed by a single space and its
  // text.
  struct Case {
    reg::FlagDef flag;
    std::string line;
  } cases[] = {
      {reg::BuiltinFlags()[3],
       "  -o, --format string      Output format. Default json. (json|ndjson|table)"},
      {reg::BuiltinFlags()[6], "  -v, --verbose            Show more columns in --format table."},
      {flag("name", "", "Name"), "  --name                   Name"},
      {with(flag("n", "int", ""), [](auto& f) { f.Default = 0LL; }),
       "  --n int                   (default 0)"},
      {with(flag("b", "bool", "B"), [](auto& f) { f.Default = false; }),
       "  --b                      B"},
      {with(flag("s", "string", "S"), [](auto& f) { f.Default = std::string(); }),
       "  --s string               S"},
      {with(flag("r", "string", ""), [](auto& f) { f.Required = true; }),
       "  --r string               (required)"},
      {with(flag("l", "string-slice", "L"),
            [](auto& f) {
              f.Default = std::vector<std::string>{"a", "b"};
              f.Deprecated = "use --m";
            }),
       "  --l string-slice         L (default [a b]) [deprecated: use --m]"},
      {with(flag("a-very-long-flag-name", "string", "Long", "x"),
            [](auto& f) { f.Required = true; }),
       "  -x, --a-very-long-flag-name string Long (required)"},
      {with(flag("f", "float", "F"), [](auto& f) { f.Default = 1e21; }),
       "  --f float                F (default 1e+21)"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFlagLine(c.flag), c.line);
}

TEST(HelpLayout, UsageLinesAndSections) {
  auto files = node("put", "h", "Put files");
  // The usage line puts the dots inside the brackets, <files...>, and the Args section puts them
  // outside, <files>... . The last field is empty, and the section shows the name "files" in its
  // place.
  files->Args = {{"files", true, true, ""}};
  EXPECT_EQ(buildUsageLine("vossel put", files.get(), false), "vossel put <files...> [flags]");
  auto group = node("g", "", "Group");
  EXPECT_EQ(buildUsageLine("vossel g", group.get(), true), "vossel g [command]");
  auto hidden_flags = node("h", "", "Hidden flags");
  auto secret = flag("secret", "string");
  // A command whose one flag is hidden still gets "[flags]" in its usage line, just like "put",
  // which declares none.
  secret.Hidden = true;
  hidden_flags->Flags = {secret};
  EXPECT_EQ(buildUsageLine("vossel h", hidden_flags.get(), false), "vossel h [flags]");

  HelpGenerator generator;
  // With no command to render, the result is an empty page rather than a failure.
  EXPECT_EQ(generator.RenderFiltered(nullptr, nullptr), "");
  std::string page = generator.RenderFiltered(files.get(), nullptr);
  EXPECT_NE(page.find("Args:\n  <files>...           files"), std::string::npos) << page;
  // Sections with nothing in them are left out with their headings, and the hint about "[command]
  // --help" is absent because "put" has no subcommands.
  EXPECT_EQ(page.find("\n\nFlags:\n"), std::string::npos);
  EXPECT_EQ(page.find("[command] --help"), std::string::npos);
  EXPECT_EQ(page.back(), '.') << "no final line feed";
}

}  // namespace
}  // namespace vossel::framework::router
