// Fuzz target: raw snapshot bytes as `resumeProgram` receives them, from nobody in particular.
//
// Whatever loads has passed the structural validation and the accounting: its dump loads again
// to the same bytes, and it answers the policy check and inspection and resumes under a small
// budget to an outcome or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "builtins/dispatch.hpp"
#include "snapshot/snapshot.hpp"

namespace snapshot = quindle::snapshot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (quindle::builtins::install_builtins(), true);
  (void)installed;
  auto loaded = snapshot::deserialize_snapshot({data, size});
  if (!loaded) return 0;
  auto bytes = snapshot::serialize_snapshot(*loaded);
  if (!bytes) std::abort();
  // Reading normalises (key versions, repeated names), so the input need not come back byte for
  // byte; the dump of a loaded run loads again and dumps the same bytes (the per-site counters
  // aside, whose order follows their hash table).
  auto again = snapshot::deserialize_snapshot(*bytes);
  if (!again) std::abort();
  if (loaded->collection_call_sites.size() < 2 &&
      snapshot::serialize_snapshot(*again).value() != *bytes) {
    std::abort();
  }
  quindle::vm::ResumePolicy policy;
  policy.capabilities = {"lookup", "note", "console.log"};
  policy.limits.instruction_budget = 20'000;
  policy.limits.heap_limit_bytes = 1u << 24;
  (void)snapshot::inspect_loaded_snapshot(*loaded, policy);
  quindle::vm::ResumeOptions options;
  options.policy = policy;
  (void)snapshot::resume_loaded_runtime(
      std::move(*loaded), quindle::async::HostValueAnswer{quindle::runtime::Value::number(1)},
      options);
  return 0;
}
