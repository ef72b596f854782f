// Charging native work that grows with its inputs.
#include "vm/native_work.hpp"

#include "vm/interpreter.hpp"

namespace quindle::vm {

base::Status WorkMeter::charge_due() {
  const std::uint64_t due = (total_ - rate_.free_work) / rate_.per_instruction;
  if (due <= charged_) return base::Status();
  const std::uint64_t amount = due - charged_;
  charged_ = due;
  return charge_instruction_budget(runtime_, amount);
}

}  // namespace quindle::vm
