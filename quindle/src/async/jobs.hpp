// Promise jobs: what each queued microtask does, how reaction handlers are called without a
// nested interpreter run (closures become frames of the driver's stack, host functions pending
// host calls), and the bookkeeping of the combinators.
#pragma once

#include <span>
#include <vector>

#include "runtime/runtime.hpp"
#include "vm/interpreter.hpp"

namespace quindle::async {

/// Runs one job taken from the queue: "continue", or an outcome or error that ends the run. The
/// job is the caller's, taken apart here.
base::Result<vm::StepResult> run_microtask(runtime::Runtime& runtime, runtime::MicrotaskJob& job);

/// Calls a reaction handler so that its eventual result resolves `target`. The arguments are
/// borrowed for the call; the caller keeps the handler, the arguments and the target reachable
/// until it returns (a job holds its reaction and its source).
base::Status invoke_reaction_handler(runtime::Runtime& runtime, const runtime::Value& handler,
                                     std::span<const runtime::Value> args,
                                     runtime::PromiseKey target);

/// The job of a then reaction on the settled `source`, done at once where it enters its closure
/// handler's frame in one step (nothing can collect or fail): the frame's return settles the
/// target, as when the job runs from the queue. False, having changed nothing, otherwise.
bool try_enter_reaction_handler(runtime::Runtime& runtime, const runtime::PromiseState& source,
                                const runtime::PromiseReaction& reaction);

/// Delivers one combinator input's outcome for slot `index` of `target`.
base::Status run_combinator_job(runtime::Runtime& runtime, runtime::PromiseKey target,
                                std::uint64_t index, runtime::PromiseCombinatorKind kind,
                                runtime::PromiseOutcome outcome);

/// Queues a host call made from async code, or by a reaction handler, and gives its promise.
base::Result<runtime::PromiseKey> queue_pending_host_call(runtime::Runtime& runtime,
                                                          std::string capability,
                                                          const std::vector<runtime::Value>& args,
                                                          std::uint8_t resume_behavior);

}  // namespace quindle::async
