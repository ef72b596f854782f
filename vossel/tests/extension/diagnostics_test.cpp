// The extension command's printers: the doctor summary with nothing installed, and each
// printer's lines for providers, transports, plugins, rules and tool issues.
#include <gtest/gtest.h>

#include <sstream>

#include "extension/credential.hpp"
#include "extension/runtime/extension_command.hpp"
#include "extension/transport.hpp"
#include "fakes.hpp"

namespace vossel::extension {
namespace {

using runtime::CredentialIdentity;
using runtime::ExtensionCommandData;

// Returns the whole output, so each comparison also fixes the order of the lines and the final
// newline.
std::string run(std::string_view sub, const ExtensionCommandData& data) {
  std::ostringstream out;
  runtime::run_extension_subcommand(sub, data, nullptr, out);
  return out.str();
}

TEST(ExtensionCommandTest, DoctorWithNothingInstalled) {
  ExtensionCommandData data;
  data.transports = {{"built-in", "active", ""}};
  EXPECT_EQ(run("doctor", data),
            "credential: built-in\n"
            "credential-active: not-evaluated token-source=unknown\n"
            "transport: built-in status=active\n"
            "plugin: none\n"
            "policy: none\n"
            "dynamic-tool: all accepted\n");
  std::vector<std::string> names;
  for (const auto& s : runtime::extension_subcommands()) names.emplace_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"doctor", "credentials", "transport", "plugins",
                                             "policy", "discovery"}));
  // With no transport entries and no provider set, the printer falls back to the built-in name and
  // leaves out the status.
  data.transports.clear();
  EXPECT_EQ(run("transport", data), "transport: built-in\n");

  // Only the name matters here, as the printer takes it from the set provider when data.transports
  // is empty.
  struct NamedProvider final : transport::Provider {
    std::string name() override { return "corp-proxy"; }
    transport::InterceptorPtr resolve_interceptor(const ContextPtr&) override { return nullptr; }
  };
  transport::set_provider(std::make_shared<NamedProvider>());
  EXPECT_EQ(run("transport", data),
            "transport: corp-proxy hook-timeout=30s tls-downgrade=blocked redirects=10\n");
  // The provider is global, so it has to be removed again, or later runs with empty transports
  // would print corp-proxy. The check above is an EXPECT, so this line is reached even when that
  // check fails.
  transport::set_provider(nullptr);
}

TEST(ExtensionCommandTest, CredentialLine) {
  struct Case {
    const char* name;
    CredentialIdentity id;
    std::string line;
  };
  CredentialIdentity store;
  store.host = "h";
  // With no credential_token_source, the printed "store" comes from this number. In the other rows
  // the string is set and takes its place.
  store.source = 3;
  CredentialIdentity long_source = store;
  // The limit is 64 bytes: a name of 64 is printed in full, and one of 65 becomes "<invalid>". A
  // rejected name is never echoed, and "Keychain" is refused for its upper-case letter.
  long_source.credential_token_source = std::string(65, 'a');
  CredentialIdentity max_source = store;
  max_source.credential_token_source = std::string(64, 'a');
  CredentialIdentity upper = store;
  upper.credential_token_source = "Keychain";
  CredentialIdentity ext = store;
  // The identity names the provider on the active line, while the first line stays "built-in"
  // because it lists registrations, and none exist here.
  ext.credential_provider = "corp-sso";
  ext.credential_token_source = "vault";
  for (const Case& c :
       {Case{"store", store, "credential-active: built-in token-source=store\n"},
        Case{"65 bytes", long_source, "credential-active: built-in token-source=<invalid>\n"},
        Case{"64 bytes", max_source,
             "credential-active: built-in token-source=" + std::string(64, 'a') + "\n"},
        Case{"upper case", upper, "credential-active: built-in token-source=<invalid>\n"},
        Case{"extension", ext, "credential-active: corp-sso token-source=vault\n"}}) {
    std::ostringstream out;
    runtime::print_credential_diagnostics(out, c.id);
    EXPECT_EQ(out.str(), std::string("credential: built-in\n") + c.line) << c.name;
  }
}

TEST(ExtensionCommandTest, CredentialRegistrationsAndIssues) {
  // The registry is shared by the whole process, so the test starts from an empty one. The counts
  // and the first validate depend on it.
  credential::reset_registry_for_tests();
  struct NoProvider final : credential::Provider {
    std::string name() override { return "corp"; }
    std::pair<std::optional<credential::Account>, ErrorPtr> resolve_account(
        const ContextPtr&) override {
      // No account and no error together mean that this provider has nothing to offer, which isn't
      // a failure.
      return {std::nullopt, nullptr};
    }
    std::pair<std::optional<credential::Token>, ErrorPtr> resolve_token(
        const ContextPtr&, const credential::TokenSpec&) override {
      return {std::nullopt, nullptr};
    }
  };
  EXPECT_EQ(credential::validate(), nullptr);
  credential::register_provider(std::make_shared<NoProvider>(), "corp", 10);
  // A null provider and the name "Bad" with its capital letter are both refused. Registration
  // doesn't report that at once: the entries stay out of registrations, and validate tells about
  // them later.
  credential::register_provider(nullptr, "gone", 1);
  credential::register_provider(std::make_shared<NoProvider>(), "Bad", 1);
  auto regs = credential::registrations();
  ASSERT_EQ(regs.size(), 1u);
  regs.clear();
  EXPECT_EQ(credential::registrations().size(), 1u) << "the copy is the caller's";
  auto err = credential::validate();
  ASSERT_NE(err, nullptr);
  // The issues are joined one per line in the order of registration, and the combined error still
  // lets safe_as find a single RegistrationIssue.
  EXPECT_EQ(err->Error(),
            "credential provider \"gone\" failed during registration\n"
            "credential provider \"Bad\" failed during registration");
  EXPECT_NE(net::safe_as<credential::RegistrationIssue>(err), nullptr);
  std::ostringstream out;
  runtime::print_credential_diagnostics(out, {});
  EXPECT_EQ(
      out.str(),
      "credential: corp priority=10\ncredential-active: not-evaluated token-source=unknown\n");
  // Leaves the registry empty again, since the other tests expect the line "credential: built-in".
  credential::reset_registry_for_tests();
  credential::RegistrationIssue bare("p", "stage", nullptr);
  // A null cause must give an empty list, not a list holding a null pointer.
  EXPECT_TRUE(bare.causes().empty());
}

TEST(ExtensionCommandTest, TransportPluginPolicyAndDiscoveryLines) {
  ExtensionCommandData data;
  // A failed transport shows its failure stage and no limits. The active one below shows the
  // limits, which the built-in transport doesn't print even when active.
  data.transports = {{"corp", "failed", "resolve-interceptor"}};
  EXPECT_EQ(run("transport", data),
            "transport: corp status=failed failure-stage=resolve-interceptor\n");
  data.transports = {{"corp", "active", ""}};
  EXPECT_EQ(run("transport", data),
            "transport: corp status=active hook-timeout=30s tls-downgrade=blocked redirects=10\n");

  auto plugin = testing::make_plugin("acme", FailurePolicy::kFailClosed, [](Registrar& r) {
    // The wrapper is registered before the observer but printed after it, so the hook lines don't
    // follow the order of registration. The rules do: "open" comes before "full".
    r.wrap("retry", Selector::All(), [](Handler next) { return next; });
    // A negated selector is printed as "not" alone, without the domain inside it.
    r.observe(When::kBefore, "audit", Selector::ByDomain("x").Not(),
              [](const ContextPtr&, const Invocation&) {});
    // A rule with nothing but a name shows the printed defaults: "none" for each list and for the
    // risk, and false for unannotated commands.
    Rule rule;
    rule.name = "open";
    r.restrict(&rule);
    Rule full;
    full.name = "full";
    full.allow = {"a/**", "b"};
    full.max_risk = Risk("write");
    full.identities = {"user"};
    full.allow_unannotated = true;
    r.restrict(&full);
    return ErrorPtr();
  });
  plugin->caps_fn = [] {
    Capabilities c;
    c.failure_policy = FailurePolicy::kFailClosed;
    c.restricts = true;
    return c;
  };
  // make_plugin's default policy is fail-open, so the unusable version only gets this plugin
  // skipped at validation-version. The install as a whole still succeeds and keeps acme.
  auto skipped = testing::make_plugin("old");
  skipped->version_fn = [] { return std::string("bad"); };
  auto [rt, err] = testing::install({plugin, skipped});
  ASSERT_EQ(err, nullptr);
  data.platform = rt->diagnostics();
  EXPECT_EQ(run("plugins", data),
            "plugin: acme version=1.0.0 status=active policy=fail-closed restricts=true\n"
            "  hook: acme.audit kind=observer timing=before selector=not\n"
            "  hook: acme.retry kind=wrapper timing= selector=all\n"
            "  rule: open\n"
            "  rule: full\n"
            "plugin: old version=bad status=skipped policy=fail-open restricts=false "
            "failure-stage=validation-version\n");
  // The skipped plugin contributed no rules, so it gets no line here, although the plugins list
  // still shows it.
  EXPECT_EQ(
      run("policy", data),
      "policy: acme\n"
      "  rule: open allow=none deny=none max-risk=none identities=none allow-unannotated=false\n"
      "  rule: full allow=a/**,b deny=none max-risk=write identities=user "
      "allow-unannotated=true\n");

  // The name and path come out quoted and escaped, so the quotes inside the name can't be mistaken
  // for its end.
  data.issues = {{"TOOL_NAME_INVALID", "say \"hi\"", "x/y"}};
  EXPECT_EQ(
      run("discovery", data),
      "dynamic-tool: \"say \\\"hi\\\"\" path=\"x/y\" status=skipped code=TOOL_NAME_INVALID\n");

  auto copy = rt->diagnostics();
  // Clearing the hooks in the copy must leave the runtime's own two in place, the observer and the
  // wrapper, as the second call shows.
  copy.plugins[0].hooks.clear();
  EXPECT_EQ(rt->diagnostics().plugins[0].hooks.size(), 2u) << "diagnostics are a deep copy";
}

}  // namespace
}  // namespace vossel::extension
