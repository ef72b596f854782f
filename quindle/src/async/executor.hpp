// Setup callbacks: the executor of `new Promise` and the `then` of an adopted thenable run
// synchronously with the promise's two resolving functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::async {

/// The three TypeError texts of one kind of setup callback.
struct SetupTexts {
  std::string_view not_callable;
  std::string_view host_suspension;
  std::string_view must_be_synchronous;
};

/// Runs `callback` with `this_value` and the two resolving functions of `promise`; a script
/// error of the callback rejects the promise, other errors are returned.
base::Status run_promise_executor(runtime::Runtime& runtime, runtime::PromiseKey promise,
                                  const runtime::Value& callback, const runtime::Value& this_value,
                                  const std::vector<runtime::Value>& resolvers,
                                  const SetupTexts& texts);

/// `new Promise(executor)`.
base::Result<runtime::Value> construct_promise(runtime::Runtime& runtime,
                                               const std::vector<runtime::Value>& args);

}  // namespace quindle::async
