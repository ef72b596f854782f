// Contexts as the HTTP stack and the extension platform use them: the framework's run contexts,
// plus a context that keeps a parent's values without its cancellation, and a wait for "an
// answer or the end of a context".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "framework/context/context.hpp"
#include "net/error.hpp"

namespace vossel::net {

using Context = framework::context::Context;
using ContextPtr = framework::context::ContextPtr;
using CancelFn = framework::context::CancelFunc;
using Clock = framework::context::Clock;

[[nodiscard]] inline const ErrorPtr& context_canceled() { return framework::context::Canceled(); }
[[nodiscard]] inline const ErrorPtr& deadline_exceeded() {
  return framework::context::DeadlineExceeded();
}

/// A context with the values of `parent` that ignores its cancellation and deadline.
[[nodiscard]] ContextPtr without_cancel(const ContextPtr& parent);

/// Waits until `ready()` holds or the context ends. `ready` is checked under `mu`; the caller
/// notifies `cv` when it changes. Returns true when `ready()` held. The end of the context is
/// noticed within a few milliseconds (a cancellation does not wake this waiter's `cv`).
[[nodiscard]] bool wait_ready_or_done(const ContextPtr& ctx, std::mutex& mu,
                                      std::condition_variable& cv,
                                      const std::function<bool()>& ready);

}  // namespace vossel::net
