// Contexts: cancellation propagation, lazy deadlines and value lookup.
#include "framework/context/context.hpp"

#include <thread>

namespace vossel::framework::context {

// Carries cancellation, deadlines and values down a chain of immutable contexts. The part that
// changes sits in a CancelState behind its own mutex: cancelling it records the first error, wakes
// its waiters and goes on to the states derived from it. Value contexts reuse the parent's state,
// while cancel and timeout contexts make their own, which the constructor registers with the
// parent's. A passed deadline becomes an error when Err is asked, which WaitFor also does after
// waiting.
struct Context::CancelState {
  std::mutex mu;
  std::condition_variable cv;
  ErrorPtr err;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<CancelState>> children;

  // Sets the error once and passes it on to every derived state.
  void cancel(const ErrorPtr& reason) {
    std::vector<std::weak_ptr<CancelState>> to_cancel;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = reason;
      // The list is taken out under the lock and walked after its release, so no parent's mutex is
      // held while a child's is taken.
      to_cancel.swap(children);
    }
    cv.notify_all();
    for (auto& weak : to_cancel)
      if (auto child = weak.lock()) child->cancel(reason);
  }

  ErrorPtr current() {
    std::unique_lock<std::mutex> lock(mu);
    if (!err && deadline && Clock::now() >= *deadline) {
      // cancel locks the same non-recursive mutex, so it must be released first. Another thread
      // may cancel in that gap and its error then stands, hence err is read again under the lock.
      lock.unlock();
      cancel(DeadlineExceeded());
      lock.lock();
    }
    return err;
  }
};

namespace {

std::pair<ContextPtr, CancelFunc> with_cancel_state(const ContextPtr& parent,
                                                    std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<Context::CancelState>();
  ContextPtr base = parent ? parent : Context::Background();
  // The earlier deadline wins: a parent with 2 s left caps a child that asks for 5 s, and
  // WithCancel inherits the parent's.
  if (auto parent_deadline = base->Deadline())
    if (!deadline || *parent_deadline < *deadline) deadline = parent_deadline;
  state->deadline = deadline;
  auto ctx = std::make_shared<const Context>(base, state, nullptr, nullptr);
  // The weak link means that holding this function does not keep the state alive; once the state
  // is gone, the call does nothing.
  return {ctx, [weak = std::weak_ptr<Context::CancelState>(state)] {
            if (auto s = weak.lock()) s->cancel(Canceled());
          }};
}

}  // namespace

// The two errors and the root context are made once and never destroyed: a task abandoned at its
// time limit may still read them while the process runs its exit handlers and destroys statics.
const ErrorPtr& Canceled() {
  static const ErrorPtr* const err = new ErrorPtr(errors::Plain("context canceled"));
  return *err;
}

const ErrorPtr& DeadlineExceeded() {
  static const ErrorPtr* const err = new ErrorPtr(errors::Plain("context deadline exceeded"));
  return *err;
}

Context::Context(ContextPtr parent, std::shared_ptr<CancelState> cancel, const void* key,
                 std::shared_ptr<const void> value)
    : parent_(std::move(parent)), cancel_(std::move(cancel)), key_(key), value_(std::move(value)) {
  // Register with the nearest cancellable ancestor, so its cancellation reaches this state.
  if (!parent_ || !cancel_ || parent_->cancel_ == cancel_ || !parent_->cancel_) return;
  CancelState& up = *parent_->cancel_;
  ErrorPtr already;
  {
    // Check and registration share one lock. A cancelled parent has already handed off its list,
    // so a child added later would not be reached and is cancelled directly instead.
    std::lock_guard<std::mutex> lock(up.mu);
    already = up.err;
    if (!already) up.children.push_back(cancel_);
  }
  if (already) cancel_->cancel(already);
}

ContextPtr Context::Background() {
  static const ContextPtr* const root =
      new ContextPtr(std::make_shared<const Context>(nullptr, nullptr, nullptr, nullptr));
  return *root;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  return with_cancel_state(parent, std::nullopt);
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent,
                                                       Clock::duration timeout) {
  return with_cancel_state(parent, Clock::now() + timeout);
}

ContextPtr Context::WithErasedValue(const ContextPtr& parent, const void* key,
                                    std::shared_ptr<const void> value) {
  ContextPtr base = parent ? parent : Background();
  return std::make_shared<const Context>(base, base->cancel_, key, std::move(value));
}

ErrorPtr Context::Err() const { return cancel_ ? cancel_->current() : nullptr; }

std::optional<Clock::time_point> Context::Deadline() const {
  if (!cancel_) return std::nullopt;
  std::lock_guard<std::mutex> lock(cancel_->mu);
  return cancel_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  Clock::time_point until = Clock::now() + timeout;
  if (!cancel_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock<std::mutex> lock(cancel_->mu);
  // Nothing signals cv when a deadline passes, so the wait itself must end there.
  if (cancel_->deadline && *cancel_->deadline < until) until = *cancel_->deadline;
  cancel_->cv.wait_until(lock, until, [&] { return cancel_->err != nullptr; });
  // Err locks this mutex again, and may record the passed deadline.
  lock.unlock();
  return Err() != nullptr;
}

std::shared_ptr<const void> Context::ErasedValue(const void* key) const {
  // The nearest match hides older ones, even when its stored value is null.
  for (const Context* c = this; c; c = c->parent_.get())
    if (c->key_ == key) return c->value_;
  return nullptr;
}

}  // namespace vossel::framework::context
