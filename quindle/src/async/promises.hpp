// Promise operations: reading a promise's state, resolution (self-resolution check, adoption of
// promises and thenables), settlement once with release of the waiting work, reactions, the
// microtask queue, and the promise side of script exceptions that crossed native code.
//
// Invariants:
// - A promise settles once; settling or resolving a promise that is no longer pending does
//   nothing and reports no error.
// - Settlement releases work in a fixed order: waiting async calls, then dependents (each one's
//   whole release before the next), then reactions. It runs in a loop over an explicit stack, so
//   a chain of dependents of any length needs no native stack depth.
// - Work taken out of a record (dependents, reactions) is held in a native root scope until it
//   is queued or settled: a collection in between cannot free it.
// - The records themselves (PromiseObject, MicrotaskJob, ...) live in runtime/promise_records.hpp.
#pragma once

#include <optional>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::async {

using base::EngineError;
using base::Result;
using base::Status;

using runtime::PromiseKey;
using runtime::PromiseOutcome;
using runtime::PromiseReaction;
using runtime::PromiseRejection;
using runtime::Runtime;
using runtime::Value;

/// The outcome of a settled promise, or nothing while it is pending; "promise missing".
Result<std::optional<PromiseOutcome>> promise_state(const Runtime& runtime, PromiseKey key);

/// Resolves `target` with `value`: rejects a self-resolution, follows a promise, adopts a
/// thenable by running its `then` now, or fulfils.
Status resolve_promise(Runtime& runtime, PromiseKey target, Value value);
/// Settles `target` once and releases its waiting work.
Status settle_promise(Runtime& runtime, PromiseKey target, PromiseOutcome outcome);
/// A fulfilment is resolved (adopting thenables), a rejection settled.
Status resolve_with_outcome(Runtime& runtime, PromiseKey target, PromiseOutcome outcome);
/// A promise value's own key, or a new promise resolved with the value.
Result<PromiseKey> promise_resolve(Runtime& runtime, Value value);
/// Makes `dependent` take `promise`'s outcome when it settles.
Status add_promise_dependent(Runtime& runtime, PromiseKey promise, PromiseKey dependent);
/// Attaches a reaction to a pending promise, or queues its job at once for a settled one.
Status add_promise_reaction(Runtime& runtime, PromiseKey source, PromiseReaction reaction);
/// The AggregateError "All promises were rejected" with its `errors` array.
Result<Value> make_aggregate_error(Runtime& runtime, std::vector<Value> reasons);

/// Appends a job at the back of the microtask queue and counts it.
void queue_microtask(Runtime& runtime, runtime::ResumeAsyncJob job);
void queue_microtask(Runtime& runtime, runtime::PromiseReactionJob job);
void queue_microtask(Runtime& runtime, runtime::PromiseCombinatorJob job);
/// The counts of a resumption job queued on an empty queue and run at once, for an await that
/// resumes its call in place.
void count_resumption_in_place(Runtime& runtime);
/// The counts of a reaction job queued on an empty queue and run at once, for a settlement that
/// enters the reaction's handler in place.
void count_reaction_in_place(Runtime& runtime);
/// Whether the driver's loop runs the frames and would take a job queued now next, with nothing
/// between: no native run is under way, nothing is queued and no cancellation is asked for.
bool driver_takes_next_job(const Runtime& runtime);
/// resolve_promise for the value a frame returned to its async promise (the return's last
/// step): where that leaves no frame and the settlement queues one call's resumption and nothing
/// else, on an empty queue, the call comes back at once with the job's counts, as the driver
/// would take it next.
Status resolve_returned_value(Runtime& runtime, PromiseKey target, Value value);
/// settle_promise for the exception that left a frame for its async promise (the throw's last
/// step): where that leaves no frame and the settlement releases one then reaction and nothing
/// else, on an empty queue, the reaction's handler is entered at once as its job would enter it.
Status reject_thrown_value(Runtime& runtime, PromiseKey target, PromiseRejection rejection);

/// A rejection {Error object, span, traceback} for a Runtime-kind message error; every other
/// error is given back.
Result<PromiseRejection> rejection_from_error(Runtime& runtime, EngineError error);
/// Rejects `promise` with a script-level error (the parked callback exception for the marker);
/// other errors are returned and leave the promise alone.
Status reject_with_callback_error(Runtime& runtime, PromiseKey promise, EngineError error);

/// A rejection with no span and the live frames' traceback (resolving-function rejections).
PromiseRejection rejection_here(const Runtime& runtime, Value value);

/// Whether a value can be stored as a promise handler: a closure, a builtin or host function,
/// or a bound function object.
bool is_promise_handler(const Runtime& runtime, const Value& value);

/// Keeps a reaction's values alive in a native root scope.
void hold_reaction(runtime::NativeRootScope& roots, const PromiseReaction& reaction);

}  // namespace quindle::async
