// The capability policy that a host applies to a run it resumes or restores.
#pragma once

#include <string>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

/// Refuses a run holding or waiting on a host capability outside `allowed`; the first check of
/// `validate_runtime_limits`.
base::Status check_snapshot_policy(const runtime::Runtime& runtime,
                                   const std::vector<std::string>& allowed);

}  // namespace quindle::vm
