// Contexts of a run: cancellation, deadlines and request-scoped values, passed down every call
// that may wait or that needs the run's shared services.
//
// A context is immutable and shared; derived contexts point at their parent. Cancelling a context
// cancels every context derived from it. Deadlines are checked when asked and bound waits, so no
// timer task exists.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/errors/error.hpp"

namespace vossel::framework::context {

using errors::ErrorPtr;
using Clock = std::chrono::steady_clock;

class Context;
using ContextPtr = std::shared_ptr<const Context>;
/// Cancels the context it came with; calling it again does nothing.
using CancelFunc = std::function<void()>;

/// The error of a cancelled context: "context canceled".
const ErrorPtr& Canceled();
/// The error of a context whose deadline passed: "context deadline exceeded".
const ErrorPtr& DeadlineExceeded();

/// Identifies one value kind carried in contexts; compared by address.
template <class T>
struct Key {};

class Context {
 public:
  struct CancelState;

  /// The root context: never cancelled, no deadline, no values.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  /// Cancelled with `DeadlineExceeded` once `timeout` has passed (or the parent's deadline).
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent,
                                                       Clock::duration timeout);
  template <class T>
  static ContextPtr WithValue(const ContextPtr& parent, const Key<T>& key,
                              std::shared_ptr<const T> value) {
    return WithErasedValue(parent, &key, std::static_pointer_cast<const void>(std::move(value)));
  }

  /// None while the context is live; `Canceled` or `DeadlineExceeded` once it is done.
  ErrorPtr Err() const;
  bool Done() const { return Err() != nullptr; }
  std::optional<Clock::time_point> Deadline() const;
  /// Waits until the context is done or `timeout` passes; true when done.
  bool WaitFor(Clock::duration timeout) const;

  /// The value stored under `key` by this context or the nearest ancestor that has one.
  template <class T>
  std::shared_ptr<const T> Value(const Key<T>& key) const {
    return std::static_pointer_cast<const T>(ErasedValue(&key));
  }

  Context(ContextPtr parent, std::shared_ptr<CancelState> cancel, const void* key,
          std::shared_ptr<const void> value);

 private:
  static ContextPtr WithErasedValue(const ContextPtr& parent, const void* key,
                                    std::shared_ptr<const void> value);
  std::shared_ptr<const void> ErasedValue(const void* key) const;

  ContextPtr parent_;
  std::shared_ptr<CancelState> cancel_;  // nearest cancellable state, shared with descendants
  const void* key_ = nullptr;
  std::shared_ptr<const void> value_;
};

}  // namespace vossel::framework::context
