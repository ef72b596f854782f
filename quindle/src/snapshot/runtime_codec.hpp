// Wire forms of the suspended run's records beside the heap tables: limits, frames with their
// handlers and completions, promises with their states, reactions and drivers, the microtask and
// host-call queues, Intl payloads, call-site counters and structured values.
//
// As in heap_codec.hpp, each record's wire fields are listed once, in wire order, in its `Wire`
// description; the reader and the size pass walk the same list. Fields not on the wire (accounted
// sizes, `returns_to_native`) read back as their defaults.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "runtime/promise_records.hpp"
#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"
#include "snapshot/heap_codec.hpp"
#include "snapshot/value_codec.hpp"

namespace quindle::snapshot {

/// Variant counts of the two-valued resume behaviour and the structured variants.
inline constexpr uint32_t kResumeBehaviorCount = 2;
inline constexpr uint32_t kStructuredVariantCount = 8;
inline constexpr uint32_t kStructuredNumberVariantCount = 5;

template <>
struct EnumCount<runtime::PromiseCombinatorKind> : std::integral_constant<uint32_t, 4> {};

/// A resume behaviour held as a byte in memory and as a u32 variant index (0 or 1) on the wire.
template <class Byte>
struct ResumeBehaviorRef {
  Byte& behavior;
};
template <class Byte>
ResumeBehaviorRef<Byte> resume_behavior(Byte& behavior) {
  return {behavior};
}
template <class Byte>
struct Codec<ResumeBehaviorRef<Byte>> {
  static void write(ByteWriter& w, const ResumeBehaviorRef<Byte>& ref) { w.u32(ref.behavior); }
  static bool read(ByteReader& r, ResumeBehaviorRef<Byte>& ref) {
    uint32_t index = 0;
    if (!r.variant_index(kResumeBehaviorCount, index)) return false;
    ref.behavior = static_cast<uint8_t>(index);
    return true;
  }
};

/// A queue: u64 count, then the elements from the front.
template <class T>
struct Codec<std::deque<T>> {
  static void write(ByteWriter& w, const std::deque<T>& queue) {
    w.u64(queue.size());
    for (const auto& element : queue) write_record(w, element);
  }
  static bool read(ByteReader& r, std::deque<T>& out) {
    uint64_t count = 0;
    if (!r.u64(count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (!read_record(r, out.emplace_back())) return false;
    }
    return true;
  }
};

/// An operand stack: written as a list of values (u64 count, then the values from the bottom).
template <>
struct Codec<runtime::OperandStack> {
  static void write(ByteWriter& w, const runtime::OperandStack& stack) {
    w.u64(stack.size());
    for (const auto& value : stack) write_record(w, value);
  }
  static bool read(ByteReader& r, runtime::OperandStack& out) {
    uint64_t count = 0;
    if (!r.u64(count)) return false;
    out.reserve(r.list_reservation(count, sizeof(runtime::Value)));
    for (uint64_t i = 0; i < count; ++i) {
      if (!read_record(r, out.emplace_back())) return false;
    }
    return true;
  }
};

template <>
struct Codec<runtime::StructuredValue> {
  static void write(ByteWriter& w, const runtime::StructuredValue& value);
  static bool read(ByteReader& r, runtime::StructuredValue& out);
};

/// A host call's arguments: a list of structured values (none when the pointer is empty).
template <>
struct Codec<std::shared_ptr<const runtime::HostCallArguments>> {
  static void write(ByteWriter& w, const std::shared_ptr<const runtime::HostCallArguments>& args);
  static bool read(ByteReader& r, std::shared_ptr<const runtime::HostCallArguments>& out);
};

/// One allSettled slot: absent while empty, else the variant index (0 fulfilled, 1 rejected)
/// and the value.
template <>
struct Codec<runtime::SettledResult> {
  static void write(ByteWriter& w, const runtime::SettledResult& result);
  static bool read(ByteReader& r, runtime::SettledResult& out);
};

template <>
struct Wire<base::TraceFrame> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.function_name);
    f(s.span);
  }
};

template <>
struct Wire<runtime::RuntimeLimits> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.instruction_budget);
    f(s.heap_limit_bytes);
    f(s.allocation_budget);
    f(s.call_depth_limit);
    f(s.max_outstanding_host_calls);
  }
};

template <>
struct Wire<runtime::ExceptionHandler> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.catch_target);
    f(s.finally_target);
    f(s.env);
    f(s.scope_stack_len);
    f(s.stack_len);
  }
};

template <>
struct Wire<runtime::JumpCompletion> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.target_handler_depth);
    f(s.target_scope_depth);
  }
};
template <>
struct Wire<runtime::ReturnCompletion> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
  }
};
template <>
struct Wire<runtime::ThrowCompletion> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
  }
};

template <>
struct Wire<runtime::ActiveFinallyState> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.completion_index);
    f(s.exit);
  }
};

template <>
struct Wire<runtime::Frame> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.function_id);
    f(s.ip);
    f(s.env);
    f(s.scope_stack);
    f(s.stack);
    f(s.handlers);
    f(s.pending_exception);
    f(s.pending_completions);
    f(s.active_finally);
    f(optional_key(s.async_promise));
  }
};

template <>
struct Wire<runtime::PromisePending> : EmptyWire<runtime::PromisePending> {};
template <>
struct Wire<runtime::PromiseFulfilled> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
  }
};
template <>
struct Wire<runtime::PromiseRejection> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
    f(s.span);
    f(s.traceback);
  }
};

template <>
struct Wire<runtime::ThenReaction> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.on_fulfilled);
    f(s.on_rejected);
  }
};
template <>
struct Wire<runtime::FinallyReaction> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.on_finally);
  }
};
template <>
struct Wire<runtime::AfterFinallyReaction> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.outcome);
  }
};
template <>
struct Wire<runtime::CombinatorReaction> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.index);
    f(s.kind);
  }
};

template <>
struct Wire<runtime::ThenableDriver> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.thenable);
  }
};
template <>
struct Wire<runtime::AllDriver> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.remaining);
    f(s.values);
  }
};
template <>
struct Wire<runtime::AllSettledDriver> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.remaining);
    f(s.results);
  }
};
template <>
struct Wire<runtime::AnyDriver> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.remaining);
    f(s.reasons);
  }
};

template <>
struct Wire<runtime::PromiseObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.state);
    f(s.continuations);
    f(s.dependents);
    f(s.reactions);
    f(s.driver);
  }
};

template <>
struct Wire<runtime::ResumeAsyncJob> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.continuation);
    f(s.source);
  }
};
template <>
struct Wire<runtime::PromiseReactionJob> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.reaction);
    f(s.source);
  }
};
template <>
struct Wire<runtime::PromiseCombinatorJob> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.index);
    f(s.kind);
    f(s.input);
  }
};

template <>
struct Wire<runtime::PendingHostCall> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.capability);
    f(s.args);
    f(optional_key(s.promise));
    f(resume_behavior(s.resume_behavior));
    f(s.traceback);
  }
};

template <>
struct Wire<runtime::CollectionCallSiteMetrics> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.function_name);
    f(s.instruction_offset);
    f(s.span);
    f(s.map_get_calls);
    f(s.map_set_calls);
    f(s.set_add_calls);
    f(s.set_has_calls);
  }
};

/// The builtin prototypes: u64 count, then per entry the builtin's u32 number and the object key.
template <>
struct Codec<std::vector<std::pair<runtime::BuiltinFunctionId, runtime::ObjectKey>>> {
  using Entries = std::vector<std::pair<runtime::BuiltinFunctionId, runtime::ObjectKey>>;
  static void write(ByteWriter& w, const Entries& entries);
  static bool read(ByteReader& r, Entries& out);
};

/// The builtin function objects: u64 count, then per entry the builtin's u32 number, the
/// promise key for the two promise functions, and the object key.
template <>
struct Codec<std::vector<std::pair<runtime::BuiltinIdentity, runtime::ObjectKey>>> {
  using Entries = std::vector<std::pair<runtime::BuiltinIdentity, runtime::ObjectKey>>;
  static void write(ByteWriter& w, const Entries& entries);
  static bool read(ByteReader& r, Entries& out);
};

/// Per-site counters: u64 count, then per entry the two u64 of the site and the counters.
template <>
struct Codec<std::unordered_map<runtime::CodeSite, runtime::CollectionCallSiteMetrics,
                                runtime::CodeSiteHash>> {
  using Sites = std::unordered_map<runtime::CodeSite, runtime::CollectionCallSiteMetrics,
                                   runtime::CodeSiteHash>;
  static void write(ByteWriter& w, const Sites& sites);
  static bool read(ByteReader& r, Sites& out);
};

/// The runtime's stored fields after the program, in wire order (fields 2 to 24). The program
/// (field 1 of a raw snapshot) is written by the snapshot writer itself.
template <>
struct Wire<runtime::Runtime> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.limits);
    f(s.globals);
    f(s.envs);
    f(s.cells);
    f(s.objects);
    f(s.arrays);
    f(s.maps);
    f(s.sets);
    f(s.iterators);
    f(s.closures);
    f(s.promises);
    f(s.frames);
    f(s.root_result);
    f(s.microtasks);
    f(s.pending_host_calls);
    f(s.suspended_host_call);
    f(s.builtin_prototypes);
    f(s.builtin_function_objects);
    f(s.host_function_objects);
    f(s.collection_call_sites);
    f(s.snapshot_nonce);
    f(s.instruction_counter);
    f(resume_behavior(s.pending_resume_behavior));
  }
};

}  // namespace quindle::snapshot
