// Charging native work that grows with its inputs inside one builtin call or operator.
//
// The instruction budget must bound the time a run holds its thread, so work whose cost grows
// with the operands (big-number arithmetic, text search, pattern search, building long texts)
// pays for itself: within a free allowance per call it costs nothing, so the figures of ordinary
// programs stay as they were; every `per_instruction` units of work past it cost one
// instruction. The rates hold the worst case measured by bench/engine/run-hostile.sh well below
// a second per million charged instructions.
//
// A meter charges as its work accrues, so a long native loop stops at budget exhaustion or
// cancellation ("execution cancelled") at its next charge rather than at its end.
#pragma once

#include <cstdint>

#include "base/engine_error.hpp"
#include "runtime/collector.hpp"
#include "runtime/runtime.hpp"

namespace quindle::vm {

/// How one kind of work is charged.
struct WorkRate {
  std::uint64_t free_work;        // units one call does for nothing
  std::uint64_t per_instruction;  // units per instruction past the allowance
};

/// Texts copied or built: bytes. A copy costs about a nanosecond a byte on a loaded machine.
inline constexpr WorkRate kTextWork{512, 128};
/// Texts searched, literally or by pattern: bytes looked at. A two-way search of a needle such
/// as aaaab through a run of a costs up to a few times a copy a byte, as much as some
/// interpreted instructions every 16 bytes.
inline constexpr WorkRate kSearchWork{256, 16};
/// Big-number arithmetic: estimated nanoseconds of the operation on a slow machine (see
/// bigint.cpp for the model).
inline constexpr WorkRate kBigNumberWork{512, 256};

/// Collections near a limit: records examined (marked or swept). Once the heap stands at seven
/// eighths of a limit the trigger fires before every allocating instruction, and each collection
/// walks every live record, some 30 ns a record.
inline constexpr WorkRate kPressureCollectionWork{1024, 16};

/// Counts the work of one call and charges it as it accrues.
class WorkMeter {
 public:
  WorkMeter(runtime::Runtime& runtime, WorkRate rate)
      : runtime_(runtime), rate_(rate), quiet_until_(next_due_total(rate, 0)) {}
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

  /// Adds `work` units; charges the instructions they bring due. Limit errors
  /// "instruction budget exhausted" and "execution cancelled".
  base::Status add(std::uint64_t work) {
    total_ = work > UINT64_MAX - total_ ? UINT64_MAX : total_ + work;
    if (total_ < quiet_until_) [[likely]] return base::Status();
    return charge_due();
  }

 private:
  // The least total at which more than `charged` instructions are due: free_work plus
  // (charged + 1) per_instruction, held at UINT64_MAX where that does not fit (charge_due then
  // decides at the saturated total, as it does at any other).
  static std::uint64_t next_due_total(WorkRate rate, std::uint64_t charged) {
    std::uint64_t work;
    std::uint64_t total;
    if (__builtin_mul_overflow(charged + 1, rate.per_instruction, &work) ||
        __builtin_add_overflow(rate.free_work, work, &total)) {
      return UINT64_MAX;
    }
    return total;
  }
  base::Status charge_due();

  runtime::Runtime& runtime_;
  WorkRate rate_;
  std::uint64_t total_ = 0;
  std::uint64_t charged_ = 0;  // instructions charged so far
  // Below this total no instruction is due beyond those charged: charge_due runs from it on.
  std::uint64_t quiet_until_;
};

/// charge_work() of work past the free allowance: what a meter given `work` at once charges.
[[gnu::noinline]] base::Status charge_work_past_allowance(runtime::Runtime& runtime, WorkRate rate,
                                                          std::uint64_t work);

/// The work of one call done in one step.
inline base::Status charge_work(runtime::Runtime& runtime, WorkRate rate, std::uint64_t work) {
  if (work <= rate.free_work) [[likely]] return base::Status();
  return charge_work_past_allowance(runtime, rate, work);
}

/// Runs the collection the dispatch loop's trigger asks for before an allocating instruction. A
/// collection that fires only because the heap is near a limit charges the records it examined
/// (kPressureCollectionWork), so a script that keeps its heap there cannot make every
/// instruction a full collection for the price of one; those the steps bring are paid for by
/// the allocations between them and stay free.
base::Status collect_for_trigger(runtime::Runtime& runtime, const runtime::GcTrigger& trigger);

}  // namespace quindle::vm
