// Command wrapping: marks, hiding of denied commands, observers, the restriction check, the
// wrapper chain and the failures caught at each callback boundary.
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace vossel::extension {
namespace {

using runtime::RuntimeFailure;
using runtime::SafeDelegatedError;
using testing::FakeCommand;
using testing::install;
using testing::make_plugin;
using testing::NoticeCapture;

// A tree: vossel { workitem { create, delete }, user { me }, admin { keys { rotate } } }.
struct Tree {
  // Members initialise in declaration order, so root has to stay first: each pointer below comes
  // from an add call on root or on a group declared above it. The commands added with false act as
  // groups in these tests, which leaves four runnable leaves: create, delete, me and rotate.
  FakeCommand root{"vossel"};
  FakeCommand* workitem = root.add("workitem", false);
  FakeCommand* create = workitem->add("create");
  FakeCommand* del = workitem->add("delete");
  FakeCommand* user = root.add("user", false);
  FakeCommand* me = user->add("me");
  FakeCommand* admin = root.add("admin", false);
  FakeCommand* keys = admin->add("keys", false);
  FakeCommand* rotate = keys->add("rotate");
};

// Installs one plugin named "acme" whose registration step is reg, so a hook registered as "w"
// shows up in error texts as "acme.w". Callbacks passed through reg often capture test locals by
// reference, so those locals must outlive the returned runtime's use.
std::shared_ptr<runtime::Runtime> runtime_of(std::function<void(Registrar&)> reg,
                                             FailurePolicy policy = FailurePolicy::kFailClosed,
                                             bool restricts = false) {
  auto plugin = make_plugin("acme", policy, [reg](Registrar& r) {
    reg(r);
    return ErrorPtr();
  });
  // This assignment replaces the capability callback as a whole, so the failure policy is set
  // again here beside the restricts flag. Tests that call restrict pass restricts as true.
  plugin->caps_fn = [policy, restricts] {
    Capabilities c;
    c.failure_policy = policy;
    c.restricts = restricts;
    return c;
  };
  auto [rt, err] = install({plugin});
  // The helper returns a value, so a fatal ASSERT cannot be used here; a failed install is
  // recorded and the function still returns.
  EXPECT_EQ(err, nullptr) << (err ? err->Error() : "");
  return rt;
}

TEST(WrappingTest, EmptyRuntimeWrapsOnceAndReturnsTheCommandsResult) {
  Tree t;
  auto result = net::make_error("command result");
  t.create->set_run_action(
      [&](runtime::WrappableCommand&, const std::vector<std::string>&) { return result; });
  // The mark is present but empty, which shows that its value decides whether a command counts as
  // wrapped, not its mere presence.
  t.me->annotations_[runtime::kWrappedAnnotation] = "";
  auto [rt, err] = install({});
  rt->apply(&t.root);
  rt->apply(&t.root);
  // This compares shared pointers, not texts: with no hooks installed the command's own error
  // object has to come back, not a copy or a wrapper around it.
  EXPECT_EQ(t.create->run(), result);
  EXPECT_EQ(t.create->annotations_[runtime::kWrappedAnnotation], "1");
  EXPECT_EQ(t.me->annotations_[runtime::kWrappedAnnotation], "1")
      << "a mark other than 1 is rewrapped";
  EXPECT_FALSE(t.workitem->annotation(runtime::kWrappedAnnotation)) << "groups are not wrapped";
  EXPECT_FALSE(t.create->hidden());

  // The counter exposes double wrapping. If the second apply wrapped create again, the before
  // observer would sit in two layers and one run would count 2.
  int runs = 0;
  auto counting = runtime_of([&](Registrar& r) {
    r.observe(When::kBefore, "count", Selector::All(),
              [&](const ContextPtr&, const Invocation&) { ++runs; });
  });
  Tree u;
  counting->apply(&u.root);
  counting->apply(&u.root);
  (void)u.create->run();
  EXPECT_EQ(runs, 1) << "applying twice wraps once";
}

TEST(WrappingTest, DeniedCommandsAreHiddenAndRefusedWithObserversSeeingTheDenial) {
  Tree t;
  bool command_ran = false;
  t.rotate->set_run_action([&](runtime::WrappableCommand&, const std::vector<std::string>&) {
    command_ran = true;
    return ErrorPtr();
  });
  bool wrapper_ran = false;
  std::vector<std::string> seen;
  auto rt = runtime_of(
      [&](Registrar& r) {
        Rule rule;
        rule.name = "no-admin";
        rule.deny = {"admin/**"};
        r.restrict(&rule);
        r.wrap("w", Selector::All(), [&](Handler next) {
          // The flag is set in the factory, not in the handler it returns. Since apply also covers
          // allowed commands matched by Selector::All, the later check for false means factories
          // are not called during apply, nor for a denied run.
          wrapper_ran = true;
          return next;
        });
        r.observe(When::kAfter, "audit", Selector::All(),
                  [&](const ContextPtr&, const Invocation& inv) {
                    // The four slots are outcome, layer, policy source and error text. The final
                    // comparison depends on this order.
                    seen = {inv.denied_by_policy() ? "denied" : "allowed", inv.denial_layer(),
                            inv.denial_policy_source(), inv.err() ? inv.err()->Error() : ""};
                  });
      },
      FailurePolicy::kFailClosed, true);
  t.create->set_hidden(false);
  // A command that was hidden before apply must stay hidden even though no rule denies it, so
  // apply may set the flag but not reset it.
  t.me->set_hidden(true);
  rt->apply(&t.root);
  EXPECT_TRUE(t.rotate->hidden());
  EXPECT_TRUE(t.keys->hidden());
  EXPECT_TRUE(t.admin->hidden());
  EXPECT_FALSE(t.root.hidden());
  EXPECT_FALSE(t.create->hidden());
  EXPECT_TRUE(t.me->hidden()) << "no hidden flag is cleared";

  auto err = t.rotate->run({"--force"});
  auto denied = net::safe_as<CommandDeniedError>(err);
  ASSERT_NE(denied, nullptr);
  EXPECT_EQ(denied->reason_code, "path_denied");
  EXPECT_EQ(denied->policy_source, "plugin:acme");
  EXPECT_FALSE(command_ran);
  EXPECT_FALSE(wrapper_ran);
  // The after observer runs although the command was refused, and the error it sees has the same
  // text as the one returned to the caller.
  EXPECT_EQ(seen, (std::vector<std::string>{"denied", "policy", "plugin:acme", denied->Error()}));
}

// Runs one before and one after observer under each policy. Fail-open turns a throw into one
// notice and carries on. Fail-closed returns the failure with no notice: a before failure stops
// the command, while an after failure replaces the success of a command that has already run. When
// both throw under fail-closed, the caller gets the before failure.
TEST(WrappingTest, ObserverFailuresFollowTheirPolicy) {
  struct Case {
    const char* name;
    FailurePolicy policy;
    bool before_throws;
    bool after_throws;
    bool command_runs;
    const char* result;  // error text, or "" for success
    size_t notices;
  };
  for (const Case& c : {
           Case{"open before", FailurePolicy::kFailOpen, true, false, true, "", 1},
           Case{"closed before", FailurePolicy::kFailClosed, true, true, false,
                "CLI extension hook \"acme.before\" failed during observer", 0},
           Case{"closed after", FailurePolicy::kFailClosed, false, true, true,
                "CLI extension hook \"acme.after\" failed during observer", 0},
       }) {
    // The capture is created inside the loop so that the notice from the fail-open case is not
    // counted in the cases after it.
    NoticeCapture notices;
    Tree t;
    bool ran = false;
    t.create->set_run_action([&](runtime::WrappableCommand&, const std::vector<std::string>&) {
      ran = true;
      return ErrorPtr();
    });
    auto rt = runtime_of(
        [&](Registrar& r) {
          r.observe(When::kBefore, "before", Selector::All(),
                    [&](const ContextPtr&, const Invocation&) {
                      if (c.before_throws) throw std::runtime_error("before");
                    });
          r.observe(When::kAfter, "after", Selector::All(),
                    [&](const ContextPtr&, const Invocation&) {
                      if (c.after_throws) throw std::runtime_error("after");
                    });
        },
        c.policy);
    rt->apply(&t.root);
    auto err = t.create->run();
    EXPECT_EQ(err ? err->Error() : "", c.result) << c.name;
    EXPECT_EQ(ran, c.command_runs) << c.name;
    EXPECT_EQ(notices.taken().size(), c.notices) << c.name;
    if (err) {
      auto failure = net::safe_as<RuntimeFailure>(err);
      ASSERT_NE(failure, nullptr);
      // The cause is a fixed sentence. The thrown message, "before" or "after", does not appear in
      // it.
      EXPECT_EQ(failure->cause->Error(), "callback panicked with an error");
    }
  }
}

TEST(WrappingTest, WrappersNestInRegistrationOrderAroundTheCommand) {
  Tree t;
  std::vector<std::string> trace;
  t.create->set_run_action(
      [&](runtime::WrappableCommand& cmd, const std::vector<std::string>& args) {
        // The context is recorded while the command runs, so " ctx" in the trace shows that it was
        // set by then. The at(0) call requires the run to pass at least one argument.
        trace.push_back("command " + args.at(0) + (cmd.context() ? " ctx" : ""));
        return ErrorPtr();
      });
  // Builds a wrapper factory that logs on both sides of next. The name is captured by value
  // because the argument is a temporary that is gone before the command runs, and next is copied
  // because it is the factory's own parameter. Only trace is held by reference.
  auto named = [&](const std::string& name) {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](const ContextPtr& ctx, const Invocation& inv) {
        trace.push_back(name + " in");
        auto e = next(ctx, inv);
        trace.push_back(name + " out");
        return e;
      };
    };
  };
  auto rt = runtime_of([&](Registrar& r) {
    r.wrap("first", Selector::All(), named("first"));
    // The command under test is workitem/create, which is outside the "user" domain, so this
    // wrapper is left out of the chain and must add nothing to the trace.
    r.wrap("second", Selector::ByDomain("user"), named("second"));
    r.wrap("third", Selector::All(), named("third"));
  });
  rt->apply(&t.root);
  ASSERT_EQ(t.create->run({"x"}), nullptr);
  EXPECT_EQ(trace, (std::vector<std::string>{"first in", "third in", "command x ctx", "third out",
                                             "first out"}));
}

// Each case runs a single wrapper "w" around create and checks the error that reaches the caller.
// A wrapper may pass on next's result or abort; breaking the calling contract gives a runtime
// failure that names the hook.
TEST(WrappingTest, WrapperMisuseAndErrorsBecomeTheirPublicForms) {
  auto inner = net::make_error("inner failure");
  auto abort = std::make_shared<AbortError>("acme.gate", "stop");
  struct Case {
    const char* name;
    std::function<Handler(Handler)> wrapper;
    ErrorPtr command_result;
    std::string text;
    // Empty means that the error has no payload, or that its payload has no string under "code".
    std::string payload_code;
  };
  std::vector<Case> cases = {
      {"next twice",
       [](Handler next) -> Handler {
         return [next](const ContextPtr& c, const Invocation& i) {
           (void)next(c, i);
           (void)next(c, i);
           // Returning success does not excuse the second call to next; the run still fails as a
           // wrapper failure.
           return ErrorPtr();
         };
       },
       nullptr, "CLI extension hook \"acme.w\" failed during wrapper",
       "CLIENT_EXTENSION_RUNTIME_FAILED"},
      {"success without next",
       [](Handler) -> Handler {
         // Success is only accepted from a wrapper that called next, since otherwise the command
         // would be reported as done without having run.
         return [](const ContextPtr&, const Invocation&) { return ErrorPtr(); };
       },
       nullptr, "CLI extension hook \"acme.w\" failed during wrapper",
       "CLIENT_EXTENSION_RUNTIME_FAILED"},
      {"swallowed inner failure",
       [](Handler next) -> Handler {
         return [next](const ContextPtr& c, const Invocation& i) {
           (void)next(c, i);
           // The command failed, so this success is overruled and the inner error is returned,
           // still without a payload code.
           return ErrorPtr();
         };
       },
       inner, "inner failure", ""},
      {"own error wrapping next's",
       [](Handler next) -> Handler {
         return [next](const ContextPtr& c, const Invocation& i) {
           auto e = next(c, i);
           // The command result in this case is never null, so e can be dereferenced. The caller
           // sees the inner text without the "wrapped: " prefix, and the code "UNKNOWN" sets this
           // outcome apart from the swallowed failure above.
           return net::wrap_error("wrapped: " + e->Error(), e);
         };
       },
       inner, "inner failure", "UNKNOWN"},
      {"abort error",
       [abort](Handler) -> Handler {
         // An abort is the accepted way to stop without calling next. The hook name in the text
         // comes from the error itself, "acme.gate", not from the registered "acme.w".
         return [abort](const ContextPtr&, const Invocation&) { return ErrorPtr(abort); };
       },
       nullptr, "hook \"acme.gate\" aborted: stop", "CLIENT_EXTENSION_ABORTED"},
      {"unrelated error",
       [](Handler next) -> Handler {
         return [next](const ContextPtr& c, const Invocation& i) {
           (void)next(c, i);
           // This error is neither an abort nor linked to anything next returned, so it is
           // reported as a hook failure and the text "mine" does not reach the caller.
           return net::make_error("mine");
         };
       },
       nullptr, "CLI extension hook \"acme.w\" failed during wrapper",
       "CLIENT_EXTENSION_RUNTIME_FAILED"},
      {"factory gives nothing", [](Handler) { return Handler(); }, nullptr,
       "CLI extension hook \"acme.w\" failed during wrapper", "CLIENT_EXTENSION_RUNTIME_FAILED"},
      {"handler throws",
       [](Handler) -> Handler {
         // Throws a plain string literal, which a handler for std::exception alone would not
         // catch.
         return [](const ContextPtr&, const Invocation&) -> ErrorPtr { throw "bad"; };
       },
       nullptr, "CLI extension hook \"acme.w\" failed during wrapper",
       "CLIENT_EXTENSION_RUNTIME_FAILED"},
  };
  for (const auto& c : cases) {
    Tree t;
    ErrorPtr result = c.command_result;
    t.create->set_run_action(
        [result](runtime::WrappableCommand&, const std::vector<std::string>&) { return result; });
    // The plugin is fail-open, yet every case expects an error: failures in the wrapper phase are
    // not skipped the way observer and selector failures are.
    auto rt = runtime_of([&](Registrar& r) { r.wrap("w", Selector::All(), c.wrapper); },
                         FailurePolicy::kFailOpen);
    rt->apply(&t.root);
    auto err = t.create->run();
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Error(), c.text) << c.name;
    auto payload = net::own_payload(err);
    const std::string* code =
        payload && payload->find("code") ? payload->find("code")->string_if() : nullptr;
    EXPECT_EQ(code ? *code : "", c.payload_code) << c.name;
  }
}

// A selector that throws is tested under both policies. Fail-open drops the wrapper, prints a
// notice and lets the command run; fail-closed makes the run fail and keeps the command from
// starting.
TEST(WrappingTest, SelectorFailuresAndThrowingCommands) {
  NoticeCapture notices;
  Tree t;
  t.create->set_run_action(
      [](runtime::WrappableCommand&, const std::vector<std::string>&) -> ErrorPtr { throw 7; });
  auto rt = runtime_of(
      [](Registrar& r) {
        r.wrap("picky", Selector([](const CommandView&) -> bool { throw std::runtime_error("x"); }),
               [](Handler next) { return next; });
      },
      FailurePolicy::kFailOpen);
  rt->apply(&t.root);
  auto err = t.create->run();
  ASSERT_NE(err, nullptr);
  // The selector failure left no trace in this result. The error comes from the command's own
  // throw, with the thrown int shown by its value, 7.
  EXPECT_EQ(err->Error(), "command \"workitem/create\" panicked: panic: 7");
  // One notice is expected in total, although apply covered four leaf commands and this selector
  // throws for any command it is asked about.
  ASSERT_EQ(notices.taken().size(), 1u);
  EXPECT_EQ(notices.taken()[0],
            "[vossel] fail-open hook acme.picky skipped: CLI extension hook \"acme.picky\" failed "
            "during selector\n");

  Tree u;
  bool ran = false;
  u.create->set_run_action([&](runtime::WrappableCommand&, const std::vector<std::string>&) {
    ran = true;
    return ErrorPtr();
  });
  auto closed = runtime_of([](Registrar& r) {
    r.wrap("picky", Selector([](const CommandView&) -> bool { throw 1; }),
           [](Handler next) { return next; });
  });
  closed->apply(&u.root);
  auto closed_err = u.create->run();
  ASSERT_NE(closed_err, nullptr);
  EXPECT_EQ(closed_err->Error(), "CLI extension hook \"acme.picky\" failed during selector");
  EXPECT_FALSE(ran);
}

TEST(RestrictionTest, DenialsNameTheDecidingRule) {
  // Empty arguments leave that check out: an empty allow list admits all paths, an empty max_risk
  // sets no ceiling and needs no annotation, and empty ids accept any identity.
  auto rule = [](std::string name, std::vector<std::string> allow, std::vector<std::string> deny,
                 std::string max_risk = "", std::vector<std::string> ids = {},
                 bool unannotated = false) {
    Rule r;
    r.name = std::move(name);
    r.allow = std::move(allow);
    r.deny = std::move(deny);
    r.max_risk = Risk(std::move(max_risk));
    r.identities = std::move(ids);
    r.allow_unannotated = unannotated;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    const char* path;
    const char* risk;                     // nullptr: no annotation
    std::string rule_name, code, reason;  // empty rule_name: allowed
  };
  // A command must satisfy every rule, and a deny pattern beats an allow pattern in the same rule.
  // In "third of three" all rules refuse: a only allows "x", b caps risk at read while the command
  // is write, and c wants the admin identity, which the command does not declare. The denial names
  // c, the last to refuse. In "last denier" rule a allows everything, yet b alone is enough to
  // refuse.
  std::vector<Case> cases = {
      {"deny",
       {rule("a", {"workitem/**"}, {"workitem/delete"})},
       "workitem/delete",
       nullptr,
       "a",
       "path_denied",
       "path \"workitem/delete\" matches deny pattern \"workitem/delete\""},
      {"allowed",
       {rule("a", {"workitem/**"}, {"workitem/delete"})},
       "workitem/create",
       nullptr,
       "",
       "",
       ""},
      {"outside allow",
       {rule("a", {"workitem/**"}, {"workitem/delete"})},
       "user/me",
       nullptr,
       "a",
       "path_not_allowed",
       "path \"user/me\" is outside the policy allow list"},
      {"last denier",
       {rule("a", {"**"}, {}), rule("b", {"user/**"}, {})},
       "workitem/create",
       nullptr,
       "b",
       "path_not_allowed",
       "path \"workitem/create\" is outside the policy allow list"},
      {"deny pass first",
       {rule("a", {"user/**"}, {}), rule("b", {}, {"workitem/*"})},
       "workitem/create",
       nullptr,
       "b",
       "path_denied",
       "path \"workitem/create\" matches deny pattern \"workitem/*\""},
      {"third of three",
       {rule("a", {"x"}, {}), rule("b", {}, {}, "read"), rule("c", {}, {}, "", {"admin"})},
       "workitem/create",
       "write",
       "c",
       "identity_not_supported",
       "command identity is outside the policy allow list"},
      {"risk too high",
       {rule("a", {}, {}, "read")},
       "workitem/create",
       "write",
       "a",
       "risk_too_high",
       "command risk \"write\" exceeds maximum \"read\""},
      {"unannotated",
       {rule("a", {}, {}, "high-risk-write")},
       "workitem/create",
       nullptr,
       "a",
       "risk_not_annotated",
       "command risk is not annotated"},
      {"unannotated allowed",
       {rule("a", {}, {}, "high-risk-write", {}, true)},
       "workitem/create",
       nullptr,
       "",
       "",
       ""},
      {"highest risk",
       {rule("a", {}, {}, "high-risk-write")},
       "workitem/create",
       "high-risk-write",
       "",
       "",
       ""},
  };
  for (const auto& c : cases) {
    auto rt = runtime_of(
        [&](Registrar& r) {
          for (const auto& each : c.rules) r.restrict(&each);
        },
        FailurePolicy::kFailClosed, true);
    FakeCommand root("vossel");
    // The path is split at its first slash, so "workitem/delete" becomes group "workitem" with
    // leaf "delete". Paths in the table need exactly one slash. The root's name is not part of the
    // path that rules match.
    std::string path = c.path;
    auto* cmd =
        root.add(path.substr(0, path.find('/')), false)->add(path.substr(path.find('/') + 1));
    // A null risk leaves the annotation absent, which is what the unannotated cases depend on.
    if (c.risk) cmd->annotations_["risk_level"] = c.risk;
    // Asks for the decision directly, without apply or run, so only rule evaluation is tested
    // here.
    auto denied = rt->denial(*runtime::make_command_view(cmd));
    if (c.rule_name.empty()) {
      EXPECT_EQ(denied, nullptr) << c.name;
      continue;
    }
    // Guards the dereferences below. As a fatal check it also ends the whole test, so later cases
    // in the table do not run after it fails.
    ASSERT_NE(denied, nullptr) << c.name;
    EXPECT_EQ(denied->rule_name, c.rule_name) << c.name;
    EXPECT_EQ(denied->reason_code, c.code) << c.name;
    EXPECT_EQ(denied->reason, c.reason) << c.name;
    EXPECT_EQ(denied->layer, "policy");
  }
}

}  // namespace
}  // namespace vossel::extension
