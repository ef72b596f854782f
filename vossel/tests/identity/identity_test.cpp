// Identity resolution: precedence of environment, configuration and token store; stored tokens
// bound to their host; credential providers with their header, label, time-out and throw rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/scoped_home.hpp"
#include "extension/credential.hpp"
#include "product/identity/identity.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::identity {
namespace {

namespace fe = framework::errors;
namespace cred = extension::credential;
using config::VosselConfig;
using framework::context::Context;
using product::testing::ScopedHome;

// Fields other than the host keep their defaults, so a test using this shows what providers add to
// an otherwise empty configuration.
VosselConfig WithHost(std::string host) {
  VosselConfig config;
  config.Host = std::move(host);
  return config;
}

// Tokens live in file stores inside the test's home, never in the machine's secret service.
class IdentityTest : public ::testing::Test {
 protected:
  // The provider registry outlives a single test. It is cleared before and after, so that a
  // provider left by one test cannot answer in another.
  void SetUp() override { cred::reset_registry_for_tests(); }
  void TearDown() override { cred::reset_registry_for_tests(); }
  void Store(const std::string& profile, const auth::TokenData& token) {
    ASSERT_EQ((*auth::CreateTokenStore(profile))->Save(token), nullptr);
  }
  // Order matters: `stores_` is built from the directory of `home_`, and members are destroyed in
  // reverse, so the home is still there when the file stores are taken down.
  ScopedHome home_;
  product::testing::ScopedFileStores stores_{home_.vosselDir()};
};

TEST_F(IdentityTest, TokenPrecedenceAndSources) {
  struct Case {
    const char* name;
    // Null removes the variable and "" sets it to an empty text; the rows expect both to fall
    // through to the next source.
    const char* env_token;
    const char* config_token;
    bool stored;
    const char* want_token;
    IdentitySource want_source;
  } cases[] = {
      {"environment beats a stored login", "env-tok", "", true, "env-tok", IdentitySource::Env},
      {"environment beats configuration", "env-tok", "cfg-tok", true, "env-tok",
       IdentitySource::Env},
      {"configuration beats the store", nullptr, "cfg-tok", true, "cfg-tok",
       IdentitySource::Config},
      {"the store last", nullptr, "", true, "stored-tok", IdentitySource::Store},
      {"an empty variable is unset", "", "", true, "stored-tok", IdentitySource::Store},
      {"nothing at all", nullptr, "", false, "", IdentitySource::Unset},
  };
  for (const Case& c : cases) {
    // The rows share one home, so a token saved by an earlier row would otherwise still be found
    // by "nothing at all".
    ASSERT_EQ((*auth::CreateTokenStore("p"))->Clear(), nullptr);
    // The token is recorded for the same host that the configuration names below. With another
    // host it would be withheld and the store rows would find nothing.
    if (c.stored) Store("p", {"stored-tok", "", 0, "", "h.example"});
    home_.setEnv("VOSSEL_USER_ACCESS_TOKEN",
                 c.env_token ? std::optional<std::string>(c.env_token) : std::nullopt);
    VosselConfig config;
    config.Host = "h.example";
    config.AccessToken = c.config_token;
    // No provider is registered here, so the full resolution has to agree with the plain one in
    // each row.
    for (bool full : {false, true}) {
      auto id = full ? ResolveCLIIdentity(Context::Background(), "p", config)
                     : ResolveIdentity(config, "p");
      ASSERT_TRUE(id.ok()) << c.name;
      EXPECT_EQ(id->Token, c.want_token) << c.name;
      EXPECT_EQ(id->Source, c.want_source) << c.name;
      EXPECT_EQ(id->ProfileName, "p");
      // The manager and the store are handed out just when the token came from the store. A token
      // from the environment or configuration has neither, so callers must check these pointers
      // for null.
      bool store_source = c.want_source == IdentitySource::Store;
      EXPECT_EQ(id->TokenManager != nullptr, store_source) << c.name;
      EXPECT_EQ(id->Store != nullptr, store_source) << c.name;
    }
  }
  EXPECT_EQ(String(IdentitySource::Extension), "extension");
  // A number outside the enumeration gets the text of Unset instead of failing.
  EXPECT_EQ(String(static_cast<IdentitySource>(9)), "unset");
}

TEST_F(IdentityTest, HostHeaderAndCallerOverridesFromTheEnvironment) {
  VosselConfig config;
  // The scheme and the path are dropped and the port is kept: the result is
  // "team.example.com:8443".
  config.Host = "https://team.example.com:8443/some/path";
  config.AccessTokenHeader = "X-Cfg-Token";
  config.UserAgent = "cfg-agent";
  // The reference is replaced by the variable's value during resolution, while the header name
  // keeps its lower-case spelling in the identity.
  config.Headers = {{"x-team", "${VOSSEL_T_TEAM}"}};
  home_.setEnv("VOSSEL_T_TEAM", "blue");
  auto id = resolveIdentityWithoutStore(config);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Host, "team.example.com:8443");
  EXPECT_EQ(id->AccessTokenHeader, "X-Cfg-Token");
  EXPECT_EQ(id->UserAgentCaller, "cfg-agent");
  EXPECT_EQ(id->Headers, (std::map<std::string, std::string>{{"x-team", "blue"}}));

  // An empty VOSSEL_HOST counts as unset, so the configured host stays in force rather than being
  // blanked.
  home_.setEnv("VOSSEL_HOST", "");
  EXPECT_EQ(resolveIdentityWithoutStore(config)->Host, "team.example.com:8443");
  // A host from the environment is reduced in the same way as a configured one, and the three
  // variables each override their own configuration field.
  home_.setEnv("VOSSEL_HOST", "https://env.example.com/x");
  home_.setEnv("VOSSEL_ACCESS_TOKEN_HEADER", "X-Env-Token");
  home_.setEnv("VOSSEL_USER_AGENT", "env-agent");
  id = resolveIdentityWithoutStore(config);
  EXPECT_EQ(id->Host, "env.example.com");
  EXPECT_EQ(id->AccessTokenHeader, "X-Env-Token");
  EXPECT_EQ(id->UserAgentCaller, "env-agent");

  EXPECT_EQ(headerMapToHTTP({{"x-team", "blue"}}).get("X-Team"), "blue");
  // The name takes its canonical form, "X-Team", when the map is turned into HTTP fields, not
  // earlier.
  EXPECT_EQ(headerMapToHTTP({{"x-team", "blue"}}).fields().front().first, "X-Team");
}

TEST_F(IdentityTest, UnresolvedReferenceFailsBothResolutions) {
  VosselConfig config;
  config.Host = "h.example";
  config.Headers = {{"X-Tok", "${VOSSEL_T_NOT_SET}"}};
  // The message gives the path of the field, including the header's name, and the missing
  // variable, so the user can find the entry.
  const std::string want =
      "config field headers.X-Tok: environment variable \"VOSSEL_T_NOT_SET\" referenced by config "
      "is not set";
  EXPECT_EQ(ResolveIdentity(config, "p").error()->Error(), want);
  auto full = ResolveCLIIdentity(Context::Background(), "p", config);
  ASSERT_FALSE(full.ok());
  // The full resolution gives its error a type of its own, so callers can tell a configuration
  // problem from a provider failure; the text stays the same as in the plain resolution.
  EXPECT_TRUE(fe::SafeAs<cliConfigResolutionError>(full.error()));
  EXPECT_EQ(full.error()->Error(), want);
}

// A stored token was once sent to whatever host the run resolved, and refreshed there: a
// changed `host` or VOSSEL_HOST handed the login of one service to another. It is now used
// only for the host it was issued by.
TEST_F(IdentityTest, StoredTokenIsNotSentOrRefreshedForAnotherHost) {
  vossel::testing::ScopedCaBundle trust(vossel::testing::shared_test_pki().ca_file());
  vossel::testing::StubServer other;  // the run's host: expects no request at all
  std::string other_host = "127.0.0.1:" + std::to_string(other.port());
  // Expired with a refresh token: a resolution for the issuing host would refresh it.
  Store("p", {"old-tok", "refresh-tok", 1000, "client", "issuer.example.com"});

  VosselConfig config;
  config.Host = other_host;
  for (bool full : {false, true}) {
    auto id = full ? ResolveCLIIdentity(Context::Background(), "p", config)
                   : ResolveIdentity(config, "p");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->Token, "");
    EXPECT_EQ(id->Source, IdentitySource::Unset);
    EXPECT_EQ(id->TokenManager, nullptr);
    // Apart from this field the result looks like having no login at all. It names the host the
    // stored token belongs to, which lets a caller explain why the token was not used.
    EXPECT_EQ(id->WithheldTokenHost, "issuer.example.com");
  }
  // Now the configuration names the issuer and the environment the other host. The environment
  // wins, so the comparison must use the host that was finally resolved, not the configured one.
  home_.setEnv("VOSSEL_HOST", other_host);
  config.Host = "issuer.example.com";
  EXPECT_EQ(ResolveIdentity(config, "p")->WithheldTokenHost, "issuer.example.com");
  // This has to follow the resolutions above, since it checks that none of them sent a request to
  // the run's host.
  other.verify();

  // Hosts are compared after reduction: letter case, scheme and path do not count, and port 443
  // equals no port. Port 8443 makes it a different host. A token with a recorded host does not
  // match an empty run host.
  struct Case {
    const char* token_host;
    const char* run_host;
    bool used;
  } cases[] = {
      {"issuer.example.com", "issuer.example.com", true},
      {"Issuer.Example.com", "https://issuer.example.com/path", true},
      {"issuer.example.com:443", "issuer.example.com", true},
      {"", "anything.example.com", true},  // stored before hosts were recorded
      {"issuer.example.com", "issuer.example.com:8443", false},
      {"issuer.example.com", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storedTokenMatchesHost(c.token_host, c.run_host), c.used)
        << c.token_host << " / " << c.run_host;
  }
}

TEST_F(IdentityTest, StoredTokenWithItsHostIsUsed) {
  Store("p", {"tok", "", 0, "", "issuer.example.com"});
  VosselConfig config;
  config.Host = "https://issuer.example.com";
  auto id = ResolveIdentity(config, "p");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Token, "tok");
  EXPECT_EQ(id->Source, IdentitySource::Store);
  // The manager gets the reduced host, not the URL from the configuration.
  EXPECT_EQ(id->TokenManager->Host, "issuer.example.com");
  // Empty means that no stored token was held back.
  EXPECT_EQ(id->WithheldTokenHost, "");
}

// ---- Credential providers
// ------------------------------------------------------------------------

struct FakeProvider final : cred::Provider {
  std::optional<cred::Account> account;
  std::optional<cred::Token> token;
  ErrorPtr account_err;
  std::chrono::milliseconds delay{0};
  bool throw_error = false;
  std::string seen_host, seen_profile;
  std::string name() override { return "fake"; }
  std::pair<std::optional<cred::Account>, ErrorPtr> resolve_account(const ContextPtr&) override {
    // The sleep takes no notice of the context, so a time-out can come only from the caller's
    // side. It stands before the throw, so the delay applies to either outcome.
    std::this_thread::sleep_for(delay);
    // The text is chosen to show what must stay hidden: the expected message for a throw does not
    // contain it.
    if (throw_error) throw fe::Plain("secret detail");
    return {account, account_err};
  }
  std::pair<std::optional<cred::Token>, ErrorPtr> resolve_token(
      const ContextPtr&, const cred::TokenSpec& request) override {
    // These show what the account step settled on by the time a token is requested.
    seen_host = request.host;
    seen_profile = request.profile_name;
    return {token, nullptr};
  }
};

std::shared_ptr<FakeProvider> Register(const std::string& name) {
  // The registry and the test share this object, so answers can be set or changed after it has
  // been registered.
  auto p = std::make_shared<FakeProvider>();
  cred::register_provider(p, name, 0);
  return p;
}

TEST_F(IdentityTest, ExtensionTokenHeaderAndLabelRules) {
  struct Case {
    const char* header;
    const char* source;
    // "authorization" in whatever case becomes "", the same as giving no header. Other names keep
    // their spelling, so "x-api-key" stays in lower case. "Bad Header" contains a space and fails
    // the resolution.
    const char* want_header;  // none: the invalid-header error
    // A bad label is less serious than a bad header: "Vault", with its capital letter, is replaced
    // by "<invalid>" and the token is still used. No label gives "extension".
    const char* want_label;
  } cases[] = {
      {"", "", "", "extension"},
      {"authorization", "vault", "", "vault"},
      {"AUTHORIZATION", "a-b.c_9", "", "a-b.c_9"},
      {"X-Api-Key", "Vault", "X-Api-Key", "<invalid>"},
      {"x-api-key", "s", "x-api-key", "s"},
      {"Bad Header", "s", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Without this the provider of the previous row would still be registered beside the new one.
    cred::reset_registry_for_tests();
    auto p = Register("vault-cred");
    p->token = cred::Token{"ext-tok", c.header, c.source};
    // Both variables are set to show that an extension token wins over them and brings its own
    // header rule: with no header given the result is "", not "X-Env".
    home_.setEnv("VOSSEL_USER_ACCESS_TOKEN", "env-tok");
    home_.setEnv("VOSSEL_ACCESS_TOKEN_HEADER", "X-Env");
    VosselConfig config;
    config.Host = "h.example";
    auto id = ResolveCLIIdentity(Context::Background(), "p", config);
    if (!c.want_header) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error()->Error(),
                "credential provider \"vault-cred\" returned an invalid token header");
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.error()->Error();
    EXPECT_EQ(id->Token, "ext-tok");
    EXPECT_EQ(id->Source, IdentitySource::Extension);
    EXPECT_EQ(id->AccessTokenHeader, c.want_header) << c.header;
    EXPECT_EQ(id->CredentialTokenSource, c.want_label) << c.source;
    EXPECT_EQ(id->CredentialProvider, "vault-cred");
  }
  cred::reset_registry_for_tests();
  // Each character is allowed here, but 65 of them are too many, so the label is replaced while
  // the resolution succeeds.
  Register("long")->token = cred::Token{"t", "", std::string(65, 'a')};
  EXPECT_EQ(ResolveCLIIdentity(Context::Background(), "p", WithHost("h"))->CredentialTokenSource,
            "<invalid>");
  cred::reset_registry_for_tests();
  // A token that is present but empty is an error naming the provider, unlike an absent one, which
  // passes the choice on to other sources.
  Register("empty")->token = cred::Token{"", "", ""};
  EXPECT_EQ(ResolveCLIIdentity(Context::Background(), "p", WithHost("h")).error()->Error(),
            "credential provider \"empty\" returned an empty token");
}

TEST_F(IdentityTest, AccountChoosesHostAndProfileAndRescuesABrokenConfiguration) {
  // The inner quotes belong to the value text that is handed over.
  ASSERT_EQ(config::SetProfileValue("acct", "host", "\"acct.example\""), nullptr);
  ASSERT_EQ(config::SetProfileValue("acct", "user_agent", "\"acct-agent\""), nullptr);
  auto p = Register("acct-cred");
  // The account names both a host and a profile. The resolver switches from "start" to "acct" and
  // takes that profile's settings, which is how "acct-agent" appears although the configuration
  // passed in is empty.
  p->account = cred::Account{"https://account.example.com/x", "acct"};
  // Three hosts compete: the account's, this one and the profile's "acct.example". The account's
  // comes first.
  home_.setEnv("VOSSEL_HOST", "env.example");
  auto id = ResolveCLIIdentity(Context::Background(), "start", VosselConfig{});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Host, "account.example.com") << "the account host wins over VOSSEL_HOST";
  EXPECT_EQ(id->ProfileName, "acct");
  EXPECT_EQ(id->UserAgentCaller, "acct-agent");
  EXPECT_EQ(id->CredentialProvider, "acct-cred");
  // The token request sees the reduced host, without the scheme and "/x".
  EXPECT_EQ(p->seen_host, "account.example.com");
  EXPECT_EQ(p->seen_profile, "acct");

  // An unresolvable configuration passes only with an extension token and a host.
  ASSERT_EQ(config::SetProfileValue("acct", "host", "\"${VOSSEL_T_NOT_SET}\""), nullptr);
  // The provider has given no token yet, so the broken host reference is still fatal even though
  // the account supplies a host.
  EXPECT_TRUE(fe::SafeAs<cliConfigResolutionError>(
      ResolveCLIIdentity(Context::Background(), "start", VosselConfig{}).error()));
  // With the token and the host both coming from the provider, the unresolved reference no longer
  // stops the run.
  p->token = cred::Token{"ext", "", ""};
  id = ResolveCLIIdentity(Context::Background(), "start", VosselConfig{});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Token, "ext");
  EXPECT_EQ(id->Host, "account.example.com");
}

TEST_F(IdentityTest, ProviderFailuresTimeOutsAndThrows) {
  auto p = Register("slow");
  p->delay = std::chrono::milliseconds(500);
  // The limit of 50 ms expires while the provider is still in its 500 ms sleep. The error must
  // then name the provider and the step it was in, not just the deadline.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto id = ResolveCLIIdentity(ctx, "p", WithHost("h"));
  cancel();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error()->Error(),
            "credential provider \"slow\" resolve account: context deadline exceeded");

  p->delay = std::chrono::milliseconds(0);
  // A throw is turned into an ordinary error result, so a faulty provider does not unwind through
  // the resolver.
  p->throw_error = true;
  id = ResolveCLIIdentity(Context::Background(), "p", WithHost("h"));
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error()->Error(),
            "credential provider \"slow\" resolve account: credential callback panicked with an "
            "error");
  // The type survives the wrapping in the provider's message, so callers can tell a throw from an
  // error that was returned.
  EXPECT_TRUE(fe::SafeAs<credentialPanicError>(id.error()));

  p->throw_error = false;
  // An error that the provider returns is passed on with its text, in contrast to one that it
  // throws.
  p->account_err = fe::Plain("vault sealed");
  EXPECT_EQ(ResolveCLIIdentity(Context::Background(), "p", WithHost("h")).error()->Error(),
            "credential provider \"slow\" resolve account: vault sealed");

  // Registering null does not fail at this call; the problem is kept and reported by the next
  // resolution. "slow" is still registered and would answer "vault sealed", so the registration
  // failure has to be reported ahead of it.
  cred::register_provider(nullptr, "broken", 0);
  EXPECT_NE(ResolveCLIIdentity(Context::Background(), "p", WithHost("h"))
                .error()
                ->Error()
                .find("credential provider \"broken\" failed during registration"),
            std::string::npos);
}

TEST(IdentityContext, ProfileFromContext) {
  auto ctx = Context::Background();
  // A context without the key and one holding an empty name are treated alike: there is no
  // profile.
  EXPECT_FALSE(cliProfileFromContext(ctx));
  EXPECT_FALSE(cliProfileFromContext(
      Context::WithValue(ctx, cliProfileContextKey, std::make_shared<const std::string>(""))));
  // The value is stored as a shared pointer to a constant string, and a name that is not empty
  // comes back unchanged.
  EXPECT_EQ(*cliProfileFromContext(Context::WithValue(ctx, cliProfileContextKey,
                                                      std::make_shared<const std::string>("w"))),
            "w");
}

}  // namespace
}  // namespace vossel::product::identity
