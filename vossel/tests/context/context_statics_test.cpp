// The contexts' shared statics (the two context errors and the root context) outlive every task,
// even one still running while the process exits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/context/context.hpp"

namespace {

namespace fc = vossel::framework::context;
using namespace std::chrono_literals;

// Runs in the death-test child. The exit handler is registered before the statics are first
// made, so exit processing destroys destructible statics first and then sleeps in the handler
// while an abandoned task keeps reading contexts, as a plugin task past its time limit would.
int exit_while_a_task_reads_contexts() {
  std::atexit([] { std::this_thread::sleep_for(300ms); });
  (void)fc::Canceled();
  (void)fc::DeadlineExceeded();
  (void)fc::Context::Background();
  std::thread([] {
    std::this_thread::sleep_for(50ms);
    auto until = std::chrono::steady_clock::now() + 250ms;
    while (std::chrono::steady_clock::now() < until) {
      auto [expired, cancel_expired] = fc::Context::WithTimeout(fc::Context::Background(), 0ms);
      auto [cancelled, cancel] = fc::Context::WithCancel(fc::Context::Background());
      cancel();
      fc::ErrorPtr late = expired->Err();
      fc::ErrorPtr stopped = cancelled->Err();
      if (!late || late->Error() != "context deadline exceeded" || !stopped ||
          stopped->Error() != "context canceled" || fc::Context::Background()->Err())
        _exit(7);
      cancel_expired();
    }
  }).detach();
  return 0;
}

// Regression: a task abandoned at its time limit that reads its context while the process
// destroys statics must not touch destroyed errors or a destroyed root context.
TEST(ContextStaticsDeathTest, TaskReadingContextsDuringExitDoesNotCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(exit_while_a_task_reads_contexts()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
