// The array builder behind spreads in array literals and argument lists: every value an
// iterable yields is appended to an array, one instruction of budget per value.
#include "runtime/heap_accounting.hpp"
#include "vm/instruction_support.hpp"

namespace quindle::vm {

using base::runtime_error;
using base::Status;

namespace {

constexpr std::string_view kNoFrameForRoots = "no active frame available for temporary roots";

// Holds values on the running frame's operand stack, where the collector finds them, and cuts
// the stack back to its first length when it ends (if the frame is still there).
class OperandStackRoots {
 public:
  explicit OperandStackRoots(Runtime& runtime) : runtime_(runtime) {
    if (!runtime_.frames.empty()) {
      frame_ = runtime_.frames.size() - 1;
      base_ = runtime_.frames.back().stack.size();
    }
  }
  ~OperandStackRoots() {
    if (runtime_.frames.size() <= frame_) return;
    auto& stack = runtime_.frames[frame_].stack;
    if (stack.size() >= base_) stack.resize(base_);
  }
  OperandStackRoots(const OperandStackRoots&) = delete;
  OperandStackRoots& operator=(const OperandStackRoots&) = delete;

  Status hold(const Value& value) {
    if (runtime_.frames.empty()) return runtime_error(kNoFrameForRoots);
    runtime_.frames.back().stack.push_back(value);
    return Status();
  }

 private:
  Runtime& runtime_;
  std::size_t frame_ = SIZE_MAX;
  std::size_t base_ = 0;
};

}  // namespace

Status extend_array(Runtime& runtime, const Value& array, const Value& iterable) {
  if (!array.is_array()) return runtime_error("array builder target is not an array");
  OperandStackRoots roots(runtime);
  QUINDLE_TRY(roots.hold(array));
  QUINDLE_TRY(roots.hold(iterable));
  auto iterator = create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  QUINDLE_TRY(roots.hold(*iterator));
  while (true) {
    // Spreading is bounded by the budget like a loop: an endless iterable cannot run away.
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
    auto step = iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    if (step->second) return Status();
    QUINDLE_TRY(runtime::array_push_value(runtime, array.as_array(), std::move(step->first)));
  }
}

}  // namespace quindle::vm
