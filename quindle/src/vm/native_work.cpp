// Charging native work that grows with its inputs.
#include "vm/native_work.hpp"

#include "vm/interpreter.hpp"

namespace quindle::vm {

// The subtraction cannot wrap: add() comes here only from quiet_until_ on, which is never below
// free_work.
base::Status WorkMeter::charge_due() {
  const std::uint64_t due = (total_ - rate_.free_work) / rate_.per_instruction;
  if (due <= charged_) return base::Status();
  const std::uint64_t amount = due - charged_;
  // Moves on before the budget is charged, so that units already billed are not billed again if
  // that charge fails.
  charged_ = due;
  quiet_until_ = next_due_total(rate_, charged_);
  return charge_instruction_budget(runtime_, amount);
}

base::Status charge_work_past_allowance(runtime::Runtime& runtime, WorkRate rate,
                                       std::uint64_t work) {
  const std::uint64_t due = (work - rate.free_work) / rate.per_instruction;
  if (due == 0) return base::Status();
  return charge_instruction_budget(runtime, due);
}

base::Status collect_for_trigger(runtime::Runtime& runtime, const runtime::GcTrigger& trigger) {
  // Asked before collecting, because the collection changes the heap state the answer depends on.
  const bool pressure_alone = trigger.fires_for_pressure_alone(runtime);
  auto collected = runtime::collect_garbage(runtime);
  QUINDLE_TRY(collected);
  if (!pressure_alone) return base::Status();
  // With 17,024 records examined, the charge is (17,024 - 1,024) / 16 = 1,000 instructions.
  const std::uint64_t examined = runtime.live_allocations + collected->second;
  return charge_work(runtime, kPressureCollectionWork, examined);
}

}  // namespace quindle::vm
