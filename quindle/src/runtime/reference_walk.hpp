// The walkers over the values a suspended run holds, shared by the restore validation of
// snapshots and the capability policy that a resume applies. Each visits values in one fixed
// order and stops at the first error that the visitor returns
// (`visit(const Value&) -> base::Status`).
//
// This is the one place that reads which values a frame, a heap record, a promise and a queued
// job hold; a change of those records changes only this file.
#pragma once

#include <variant>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// The operand stack, the pending exception, then the values of the pending completions.
template <class Visit>
base::Status walk_frame_values(const runtime::Frame& frame, Visit&& visit) {
  for (const auto& value : frame.stack) QUINDLE_TRY(visit(value));
  if (frame.pending_exception) QUINDLE_TRY(visit(*frame.pending_exception));
  for (const auto& completion : frame.pending_completions) {
    if (const auto* ret = std::get_if<runtime::ReturnCompletion>(&completion)) {
      QUINDLE_TRY(visit(ret->value));
    } else if (const auto* thrown = std::get_if<runtime::ThrowCompletion>(&completion)) {
      QUINDLE_TRY(visit(thrown->value));
    }
  }
  return {};
}

template <class Visit>
base::Status walk_properties(const runtime::PlainProperties& properties, Visit&& visit) {
  for (const auto& [name, value] : properties) QUINDLE_TRY(visit(value));
  return {};
}

/// Every value held by the live cells, objects, arrays, maps, sets and closures, table after
/// table in that order, each in ascending slot order. An object's kind values come before its
/// properties; a closure's captured `this` before its function object and its properties.
template <class Visit>
base::Status walk_heap_values(const runtime::Runtime& runtime, Visit&& visit) {
  for (const auto& slot : runtime.cells.slots()) {
    if (slot.record) QUINDLE_TRY(visit(slot.record->value));
  }
  for (const auto& slot : runtime.objects.slots()) {
    if (!slot.record) continue;
    const runtime::HeapObject& object = *slot.record;
    // First the values its kind holds, then its properties.
    if (const auto* prototype = std::get_if<runtime::PrototypeKind>(&object.kind)) {
      QUINDLE_TRY(visit(prototype->constructor));
    } else if (const auto* bound = std::get_if<runtime::BoundFunctionData>(&object.kind)) {
      QUINDLE_TRY(visit(bound->target));
      QUINDLE_TRY(visit(bound->this_value));
      for (const auto& value : bound->args) QUINDLE_TRY(visit(value));
    }
    if (const auto* plain = std::get_if<runtime::PlainProperties>(&object.properties)) {
      QUINDLE_TRY(walk_properties(*plain, visit));
    } else {
      for (const auto& value : std::get<runtime::ShapedObjectProperties>(object.properties).slots) {
        QUINDLE_TRY(visit(value));
      }
    }
  }
  for (const auto& slot : runtime.arrays.slots()) {
    if (!slot.record) continue;
    for (const auto& element : slot.record->elements) {
      if (element) QUINDLE_TRY(visit(*element));
    }
    QUINDLE_TRY(walk_properties(slot.record->properties, visit));
  }
  for (const auto& slot : runtime.maps.slots()) {
    if (!slot.record) continue;
    for (const auto& entry : slot.record->entries) {
      if (!entry.key) continue;
      QUINDLE_TRY(visit(*entry.key));
      QUINDLE_TRY(visit(entry.value));
    }
  }
  for (const auto& slot : runtime.sets.slots()) {
    if (!slot.record) continue;
    for (const auto& member : slot.record->entries) {
      if (member) QUINDLE_TRY(visit(*member));
    }
  }
  for (const auto& slot : runtime.closures.slots()) {
    if (!slot.record) continue;
    QUINDLE_TRY(visit(slot.record->captured_this));
    // The function object is a key, not a value: it is checked as an object value, so a
    // missing one reads as a missing object.
    if (slot.record->prototype.present()) {
      QUINDLE_TRY(visit(runtime::Value::object(slot.record->prototype)));
    }
    QUINDLE_TRY(walk_properties(slot.record->properties, visit));
  }
  return {};
}

template <class Visit>
base::Status walk_outcome_values(const runtime::PromiseOutcome& outcome, Visit&& visit) {
  if (const auto* fulfilled = std::get_if<runtime::PromiseFulfilled>(&outcome)) {
    return visit(fulfilled->value);
  }
  return visit(std::get<runtime::PromiseRejection>(outcome).value);
}

/// The handler values of a reaction, and the recorded outcome of an after-finally reaction.
template <class Visit>
base::Status walk_reaction_values(const runtime::PromiseReaction& reaction, Visit&& visit) {
  if (const auto* then = std::get_if<runtime::ThenReaction>(&reaction)) {
    if (then->on_fulfilled) QUINDLE_TRY(visit(*then->on_fulfilled));
    if (then->on_rejected) QUINDLE_TRY(visit(*then->on_rejected));
  } else if (const auto* fin = std::get_if<runtime::FinallyReaction>(&reaction)) {
    if (fin->on_finally) QUINDLE_TRY(visit(*fin->on_finally));
  } else if (const auto* after = std::get_if<runtime::AfterFinallyReaction>(&reaction)) {
    QUINDLE_TRY(walk_outcome_values(after->outcome, visit));
  }
  return {};
}

/// The settled value or rejection value, the reactions' values, then the driver's values.
template <class Visit>
base::Status walk_promise_values(const runtime::PromiseObject& promise, Visit&& visit) {
  if (const auto* fulfilled = std::get_if<runtime::PromiseFulfilled>(&promise.state)) {
    QUINDLE_TRY(visit(fulfilled->value));
  } else if (const auto* rejected = std::get_if<runtime::PromiseRejection>(&promise.state)) {
    QUINDLE_TRY(visit(rejected->value));
  }
  for (const auto& reaction : promise.reactions) QUINDLE_TRY(walk_reaction_values(reaction, visit));
  if (!promise.driver) return {};
  if (const auto* held = std::get_if<runtime::ThenableDriver>(&*promise.driver)) {
    return visit(held->thenable);
  }
  if (const auto* all = std::get_if<runtime::AllDriver>(&*promise.driver)) {
    for (const auto& value : all->values) {
      if (value) QUINDLE_TRY(visit(*value));
    }
  } else if (const auto* settled = std::get_if<runtime::AllSettledDriver>(&*promise.driver)) {
    for (const auto& result : settled->results) {
      if (result.status != runtime::SettledResult::Status::Empty) QUINDLE_TRY(visit(result.value));
    }
  } else if (const auto* any = std::get_if<runtime::AnyDriver>(&*promise.driver)) {
    for (const auto& value : any->reasons) {
      if (value) QUINDLE_TRY(visit(*value));
    }
  }
  return {};
}

/// The values a queued job holds itself (a resumed continuation's frames are walked by the
/// caller through the frame walker).
template <class Visit>
base::Status walk_job_values(const runtime::MicrotaskJob& job, Visit&& visit) {
  if (const auto* reaction = std::get_if<runtime::PromiseReactionJob>(&job)) {
    return walk_reaction_values(reaction->reaction, visit);
  }
  if (const auto* combinator = std::get_if<runtime::PromiseCombinatorJob>(&job)) {
    if (const auto* value = std::get_if<runtime::Value>(&combinator->input)) return visit(*value);
  }
  return {};
}

/// The continuation frames a job resumes (none for other jobs).
inline const runtime::AsyncContinuation* job_continuation(const runtime::MicrotaskJob& job) {
  const auto* resume = std::get_if<runtime::ResumeAsyncJob>(&job);
  return resume != nullptr ? &resume->continuation : nullptr;
}

}  // namespace quindle::runtime
