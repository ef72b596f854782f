// The array builder behind spreads in array literals and argument lists: every value an
// iterable yields is appended to an array, one instruction of budget per value.
#include "runtime/heap_accounting.hpp"
#include "vm/iterators.hpp"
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

// array_push_value of `value` onto the target, its charge made in place when it can neither
// collect nor fail.
[[gnu::always_inline]] inline Status append_element(Runtime& runtime, runtime::ArrayKey key,
                                                   Value&& value) {
  runtime::ArrayObject* target = runtime.arrays.get(key);
  const std::uint64_t added = 32 + runtime::counted_value_bytes(value);
  if (target != nullptr &&
      runtime::try_adjust_without_collection(runtime, target->accounted_bytes, 0, added)) {
    target->elements.push_back(std::move(value));
    return Status();
  }
  return runtime::array_push_value(runtime, key, std::move(value));
}

// The steps of an array's values iterator, with the source's elements read in place: each step
// reads the element at its position as the source then is (a hole is undefined), and the
// iterator's stored position is left at the end, where its steps leave it.
Status extend_from_array(Runtime& runtime, runtime::ArrayKey target, runtime::ArrayKey source_key,
                         runtime::IteratorKey iterator) {
  if (const runtime::ArrayObject* source = runtime.arrays.get(source_key)) {
    // Room for the whole source at once; the charges stay one per element.
    if (runtime::ArrayObject* into = runtime.arrays.get(target)) {
      into->elements.reserve(into->elements.size() + source->elements.size());
    }
  }
  for (std::uint64_t at = 0;; ++at) {
    // Spreading is bounded by the budget like a loop.
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
    const runtime::ArrayObject* source = runtime.arrays.get(source_key);
    if (source == nullptr) return runtime_error("array missing");
    if (at >= source->elements.size()) {
      if (auto* stored = runtime.iterators.get(iterator)) {
        stored->state.position = at;
        stored->state.generation = 0;
      }
      return Status();
    }
    QUINDLE_TRY(append_element(runtime, target, source->elements[at].value_or_undefined()));
  }
}

// The steps of a Set's values iterator, each taking the next live entry from the cursor as
// set_iterator_advance moves it; the iterator's stored cursor is left where its steps leave it.
Status extend_from_set(Runtime& runtime, runtime::ArrayKey target, runtime::IteratorKey iterator) {
  const runtime::IteratorRecord* record = runtime.iterators.get(iterator);
  if (record == nullptr) return runtime_error("iterator missing");
  const runtime::SetKey set = record->state.set;
  CollectionCursor cursor{record->state.position, record->state.generation};
  while (true) {
    // Spreading is bounded by the budget like a loop.
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
    auto value = set_iterator_advance(runtime, set, cursor);
    QUINDLE_TRY(value);
    if (!*value) break;
    QUINDLE_TRY(append_element(runtime, target, std::move(**value)));
  }
  if (auto* stored = runtime.iterators.get(iterator)) {
    stored->state.position = cursor.position;
    stored->state.generation = cursor.generation;
  }
  return Status();
}

}  // namespace

bool extend_array_in_place(Runtime& runtime, const Value& array, const Value& iterable,
                           std::uint64_t units_left, std::uint64_t& charged) {
  if (!array.is_array() || !iterable.is_array() || array.as_array() == iterable.as_array()) {
    return false;
  }
  runtime::ArrayObject* into = runtime.arrays.get(array.as_array());
  const runtime::ArrayObject* source = runtime.arrays.get(iterable.as_array());
  if (into == nullptr || source == nullptr) return false;
  const std::size_t count = source->elements.size();
  // One unit per element and one for the step that finds the end, as extend_from_array charges
  // them; a cancellation is left to those charges to report.
  if (count >= units_left || runtime.cancellation_requested()) return false;
  // The iterator record create_iterator makes for the source, stepped to its end.
  runtime::IteratorState state;
  state.kind = runtime::IteratorKind::ArrayValues;
  state.array = iterable.as_array();
  state.position = count;
  const std::uint64_t iterator_size = runtime::iterator_bytes(state);
  // The record and every append must fit without a collection, so that none of the steps
  // below collects: their charges add up to the one tested here.
  std::uint64_t added = 0;
  for (const runtime::MaybeValue& element : source->elements) {
    added += 32 + (element.has_value() ? runtime::counted_value_bytes(*element) : 0);
  }
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  if (added > kMax - iterator_size || into->accounted_bytes > kMax - added ||
      !runtime::fits_without_collection(runtime, iterator_size + added, 1)) {
    return false;
  }
  runtime::add_allocations_to_totals(runtime, iterator_size, 1);
  runtime.iterators.emplace_record(runtime::IteratorRecord{std::move(state), iterator_size});
  into->elements.reserve(into->elements.size() + count);
  for (std::size_t at = 0; at < count; ++at) {
    Value value = source->elements[at].value_or_undefined();
    const std::uint64_t bytes = 32 + runtime::counted_value_bytes(value);
    runtime::try_adjust_without_collection(runtime, into->accounted_bytes, 0, bytes);
    into->elements.push_back(std::move(value));
  }
  charged = count + 1;
  return true;
}

Status extend_array(Runtime& runtime, const Value& array, const Value& iterable) {
  if (!array.is_array()) return runtime_error("array builder target is not an array");
  OperandStackRoots roots(runtime);
  QUINDLE_TRY(roots.hold(array));
  QUINDLE_TRY(roots.hold(iterable));
  auto iterator = create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  QUINDLE_TRY(roots.hold(*iterator));
  if (iterable.is_array()) {
    return extend_from_array(runtime, array.as_array(), iterable.as_array(),
                             iterator->as_iterator());
  }
  if (iterable.is_set()) return extend_from_set(runtime, array.as_array(), iterator->as_iterator());
  while (true) {
    // Spreading is bounded by the budget like a loop: an endless iterable cannot run away.
    QUINDLE_TRY(charge_instruction_budget(runtime, 1));
    // A step that allocates nothing is taken in place; every other one by iterator_next.
    auto quiet = step_iterator_without_allocation(runtime, *iterator);
    Result<std::pair<Value, bool>> step =
        quiet ? Result<std::pair<Value, bool>>(std::move(*quiet)) : iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    if (step->second) return Status();
    QUINDLE_TRY(append_element(runtime, array.as_array(), std::move(step->first)));
  }
}

}  // namespace quindle::vm
