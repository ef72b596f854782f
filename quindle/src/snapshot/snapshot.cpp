// Raw and detached snapshot bytes, the program identity, and the entry sequences.
#include "snapshot/snapshot.hpp"

#include <openssl/sha.h>

#include <cstring>

#include "bytecode/program.hpp"
#include "runtime/heap_accounting.hpp"
#include "snapshot/program_bytes.hpp"
#include "snapshot/runtime_codec.hpp"
#include "vm/capability_policy.hpp"

namespace quindle::snapshot {

using base::Result;
using base::Status;
using runtime::Runtime;

namespace {

// Turns a suspended runtime into raw or detached bytes and back, and runs the sequences that
// start, inspect and resume it. Both writers share one helper that sizes and then fills the
// buffer. Both readers end in the same restore step, which checks the version, validates the
// structure, recomputes the heap accounting and marks the runtime as needing host policy. The
// resume sequences apply the policy step first, then set the profiling flag and hand over the
// host's answer. The handle variants also collect metrics from the runtime that holds the run's
// final state.
constexpr std::string_view kVersionMismatch =
    "serialized snapshot version mismatch: expected 2, got ";
constexpr std::string_view kIdentityMismatch = "detached snapshot program identity mismatch";
constexpr std::string_view kNotSuspended = "snapshot is not suspended on a host capability";

/// Writes `head` then the runtime's fields after the program into one buffer sized exactly.
template <class Head>
Result<std::vector<uint8_t>> write_sized(const Runtime& runtime, Head&& head) {
  // A writer without a buffer only counts, so the first pass gives the exact size and the second
  // fills a buffer of that size. `head` runs twice and must write the same bytes both times.
  ByteWriter counter;
  head(counter);
  write_record(counter, runtime);
  std::vector<uint8_t> out(static_cast<size_t>(counter.count()));
  ByteWriter writer(out.data(), out.size());
  head(writer);
  write_record(writer, runtime);
  // Both passes walk the same field lists, so the counts differ only when some codec behaves
  // differently between them. The buffer is then refused, not returned with a wrong length.
  if (writer.count() != counter.count()) {
    return base::serialization_error("snapshot encoder wrote " + std::to_string(writer.count()) +
                                     " bytes, sized " + std::to_string(counter.count()));
  }
  return out;
}

/// The parts of a read runtime that are not stored start fresh; then the checks of every read.
Result<Runtime> finish_restore(Runtime runtime, uint32_t version) {
  // The readers get here only after decoding the whole record, so bytes of another version that
  // also fail to decode report the decoding error instead of this mismatch.
  if (version != kSnapshotFormatVersion) {
    return base::serialization_error(std::string(kVersionMismatch) + std::to_string(version));
  }
  // Not a wire field: a restored run takes the restoring side's default, not the setting of the
  // run that was saved.
  runtime.collect_every_allocation = runtime::collect_every_allocation_default();
  // Validation precedes the accounting, so the accounting only meets references that have passed
  // it.
  QUINDLE_TRY(validate_restored_runtime(runtime));
  // Also rebuilds the shape table and moves next_shape_id past every restored shape id.
  QUINDLE_TRY(runtime::recompute_heap_accounting(runtime));
  // Also not a wire field, so it is set on every restore, whatever policy the saved run had
  // already been given.
  runtime.requires_host_policy = true;
  return runtime;
}

// The flag does not travel in the bytes, so both resume sequences set it explicitly.
void set_profiling(Runtime& runtime, bool on) { runtime.profiling_enabled = on; }

// A suspended outcome carries its own execution, and the run's state is read from the runtime
// inside it. For other outcomes the state is still in `finished`, the runtime the caller ran.
ProfiledOutcome with_metrics(vm::ExecutionOutcome outcome, const Runtime& finished) {
  ProfiledOutcome profiled;
  if (auto* suspended = std::get_if<vm::SuspendedOutcome>(&outcome)) {
    profiled.metrics = runtime::collect_runtime_metrics(suspended->execution->runtime);
  } else {
    profiled.metrics = runtime::collect_runtime_metrics(finished);
  }
  // Moved only after the metrics are read, because `suspended` points into `outcome`.
  profiled.outcome = std::move(outcome);
  return profiled;
}

}  // namespace

Result<std::vector<uint8_t>> serialize_snapshot(const Runtime& runtime) {
  // Checked before sizing, since the head dereferences the program in both passes.
  if (!runtime.program) return base::serialization_error("runtime has no program");
  return write_sized(runtime, [&](ByteWriter& w) {
    w.u32(kSnapshotFormatVersion);
    write_record(w, *runtime.program);
  });
}

Result<Runtime> deserialize_snapshot(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes.data(), bytes.size());
  uint32_t version = 0;
  if (!reader.u32(version)) return reader.error();
  auto program = std::make_shared<bytecode::BytecodeProgram>();
  if (!read_record(reader, *program)) return reader.error();
  Runtime runtime;
  runtime.program = std::move(program);
  if (!read_record(reader, runtime)) return reader.error();
  return finish_restore(std::move(runtime), version);
}

// The identity is a hash of the serialized form, so a change to the program encoding changes it,
// and detached bytes written earlier no longer match the same program.
Result<ProgramIdentity> compute_program_identity(const bytecode::BytecodeProgram& program) {
  Result<std::vector<uint8_t>> bytes = serialize_program(program);
  if (!bytes) return std::move(bytes).error();
  ProgramIdentity identity{};
  SHA256(bytes->data(), bytes->size(), identity.data());
  return identity;
}

Result<std::vector<uint8_t>> serialize_detached_snapshot(const Runtime& runtime) {
  if (!runtime.program) return base::serialization_error("runtime has no program");
  // Computed once, outside the head, so the two passes do not hash the program twice. The head is
  // 4 version bytes plus 32 digest bytes, 36 in all.
  Result<ProgramIdentity> identity = compute_program_identity(*runtime.program);
  if (!identity) return std::move(identity).error();
  return write_sized(runtime, [&](ByteWriter& w) {
    w.u32(kSnapshotFormatVersion);
    for (uint8_t byte : *identity) w.u8(byte);
  });
}

Result<Runtime> deserialize_detached_snapshot(std::span<const uint8_t> bytes,
                                              bytecode::ProgramRef program) {
  ByteReader reader(bytes.data(), bytes.size());
  uint32_t version = 0;
  ProgramIdentity stored{};
  if (!reader.u32(version)) return reader.error();
  for (uint8_t& byte : stored) {
    if (!reader.u8(byte)) return reader.error();
  }
  Runtime runtime;
  if (!read_record(reader, runtime)) return reader.error();
  // `finish_restore` repeats this check, but doing it here reports a wrong version ahead of a
  // missing or different program.
  if (version != kSnapshotFormatVersion) {
    return base::serialization_error(std::string(kVersionMismatch) + std::to_string(version));
  }
  // A null program gives the same error as one with another identity.
  if (!program) return base::serialization_error(kIdentityMismatch);
  Result<ProgramIdentity> identity = compute_program_identity(*program);
  if (!identity) return std::move(identity).error();
  if (*identity != stored) return base::serialization_error(kIdentityMismatch);
  // Attached before the restore step, because validation checks function and code positions
  // against the program.
  runtime.program = std::move(program);
  return finish_restore(std::move(runtime), version);
}

Status check_snapshot_policy(const Runtime& runtime, const std::vector<std::string>& allowed) {
  return vm::check_snapshot_policy(runtime, allowed);
}

Status validate_loaded_snapshot(Runtime& runtime, const vm::ResumePolicy& policy) {
  // The capability check is the first step of the limits' validation.
  return vm::validate_runtime_limits(runtime, policy);
}

Result<SnapshotInspection> inspect_loaded_snapshot(Runtime& runtime,
                                                   const vm::ResumePolicy& policy) {
  // A run the policy refuses is never inspected. The policy step changes the runtime, which is why
  // it is not const here.
  QUINDLE_TRY(validate_loaded_snapshot(runtime, policy));
  return inspect_suspended_runtime(runtime);
}

Result<SnapshotInspection> inspect_suspended_runtime(const Runtime& runtime) {
  if (!runtime.suspended_host_call) return base::serialization_error(kNotSuspended);
  SnapshotInspection inspection;
  inspection.capability = runtime.suspended_host_call->capability;
  // An empty pointer means a call without arguments, so the list stays empty.
  if (runtime.suspended_host_call->args) {
    inspection.args = runtime.suspended_host_call->args->values;
  }
  inspection.metrics = runtime::collect_runtime_metrics(runtime);
  return inspection;
}

namespace {

/// `prepare_resume`, whose policy step checks the capabilities before the limits.
Status prepare_with_policy(Runtime& runtime, const vm::ResumeOptions& options) {
  return vm::prepare_resume(runtime, options);
}

}  // namespace

Result<vm::ExecutionOutcome> resume_loaded_runtime(Runtime runtime, async::HostAnswer answer,
                                                   const vm::ResumeOptions& options) {
  // On a policy failure the answer is never delivered and no code of the run executes.
  QUINDLE_TRY(prepare_with_policy(runtime, options));
  set_profiling(runtime, false);
  return async::resume_with_host_result(runtime, std::move(answer));
}

Result<ProfiledOutcome> resume_snapshot_handle_runtime(Runtime runtime, async::HostAnswer answer,
                                                       const vm::ResumeOptions& options) {
  QUINDLE_TRY(prepare_with_policy(runtime, options));
  set_profiling(runtime, true);
  Result<vm::ExecutionOutcome> outcome = async::resume_with_host_result(runtime, std::move(answer));
  // A failed resume returns the error alone, without metrics.
  if (!outcome) return std::move(outcome).error();
  return with_metrics(std::move(*outcome), runtime);
}

Result<vm::ExecutionOutcome> start_program_raw(bytecode::ProgramRef program,
                                               const vm::StartOptions& options) {
  Result<Runtime> runtime = vm::instantiate_runtime(std::move(program), options);
  if (!runtime) return std::move(runtime).error();
  return vm::start_program_execution(*runtime);
}

Result<ProfiledOutcome> start_program_for_handle(bytecode::ProgramRef program,
                                                 const vm::StartOptions& options) {
  Result<Runtime> runtime = vm::instantiate_runtime(std::move(program), options);
  if (!runtime) return std::move(runtime).error();
  // Set between instantiation and start, so profiling is already on when execution begins.
  set_profiling(*runtime, true);
  Result<vm::ExecutionOutcome> outcome = vm::start_program_execution(*runtime);
  if (!outcome) return std::move(outcome).error();
  return with_metrics(std::move(*outcome), *runtime);
}

}  // namespace quindle::snapshot
