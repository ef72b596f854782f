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

/// Emptied lists of one element type, kept with their capacity for reuse.
template <class T>
class SpareLists {
 public:
  /// Moves a kept list into `list` (which is empty), if there is one.
  void take(std::vector<T>& list) {
    if (lists_.empty()) return;
    list = std::move(lists_.back());
    lists_.pop_back();
  }
  /// Keeps `list`, emptied, unless it never allocated, is large, or enough are kept: at most as
  /// many as a deep call chain uses at once, each small.
  void give(std::vector<T>& list) {
    if (list.capacity() == 0 || list.capacity() > kLargestKept || lists_.size() >= kMaxKept) {
      return;
    }
    list.clear();
    lists_.push_back(std::move(list));
  }
  void clear() { lists_.clear(); }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kLargestKept = 256;
  std::vector<std::vector<T>> lists_;
};

/// The lists of returned frames (operand stack, scope stack, handlers, completions), kept empty
/// with their capacity so that a call allocates none of them. In memory only and never stored: a
/// copied runtime starts with none.
class FrameStoragePool {
 public:
  FrameStoragePool() = default;
  FrameStoragePool(const FrameStoragePool&) {}
  FrameStoragePool& operator=(const FrameStoragePool&) {
    stacks_.clear();
    scope_stacks_.clear();
    handlers_.clear();
    completions_.clear();
    finally_states_.clear();
    return *this;
  }
  FrameStoragePool(FrameStoragePool&&) noexcept = default;
  FrameStoragePool& operator=(FrameStoragePool&&) noexcept = default;

  /// Gives a new frame (whose lists are empty) the kept lists.
  void fill(Frame& frame) {
    stacks_.take(frame.stack);
    scope_stacks_.take(frame.scope_stack);
    handlers_.take(frame.handlers);
    completions_.take(frame.pending_completions);
    finally_states_.take(frame.active_finally);
  }
  /// Keeps a returned frame's lists.
  void keep(Frame& frame) {
    stacks_.give(frame.stack);
    scope_stacks_.give(frame.scope_stack);
    handlers_.give(frame.handlers);
    completions_.give(frame.pending_completions);
    finally_states_.give(frame.active_finally);
  }

 private:
  SpareLists<Value> stacks_;
  SpareLists<EnvKey> scope_stacks_;
  SpareLists<ExceptionHandler> handlers_;
  SpareLists<CompletionRecord> completions_;
  SpareLists<ActiveFinallyState> finally_states_;
};

/// How a call binds the parameters of each function of the runtime's program, learned at its
/// first call: Positional when they are plain, distinct, visible names (each bound by position
/// to its argument), General otherwise. In memory only and never stored: a copied runtime
/// starts with none, and a change of program forgets them.
class ParameterPlans {
 public:
  enum class Kind : std::uint8_t { Unknown, Positional, General };

  ParameterPlans() = default;
  ParameterPlans(const ParameterPlans&) {}
  ParameterPlans& operator=(const ParameterPlans&) {
    kinds_.clear();
    program_ = nullptr;
    return *this;
  }
  ParameterPlans(ParameterPlans&&) noexcept = default;
  ParameterPlans& operator=(ParameterPlans&&) noexcept = default;

  /// The plan of a function of `program`; Unknown until set.
  Kind get(const void* program, std::size_t function_id) const {
    if (program != program_ || function_id >= kinds_.size()) return Kind::Unknown;
    return kinds_[function_id];
  }
  void set(const void* program, std::size_t function_id, std::size_t function_count, Kind kind) {
    if (program != program_) {
      kinds_.clear();
      program_ = program;
    }
    if (kinds_.size() < function_count) kinds_.resize(function_count, Kind::Unknown);
    if (function_id < kinds_.size()) kinds_[function_id] = kind;
  }

 private:
  const void* program_ = nullptr;
  std::vector<Kind> kinds_;
};

}  // namespace quindle::runtime
