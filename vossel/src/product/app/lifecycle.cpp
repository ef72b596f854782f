// Lifecycle handlers on their own tasks with time limits.
#include "product/app/lifecycle.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/errors/quote.hpp"

namespace vossel::product::app {
namespace {

namespace fe = framework::errors;
using framework::context::Context;

// The end of a context does not signal the slot's condition variable, so the waiter wakes this
// often to look; an overrun is noticed up to about 20 ms late.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A lifecycle failure: the text names the handler only; the cause stays reachable behind a guard.
class LifecycleFailure final : public fe::ErrorValue {
 public:
  LifecycleFailure(std::string name, ErrorPtr cause)
      : name_(std::move(name)), cause_(std::move(cause)) {}
  std::string Error() const override {
    return "CLI extension hook " + fe::Quote(name_) + " failed during lifecycle";
  }
  // The cause goes out only through the guard, never directly.
  ErrorPtr Unwrap() const override { return fe::GuardCause(cause_); }

 private:
  std::string name_;
  ErrorPtr cause_;
};

// The answer slot a handler's task fills; room for one answer, read by whoever waits.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ErrorPtr> answer;
};

// Turns an exception into an error value. One that left the thread's function would end the whole
// process through std::terminate. A handler without a callback counts as a success.
ErrorPtr call_guarded(const LifecycleHandler& handler, const ContextPtr& ctx, LifecycleEvent event,
                      const ErrorPtr& run_err) {
  try {
    return handler.Handle ? handler.Handle(ctx, event, run_err) : nullptr;
  } catch (const std::exception&) {
    return fe::Plain("callback panicked with an error");
  } catch (...) {
    return fe::Plain("panic: unknown exception");
  }
}

// Runs one handler on its own task and waits until it answers or `ctx` ends.
ErrorPtr run_one(const LifecycleHandler& handler, const ContextPtr& ctx, LifecycleEvent event,
                 const ErrorPtr& run_err) {
  // With a context that has already ended, the handler is not started at all. At shutdown this
  // fails the remaining handlers at once when the shared time is used up.
  if (ErrorPtr ended = ctx->Err()) return std::make_shared<LifecycleFailure>(handler.Name, ended);
  // Shared with the task, and the other captures are copies, because a detached task may still be
  // running after this function has returned.
  auto slot = std::make_shared<Slot>();
  std::thread([slot, handler, ctx, event, run_err] {
    ErrorPtr answer = call_guarded(handler, ctx, event, run_err);
    {
      std::lock_guard<std::mutex> lock(slot->mu);
      slot->answer = answer;
    }
    slot->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(slot->mu);
  // The answer is tested before the context, so one that has arrived counts even if the time ran
  // out meanwhile. The loop also covers spurious wake-ups and an answer set before the wait began.
  while (!slot->answer) {
    if (ErrorPtr ended = ctx->Err()) return std::make_shared<LifecycleFailure>(handler.Name, ended);
    slot->cv.wait_for(lock, kPollInterval);
  }
  // An engaged slot holding a null error means success; an empty optional means no answer yet.
  if (*slot->answer) return std::make_shared<LifecycleFailure>(handler.Name, *slot->answer);
  return nullptr;
}

}  // namespace

ErrorPtr emitWithLifecycleTimeouts(const ContextPtr& ctx,
                                   const std::vector<LifecycleHandler>& handlers,
                                   LifecycleEvent event, const ErrorPtr& run_err,
                                   Clock::duration per_handler, Clock::duration shutdown_phase) {
  ContextPtr base = ctx ? ctx : Context::Background();
  if (event == LifecycleEvent::Startup) {
    for (const LifecycleHandler& handler : handlers) {
      // Each handler gets a fresh deadline from the base context: three handlers with 2 seconds
      // each may take up to 6 seconds together.
      auto [limited, cancel] = Context::WithTimeout(base, per_handler);
      ErrorPtr failure = run_one(handler, limited, event, nullptr);
      cancel();
      if (failure) return failure;
    }
    return nullptr;
  }
  // One deadline for all: if the first handler run takes 1.5 of 2 seconds, the others share the
  // remaining 0.5.
  auto [phase, cancel] = Context::WithTimeout(base, shutdown_phase);
  ErrorPtr first;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    ErrorPtr failure = run_one(*it, phase, event, run_err);
    // A failure does not stop the loop, so later handlers still get their turn; only the earliest
    // failure in running order is returned.
    if (failure && !first) first = failure;
  }
  cancel();
  return first;
}

}  // namespace vossel::product::app
