// The native stack left to the running thread. Nested native runs, and the recursive walks
// that no other bound keeps shallow enough, check it before they go one level deeper, so that a
// script cannot reach the end of the host's stack, however small the host made it.
//
// Invariants:
// - The thread's stack bounds are read once per thread, on the first check; where they cannot
//   be read, every check passes (the callers' own depth bounds then hold alone).
// - A check is one compare of an address in the caller's frame (the check is inlined) with the
//   lowest address from which the caller may go deeper: the stack's low end plus
//   `kNativeStackReserve`.
#pragma once

#include <cstdint>

namespace quindle::base {

/// Stack that must be left below a caller going deeper: room for one nested interpreter run and
/// the deepest bounded native work under it (value conversions, pattern compilation, big-number
/// arithmetic), with margin for a 1 MiB thread stack.
inline constexpr std::uintptr_t kNativeStackReserve = 256 * 1024;

namespace native_stack_detail {
/// The lowest address from which a caller may go deeper: 0 until read, 1 when the bounds cannot
/// be read. The stack grows down on every platform the engine is built for.
inline constinit thread_local std::uintptr_t t_stack_floor = 0;
/// Reads this thread's bounds into t_stack_floor and returns it.
[[gnu::noinline, gnu::cold]] std::uintptr_t find_stack_floor();
/// An address in the caller's frame: a local of the function the check is inlined into, which
/// costs no frame of its own.
[[gnu::always_inline]] inline std::uintptr_t caller_stack_address() {
  char probe;
  return reinterpret_cast<std::uintptr_t>(&probe);
}
}  // namespace native_stack_detail

/// Whether at least `kNativeStackReserve` bytes of this thread's stack are left below the
/// caller. Inline: every callback a builtin runs passes it.
[[gnu::always_inline]] inline bool native_stack_room_left() {
  std::uintptr_t floor = native_stack_detail::t_stack_floor;
  if (floor == 0) [[unlikely]]
    floor = native_stack_detail::find_stack_floor();
  return native_stack_detail::caller_stack_address() >= floor;
}

}  // namespace quindle::base
