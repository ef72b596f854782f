// The product application over the extension platform: plugins installed at start-up with the
// program's version, the extension command, every command wrapped, and the real lifecycle hooks
// whose failures, throws and overruns end up as the run's error and exit code.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cmd/execute.hpp"
#include "extension/fakes.hpp"
#include "extension/transport.hpp"
#include "framework/context/context.hpp"
#include "product/app/app.hpp"
#include "product/errors/errors.hpp"

namespace {

namespace app = vossel::product::app;
namespace ext = vossel::extension;
namespace fe = vossel::framework::errors;
using ext::FailurePolicy;
using ext::LifecycleEvent;
using ext::testing::make_plugin;
using ext::testing::NoticeCapture;
using fe::ErrorPtr;
using vossel::framework::context::Context;
using namespace std::chrono_literals;

// What one command line left behind: the exit code and the text of both streams. An exit code of
// -1 means that no application could be built, so nothing ran.
struct AppRun {
  int exit_code;
  std::string out, err;
};

// Builds one application that writes into its own string streams and runs command lines against
// it. The application gets the addresses of out and err, so a Harness must stay where it was
// constructed. The streams are declared before app and therefore outlive the reference to it that
// the Harness holds.
struct Harness {
  std::ostringstream out, err;
  std::shared_ptr<vossel::runtime::cliapp::App> app;

  explicit Harness(std::vector<ext::PluginPtr> plugins, const app::StaticCommands& commands = {}) {
    app::AppOptions options;
    options.Stdout = &out;
    options.Stderr = &err;
    options.Plugins = std::move(plugins);
    auto made = app::NewCLIApp("1.0.23", commands, options);
    // A fatal assertion cannot be used in a constructor, so a failed build is recorded here and
    // app stays null; run() then answers with -1 instead of dereferencing it.
    EXPECT_TRUE(made) << (made ? "" : made.error()->Error());
    if (made) app = *made;
  }
  AppRun run(const std::vector<std::string>& args) {
    // Both streams are emptied first, so each result holds the output of its own run even when a
    // test runs several command lines on one Harness.
    out.str("");
    err.str("");
    if (!app) return {-1, "", ""};
    ErrorPtr run_err = app->Execute(Context::Background(), args);
    // exitCodeOfRun is handed the err stream along with the error and the arguments, so the
    // stream's text is read after this call, not before it.
    int code = vossel::cmd::exitCodeOfRun(run_err, args, err);
    return {code, out.str(), err.str()};
  }
};

// A fail-closed plugin "acme" whose install registers what `install` does.
ext::PluginPtr acme(std::function<void(ext::Registrar&)> install,
                    FailurePolicy policy = FailurePolicy::kFailClosed) {
  // The install callbacks passed in return nothing, so this adapter reports success for them by
  // returning an empty error. A test that needs a failing install calls make_plugin itself.
  return make_plugin("acme", policy, [install](ext::Registrar& r) {
    install(r);
    return ErrorPtr();
  });
}

// Registers body as a single handler named "guard" for the event. Together with the plugin name
// this gives the "acme.guard" found in the expected messages. The policy is the default of acme(),
// fail-closed, so a failing body is expected to fail the run.
ext::PluginPtr lifecycle_plugin(LifecycleEvent event, std::function<ErrorPtr()> body) {
  return acme([event, body](ext::Registrar& r) {
    r.on(event, "guard", [body](const ext::ContextPtr&, ext::LifecycleContext&) { return body(); });
  });
}

// Walks the tree depth first, each command before its children, and includes cmd itself. The
// pointers do not own anything, so the caller has to keep the root alive while using them.
std::vector<vossel::framework::cli::Command*> all_commands(vossel::framework::cli::Command& cmd) {
  std::vector<vossel::framework::cli::Command*> out = {&cmd};
  for (auto* child : cmd.sorted_children())
    for (auto* c : all_commands(*child)) out.push_back(c);
  return out;
}

TEST(ProductApp, NameVersionTreeAndWrappedCommands) {
  Harness h({});
  ASSERT_TRUE(h.app);
  EXPECT_EQ(h.app->config().AppName, "vossel");
  auto registry = h.app->manager()->Current();
  ASSERT_TRUE(registry);
  // Without a login the dynamic half stands in for the tools.
  EXPECT_EQ(registry->tree()->Version, "dynamic-login-required+vossel-local-v1");
  for (const char* path :
       {"ai-handoff.availability", "ai-handoff.create-link", "preference.handoff.auto",
        "preference.handoff.ask", "preference.handoff.off"}) {
    // The registry is looked up with dotted paths, while selectors, rules and denial messages in
    // this file write the same command with slashes, as in ai-handoff/availability.
    const auto* node = registry->Lookup(path);
    ASSERT_TRUE(node) << path;
    EXPECT_EQ(node->Tag("executor_kind"), "cliapi");
    EXPECT_EQ(node->Meta.Source, "static");
    // Of the five paths, availability alone is expected to be a read; the other four count as
    // writes.
    EXPECT_EQ(node->Meta.Risk, std::string(path) == "ai-handoff.availability" ? "read" : "write");
  }
  // Every runnable command of the finished tree, the extension subcommands included, carries
  // the wrapping mark; the extension subcommands are annotated as read-only static commands.
  auto root = h.app->RootCommand();
  ASSERT_TRUE(root);
  size_t runnable = 0;
  for (auto* cmd : all_commands(*root)) {
    // Commands without a run function merely group others and are not expected to carry the mark.
    if (!cmd->run) continue;
    ++runnable;
    EXPECT_EQ(cmd->annotations["vossel.extension.wrapped"], "1") << cmd->command_path();
  }
  // A lower bound instead of an exact count: it keeps the loop above from passing because it found
  // nothing to check, yet lets new commands be added.
  EXPECT_GE(runnable, 12u);
  std::vector<std::string> rest;
  vossel::framework::cli::Command* doctor = nullptr;
  (void)root->find({"extension", "doctor"}, doctor, rest);
  // The result of find is dropped, so this pointer check is what proves the command was found
  // before its annotations are read.
  ASSERT_TRUE(doctor);
  EXPECT_EQ(doctor->annotations["command_id"], "static:extension/doctor");
  EXPECT_EQ(doctor->annotations["risk_level"], "read");
  EXPECT_EQ(h.run({"--version"}).out, "1.0.23\n");
}

TEST(ProductApp, PluginInstallationAtStartUp) {
  struct Row {
    const char* name;
    std::string required_version;
    bool install_fails;
    bool installs;  // the plugin is active
  };
  // Each row runs under both policies, six cases in all. The application is built as 1.0.23, which
  // lies inside >=1.0.0 <2.0.0 but below 2.0.0, so the second row fails on the constraint before
  // its install result matters.
  const Row rows[] = {
      {"constraint the program's version meets", ">=1.0.0 <2.0.0", false, true},
      {"constraint the program's version misses", ">=2.0.0", false, false},
      {"install returns an error", "", true, false},
  };
  for (const Row& row : rows) {
    for (FailurePolicy policy : {FailurePolicy::kFailOpen, FailurePolicy::kFailClosed}) {
      SCOPED_TRACE(std::string(row.name) +
                   (policy == FailurePolicy::kFailOpen ? " open" : " closed"));
      auto plugin = make_plugin("acme", policy, [fails = row.install_fails](ext::Registrar&) {
        return fails ? fe::Plain("no room") : ErrorPtr();
      });
      // The function returns a freshly built Capabilities, so the policy has to be set again here
      // beside the version constraint.
      plugin->caps_fn = [policy, req = row.required_version] {
        ext::Capabilities c;
        c.failure_policy = policy;
        c.required_cli_version = req;
        return c;
      };
      std::ostringstream out, err;
      app::AppOptions options;
      options.Stdout = &out;
      options.Stderr = &err;
      options.Plugins = std::vector<ext::PluginPtr>{plugin};
      // Built directly instead of through Harness, because Harness counts a failed build as a test
      // failure and two of the six cases expect exactly that.
      auto made = app::NewCLIApp("1.0.23", {}, options);
      // Four cases must start: the first row under both policies, and the two failing rows under
      // fail-open, where the plugin is skipped. The fail-closed runs of those two rows go on to
      // the error checks below.
      if (row.installs || policy == FailurePolicy::kFailOpen) {
        ASSERT_TRUE(made);
        // A second application is built from the same plugin object so its output can be captured,
        // which means the plugin must tolerate being installed twice.
        Harness h({plugin});
        std::string line = h.run({"extension", "plugins"}).out;
        std::string policy_text = policy == FailurePolicy::kFailOpen ? "fail-open" : "fail-closed";
        if (row.installs) {
          EXPECT_EQ(line, "plugin: acme version=1.0.0 status=active policy=" + policy_text +
                              " restricts=false\n");
        } else {
          // An unmet version constraint is reported as the compatibility stage, an error returned
          // by the callback as the install stage.
          std::string stage = row.install_fails ? "install" : "compatibility";
          EXPECT_EQ(line,
                    "plugin: acme version=1.0.0 status=skipped policy=fail-open "
                    "restricts=false failure-stage=" +
                        stage + "\n");
        }
        continue;
      }
      // A fail-closed plugin that cannot install ends start-up with the product error.
      ASSERT_FALSE(made);
      auto product = fe::SafeAs<vossel::product::errors::VosselError>(made.error());
      ASSERT_TRUE(product);
      EXPECT_EQ(product->Code, "CLIENT_EXTENSION_INSTALL_FAILED");
      EXPECT_EQ(product->Message, "failed to install CLI platform extensions");
      EXPECT_EQ(product->ExitCode, 1);
      ASSERT_TRUE(product->Cause);
      // The product message stays general; the name of the plugin at fault is found in the cause.
      EXPECT_NE(product->Cause->Error().find("acme"), std::string::npos);
      std::ostringstream text, envelope;
      // The same error is rendered twice to show that the arguments choose the form: plain text
      // for a bare command, a JSON envelope with the error code for -o json. Both give exit code
      // 1.
      EXPECT_EQ(vossel::cmd::renderError(made.error(), {"version"}, text), 1);
      EXPECT_EQ(text.str(), "failed to install CLI platform extensions\n");
      EXPECT_EQ(vossel::cmd::renderError(made.error(), {"-o", "json", "version"}, envelope), 1);
      EXPECT_NE(envelope.str().find("\"code\": \"CLIENT_EXTENSION_INSTALL_FAILED\""),
                std::string::npos)
          << envelope.str();
    }
  }
}

TEST(ProductApp, ObserversWrappersAndPolicyWrapEveryCommand) {
  auto seen = std::make_shared<std::vector<std::string>>();
  auto plugin = make_plugin("guard", FailurePolicy::kFailClosed, [seen](ext::Registrar& r) {
    r.observe(ext::When::kBefore, "watch", ext::Selector::All(),
              [seen](const ext::ContextPtr&, const ext::Invocation& inv) {
                seen->push_back("before " + inv.cmd().path());
              });
    // The wrapper receives the next handler and returns one that logs and then calls it. Passing
    // its result on unchanged keeps the command's own outcome.
    r.wrap("around", ext::Selector::All(), [seen](ext::Handler next) -> ext::Handler {
      return [seen, next](const ext::ContextPtr& ctx, const ext::Invocation& inv) {
        seen->push_back("wrap " + inv.cmd().path());
        return next(ctx, inv);
      };
    });
    // The rule is registered by address, so it is static: a local would be gone once this callback
    // returned.
    static const ext::Rule rule{"no-handoff", "", {}, {"ai-handoff/**"}, {}, {}, false};
    r.restrict(&rule);
    return ErrorPtr();
  });
  plugin->caps_fn = [] {
    ext::Capabilities c;
    c.failure_policy = FailurePolicy::kFailClosed;
    // Declares that the plugin restricts commands, matching the restrict call in its install
    // callback.
    c.restricts = true;
    return c;
  };
  Harness h({plugin});
  AppRun version = h.run({"version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "1.0.23\n");
  AppRun doctor = h.run({"extension", "doctor"});
  EXPECT_EQ(doctor.exit_code, 0);
  AppRun denied = h.run({"ai-handoff", "availability"});
  EXPECT_EQ(denied.exit_code, 1);
  // A find result of 0 means that the text starts with the denial, so nothing may be printed ahead
  // of it.
  EXPECT_EQ(denied.err.find("command \"ai-handoff/availability\" denied: "), 0u) << denied.err;
  AppRun envelope = h.run({"ai-handoff", "availability", "-o", "json"});
  EXPECT_EQ(envelope.exit_code, 1);
  EXPECT_NE(envelope.err.find("\"code\": \"CLIENT_COMMAND_DENIED\""), std::string::npos)
      << envelope.err;
  // The two denied runs each leave a "before" entry and no "wrap" entry: observers see a denied
  // command, wrappers are not reached. This check has to precede the policy run below, which would
  // add entries of its own.
  EXPECT_EQ(*seen,
            (std::vector<std::string>{"before version", "wrap version", "before extension/doctor",
                                      "wrap extension/doctor", "before ai-handoff/availability",
                                      "before ai-handoff/availability"}));
  EXPECT_EQ(h.run({"extension", "policy"}).out,
            "policy: guard\n  rule: no-handoff allow=none deny=ai-handoff/** max-risk=none "
            "identities=none allow-unannotated=false\n");
}

TEST(ProductApp, LifecycleHooksSetTheExitCode) {
  // Lets the overrunning handler end. It is set after the loop, so the handler is still blocked
  // when its limit passes, and it is shared by value so the flag stays alive for a handler that is
  // still polling when the test returns.
  auto release = std::make_shared<std::atomic<bool>>(false);
  struct Row {
    const char* name;
    ext::PluginPtr plugin;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
    std::vector<std::string> notices;
  };
  // One text serves a returned error, a throw and an overrun alike, at start-up and at shutdown:
  // it names the hook and leaves out the cause. The trailing newline is part of the notices built
  // from it as well.
  const std::string failed = "CLI extension hook \"acme.guard\" failed during lifecycle\n";
  const Row rows[] = {
      {"startup handler fails: the command does not run",
       lifecycle_plugin(LifecycleEvent::kStartup, [] { return fe::Plain("no"); }),
       {"version"},
       1,
       "",
       failed,
       {}},
      {"startup handler throws",
       lifecycle_plugin(LifecycleEvent::kStartup,
                        []() -> ErrorPtr { throw std::runtime_error("boom"); }),
       {"version"},
       1,
       "",
       failed,
       {}},
      {"startup handler overruns its 2-second limit",
       lifecycle_plugin(LifecycleEvent::kStartup,
                        [release]() -> ErrorPtr {
                          while (!*release) std::this_thread::sleep_for(1ms);
                          return nullptr;
                        }),
       {"version"},
       1,
       "",
       failed,
       {}},
      {"shutdown failure after success becomes the error",
       lifecycle_plugin(LifecycleEvent::kShutdown, [] { return fe::Plain("no"); }),
       {"version"},
       1,
       "1.0.23\n",
       failed,
       {}},
      {"shutdown failure after a failed command is reported, the command's error stays",
       lifecycle_plugin(LifecycleEvent::kShutdown, [] { return fe::Plain("no"); }),
       {"nope"},
       1,
       "",
       "unknown command \"nope\" for \"vossel\"\n",
       {"[vossel] shutdown hook failed after command error: " + failed}},
      {"fail-open startup failure is noticed and the command runs",
       acme(
           [](ext::Registrar& r) {
             r.on(LifecycleEvent::kStartup, "guard",
                  [](const ext::ContextPtr&, ext::LifecycleContext&) { return fe::Plain("no"); });
           },
           FailurePolicy::kFailOpen),
       {"version"},
       0,
       "1.0.23\n",
       "",
       {"[vossel] fail-open hook acme.guard skipped: " + failed}},
      {"handlers that succeed",
       lifecycle_plugin(LifecycleEvent::kStartup, [] { return nullptr; }),
       {"version"},
       0,
       "1.0.23\n",
       "",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row, created before the application, keeps notices from one row out
    // of the next comparison.
    NoticeCapture notices;
    Harness h({row.plugin});
    AppRun run = h.run(row.args);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(notices.taken(), row.notices);
  }
  *release = true;
}

// What a startup handler throws becomes the guarded cause of its failure, never its own text.
TEST(ProductApp, ThrownValuesBecomeTheFailuresCause) {
  struct Row {
    const char* name;
    std::function<ErrorPtr()> body;
    std::string cause;
  };
  // An exception object is replaced by a fixed phrase, so its "secret" text is withheld. A thrown
  // string shows up behind "panic: ", and a returned error keeps its own text.
  const Row rows[] = {
      {"an exception object", []() -> ErrorPtr { throw std::runtime_error("secret"); },
       "callback panicked with an error"},
      {"another value", []() -> ErrorPtr { throw std::string("oops"); }, "panic: oops"},
      {"a returned error", [] { return fe::Plain("handler said no"); }, "handler said no"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h({lifecycle_plugin(LifecycleEvent::kStartup, row.body)});
    // Execute is called directly because run() reduces the error to an exit code and text, while
    // this test needs the typed failure and its cause.
    ErrorPtr err = h.app->Execute(Context::Background(), {"version"});
    auto failure = fe::SafeAs<ext::runtime::RuntimeFailure>(err);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, "lifecycle");
    ASSERT_TRUE(failure->cause);
    EXPECT_EQ(failure->cause->Error(), row.cause);
    // The cause was checked above; this makes sure the outer message does not carry the
    // exception's text either.
    EXPECT_EQ(err->Error().find("secret"), std::string::npos);
  }
}

// A command that ends with the first-run sentinel: the shutdown handlers see a successful run,
// the process exits with 0, and a shutdown failure after it becomes the run's error.
TEST(ProductApp, ShutdownAfterTheFirstRunSentinel) {
  app::StaticCommands commands;
  // Supplies the config command through a factory, so each application built from these commands
  // gets its own instance.
  commands.Config = [] {
    auto cmd = std::make_unique<vossel::framework::cli::Command>("config");
    cmd->run = [](vossel::framework::cli::Command&, const std::vector<std::string>&) {
      return app::ErrFirstRunComplete();
    };
    return cmd;
  };
  for (bool shutdown_fails : {false, true}) {
    SCOPED_TRACE(shutdown_fails ? "shutdown fails" : "shutdown succeeds");
    auto seen = std::make_shared<std::vector<ErrorPtr>>();
    auto plugin = acme([seen, shutdown_fails](ext::Registrar& r) {
      r.on(LifecycleEvent::kShutdown, "guard",
           [seen, shutdown_fails](const ext::ContextPtr&, ext::LifecycleContext& lc) {
             // Records the error the shutdown handler is shown, which may differ from what the
             // command returned.
             seen->push_back(lc.err);
             return shutdown_fails ? fe::Plain("no") : ErrorPtr();
           });
    });
    Harness h({plugin}, commands);
    AppRun run = h.run({"config"});
    // Exactly one null entry: the handler ran once and was given no error, although the command
    // returned the sentinel.
    EXPECT_EQ(*seen, std::vector<ErrorPtr>{nullptr});
    EXPECT_EQ(run.exit_code, shutdown_fails ? 1 : 0);
    EXPECT_EQ(run.err,
              shutdown_fails ? "CLI extension hook \"acme.guard\" failed during lifecycle\n" : "");
  }
}

// The hooks run outside the router's execution lock: a handler that runs a nested command line
// would otherwise wait for the lock until its limit passed.
TEST(ProductApp, LifecycleHooksRunOutsideTheExecutionLock) {
  std::shared_ptr<vossel::runtime::cliapp::App> target;
  auto nested = std::make_shared<std::atomic<int>>(0);
  // target is still null while the plugin is installed and is assigned once the Harness exists.
  // Capturing it by reference lets the handlers see the finished application when they run.
  auto plugin = acme([&target, nested](ext::Registrar& r) {
    for (LifecycleEvent event : {LifecycleEvent::kStartup, LifecycleEvent::kShutdown}) {
      r.on(event, event == LifecycleEvent::kStartup ? "start" : "stop",
           [&target, nested](const ext::ContextPtr&, ext::LifecycleContext&) -> ErrorPtr {
             // Only the outer run nests, once per hook.
             if (nested->fetch_add(1) % 3 != 0) return nullptr;
             return target->Execute(Context::Background(), {"version"});
           });
    }
  });
  Harness h({plugin});
  target = h.app;
  AppRun run = h.run({"version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Three versions: the run nested in the start hook, the outer command, and the run nested in the
  // stop hook. All of them write to the same stream.
  EXPECT_EQ(run.out, "1.0.23\n1.0.23\n1.0.23\n");
}

// The smallest interceptor that can be resolved: it leaves the request alone and returns no hook
// for after the round trip.
struct FakeInterceptor final : ext::transport::Interceptor {
  ext::transport::PostHook pre_round_trip(vossel::net::Request&) override { return nullptr; }
};

// A provider whose name and resolve result are set by each row, so that either step can be made to
// fail.
struct FakeProvider final : ext::transport::Provider {
  std::string given_name;
  bool nil_interceptor = false;
  std::string name() override { return given_name; }
  ext::transport::InterceptorPtr resolve_interceptor(const ext::ContextPtr&) override {
    if (nil_interceptor) return nullptr;
    return std::make_shared<FakeInterceptor>();
  }
};

// The transport line shows what the factory reported for the run's one client at start-up.
TEST(ProductApp, TransportDiagnosticsFromTheRunsClient) {
  struct Row {
    const char* name;
    std::string provider_name;
    bool nil_interceptor;
    std::string line;
  };
  // The names differ in the capital letter alone. The rejected one is shown as <invalid> instead
  // of being echoed, and both failing rows still expect the application to start.
  const Row rows[] = {
      {"active provider", "relay", false,
       "transport: relay status=active hook-timeout=30s tls-downgrade=blocked redirects=10\n"},
      {"invalid name", "Relay", false,
       "transport: <invalid> status=failed failure-stage=provider-name\n"},
      {"no interceptor", "relay", true,
       "transport: relay status=failed failure-stage=resolve-interceptor\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto provider = std::make_shared<FakeProvider>();
    provider->given_name = row.provider_name;
    provider->nil_interceptor = row.nil_interceptor;
    ext::transport::set_provider(provider);
    Harness h({});
    // The provider is process-wide, so it is cleared for later tests. Clearing it before the
    // command runs also proves that the line comes from what was recorded while the application
    // was built, not from a fresh lookup.
    ext::transport::set_provider(nullptr);
    EXPECT_EQ(h.run({"extension", "transport"}).out, row.line);
  }
}

}  // namespace
