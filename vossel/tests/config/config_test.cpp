// The root configuration file: profile operations, the written form and its mode, broken files
// (never overwritten), environment references, host cleaning and the service URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/scoped_home.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/config/config.hpp"

namespace vossel::product::config {
namespace {

namespace fs = std::filesystem;
namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
using auth::testing::ReadText;
using auth::testing::WriteText;
using product::testing::ScopedHome;
using product::testing::TemporaryFilesIn;

// lstat does not follow a symbolic link, so the mode is that of the entry itself. The mask drops
// the file type bits: 0100600 becomes 0600. The zeroed struct makes a failed call return 0 and not
// a random mode.
int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Puts the text on disk without going through the code under test, so a case can start from
// content that the product would not write itself. The directory has to exist before the file can
// be written.
void WriteConfig(const ScopedHome& home, const std::string& text) {
  fs::create_directories(home.vosselDir());
  WriteText(home.configFile(), text);
}

TEST(ConfigProfiles, NoFileReadsAsDefaultAndEmpty) {
  ScopedHome home;
  EXPECT_EQ(*GetCurrentProfileName(), "default");
  auto list = ListProfiles();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->Names.empty());
  EXPECT_EQ(list->Current, "default");
  // An unknown profile and an empty name both give a default configuration and no error.
  EXPECT_EQ(*LoadConfig("anything"), VosselConfig{});
  EXPECT_EQ(*LoadConfig(""), VosselConfig{});
  // A missing value is a successful result that holds an empty optional, so callers can tell it
  // from a failure.
  EXPECT_FALSE(GetProfileValue("default", "host")->has_value());
  EXPECT_FALSE(fs::exists(home.vosselDir())) << "reading creates nothing";
}

TEST(ConfigProfiles, WrittenFormModesAndNoTemporaryFiles) {
  ScopedHome home;
  // The first profile written becomes the current one, so `work` stays current although `alpha`
  // sorts before it. In the file the profiles are sorted by name and not by time of writing. The
  // text 5 is stored as a number, the quoted `bot` as a string without its quotes, and the
  // characters <, > and & are escaped. No line feed follows the last brace.
  ASSERT_EQ(SetProfileValue("work", "host", "a<b>&c"), nullptr);
  ASSERT_EQ(SetProfileValue("work", "retries", "5"), nullptr);
  ASSERT_EQ(SetProfileValue("alpha", "user_agent", "\"bot\""), nullptr);
  EXPECT_EQ(ReadText(home.configFile()),
            "{\n"
            "  \"current\": \"work\",\n"
            "  \"profiles\": {\n"
            "    \"alpha\": {\n"
            "      \"user_agent\": \"bot\"\n"
            "    },\n"
            "    \"work\": {\n"
            "      \"host\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "      \"retries\": 5\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(ModeOf(home.vosselDir()), 0700);
  EXPECT_EQ(ModeOf(home.configFile()), 0600);
  EXPECT_TRUE(TemporaryFilesIn(home.vosselDir()).empty());
  // The escapes exist only in the written form; reading gives back the original text.
  EXPECT_EQ(LoadConfig("work")->Host, "a<b>&c");
}

// The file may hold tokens in clear: a rewrite never keeps a wider mode of an earlier file.
TEST(ConfigProfiles, RewriteOfAWorldReadableFileMakesItPrivate) {
  ScopedHome home;
  WriteConfig(home, R"({"profiles":{"p":{"user_access_token":"secret"}}})");
  ::chmod(home.configFile().c_str(), 0644);
  // This call names only the host, yet it rewrites the whole file, so the token has to be carried
  // over while the mode is narrowed.
  ASSERT_EQ(SetProfileValue("p", "host", "h"), nullptr);
  EXPECT_EQ(ModeOf(home.configFile()), 0600);
  EXPECT_EQ(LoadConfig("p")->AccessToken, "secret");
}

TEST(ConfigProfiles, SetProfileValueStoresTheJsonValueOrTheText) {
  ScopedHome home;
  // Text that is exactly one JSON value is stored as that value, anything else as a plain string.
  // `1 2` holds two values and the empty text none, so both stay strings. The 23-digit number must
  // keep every digit, which a conversion to a machine number would lose.
  struct Case {
    const char* text;
    jv::Value stored;
  } cases[] = {
      {"123", jv::Number{"123"}},
      {"12345678901234567890123", jv::Number{"12345678901234567890123"}},
      {"true", true},
      {"\"x\"", "x"},
      {"abc", "abc"},
      {"", ""},
      {"1 2", "1 2"},
      {"{\"a\":[1,null]}", *jv::Parse("{\"a\":[1,null]}")},
  };
  for (const Case& c : cases) {
    // The same key is written for each row, so each row after the first also replaces a value left
    // by the row before.
    ASSERT_EQ(SetProfileValue("p", "k", c.text), nullptr) << c.text;
    auto got = GetProfileValue("p", "k");
    ASSERT_TRUE(got.ok() && got->has_value()) << c.text;
    // Comparing the written JSON keeps types apart: the number 123 and the string "123" differ by
    // their quotes.
    EXPECT_EQ(jv::Write(**got), jv::Write(c.stored)) << c.text;
  }
  // A number under `host` is no host for the typed view.
  ASSERT_EQ(SetProfileValue("p", "host", "123"), nullptr);
  EXPECT_EQ(LoadConfig("p")->Host, "");
}

TEST(ConfigProfiles, TypedViewTakesStringsAndHeaderTexts) {
  ScopedHome home;
  WriteConfig(home, R"({"current":"p","profiles":{"p":{
      "host": "h.example", "user_access_token": 7, "access_token_header": "X-Token",
      "user_agent": true, "extra": {"kept": 1},
      "headers": {"X-A": "a", "X-N": 10.50, "X-B": false, "X-O": {"z": [1]}}}}})");
  // Named fields accept only strings, so the numeric token and the boolean user agent are left
  // empty. Headers take the JSON text of other values: 10.50 keeps its last zero and the object is
  // written compactly. `extra` has no place in this view.
  VosselConfig want;
  want.Host = "h.example";
  want.AccessTokenHeader = "X-Token";
  want.Headers = {{"X-A", "a"}, {"X-N", "10.50"}, {"X-B", "false"}, {"X-O", "{\"z\":[1]}"}};
  // The empty name stands for the current profile, here `p`.
  EXPECT_EQ(*LoadConfig(""), want);
}

TEST(ConfigProfiles, SaveMergesAndMakesTheFirstProfileCurrent) {
  ScopedHome home;
  VosselConfig first;
  first.Host = "one.example";
  first.AccessToken = "tok";
  first.Headers = {{"X-A", "1"}};
  ASSERT_EQ(SaveProfileConfig("a", first), nullptr);
  EXPECT_EQ(*GetCurrentProfileName(), "a");
  // A key without a typed field, set now to see whether a later typed save keeps it.
  ASSERT_EQ(SetProfileValue("a", "custom", "[1]"), nullptr);

  VosselConfig second;
  second.Host = "two.example";
  ASSERT_EQ(SaveProfileConfig("b", second), nullptr);
  EXPECT_EQ(*GetCurrentProfileName(), "a") << "a set current profile stays";

  // An empty token keeps the stored one; empty host and headers remove theirs; other keys stay.
  ASSERT_EQ(SaveProfileConfig("a", VosselConfig{}), nullptr);
  // The empty token is the exception among the fields because an unset token in the typed view
  // cannot be told from a wish to delete it; host and headers are replaced by what is given.
  auto a = *LoadConfig("a");
  EXPECT_EQ(a.AccessToken, "tok");
  EXPECT_EQ(a.Host, "");
  EXPECT_TRUE(a.Headers.empty());
  EXPECT_TRUE(GetProfileValue("a", "custom")->has_value());
}

TEST(ConfigProfiles, DeletingTheCurrentProfilePicksTheFirstRemaining) {
  ScopedHome home;
  // The profiles are made in reverse order, so the test can tell the first by name from the first
  // created.
  for (const char* name : {"c", "b", "a"}) ASSERT_EQ(SetProfileValue(name, "host", "h"), nullptr);
  ASSERT_EQ(SetCurrentProfileName("b"), nullptr);
  // `c` was created first, but `a` takes over, so the successor is chosen by sorted name.
  ASSERT_EQ(DeleteProfile("b"), nullptr);
  EXPECT_EQ(*GetCurrentProfileName(), "a");
  EXPECT_EQ(ListProfiles()->Names, (std::vector<std::string>{"a", "c"}));
  // Deleting an unknown profile succeeds and changes nothing, so a repeated delete does no harm.
  ASSERT_EQ(DeleteProfile("missing"), nullptr);
  // Removing a profile that is not current leaves the current one alone.
  ASSERT_EQ(DeleteProfile("c"), nullptr);
  EXPECT_EQ(*GetCurrentProfileName(), "a");
  // With the last profile gone, the current name falls back to `default`, as it does when no file
  // exists.
  ASSERT_EQ(DeleteProfile("a"), nullptr);
  EXPECT_EQ(*GetCurrentProfileName(), "default");
  EXPECT_TRUE(ListProfiles()->Names.empty());
}

// A file that cannot be read or parsed reads as empty (with a warning), so commands that only
// read it still run; writing over it would replace every profile it holds by the few values of
// one operation, so every write fails with CONFIG_INVALID and the file stays.
TEST(ConfigProfiles, BrokenFileReadsAsEmptyAndIsNeverOverwritten) {
  // The first text lacks its last closing brace and the second has a value too many; the other
  // four are valid JSON of the wrong shape. One wrong part rejects the whole document: nothing is
  // salvaged from the sound `profiles` beside a numeric `current`.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"syntax error", R"({"profiles":{"a":{"host":"h"}})"},
      {"second value", R"({"profiles":{"a":{"host":"h"}}} {})"},
      {"profiles not an object", R"({"profiles":[1]})"},
      {"profile not an object", R"({"profiles":{"a":"h"}})"},
      {"current not a string", R"({"current":1,"profiles":{"a":{}}})"},
      {"document not an object", R"([])"},
  };
  for (const Case& c : cases) {
    // A new home for each row keeps one broken file from affecting the next case.
    ScopedHome home;
    WriteConfig(home, c.content);
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining operations are
    // still checked. The message must name the file, since the user has to repair it by hand.
    auto expect_invalid = [&](const ErrorPtr& err, const char* op) {
      auto cli = fe::As(err);
      ASSERT_TRUE(cli) << c.name << " " << op;
      EXPECT_EQ(cli->Code, fe::CodeConfigInvalid) << c.name << " " << op;
      EXPECT_NE(cli->Message.find(home.configFile()), std::string::npos) << cli->Message;
    };
    EXPECT_EQ(*GetCurrentProfileName(), "default") << c.name;
    EXPECT_EQ(LoadConfig("a")->Host, "") << c.name;
    EXPECT_TRUE(ListProfiles()->Names.empty()) << c.name;
    EXPECT_FALSE(GetProfileValue("a", "host")->has_value()) << c.name;
    expect_invalid(SetProfileValue("a", "host", "x"), "set");
    VosselConfig save;
    save.Host = "h";
    expect_invalid(SaveProfileConfig("b", save), "save");
    // Deleting needs the same refusal as setting: a missing profile is harmless in a readable
    // file, but here the content is unknown and a rewrite would lose it.
    expect_invalid(DeleteProfile("a"), "delete");
    expect_invalid(SetCurrentProfileName("a"), "set current");
    // The content must be unchanged byte for byte after all four refused writes.
    EXPECT_EQ(ReadText(home.configFile()), c.content) << c.name;
  }
}

TEST(ConfigProfiles, UnreadableOrSymlinkedFileReadsAsEmptyAndIsNotWritten) {
  {
    ScopedHome home;
    // A directory cannot be read as a file even by root, whereas removing the read permission
    // would not stop root.
    fs::create_directories(home.configFile());  // a directory where the file should be
    EXPECT_EQ(LoadConfig("")->Host, "");
    EXPECT_NE(SetProfileValue("a", "host", "x"), nullptr);
    EXPECT_TRUE(fs::is_directory(home.configFile()));
  }
  {
    ScopedHome home;
    fs::create_directories(home.vosselDir());
    // The target is valid and holds a host, so an empty result can come only from refusing the
    // link and not from a parse error.
    std::string elsewhere = home.path() + "/elsewhere.json";
    WriteText(elsewhere, R"({"profiles":{"a":{"host":"planted"}}})");
    fs::create_symlink(elsewhere, home.configFile());
    EXPECT_EQ(LoadConfig("a")->Host, "") << "the planted file is not followed";
    auto err = SetProfileValue("a", "host", "x");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(fe::As(err)->Code, fe::CodeConfigInvalid);
    EXPECT_NE(err->Error().find("symbolic link"), std::string::npos) << err->Error();
  }
}

TEST(ConfigEnv, TemplatesNameWholeValuesOnly) {
  ScopedHome home;
  home.setEnv("VOSSEL_T_SET", "value");
  home.setEnv("VOSSEL_T_EMPTY", "");
  // nullopt stands for a variable that is absent, as opposed to the empty one set just before.
  home.setEnv("VOSSEL_T_UNSET", std::nullopt);
  // Only a value that consists entirely of `${NAME}` is a reference. A name may not start with a
  // digit or contain a hyphen, and text around the braces turns the value into plain text.
  struct Case {
    const char* in;
    const char* out;  // none: the error
    const char* var;
  } cases[] = {
      {"${VOSSEL_T_SET}", "value", nullptr},
      {"${HOME}", nullptr, nullptr},  // filled below
      {"prefix-${VOSSEL_T_SET}", "prefix-${VOSSEL_T_SET}", nullptr},
      {"${1X}", "${1X}", nullptr},
      {"${A-B}", "${A-B}", nullptr},
      {"${}", "${}", nullptr},
      {"$VOSSEL_T_SET", "$VOSSEL_T_SET", nullptr},
      {"${VOSSEL_T_EMPTY}", nullptr, "VOSSEL_T_EMPTY"},
      {"${VOSSEL_T_UNSET}", nullptr, "VOSSEL_T_UNSET"},
  };
  for (const Case& c : cases) {
    auto got = ExpandEnvTemplate(c.in);
    // The home directory is known only at run time, so the table cannot hold it. This branch must
    // come first: the row has neither an expected text nor a variable, and the last branch would
    // compare with a null pointer.
    if (std::string(c.in) == "${HOME}") {
      EXPECT_EQ(*got, home.path());
    } else if (c.var) {
      ASSERT_FALSE(got.ok()) << c.in;
      // An empty variable is reported with the same words as an absent one, so a blank token
      // cannot slip through as a value.
      EXPECT_EQ(got.error()->Error(), "environment variable \"" + std::string(c.var) +
                                          "\" referenced by config is not set");
    } else {
      // Text that is not a reference comes back unchanged and without an error.
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    }
  }
}

TEST(ConfigEnv, ExpandEnvNamesTheFieldOfTheFirstFailure) {
  ScopedHome home;
  home.setEnv("VOSSEL_T_TOKEN", "tok");
  VosselConfig config;
  config.Host = "h";
  config.AccessToken = "${VOSSEL_T_TOKEN}";
  config.Headers = {{"X-Env", "${VOSSEL_T_TOKEN}"}, {"X-Plain", "p"}};
  auto expanded = config.ExpandEnv();
  ASSERT_TRUE(expanded.ok());
  EXPECT_EQ(expanded->AccessToken, "tok");
  EXPECT_EQ(expanded->Headers,
            (std::map<std::string, std::string>{{"X-Env", "tok"}, {"X-Plain", "p"}}));

  struct Case {
    // The member pointer lets one loop put the unset reference into each field in turn.
    std::string VosselConfig::*member;
    const char* prefix;
  } cases[] = {{&VosselConfig::Host, "config field host: "},
               {&VosselConfig::AccessToken, "config field user_access_token: "},
               {&VosselConfig::AccessTokenHeader, "config field access_token_header: "},
               {&VosselConfig::UserAgent, "config field user_agent: "}};
  for (const Case& c : cases) {
    VosselConfig broken;
    broken.*c.member = "${VOSSEL_T_MISSING}";
    // The header is broken as well, so an error that names the field proves that these fields are
    // expanded before the headers.
    broken.Headers = {{"X-Later", "${VOSSEL_T_MISSING}"}};
    EXPECT_EQ(broken.ExpandEnv().error()->Error(),
              std::string(c.prefix) +
                  "environment variable \"VOSSEL_T_MISSING\" referenced by config is not set");
  }
  // With only a header failing, the message names it by its key, `headers.X-Tok`.
  VosselConfig header_only;
  header_only.Headers = {{"X-Tok", "${TOKEN_NOT_SET_ANYWHERE}"}};
  EXPECT_EQ(header_only.ExpandEnv().error()->Error(),
            "config field headers.X-Tok: environment variable \"TOKEN_NOT_SET_ANYWHERE\" "
            "referenced by config is not set");
}

TEST(ConfigHosts, SanitizeHostAndServiceUrls) {
  // Only text that parses as a URL with a scheme and a host is cut down to host and port; user
  // name, password, path and query go. Everything else comes back untouched, even with a path or
  // outer blanks, and so do URLs with a blank in the host or a port that is not a number. Letter
  // case is kept.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://user:pw@team.example.com:8443/path?q=1", "team.example.com:8443"},
      {"http://Team.Example.com", "Team.Example.com"},
      {"team.example.com/path", "team.example.com/path"},
      {" team.example.com ", " team.example.com "},
      {"://broken", "://broken"},
      {"https://bad host/", "https://bad host/"},
      {"https://h:port/", "https://h:port/"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeHost(c.in), c.out) << c.in;

  VosselConfig config;
  // An empty host falls back to the default one, so both URLs can be built from an unconfigured
  // profile.
  EXPECT_EQ(GetServerURL(config), std::string("https://") + kDefaultServiceHost + "/mcp_server/v1");
  EXPECT_EQ(GetAPIBaseURL(config), std::string("https://") + kDefaultServiceHost);
  // The configured path `/x` must not end up in the service URLs, while the port has to survive in
  // both.
  config.Host = "https://team.example.com:8443/x";
  EXPECT_EQ(GetServerURL(config), "https://team.example.com:8443/mcp_server/v1");
  EXPECT_EQ(GetAPIBaseURL(config), "https://team.example.com:8443");
}

}  // namespace
}  // namespace vossel::product::config
