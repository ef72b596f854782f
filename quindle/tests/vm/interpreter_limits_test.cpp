// Limits end a run at the exact instruction: the instruction budget, the call depth, the heap
// and allocation limits, cancellation, and native recursion over nested values.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::compile_or_fail;
using testing::run_source;
using testing::start_program;

// A runtime for `program` with its root frame pushed, as a driver starts a run; empty when a
// step of that fails.
std::optional<Runtime> runtime_at_root(const bytecode::ProgramRef& program) {
  auto instantiated = instantiate_runtime(program, {});
  if (!instantiated.ok()) return std::nullopt;
  Runtime rt = std::move(instantiated).value();
  auto env = runtime::allocate_environment(rt, rt.globals);
  if (!env.ok() || !push_call_frame(rt, program->root, *env, {}, Value::undefined(), {}).ok()) {
    return std::nullopt;
  }
  return rt;
}

StartOptions with_limits(runtime::RuntimeLimits limits) {
  StartOptions options;
  options.limits = limits;
  return options;
}

TEST(InterpreterLimits, BudgetOfNRunsExactlyNInstructions) {
  auto program = compile_or_fail("let a = 1; a + 2");
  ASSERT_TRUE(program);
  const std::uint64_t length = program->functions[program->root].code.size();
  runtime::RuntimeLimits limits;
  limits.instruction_budget = length;
  auto exact = start_program(program, with_limits(limits));
  EXPECT_EQ(exact.summary(), "3");
  EXPECT_EQ(exact.runtime->instruction_counter, length);
  limits.instruction_budget = length - 1;
  EXPECT_EQ(start_program(program, with_limits(limits)).summary(),
            "<Limit> instruction budget exhausted");
  limits.instruction_budget = 0;
  auto none = start_program(program, with_limits(limits));
  EXPECT_EQ(none.summary(), "<Limit> instruction budget exhausted");
  EXPECT_EQ(none.runtime->instruction_counter, 1u);
}

TEST(InterpreterLimits, LimitsEndTheRunWithTheirErrors) {
  struct Case {
    const char* name;
    const char* source;
    runtime::RuntimeLimits limits;
    const char* expected;
  };
  runtime::RuntimeLimits small_heap;
  small_heap.heap_limit_bytes = 2'000'000;
  small_heap.instruction_budget = 10'000'000;
  runtime::RuntimeLimits few_allocations;
  few_allocations.allocation_budget = 3'000;
  few_allocations.instruction_budget = 10'000'000;
  const Case cases[] = {
      {"endless loop", "while (true) {}", {}, "<Limit> instruction budget exhausted"},
      {"endless loop inside try",
       "try { while (true) {} } catch (e) {}",
       {},
       "<Limit> instruction budget exhausted"},
      {"unbounded recursion",
       "function f() { return f() } f()",
       {},
       "<Limit> call depth limit exceeded"},
      {"recursion is not catchable",
       "function f() { return f() } try { f() } catch (e) { 1 }",
       {},
       "<Limit> call depth limit exceeded"},
      {"heap limit", "const a = []; while (true) a[a.length] = 'xxxxxxxxxxxxxxxxxxxxxxxx';",
       small_heap, "<Limit> heap limit exceeded"},
      {"allocation budget", "const keep = []; while (true) keep[keep.length] = {};",
       few_allocations, "<Limit> allocation budget exhausted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_source(c.source, with_limits(c.limits)).summary(), c.expected) << c.name;
  }
}

TEST(InterpreterLimits, CallDepthCountsTheRootFrame) {
  // With the default 256: the root frame and 255 nested calls fit, one more does not.
  const char* fits = "function f(n) { return n === 0 ? 'ok' : f(n - 1) } f(254)";
  const char* too_deep = "function f(n) { return n === 0 ? 'ok' : f(n - 1) } f(255)";
  EXPECT_EQ(run_source(fits).summary(), "ok");
  EXPECT_EQ(run_source(too_deep).summary(), "<Limit> call depth limit exceeded");
  runtime::RuntimeLimits no_frames;
  no_frames.call_depth_limit = 0;
  EXPECT_EQ(run_source("1", with_limits(no_frames)).summary(), "<Limit> call depth limit exceeded");
}

TEST(InterpreterLimits, CancelledTokenRefusesTheStart) {
  StartOptions options;
  options.cancellation = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(run_source("1", options).summary(), "<Limit> execution cancelled");
}

// The dispatch loop runs a frame's instructions in one call, but a cancellation requested while
// it runs hands the next instruction back to the driver, which reports it: one instruction per
// call while the token is set, the whole frame once it is clear.
TEST(InterpreterLimits, CancellationIsSeenBeforeEveryInstructionOfAFrame) {
  auto program = compile_or_fail("let a = 1; let b = a + 2; b * a");
  ASSERT_TRUE(program);
  auto whole = start_program(program);
  ASSERT_EQ(whole.summary(), "3");
  const std::uint64_t instructions = whole.runtime->instruction_counter;

  auto at_root = runtime_at_root(program);
  ASSERT_TRUE(at_root);
  Runtime& rt = *at_root;
  auto token = std::make_shared<std::atomic<bool>>(true);
  rt.cancellation = token;
  runtime::GcTrigger trigger;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    auto step = run_interpreter_loop(rt, program, trigger);
    ASSERT_TRUE(step.ok()) << step.error().message();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*step));
    EXPECT_EQ(rt.instruction_counter, n);
    ASSERT_EQ(rt.frames.size(), 1u);
    EXPECT_EQ(rt.frames.back().ip, n);
  }
  token->store(false);
  auto rest = run_interpreter_loop(rt, program, trigger);
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_TRUE(rt.frames.empty());
  EXPECT_EQ(rt.instruction_counter, instructions);
}

// The loop follows calls and returns itself: one call runs a program with calls to its end.
// Given a base depth, it hands back once the frames are down to it, before the caller's next
// instruction, and the rest of the run counts the same instructions.
TEST(InterpreterLimits, LoopFollowsCallsAndStopsAtItsBaseDepth) {
  auto program = compile_or_fail("function f(x) { return x + 1; } f(1) + f(2)");
  ASSERT_TRUE(program);
  auto whole = start_program(program);
  ASSERT_EQ(whole.summary(), "5");
  const std::uint64_t instructions = whole.runtime->instruction_counter;

  {
    auto at_root = runtime_at_root(program);
    ASSERT_TRUE(at_root);
    Runtime& rt = *at_root;
    runtime::GcTrigger trigger;
    auto step = run_interpreter_loop(rt, program, trigger);
    ASSERT_TRUE(step.ok()) << step.error().message();
    EXPECT_TRUE(rt.frames.empty());
    EXPECT_EQ(rt.instruction_counter, instructions);
    ASSERT_TRUE(rt.root_result.has_value());
    EXPECT_EQ(rt.root_result->as_number(), 5);
  }
  auto at_root = runtime_at_root(program);
  ASSERT_TRUE(at_root);
  Runtime& rt = *at_root;
  // One instruction per call while cancellation is requested, up to the first call's frame.
  auto token = std::make_shared<std::atomic<bool>>(true);
  rt.cancellation = token;
  runtime::GcTrigger trigger;
  while (rt.frames.size() == 1) {
    auto step = run_interpreter_loop(rt, program, trigger);
    ASSERT_TRUE(step.ok()) << step.error().message();
    ASSERT_FALSE(rt.frames.empty());
  }
  ASSERT_EQ(rt.frames.size(), 2u);
  const std::uint64_t root_ip = rt.frames.front().ip;
  token->store(false);
  auto callee = run_interpreter_loop(rt, program, trigger, 1);
  ASSERT_TRUE(callee.ok()) << callee.error().message();
  ASSERT_EQ(rt.frames.size(), 1u);
  EXPECT_EQ(rt.frames.back().ip, root_ip);
  EXPECT_FALSE(rt.frames.back().stack.empty());
  auto rest = run_interpreter_loop(rt, program, trigger);
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_TRUE(rt.frames.empty());
  EXPECT_EQ(rt.instruction_counter, instructions);
}

TEST(InterpreterLimits, ChargeInstructionBudget) {
  auto program = compile_or_fail("1");
  ASSERT_TRUE(program);
  runtime::RuntimeLimits limits;
  limits.instruction_budget = 10;
  auto run = start_program(program, with_limits(limits));
  Runtime& rt = *run.runtime;
  rt.instruction_counter = 8;
  EXPECT_TRUE(charge_instruction_budget(rt, 2).ok());
  auto over = charge_instruction_budget(rt, 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "instruction budget exhausted");
  EXPECT_EQ(rt.instruction_counter, 11u);
  rt.instruction_counter = UINT64_MAX - 1;
  EXPECT_FALSE(charge_instruction_budget(rt, 5).ok());
  EXPECT_EQ(rt.instruction_counter, UINT64_MAX - 1);
  rt.cancellation = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(charge_instruction_budget(rt, 0).ok());
  EXPECT_EQ(charge_instruction_budget(rt, 1).error().message(), "execution cancelled");
}

// Native routines that recurse over values or chains must fail, not overflow the native stack.
TEST(InterpreterLimits, NativeRecursionIsBounded) {
  if (runtime::collect_every_allocation_default()) {
    // 200,000 nested arrays and bound functions, each allocation followed by a collection
    // tracing all of them: quadratic, far too slow under the switch; the bound does not change.
    GTEST_SKIP() << "quadratic under QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION";
  }
  runtime::RuntimeLimits roomy;
  roomy.instruction_budget = 50'000'000;
  roomy.allocation_budget = 2'000'000;
  roomy.heap_limit_bytes = 512ull << 20;
  EXPECT_EQ(
      run_source("let a = []; for (let i = 0; i < 200000; i++) a = [a]; '' + a", with_limits(roomy))
          .summary(),
      "<Limit> call depth limit exceeded");
  EXPECT_EQ(run_source("let f = function () { return 'end' }; "
                       "for (let i = 0; i < 200000; i++) f = f.bind(null); f()",
                       with_limits(roomy))
                .summary(),
            "end");
  EXPECT_EQ(run_source("function f() { return 'called' } const c = f.call; "
                       "const args = []; for (let i = 0; i < 3000; i++) args[args.length] = c; "
                       "args[args.length] = f; c.apply(c, args)",
                       with_limits(roomy))
                .summary(),
            "called");
}

// Runs `body` on a thread of its own whose stack is `stack_bytes` long.
bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const bool started = pthread_create(
                           &thread, &attr,
                           [](void* task) -> void* {
                             (*static_cast<std::function<void()>*>(task))();
                             return nullptr;
                           },
                           &body) == 0;
  if (started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

// Nested native runs (callbacks, thenables, builtins calling builtins) end with the Limit error
// on a 1 MiB stack, whatever call_depth_limit allows, and each failed run leaves every level it
// entered: a later run nests as deep as before.
TEST(InterpreterLimits, NativeNestingIsBoundedByTheThreadStack) {
  runtime::RuntimeLimits deep_calls;
  deep_calls.call_depth_limit = 1'000'000;
  const std::vector<std::string> sources = {
      "function f(n) { return [n].map(f); } f(0)",
      "function c(a, b) { [2, 1].sort(c); return a - b; } [2, 1].sort(c)",
      "function make(n) { return { then(resolve) { resolve(n > 0 ? make(n - 1) : 0); } }; } "
      "Promise.resolve(make(20000))",
      "const f = () => 0; const a = []; const b = a.forEach.bind(a, f.call, f.apply); a.push(b); "
      "b()",
  };
  const char* nested_60 =
      "function f(n) { return n === 0 ? 0 : [n].map((m) => f(m - 1))[0] + 1; } f(60)";
  std::vector<std::string> endings;
  std::string after;
  ASSERT_TRUE(run_on_thread_with_stack(std::size_t{1} << 20, [&] {
    for (const auto& source : sources) {
      for (int round = 0; round < 2; ++round) {
        endings.push_back(run_source(source, with_limits(deep_calls)).summary());
      }
    }
    after = run_source(nested_60).summary();
  }));
  for (std::size_t i = 0; i < endings.size(); ++i) {
    EXPECT_EQ(endings[i], "<Limit> call depth limit exceeded") << sources[i / 2];
  }
  EXPECT_EQ(after, "60");
}

}  // namespace
}  // namespace quindle::vm
