// Array.prototype.sort: a stable merge sort over a private list of the present elements, by the
// elements' string forms (UTF-8 byte order) or by a script comparator, written back once at the
// end with the holes after the values.
//
// The comparator is always asked compare(later, earlier) and only a negative answer moves the
// later element in front, which keeps equal elements in order; an already sorted list costs
// k - 1 comparisons.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "builtins/array_members.hpp"
#include "builtins/array_support.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"

namespace quindle::builtins {

using base::Result;
using base::Status;
namespace {

using namespace arrays;

const vm::CallbackRunOptions& sort_messages() {
  static const vm::CallbackRunOptions options{
      "TypeError: Array.prototype.sort expects a callable comparator",
      "TypeError: Array.prototype.sort does not support host suspensions",
      "synchronous Array.prototype.sort comparator did not settle", false, false};
  return options;
}

bool references_record(const Value& value) {
  switch (value.tag()) {
    case runtime::ValueTag::Undefined:
    case runtime::ValueTag::Null:
    case runtime::ValueTag::Bool:
    case runtime::ValueTag::Number:
    case runtime::ValueTag::String:
    case runtime::ValueTag::BigInt:
    case runtime::ValueTag::HostFunction:
      return false;
    default:
      return true;
  }
}

class Sorter {
 public:
  /// The comparator (undefined for none) and the elements that refer to records are held by
  /// the caller for the whole sort, which roots every comparator call's callee and arguments.
  Sorter(Runtime& runtime, const Value& comparator)
      : runtime_(runtime),
        comparator_(comparator),
        calls_(runtime, comparator, undefined_, sort_messages()) {}

  /// Sorts `list` in place; `texts` holds the string forms when there is no comparator.
  Status sort(std::vector<Value>& list, std::vector<std::string_view>& texts) {
    const std::size_t k = list.size();
    if (k < 2) return Status();
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, k - 1));
    std::vector<std::size_t> order(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = i;
    std::vector<std::size_t> buffer(k);
    for (std::size_t width = 1; width < k; width *= 2) {
      for (std::size_t lo = 0; lo + width < k; lo += 2 * width) {
        const std::size_t mid = lo + width;
        const std::size_t hi = std::min(k, lo + 2 * width);
        if (!merge(list, texts, order, buffer, lo, mid, hi)) return std::move(*error_);
      }
    }
    std::vector<Value> sorted;
    sorted.reserve(k);
    for (std::size_t index : order) sorted.push_back(std::move(list[index]));
    list = std::move(sorted);
    return Status();
  }

 private:
  /// Whether element `later` belongs before element `earlier`; false with `error_` set when
  /// the comparison failed (a comparison is asked for in every merge step, so its answer is a
  /// plain flag and the failure waits in the sorter). Inlined into the merge.
  [[gnu::always_inline]] bool less(const std::vector<Value>& list,
                                   const std::vector<std::string_view>& texts, std::size_t later,
                                   std::size_t earlier) {
    if (Status charged = vm::charge_instruction_budget(runtime_, 1); !charged) [[unlikely]] {
      error_ = std::move(charged).error();
      return false;
    }
    if (comparator_.is_undefined()) return texts[later] < texts[earlier];
    arguments_[0] = list[later];
    arguments_[1] = list[earlier];
    auto result = calls_.call(arguments_);
    if (!result) [[unlikely]] {
      error_ = std::move(result).error();
      return false;
    }
    // Most comparators answer with a number, which is its own coercion.
    if (result->is_number()) [[likely]] return result->as_number() < 0;
    auto number = vm::coerce_to_number(runtime_, *result);
    if (!number) {
      error_ = std::move(number).error();
      return false;
    }
    return *number < 0;
  }

  /// Merges the runs [lo, mid) and [mid, hi) of `order`; false when a comparison failed.
  bool merge(const std::vector<Value>& list, const std::vector<std::string_view>& texts,
             std::vector<std::size_t>& order, std::vector<std::size_t>& buffer, std::size_t lo,
             std::size_t mid, std::size_t hi) {
    // Runs already in order cost one comparison.
    if (!less(list, texts, order[mid], order[mid - 1])) return !error_;
    std::size_t i = lo;
    std::size_t j = mid;
    std::size_t out = lo;
    while (i < mid && j < hi) {
      const bool take_right = less(list, texts, order[j], order[i]);
      if (error_) [[unlikely]]
        return false;
      buffer[out++] = take_right ? order[j++] : order[i++];
    }
    while (i < mid) buffer[out++] = order[i++];
    while (j < hi) buffer[out++] = order[j++];
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(lo),
              buffer.begin() + static_cast<std::ptrdiff_t>(hi),
              order.begin() + static_cast<std::ptrdiff_t>(lo));
    return true;
  }

  Runtime& runtime_;
  const Value& comparator_;
  const Value undefined_;
  // The comparator's calls, with undefined as their receiver.
  vm::CallbackCalls calls_;
  // The comparator's arguments (later, earlier), one span that every call reuses.
  std::array<Value, 2> arguments_;
  // What ended the sort, once a comparison failed.
  std::optional<base::EngineError> error_;
};

}  // namespace

Result<Value> array_sort(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "sort");
  QUINDLE_TRY(key);
  const Value& comparator = argument(args, 0);
  if (!comparator.is_undefined() && !is_callable_value(comparator)) {
    return base::runtime_error(sort_messages().not_callable_message);
  }
  if (!comparator.is_undefined() && runtime.profiling_enabled) {
    runtime::saturating_add(runtime.metrics.comparator_sort_invocations, 1);
  }
  auto roots = hold_temporary_roots(runtime, receiver);
  QUINDLE_TRY(roots);
  if (!comparator.is_undefined()) roots->push(comparator);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  std::vector<Value> list;
  list.reserve(array->elements.size());
  std::uint64_t list_bytes = 0;
  for (const MaybeValue& slot : array->elements) {
    if (!slot.has_value()) continue;
    list.push_back(*slot);
    list_bytes += element_bytes(slot);
  }
  // The private list is host memory the run causes: it must fit the heap room like a record.
  QUINDLE_TRY(runtime::charge_allocation(runtime, list_bytes, 0));
  // The comparator may drop the array's own references to the values being sorted. Only values
  // that reference heap records need holding (numbers and texts are not collected), which keeps
  // a number sort from adding its whole list to every collection's marking.
  runtime::NativeRootScope held(runtime);
  for (const Value& value : list) {
    if (references_record(value)) held.hold(value);
  }
  const bool by_text = comparator.is_undefined() && list.size() > 1;
  std::vector<std::string_view> texts(by_text ? list.size() : 0);
  std::vector<std::string> made;
  if (by_text) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Value& value = list[i];
      if (value.is_string()) {
        texts[i] = value.text();
        continue;
      }
      auto text = vm::coerce_to_string(runtime, value);
      QUINDLE_TRY(text);
      if (made.capacity() == 0) made.reserve(list.size());
      made.push_back(std::move(*text));
      texts[i] = made.back();
    }
  }
  Sorter sorter(runtime, comparator);
  QUINDLE_TRY(sorter.sort(list, texts));
  // Write-back: the sorted values, then holes up to the array's length at this moment. The
  // comparator may have changed the array, so the accounting follows the old and new slots.
  array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::size_t count = array->elements.size();
  const std::size_t holes = count > list.size() ? count - list.size() : 0;
  std::uint64_t old_bytes = 0;
  for (const MaybeValue& slot : array->elements) old_bytes += element_bytes(slot);
  std::uint64_t new_bytes = 32 * static_cast<std::uint64_t>(holes);
  for (const Value& value : list) new_bytes += element_bytes(value);
  if (old_bytes != new_bytes) {
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, old_bytes, new_bytes));
  }
  ArrayObject* live = find_array(runtime, *key);
  if (live == nullptr) return array_missing();
  std::vector<MaybeValue> elements;
  elements.reserve(list.size() + holes);
  for (Value& value : list) elements.emplace_back(std::move(value));
  elements.resize(list.size() + holes);
  live->elements = std::move(elements);
  return receiver;
}

}  // namespace quindle::builtins
