// The runner's command-line scans: the --version rewrite and the explicit format.
#include <gtest/gtest.h>

#include "runtime/cliapp/arguments.hpp"

namespace {

namespace cliapp = vossel::runtime::cliapp;
using Args = std::vector<std::string>;

// Flags that take a separate value in these cases: --select, -o, --format.
bool takes_value(const Args&, const std::string& arg) {
  // Only the whole word matches: --select=id is not equal to --select, so the word after it is
  // read as a flag of its own and not as a value.
  return arg == "--select" || arg == "-o" || arg == "--format";
}

// In these rows an enabled version flag is taken out and one version word is put in front, while
// the other words keep their order: workitem get --version becomes version workitem get. A
// --version that stands as another flag's value, or after the terminator, is left where it is.
TEST(VersionRewrite, Table) {
  struct Row {
    const char* name;
    Args in;
    Args out;
  };
  const Row rows[] = {
      {"plain", {"--version"}, {"version"}},
      {"around command words", {"workitem", "get", "--version"}, {"version", "workitem", "get"}},
      {"true forms", {"--version=true", "x"}, {"version", "x"}},
      {"one", {"--version=1"}, {"version"}},
      {"false stays", {"--version=false"}, {"--version=false"}},
      {"yes stays", {"--version=yes"}, {"--version=yes"}},
      {"empty value stays", {"--version="}, {"--version="}},
      {"value of a flag", {"--select", "--version"}, {"--select", "--version"}},
      {"after a flag with its value",
       {"--select", "id", "--version"},
       {"version", "--select", "id"}},
      {"flag with = takes no next", {"--select=id", "--version"}, {"version", "--select=id"}},
      {"after terminator", {"--", "--version"}, {"--", "--version"}},
      {"twice gives one", {"--version", "--version"}, {"version"}},
      {"no version", {"a", "-o", "json"}, {"a", "-o", "json"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cliapp::normalizeExecutableAliases(row.in, takes_value), row.out) << row.name;
}

// The accepted texts are a fixed set and not a case-insensitive match: TRUE, True and true turn
// the flag on, but tRUE does not. A bare --version is on, while an empty value is off.
TEST(VersionFlag, BooleanTexts) {
  for (const char* on : {"--version", "--version=1", "--version=t", "--version=T", "--version=TRUE",
                         "--version=true", "--version=True"})
    EXPECT_TRUE(cliapp::isEnabledVersionFlag(on)) << on;
  for (const char* off : {"--version=0", "--version=f", "--version=False", "--version=tRUE",
                          "--versions", "-version", "--version=", "version"})
    EXPECT_FALSE(cliapp::isEnabledVersionFlag(off)) << off;
}

// An empty format and no format are different results: --format= gives an empty string because a
// value was written, while --format as the last word gives nullopt. Blanks around a value are
// trimmed, so " table " gives table.
TEST(ExplicitFormat, Table) {
  struct Row {
    Args in;
    std::optional<std::string> format;
  };
  const Row rows[] = {
      {{"--format", " table "}, "table"},
      {{"x", "-o", "json"}, "json"},
      {{"-o=json"}, "json"},
      {{"--format="}, ""},
      {{"--format"}, std::nullopt},
      {{"--", "--format", "json"}, std::nullopt},
      {{"--select", "-o", "ndjson"}, "ndjson"},  // values are not skipped
      {{"-ojson"}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(cliapp::explicitErrorFormat(row.in), row.format);
}

}  // namespace
