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

/// Returned frames, kept whole with their lists emptied (operand stack, scope stack, handlers,
/// completions) but with their capacity, so that a call allocates none of them and a new frame
/// is made without clearing a fresh record. In memory only and never stored: a copied runtime
/// starts with none.
class FrameStoragePool {
 public:
  FrameStoragePool() = default;
  FrameStoragePool(const FrameStoragePool&) {}
  FrameStoragePool& operator=(const FrameStoragePool&) {
    frames_.clear();
    return *this;
  }
  FrameStoragePool(FrameStoragePool&&) noexcept = default;
  FrameStoragePool& operator=(FrameStoragePool&&) noexcept = default;

  /// Pushes a new frame on `frames`: every field at its default and every list empty.
  Frame& push(std::vector<Frame>& frames) {
    if (frames_.empty()) return frames.emplace_back();
    frames.push_back(std::move(frames_.back()));
    frames_.pop_back();
    return frames.back();
  }
  /// Removes the top frame of `frames`, keeping its lists unless enough frames are kept: at
  /// most as many as a deep call chain uses at once. A large list is let go.
  void pop(std::vector<Frame>& frames) {
    Frame& top = frames.back();
    if (frames_.size() < kMaxKept) {
      empty_list(top.scope_stack);
      empty_list(top.stack);
      empty_list(top.handlers);
      top.pending_exception.reset();
      empty_list(top.pending_completions);
      empty_list(top.active_finally);
      top.function_id = 0;
      top.ip = 0;
      top.env = EnvKey{};
      top.async_promise = PromiseKey{};
      top.returns_to_native = false;
      frames_.push_back(std::move(top));
    }
    frames.pop_back();
  }
  void clear() { frames_.clear(); }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kLargestKept = 256;
  template <class T>
  static void empty_list(std::vector<T>& list) {
    if (list.capacity() > kLargestKept) {
      list = std::vector<T>();
    } else {
      list.clear();
    }
  }
  std::vector<Frame> frames_;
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
