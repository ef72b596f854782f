// Lifecycle hooks: order, limits per handler at startup and per phase at shutdown, policies,
// an already-ended context, and what a handler sees.
#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"

namespace vossel::extension {
namespace {

using testing::install;
using testing::make_plugin;
using testing::NoticeCapture;

// Serves as the limit for one startup handler and as the limit for a whole shutdown phase. It must
// stay well below the 500 ms that a hanging handler sleeps.
const auto kLimit = std::chrono::milliseconds(150);

// Collects handler calls in order. The mutex is needed because a handler abandoned at its limit
// may still be running while the test reads the list.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard lock(mu);
    calls.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// A handler: "ok", "fail" (returns an error), "throw", or "hang" (sleeps past the limit).
LifecycleHandler handler(std::shared_ptr<Recorder> rec, std::string name, std::string behaviour) {
  // Everything is captured by value and the recorder through a shared pointer, so a hanging
  // handler that wakes after its test has ended still has valid data.
  return [rec, name, behaviour](const ContextPtr&, LifecycleContext& lc) -> ErrorPtr {
    // The call is recorded before the behaviour is acted on, so failing, throwing and hanging
    // handlers count as called too. A run error is appended to the name, as in "a:run failed".
    rec->add(name + (lc.err ? ":" + lc.err->Error() : ""));
    if (behaviour == "fail") return net::make_error(name + " failed");
    // Throws a bare string and not a std::exception, so the runtime has to cope with thrown values
    // of any type.
    if (behaviour == "throw") throw std::string("oops");
    if (behaviour == "hang") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return nullptr;
  };
}

// Installs one plugin, "acme", with the handlers registered in the given order, so handler "a"
// appears in errors as "acme.a". The copies captured by the install callback also feed the
// handlers created in it.
std::shared_ptr<runtime::Runtime> with_handlers(
    FailurePolicy policy, LifecycleEvent event,
    std::vector<std::pair<std::string, std::string>> handlers, std::shared_ptr<Recorder> rec) {
  auto plugin = make_plugin("acme", policy, [=](Registrar& r) {
    for (const auto& [name, behaviour] : handlers) r.on(event, name, handler(rec, name, behaviour));
    return ErrorPtr();
  });
  auto [rt, err] = install({plugin});
  EXPECT_EQ(err, nullptr);
  return rt;
}

TEST(LifecycleTest, NoHandlersNoError) {
  NoticeCapture notices;
  auto [rt, err] = install({});
  EXPECT_EQ(
      rt->emit_with_lifecycle_timeouts(nullptr, LifecycleEvent::kStartup, nullptr, kLimit, kLimit),
      nullptr);
  EXPECT_EQ(
      rt->emit_with_lifecycle_timeouts(nullptr, LifecycleEvent::kShutdown, nullptr, kLimit, kLimit),
      nullptr);
  // The pointer arguments may all be null here, so a program without an extension runtime can emit
  // lifecycle events without checking first.
  EXPECT_EQ(runtime::emit_lifecycle(nullptr, nullptr, LifecycleEvent::kStartup, nullptr), nullptr);
  EXPECT_TRUE(notices.taken().empty());
}

// Startup runs in registration order and, when fail-closed, stops at the first failure. Shutdown
// runs in reverse and continues after a failure, so that later cleanup still gets its turn, but it
// returns only the first error.
TEST(LifecycleTest, OutcomesByEventAndPolicy) {
  struct Case {
    const char* name;
    FailurePolicy policy;
    LifecycleEvent event;
    std::vector<std::pair<std::string, std::string>> handlers;
    std::vector<std::string> called;  // in call order (names, without the run error)
    std::string outcome;              // error text or ""
    size_t notices;
  };
  const std::string failed_a = "CLI extension hook \"acme.a\" failed during lifecycle";
  const std::string failed_b = "CLI extension hook \"acme.b\" failed during lifecycle";
  // The hanging rows show the two kinds of limit. At startup "a" uses up its own 150 ms and "b"
  // gets a new limit. At shutdown "b" runs first and uses up the limit of the phase, so "a" is
  // never called; under fail-open it still gets a notice of its own, which makes two.
  std::vector<Case> cases = {
      {"startup closed stops at first failure",
       FailurePolicy::kFailClosed,
       LifecycleEvent::kStartup,
       {{"a", "fail"}, {"b", "ok"}},
       {"a"},
       failed_a,
       0},
      {"startup open hang gets noticed and next has its own limit",
       FailurePolicy::kFailOpen,
       LifecycleEvent::kStartup,
       {{"a", "hang"}, {"b", "ok"}},
       {"a", "b"},
       "",
       1},
      {"startup open throw",
       FailurePolicy::kFailOpen,
       LifecycleEvent::kStartup,
       {{"a", "throw"}, {"b", "ok"}},
       {"a", "b"},
       "",
       1},
      {"shutdown runs in reverse",
       FailurePolicy::kFailClosed,
       LifecycleEvent::kShutdown,
       {{"a", "ok"}, {"b", "ok"}},
       {"b", "a"},
       "",
       0},
      {"shutdown closed keeps first failure and goes on",
       FailurePolicy::kFailClosed,
       LifecycleEvent::kShutdown,
       {{"a", "fail"}, {"b", "fail"}},
       {"b", "a"},
       failed_b,
       0},
      {"shutdown hang ends the phase for later entries",
       FailurePolicy::kFailClosed,
       LifecycleEvent::kShutdown,
       {{"a", "ok"}, {"b", "hang"}},
       {"b"},
       failed_b,
       0},
      {"shutdown hang fail-open notices every entry",
       FailurePolicy::kFailOpen,
       LifecycleEvent::kShutdown,
       {{"a", "ok"}, {"b", "hang"}},
       {"b"},
       "",
       2},
  };
  for (const auto& c : cases) {
    NoticeCapture notices;
    // A new recorder per row keeps a handler left hanging by an earlier row from adding to this
    // row's list.
    auto rec = std::make_shared<Recorder>();
    auto rt = with_handlers(c.policy, c.event, c.handlers, rec);
    auto err = rt->emit_with_lifecycle_timeouts(nullptr, c.event, nullptr, kLimit, kLimit);
    EXPECT_EQ(err ? err->Error() : "", c.outcome) << c.name;
    EXPECT_EQ(rec->taken(), c.called) << c.name;
    EXPECT_EQ(notices.taken().size(), c.notices) << c.name;
  }
}

// By shutdown the run's context may well have been cancelled already, and cleanup must still
// happen. The context is cancelled before the event is emitted, and the handler must run all the
// same.
TEST(LifecycleTest, ShutdownSeesTheRunErrorAndIgnoresTheRunsCancellation) {
  auto rec = std::make_shared<Recorder>();
  auto rt =
      with_handlers(FailurePolicy::kFailClosed, LifecycleEvent::kShutdown, {{"a", "ok"}}, rec);
  auto [ctx, cancel] = net::Context::WithCancel(nullptr);
  cancel();
  auto run_error = net::make_error("run failed");
  EXPECT_EQ(
      rt->emit_with_lifecycle_timeouts(ctx, LifecycleEvent::kShutdown, run_error, kLimit, kLimit),
      nullptr);
  EXPECT_EQ(rec->taken(), std::vector<std::string>{"a:run failed"});
}

// A context that has already ended counts as a failure of each entry without calling it. Fail-open
// writes one notice for each of the two handlers and goes on; fail-closed returns at the first,
// and the cancellation stays reachable in the error chain.
TEST(LifecycleTest, CancelledStartupCallsNoHandler) {
  for (auto policy : {FailurePolicy::kFailOpen, FailurePolicy::kFailClosed}) {
    NoticeCapture notices;
    auto rec = std::make_shared<Recorder>();
    auto rt = with_handlers(policy, LifecycleEvent::kStartup, {{"a", "ok"}, {"b", "ok"}}, rec);
    auto [ctx, cancel] = net::Context::WithCancel(nullptr);
    cancel();
    auto err =
        rt->emit_with_lifecycle_timeouts(ctx, LifecycleEvent::kStartup, nullptr, kLimit, kLimit);
    EXPECT_TRUE(rec->taken().empty());
    if (policy == FailurePolicy::kFailOpen) {
      EXPECT_EQ(err, nullptr);
      EXPECT_EQ(notices.taken().size(), 2u);
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Error(), "CLI extension hook \"acme.a\" failed during lifecycle");
      EXPECT_TRUE(net::safe_is(err, net::context_canceled()));
    }
  }
}

TEST(LifecycleTest, ThrownValueBecomesAPanicCause) {
  auto rec = std::make_shared<Recorder>();
  auto rt =
      with_handlers(FailurePolicy::kFailClosed, LifecycleEvent::kStartup, {{"a", "throw"}}, rec);
  auto err =
      rt->emit_with_lifecycle_timeouts(nullptr, LifecycleEvent::kStartup, nullptr, kLimit, kLimit);
  // The message of the failure names only the hook and the stage. The thrown value is kept in the
  // cause, where "panic: " is put in front of it.
  auto failure = net::safe_as<runtime::RuntimeFailure>(err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->cause->Error(), "panic: oops");
}

}  // namespace
}  // namespace vossel::extension
