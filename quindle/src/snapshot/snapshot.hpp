// Snapshot bytes of a suspended run, and the entry sequences through which the addon inspects,
// starts and resumes runs.
//
// Two formats, both with version word 2:
// - raw snapshot bytes: the version, then the whole runtime record, its program included;
// - detached snapshot bytes: the version, the program's 32-byte identity (SHA-256 of its program
//   bytes), then the runtime record without the program. Reading needs the very same program.
//
// Reading trusts nothing: the bytes are decoded with bounded reads, version-checked, the runtime
// is validated reference by reference (`validate_restored_runtime`), its heap accounting is
// recomputed against its own limits, and it comes back marked as needing host policy: it cannot
// be resumed before `validate_loaded_snapshot` (or a resume with a policy) has applied the
// host's allowed capabilities and limits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "async/driver.hpp"
#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_metrics.hpp"
#include "runtime/structured_value.hpp"
#include "vm/interpreter.hpp"

namespace quindle::snapshot {

/// The version word of raw and detached snapshot bytes.
inline constexpr uint32_t kSnapshotFormatVersion = 2;

/// The SHA-256 digest of a program's bytes (version word included).
using ProgramIdentity = std::array<uint8_t, 32>;

// ---- Bytes ----

/// The version word and the runtime's 24 stored fields, program first.
base::Result<std::vector<uint8_t>> serialize_snapshot(const runtime::Runtime& runtime);
/// Decodes, version-checks, validates and re-accounts raw snapshot bytes; the runtime comes back
/// needing host policy.
base::Result<runtime::Runtime> deserialize_snapshot(std::span<const uint8_t> bytes);

base::Result<ProgramIdentity> compute_program_identity(const bytecode::BytecodeProgram& program);
/// The version word, the program's identity and the runtime's stored fields after the program.
base::Result<std::vector<uint8_t>> serialize_detached_snapshot(const runtime::Runtime& runtime);
/// Reads detached snapshot bytes and joins them with `program`, which must have the identity
/// the bytes name.
base::Result<runtime::Runtime> deserialize_detached_snapshot(std::span<const uint8_t> bytes,
                                                             bytecode::ProgramRef program);

// ---- Checks ----

/// The structural check of a decoded runtime: every key live, every function and code position
/// in range, promise and queue links sound. Pure read; the first failure wins.
base::Status validate_restored_runtime(const runtime::Runtime& runtime);

/// Refuses a run holding or waiting on a host capability outside `allowed`.
base::Status check_snapshot_policy(const runtime::Runtime& runtime,
                                   const std::vector<std::string>& allowed);

// ---- Entry sequences ----

/// The suspended call of a run and the run's metrics.
struct SnapshotInspection {
  std::string capability;
  std::vector<runtime::StructuredValue> args;
  runtime::RuntimeMetrics metrics;
};

/// A run's outcome with the metrics that the handle-based sequences return.
struct ProfiledOutcome {
  vm::ExecutionOutcome outcome;
  runtime::RuntimeMetrics metrics;
};

/// Applies the host policy to a restored runtime: the capability check, then the policy's
/// limits (`vm::validate_runtime_limits`), which clears the needs-host-policy mark.
base::Status validate_loaded_snapshot(runtime::Runtime& runtime, const vm::ResumePolicy& policy);
/// `validate_loaded_snapshot`, then `inspect_suspended_runtime`.
base::Result<SnapshotInspection> inspect_loaded_snapshot(runtime::Runtime& runtime,
                                                         const vm::ResumePolicy& policy);
/// The suspended call and the metrics; fails when the run is not suspended on a host call.
base::Result<SnapshotInspection> inspect_suspended_runtime(const runtime::Runtime& runtime);
/// Resumes a runtime read from bytes with profiling off; needs a policy unless one was applied.
base::Result<vm::ExecutionOutcome> resume_loaded_runtime(runtime::Runtime runtime,
                                                         async::HostAnswer answer,
                                                         const vm::ResumeOptions& options);
/// Resumes a runtime held under a handle with profiling on and returns the run's metrics.
base::Result<ProfiledOutcome> resume_snapshot_handle_runtime(runtime::Runtime runtime,
                                                             async::HostAnswer answer,
                                                             const vm::ResumeOptions& options);
/// Instantiates and starts a program with profiling off.
base::Result<vm::ExecutionOutcome> start_program_raw(bytecode::ProgramRef program,
                                                     const vm::StartOptions& options);
/// Instantiates and starts a program with profiling on and returns the run's metrics.
base::Result<ProfiledOutcome> start_program_for_handle(bytecode::ProgramRef program,
                                                       const vm::StartOptions& options);

}  // namespace quindle::snapshot
