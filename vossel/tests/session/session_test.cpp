// The session step, command validation and flag-name normalisation over command lines parsed by
// the real router: session keys, the session errors without a terminal, the first-run hand-over
// at one, required inputs and allowed values, and snake_case keys from --params.
#include <gtest/gtest.h>

#include <sstream>

#include "config/scoped_home.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/registry/registry.hpp"
#include "framework/router/router.hpp"
#include "product/config/config.hpp"
#include "product/errors/errors.hpp"
#include "product/mcpclient/client.hpp"
#include "product/session/first_run.hpp"
#include "product/session/session.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::product::session {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace pl = framework::pipeline;
namespace reg = framework::registry;
namespace rt = framework::router;
using identity::IdentitySource;
using identity::ResolvedIdentity;
using product::testing::ScopedHome;

// Runs argument lists through the real router over a small command tree, then through parameter
// merging, flag-name normalisation, validation and the session step. The harness keeps the
// pipeline context and a copy of the parsed command after a run; tests read session keys from the
// first and flags from the second. Each fixture test has its own home, token stores and harness.
// Profile values, environment and session hooks are read during a run, so a test sets them before
// calling it.
reg::FlagDef Flag(std::string name, std::string type, bool required = false) {
  reg::FlagDef f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Required = required;
  return f;
}

// Tree() passes an empty handler for nodes that just group children.
reg::NodePtr Node(std::string name, std::string handler) {
  auto n = std::make_shared<reg::CommandNode>();
  n->Name = std::move(name);
  n->HandlerRef = std::move(handler);
  n->Help.Brief = "brief";
  return n;
}

// workitem (--mode a|b) > update (--name required, --work-item-id, <id>) and list;
// auth > status; global --profile.
std::shared_ptr<reg::CommandTree> Tree() {
  auto update = Node("update", "update_item");
  update->Flags = {Flag("name", "string", true), Flag("work-item-id", "string")};
  update->Args = {{"id", false, false, ""}};
  auto list = Node("list", "list_items");
  auto group = Node("workitem", "");
  // The flag belongs to the group, yet a test below gives it after update: a group's flags must
  // also be accepted and checked on its subcommands.
  auto mode = Flag("mode", "string");
  mode.Enum = {"a", "b"};
  group->Flags = {mode};
  group->Children = {update, list};
  auto auth = Node("auth", "");
  auth->Children = {Node("status", "auth_status")};
  auto t = std::make_shared<reg::CommandTree>();
  t->Version = "test";
  t->GlobalFlags = {Flag("profile", "string")};
  t->Nodes = {group, auth};
  return t;
}

// A pipeline step from a function, for the validation between the product's steps.
struct FuncStep final : pl::PipelineStep {
  std::function<ErrorPtr(pl::PipelineContext*)> fn;
  explicit FuncStep(std::function<ErrorPtr(pl::PipelineContext*)> f) : fn(std::move(f)) {}
  ErrorPtr Execute(const ContextPtr&, pl::PipelineContext* pc) override { return fn(pc); }
  std::string Name() const override { return "validate"; }
};

// After a run, last.Parsed points at parsed_copy in the same object, so a copied or moved harness
// would still point into the old one.
struct Harness {
  std::shared_ptr<reg::RegistryManager> manager;
  std::shared_ptr<rt::CommandRouter> router;
  // Shared so that a test can change hooks, identity or HTTP client after construction; run puts
  // this same object into each pipeline it builds.
  std::shared_ptr<SessionStep> session = std::make_shared<SessionStep>();
  pl::PipelineContext last;
  std::ostringstream out, err;

  Harness() {
    manager = std::make_shared<reg::RegistryManager>(std::make_shared<reg::StaticSetup>(Tree()));
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(manager->Init(framework::context::Context::Background()), nullptr);
    router = *rt::CommandRouter::NewCommandRouter(manager, "vossel");
    // Fixes the answer, so results do not depend on whether the tests were started from a
    // terminal.
    session->isInteractive = [] { return false; };
  }

  // Builds a new input and pipeline per call, while out and err go on collecting across calls. The
  // returned error may come from the router itself or from a pipeline step.
  ErrorPtr run(std::vector<std::string> args) {
    auto input = std::make_shared<rt::RawInput>();
    input->Args = args;
    input->Stdout = &out;
    input->Stderr = &err;
    pl::Pipeline pipeline;
    // The order matters: merging brings in the --params keys, normalisation renames them, and
    // validation then sees the final flag names. The session comes last, so a bad command line is
    // reported before a missing host or token.
    pipeline.Steps = {std::make_shared<pl::ParamMergeStep>(),
                      std::make_shared<StructuredFlagNameNormalizeStep>(),
                      std::make_shared<FuncStep>(validateVosselCommand), session};
    return router->execute(input, [&](const std::shared_ptr<rt::ParsedCommand>& parsed) {
      // Starts from an empty context, so keys of an earlier run cannot satisfy or spoil a later
      // check. If the router fails before this callback, last and parsed_copy keep the previous
      // run's values.
      last = pl::PipelineContext{};
      last.Input = input.get();
      last.Parsed = parsed.get();
      ErrorPtr failure = pipeline.Execute(framework::context::Context::Background(), &last);
      // The parsed command lives only for this call; keep copies of what the tests read.
      parsed_copy = *parsed;
      // Copied after the pipeline has run, the flags show the effect of merging and renaming.
      last.Parsed = &parsed_copy;
      return failure;
    });
  }
  rt::ParsedCommand parsed_copy;

  // T must be the exact stored type: any_cast throws on a near match such as const char* for
  // std::string, and at throws when the key is absent.
  template <class T>
  T key(const char* name) const {
    return std::any_cast<T>(last.OutputConfig.at(name));
  }
};

// The assertions end just this helper, not the calling test, which goes on to its next line. Each
// error checked here must also carry exit code 1.
void ExpectProductError(const ErrorPtr& err, const char* code, const std::string& message) {
  ASSERT_NE(err, nullptr) << code;
  auto product = fe::SafeAs<errors::VosselError>(err);
  ASSERT_TRUE(product) << err->Error();
  EXPECT_EQ(product->Code, code);
  EXPECT_EQ(product->Message, message);
  EXPECT_EQ(product->ExitCode, 1);
}

// Members are built in this order: the stores need the home's directory. They are destroyed in
// reverse, so the home goes last.
class SessionTest : public ::testing::Test {
 protected:
  ScopedHome home_;
  product::testing::ScopedFileStores stores_{home_.vosselDir()};
  Harness h_;
};

TEST_F(SessionTest, KeysFromAnEnvironmentToken) {
  ASSERT_EQ(config::SetProfileValue("work", "host", "\"https://team.example.com/x\""), nullptr);
  ASSERT_EQ(config::SetProfileValue("work", "headers", R"({"X-Team":"blue"})"), nullptr);
  ASSERT_EQ(config::SetProfileValue("work", "user_agent", "\"agent-1\""), nullptr);
  home_.setEnv("VOSSEL_USER_ACCESS_TOKEN", "env-tok");
  h_.session->HTTPClient = net::default_client();
  ASSERT_EQ(h_.run({"workitem", "list", "--profile", "work"}), nullptr);
  EXPECT_EQ(h_.key<std::string>(kSessionHost), "team.example.com");
  EXPECT_EQ(h_.key<std::string>(kSessionToken), "env-tok");
  EXPECT_EQ((h_.key<std::map<std::string, std::string>>(kSessionHeaders)),
            (std::map<std::string, std::string>{{"X-Team", "blue"}}));
  EXPECT_EQ(h_.key<IdentitySource>(kSessionIdentitySource), IdentitySource::Env);
  EXPECT_EQ(h_.key<std::string>(kSessionAccessTokenHeader), "");
  EXPECT_EQ(h_.key<std::string>(kSessionProfile), "work");
  EXPECT_EQ(h_.key<net::ClientPtr>(kSessionHTTPClient), net::default_client());
  // The profile's agent text is appended to the default after a space; it does not replace it.
  EXPECT_EQ(h_.key<std::string>(kSessionUserAgent), mcpclient::DefaultUserAgent() + " agent-1");
  // For an environment token these two keys are left out altogether, not stored as null pointers,
  // so a reader has to test for presence.
  EXPECT_FALSE(h_.last.OutputConfig.count(kSessionStore));
  EXPECT_FALSE(h_.last.OutputConfig.count(kSessionTokenManager));
}

TEST_F(SessionTest, StartUpIdentityFromTheStoreAndTheProfileFlag) {
  auto id = std::make_shared<ResolvedIdentity>();
  id->Host = "h.example";
  id->Token = "stored";
  id->Source = IdentitySource::Store;
  id->ProfileName = "from-provider";
  id->MCPUserAgent = "vossel-cli/1.0 x";
  id->Store = *auth::CreateTokenStore("p");
  id->TokenManager = std::make_shared<auth::TokenManager>();
  // A preset identity is used in place of one resolved from configuration: this home has no host
  // or token set, and still the run succeeds.
  h_.session->Identity = id;
  ASSERT_EQ(h_.run({"workitem", "list", "--profile", "cli-profile"}), nullptr);
  // The command line's profile wins over the identity's own "from-provider".
  EXPECT_EQ(h_.key<std::string>(kSessionProfile), "cli-profile");
  EXPECT_EQ(h_.key<std::string>(kSessionUserAgent), "vossel-cli/1.0 x");
  EXPECT_EQ(h_.key<auth::TokenStorePtr>(kSessionStore), id->Store);
  EXPECT_EQ(h_.key<std::shared_ptr<auth::TokenManager>>(kSessionTokenManager), id->TokenManager);
  // This test sets no HTTP client on the step, so the key is absent.
  EXPECT_FALSE(h_.last.OutputConfig.count(kSessionHTTPClient));
}

TEST_F(SessionTest, NoSessionForDryRunsAndStaticWords) {
  // Nothing is configured here, so a session step that did its work would fail for want of a host.
  // The first list spells out its type so that the loop can deduce the element type for both.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"workitem", "list", "--dry-run"}, {"auth", "status"}}) {
    ASSERT_EQ(h_.run(args), nullptr) << args[0];
    EXPECT_TRUE(h_.last.OutputConfig.empty()) << args[0];
  }
}

TEST_F(SessionTest, ErrorsWithoutATerminal) {
  // The test moves forward one obstacle at a time: no host, then a host without a token, then a
  // token setting that cannot be expanded, and at last an unreadable file.
  ExpectProductError(h_.run({"workitem", "list"}), errors::CodeHostNotConfigured,
                     kHostNotConfiguredMessage);
  auto host_err = fe::SafeAs<errors::VosselError>(h_.run({"workitem", "list"}));
  EXPECT_EQ(host_err->Suggestion,
            "Non-interactive environment detected (CI / agent shell / pipe). Choose one of:\n"
            "  1. Pass it inline:    vossel auth login --device-code --host <host>\n"
            "  2. Persist it:        vossel config set host <host> && vossel auth login "
            "--device-code\n"
            "Examples of <host>: project.omvira.com, project.vossel.com, yourteam.example.com");

  ASSERT_EQ(config::SetProfileValue("default", "host", "\"h.example\""), nullptr);
  ErrorPtr auth_err = h_.run({"workitem", "list"});
  ExpectProductError(auth_err, errors::CodeAuthRequired, kAuthRequiredMessage);
  EXPECT_EQ(fe::SafeAs<errors::VosselError>(auth_err)->Suggestion, kAuthRequiredSuggestion);

  // A token setting that names an unset variable gets its own error, so the user is told about the
  // variable and not just asked to log in.
  ASSERT_EQ(config::SetProfileValue("default", "user_access_token", "\"${VOSSEL_T_UNSET}\""),
            nullptr);
  ErrorPtr env_err = h_.run({"workitem", "list"});
  ExpectProductError(env_err, errors::CodeConfigEnvUnresolved,
                     "config field user_access_token: environment variable \"VOSSEL_T_UNSET\" "
                     "referenced by config is not set");
  EXPECT_EQ(fe::SafeAs<errors::VosselError>(env_err)->Suggestion, kConfigEnvUnresolvedSuggestion);

  // A broken configuration file reads as empty: no host, so the session asks for one.
  auth::testing::WriteText(home_.configFile(), "{broken");
  ExpectProductError(h_.run({"workitem", "list"}), errors::CodeHostNotConfigured,
                     kHostNotConfiguredMessage);
}

// A host set after login (VOSSEL_HOST here) once received the stored token of the host that
// issued it. Now the token stays home and the session asks for a login for the new host.
TEST_F(SessionTest, StoredTokenOfAnotherHostAsksForALogin) {
  ASSERT_EQ(config::SetProfileValue("default", "host", "\"issuer.example.com\""), nullptr);
  // The last field is the host the token was issued for. It equals the configured host, so the
  // first run below may use the token.
  ASSERT_EQ((*auth::CreateTokenStore("default"))->Save({"tok", "", 0, "", "issuer.example.com"}),
            nullptr);
  ASSERT_EQ(h_.run({"workitem", "list"}), nullptr);
  EXPECT_EQ(h_.key<std::string>(kSessionToken), "tok");
  EXPECT_EQ(h_.key<IdentitySource>(kSessionIdentitySource), IdentitySource::Store);

  // Nothing but the environment changes between the two runs: VOSSEL_HOST overrides the profile's
  // host, which then differs from the token's.
  home_.setEnv("VOSSEL_HOST", "other.example.com");
  ErrorPtr err = h_.run({"workitem", "list"});
  ExpectProductError(err, errors::CodeAuthRequired, kAuthRequiredMessage);
  EXPECT_EQ(fe::SafeAs<errors::VosselError>(err)->Suggestion,
            "The stored login was issued for issuer.example.com, not for other.example.com; it is "
            "not sent to another host. Log in for this host, e.g.: vossel auth login "
            "--device-code --host other.example.com");
  EXPECT_FALSE(h_.last.OutputConfig.count(kSessionToken));
}

TEST_F(SessionTest, TerminalHandsOverToTheFirstRunSetup) {
  ASSERT_EQ(config::SetProfileValue("work", "host", "\"h.example\""), nullptr);
  h_.session->isInteractive = [] { return true; };
  std::string seen_profile;
  ResolvedIdentity seen;
  // Keeps what the session step hands over. The profile has a host but no token, and at a terminal
  // that leads here instead of to the login error.
  h_.session->checkFirstRun = [&](const ContextPtr&, const std::string& profile,
                                  const ResolvedIdentity& id) {
    seen_profile = profile;
    seen = id;
    return ErrFirstRunComplete();
  };
  ErrorPtr err = h_.run({"workitem", "list", "--profile", "work"});
  EXPECT_EQ(err, ErrFirstRunComplete());
  // The sentinel ends the command early but counts as a successful exit, so a completed setup is
  // not reported as a failure.
  EXPECT_TRUE(runtime::cliapp::IsSuccessfulExit(err));
  EXPECT_EQ(seen_profile, "work");
  EXPECT_EQ(seen.Host, "h.example");
  EXPECT_TRUE(h_.last.OutputConfig.empty());
}

TEST_F(SessionTest, RequiredInputsAndAllowedValues) {
  h_.session->isInteractive = [] { return false; };
  // No host is configured in this test, so these errors also show that validation runs before the
  // session step. Tree() declares no --format, so the last case covers a flag from outside the
  // tree.
  struct Case {
    std::vector<std::string> args;
    const char* code;
    const char* message;
  } cases[] = {
      {{"workitem", "update"},
       errors::CodeClientMissingRequired,
       "missing required parameter: --name"},
      {{"workitem", "update", "--name", "n", "--mode", "c"},
       errors::CodeClientInvalidValue,
       "invalid value \"c\" for --mode; allowed: a|b"},
      {{"workitem", "list", "--format", "yaml"},
       errors::CodeClientInvalidValue,
       "invalid value \"yaml\" for --format; allowed: json|ndjson|table"},
  };
  for (const Case& c : cases) {
    ErrorPtr err = h_.run(c.args);
    ExpectProductError(err, c.code, c.message);
  }
  auto missing = fe::SafeAs<errors::VosselError>(h_.run({"workitem", "update"}));
  EXPECT_EQ(missing->Suggestion, "vossel workitem update --help");

  // Called directly because the tree has a single required flag and cannot produce the plural or
  // mixed wordings. One flag and one argument together give "inputs", with flags listed first.
  struct Format {
    std::vector<std::string> flags, args;
    const char* message;
  } formats[] = {
      {{"name"}, {}, "missing required parameter: --name"},
      {{}, {"id"}, "missing required argument <id>"},
      {{"name"}, {"id"}, "missing required inputs: --name, <id>"},
      {{"a", "b"}, {}, "missing required parameters: --a, --b"},
      {{}, {"x", "y"}, "missing required arguments: <x>, <y>"},
  };
  for (const Format& f : formats)
    EXPECT_EQ(formatVosselMissingRequiredInputs(f.flags, f.args), f.message);
}

TEST_F(SessionTest, SnakeCaseParamsBecomeTheirFlags) {
  h_.session->isInteractive = [] { return false; };
  (void)h_.run(
      {"workitem", "update", "--name", "n", "--params", R"({"work_item_id": 5})", "--dry-run"});
  // The JSON number stays a number holding the text "5"; it does not become a string although the
  // flag is declared as one.
  EXPECT_EQ(h_.parsed_copy.Flags.at("work-item-id"), jv::Value(jv::Number{"5"}));
  // The mark for an explicitly given flag has to move along with the value, or the snake_case name
  // would remain as a second, unknown flag.
  EXPECT_TRUE(h_.parsed_copy.ExplicitFlags.count("work-item-id"));
  EXPECT_FALSE(h_.parsed_copy.Flags.count("work_item_id"));
  EXPECT_FALSE(h_.parsed_copy.ExplicitFlags.count("work_item_id"));

  (void)h_.run({"workitem", "update", "--name", "n", "--work-item-id", "given", "--params",
                R"({"work_item_id": 5, "other_key": 1, "dry_run": true})"});
  // The flag typed on the command line wins: "given" stays, the 5 from --params is dropped, and
  // the snake_case name leaves no mark behind.
  EXPECT_EQ(h_.parsed_copy.Flags.at("work-item-id"), jv::Value("given"));
  EXPECT_FALSE(h_.parsed_copy.ExplicitFlags.count("work_item_id"));
  EXPECT_TRUE(h_.parsed_copy.ExplicitFlags.count("other_key")) << "no flag of that name";
  EXPECT_EQ(h_.parsed_copy.Flags.at("dry-run"), jv::Value(true)) << "root flags count too";
}

}  // namespace
}  // namespace vossel::product::session
