// The activation record of a compiled function and the records it holds.
//
// The interpreter owns what frames mean; these are the data records that the
// runtime stores (frame list, async continuations) and the collector traces.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "runtime/heap_key.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

/// A try handler pushed by PushHandler.
struct ExceptionHandler {
  std::optional<std::uint64_t> catch_target;
  std::optional<std::uint64_t> finally_target;
  EnvKey env;
  std::uint64_t scope_stack_len = 0;
  std::uint64_t stack_len = 0;
};

/// A completion waiting for finally blocks: variants Jump, Return, Throw.
struct JumpCompletion {
  std::uint64_t target = 0;
  std::uint64_t target_handler_depth = 0;
  std::uint64_t target_scope_depth = 0;
};
struct ReturnCompletion {
  Value value;
};
struct ThrowCompletion {
  Value value;
};
using CompletionRecord = std::variant<JumpCompletion, ReturnCompletion, ThrowCompletion>;

/// A finally block now running.
struct ActiveFinallyState {
  std::uint64_t completion_index = 0;
  std::uint64_t exit = 0;
};

/// One activation. Fields in stored order; `returns_to_native` is never stored.
struct Frame {
  std::uint64_t function_id = 0;
  std::uint64_t ip = 0;
  EnvKey env;
  std::vector<EnvKey> scope_stack;
  std::vector<Value> stack;
  std::vector<ExceptionHandler> handlers;
  std::optional<Value> pending_exception;
  std::vector<CompletionRecord> pending_completions;
  std::vector<ActiveFinallyState> active_finally;
  PromiseKey async_promise;  // absent: version 0
  bool returns_to_native = false;
};

}  // namespace quindle::runtime
