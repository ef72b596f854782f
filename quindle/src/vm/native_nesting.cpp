// The nested-run guard: a per-thread depth and the native stack check.
#include "vm/native_nesting.hpp"

#include "base/native_stack.hpp"

namespace quindle::vm {

namespace {

constexpr std::string_view kCallDepthExceeded = "call depth limit exceeded";

constinit thread_local std::uint32_t t_native_run_depth = 0;

}  // namespace

base::Status NativeRunGuard::enter() {
  std::uint32_t& depth = t_native_run_depth;
  if (depth >= kNativeRunDepthLimit || !base::native_stack_room_left()) {
    return base::limit_error(kCallDepthExceeded);
  }
  ++depth;
  entered_ = true;
  return base::Status();
}

NativeRunGuard::~NativeRunGuard() {
  if (entered_) --t_native_run_depth;
}

}  // namespace quindle::vm
