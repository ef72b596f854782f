// Host capability calls: a call outside async code stops the run with the whole runtime, and
// a script callback run from native code refuses the stop and leaves the run intact.
#include <gtest/gtest.h>

#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
namespace {

using testing::run_source;

StartOptions with_capability(const char* name) {
  StartOptions options;
  options.capabilities.push_back(name);
  return options;
}

TEST(InterpreterHostCalls, CallOutsideAsyncCodeStopsTheRun) {
  auto run = run_source("let before = 1;\ncap(1, 'a');\nbefore + 1", with_capability("cap"));
  ASSERT_TRUE(run.outcome && run.outcome->ok()) << run.summary();
  auto* suspended = std::get_if<SuspendedOutcome>(&run.outcome->value());
  ASSERT_NE(suspended, nullptr);
  const SuspendedExecution& execution = *suspended->execution;
  EXPECT_EQ(execution.capability, "cap");
  ASSERT_EQ(execution.args.size(), 2u);
  EXPECT_EQ(execution.args[0].as_number().finite, 1);
  EXPECT_EQ(execution.args[1].as_string(), "a");
  // The stopped runtime holds the calling frame, its ip just after the Call.
  const Runtime& stopped = execution.runtime;
  ASSERT_EQ(stopped.frames.size(), 1u);
  const auto& code = stopped.program->functions[stopped.frames.back().function_id].code;
  ASSERT_GT(stopped.frames.back().ip, 0u);
  EXPECT_TRUE(code[stopped.frames.back().ip - 1].is<bytecode::ins::Call>());
  ASSERT_TRUE(stopped.suspended_host_call.has_value());
  EXPECT_EQ(stopped.suspended_host_call->capability, "cap");
  EXPECT_EQ(stopped.pending_resume_behavior, 0);
  // The place where it ran keeps an empty runtime with a different nonce.
  EXPECT_TRUE(run.runtime->frames.empty());
  EXPECT_NE(run.runtime->snapshot_nonce, stopped.snapshot_nonce);
}

// The console capabilities resume with undefined whatever the host answers; the mark is set
// when the run stops on one of them. The capability is reached through its global-object
// property here, so that the test does not depend on how `console.log` member reads resolve.
TEST(InterpreterHostCalls, ConsoleCallsMarkTheResumeBehaviour) {
  const struct {
    const char* capability;
    const char* source;
    int expected;
  } cases[] = {
      {"console.log", "globalThis['console.log']('x')", 1},
      {"console.warn", "globalThis['console.warn']('x')", 1},
      {"console.error", "globalThis['console.error']('x')", 1},
      {"console.info", "globalThis['console.info']('x')", 0},
  };
  for (const auto& c : cases) {
    auto run = run_source(c.source, with_capability(c.capability));
    ASSERT_TRUE(run.outcome && run.outcome->ok()) << c.capability << ": " << run.summary();
    auto* suspended = std::get_if<SuspendedOutcome>(&run.outcome->value());
    ASSERT_NE(suspended, nullptr) << c.capability;
    const Runtime& stopped = suspended->execution->runtime;
    EXPECT_EQ(stopped.pending_resume_behavior, c.expected) << c.capability;
    ASSERT_TRUE(stopped.suspended_host_call.has_value());
    EXPECT_EQ(stopped.suspended_host_call->resume_behavior, c.expected) << c.capability;
  }
}

constexpr const char* kSuspensionMessage =
    "TypeError: array callback helpers do not support synchronous host suspensions";

// A stand-in for the array builtins: `each(array, callback)` runs the callback per element.
Result<Value> test_dispatcher(Runtime& runtime, const Value& callee, Value,
                              std::span<const Value> args) {
  if (callee.builtin_id() != runtime::BuiltinFunctionId::ArrayForEach || args.size() < 2 ||
      !args[0].is_array()) {
    return runtime_error("TypeError: unexpected builtin in this test");
  }
  CallbackRunOptions options{"TypeError: array callback is not callable", kSuspensionMessage,
                             "synchronous array callback did not settle", true, true};
  runtime::NativeRootScope roots(runtime);
  roots.hold(args[0]);
  roots.hold(args[1]);
  for (std::size_t i = 0;; ++i) {
    const auto* array = runtime.arrays.get(args[0].as_array());
    if (array == nullptr) return runtime_error("array missing");
    if (i >= array->elements.size()) break;
    Value element = array->elements[i].value_or_undefined();
    auto result =
        call_callable_from_native(runtime, args[1], Value::undefined(), {element}, options);
    QUINDLE_TRY(result);
  }
  return Value::undefined();
}

struct DispatcherScope {
  DispatcherScope() : previous_(set_builtin_dispatcher(test_dispatcher)) {}
  ~DispatcherScope() { set_builtin_dispatcher(previous_); }
  BuiltinDispatcher previous_;
};

StartOptions with_each() {
  StartOptions options = with_capability("cap");
  options.inputs.emplace_back("each", Value::builtin(runtime::BuiltinFunctionId::ArrayForEach));
  return options;
}

TEST(InterpreterHostCalls, NestedCallbacksRunToCompletion) {
  DispatcherScope dispatcher;
  struct Case {
    const char* name;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"callback results", "let s = 0; each([1, 2, 3], x => { s += x }); s", "6"},
      {"callback throw reaches the caller's catch",
       "let r; try { each([1], () => { throw 'boom' }) } catch (e) { r = e } r", "boom"},
      {"uncaught callback throw ends the run", "each([1], () => { throw 'boom' })",
       "<Runtime> boom"},
      // A refused host call inside a callback must drop the callback's frames, so every
      // element is still visited and the script's catch sees the refusal.
      {"refused host call inside the callback visits every element",
       "let n = 0; each([1, 2, 3], x => { try { cap() } catch (e) { n++ } }); n", "3"},
      {"refused host call inside a nested function of the callback",
       "let n = 0; function deeper() { cap() } "
       "each([1, 2, 3], x => { try { deeper() } catch (e) { n++ } }); n",
       "3"},
      {"refusal uncaught in the callback reaches the caller",
       "let r; try { each([1, 2], x => cap()) } catch (e) { r = e.message } r",
       "array callback helpers do not support synchronous host suspensions"},
      {"host function as the callback", "let r; try { each([1], cap) } catch (e) { r = e.name } r",
       "TypeError"},
      {"not callable", "let r; try { each([1], 5) } catch (e) { r = e.message } r",
       "array callback is not callable"},
  };
  for (const auto& c : cases) {
    auto run = run_source(c.source, with_each());
    EXPECT_EQ(run.summary(), c.expected) << c.name;
    if (run.runtime && run.completed()) {
      EXPECT_FALSE(run.runtime->pending_callback_exception.has_value()) << c.name;
      EXPECT_FALSE(run.runtime->suspended_host_call.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quindle::vm
