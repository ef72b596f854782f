// The async driver: runs one execution to its next stop (completed, failed, or suspended on the
// oldest pending host call once nothing else can run), `await`, and resuming a stopped run with
// the host's answer.
//
// Order of work: all frames run before any microtask; microtasks run in queue order and the
// frames each job starts run before the next job; pending host calls are taken only when no
// frame and no job is left, oldest first, one per drive.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"
#include "vm/interpreter.hpp"

namespace quindle::async {

/// Runs the runtime until it completes, fails or suspends.
base::Result<vm::ExecutionOutcome> drive_async_jobs(runtime::Runtime& runtime);

/// The body of the Await instruction: parks the innermost async call on the awaited promise
/// (or queues its resumption when the promise is settled). The operand is already popped.
base::Status await_value(runtime::Runtime& runtime, runtime::Value operand);

/// The host's answer to the call a run stopped on.
struct HostValueAnswer {
  runtime::Value value;  // made against no runtime: texts, numbers, booleans, null, undefined
};
struct HostErrorAnswer {
  std::string name;
  std::string message;
  std::optional<std::string> code;
};
struct HostCancelledAnswer {};
/// A host's value or error answer as it crossed the boundary; converted into the runtime before
/// the stopped call is touched.
struct HostStructuredAnswer {
  runtime::StructuredValue value;
};
struct HostStructuredErrorAnswer {
  runtime::HostError error;
};
using HostAnswer = std::variant<HostValueAnswer, HostErrorAnswer, HostCancelledAnswer,
                                HostStructuredAnswer, HostStructuredErrorAnswer>;

/// Delivers the answer where the stopped call expects it and drives the run to its next stop.
/// A structured answer is converted first. When that fails, `answer_refused` (if given) is set:
/// the run is then still stopped on its call, unchanged apart from the budget the conversion
/// charged and unreachable records, so the host may answer again.
base::Result<vm::ExecutionOutcome> resume_with_host_result(runtime::Runtime& runtime,
                                                           HostAnswer answer,
                                                           bool* answer_refused = nullptr);

/// Installs the async runtime into the interpreter (await, async settlement, `new Promise`, the
/// driver). Idempotent; `builtins::install_builtins` calls it.
void install_async_runtime();

}  // namespace quindle::async
