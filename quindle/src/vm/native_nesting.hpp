// The guard that every nested native run passes: a builtin calling script code or another
// builtin from native code (array callbacks, sort comparators, replacement callbacks, Map and
// Set forEach, Array.from), a promise executor, and the `then` of a thenable adopted
// synchronously. Each such run keeps a native interpreter loop (several kilobytes of native
// stack) under the one that called it, so its depth is bounded here, by a count and by the
// thread's own stack, whatever `call_depth_limit` the host chose.
//
// Invariants:
// - The depth counts the guards entered on this thread and not yet left (one runtime runs on
//   one thread at a time, and a nested run never leaves its thread).
// - A guard fails with the Limit error "call depth limit exceeded" when entering it would pass
//   `kNativeRunDepthLimit`, or when less than `base::kNativeStackReserve` bytes of the thread's
//   stack are left below its caller (`base::native_stack_room_left`).
// - Entering costs a counter compare and a stack-address compare; a guard leaves its level when
//   it is destroyed, by return or by unwinding.
#pragma once

#include <cstdint>

#include "base/engine_error.hpp"
#include "base/native_stack.hpp"

namespace quindle::vm {

/// Deepest nesting of native runs on one thread.
inline constexpr std::uint32_t kNativeRunDepthLimit = 512;

namespace detail {
/// The guards entered on this thread and not yet left.
inline constinit thread_local std::uint32_t t_native_run_depth = 0;
}  // namespace detail

class NativeRunGuard {
 public:
  NativeRunGuard() = default;
  NativeRunGuard(const NativeRunGuard&) = delete;
  NativeRunGuard& operator=(const NativeRunGuard&) = delete;
  ~NativeRunGuard() {
    if (entered_) --detail::t_native_run_depth;
  }

  /// Enters one level of native nesting, or fails with "call depth limit exceeded". Inline:
  /// every callback a builtin runs passes it.
  [[nodiscard]] base::Status enter() {
    std::uint32_t& depth = detail::t_native_run_depth;
    if (depth >= kNativeRunDepthLimit || !base::native_stack_room_left()) [[unlikely]] {
      return refused();
    }
    ++depth;
    entered_ = true;
    return base::Status();
  }
  /// enter() for a caller that enters from one place again and again (a builtin's loop of
  /// callback calls), with `passed_at` the lowest address of that caller's frame at which the
  /// stack check passed before (UINTPTR_MAX at first). From a frame at that address or above,
  /// the check would pass again (the thread's bounds stay as they were read, and the check's
  /// own frame lies the same distance below its caller's), so only the count is tested there.
  /// Inlined into that caller, whose frame it measures.
  [[gnu::always_inline, nodiscard]] base::Status enter_again(std::uintptr_t& passed_at) {
    std::uint32_t& depth = detail::t_native_run_depth;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (depth >= kNativeRunDepthLimit) [[unlikely]] {
      return refused();
    }
    if (here < passed_at) [[unlikely]] {
      if (!base::native_stack_room_left()) return refused();
      passed_at = here;
    }
    ++depth;
    entered_ = true;
    return base::Status();
  }

 private:
  [[gnu::cold]] static base::EngineError refused();

  bool entered_ = false;
};

}  // namespace quindle::vm
