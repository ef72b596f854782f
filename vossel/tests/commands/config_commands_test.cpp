// The config commands over a real configuration file in a temporary home: values as stored and
// printed, masking of the access token, the profile commands and their refusals, and the
// profile deletion's reports (a missing profile, a token that could not be cleared).
#include <gtest/gtest.h>

#include "commands/static_run.hpp"
#include "config/scoped_home.hpp"
#include "product/commands/config/config.hpp"
#include "product/config/config.hpp"
#include "product/prompt/prompt.hpp"

namespace vossel::product::commands::config {
namespace {

namespace pc = product::config;
using product::testing::RunStatic;
using product::testing::ScopedFileStores;
using product::testing::ScopedHome;

// The command tree is built anew for each call, so a --profile given in one call cannot remain set
// for the next. State passes between calls only through the files in the home.
product::testing::StaticRun Config(std::vector<std::string> args) {
  return RunStatic(NewConfigCmd(), std::move(args));
}

// Replaces the prompts while it lives.
struct ScopedPrompts {
  // The saved copy is put back when the object goes out of scope, even after a fatal assertion,
  // because prompts() refers to state that all tests in the process share.
  Prompts saved = prompts();
  ~ScopedPrompts() { prompts() = saved; }
};

// The rows share one home and their order matters, since a get reads what an earlier set stored.
// Set repeats the value as typed, while get prints the parsed value: "x" with quotes comes back as
// x, and the object is printed as a map with its keys sorted. The access token is masked by both.
TEST(ConfigCommands, SetGetAndShow) {
  ScopedHome home;
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"config", "get", "host"}, "(not set)\n"},
      {{"config", "set", "timeout", "30"}, "✓ [default] timeout=30\n"},
      {{"config", "get", "timeout"}, "30\n"},
      {{"config", "set", "name", "\"x\""}, "✓ [default] name=\"x\"\n"},
      {{"config", "get", "name"}, "x\n"},
      {{"config", "set", "flags", R"({"b":[1,true],"a":"z"})"},
       "✓ [default] flags={\"b\":[1,true],\"a\":\"z\"}\n"},
      {{"config", "get", "flags"}, "map[a:z b:[1 true]]\n"},
      {{"config", "set", "user_access_token", "secret-tok"}, "✓ [default] user_access_token=" +
                                                                 std::string(kMaskedToken) + "\n"},
      {{"config", "get", "user_access_token"}, std::string(kMaskedToken) + "\n"},
      {{"config", "--profile", "p", "set", "host", "h"}, "✓ [p] host=h\n"},
      {{"config", "--profile", "p", "get", "host"}, "h\n"},
  };
  for (const Row& row : rows) {
    auto run = Config(row.args);
    EXPECT_EQ(run.err, nullptr) << row.args.back();
    EXPECT_EQ(run.out, row.out) << row.args.back();
  }
  // The value is stored directly and not through the command, so the test of show does not depend
  // on what set prints.
  ASSERT_EQ(pc::SetProfileValue("default", "headers", R"({"X-Team":"a&b"})"), nullptr);
  auto show = Config({"config", "show"});
  EXPECT_EQ(show.out, std::string("Profile: default\n{\n  \"headers\": {\n    \"X-Team\": "
                                  "\"a\\u0026b\"\n  },\n  \"user_access_token\": \"") +
                          kMaskedToken + "\"\n}\n");
  EXPECT_EQ(show.out.find("secret-tok"), std::string::npos);
  // Showing a profile that was never saved is not an error; it prints an empty object.
  EXPECT_EQ(Config({"config", "--profile", "empty", "show"}).out, "Profile: empty\n{}\n");

  // The words after set are counted, so set a is reported as one argument where two are needed.
  auto few = Config({"config", "set", "a"});
  ASSERT_NE(few.err, nullptr);
  EXPECT_EQ(few.err->Error(), "accepts 2 arg(s), received 1");
}

// Init rewrites a profile that already has values: the host is replaced and the headers are
// dropped, but the token stays, so initializing again does not log the user out.
TEST(ConfigCommands, InitKeepsTokenDropsHeaders) {
  ScopedHome home;
  ASSERT_EQ(pc::SetProfileValue("w", "headers", R"({"X-A":"1"})"), nullptr);
  ASSERT_EQ(pc::SetProfileValue("w", "user_access_token", "tok"), nullptr);
  auto run = Config({"config", "--profile", "w", "init", "--host", "HTTPS://Raw.example/x"});
  ASSERT_EQ(run.err, nullptr);
  EXPECT_EQ(run.out, "✓ [w] Configuration initialized: host=HTTPS://Raw.example/x\n");
  auto saved = pc::LoadProfileConfig("w");
  // The scheme, the capitals and the path are all kept in the file, so code that needs a bare host
  // has to normalize it after loading.
  EXPECT_EQ(saved->Host, "HTTPS://Raw.example/x") << "stored as typed";
  EXPECT_TRUE(saved->Headers.empty());
  EXPECT_EQ(saved->AccessToken, "tok");
  // The first saved profile became the current one; without --host the built-in host is set.
  EXPECT_EQ(Config({"config", "init"}).out,
            std::string("✓ [w] Configuration initialized: host=") + pc::kDefaultServiceHost +
                "\n");
}

// Without profiles the list prints a hint and not an error. Profile b is saved before a, yet a is
// listed first, so the names are sorted and do not follow the order of creation.
TEST(ConfigCommands, ProfileListUseAndCurrent) {
  ScopedHome home;
  EXPECT_EQ(Config({"config", "profile", "list"}).out,
            "No profiles found. Create one with: vossel config profile create <name>\n");
  ASSERT_EQ(pc::SetProfileValue("b", "host", "hb"), nullptr);
  ASSERT_EQ(pc::SetProfileValue("a", "host", "ha"), nullptr);
  ASSERT_EQ(pc::SetCurrentProfileName("a"), nullptr);
  EXPECT_EQ(Config({"config", "profile", "list"}).out, "  a (current)\n  b\n");
  // Switching checks that the profile exists, so the current name cannot be set through this
  // command to one without a saved configuration.
  auto missing = Config({"config", "profile", "use", "zz"});
  ASSERT_NE(missing.err, nullptr);
  EXPECT_EQ(missing.err->Error(), "profile \"zz\" does not exist");
  EXPECT_EQ(Config({"config", "profile", "use", "b"}).out, "✓ Switched to b\n");
  EXPECT_EQ(Config({"config", "profile", "current"}).out, "b\n");
}

// A token store whose clearing fails, to show that the deletion says so.
class StuckStore final : public auth::TokenStore {
 public:
  // Only clearing fails. Load finds no token and Save succeeds, so a failure seen with this store
  // can come only from the clearing step.
  ErrorPtr Clear() override { return framework::errors::Plain("keyring locked"); }
  // An empty optional inside a successful result means that no token is stored, which is different
  // from a failed read.
  auth::LoadResult Load() override { return std::optional<auth::TokenData>{}; }
  ErrorPtr Save(const auth::TokenData&) override { return nullptr; }
};

// The steps go from refusal to success to partial failure, and each uses its own profile: a is
// active and refused, b is deleted together with its token, and c is deleted although its token
// cannot be cleared.
TEST(ConfigCommands, ProfileDelete) {
  ScopedHome home;
  // The token stores are placed inside the temporary home, so they are declared after it and go
  // away before it.
  ScopedFileStores stores(home.vosselDir());
  ASSERT_EQ(pc::SetProfileValue("a", "host", "ha"), nullptr);
  ASSERT_EQ(pc::SetProfileValue("b", "host", "hb"), nullptr);
  ASSERT_EQ(pc::SetCurrentProfileName("a"), nullptr);
  // A token is stored for b so that the deletion has something to clear; without it the check on
  // the empty store below would prove nothing.
  ASSERT_EQ((*auth::CreateTokenStore("b"))->Save({"tb", "", 0, "", "hb"}), nullptr);

  auto active = Config({"config", "profile", "delete", "a"});
  ASSERT_NE(active.err, nullptr);
  EXPECT_EQ(active.err->Error(),
            "cannot delete the active profile \"a\"; switch to another profile first");
  // Mended: a name that is no profile is an error, not a reported deletion.
  auto missing = Config({"config", "profile", "delete", "nope"});
  ASSERT_NE(missing.err, nullptr);
  EXPECT_EQ(missing.err->Error(), "profile \"nope\" does not exist");
  // A refused deletion prints no success line, so a script that reads standard output is not
  // misled.
  EXPECT_EQ(missing.out, "");

  auto deleted = Config({"config", "profile", "delete", "b"});
  ASSERT_EQ(deleted.err, nullptr);
  EXPECT_EQ(deleted.out, "✓ Profile \"b\" deleted\n");
  EXPECT_EQ(deleted.err_text, "");
  auto token = (*auth::CreateTokenStore("b"))->Load();
  // Both parts are needed: the load must succeed and must find nothing. A failed read alone would
  // not show that the token is gone.
  EXPECT_TRUE(token.ok() && !token->has_value()) << "the stored token went with the profile";
  EXPECT_EQ(pc::ListProfiles()->Names, std::vector<std::string>{"a"});

  // Mended: a token that stays behind is reported on standard error.
  ASSERT_EQ(pc::SetProfileValue("c", "host", "hc"), nullptr);
  // The replacement comes after the checks on b, which need the file store. From here on every
  // profile name gets a store that cannot be cleared.
  auth::SetTokenStoreFactory([](const std::string&) -> Result<auth::TokenStorePtr> {
    return auth::TokenStorePtr(std::make_shared<StuckStore>());
  });
  auto stuck = Config({"config", "profile", "delete", "c"});
  // The profile itself was deleted, so the command still succeeds and prints its usual line. The
  // token left behind is reported only as a warning on standard error, where it does not disturb
  // the output.
  ASSERT_EQ(stuck.err, nullptr);
  EXPECT_EQ(stuck.out, "✓ Profile \"c\" deleted\n");
  EXPECT_EQ(stuck.err_text,
            "Warning: the stored token of profile \"c\" could not be cleared: keyring locked\n");
}

// The prompts are replaced by functions with fixed answers, and each step changes only the answer
// it is about. The profile list is compared after the refusals to show that they saved nothing.
TEST(ConfigCommands, ProfileCreate) {
  ScopedHome home;
  ScopedPrompts scoped;
  // The counter shows whether the host question was reached, which the error text alone would not
  // reveal.
  int asked = 0;
  ASSERT_EQ(pc::SetProfileValue("old", "host", "h"), nullptr);
  prompts().host = [&]() -> Result<std::string> {
    ++asked;
    return std::string("new.example.com");
  };
  // With false as the answer here, the expected output of a creation holds only the created and
  // switched lines.
  prompts().login = [] { return false; };
  // The test process may have no terminal, so the answer is fixed here to let the command get as
  // far as its questions.
  prompts().interactive = [] { return true; };
  auto exists = Config({"config", "profile", "create", "old"});
  ASSERT_NE(exists.err, nullptr);
  EXPECT_EQ(exists.err->Error(), "profile \"old\" already exists");
  EXPECT_EQ(asked, 0) << "refused before any question";

  auto created = Config({"config", "profile", "create", "fresh"});
  ASSERT_EQ(created.err, nullptr);
  EXPECT_EQ(created.out,
            "✓ Profile \"fresh\" created (host=new.example.com)\n✓ Switched to fresh\n");
  EXPECT_EQ(pc::LoadProfileConfig("fresh")->Host, "new.example.com");
  // Creating a profile also makes it the current one, so commands that follow without --profile
  // use it.
  EXPECT_EQ(*pc::GetCurrentProfileName(), "fresh");

  // An error from the prompt ends the command with the same text, and the profile other is not
  // added to the list checked below.
  prompts().host = []() -> Result<std::string> {
    return framework::errors::Plain("host selection cancelled");
  };
  auto cancelled = Config({"config", "profile", "create", "other"});
  ASSERT_NE(cancelled.err, nullptr);
  EXPECT_EQ(cancelled.err->Error(), "host selection cancelled");
  EXPECT_EQ(pc::ListProfiles()->Names, (std::vector<std::string>{"fresh", "old"}));

  // Without a terminal no menu is shown: the error says what to run instead.
  prompts().interactive = [] { return false; };
  auto piped = Config({"config", "profile", "create", "ci"});
  ASSERT_NE(piped.err, nullptr);
  // The hint contains the requested name, ci, in both commands, so it can be copied once the host
  // is filled in.
  EXPECT_EQ(piped.err->Error(),
            "config profile create needs an interactive terminal to choose the host; without "
            "one, run: vossel --profile ci config init --host <host> && vossel --profile ci auth "
            "login --device-code");
  EXPECT_EQ(piped.out, "");

  // Profile names become file names: only letters, digits, '.', '_' and '-'.
  prompts().interactive = [] { return true; };
  for (const char* bad : {"../evil", "a/b", ".hidden"}) {
    // A slash would lead out of the profile directory, and .hidden shows that a leading dot is
    // refused although dots are allowed elsewhere in a name.
    EXPECT_NE(Config({"config", "profile", "create", bad}).err, nullptr) << bad;
    // The name is also checked when it comes through --profile, since set would otherwise create a
    // profile file under that name.
    EXPECT_NE(Config({"config", "--profile", bad, "set", "host", "x"}).err, nullptr) << bad;
  }
  EXPECT_EQ(pc::ListProfiles()->Names, (std::vector<std::string>{"fresh", "old"}));
}

TEST(ConfigHelpers, NormalizeHostAndRender) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"  team.example.com  ", "team.example.com"},
      {"https://team.example.com:8443/path?q=1", "team.example.com:8443"},
      {"team.example.com/some/path", "team.example.com"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(normalizeHost(row.in), row.out) << row.in;
  framework::jsonvalue::Object o = framework::jsonvalue::Object::Record();
  o.set("status", "ok");
  // An empty format selects indented JSON, so callers can pass an unset option straight through.
  EXPECT_EQ(*renderPayload(o, ""), "{\n  \"status\": \"ok\"\n}") << "json, no trailing line feed";
  auto bad = renderPayload(o, "xml");
  // The result is checked first because its error is read on the next line. An unknown format is
  // reported with the accepted names and does not fall back to JSON.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->Error(), "unsupported --format \"xml\"; expected one of: json, ndjson, table");
}

}  // namespace
}  // namespace vossel::product::commands::config
