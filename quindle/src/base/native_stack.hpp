// The native stack left to the running thread. Nested native runs, and the recursive walks
// that no other bound keeps shallow enough, check it before they go one level deeper, so that a
// script cannot reach the end of the host's stack, however small the host made it.
//
// Invariants:
// - The thread's stack bounds are read once per thread, on the first check; where they cannot
//   be read, every check passes (the callers' own depth bounds then hold alone).
// - A check is one compare of the running frame's address with the lowest address from which
//   the caller may go deeper: the stack's low end plus `kNativeStackReserve`.
#pragma once

#include <cstdint>

namespace quindle::base {

/// Stack that must be left below a caller going deeper: room for one nested interpreter run and
/// the deepest bounded native work under it (value conversions, pattern compilation, big-number
/// arithmetic), with margin for a 1 MiB thread stack.
inline constexpr std::uintptr_t kNativeStackReserve = 256 * 1024;

/// Whether at least `kNativeStackReserve` bytes of this thread's stack are left below the
/// caller.
bool native_stack_room_left();

}  // namespace quindle::base
