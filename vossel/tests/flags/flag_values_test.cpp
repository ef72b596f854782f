// Declared defaults of the flag types, reading values back, and the --set item rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/router/flag_values.hpp"

namespace vossel::framework::router {
namespace {

namespace reg = vossel::framework::registry;
using jsonvalue::Number;
using jsonvalue::Value;

// A default that has no number form gives "0" instead of an error, as "abc", true and a list do.
// Usable ones keep their exact text: "12.50" keeps its last zero, the 21-digit Number is not
// squeezed into a machine word, and 0.1f gives "0.1" without the digits that widening to double
// would add.
TEST(FlagDefaults, ExactNumberDefault) {
  struct Case {
    reg::FlagDefault def;
    std::string text;
  } cases[] = {
      {std::monostate{}, "0"},
      {std::string("12.50"), "12.50"},
      {std::string("abc"), "0"},
      {Number{"123456789012345678901"}, "123456789012345678901"},
      {42LL, "42"},
      {std::int64_t{-7}, "-7"},
      {2.5, "2.5"},
      {1e21, "1e+21"},
      {0.1f, "0.1"},
      {true, "0"},
      {std::vector<std::string>{"1"}, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(exactNumberDefault(c.def), c.text) << c.text;
}

// The list is converted as a whole or not at all: "1.5" next to a good "1" gives nullopt, not a
// shorter list. An item counts as an integer by its value and keeps its spelling, so "2.0" and
// "1e2" pass unchanged.
TEST(FlagDefaults, ExactIntegerSliceDefault) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(exactIntegerSliceDefault(std::vector<std::string>{"1", "2.0"}),
            List(std::vector<std::string>{"1", "2.0"}));
  EXPECT_EQ(exactIntegerSliceDefault(std::vector<long long>{3, -4}),
            List(std::vector<std::string>{"3", "-4"}));
  EXPECT_EQ(exactIntegerSliceDefault(std::vector<Number>{{"1e2"}}),
            List(std::vector<std::string>{"1e2"}));
  EXPECT_EQ(exactIntegerSliceDefault(std::vector<std::string>{"1", "1.5"}), std::nullopt);
  EXPECT_EQ(exactIntegerSliceDefault(std::monostate{}), std::nullopt);
  EXPECT_EQ(exactIntegerSliceDefault(7LL), std::nullopt);
}

// Declares one flag, optionally sets it from a text, and reads its value.
Result<Value> declare_and_read(reg::FlagDef def, const char* given = nullptr) {
  // The flag is looked up in this local set, so its value has to be read before the function
  // returns. A text refused by set() comes back as a plain error, while one refused on reading
  // brings the error of readFlagValue.
  cli::FlagSet set;
  registerFlag(set, def);
  cli::Flag* flag = set.lookup(def.Name);
  if (given != nullptr) {
    if (auto reason = flag->set(given)) return errors::Plain(*reason);
  }
  return readFlagValue(*flag);
}

// The fixed name "f" is why the expected messages start with "--f". Without a second argument the
// flag has no default.
reg::FlagDef def(std::string type, reg::FlagDefault value = std::monostate{}) {
  reg::FlagDef f;
  f.Name = "f";
  f.Type = std::move(type);
  f.Default = std::move(value);
  return f;
}

TEST(FlagValues, DeclaredAndRead) {
  // The exact C++ type of a default matters: 5LL serves an "int" flag, but std::int64_t{5} and,
  // for "float", 1.5f are passed over and read as 0. A bad default is handled by type as well: 2.5
  // on "integer" fails on reading, while {"x"} on "integer-slice" reads as an empty list. Given
  // items replace the default list, so {1} with "2,3" reads as 2, 3. A string array keeps "a,b" as
  // one item.
  struct Case {
    const char* name;
    reg::FlagDef flag;
    const char* given;
    Value value;  // when no error
    // Empty means that the read must succeed and give `value`.
    std::string error;
  } cases[] = {
      {"string default", def("string", std::string("x")), nullptr, Value("x"), ""},
      {"string ignores a non-text default", def("string", 5LL), nullptr, Value(""), ""},
      {"unknown type is text", def("color", std::string("red")), nullptr, Value("red"), ""},
      {"bool default", def("bool", true), nullptr, Value(true), ""},
      {"int takes only a machine-word default", def("int", std::int64_t{5}), nullptr, Value::Int(0),
       ""},
      {"int default", def("int", 5LL), "9", Value::Int(9), ""},
      {"float takes only a 64-bit float default", def("float", 1.5f), nullptr, Value::Int(0), ""},
      {"integer unset reads 0", def("integer"), nullptr, Value(Number{"0"}), ""},
      {"integer 2.0 kept as written", def("integer"), "2.0", Value(Number{"2.0"}), ""},
      {"integer with blanks", def("integer"), " 7 ", Value(Number{"7"}), ""},
      {"integer 1.5", def("integer"), "1.5", Value(), "--f must be a valid JSON integer"},
      {"integer default 2.5 fails every run", def("integer", 2.5), nullptr, Value(),
       "--f must be a valid JSON integer"},
      {"number", def("number"), "-1.25e-3", Value(Number{"-1.25e-3"}), ""},
      {"number rejects a leading plus", def("number"), "+1", Value(),
       "--f must be a valid JSON number"},
      {"integer slice", def("integer-slice"), "1,2,3",
       Value(jsonvalue::Array{Number{"1"}, Number{"2"}, Number{"3"}}), ""},
      {"integer slice default", def("integer-slice", std::vector<long long>{4}), nullptr,
       Value(jsonvalue::Array{Number{"4"}}), ""},
      {"integer slice bad default means none", def("integer-slice", std::vector<std::string>{"x"}),
       nullptr, Value(jsonvalue::Array{}), ""},
      {"integer slice item", def("integer-slice"), "1,x", Value(),
       "--f must be a valid JSON integer-slice"},
      {"int slice", def("int-slice", std::vector<long long>{1}), "2,3",
       Value(jsonvalue::Array{Value::Int(2), Value::Int(3)}), ""},
      {"string slice default", def("string-slice", std::vector<std::string>{"a"}), nullptr,
       Value(jsonvalue::Array{Value("a")}), ""},
      {"string array", def("string-array"), "a,b", Value(jsonvalue::Array{Value("a,b")}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = declare_and_read(c.flag, c.given);
    if (!c.error.empty()) {
      // The assertion has to stop the test here, since the error is taken from `read` on the next
      // line.
      ASSERT_FALSE(read);
      auto cli = errors::As(read.error());
      ASSERT_NE(cli, nullptr);
      EXPECT_EQ(cli->Code, "PARAM_INVALID");
      EXPECT_EQ(cli->Message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error()->Error();
    EXPECT_EQ(*read, c.value);
  }
}

TEST(FlagValues, HiddenDeprecatedAndAnnotation) {
  reg::FlagDef f = def("integer");
  f.Hidden = true;
  f.Deprecated = "gone";
  f.Required = true;
  f.Enum = {"1"};
  cli::FlagSet set;
  registerFlag(set, f);
  cli::Flag* flag = set.lookup("f");
  EXPECT_TRUE(flag->hidden);
  EXPECT_EQ(flag->deprecated, "gone");
  // The annotation records the declared type, which tells an exact-number flag from an ordinary
  // text flag after registration.
  EXPECT_EQ(flag->annotations.at(kExactNumberAnnotation), std::vector<std::string>{"integer"});
  // No reason returned means the text was accepted, although "5" is not in Enum {"1"}.
  EXPECT_EQ(flag->set("5"), std::nullopt)
      << "values outside the enumeration are the product's concern";
}

TEST(SetItems, KeyPathsAndTyping) {
  // The split is at the first "=", so the value keeps the second one: "x=y". The key is then cut
  // at its dots, and the two dots in a row leave an empty segment between "a" and "b".
  auto kv = parseSetKV("a..b=x=y");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->path, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(kv->value, "x=y");
  // Blanks around a key are part of it and are kept, but a key made of blanks alone is refused.
  EXPECT_EQ(parseSetKV(" a =1")->path, std::vector<std::string>{" a "});
  EXPECT_FALSE(parseSetKV("  =1"));

  // Blanks are ignored when looking for a number, so " 12 " becomes 12. A text that stays a string
  // keeps them, as " x " shows. Words such as "yes" and JSON such as "[1]" remain text.
  EXPECT_EQ(inferType(" 12 "), Value(Number{"12"}));
  EXPECT_EQ(inferType("T"), Value(true));
  EXPECT_EQ(inferType("FALSE"), Value(false));
  EXPECT_EQ(inferType("yes"), Value("yes"));
  EXPECT_EQ(inferType("[1]"), Value("[1]"));
  EXPECT_EQ(inferType(" x "), Value(" x "));
}

TEST(StructuredParams, AbsentMapsAndExplicitFlagsWin) {
  // The JSON in "params" offers name "Y" and id 1. The explicit name "X" wins over "Y", and id is
  // added because no flag gave it.
  FlagValues all{{"params", Value(R"({"name":"Y","id":1})")}, {"name", Value("X")}};
  FlagValues given{{"name", Value("X")}};
  auto merged = MergeStructuredParams(&all, &given);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->at("name"), Value("X"));
  EXPECT_EQ(merged->at("id"), Value(Number{"1"}));
  // The merge also writes into the second map, so code that later asks which flags were given sees
  // id there too.
  EXPECT_EQ(given.at("id"), Value(Number{"1"}));
  EXPECT_FALSE(merged->count("params"));

  // Both maps may be null; that is an empty result, not an error.
  auto none = MergeStructuredParams(nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  FlagValues only{{"set", Value(jsonvalue::Array{Value("a=1")})}};
  // Without a map of given flags the merge still applies the --set items, typed as by inferType:
  // "a=1" gives the number 1.
  auto scratch = MergeStructuredParams(&only, nullptr);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->at("a"), Value(Number{"1"}));
}

// The result points into the error and does not own it, so the caller must keep `err` alive. It is
// null when the error is of another type.
const errors::CLIError* cli_error(const ErrorPtr& err) {
  return dynamic_cast<const errors::CLIError*>(err.get());
}

// A path of 40,000 segments once crashed the program (copying the nested value recursed) and
// 10,000 ended as INTERNAL: a path deeper than the JSON reader's nesting limit is refused
// before any value is built.
TEST(StructuredParams, SetPathsDeeperThanTheNestingLimitAreRefused) {
  // The first segment is there before the loop, which therefore starts at 1: three segments give
  // "a.a.a=1".
  auto path_of = [](int segments) {
    std::string key = "a";
    for (int i = 1; i < segments; ++i) key += ".a";
    return key + "=1";
  };
  // The two middle rows sit on either side of the limit: a path of exactly kDefaultMaxDepth
  // segments is accepted and one more is refused. The long paths must end in the same ordinary
  // error.
  struct Case {
    int segments;
    bool ok;
  } cases[] = {{1, true},
               {jsonvalue::kDefaultMaxDepth, true},
               {jsonvalue::kDefaultMaxDepth + 1, false},
               {10000, false},
               {40001, false}};
  for (const Case& c : cases) {
    FlagValues all{{"set", Value(jsonvalue::Array{Value(path_of(c.segments))})}};
    auto merged = MergeStructuredParams(&all, nullptr);
    ASSERT_EQ(merged.ok(), c.ok) << c.segments;
    if (c.ok) continue;
    const errors::CLIError* err = cli_error(merged.error());
    ASSERT_NE(err, nullptr) << c.segments;
    EXPECT_EQ(err->Code, errors::CodeParamInvalid);
    EXPECT_EQ(err->ExitCode(), 1);
    // The table takes the limit from the constant, while this text spells it out as 1000.
    EXPECT_EQ(err->Message, "--set key path is nested deeper than 1000 levels");
  }
}

// `@/dev/zero` once grew to a gigabyte and ended in bad_alloc, and a FIFO blocked for ever:
// only regular files up to 16 MiB are read.
TEST(StructuredParams, ParamsFilesAreRegularAndBounded) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("params-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string good = (dir / "good.json").string(), fifo = (dir / "fifo").string(),
              huge = (dir / "huge.json").string();
  std::ofstream(good) << R"({"a":1})";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).close();
  // Growing the empty file sets its size to 16777216 + 1 bytes, one over the cap, without writing
  // that much data.
  fs::resize_file(huge, (size_t{16} << 20) + 1);
  struct Case {
    std::string path;
    const char* reason;  // nullptr: read
  } cases[] = {
      {good, nullptr},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir.string(), "not a regular file"},
      {huge, "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    // The leading "@" makes the rest a path to read; without it the text would not name a file.
    auto payload = resolveParamsPayload("@" + c.path);
    if (!c.reason) {
      ASSERT_TRUE(payload) << c.path;
      // The payload is the file's text as it stands, not a parsed value.
      EXPECT_EQ(*payload, R"({"a":1})");
      continue;
    }
    ASSERT_FALSE(payload) << c.path;
    const errors::CLIError* err = cli_error(payload.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, errors::CodeParamInvalid);
    // The path appears twice, first quoted for the flag and then in the "open" part, which ends
    // with the reason from the file reader.
    EXPECT_EQ(err->Message,
              "--params cannot read file \"" + c.path + "\": open " + c.path + ": " + c.reason);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vossel::framework::router
