// The native stack check: the thread's stack bounds, read once per thread.
#include "base/native_stack.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quindle::base {

namespace {

// The lowest address from which a caller may go deeper: 0 until read, 1 when the bounds cannot
// be read. The stack grows down on every platform the engine is built for.
constinit thread_local std::uintptr_t t_stack_floor = 0;

[[gnu::always_inline]] inline std::uintptr_t frame_address() {
#if defined(_MSC_VER) && !defined(__clang__)
  return reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// The low end of this thread's stack, or 0 when it cannot be read.
std::uintptr_t read_stack_low() {
#if defined(_WIN32)
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::uintptr_t>(low);
#elif defined(__APPLE__)
  pthread_t self = pthread_self();
  const auto high = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(self));
  const std::size_t size = pthread_get_stacksize_np(self);
  return high > size ? high - size : 0;
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int read = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return read == 0 ? reinterpret_cast<std::uintptr_t>(low) : 0;
#endif
}

[[gnu::noinline, gnu::cold]] std::uintptr_t find_stack_floor() {
  const std::uintptr_t low = read_stack_low();
  // A bound that cannot be read, or lies implausibly (not below the running frame), leaves the
  // callers' depth bounds alone in force.
  std::uintptr_t floor = 1;
  if (low != 0 && low < frame_address()) floor = low + kNativeStackReserve;
  t_stack_floor = floor;
  return floor;
}

}  // namespace

bool native_stack_room_left() {
  std::uintptr_t floor = t_stack_floor;
  if (floor == 0) [[unlikely]]
    floor = find_stack_floor();
  return frame_address() >= floor;
}

}  // namespace quindle::base
