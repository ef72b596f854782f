// A failed allocation inside a run. The heap accounting bounds what a run holds, but the host's
// allocator may refuse memory first (a heap limit above what the process can get, or memory
// the host itself holds): the allocation then throws, and the entries of a run (start, resume
// and their preparation) end the run there with the heap-limit error, as a charge that does not
// fit would. Every value and record is built so that an exception leaves nothing half made:
// what the unwinding drops is whole, and the stopped runtime can be destroyed.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

/// The heap-limit error of a failed allocation, with the traceback of the frames left in
/// `runtime` (when given) where one can be made.
base::EngineError allocation_failure_error(const runtime::Runtime* runtime);

/// Runs one entry of a run; an allocation that fails inside it ends it with
/// `allocation_failure_error`. A size beyond the allocator's range (`std::length_error` of a
/// text or list grown past its largest size) is a failed allocation too.
template <class Entry>
auto ending_failed_allocation(const runtime::Runtime* runtime, Entry&& entry)
    -> decltype(std::forward<Entry>(entry)()) {
  try {
    return std::forward<Entry>(entry)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return allocation_failure_error(runtime);
}

}  // namespace quindle::vm
