// The four process-wide registries behind the host's handles: compiled programs, stored
// suspended runs, execution contexts and cancellation tokens.
//
// Invariants:
// - A handle is the registry's prefix and 32 lower-case hex digits of a fresh random 128-bit
//   value (OpenSSL's generator); a drawn handle already in use is drawn again.
// - Each registry has its own lock, held for the whole of each operation; no operation holds two
//   registry locks and no engine run happens under one (dumping or inspecting a stored run reads
//   it under the snapshot lock).
// - Handles are compared byte for byte; an unknown handle fails with the registry's text, which
//   quotes the handle between backquotes. Releasing an unknown handle does nothing.
// - The maps hash handles with a keyed hash whose key is drawn when the registry is made, so a
//   host cannot choose handles that collide.
// - An operation abandoned by an internal fault (an exception) while it holds a registry's lock
//   marks that registry poisoned for the rest of the process: its state may be half changed, so
//   every later operation on it fails with the registry's poisoned text and changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytecode/program.hpp"
#include "frame.hpp"
#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"

namespace quindle_node {

template <class T>
using Expected = std::variant<T, AddonError>;

using ProgramShare = std::shared_ptr<const quindle::bytecode::BytecodeProgram>;
using CancellationFlag = std::shared_ptr<std::atomic<bool>>;

/// The host call a stored run stopped on, as the run reported it.
struct StoppedCall {
  std::string capability;
  std::vector<quindle::runtime::StructuredValue> args;
};

/// A stopped run stored in the addon; `detached` selects the form its dump takes. A run loaded
/// from bytes has no `call`: its inspection reads the runtime.
struct SnapshotEntry {
  quindle::runtime::Runtime runtime;
  bool detached = true;
  std::optional<StoppedCall> call;
};

struct ExecutionContext {
  std::shared_ptr<const std::vector<std::string>> capabilities;
  quindle::runtime::RuntimeLimits limits;
};

/// Success, or the failure of a registry operation that returns nothing.
using Status = std::optional<AddonError>;

// ---- Compiled programs ----
Expected<std::string> register_program(quindle::bytecode::BytecodeProgram program);
Expected<ProgramShare> lookup_program(std::string_view handle);
Status retain_program_entry(std::string_view handle);
/// Fails only on a poisoned registry; an unknown handle is no error.
Status release_program_entry(std::string_view handle);
Expected<Bytes> copy_serialized_program(std::string_view handle);

// ---- Snapshots ----
/// On failure (a poisoned registry) the entry is discarded.
Expected<std::string> insert_snapshot(SnapshotEntry entry);
/// Stores the entry again under a handle it was taken from (a resume whose answer was refused).
Status restore_snapshot(std::string handle, SnapshotEntry entry);
Expected<SnapshotEntry> take_snapshot(std::string_view handle);
/// Removes and frees the entry under the lock; an unknown handle is no error.
Status remove_snapshot(std::string_view handle);
/// Runs `read` on the stored entry under the registry's lock; the entry stays stored.
Status read_snapshot(std::string_view handle,
                     const std::function<void(const SnapshotEntry&)>& read);

// ---- Execution contexts ----
Expected<std::string> insert_execution_context(ExecutionContext context);
Expected<ExecutionContext> lookup_execution_context(std::string_view handle);
Status remove_execution_context(std::string_view handle);

// ---- Cancellation tokens ----
Expected<std::string> insert_cancellation_token();
/// No flag for an absent handle, without touching the registry.
Expected<CancellationFlag> lookup_cancellation_token(const std::optional<std::string>& handle);
/// Sets the token's flag (a sequentially consistent store) under the registry's lock.
Status cancel_token(std::string_view handle);
Status remove_cancellation_token(std::string_view handle);

#ifdef QUINDLE_NODE_FAULT_INJECTION
/// Test builds only: the next operation on the named registry ("programs", "snapshots",
/// "contexts" or "tokens") fails with an internal fault after it has taken the lock. False for
/// any other name.
bool inject_registry_fault(std::string_view registry);
#endif

}  // namespace quindle_node
