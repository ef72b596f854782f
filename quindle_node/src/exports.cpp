// The bodies of the 36 exports and their registration table.
#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

#include "async/driver.hpp"
#include "boundary/option_records.hpp"
#include "boundary/outcome_json.hpp"
#include "boundary/payload.hpp"
#include "boundary/snapshot_auth.hpp"
#include "compiler/compile.hpp"
#include "frame.hpp"
#include "registries.hpp"
#include "snapshot/program_bytes.hpp"
#include "snapshot/snapshot.hpp"
#include "vm/allocation_failure.hpp"
#include "vm/interpreter.hpp"
#include "vm/structured_conversion.hpp"

namespace quindle_node {
namespace {

namespace bd = boundary;
namespace rt = quindle::runtime;
namespace vm = quindle::vm;
using quindle::base::Result;

// Shorthands for the bodies' early returns.
#define QN_TRY_ASSIGN(name, expr)                                             \
  auto name##_result = (expr);                                                \
  if (auto* failed = std::get_if<AddonError>(&name##_result)) return *failed; \
  auto name = std::move(std::get<0>(name##_result));

// Turns a reader result into the addon's variant form, so that QN_TRY_ASSIGN can return the error
// early. The value is moved out, which is why the result is taken by value.
template <class T>
Expected<T> from_json(quindle::base::JsonResult<T> result) {
  if (!result) return addon_error_from_json(result.error());
  return std::move(*result);
}

// A payload decoder reports failure as plain text inside the variant. T must therefore not be
// std::string itself: std::get_if by type needs the string to occur once among the alternatives.
template <class T>
Expected<T> from_payload(bd::PayloadResult<T> result) {
  if (auto* text = std::get_if<std::string>(&result)) return addon_error_from_text(*text);
  return std::move(std::get<T>(result));
}

// The last step of exports that answer with a new handle: the registry's error passes through, and
// a handle becomes the export's text value.
ExportResult stored_handle(Expected<std::string> handle) {
  if (auto* error = std::get_if<AddonError>(&handle)) return *error;
  return ExportValue(std::move(std::get<std::string>(handle)));
}

// Returns a reference into the argument, or to a static empty string when the text is absent, so
// it stays valid as long as the argument does. Where absence has a meaning of its own, as for
// cancellation tokens, callers pass arg.text directly instead.
const std::string& text_of(const Argument& arg) {
  static const std::string kEmpty;
  return arg.text ? *arg.text : kEmpty;
}

// ---- Failed allocations ----

/// Runs the body of an export that compiles a program, runs one or builds its outcome. The
/// host's allocator may refuse memory below a heap limit set too high for the process: a run
/// ends there with the heap-limit error (vm/allocation_failure.hpp), and so does what comes
/// around it here (the outcome's value, snapshot bytes and JSON text), rather than leaving as an
/// internal failure. The unwinding drops whole values; a consumed snapshot handle stays
/// consumed, as after any failed run.
template <class Body>
ExportResult ending_failed_allocation(Body&& body) {
  try {
    // The work has to happen inside this call. A body that returned a deferred computation would
    // run it after the try block has ended, beyond the reach of the two handlers.
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached after either handler, since a normal return leaves from inside the try.
  // std::length_error is included because standard containers throw it when a requested size
  // exceeds their maximum. Other exception types pass through to the caller.
  return addon_error_from_engine_error(vm::allocation_failure_error(nullptr));
}

// ---- Timings of the profile twins ----

using Clock = std::chrono::steady_clock;

/// Runs `work` and, when `timings` is given, adds its elapsed monotonic time to `field`. The
/// plain exports pass no timings and read no clock.
template <class Work>
auto timed(bd::ProfileTimings* timings, std::uint64_t bd::ProfileTimings::*field, Work&& work)
    -> decltype(work()) {
  // Returns before touching the clock, so both twins share one code path and differ by this
  // pointer.
  if (timings == nullptr) return work();
  const Clock::time_point start = Clock::now();
  // The result is held in a local so that the second clock reading comes after the work has
  // finished. An error result is timed like a success; an exception skips the addition.
  auto result = work();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  // Adds rather than assigns, so several timed steps can share one field. The member pointer
  // selects which phase is charged.
  timings->*field += static_cast<std::uint64_t>(elapsed.count());
  return result;
}

// ---- Runs ----

struct StartRequest {
  // start_with_context fills this struct by position, so reordering the members means changing
  // that initializer as well. The request owns its capabilities and inputs, and run_start moves
  // them on into the start options.
  ProgramShare program;
  std::vector<std::string> capabilities;
  rt::RuntimeLimits limits;
  rt::StructuredMap inputs;
  CancellationFlag cancellation;
};

/// A run that did not fail, in the handle form, before a suspension is stored: the completed
/// value with the metrics, or the suspended execution with the metrics of its runtime.
struct PendingSuspension {
  // The execution owns the stopped runtime. build_handle_outcome moves that runtime into the
  // registry, so the metrics are gathered earlier and kept beside it.
  std::unique_ptr<vm::SuspendedExecution> execution;
  rt::RuntimeMetrics metrics;
};
using SettledRun = std::variant<bd::CompletedHandleOutcome, PendingSuspension>;

/// The engine's side of a handle-form run: the root value exported and the metrics collected.
Expected<SettledRun> settle_run(rt::Runtime& runtime, Result<vm::ExecutionOutcome> outcome) {
  // Splits the engine's result three ways: an error, a completed value or a suspension. The root
  // value is exported here while its runtime is still alive, because run_start destroys the
  // runtime once this function returns. A value that cannot be exported turns the completed run
  // into an error.
  if (!outcome) return addon_error_from_engine_error(outcome.error());
  if (auto* completed = std::get_if<vm::CompletedOutcome>(&outcome.value())) {
    auto value = vm::export_structured_value(runtime, completed->root_result);
    if (!value) return addon_error_from_engine_error(value.error());
    return SettledRun(
        bd::CompletedHandleOutcome{std::move(*value), rt::collect_runtime_metrics(runtime)});
  }
  auto& suspended = std::get<vm::SuspendedOutcome>(outcome.value());
  // A suspended run's metrics come from the runtime inside the execution, not from the runtime
  // parameter. They are collected before the next line gives the execution away.
  rt::RuntimeMetrics metrics = rt::collect_runtime_metrics(suspended.execution->runtime);
  return SettledRun(PendingSuspension{std::move(suspended.execution), std::move(metrics)});
}

/// The handle outcome: a suspension is stored under a new handle; if it cannot be stored it is
/// lost and the registry's error is the result.
Expected<bd::HandleOutcome> build_handle_outcome(SettledRun run, bool detached) {
  // A completed run needs no registry entry, so its outcome passes straight through and detached
  // has no effect on it.
  if (auto* completed = std::get_if<bd::CompletedHandleOutcome>(&run)) {
    return bd::HandleOutcome(std::move(*completed));
  }
  auto& pending = std::get<PendingSuspension>(run);
  vm::SuspendedExecution& execution = *pending.execution;
  bd::SuspendedHandleOutcome suspended;
  // Capability and arguments are copied because they are needed twice: in the outcome sent to the
  // host and in the StoppedCall kept with the entry.
  suspended.capability = execution.capability;
  suspended.args = execution.args;
  suspended.metrics = std::move(pending.metrics);
  // The runtime moves into the registry together with the call it stopped at.
  // inspect_snapshot_handle later answers from that StoppedCall instead of working it out from the
  // runtime.
  auto handle = insert_snapshot(SnapshotEntry{std::move(execution.runtime), detached,
                                              StoppedCall{suspended.capability, suspended.args}});
  if (auto* error = std::get_if<AddonError>(&handle)) return *error;
  // The handle is known after the insertion, so the outcome is completed last.
  suspended.snapshot_handle = std::move(std::get<std::string>(handle));
  return bd::HandleOutcome(std::move(suspended));
}

/// Stores a suspension, then writes the outcome JSON (timed as the encode phase) and, for the
/// profile twins, the profile text around it.
ExportResult finish_handle_run(SettledRun run, bool detached, bd::ProfileTimings* timings) {
  // Storing comes first because the JSON text has to contain the new handle. The time spent
  // storing is not charged to the encode phase, which starts at the next statement.
  QN_TRY_ASSIGN(outcome, build_handle_outcome(std::move(run), detached));
  std::string text = timed(timings, &bd::ProfileTimings::encode_ns,
                           [&] { return bd::handle_outcome_to_json_text(outcome); });
  if (timings == nullptr) return ExportValue(std::move(text));
  // Wraps the finished outcome text together with the three timings. The wrapping itself is not
  // part of encode_ns, since that value must be final before it can be written.
  return ExportValue(bd::profile_to_json_text(text, *timings));
}

// Starts a run and hands the runtime and its outcome to `finish`.
template <class Finish>
auto run_start(StartRequest request, bool profiling, Finish finish)
    -> decltype(finish(std::declval<rt::Runtime&>(),
                       std::declval<Result<vm::ExecutionOutcome>>())) {
  // Capabilities, inputs and the cancellation flag are moved out of the request, which is not used
  // for them again.
  vm::StartOptions options;
  options.structured_inputs = std::move(request.inputs);
  options.capabilities = std::move(request.capabilities);
  options.limits = request.limits;
  options.cancellation = std::move(request.cancellation);
  auto runtime = vm::instantiate_runtime(std::move(request.program), options);
  if (!runtime) return addon_error_from_engine_error(runtime.error());
  // The flag has to be set between instantiation and start to cover the run from its beginning.
  // The handle starts pass true, even in their plain form, because their outcomes carry metrics;
  // the bytes start passes false.
  runtime->profiling_enabled = profiling;
  auto outcome = vm::start_program_execution(*runtime);
  // The runtime is a local that ends with this function. The finish callback gets a reference and
  // must take out whatever it needs before returning, as settle_run and build_bytes_outcome do.
  return finish(*runtime, std::move(outcome));
}

// The bytes form: a suspension leaves the addon as authenticated-later snapshot bytes.
Expected<bd::BytesOutcome> build_bytes_outcome(rt::Runtime& runtime,
                                               Result<vm::ExecutionOutcome> outcome,
                                               bool detached) {
  // Works like settle_run, but stores nothing and reports no metrics: the host receives the
  // suspended state itself and holds it until it resumes.
  if (!outcome) return addon_error_from_engine_error(outcome.error());
  if (auto* completed = std::get_if<vm::CompletedOutcome>(&outcome.value())) {
    auto value = vm::export_structured_value(runtime, completed->root_result);
    if (!value) return addon_error_from_engine_error(value.error());
    return bd::BytesOutcome(bd::CompletedBytesOutcome{std::move(*value)});
  }
  auto& execution = *std::get<vm::SuspendedOutcome>(outcome.value()).execution;
  // The detached form has to be decoded with its program, the other form without one, so this
  // choice decides which resume export can read the bytes.
  auto bytes = detached ? quindle::snapshot::serialize_detached_snapshot(execution.runtime)
                        : quindle::snapshot::serialize_snapshot(execution.runtime);
  if (!bytes) return addon_error_from_engine_error(bytes.error());
  // The capability and arguments are moved out after the runtime has been serialized. Base64 lets
  // the bytes travel inside the JSON text.
  return bd::BytesOutcome(bd::SuspendedBytesOutcome{
      std::move(execution.capability), std::move(execution.args), bd::encode_base64(*bytes)});
}

// Completes the bytes exports by writing the outcome's text, or by handing the error through.
ExportResult bytes_outcome_text(Expected<bd::BytesOutcome> outcome) {
  if (auto* error = std::get_if<AddonError>(&outcome)) return *error;
  return ExportValue(bd::outcome_to_json_text(std::get<bd::BytesOutcome>(outcome)));
}

// Maps the host's three possible answers to the engine's types. Cancellation carries no data, so
// it is what remains once the value and error forms have been ruled out.
quindle::async::HostAnswer host_answer(bd::ResumeDto dto) {
  if (auto* value = std::get_if<bd::ResumeValue>(&dto)) {
    return quindle::async::HostStructuredAnswer{std::move(value->value)};
  }
  if (auto* error = std::get_if<bd::ResumeError>(&dto)) {
    return quindle::async::HostStructuredErrorAnswer{std::move(error->error)};
  }
  return quindle::async::HostCancelledAnswer{};
}

// Resumes a run taken out of the registry. The handle stays consumed, except when the answer
// cannot be converted into the run: then the run is stored again under the same handle, so the
// host can answer again.
Expected<SettledRun> run_resume(const std::string& handle, SnapshotEntry& entry,
                                bd::ResumeDto answer, CancellationFlag cancellation) {
  // Entries loaded from bytes did not pass through run_start, which sets this flag for the handle
  // starts. Setting it here gives every handle resume the same treatment.
  entry.runtime.profiling_enabled = true;
  vm::ResumeOptions options;
  options.cancellation = std::move(cancellation);
  auto prepared = vm::prepare_resume(entry.runtime, options);
  // A failure at this step does not put the entry back, so the handle stays consumed.
  if (!prepared) return addon_error_from_engine_error(prepared.error());
  // Separates two kinds of failure: an answer that could not be brought into the run, and a run
  // that accepted the answer and then failed. The first kind alone makes the entry worth storing
  // again.
  bool refused = false;
  auto outcome = quindle::async::resume_with_host_result(entry.runtime,
                                                         host_answer(std::move(answer)), &refused);
  if (!outcome && refused) {
    AddonError error = addon_error_from_engine_error(outcome.error());
    // The entry goes back under its old handle, not a new one, so the handle the host holds works
    // again. If storing fails, that failure is returned in place of the conversion error, because
    // the run is then gone.
    if (auto lost = restore_snapshot(handle, std::move(entry))) return *lost;
    return error;
  }
  return settle_run(entry.runtime, std::move(outcome));
}

// ---- The start and resume families (plain and profiled) ----

using StartOptionsInput = std::variant<bd::StartOptionsDto, bd::StartPayload>;

// Both option forms, parsed from JSON or decoded from a payload, end in the same request, so the
// code that follows does not depend on how the input arrived.
StartRequest build_start_request(ProgramShare program, StartOptionsInput options,
                                 CancellationFlag flag) {
  StartRequest request;
  request.program = std::move(program);
  request.cancellation = std::move(flag);
  // One generic lambda serves both alternatives because they share the member names inputs,
  // capabilities and limits. A member renamed in one type has to be renamed in the other. The
  // visit moves out of the local options, which are not used afterwards.
  std::visit(
      [&](auto& dto) {
        request.inputs = rt::build_structured_object(std::move(dto.inputs));
        request.capabilities = std::move(dto.capabilities);
        request.limits = bd::resolve_runtime_limits(dto.limits);
      },
      options);
  return request;
}

// Reads an export's input, given as payload bytes or as JSON text, timed as the parse phase.
template <class T, class Decode, class Parse>
Expected<T> read_input(const Argument& arg, bool payload, bd::ProfileTimings* timings,
                       Decode decode, Parse parse) {
  // The lambda names its return type because QN_TRY_ASSIGN returns an AddonError from the lambda
  // while the normal path returns a T. A failed parse is also measured before its error leaves
  // read_input.
  return timed(timings, &bd::ProfileTimings::parse_ns, [&]() -> Expected<T> {
    if (payload) {
      QN_TRY_ASSIGN(decoded, from_payload(decode(arg.bytes)));
      // The explicit conversion matters when T is wider than what was decoded: for the starts it
      // lifts a StartPayload into the StartOptionsInput variant.
      return T(std::move(decoded));
    }
    QN_TRY_ASSIGN(parsed, from_json(parse(text_of(arg))));
    return T(std::move(parsed));
  });
}

// Picks the payload decoder or the JSON parser at run time from the payload flag. Their different
// result types meet in StartOptionsInput.
Expected<StartOptionsInput> read_start_options(const Argument& arg, bool payload,
                                               bd::ProfileTimings* timings) {
  return read_input<StartOptionsInput>(
      arg, payload, timings, [](auto bytes) { return bd::decode_start_payload(bytes); },
      [](const auto& text) { return bd::parse_start_options_json(text); });
}

// The handle starts: program, options, token; then the run and the stored suspension.
ExportResult start_with_options(std::vector<Argument>& args, bool payload,
                                bd::ProfileTimings* timings) {
  // The lookups and parsing all come before the run, so a bad argument is reported without
  // executing any program code. With several bad arguments the first in this order decides the
  // error: program, options, token.
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  QN_TRY_ASSIGN(options, read_start_options(args[1], payload, timings));
  // The optional text is passed as it is, so that the lookup can tell an absent token from an
  // empty one.
  QN_TRY_ASSIGN(flag, lookup_cancellation_token(args[2].text));
  // The execute phase spans instantiation, the run itself and settle_run, which includes exporting
  // the result. Parsing and encoding have fields of their own.
  QN_TRY_ASSIGN(run, timed(timings, &bd::ProfileTimings::execute_ns, [&] {
                  return run_start(
                      build_start_request(std::move(program), std::move(options), std::move(flag)),
                      true, settle_run);
                }));
  // Suspensions of these starts are stored as detached, so dump_snapshot_handle later writes them
  // in the form that has to be restored with its program.
  return finish_handle_run(std::move(run), true, timings);
}

// The context starts: program, context, inputs, token; the context gives capabilities and limits.
ExportResult start_with_context(std::vector<Argument>& args, bool payload,
                                bd::ProfileTimings* timings) {
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  // The context is resolved before the inputs are parsed, so an unknown context is reported ahead
  // of malformed inputs.
  QN_TRY_ASSIGN(context, lookup_execution_context(text_of(args[1])));
  QN_TRY_ASSIGN(inputs,
                (read_input<rt::StructuredMap>(
                    args[2], payload, timings,
                    [](auto bytes) { return bd::decode_context_start_payload(bytes); },
                    [](const auto& text) { return bd::parse_context_start_options_json(text); })));
  QN_TRY_ASSIGN(flag, lookup_cancellation_token(args[3].text));
  QN_TRY_ASSIGN(run, timed(timings, &bd::ProfileTimings::execute_ns, [&] {
                  // The capability list is copied out of the context because the request owns its
                  // list. The context keeps its own and can serve further starts. Its limits were
                  // already resolved when it was created, so no defaults are applied here.
                  StartRequest request{std::move(program), *context.capabilities, context.limits,
                                       std::move(inputs), std::move(flag)};
                  return run_start(std::move(request), true, settle_run);
                }));
  return finish_handle_run(std::move(run), true, timings);
}

// The handle resumes: answer, token, then the entry is taken and its run resumed.
ExportResult resume_handle(std::vector<Argument>& args, bool payload, bd::ProfileTimings* timings) {
  // The answer and the token are checked before the entry is taken. Taking it consumes the handle,
  // so in the other order a malformed answer or an unknown token would cost the host its suspended
  // run.
  QN_TRY_ASSIGN(answer, (read_input<bd::ResumeDto>(
                            args[1], payload, timings,
                            [](auto bytes) { return bd::decode_resume_payload(bytes); },
                            [](const auto& text) { return bd::parse_resume_json(text); })));
  QN_TRY_ASSIGN(flag, lookup_cancellation_token(args[2].text));
  const std::string& handle = text_of(args[0]);
  // The entry now belongs to this call. run_resume works on it by reference and may move it back
  // into the registry if the answer is refused.
  QN_TRY_ASSIGN(entry, take_snapshot(handle));
  QN_TRY_ASSIGN(run, timed(timings, &bd::ProfileTimings::execute_ns, [&] {
                  return run_resume(handle, entry, std::move(answer), std::move(flag));
                }));
  // A further suspension keeps the detached setting of the entry it came from but is stored under
  // a new handle. The entry is still whole here, because the path that moves it away ends in an
  // error, returned above.
  return finish_handle_run(std::move(run), entry.detached, timings);
}

// A profile twin: the plain export's steps with the three phases timed.
template <ExportResult (*Body)(std::vector<Argument>&, bool, bd::ProfileTimings*), bool Payload>
ExportResult profiled(std::vector<Argument>& args) {
  // Body and Payload are template parameters so that each combination is an ordinary function
  // whose address fits the export table. The timings belong to this one call and start fresh with
  // it.
  bd::ProfileTimings timings;
  return ending_failed_allocation([&] { return Body(args, Payload, &timings); });
}

template <ExportResult (*Body)(std::vector<Argument>&, bool, bd::ProfileTimings*), bool Payload>
ExportResult plain(std::vector<Argument>& args) {
  // The null pointer makes the same body skip the clock and return the outcome text without the
  // profile around it.
  return ending_failed_allocation([&] { return Body(args, Payload, nullptr); });
}

// ---- Programs ----

ExportResult compile_with(const std::string& source, bool lenient) {
  // Registration sits inside the guarded body too, so running out of memory there ends in the same
  // heap-limit error as running out while compiling.
  return ending_failed_allocation([&]() -> ExportResult {
    auto compiled = quindle::compiler::compile_source(source, lenient);
    if (!compiled) return addon_error_from_engine_error(compiled.error());
    QN_TRY_ASSIGN(handle, register_program(std::move(*compiled)));
    return ExportValue(std::move(handle));
  });
}

ExportResult compile_program(std::vector<Argument>& args) {
  return compile_with(text_of(args[0]), false);
}

ExportResult compile_program_with_options(std::vector<Argument>& args) {
  // Options are parsed first, so malformed options are reported without compiling the source.
  QN_TRY_ASSIGN(options, from_json(bd::parse_compile_options_json(text_of(args[1]))));
  return compile_with(text_of(args[0]), options.lenient_mode);
}

// The counterpart of dump_program: bytes become a registered program with a handle of its own,
// used like one from compilation. Bytes that do not decode register nothing.
ExportResult load_program(std::vector<Argument>& args) {
  auto program = quindle::snapshot::deserialize_program(args[0].bytes);
  if (!program) return addon_error_from_engine_error(program.error());
  QN_TRY_ASSIGN(handle, register_program(std::move(*program)));
  return ExportValue(std::move(handle));
}

ExportResult dump_program(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(bytes, copy_serialized_program(text_of(args[0])));
  return ExportValue(std::move(bytes));
}

// Returns the handle it was given rather than a new one, so retaining does not change the name the
// host uses.
ExportResult retain_program(std::vector<Argument>& args) {
  if (auto error = retain_program_entry(text_of(args[0]))) return *error;
  return ExportValue(text_of(args[0]));
}

ExportResult release_program(std::vector<Argument>& args) {
  if (auto error = release_program_entry(text_of(args[0]))) return *error;
  return ExportValue(NoResult{});
}

// ---- Snapshot handles ----

ExportResult inspection_text(Result<quindle::snapshot::SnapshotInspection> inspection) {
  // The engine and the boundary each have a type called SnapshotInspection; this moves the three
  // members from one into the other before writing the text. The handle and bytes inspections both
  // end here.
  if (!inspection) return addon_error_from_engine_error(inspection.error());
  return ExportValue(bd::inspection_to_json_text(
      bd::SnapshotInspection{std::move(inspection->capability), std::move(inspection->args),
                             std::move(inspection->metrics)}));
}

ExportResult inspect_snapshot_handle(std::vector<Argument>& args) {
  // The result is filled by the callback while the registry lends out the entry, so it starts as
  // an empty optional. It is dereferenced after the error check below, when the callback has run.
  std::optional<Result<quindle::snapshot::SnapshotInspection>> inspection;
  auto error = read_snapshot(text_of(args[0]), [&](const SnapshotEntry& entry) {
    // Suspensions stored by a run carry their call, so just the metrics are collected here.
    // Entries loaded from bytes were stored without one, and the call has to be derived from the
    // runtime.
    if (entry.call) {
      inspection.emplace(quindle::snapshot::SnapshotInspection{
          entry.call->capability, entry.call->args, rt::collect_runtime_metrics(entry.runtime)});
    } else {
      inspection.emplace(quindle::snapshot::inspect_suspended_runtime(entry.runtime));
    }
  });
  if (error) return *error;
  return inspection_text(std::move(*inspection));
}

ExportResult dump_snapshot_handle(std::vector<Argument>& args) {
  std::optional<Result<std::vector<std::uint8_t>>> bytes;
  auto error = read_snapshot(text_of(args[0]), [&](const SnapshotEntry& entry) {
    // The entry's own form decides the serialization, so detached suspensions come out detached.
    // The entry is const here, and the handle remains usable after the dump.
    bytes.emplace(entry.detached ? quindle::snapshot::serialize_detached_snapshot(entry.runtime)
                                 : quindle::snapshot::serialize_snapshot(entry.runtime));
  });
  if (error) return *error;
  // One dereference opens the optional and the negation then tests the Result inside it. The
  // second dereference on the next line reaches the bytes.
  if (!*bytes) return addon_error_from_engine_error(bytes->error());
  return ExportValue(std::move(**bytes));
}

ExportResult release_snapshot_handle(std::vector<Argument>& args) {
  if (auto error = remove_snapshot(text_of(args[0]))) return *error;
  return ExportValue(NoResult{});
}

// ---- Snapshot bytes ----

// The policy forms: the policy read, its four texts present and the bytes authenticated.
Expected<bd::SnapshotPolicyDto> authenticate_policy(std::span<const std::uint8_t> bytes,
                                                    const std::string& policy_text) {
  // The order matters: policy_credentials expects present texts, so the presence check must come
  // before it. The credentials are views into the policy's strings, which is why the policy stays
  // alive until authentication has finished.
  QN_TRY_ASSIGN(policy, from_json(bd::parse_snapshot_policy_json(policy_text)));
  if (auto missing = bd::check_policy_credentials_present(policy)) {
    return addon_error_from_text(*missing);
  }
  if (auto failed = bd::authenticate_snapshot_bytes(bytes, bd::policy_credentials(policy))) {
    return addon_error_from_text(*failed);
  }
  // The policy is returned unresolved. Its limits have not been examined yet, and callers must
  // pass it through resolved_policy before applying it.
  return policy;
}

// Decodes authenticated bytes: raw ones without a program, detached ones with theirs.
Expected<rt::Runtime> decode_runtime(std::span<const std::uint8_t> bytes, ProgramShare program) {
  // A null program is what selects the raw form, so callers of the detached exports must look the
  // program up successfully before they get here.
  auto runtime = program ? quindle::snapshot::deserialize_detached_snapshot(bytes, program)
                         : quindle::snapshot::deserialize_snapshot(bytes);
  if (!runtime) return addon_error_from_engine_error(runtime.error());
  return std::move(*runtime);
}

// Takes the runtime by value and returns it if the check succeeds, so a runtime that fails the
// policy is destroyed here and does not reach the caller.
Expected<rt::Runtime> apply_policy(rt::Runtime runtime, std::vector<std::string> capabilities,
                                   rt::RuntimeLimits limits) {
  auto checked = quindle::snapshot::validate_loaded_snapshot(
      runtime, vm::ResumePolicy{std::move(capabilities), limits});
  if (!checked) return addon_error_from_engine_error(checked.error());
  return runtime;
}

// Combines decoding and checking for callers that already have authenticated bytes and a resolved
// policy. It does no authentication itself, so that must come first.
Expected<rt::Runtime> restore_runtime(std::span<const std::uint8_t> bytes, ProgramShare program,
                                      std::vector<std::string> capabilities,
                                      rt::RuntimeLimits limits) {
  QN_TRY_ASSIGN(runtime, decode_runtime(bytes, std::move(program)));
  return apply_policy(std::move(runtime), std::move(capabilities), limits);
}

// Takes the policy by value because its capabilities move into the resolved form. The text of a
// failed resolution, such as absent limits, becomes the export's error.
Expected<bd::HostPolicy> resolved_policy(bd::SnapshotPolicyDto policy) {
  auto resolved = bd::resolve_snapshot_policy(std::move(policy));
  if (auto* text = std::get_if<std::string>(&resolved)) return addon_error_from_text(*text);
  return std::move(std::get<bd::HostPolicy>(resolved));
}

// The bytes exports: authenticate, look up the token, decode, then resolve the policy and apply it.
struct Restored {
  rt::Runtime runtime;
  CancellationFlag flag;
};
Expected<Restored> restore_bytes(std::span<const std::uint8_t> bytes,
                                 const std::string& policy_text, ProgramShare program,
                                 const std::optional<std::string>& token) {
  // Authentication comes before the token lookup and the decoding, so bytes that do not match
  // their credentials are not parsed at all.
  QN_TRY_ASSIGN(policy, authenticate_policy(bytes, policy_text));
  QN_TRY_ASSIGN(flag, lookup_cancellation_token(token));
  QN_TRY_ASSIGN(runtime, decode_runtime(bytes, std::move(program)));
  // Resolving after decoding fixes which error wins. If the bytes do not decode and the policy
  // lacks limits, the decoding error is reported here, whereas restore_with_policy reports the
  // missing limits.
  QN_TRY_ASSIGN(host, resolved_policy(std::move(policy)));
  QN_TRY_ASSIGN(checked,
                apply_policy(std::move(runtime), std::move(host.capabilities), host.limits));
  return Restored{std::move(checked), std::move(flag)};
}

// The handle loads: authenticate and resolve the policy, then decode and check.
Expected<rt::Runtime> restore_with_policy(std::span<const std::uint8_t> bytes,
                                          const std::string& policy_text, ProgramShare program) {
  // Both policy steps come before any decoding, so a policy without limits is refused without
  // spending work on the bytes.
  QN_TRY_ASSIGN(policy, authenticate_policy(bytes, policy_text));
  QN_TRY_ASSIGN(host, resolved_policy(std::move(policy)));
  return restore_runtime(bytes, std::move(program), std::move(host.capabilities), host.limits);
}

ExportResult start_program_body(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  QN_TRY_ASSIGN(options, from_json(bd::parse_start_options_json(text_of(args[1]))));
  QN_TRY_ASSIGN(flag, lookup_cancellation_token(args[2].text));
  // The parsed options convert implicitly to the StartOptionsInput variant. Profiling is off
  // because the bytes outcome has no metrics to report.
  return bytes_outcome_text(
      run_start(build_start_request(std::move(program), std::move(options), std::move(flag)), false,
                [](rt::Runtime& runtime, Result<vm::ExecutionOutcome> outcome) {
                  // Suspensions leave in the detached form, so the host resumes them with
                  // resumeDetachedProgram and the same program.
                  return build_bytes_outcome(runtime, std::move(outcome), true);
                }));
}

ExportResult start_program(std::vector<Argument>& args) {
  return ending_failed_allocation([&] { return start_program_body(args); });
}

// Resumes a restored run to its next stop; a new suspension keeps the form it came in.
ExportResult resume_restored(rt::Runtime runtime, bd::ResumeDto answer, CancellationFlag flag,
                             bool detached) {
  // The runtime is a parameter held by value, so it lives until the outcome text has been built
  // and is then dropped, whether the run completed, stopped again or failed.
  vm::ResumeOptions options;
  options.cancellation = std::move(flag);
  auto prepared = vm::prepare_resume(runtime, options);
  if (!prepared) return addon_error_from_engine_error(prepared.error());
  // No refused flag is passed, unlike in run_resume: there is no registry entry to give back, and
  // the host can send its bytes again.
  auto outcome = quindle::async::resume_with_host_result(runtime, host_answer(std::move(answer)));
  return bytes_outcome_text(build_bytes_outcome(runtime, std::move(outcome), detached));
}

ExportResult resume_program(std::vector<Argument>& args) {
  return ending_failed_allocation([&]() -> ExportResult {
    // The answer is parsed before the bytes are hashed, so a malformed answer is reported first
    // and costs little.
    QN_TRY_ASSIGN(answer, from_json(bd::parse_resume_json(text_of(args[1]))));
    // The null program selects the raw snapshot form, and the false passed below keeps a new
    // suspension in that form.
    QN_TRY_ASSIGN(restored, restore_bytes(args[0].bytes, text_of(args[2]), nullptr, args[3].text));
    return resume_restored(std::move(restored.runtime), std::move(answer), std::move(restored.flag),
                           false);
  });
}

ExportResult resume_detached_program(std::vector<Argument>& args) {
  return ending_failed_allocation([&]() -> ExportResult {
    QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
    QN_TRY_ASSIGN(answer, from_json(bd::parse_resume_json(text_of(args[2]))));
    // The shared program is copied into the call, and the decoded runtime is tied to it. The true
    // passed below makes the next suspension detached again, so the host can repeat the cycle with
    // the same program.
    QN_TRY_ASSIGN(restored, restore_bytes(args[1].bytes, text_of(args[3]), program, args[4].text));
    return resume_restored(std::move(restored.runtime), std::move(answer), std::move(restored.flag),
                           true);
  });
}

ExportResult inspect_snapshot(std::vector<Argument>& args) {
  // Inspection takes no token, hence the nullopt. The policy is still applied in full, so a
  // snapshot that it refuses cannot be inspected either. The restored runtime is dropped at the
  // end and no handle is created.
  QN_TRY_ASSIGN(restored, restore_bytes(args[0].bytes, text_of(args[1]), nullptr, std::nullopt));
  return inspection_text(quindle::snapshot::inspect_suspended_runtime(restored.runtime));
}

ExportResult inspect_detached_snapshot(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  // The same steps with the program supplied, since detached bytes do not decode without it.
  QN_TRY_ASSIGN(restored, restore_bytes(args[1].bytes, text_of(args[2]), program, std::nullopt));
  return inspection_text(quindle::snapshot::inspect_suspended_runtime(restored.runtime));
}

ExportResult snapshot_identity(std::vector<Argument>& args) {
  // Uses the function that defines the snapshot_id text, so the host can obtain the id it later
  // passes back with the bytes.
  return ExportValue(bd::snapshot_id_hex(args[0].bytes));
}

ExportResult load_snapshot_handle(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(runtime, restore_with_policy(args[0].bytes, text_of(args[1]), nullptr));
  // Stored as not detached, matching the null program above. No StoppedCall is recorded, so a
  // later inspection derives the call from the runtime.
  return stored_handle(insert_snapshot(SnapshotEntry{std::move(runtime), false, std::nullopt}));
}

ExportResult load_detached_snapshot_handle(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  QN_TRY_ASSIGN(runtime, restore_with_policy(args[1].bytes, text_of(args[2]), program));
  // The true must go with the program passed above: it makes a later dump use the detached form,
  // which can be restored with that program.
  return stored_handle(insert_snapshot(SnapshotEntry{std::move(runtime), true, std::nullopt}));
}

// The context forms take the four texts as arguments (id, key, digest, token) and the
// context's capabilities and limits as the policy.
ExportResult restore_with_context(ProgramShare program, const std::string& context_handle,
                                  std::span<const std::uint8_t> bytes, std::span<Argument> texts) {
  QN_TRY_ASSIGN(context, lookup_execution_context(context_handle));
  // The argument order differs from the struct order. The texts arrive as id, key, digest, token,
  // while the struct wants id, key, token, digest, so indexes 3 and 2 are crossed on purpose.
  // Straightening them would compare each of the two values with the wrong one and refuse valid
  // snapshots.
  bd::SnapshotCredentials credentials{text_of(texts[0]), text_of(texts[1]), text_of(texts[3]),
                                      text_of(texts[2])};
  if (auto failed = bd::authenticate_snapshot_bytes(bytes, credentials)) {
    return addon_error_from_text(*failed);
  }
  // Read before the program is moved in the next statement, because a moved-from share would be
  // null and the entry would be marked as not detached.
  const bool detached = program != nullptr;
  QN_TRY_ASSIGN(runtime,
                restore_runtime(bytes, std::move(program), *context.capabilities, context.limits));
  return stored_handle(insert_snapshot(SnapshotEntry{std::move(runtime), detached, std::nullopt}));
}

ExportResult load_snapshot_handle_with_execution_context(std::vector<Argument>& args) {
  // The argument kinds are "tbtttt": the context handle, the bytes, then the four credential texts
  // at indexes 2 to 5.
  return restore_with_context(nullptr, text_of(args[0]), args[1].bytes,
                              std::span(args).subspan(2, 4));
}

ExportResult load_detached_snapshot_handle_with_execution_context(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(program, lookup_program(text_of(args[0])));
  // With the program in front everything shifts by one: context at 1, bytes at 2 and the four
  // texts at indexes 3 to 6.
  return restore_with_context(std::move(program), text_of(args[1]), args[2].bytes,
                              std::span(args).subspan(3, 4));
}

// ---- Execution contexts and cancellation tokens ----

ExportResult create_execution_context(std::vector<Argument>& args) {
  QN_TRY_ASSIGN(dto, from_json(bd::parse_execution_context_json(text_of(args[0]))));
  // The list is shared and const, so a context looked up by several calls can refer to one list
  // without any of them changing it. Limits are resolved once here, and later uses take them as
  // they are.
  ExecutionContext context{
      std::make_shared<const std::vector<std::string>>(std::move(dto.capabilities)),
      bd::resolve_runtime_limits(dto.limits)};
  return stored_handle(insert_execution_context(std::move(context)));
}

ExportResult release_execution_context(std::vector<Argument>& args) {
  if (auto error = remove_execution_context(text_of(args[0]))) return *error;
  return ExportValue(NoResult{});
}

ExportResult create_cancellation_token(std::vector<Argument>&) {
  return stored_handle(insert_cancellation_token());
}

// Cancelling and releasing are separate exports, so cancelling leaves the removal of the token's
// registry entry to releaseCancellationToken.
ExportResult cancel_cancellation_token(std::vector<Argument>& args) {
  if (auto error = cancel_token(text_of(args[0]))) return *error;
  return ExportValue(NoResult{});
}

ExportResult release_cancellation_token(std::vector<Argument>& args) {
  if (auto error = remove_cancellation_token(text_of(args[0]))) return *error;
  return ExportValue(NoResult{});
}

#ifdef QUINDLE_NODE_FAULT_INJECTION
// Test builds only: arms an internal fault in the next operation on the named registry.
ExportResult inject_registry_fault_export(std::vector<Argument>& args) {
  // A false result means that the name matches no registry. The host then gets an error naming it,
  // so a misspelt test setup does not pass unnoticed.
  if (!inject_registry_fault(text_of(args[0]))) {
    return addon_error_from_text("unknown registry `" + text_of(args[0]) + "`");
  }
  return ExportValue(NoResult{});
}
#endif

#undef QN_TRY_ASSIGN

// Argument kinds: t text, o optional text, b bytes.
constexpr ExportRecord kExports[] = {
    {"dumpProgram", "dump_program", "t", &dump_program},
    {"loadProgram", "load_program", "b", &load_program},
    {"retainProgram", "retain_program", "t", &retain_program},
    {"startProgram", "start_program", "tto", &start_program},
    {"compileProgram", "compile_program", "t", &compile_program},
    {"releaseProgram", "release_program", "t", &release_program},
    {"resumeProgram", "resume_program", "btto", &resume_program},
    {"inspectSnapshot", "inspect_snapshot", "bt", &inspect_snapshot},
    {"snapshotIdentity", "snapshot_identity", "b", &snapshot_identity},
    {"dumpSnapshotHandle", "dump_snapshot_handle", "t", &dump_snapshot_handle},
    {"loadSnapshotHandle", "load_snapshot_handle", "bt", &load_snapshot_handle},
    {"releaseSnapshotHandle", "release_snapshot_handle", "t", &release_snapshot_handle},
    {"resumeSnapshotHandle", "resume_snapshot_handle", "tto", &plain<resume_handle, false>},
    {"createExecutionContext", "create_execution_context", "t", &create_execution_context},
    {"inspectSnapshotHandle", "inspect_snapshot_handle", "t", &inspect_snapshot_handle},
    {"resumeDetachedProgram", "resume_detached_program", "tbtto", &resume_detached_program},
    {"releaseExecutionContext", "release_execution_context", "t", &release_execution_context},
    {"cancelCancellationToken", "cancel_cancellation_token", "t", &cancel_cancellation_token},
    {"createCancellationToken", "create_cancellation_token", "", &create_cancellation_token},
    {"inspectDetachedSnapshot", "inspect_detached_snapshot", "tbt", &inspect_detached_snapshot},
    {"releaseCancellationToken", "release_cancellation_token", "t", &release_cancellation_token},
    {"compileProgramWithOptions", "compile_program_with_options", "tt",
     &compile_program_with_options},
    {"loadDetachedSnapshotHandle", "load_detached_snapshot_handle", "tbt",
     &load_detached_snapshot_handle},
    {"resumeSnapshotHandleBuffer", "resume_snapshot_handle_buffer", "tbo",
     &plain<resume_handle, true>},
    {"profileResumeSnapshotHandle", "profile_resume_snapshot_handle", "tto",
     &profiled<resume_handle, false>},
    {"startProgramWithSnapshotHandle", "start_program_with_snapshot_handle", "tto",
     &plain<start_with_options, false>},
    {"profileResumeSnapshotHandleBuffer", "profile_resume_snapshot_handle_buffer", "tbo",
     &profiled<resume_handle, true>},
    {"startProgramWithSnapshotHandleBuffer", "start_program_with_snapshot_handle_buffer", "tbo",
     &plain<start_with_options, true>},
    {"profileStartProgramWithSnapshotHandle", "profile_start_program_with_snapshot_handle", "tto",
     &profiled<start_with_options, false>},
    {"loadSnapshotHandleWithExecutionContext", "load_snapshot_handle_with_execution_context",
     "tbtttt", &load_snapshot_handle_with_execution_context},
    {"startProgramWithExecutionContextHandle", "start_program_with_execution_context_handle",
     "ttto", &plain<start_with_context, false>},
    {"profileStartProgramWithSnapshotHandleBuffer",
     "profile_start_program_with_snapshot_handle_buffer", "tbo",
     &profiled<start_with_options, true>},
    {"startProgramWithExecutionContextHandleBuffer",
     "start_program_with_execution_context_handle_buffer", "ttbo",
     &plain<start_with_context, true>},
    {"profileStartProgramWithExecutionContextHandle",
     "profile_start_program_with_execution_context_handle", "ttto",
     &profiled<start_with_context, false>},
    {"loadDetachedSnapshotHandleWithExecutionContext",
     "load_detached_snapshot_handle_with_execution_context", "ttbtttt",
     &load_detached_snapshot_handle_with_execution_context},
    {"profileStartProgramWithExecutionContextHandleBuffer",
     "profile_start_program_with_execution_context_handle_buffer", "ttbo",
     &profiled<start_with_context, true>},
#ifdef QUINDLE_NODE_FAULT_INJECTION
    {"injectRegistryFault", "inject_registry_fault", "t", &inject_registry_fault_export},
#endif
};
// Ties the table to the declared count, so a row added or removed without updating kExportCount
// stops the build. With fault injection enabled the table has one more row, and the constant has
// to include it.
static_assert(std::size(kExports) == kExportCount);

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the life of the
// program. Bodies index their arguments without checking the count, so a caller must supply one
// argument per letter of the row's kinds: "btto" means bytes at 0, texts at 1 and 2, and an
// optional text at 3.
std::span<const ExportRecord> export_records() { return kExports; }

}  // namespace quindle_node
