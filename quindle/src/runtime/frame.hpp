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

/// Operand stacks of returned frames, kept empty with their capacity so that a call does not
/// allocate one. In memory only and never stored: a copied runtime starts with none.
class OperandStackPool {
 public:
  OperandStackPool() = default;
  OperandStackPool(const OperandStackPool&) {}
  OperandStackPool& operator=(const OperandStackPool&) {
    stacks_.clear();
    return *this;
  }
  OperandStackPool(OperandStackPool&&) noexcept = default;
  OperandStackPool& operator=(OperandStackPool&&) noexcept = default;

  /// An empty stack, with room when one was kept.
  std::vector<Value> take() {
    if (stacks_.empty()) return {};
    std::vector<Value> stack = std::move(stacks_.back());
    stacks_.pop_back();
    return stack;
  }
  /// Keeps a returned frame's stack (emptied) unless the pool is full or the stack is large:
  /// the pool holds at most as many stacks as a deep call chain uses at once, each small.
  void give(std::vector<Value>&& stack) {
    if (stack.capacity() == 0 || stack.capacity() > kLargestKept || stacks_.size() >= kMaxKept) {
      return;
    }
    stack.clear();
    stacks_.push_back(std::move(stack));
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kLargestKept = 256;
  std::vector<std::vector<Value>> stacks_;
};

}  // namespace quindle::runtime
