// Run contexts: a tree of cancellation states with inherited deadlines and values.
#include "net/context.hpp"

#include <algorithm>
#include <vector>

namespace vossel::net {

struct Context::State {
  std::mutex mu;
  ErrorPtr cancelled;  // set once by cancel or by the parent's cancellation
  std::optional<Clock::time_point> deadline;
  bool ignores_parent = false;
  std::string key;
  std::shared_ptr<const void> value;
  int next_id = 0;
  std::map<int, std::function<void()>> listeners;
  std::vector<std::weak_ptr<State>> children;
};

struct ContextAccess {
  static void cancel(const std::shared_ptr<Context::State>& state, const ErrorPtr& why) {
    std::map<int, std::function<void()>> listeners;
    std::vector<std::weak_ptr<Context::State>> children;
    {
      std::lock_guard lock(state->mu);
      if (state->cancelled) return;
      state->cancelled = why;
      listeners.swap(state->listeners);
      children.swap(state->children);
    }
    for (auto& [id, notify] : listeners) notify();
    for (auto& weak : children) {
      if (auto child = weak.lock()) cancel(child, why);
    }
  }

  static std::pair<ContextPtr, CancelFn> child(const ContextPtr& parent_in,
                                               std::optional<Clock::time_point> deadline) {
    ContextPtr parent = parent_in ? parent_in : Context::background();
    auto ctx = std::shared_ptr<Context>(new Context());
    ctx->state_ = std::make_shared<Context::State>();
    ctx->parent_ = parent;
    auto parent_deadline = parent->deadline();
    if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
    ctx->state_->deadline = deadline;
    // Register with the nearest ancestor's state so its cancellation reaches this child.
    ErrorPtr already;
    {
      std::lock_guard lock(parent->state_->mu);
      already = parent->state_->cancelled;
      if (!already) parent->state_->children.push_back(ctx->state_);
    }
    if (already) ctx->state_->cancelled = already;
    std::weak_ptr<Context::State> weak = ctx->state_;
    CancelFn cancel = [weak] {
      if (auto state = weak.lock()) ContextAccess::cancel(state, context_canceled());
    };
    return {ctx, cancel};
  }
};

const ErrorPtr& context_canceled() {
  static const ErrorPtr* err = new ErrorPtr(make_error("context canceled"));
  return *err;
}

const ErrorPtr& deadline_exceeded() {
  static const ErrorPtr* err = new ErrorPtr(make_error("context deadline exceeded"));
  return *err;
}

Context::~Context() = default;

ContextPtr Context::background() {
  // Never destroyed, so an abandoned task may still hold it while the process exits.
  static const ContextPtr* root = [] {
    auto ctx = std::shared_ptr<Context>(new Context());
    ctx->state_ = std::make_shared<State>();
    return new ContextPtr(ctx);
  }();
  return *root;
}

std::pair<ContextPtr, CancelFn> Context::with_cancel(const ContextPtr& parent) {
  return ContextAccess::child(parent, std::nullopt);
}

std::pair<ContextPtr, CancelFn> Context::with_deadline(const ContextPtr& parent,
                                                       Clock::time_point deadline) {
  return ContextAccess::child(parent, deadline);
}

std::pair<ContextPtr, CancelFn> Context::with_timeout(const ContextPtr& parent,
                                                      Clock::duration timeout) {
  return ContextAccess::child(parent, Clock::now() + timeout);
}

ContextPtr Context::without_cancel(const ContextPtr& parent) {
  auto ctx = std::shared_ptr<Context>(new Context());
  ctx->state_ = std::make_shared<State>();
  ctx->state_->ignores_parent = true;
  ctx->parent_ = parent ? parent : background();
  return ctx;
}

ContextPtr Context::with_value(const ContextPtr& parent, std::string key,
                               std::shared_ptr<const void> value) {
  auto [ctx, cancel] = ContextAccess::child(parent, std::nullopt);
  auto* mutable_ctx = const_cast<Context*>(ctx.get());
  mutable_ctx->state_->key = std::move(key);
  mutable_ctx->state_->value = std::move(value);
  return ctx;
}

std::shared_ptr<const void> Context::value(const std::string& key) const {
  for (const Context* c = this; c; c = c->parent_.get()) {
    if (!c->state_->key.empty() && c->state_->key == key) return c->state_->value;
  }
  return nullptr;
}

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

ErrorPtr Context::err() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return state_->cancelled;
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return deadline_exceeded();
  return nullptr;
}

int Context::add_listener(std::function<void()> notify) const {
  bool fire = false;
  int id;
  {
    std::lock_guard lock(state_->mu);
    id = state_->next_id++;
    if (state_->cancelled) {
      fire = true;
    } else {
      state_->listeners.emplace(id, notify);
    }
  }
  if (fire) notify();
  return id;
}

void Context::remove_listener(int id) const {
  std::lock_guard lock(state_->mu);
  state_->listeners.erase(id);
}

bool wait_ready_or_done(const ContextPtr& ctx_in, std::mutex& mu, std::condition_variable& cv,
                        const std::function<bool()>& ready) {
  ContextPtr ctx = ctx_in ? ctx_in : Context::background();
  // The listener may fire on another thread after this call returned; the waker outlives the
  // call and is switched off before the caller's mutex and condition variable can go away.
  struct Waker {
    std::mutex m;
    bool alive = true;
    std::mutex* mu;
    std::condition_variable* cv;
  };
  auto waker = std::make_shared<Waker>();
  waker->mu = &mu;
  waker->cv = &cv;
  int id = ctx->add_listener([waker] {
    std::lock_guard guard(waker->m);
    if (!waker->alive) return;
    std::lock_guard lock(*waker->mu);
    waker->cv->notify_all();
  });
  bool got = false;
  {
    std::unique_lock lock(mu);
    auto deadline = ctx->deadline();
    while (true) {
      if (ready()) {
        got = true;
        break;
      }
      if (ctx->err()) break;
      if (deadline) {
        cv.wait_until(lock, *deadline);
      } else {
        cv.wait(lock);
      }
    }
  }
  ctx->remove_listener(id);
  std::lock_guard guard(waker->m);
  waker->alive = false;
  return got;
}

}  // namespace vossel::net
