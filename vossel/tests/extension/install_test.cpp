// Plugin installation: metadata, validation, compatibility and registration failures under each
// failure policy; time limits; version constraints and order.
#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"

namespace vossel::extension {
namespace {

using runtime::check_cli_version;
using runtime::compare_semantic_version;
using runtime::parse_semantic_version;
using testing::install;
using testing::make_plugin;
using testing::NoticeCapture;

// Both overlong installs in these tests, the 600 ms hang and the 400 ms late registration, must
// outlast this limit by a clear margin. Raising it near 400 would turn them into normal installs
// and change what they check.
const auto kShortLimit = std::chrono::milliseconds(150);

std::string text_of(const ErrorPtr& e) { return e ? e->Error() : "<none>"; }

// Each row is checked against version 1.0.23. Spaces, a comma, or both may separate the parts of a
// constraint, and a space may follow a comparator. Blank text counts as no constraint, but a lone
// comma is an error, since it announces parts and supplies none.
TEST(VersionConstraintTest, AgainstCli1023) {
  struct Case {
    const char* constraint;
    const char* error;  // nullptr: satisfied
  };
  // The "=>1.0.0" row shows how comparators are read: "=" is taken first, which leaves ">1.0.0" as
  // the version, so the message complains about the component ">1" and not about an unknown
  // comparator.
  for (const Case& c : {
           Case{">=1.0.0 <2.0.0", nullptr},
           Case{">= 1.0.0, < 2.0.0", nullptr},
           Case{"1.0.23", nullptr},
           Case{"v1.0.23", nullptr},
           Case{"  ", nullptr},
           Case{">1.0.23", "CLI 1.0.23 does not satisfy >1.0.23"},
           Case{"=>1.0.0",
                "invalid CLI version constraint \"=>1.0.0\": invalid numeric component \">1\""},
           Case{"~1.0",
                "invalid CLI version constraint \"~1.0\": version must have major.minor.patch"},
           Case{"<", "invalid CLI version constraint \"<\": comparator \"<\" has no version"},
           Case{",", "empty CLI version constraint"},
       }) {
    EXPECT_EQ(text_of(check_cli_version(c.constraint, "1.0.23")), c.error ? c.error : "<none>")
        << c.constraint;
  }
  // A running version that is not semantic cannot be compared, so a real constraint yields an
  // error that points to cmd.ExecuteWithVersion. A blank constraint still passes for "dev",
  // because nothing has to be compared.
  auto dev = check_cli_version(">=1.0.0", "dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_NE(dev->Error().find("cmd.ExecuteWithVersion"), std::string::npos);
  EXPECT_EQ(check_cli_version(" ", "dev"), nullptr);
}

// Every pair is compared in both directions and the second result must be the negated first, so a
// comparison that handles only one operand's prerelease part correctly is caught.
TEST(VersionConstraintTest, OrderOfVersions) {
  // Reports a parse error with the offending text and carries on, so one mistyped table row does
  // not hide the results of the others.
  auto v = [](const char* text) {
    auto [parsed, err] = parse_semantic_version(text);
    EXPECT_EQ(err, nullptr) << text;
    return parsed;
  };
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric prerelease parts compare as numbers, so rc.2 comes before rc.10 although plain text
  // order would reverse them. A prerelease sorts below its release, a numeric part below an
  // alphabetic one, and a shorter list below a longer one with the same start. Build metadata does
  // not count, and leading zeros are accepted.
  for (const Case& c : {Case{"1.1.0-rc.2", "1.1.0-rc.10", -1}, Case{"1.1.0-rc.10", "1.1.0", -1},
                        Case{"1.1.0-1", "1.1.0-alpha", -1},
                        Case{"1.0.0-alpha", "1.0.0-alpha.1", -1}, Case{"1.0.0+build.7", "1.0.0", 0},
                        Case{"01.02.03", "1.2.3", 0}, Case{"2.0.0", "1.9.9", 1}}) {
    EXPECT_EQ(compare_semantic_version(v(c.a), v(c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_semantic_version(v(c.b), v(c.a)), -c.order) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(text_of(parse_semantic_version("1.2").second), "version must have major.minor.patch");
  EXPECT_EQ(text_of(parse_semantic_version("1.x.3").second), "invalid numeric component \"x\"");
  // The component has twenty digits and exceeds the largest 64-bit integer, about 1.8e19. Overflow
  // must be reported as an invalid component and not wrap around to a small number.
  EXPECT_EQ(text_of(parse_semantic_version("99999999999999999999.0.0").second),
            "invalid numeric component \"99999999999999999999\"");
}

// With nothing to install the caller still gets a usable runtime object, not a null one, so later
// calls need no special case.
TEST(InstallTest, NoPluginsGiveAnEmptyRuntime) {
  auto [rt, err] = install({});
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(rt->observers().empty());
  EXPECT_TRUE(rt->restrictor().empty());
  EXPECT_TRUE(rt->diagnostics().plugins.empty());
}

// One row per way a plugin's installation can go wrong, under each policy.
TEST(InstallTest, FailuresFollowThePolicy) {
  struct Case {
    std::string name;
    std::function<void(testing::FakePlugin&)> setup;
    const char* skipped_stage;  // fail-open outcome; nullptr: installation fails even fail-open
    std::string closed_error;   // fail-closed error text
  };
  // The return after the throw is never reached, but it gives the lambda the return type
  // std::string; without it the type would be void and the lambda could not be stored in
  // version_fn. The thrown text must not show up in closed_error, which is compared in full.
  auto throw_it = [] {
    throw std::runtime_error("secret text");
    return std::string();
  };
  std::vector<Case> cases = {
      {"version throws", [&](auto& p) { p.version_fn = throw_it; }, "metadata-version",
       "CLI extension hook \"plugin-metadata\" failed during metadata-version"},
      {"invalid name", [](auto& p) { p.name_fn = [] { return std::string("Bad"); }; },
       "validation-name", "invalid platform plugin name \"Bad\""},
      {"invalid version", [](auto& p) { p.version_fn = [] { return std::string("1.0"); }; },
       "validation-version",
       "plugin \"p\" has invalid version \"1.0\": version must have major.minor.patch"},
      {"incompatible",
       [](auto& p) {
         // The previous function is copied out before caps_fn is replaced. Calling p.caps_fn from
         // inside the new lambda would call itself without end.
         auto inner = p.caps_fn;
         p.caps_fn = [inner] {
           auto c = inner();
           c.required_cli_version = ">=2.0.0";
           return c;
         };
       },
       "compatibility", "plugin \"p\" is incompatible: CLI 1.0.23 does not satisfy >=2.0.0"},
      {"install error",
       [](auto& p) { p.install_fn = [](Registrar&) { return net::make_error("own text"); }; },
       "install", "plugin \"p\" install failed: guarded error cause"},
      {"install throws", [](auto& p) { p.install_fn = [](Registrar&) -> ErrorPtr { throw 42; }; },
       "install", "plugin \"p\" install panicked: panic: 42"},
      {"install hangs",
       [](auto& p) {
         // Sleeps for 600 ms against the 150 ms limit. The lambda captures nothing, so it may go
         // on running after install has returned and this loop iteration is gone.
         p.install_fn = [](Registrar&) {
           std::this_thread::sleep_for(std::chrono::milliseconds(600));
           return ErrorPtr();
         };
       },
       "install", "CLI extension hook \"p\" failed during install"},
      {"bad registrations",
       [](auto& p) {
         // Makes two bad registrations and still returns success, so the failure can come only
         // from the recorded problems. Both must appear in the error, in call order and separated
         // by a newline; a default-constructed Selector counts as nil.
         p.install_fn = [](Registrar& r) {
           r.observe(When::kBefore, "Bad", Selector::All(),
                     [](const ContextPtr&, const Invocation&) {});
           r.wrap("w", Selector(), [](Handler next) { return next; });
           return ErrorPtr();
         };
       },
       "install",
       "plugin \"p\" registration is invalid: invalid hook name \"Bad\"\nhook \"w\" selector must "
       "not be nil"},
      {"restricts without rules",
       [](auto& p) {
         // Declares that the plugin restricts while its install registers no rule. The policy is
         // set to fail-closed here because a fail-open restricting plugin is refused by a
         // different check with a different message.
         p.caps_fn = [] {
           Capabilities c;
           c.failure_policy = FailurePolicy::kFailClosed;
           c.restricts = true;
           return c;
         };
       },
       nullptr, "plugin \"p\" restricts declaration does not match Install"},
  };
  for (const auto& c : cases) {
    for (auto policy : {FailurePolicy::kFailOpen, FailurePolicy::kFailClosed}) {
      // A row without a skipped stage is the restricts row, whose capabilities fix the policy at
      // fail-closed, so a fail-open round would test nothing new.
      if (!c.skipped_stage && policy == FailurePolicy::kFailOpen) continue;
      NoticeCapture notices;
      auto plugin = make_plugin("p", policy);
      c.setup(*plugin);
      if (c.name != "restricts without rules") {
        // Wraps whatever caps_fn the row's setup left behind. The row's other capabilities, such
        // as the ">=2.0.0" requirement, are kept and only the policy is replaced by the one of
        // this round, which is why setup has to run first.
        auto inner = plugin->caps_fn;
        plugin->caps_fn = [inner, policy] {
          auto caps = inner();
          caps.failure_policy = policy;
          return caps;
        };
      }
      // A healthy plugin placed after the broken one shows whether a failure ends the whole
      // installation or only skips one plugin.
      auto next = make_plugin("next");
      auto [rt, err] = install({plugin, next}, kShortLimit);
      // Under fail-closed the caller gets an error and no runtime at all. The round ends here
      // because the checks below would dereference the null runtime.
      if (policy == FailurePolicy::kFailClosed) {
        ASSERT_NE(err, nullptr) << c.name;
        EXPECT_EQ(err->Error(), c.closed_error) << c.name;
        EXPECT_EQ(rt, nullptr);
        continue;
      }
      // The streamed message is evaluated only when the assertion fails, so err->Error() is not
      // called on the null error of a passing round.
      ASSERT_EQ(err, nullptr) << c.name << ": " << err->Error();
      auto d = rt->diagnostics();
      ASSERT_EQ(d.plugins.size(), 2u) << c.name << ": the next plugin is installed";
      EXPECT_EQ(d.plugins[0].status, "skipped") << c.name;
      EXPECT_EQ(d.plugins[0].failure_stage, c.skipped_stage) << c.name;
      EXPECT_EQ(d.plugins[0].failure_policy, "fail-open");
      EXPECT_EQ(d.plugins[1].status, "active");
      // A match of rfind at position 0 means "starts with". Only failures while reading metadata
      // write a notice: "metadata-version" expects one, while "install" or "compatibility" expects
      // none and is visible through diagnostics alone. skipped_stage cannot be null here, since
      // those rows never reach the fail-open checks.
      bool metadata = std::string(c.skipped_stage).rfind("metadata-", 0) == 0;
      EXPECT_EQ(notices.taken().size(), metadata ? 1u : 0u) << c.name;
    }
  }
}

// When the name itself cannot be read there is nothing to identify the plugin by, so diagnostics
// carry a placeholder and the notice speaks of the "plugin-metadata" hook. The thrown text "boom"
// must not appear in the notice.
TEST(InstallTest, FailOpenNameFailureIsNoticedAndNamedUnavailable) {
  NoticeCapture notices;
  auto plugin = make_plugin("p");
  plugin->name_fn = []() -> std::string { throw std::runtime_error("boom"); };
  auto [rt, err] = install({plugin});
  ASSERT_EQ(err, nullptr);
  auto d = rt->diagnostics();
  ASSERT_EQ(d.plugins.size(), 1u);
  EXPECT_EQ(d.plugins[0].name, "<unavailable>");
  EXPECT_EQ(d.plugins[0].failure_stage, "metadata-name");
  ASSERT_EQ(notices.taken().size(), 1u);
  EXPECT_EQ(notices.taken()[0],
            "[vossel] fail-open hook plugin-metadata skipped: CLI extension hook "
            "\"plugin-metadata\" failed during "
            "metadata-name\n");
}

// These plugins fail the installation even if they would ask to be skipped: without readable and
// valid capabilities there is no policy to apply, and a plugin that restricts commands may not be
// fail-open at all.
TEST(InstallTest, FailuresThatFailWhateverThePolicy) {
  auto caps_throw = make_plugin("p");
  caps_throw->caps_fn = []() -> Capabilities { throw "no"; };
  auto bad_policy = make_plugin("p");
  bad_policy->caps_fn = [] {
    Capabilities c;
    // The cast builds a value outside the known policies. The number itself appears in the error,
    // so it must match the expected text below.
    c.failure_policy = static_cast<FailurePolicy>(7);
    return c;
  };
  auto open_restricter = make_plugin("p");
  // Leaves failure_policy at its default, which the expected error shows is not fail-closed.
  open_restricter->caps_fn = [] {
    Capabilities c;
    c.restricts = true;
    return c;
  };
  // This pair fixes when a name becomes taken. A plugin skipped for its invalid version "x" has
  // already claimed "dup", so the next one is a repeat; a plugin whose version function throws is
  // dropped while its metadata is being read, before the claim, so the next "dup" installs.
  auto bad_version = make_plugin("dup");
  bad_version->version_fn = [] { return std::string("x"); };
  auto version_throws = make_plugin("dup");
  version_throws->version_fn = []() -> std::string { throw 1; };
  struct Case {
    const char* name;
    std::vector<PluginPtr> plugins;
    const char* error;  // nullptr: installs
  };
  for (const Case& c : {
           Case{"absent plugin", {nullptr}, "platform plugin is nil"},
           Case{"capabilities throw",
                {caps_throw},
                "CLI extension hook \"plugin-metadata\" failed during metadata-capabilities"},
           Case{"invalid policy", {bad_policy}, "plugin has invalid failure policy 7"},
           Case{"fail-open restricter",
                {open_restricter},
                "restricting platform plugin must be fail-closed"},
           Case{"repeated after validation skip",
                {bad_version, make_plugin("dup")},
                "platform plugin name \"dup\" is registered more than once"},
           Case{"repeated after metadata-version skip",
                {version_throws, make_plugin("dup")},
                nullptr},
       }) {
    // Catches the notices that skipped plugins write during this row; their content is covered by
    // other tests.
    NoticeCapture quiet;
    auto [rt, err] = install(c.plugins);
    EXPECT_EQ(text_of(err), c.error ? c.error : "<none>") << c.name;
  }
}

TEST(InstallTest, InstalledPluginListsHooksByKindAndRules) {
  auto plugin = make_plugin("acme", FailurePolicy::kFailClosed, [](Registrar& r) {
    r.wrap("retry", Selector::ByWrite(), [](Handler next) { return next; });
    r.observe(When::kAfter, "audit", Selector::All(), [](const ContextPtr&, const Invocation&) {});
    r.on(LifecycleEvent::kShutdown, "flush",
         [](const ContextPtr&, LifecycleContext&) { return ErrorPtr(); });
    // The rule lives on the stack of the install callback and is handed over by pointer. The
    // registrar therefore has to copy it during the call, since it is gone by the time the runtime
    // is used.
    Rule rule;
    rule.name = "main";
    rule.allow = {"workitem/**"};
    r.restrict(&rule);
    rule.deny = {"changed/after"};  // the registered copy must not change
    return ErrorPtr();
  });
  // The declaration has to agree with the restrict call in the install callback; otherwise the
  // installation fails with a mismatch error.
  plugin->caps_fn = [] {
    Capabilities c;
    c.failure_policy = FailurePolicy::kFailClosed;
    c.restricts = true;
    return c;
  };
  auto [rt, err] = install({plugin});
  ASSERT_EQ(err, nullptr) << err->Error();
  EXPECT_EQ(rt->restrictor(), "acme");
  auto d = rt->diagnostics();
  ASSERT_EQ(d.plugins.size(), 1u);
  const auto& p = d.plugins[0];
  EXPECT_EQ(p.status, "active");
  EXPECT_TRUE(p.restricts);
  // The hooks were registered as retry, audit, flush but are listed as audit, retry, flush:
  // observers first, then wrappers, then lifecycle handlers. Each name gets the plugin's name as a
  // prefix.
  ASSERT_EQ(p.hooks.size(), 3u);
  EXPECT_EQ(p.hooks[0].name, "acme.audit");
  EXPECT_EQ(p.hooks[0].kind, "observer");
  EXPECT_EQ(p.hooks[0].timing, "after");
  EXPECT_EQ(p.hooks[1].name, "acme.retry");
  EXPECT_EQ(p.hooks[1].selector, "write");
  EXPECT_EQ(p.hooks[2].timing, "shutdown");
  EXPECT_EQ(p.hooks[2].selector, "n/a");
  // The deny entry was added after restrict was called, so an empty list here proves that the copy
  // was made at that moment.
  EXPECT_TRUE(rt->rules()[0].rule->deny.empty());
  EXPECT_EQ(p.rules, std::vector<std::string>{"main"});
}

TEST(InstallTest, RegistrationProblemsAreRecordedInOrder) {
  struct Case {
    const char* name;
    std::function<void(Registrar&)> reg;
    const char* problems;
  };
  // The three rules are declared outside the table because its lambdas pass their addresses to
  // restrict, so they must live until the last row has been installed.
  Rule bad_risk;
  bad_risk.name = "r";
  bad_risk.max_risk = Risk("critical");
  Rule bad_pattern;
  bad_pattern.name = "r";
  bad_pattern.allow = {"work["};
  Rule bad_name;
  // Both the name and the pattern are wrong, yet only the name is reported: checking a rule stops
  // at its first problem. Separate registrations, by contrast, each add their own problem.
  bad_name.name = "Main";
  bad_name.allow = {"work["};
  auto obs = [](const ContextPtr&, const Invocation&) {};
  for (const Case& c : {
           Case{"timing",
                [&](Registrar& r) {
                  // The first observer is refused for its timing but still occupies the name "o",
                  // so the valid second one is reported as a repeat. Both problems are listed in
                  // call order.
                  r.observe(static_cast<When>(2), "o", Selector::All(), obs);
                  r.observe(When::kBefore, "o", Selector::All(), obs);
                },
                "observer \"o\" has invalid timing\nhook name \"o\" already used"},
           Case{"event",
                [](Registrar& r) {
                  r.on(static_cast<LifecycleEvent>(5), "l",
                       [](const ContextPtr&, LifecycleContext&) { return ErrorPtr(); });
                },
                "lifecycle \"l\" has invalid event"},
           Case{"nil callback", [](Registrar& r) { r.wrap("w", Selector::All(), nullptr); },
                "hook \"w\" callback must not be nil"},
           Case{"nil rule", [](Registrar& r) { r.restrict(nullptr); },
                "restriction rule must not be nil"},
           Case{"rule risk", [&](Registrar& r) { r.restrict(&bad_risk); },
                "rule \"r\": invalid risk \"critical\": must be read|write|high-risk-write"},
           Case{"rule pattern", [&](Registrar& r) { r.restrict(&bad_pattern); },
                "rule \"r\" has invalid path pattern \"work[\": syntax error in pattern"},
           Case{"rule name first", [&](Registrar& r) { r.restrict(&bad_name); },
                "invalid restriction rule name \"Main\""},
       }) {
    // The plugin is fail-closed so that problems come back as the install error. The callback
    // refers to the current row by reference and must therefore finish before this iteration ends.
    auto plugin = make_plugin("p", FailurePolicy::kFailClosed, [&](Registrar& r) {
      c.reg(r);
      return ErrorPtr();
    });
    auto [rt, err] = install({plugin});
    EXPECT_EQ(text_of(err), std::string("plugin \"p\" registration is invalid: ") + c.problems)
        << c.name;
  }
}

// Each plugin would install on its own, as its declaration and its rule agree. Only the second one
// makes the set invalid, and the message names both in installation order.
TEST(InstallTest, SecondRestrictingPluginFails) {
  auto restricting = [](const std::string& name) {
    auto p = make_plugin(name, FailurePolicy::kFailClosed, [](Registrar& r) {
      Rule rule;
      rule.name = "r";
      r.restrict(&rule);
      return ErrorPtr();
    });
    p->caps_fn = [] {
      Capabilities c;
      c.failure_policy = FailurePolicy::kFailClosed;
      c.restricts = true;
      return c;
    };
    return p;
  };
  auto [rt, err] = install({restricting("one"), restricting("two")});
  EXPECT_EQ(text_of(err), "plugins \"one\" and \"two\" both register Restrict");
}

TEST(InstallTest, LateRegistrationsOfAnAbandonedInstallAreIgnored) {
  // Shared ownership keeps the flag alive for the callback, which is still running when install
  // returns and could outlast this test if an assertion ended it early.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto plugin = make_plugin("slow", FailurePolicy::kFailOpen, [done](Registrar& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r.observe(When::kBefore, "late", Selector::All(), [](const ContextPtr&, const Invocation&) {});
    done->store(true);
    return ErrorPtr();
  });
  // The limit ends after 150 ms and the callback wakes at 400 ms, so its observe call reaches a
  // registrar whose installation has already been given up.
  auto [rt, err] = install({plugin}, kShortLimit);
  ASSERT_EQ(err, nullptr);
  while (!done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Checked only after the flag is set. Without that wait the list would be empty simply because
  // the late call had not happened yet, and the test would prove nothing.
  EXPECT_TRUE(rt->observers().empty());
  EXPECT_EQ(rt->diagnostics().plugins[0].failure_stage, "install");
}

// Runs in the death-test child: installs a plugin whose install outlives its limit, then exits
// while the abandoned task wakes up and makes its late calls during exit processing.
int exit_with_abandoned_install_task() {
  auto plugin = make_plugin("hang", FailurePolicy::kFailOpen, [](Registrar& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // These late calls go through the registrar, the notice writer, the plugin registry and the
    // background context, so each of them must still be usable while the process is exiting.
    r.observe(When::kBefore, "late", Selector::All(), [](const ContextPtr&, const Invocation&) {});
    runtime::write_notice("late notice\n");
    (void)registered_plugins();
    (void)net::Context::Background()->Err();
    return ErrorPtr();
  });
  auto result = install({plugin}, std::chrono::milliseconds(50));
  // Keeps exit processing busy long enough for the task to wake inside it. Install gives up at
  // about 50 ms, this sleep then lasts until about 350 ms, and the task wakes at about 200 ms.
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  // Exit code 3 marks an unexpected install error, so the parent process can tell it from a crash
  // and from the expected 0.
  return result.second ? 3 : 0;
}

// Regression: an install task abandoned at its limit must not crash the process's exit while it
// is still running (no static state it touches may be destroyed under it).
TEST(InstallDeathTest, AbandonedInstallTaskDoesNotCrashExit) {
  // The threadsafe style runs the test program anew for the child instead of continuing from a
  // plain fork, which matters because earlier tests may have left threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit is called inside the child and runs the registered exit handlers and static
  // destructors, which is the phase under test.
  EXPECT_EXIT(std::exit(exit_with_abandoned_install_task()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vossel::extension
