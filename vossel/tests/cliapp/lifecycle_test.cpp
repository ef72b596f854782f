// Lifecycle handlers: order, failures, exceptions and overruns become error values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/errors/error.hpp"
#include "product/app/lifecycle.hpp"

namespace {

namespace app = vossel::product::app;
namespace fe = vossel::framework::errors;
using fe::ErrorPtr;
using namespace std::chrono_literals;

// The lock is needed because a handler that overruns its limit can still be running, and
// recording, after the call that started it has returned to the test.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(s);
  }
};

// The lambda copies the recorder pointer and the body, so a handler that outlives the emit call
// still owns what it touches. The name is recorded before the body runs, so a handler that fails
// or throws is still listed.
app::LifecycleHandler handler(const std::string& name, std::shared_ptr<Recorder> rec,
                              std::function<ErrorPtr()> body = nullptr) {
  return {name, [=](const app::ContextPtr&, app::LifecycleEvent, const ErrorPtr&) -> ErrorPtr {
            rec->add(name);
            // Without a body the handler succeeds, since a null error means success.
            return body ? body() : nullptr;
          }};
}

// One recorder serves both phases, so its list shows the order across them: a, b from startup,
// then b, a from shutdown.
TEST(Lifecycle, StartupInOrderShutdownInReverse) {
  auto rec = std::make_shared<Recorder>();
  std::vector<app::LifecycleHandler> handlers = {handler("a", rec), handler("b", rec)};
  EXPECT_FALSE(app::emitWithLifecycleTimeouts(nullptr, handlers, app::LifecycleEvent::Startup,
                                              nullptr, 1s, 1s));
  EXPECT_FALSE(app::emitWithLifecycleTimeouts(nullptr, handlers, app::LifecycleEvent::Shutdown,
                                              nullptr, 1s, 1s));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"a", "b", "b", "a"}));
}

TEST(Lifecycle, FailuresBecomeErrorValues) {
  struct Row {
    const char* name;
    std::function<ErrorPtr()> body;
    std::string cause;
  };
  auto returned = fe::Plain("handler said no");
  // The flag lives on the heap and the overrunning handler holds its own reference, because that
  // handler may still poll it after the emit call has given up on it. Setting it after the loop
  // lets the handler end.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const Row rows[] = {
      {"returns an error", [&] { return returned; }, "handler said no"},
      {"throws an exception", []() -> ErrorPtr { throw std::runtime_error("x"); },
       "callback panicked with an error"},
      {"throws a non-exception", []() -> ErrorPtr { throw 42; }, "panic: unknown exception"},
      {"overruns its limit",
       [release]() -> ErrorPtr {
         while (!*release) std::this_thread::sleep_for(1ms);
         return nullptr;
       },
       "context deadline exceeded"},
  };
  // Each row puts its failing handler first and a plain one called later behind it. The outer
  // error names the failing handler in the same words for a returned error, a throw and an
  // overrun.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto rec = std::make_shared<Recorder>();
    // The recorder is new for each row, so a late entry from the overrunning handler cannot show
    // up in another row's list.
    std::vector<app::LifecycleHandler> handlers = {handler("guard", rec, row.body),
                                                   handler("later", rec)};
    // Only the overrunning handler may meet the limit; the others get ample time, so a slow
    // machine cannot make them look overrun.
    bool overruns = std::string(row.name) == "overruns its limit";
    auto limit = overruns ? std::chrono::milliseconds(50) : std::chrono::milliseconds(60000);
    ErrorPtr err = app::emitWithLifecycleTimeouts(nullptr, handlers, app::LifecycleEvent::Startup,
                                                  nullptr, limit, limit);
    // The pointers are asserted and not just expected, because the lines after them dereference
    // the error and then its cause.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Error(), "CLI extension hook \"guard\" failed during lifecycle");
    ErrorPtr cause = err->Unwrap();
    ASSERT_TRUE(cause);
    // The cause sits behind a guard; its own chain is still searchable.
    EXPECT_EQ(cause->Error(), "guarded error cause");
    // The phase ends at a failure; an overrunning handler may not even have started yet.
    if (!overruns) EXPECT_EQ(rec->calls, (std::vector<std::string>{"guard"}));
  }
  *release = true;
}

// Shutdown goes from the last handler to the first, so slow runs before first. It may take 1 s by
// its own limit, but the whole phase has only 50 ms, so the phase limit ends it and nothing is
// left for the handler called first.
TEST(Lifecycle, ShutdownSharesOneLimitAndSeesTheRunError) {
  auto run_err = fe::Plain("command failed");
  ErrorPtr seen;
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::vector<app::LifecycleHandler> handlers = {
      {"first",
       [&](const app::ContextPtr&, app::LifecycleEvent e, const ErrorPtr& err) -> ErrorPtr {
         EXPECT_EQ(e, app::LifecycleEvent::Shutdown);
         seen = err;
         return nullptr;
       }},
      {"slow", [release](const app::ContextPtr&, app::LifecycleEvent, const ErrorPtr&) -> ErrorPtr {
         while (!*release) std::this_thread::sleep_for(1ms);
         return nullptr;
       }}};
  ErrorPtr err = app::emitWithLifecycleTimeouts(nullptr, handlers, app::LifecycleEvent::Shutdown,
                                                run_err, 1s, 50ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "CLI extension hook \"slow\" failed during lifecycle");
  // The deadline is looked up through the error's chain and not in its text, since the text names
  // only the handler. Callers can therefore still tell an overrun from an ordinary failure.
  EXPECT_TRUE(fe::SafeIs(err, vossel::framework::context::DeadlineExceeded()));
  // The phase limit had passed, so the earlier handler was not called at all.
  EXPECT_EQ(seen, nullptr);
  *release = true;
}

}  // namespace
