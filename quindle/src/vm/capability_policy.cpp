// The capability policy of a run that a host resumes or restores: every host function value the
// run holds and every host call it waits on must name an allowed capability. Pure read; the
// first refusal wins.
#include <string>
#include <unordered_set>

#include "runtime/reference_walk.hpp"
#include "vm/capability_policy.hpp"

namespace quindle::vm {

using base::Status;
using runtime::job_continuation;
using runtime::Value;
using runtime::walk_frame_values;
using runtime::walk_heap_values;
using runtime::walk_job_values;
using runtime::walk_promise_values;

// Gathers the allowed names into a set, then takes the run's heap, live frames, results, host
// calls, promises and microtasks in turn, sending each name found to one shared lookup. Host
// function values are matched by their text, host calls by their `capability`. An empty `allowed`
// therefore passes only a run in which no such value or call is found.
Status check_snapshot_policy(const runtime::Runtime& runtime,
                             const std::vector<std::string>& allowed) {
  // The set holds views into the strings of `allowed`, not copies, so that vector must stay
  // unchanged until the checks end.
  const std::unordered_set<std::string_view> names(allowed.begin(), allowed.end());
  auto check_name = [&](std::string_view name) -> Status {
    // The match is exact and case-sensitive: with `fetch` allowed, `Fetch` or `fetch2` is refused.
    if (names.contains(name)) return {};
    return base::serialization_error("snapshot policy rejected unauthorized capability `" +
                                     std::string(name) + "`");
  };
  auto check_value = [&](const Value& value) -> Status {
    if (!value.is_host_function()) return {};
    return check_name(value.text());
  };
  auto check_frames = [&](const std::vector<runtime::Frame>& frames) -> Status {
    for (const auto& frame : frames) QUINDLE_TRY(walk_frame_values(frame, check_value));
    return {};
  };

  QUINDLE_TRY(walk_heap_values(runtime, check_value));
  QUINDLE_TRY(check_frames(runtime.frames));
  if (runtime.root_result) QUINDLE_TRY(check_value(*runtime.root_result));
  for (const auto& call : runtime.pending_host_calls) QUINDLE_TRY(check_name(call.capability));
  if (runtime.suspended_host_call) QUINDLE_TRY(check_name(runtime.suspended_host_call->capability));
  for (const auto& slot : runtime.promises.slots()) {
    // A slot can be empty, and the steps below dereference its record.
    if (!slot.record) continue;
    QUINDLE_TRY(walk_promise_values(*slot.record, check_value));
    // Each continuation is a list of frames, so it gets the same check as the live ones.
    for (const auto& continuation : slot.record->continuations) {
      QUINDLE_TRY(check_frames(continuation));
    }
  }
  for (const auto& job : runtime.microtasks) {
    QUINDLE_TRY(walk_job_values(job, check_value));
    // A null result means the job carries no continuation, leaving only its values to check.
    if (const auto* continuation = job_continuation(job)) QUINDLE_TRY(check_frames(*continuation));
  }
  if (runtime.callback_result) QUINDLE_TRY(check_value(*runtime.callback_result));
  return {};
}

}  // namespace quindle::vm
