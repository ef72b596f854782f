// The garbage collector: precise, non-moving, stop-the-world mark and sweep
// over the nine heap tables, and the trigger the interpreter evaluates.
//
// Roots, in marking order: the globals environment; builtin_prototypes,
// builtin_function_objects, host_function_objects; root_result; every frame
// (outermost first); every microtask job; the promise of every pending host
// call and of the suspended host call; then the native roots of
// NativeRootScope and the records in flight (those two are this engine's
// addition: they keep what native code holds alive). Nothing else is a root:
// callback_result, pending_callback_exception and the caches are not traced.
// Shapes are not heap records and are never collected.
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// Mark sets (the marked version per slot index) and work lists, per table.
class GcMarker {
 public:
  explicit GcMarker(const Runtime& runtime);
  /// Takes the scratch buffers (mark sets all zero, work lists empty, their capacity kept) for
  /// this collection.
  GcMarker(const Runtime& runtime, CollectorScratch& scratch);
  /// Hands the buffers back for the next collection: the marks made are taken back one by one
  /// (each is listed in its table's work list), which leaves the mark sets all zero again
  /// without clearing every slot's entry.
  void give_back(CollectorScratch& scratch);
  void mark(EnvKey key);
  void mark(CellKey key);
  void mark(ObjectKey key);
  void mark(ArrayKey key);
  void mark(MapKey key);
  void mark(SetKey key);
  void mark(IteratorKey key);
  void mark(ClosureKey key);
  void mark(PromiseKey key);

  struct Table {
    std::vector<std::uint32_t> marked;  // version marked at each index, 0 none
    // Every (idx, version) marked in this collection, in marking order, in the first
    // `marked_count` entries of `work`: those before `traced` have been traced, the rest wait to
    // be. The vector is a buffer whose size is its capacity (entries past `marked_count` are
    // left over from earlier collections), so that adding a mark is a store and a count, with a
    // test of room, and no call.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> work;
    std::size_t traced = 0;
    // Keys marked: once every work list is drained without a missing record, the number of
    // live records of the table, so the sweep knows how many dead ones it has to find.
    std::size_t marked_count = 0;
    // The two buffers' data and sizes as marking reads them (a load each, not a difference of
    // two pointers); sync() sets them again after either buffer changes.
    std::uint32_t* marks = nullptr;
    std::size_t marks_size = 0;
    std::pair<std::uint32_t, std::uint32_t>* work_entries = nullptr;
    std::size_t work_size = 0;
    void sync() {
      marks = marked.data();
      marks_size = marked.size();
      work_entries = work.data();
      work_size = work.size();
    }
    bool mark(std::uint32_t idx, std::uint32_t version);
  };
  // A table's entry is 128 bytes, so that marking finds a value's table by a shift of its tag.
  struct alignas(128) PaddedTable : Table {};
  static_assert(sizeof(PaddedTable) == 128);
  PaddedTable tables[9];
};

/// Whether a value may refer to a heap record: the heap variants and builtin function values
/// (a settling builtin carries its promise). Other values, the empty slot included, refer to
/// nothing, so tracing passes them without a look.
constexpr bool refers_to_heap_record(ValueTag tag) {
  static_assert(static_cast<unsigned>(ValueTag::Object) == 5 &&
                static_cast<unsigned>(ValueTag::BuiltinFunction) == 12);
  return static_cast<unsigned>(tag) - 5u <= 7u;
}
inline bool refers_to_heap_record(const Value& value) { return refers_to_heap_record(value.tag()); }

/// Marks what a value refers to (heap variants, settling builtins' promise).
void mark_value(const Value& value, GcMarker& marker);
void mark_value(const MaybeValue& value, GcMarker& marker);
/// Marks what a frame refers to.
void mark_frame(const Frame& frame, GcMarker& marker);

/// Runs one collection; returns (reclaimed bytes, reclaimed records).
base::Result<std::pair<std::uint64_t, std::uint64_t>> collect_garbage(Runtime& runtime);

/// The trigger thresholds for given limits (exposed for tests).
struct GcThresholds {
  std::uint64_t byte_step;
  std::uint64_t count_step;
  std::uint64_t byte_pressure;
  std::uint64_t count_pressure;
};
GcThresholds gc_thresholds(const RuntimeLimits& limits);

/// Whether the trigger fires for the runtime's current counters under thresholds made for its
/// limits.
inline bool gc_trigger_fires_with(const Runtime& runtime, const GcThresholds& t) {
  if (runtime.limits.heap_limit_bytes == 0) return true;
  if (runtime.bytes_since_gc >= t.byte_step) return true;
  if (runtime.limits.allocation_budget == 0) return true;
  if (runtime.allocations_since_gc >= t.count_step) return true;
  if (runtime.heap_bytes_in_use >= t.byte_pressure) return true;
  return runtime.live_allocations >= t.count_pressure;
}

/// gc_trigger_fires_with once `bytes` more bytes in `count` more records are added to the
/// counters (as add_allocations_to_totals adds them). The trigger fires for larger counters
/// whenever it fires for smaller ones.
inline bool gc_trigger_fires_after(const Runtime& runtime, const GcThresholds& t,
                                   std::uint64_t bytes, std::uint64_t count) {
  const auto sum = [](std::uint64_t a, std::uint64_t b) {
    return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
  };
  if (runtime.limits.heap_limit_bytes == 0 || runtime.limits.allocation_budget == 0) return true;
  return sum(runtime.bytes_since_gc, bytes) >= t.byte_step ||
         sum(runtime.allocations_since_gc, count) >= t.count_step ||
         sum(runtime.heap_bytes_in_use, bytes) >= t.byte_pressure ||
         sum(runtime.live_allocations, count) >= t.count_pressure;
}

/// Whether the interpreter collects before one of its allocating instructions.
inline bool gc_trigger_fires(const Runtime& runtime) {
  return gc_trigger_fires_with(runtime, gc_thresholds(runtime.limits));
}

/// The trigger as a dispatch loop evaluates it: thresholds kept for the limits they were made
/// for, so that a hot allocating instruction pays four comparisons of counters and nothing else.
/// Limits change only between runs of a dispatch loop (a new runtime, a resume's policy, a
/// snapshot load), never while one runs, so each loop prepares its trigger once as it starts
/// (prepare), and the evaluations inside it read the kept thresholds alone. A zero limit, which
/// always fires, is kept as a zero threshold (any counter reaches it). A trigger not yet prepared
/// keeps zero thresholds and so fires at every evaluation: it collects more often than it should,
/// never less.
class GcTrigger {
 public:
  /// Makes the thresholds for `limits` unless they are the ones kept.
  void prepare(const RuntimeLimits& limits) {
    if (!prepared_ || limits.heap_limit_bytes != heap_limit_bytes_ ||
        limits.allocation_budget != allocation_budget_) [[unlikely]] {
      refresh(limits);
    }
  }
  /// Whether the kept thresholds are the ones for `limits`.
  bool prepared_for(const RuntimeLimits& limits) const {
    return prepared_ && limits.heap_limit_bytes == heap_limit_bytes_ &&
           limits.allocation_budget == allocation_budget_;
  }

  /// gc_trigger_fires for a runtime whose limits the trigger was prepared for.
  bool fires(const Runtime& runtime) const {
    assert(!prepared_ || prepared_for(runtime.limits));
    // A jump per test: the trigger fires once in thousands of evaluations, so the jumps are
    // predicted, and a load, a compare and a jump per counter are fewer instructions than the
    // results gathered into one branch.
    return runtime.bytes_since_gc >= byte_step_ || runtime.allocations_since_gc >= count_step_ ||
           runtime.heap_bytes_in_use >= byte_pressure_ ||
           runtime.live_allocations >= count_pressure_;
  }
  /// Whether it would fire once `bytes` more bytes in `count` more records are added to the
  /// totals (gc_trigger_fires_after, for a runtime whose limits the trigger was prepared for):
  /// false means that it fires at no evaluation on the way there, so that one evaluation stands
  /// for every one between allocations that add no more.
  bool fires_after(const Runtime& runtime, std::uint64_t bytes, std::uint64_t count) const {
    assert(!prepared_ || prepared_for(runtime.limits));
    return reaches(runtime.bytes_since_gc, bytes, byte_step_) ||
           reaches(runtime.allocations_since_gc, count, count_step_) ||
           reaches(runtime.heap_bytes_in_use, bytes, byte_pressure_) ||
           reaches(runtime.live_allocations, count, count_pressure_);
  }

  /// Whether it fires only because the heap stands at a pressure threshold, neither step since
  /// the last collection being reached (for a runtime whose limits the trigger was prepared for).
  bool fires_for_pressure_alone(const Runtime& runtime) const {
    return runtime.bytes_since_gc < byte_step_ && runtime.allocations_since_gc < count_step_ &&
           (runtime.heap_bytes_in_use >= byte_pressure_ ||
            runtime.live_allocations >= count_pressure_);
  }

 private:
  // Whether the saturating sum `counter + added` reaches `threshold`. A sum that wraps saturates
  // to the largest count, which reaches every threshold, so that the wrap is tested first, then
  // the sum: an addition and two compares, each with its jump (a constant `added` is compared
  // with the counter, with no carry to take).
  [[gnu::always_inline]] static bool reaches(std::uint64_t counter, std::uint64_t added,
                                             std::uint64_t threshold) {
    const std::uint64_t sum = counter + added;
    return sum < counter || sum >= threshold;
  }

  [[gnu::noinline]] void refresh(const RuntimeLimits& limits) {
    const GcThresholds t = gc_thresholds(limits);
    prepared_ = true;
    heap_limit_bytes_ = limits.heap_limit_bytes;
    allocation_budget_ = limits.allocation_budget;
    byte_step_ = heap_limit_bytes_ == 0 ? 0 : t.byte_step;
    count_step_ = allocation_budget_ == 0 ? 0 : t.count_step;
    byte_pressure_ = t.byte_pressure;
    count_pressure_ = t.count_pressure;
  }

  bool prepared_ = false;
  std::uint64_t heap_limit_bytes_ = 0;
  std::uint64_t allocation_budget_ = 0;
  std::uint64_t byte_step_ = 0;
  std::uint64_t count_step_ = 0;
  std::uint64_t byte_pressure_ = 0;
  std::uint64_t count_pressure_ = 0;
};

}  // namespace quindle::runtime
