// Promise records and the queued work of the async runtime, as the runtime
// stores them and the collector traces them. Their behaviour belongs to the
// async runtime; the variant orders here are the stored orders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/frame.hpp"
#include "runtime/heap_key.hpp"
#include "runtime/structured_value.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

/// A thrown or rejected value with where it came from.
struct PromiseRejection {
  Value value;
  std::optional<base::SourceSpan> span;
  std::vector<base::TraceFrame> traceback;
};

struct PromisePending {};
struct PromiseFulfilled {
  Value value;
};
using PromiseState = std::variant<PromisePending, PromiseFulfilled, PromiseRejection>;
/// A settled outcome: Fulfilled or Rejected.
using PromiseOutcome = std::variant<PromiseFulfilled, PromiseRejection>;

enum class PromiseCombinatorKind : std::uint8_t { All, AllSettled, Any, Race };

struct ThenReaction {
  PromiseKey target;
  std::optional<Value> on_fulfilled;
  std::optional<Value> on_rejected;
};
struct FinallyReaction {
  PromiseKey target;
  std::optional<Value> on_finally;
};
struct AfterFinallyReaction {
  PromiseKey target;
  PromiseOutcome outcome;
};
struct CombinatorReaction {
  PromiseKey target;
  std::uint64_t index = 0;
  PromiseCombinatorKind kind = PromiseCombinatorKind::All;
};
using PromiseReaction =
    std::variant<ThenReaction, FinallyReaction, AfterFinallyReaction, CombinatorReaction>;

struct ThenableDriver {
  Value thenable;
};
struct AllDriver {
  std::uint64_t remaining = 0;
  std::vector<MaybeValue> values;
};
/// One input's slot of allSettled: empty, fulfilled or rejected.
struct SettledResult {
  enum class Status : std::uint8_t { Empty, Fulfilled, Rejected } status = Status::Empty;
  Value value;
};
struct AllSettledDriver {
  std::uint64_t remaining = 0;
  std::vector<SettledResult> results;
};
struct AnyDriver {
  std::uint64_t remaining = 0;
  std::vector<MaybeValue> reasons;
};
using PromiseDriver = std::variant<ThenableDriver, AllDriver, AllSettledDriver, AnyDriver>;

/// The frames of one suspended async call, outermost first.
using AsyncContinuation = std::vector<Frame>;

struct PromiseObject {
  PromiseState state;
  std::vector<AsyncContinuation> continuations;
  std::vector<PromiseKey> dependents;
  std::vector<PromiseReaction> reactions;
  std::optional<PromiseDriver> driver;
  std::uint64_t accounted_bytes = 0;
};

struct ResumeAsyncJob {
  AsyncContinuation continuation;
  PromiseKey source;
};
struct PromiseReactionJob {
  PromiseReaction reaction;
  PromiseKey source;
};
/// A combinator input: a settled input promise, or a plain value.
using PromiseCombinatorInput = std::variant<PromiseKey, Value>;
struct PromiseCombinatorJob {
  PromiseKey target;
  std::uint64_t index = 0;
  PromiseCombinatorKind kind = PromiseCombinatorKind::All;
  PromiseCombinatorInput input;
};
using MicrotaskJob = std::variant<ResumeAsyncJob, PromiseReactionJob, PromiseCombinatorJob>;

/// A host capability call waiting for the host.
struct PendingHostCall {
  std::string capability;
  std::shared_ptr<const HostCallArguments> args;
  std::vector<base::TraceFrame> traceback;
  PromiseKey promise;  // absent (version 0) for a synchronous suspension
  std::uint8_t resume_behavior = 0;
};

}  // namespace quindle::runtime
