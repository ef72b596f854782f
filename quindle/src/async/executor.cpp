// The Promise constructor and the routine that runs setup callbacks.
#include "async/executor.hpp"

#include "async/promises.hpp"
#include "bytecode/program.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/native_nesting.hpp"

namespace quindle::async {

namespace {

using runtime::Value;

const SetupTexts kConstructorTexts{
    "TypeError: Promise constructor expects a callable executor",
    "TypeError: Promise executors do not support synchronous host suspensions",
    "TypeError: Promise executors must be synchronous in the supported surface",
};

// A host function only returns a value or asks to stop the run; a frame is guarded all the same.
constexpr std::string_view kSetupPushedFrame = "promise setup callback unexpectedly pushed a frame";

// Runs a closure callback as a frame whose async promise is a private completion promise, and
// rejects `promise` when the callback threw.
base::Status run_closure_callback(runtime::Runtime& runtime, runtime::PromiseKey promise,
                                  const Value& callback, const Value& this_value,
                                  const std::vector<Value>& resolvers, const SetupTexts& texts) {
  const auto* closure = runtime.closures.get(callback.as_closure());
  if (closure == nullptr) return base::runtime_error("closure not found");
  const runtime::EnvKey parent = closure->env;
  const std::uint64_t function_id = closure->function_id;
  Value captured_this = closure->captured_this;
  if (!runtime.program || function_id >= runtime.program->functions.size()) {
    return base::runtime_error("function not found");
  }
  const auto& function = runtime.program->functions[function_id];
  if (function.is_async) {
    return reject_with_callback_error(runtime, promise,
                                      base::runtime_error(texts.must_be_synchronous));
  }
  Value receiver = function.is_arrow ? std::move(captured_this) : this_value;
  runtime::NativeRootScope roots(runtime);
  roots.hold(promise);
  roots.hold(receiver);
  const std::uint64_t base = runtime.frames.size();
  runtime::PromiseKey completion;
  if (auto entered =
          vm::try_enter_closure_with_promise(runtime, callback.as_closure(), receiver, resolvers)) {
    // Entered in one step, nothing collected: the environment and the completion promise are
    // held from here as the steps below hold them.
    completion = *entered;
    roots.hold(runtime.frames.back().env);
    roots.hold(completion);
  } else {
    auto env = runtime::allocate_environment(runtime, parent);
    QUINDLE_TRY(env);
    roots.hold(*env);
    auto made = runtime::allocate_promise(runtime, runtime::PromisePending{});
    QUINDLE_TRY(made);
    completion = *made;
    roots.hold(completion);
    QUINDLE_TRY(vm::push_call_frame(runtime, function_id, *env, resolvers, std::move(receiver),
                                    completion));
  }
  runtime.frames.back().runs_setup_callback = true;
  base::Status ran = vm::run_nested_callback(runtime, base, std::string(texts.host_suspension));
  if (!ran) {
    if (runtime.frames.size() > base) {
      runtime.frames.erase(runtime.frames.begin() + static_cast<std::ptrdiff_t>(base),
                           runtime.frames.end());
    }
    runtime.suspended_host_call.reset();
    runtime.pending_resume_behavior = 0;
    return reject_with_callback_error(runtime, promise, std::move(ran).error());
  }
  auto state = promise_state(runtime, completion);
  QUINDLE_TRY(state);
  if (*state && std::holds_alternative<runtime::PromiseRejection>(**state)) {
    base::Status settled = settle_promise(runtime, promise, std::move(**state));
    if (!settled) return reject_with_callback_error(runtime, promise, std::move(settled).error());
  }
  return base::Status();
}

}  // namespace

base::Status run_promise_executor(runtime::Runtime& runtime, runtime::PromiseKey promise,
                                  const Value& callback, const Value& this_value,
                                  const std::vector<Value>& resolvers, const SetupTexts& texts) {
  if (callback.is_closure()) {
    return run_closure_callback(runtime, promise, callback, this_value, resolvers, texts);
  }
  // A builtin called here may adopt a thenable in turn, with no frame between the levels: it
  // runs under the nesting guard.
  vm::NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  runtime::NativeRootScope roots(runtime);
  roots.hold(promise);
  if (callback.is_builtin()) {
    // Every identity goes to the dispatcher, call, apply and bind included: their arm refuses
    // them, and the refusal rejects the promise.
    auto value = vm::call_builtin_value(runtime, callback, this_value, resolvers);
    if (!value) return reject_with_callback_error(runtime, promise, std::move(value).error());
    return base::Status();
  }
  if (!callback.is_host_function()) {
    return reject_with_callback_error(runtime, promise, base::runtime_error(texts.not_callable));
  }
  // Outside async code the host call would stop the run in the middle of the setup.
  if (!vm::async_function_active(runtime)) {
    return reject_with_callback_error(runtime, promise, base::runtime_error(texts.host_suspension));
  }
  auto outcome = vm::call_value(runtime, callback, this_value, resolvers);
  if (!outcome) return reject_with_callback_error(runtime, promise, std::move(outcome).error());
  if (std::holds_alternative<vm::HostSuspendedCall>(*outcome)) {
    return reject_with_callback_error(runtime, promise, base::runtime_error(texts.host_suspension));
  }
  if (std::holds_alternative<vm::FramePushedCall>(*outcome)) {
    return reject_with_callback_error(runtime, promise, base::runtime_error(kSetupPushedFrame));
  }
  return base::Status();
}

base::Result<Value> construct_promise(runtime::Runtime& runtime, const std::vector<Value>& args) {
  // A bound function object is no executor.
  if (args.empty() ||
      !(args[0].is_closure() || args[0].is_builtin() || args[0].is_host_function())) {
    return base::runtime_error(kConstructorTexts.not_callable);
  }
  runtime::NativeRootScope roots(runtime);
  roots.hold(args[0]);
  auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(promise);
  roots.hold(*promise);
  std::vector<Value> resolvers{
      Value::builtin(runtime::BuiltinFunctionId::PromiseResolveFunction, *promise),
      Value::builtin(runtime::BuiltinFunctionId::PromiseRejectFunction, *promise)};
  QUINDLE_TRY(run_promise_executor(runtime, *promise, args[0], Value::undefined(), resolvers,
                                   kConstructorTexts));
  return Value::promise(*promise);
}

}  // namespace quindle::async
