// Context helpers: the value-keeping context without cancellation, and the bounded wait.
#include "net/context.hpp"

#include <algorithm>

namespace vossel::net {
namespace {

// How often a waiter looks at its context besides its deadline: bounds how late a
// cancellation is noticed.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

}  // namespace

ContextPtr without_cancel(const ContextPtr& parent) {
  // A context with no cancel state of its own and no registration with the parent's: it never
  // ends and has no deadline, while values are still found through the parent.
  return std::make_shared<const Context>(parent ? parent : Context::Background(), nullptr, nullptr,
                                         nullptr);
}

bool wait_ready_or_done(const ContextPtr& ctx_in, std::mutex& mu, std::condition_variable& cv,
                        const std::function<bool()>& ready) {
  ContextPtr ctx = ctx_in ? ctx_in : Context::Background();
  auto deadline = ctx->Deadline();
  std::unique_lock lock(mu);
  while (true) {
    if (ready()) return true;
    if (ctx->Err()) return false;
    auto until = Clock::now() + kCancelPoll;
    if (deadline) until = std::min(until, *deadline);
    cv.wait_until(lock, until);
  }
}

}  // namespace vossel::net
