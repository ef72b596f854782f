// Run contexts: cancellation, deadlines and values handed down from a run to the calls it makes.
//
// A context is immutable once made, apart from becoming done. A child ends when its parent ends,
// when it is cancelled, or when its own deadline passes; its deadline is never later than its
// parent's. Contexts are shared (`ContextPtr`) and safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/error.hpp"

namespace vossel::net {

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using Clock = std::chrono::steady_clock;
using CancelFn = std::function<void()>;

/// The error of a context that was cancelled ("context canceled").
[[nodiscard]] const ErrorPtr& context_canceled();
/// The error of a context whose deadline passed ("context deadline exceeded").
[[nodiscard]] const ErrorPtr& deadline_exceeded();

class Context {
 public:
  /// A context that never ends and holds no values.
  [[nodiscard]] static ContextPtr background();
  /// A child that also ends when `cancel` is called. An absent parent means background.
  [[nodiscard]] static std::pair<ContextPtr, CancelFn> with_cancel(const ContextPtr& parent);
  /// A child that ends at `deadline` at the latest.
  [[nodiscard]] static std::pair<ContextPtr, CancelFn> with_deadline(const ContextPtr& parent,
                                                                     Clock::time_point deadline);
  /// A child that ends `timeout` from now at the latest.
  [[nodiscard]] static std::pair<ContextPtr, CancelFn> with_timeout(const ContextPtr& parent,
                                                                    Clock::duration timeout);
  /// A context with the parent's values that ignores the parent's cancellation and deadline.
  [[nodiscard]] static ContextPtr without_cancel(const ContextPtr& parent);
  /// A child carrying one more value under `key`.
  [[nodiscard]] static ContextPtr with_value(const ContextPtr& parent, std::string key,
                                             std::shared_ptr<const void> value);

  /// The value under `key` in this context or its ancestors, or none.
  [[nodiscard]] std::shared_ptr<const void> value(const std::string& key) const;
  /// The effective deadline, when there is one.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  /// None while the context runs; `context_canceled()` or `deadline_exceeded()` once it ended.
  [[nodiscard]] ErrorPtr err() const;
  [[nodiscard]] bool done() const { return err() != nullptr; }

  /// Calls `notify` once when the context is cancelled (not when its deadline passes: waiters
  /// wait with the deadline themselves). Returns an id for `remove_listener`.
  int add_listener(std::function<void()> notify) const;
  void remove_listener(int id) const;

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

 private:
  struct State;
  Context() = default;
  std::shared_ptr<State> state_;
  ContextPtr parent_;
  friend struct ContextAccess;
};

/// Waits until `ready()` holds, the context ends, or nothing more can happen. `ready` is checked
/// under `mu`; the caller notifies `cv` when it changes. Returns true when `ready()` held.
[[nodiscard]] bool wait_ready_or_done(const ContextPtr& ctx, std::mutex& mu,
                                      std::condition_variable& cv,
                                      const std::function<bool()>& ready);

}  // namespace vossel::net
