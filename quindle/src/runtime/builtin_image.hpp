// The builtin runtime image: the heap of built-in objects that every run
// starts from (globals environment, global object with its 26 properties,
// the four namespace objects, one prototype object per constructor), built
// once per process and copied into each runtime with every key unchanged.
//
// The image holds no String, HostFunction or BigInt values, so a copy shares
// no reference-counted storage with the image or with other runs; the image
// is read-only after its one-time build and runs on any thread copy it
// without locks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

struct BuiltinRuntimeImage {
  HeapTables tables;
  std::vector<std::pair<BuiltinFunctionId, ObjectKey>> builtin_prototypes;
  std::vector<std::pair<BuiltinIdentity, ObjectKey>> builtin_function_objects;
  OrderedMap<ObjectKey> host_function_objects;
  EnvKey globals;
  std::uint64_t heap_bytes_in_use = 0;
  std::uint64_t live_allocations = 0;
};

/// The process-wide image, built on the first call (concurrent first callers
/// wait for one build). A failed build stops the process.
const BuiltinRuntimeImage& builtin_runtime_image();
/// Builds a new image under the default limits.
base::Result<BuiltinRuntimeImage> build_runtime_image();
/// Fills a runtime whose globals environment exists with the globals.
base::Status install_global_bindings(Runtime& runtime);
/// Checks the image against the runtime's limits ("heap limit exceeded",
/// "allocation budget exhausted") and copies its tables, maps, globals and
/// totals into the runtime.
base::Status copy_image_into_runtime(const BuiltinRuntimeImage& image, Runtime& runtime);

}  // namespace quindle::runtime
