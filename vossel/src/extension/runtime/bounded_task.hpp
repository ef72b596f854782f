// Calls into extension code that may hang: the call runs on a task of its own and hands its
// answer back through a one-slot queue; the caller waits for the answer or the end of a context.
//
// A task whose context ends is abandoned, not stopped. It keeps only shared state (the slot and
// what `fn` captured), so it may finish at any later time, even while the process exits; its
// answer lands in the free slot and is dropped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "net/context.hpp"

namespace vossel::extension::runtime {

/// Runs `fn` (which must not throw: callers catch at the plugin boundary inside it) on a new
/// task. Gives its answer, or none when `ctx` ended first.
template <class T, class F>
[[nodiscard]] std::optional<T> run_bounded(const net::ContextPtr& ctx, F fn) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, fn = std::move(fn)]() mutable {
    T answer = fn();
    std::lock_guard lock(slot->mu);
    slot->value = std::move(answer);
    slot->cv.notify_all();
  }).detach();
  bool got =
      net::wait_ready_or_done(ctx, slot->mu, slot->cv, [&] { return slot->value.has_value(); });
  if (!got) return std::nullopt;
  std::lock_guard lock(slot->mu);
  return std::move(slot->value);
}

}  // namespace vossel::extension::runtime
