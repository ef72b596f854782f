// The nested-run guard's refusal; the guard itself is inline in the header.
#include "vm/native_nesting.hpp"

namespace quindle::vm {

namespace {

constexpr std::string_view kCallDepthExceeded = "call depth limit exceeded";

}  // namespace

base::EngineError NativeRunGuard::refused() { return base::limit_error(kCallDepthExceeded); }

}  // namespace quindle::vm
