// The nested-run guard entered again and again from one place (a builtin's loop of callback
// calls) keeps where its stack check passed: it must answer at every depth exactly as a fresh
// check does, and still count every level.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/engine_error.hpp"
#include "vm/native_nesting.hpp"

namespace quindle::vm {
namespace {

bool run_guard_walk_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto* task = new std::function<void()>(body);
  const bool started = pthread_create(
                           &thread, &attr,
                           [](void* arg) -> void* {
                             std::unique_ptr<std::function<void()>> run(
                                 static_cast<std::function<void()>*>(arg));
                             (*run)();
                             return nullptr;
                           },
                           task) == 0;
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    delete task;
  }
  pthread_attr_destroy(&attr);
  return started;
}

struct GuardWalk {
  // Shared by every level, as a loop's calls share it.
  std::uintptr_t passed_at = UINTPTR_MAX;
  int refused_at = -1;
  int disagreements = 0;
  int checks = 0;
};

// Compares, at this frame, the stack check made fresh with the answer of a guard entered again
// (inlined here, so that both measure from this frame).
[[gnu::noinline]] bool guard_answers_agree(GuardWalk& walk) {
  const bool fresh = base::native_stack_room_left();
  bool again = false;
  {
    NativeRunGuard guard;
    again = guard.enter_again(walk.passed_at).ok();
  }
  ++walk.checks;
  if (fresh != again) ++walk.disagreements;
  return fresh;
}

// Goes deeper 8 KiB at a time until the fresh check refuses, comparing the answers at every
// level on the way down and again on the way back up.
[[gnu::noinline]] void descend_comparing_guards(GuardWalk& walk, int level) {
  volatile char pad[8192];
  pad[0] = static_cast<char>(level);
  if (!guard_answers_agree(walk)) {
    walk.refused_at = level;
    return;
  }
  descend_comparing_guards(walk, level + 1);
  pad[sizeof(pad) - 1] = pad[0];
  guard_answers_agree(walk);
}

TEST(NativeNesting, GuardEnteredAgainAnswersAsAFreshCheckAtEveryDepth) {
  GuardWalk walk;
  std::uint32_t depth_after = 1;
  ASSERT_TRUE(run_guard_walk_on_thread(std::size_t{1} << 20, [&] {
    descend_comparing_guards(walk, 0);
    // A kept address from a deep frame refuses no shallower one.
    guard_answers_agree(walk);
    depth_after = detail::t_native_run_depth;
  }));
  // The 1 MiB stack runs out of room (256 KiB kept back) well within the walk.
  EXPECT_GT(walk.refused_at, 10);
  EXPECT_GT(walk.checks, 2 * walk.refused_at);
  EXPECT_EQ(walk.disagreements, 0);
  EXPECT_EQ(depth_after, 0u);
}

TEST(NativeNesting, GuardEnteredAgainCountsEveryLevel) {
  std::uintptr_t passed_at = UINTPTR_MAX;
  std::vector<std::unique_ptr<NativeRunGuard>> held;
  for (std::uint32_t i = 0; i < kNativeRunDepthLimit; ++i) {
    held.push_back(std::make_unique<NativeRunGuard>());
    ASSERT_TRUE(held.back()->enter_again(passed_at).ok()) << i;
  }
  NativeRunGuard one_more;
  const base::Status refused = one_more.enter_again(passed_at);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::format_engine_error(refused.error()), "Limit: call depth limit exceeded");
  held.clear();
  EXPECT_EQ(detail::t_native_run_depth, 0u);
  NativeRunGuard after;
  EXPECT_TRUE(after.enter_again(passed_at).ok());
}

}  // namespace
}  // namespace quindle::vm
