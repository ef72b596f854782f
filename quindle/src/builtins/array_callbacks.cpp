// The array callback methods: forEach, map, filter, some, every, the four find methods, reduce
// and reduceRight, and flat with flatMap. Each walks a length snapshot, looks the array up again
// at every index (the callback may change it), and keeps what it still needs in temporary roots
// while script code runs.
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "builtins/array_members.hpp"
#include "builtins/array_support.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"

namespace quindle::builtins {

using base::Result;
using base::Status;
namespace {

using namespace arrays;
using Id = runtime::BuiltinFunctionId;

/// The arguments of the element calls of one method: (element, index, array), in one span that
/// every call reuses. The array is the receiver for the whole loop; the element and the index are
/// written before each call.
class ElementCallArguments {
 public:
  explicit ElementCallArguments(const Value& array) : values_{Value(), Value(), array} {}
  [[gnu::flatten]] std::span<const Value> at(const Value& element, std::uint64_t index) {
    values_[0] = element;
    // The index slot only ever holds a number (undefined at first): nothing to release.
    values_[1].overwrite_number(static_cast<double>(index));
    return values_;
  }

 private:
  std::array<Value, 3> values_;
};

/// A callback's answer as a condition: a boolean read inline (most predicates answer with one),
/// every other value by is_truthy.
[[gnu::always_inline]] inline bool answers_true(const Value& answer) {
  return answer.is_bool() ? answer.as_bool() : vm::is_truthy(answer);
}

/// The calls of one method's callback, with thisArg as their receiver.
class ElementCalls {
 public:
  ElementCalls(Runtime& runtime, const CallbackArguments& callback)
      : calls_(runtime, callback.callback, callback.this_arg, array_callback_messages()) {}
  /// Calls the callback with (element, index, array); the element is copied into the
  /// arguments before anything runs, so it may be read in place from the array.
  Result<Value> call(ElementCallArguments& arguments, const Value& element, std::uint64_t index) {
    return calls_.call(arguments.at(element, index));
  }

 private:
  vm::CallbackCalls calls_;
};

/// The present element at `index`, read in place (good until the array next changes), or null
/// for a hole or an index past the current end; null with `missing` set when the array is gone
/// (array_missing). Inline, with no result record: every index of a walk reads one.
[[gnu::always_inline]] inline const Value* present_element(Runtime& runtime, ArrayKey key,
                                                           std::uint64_t index, bool& missing) {
  const ArrayObject* array = find_array(runtime, key);
  if (array == nullptr) [[unlikely]] {
    missing = true;
    return nullptr;
  }
  if (index >= array->elements.size() || !array->elements[index].has_value()) return nullptr;
  return &*array->elements[index];
}

std::string_view iteration_method_name(Id id) {
  switch (id) {
    case Id::ArrayForEach:
      return "forEach";
    case Id::ArrayMap:
      return "map";
    case Id::ArrayFilter:
      return "filter";
    case Id::ArraySome:
      return "some";
    default:
      return "every";
  }
}

// forEach, some and every: nothing built. The receiver, the callback and thisArg are what each
// call roots; opened once, they stay in place from call to call.
Result<Value> walk_without_result(Runtime& runtime, Id id, const Value& receiver, ArrayKey key,
                                  const CallbackArguments& callback, std::uint64_t length) {
  std::optional<TemporaryRoots> roots;
  ElementCallArguments arguments(receiver);
  ElementCalls calls(runtime, callback);
  for (std::uint64_t i = 0; i < length; ++i) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    bool missing = false;
    const Value* element = present_element(runtime, key, i, missing);
    if (missing) return array_missing();
    if (element == nullptr) continue;
    if (!roots) {
      auto opened = hold_temporary_roots(runtime, receiver, callback.callback, callback.this_arg);
      QUINDLE_TRY(opened);
      roots.emplace(std::move(*opened));
    }
    auto result = calls.call(arguments, *element, i);
    QUINDLE_TRY(result);
    if (id == Id::ArraySome && answers_true(*result)) return Value::boolean(true);
    if (id == Id::ArrayEvery && !answers_true(*result)) return Value::boolean(false);
  }
  if (id == Id::ArraySome) return Value::boolean(false);
  if (id == Id::ArrayEvery) return Value::boolean(true);
  return Value::undefined();
}

// map and filter: the result array is allocated first and rooted for the whole loop. filter
// appends the value it read, which the callback may drop every other reference to: it stays in
// a fifth root, written before each call.
Result<Value> walk_building(Runtime& runtime, Id id, const Value& receiver, ArrayKey key,
                            const CallbackArguments& callback, std::uint64_t length) {
  const bool is_map = id == Id::ArrayMap;
  std::vector<MaybeValue> initial;
  if (is_map) initial.resize(static_cast<std::size_t>(length));
  auto made = runtime::allocate_array(runtime, std::move(initial), runtime::PlainProperties{});
  QUINDLE_TRY(made);
  const Value result = Value::array(*made);
  auto roots =
      hold_temporary_roots(runtime, receiver, callback.callback, callback.this_arg, result);
  QUINDLE_TRY(roots);
  constexpr std::size_t kKeptRoot = 4;
  if (!is_map) roots->push(Value());
  ElementCallArguments arguments(receiver);
  ElementCalls calls(runtime, callback);
  for (std::uint64_t i = 0; i < length; ++i) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    bool missing = false;
    const Value* element = present_element(runtime, key, i, missing);
    if (missing) return array_missing();
    if (element == nullptr) continue;
    if (is_map) {
      auto returned = calls.call(arguments, *element, i);
      QUINDLE_TRY(returned);
      if (!store_element_in_place(runtime, *made, i, *returned)) [[unlikely]] {
        QUINDLE_TRY(runtime::array_set_element(runtime, *made, i, std::move(*returned)));
      }
      continue;
    }
    Value kept = *element;
    roots->set(kKeptRoot, kept);
    auto returned = calls.call(arguments, kept, i);
    QUINDLE_TRY(returned);
    if (answers_true(*returned)) {
      if (!append_element_in_place(runtime, *made, kept)) [[unlikely]] {
        QUINDLE_TRY(runtime::array_push_value(runtime, *made, std::move(kept)));
      }
    }
    // The value read goes as it went when it was held for this index alone.
    roots->set(kKeptRoot, Value());
  }
  return result;
}

// ---- Folds ----

Result<Value> fold(Runtime& runtime, bool from_right, const Value& receiver, const Args& args) {
  const std::string_view method = from_right ? "reduceRight" : "reduce";
  auto key = array_receiver(receiver, method);
  QUINDLE_TRY(key);
  const Value& callback = argument(args, 0);
  if (!is_callable_value(callback)) {
    return base::runtime_error("TypeError: Array.prototype." + std::string(method) +
                               " expects a callable callback");
  }
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const auto length = static_cast<std::int64_t>(array->elements.size());
  const std::int64_t step = from_right ? -1 : 1;
  std::int64_t i = from_right ? length - 1 : 0;
  Value accumulator;
  if (args.size() >= 2) {
    accumulator = args[1];
  } else {
    while (i >= 0 && i < length && !array->elements[static_cast<std::size_t>(i)].has_value()) {
      i += step;
    }
    if (i < 0 || i >= length) {
      return base::runtime_error("TypeError: Array.prototype." + std::string(method) +
                                 " requires an initial value for empty arrays");
    }
    accumulator = *array->elements[static_cast<std::size_t>(i)];
    i += step;
  }
  // Each call roots the receiver, the callback, undefined and the accumulator: opened at the
  // first call, the accumulator is written in place before every call. The arguments
  // (accumulator, element, index, array) are one span that every call reuses.
  std::optional<TemporaryRoots> roots;
  constexpr std::size_t kAccumulatorRoot = 3;
  std::array<Value, 4> call_args{Value(), Value(), Value(), receiver};
  const Value undefined;
  vm::CallbackCalls calls(runtime, callback, undefined, array_callback_messages());
  for (; i >= 0 && i < length; i += step) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    bool missing = false;
    const Value* element = present_element(runtime, *key, static_cast<std::uint64_t>(i), missing);
    if (missing) return array_missing();
    if (element == nullptr) continue;
    if (!roots) {
      auto opened =
          hold_temporary_roots(runtime, receiver, callback, Value::undefined(), accumulator);
      QUINDLE_TRY(opened);
      roots.emplace(std::move(*opened));
    } else {
      roots->set(kAccumulatorRoot, accumulator);
    }
    call_args[0] = std::move(accumulator);
    call_args[1] = *element;
    call_args[2] = Value::number(static_cast<double>(i));
    auto result = calls.call(call_args);
    QUINDLE_TRY(result);
    accumulator = std::move(*result);
  }
  return accumulator;
}

// ---- flat and flatMap ----

/// The depth argument of flat: absent or undefined 1, otherwise ToNumber truncated, with
/// negatives and NaN 0 and Infinity the largest depth.
Result<std::uint64_t> flat_depth(Runtime& runtime, const Args& args) {
  if (args.empty() || args[0].is_undefined()) return std::uint64_t{1};
  auto depth = vm::to_integer_clamped(runtime, args[0]);
  QUINDLE_TRY(depth);
  return *depth < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(*depth);
}

/// How often a long native walk looks at the host's cancellation flag.
constexpr std::uint64_t kCancellationStride = 1024;

/// The result list of flat, kept within the heap room as it grows.
struct FlatList {
  std::vector<MaybeValue> elements;
  std::uint64_t bytes = 104;  // the record's own size
  std::uint64_t room = 0;
  std::uint64_t visited = 0;
};

Status flatten_into(Runtime& runtime, FlatList& out, const Value& value, std::uint64_t depth,
                    std::uint64_t nesting) {
  if (!value.is_array() || depth == 0) {
    out.bytes += element_bytes(value);
    if (out.bytes > out.room) {
      // Past the room: measured again after one collection (the elements taken so far are
      // reachable from the receiver, which the caller holds).
      auto room = vm::heap_room_after_collection(runtime);
      QUINDLE_TRY(room);
      out.room = *room;
      if (out.bytes > out.room) return runtime::heap_limit_exceeded_error();
    }
    out.elements.emplace_back(value);
    return Status();
  }
  // A self-containing array flattened with a large depth would recurse without end.
  if (nesting >= vm::kNativeRecursionLimit) return base::limit_error("call depth limit exceeded");
  const ArrayObject* array = find_array(runtime, value.as_array());
  if (array == nullptr) return array_missing();
  // No allocation happens while flattening, so the record stays where it is.
  for (const MaybeValue& slot : array->elements) {
    if (++out.visited % kCancellationStride == 0 && runtime.cancellation_requested()) {
      return base::limit_error(base::kExecutionCancelled);
    }
    if (!slot.has_value()) continue;
    QUINDLE_TRY(flatten_into(runtime, out, *slot, depth - 1, nesting + 1));
  }
  return Status();
}

Result<Value> flat(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "flat");
  QUINDLE_TRY(key);
  auto depth = flat_depth(runtime, args);
  QUINDLE_TRY(depth);
  if (find_array(runtime, *key) == nullptr) return array_missing();
  FlatList out;
  const std::uint64_t limit = runtime.limits.heap_limit_bytes;
  out.room = runtime.heap_bytes_in_use >= limit ? 0 : limit - runtime.heap_bytes_in_use;
  // The receiver is depth + 1 levels: its own elements are always copied.
  const std::uint64_t levels = *depth == UINT64_MAX ? *depth : *depth + 1;
  QUINDLE_TRY(flatten_into(runtime, out, receiver, levels, 0));
  auto made = runtime::allocate_array(runtime, std::move(out.elements), runtime::PlainProperties{});
  QUINDLE_TRY(made);
  return Value::array(*made);
}

Result<Value> flat_map(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "flatMap");
  QUINDLE_TRY(key);
  auto callback = array_callback_arguments(args, "flatMap");
  QUINDLE_TRY(callback);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t length = array->elements.size();
  auto made = runtime::allocate_array(runtime, {}, runtime::PlainProperties{});
  QUINDLE_TRY(made);
  const Value result = Value::array(*made);
  auto roots =
      hold_temporary_roots(runtime, receiver, callback->callback, callback->this_arg, result);
  QUINDLE_TRY(roots);
  ElementCallArguments arguments(receiver);
  ElementCalls calls(runtime, *callback);
  // The present elements of a returned array, reused from one element to the next.
  std::vector<MaybeValue> kept;
  for (std::uint64_t i = 0; i < length; ++i) {
    // No budget charge per index; a builtin callback runs no interpreter loop, so the host's
    // cancellation is looked at here.
    if (runtime.cancellation_requested()) return base::limit_error(base::kExecutionCancelled);
    bool missing = false;
    const Value* element = present_element(runtime, *key, i, missing);
    if (missing) return array_missing();
    if (element == nullptr) continue;
    auto returned = calls.call(arguments, *element, i);
    QUINDLE_TRY(returned);
    if (!returned->is_array()) {
      QUINDLE_TRY(push_element(runtime, *made, std::move(*returned)));
      continue;
    }
    const ArrayObject* part = find_array(runtime, returned->as_array());
    if (part == nullptr) return array_missing();
    kept.clear();
    std::uint64_t added = 0;
    for (const MaybeValue& slot : part->elements) {
      if (!slot.has_value()) continue;
      added += element_bytes(slot);
      kept.push_back(slot);
    }
    // Charged before the values go in; the returned array keeps them alive meanwhile.
    runtime::NativeRootScope held(runtime);
    held.hold(*returned);
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *made, 0, added));
    ArrayObject* out = find_array(runtime, *made);
    if (out == nullptr) return array_missing();
    out->elements.insert(out->elements.end(), std::make_move_iterator(kept.begin()),
                         std::make_move_iterator(kept.end()));
  }
  return result;
}

// ---- Find methods ----

Result<Value> search(Runtime& runtime, Id id, const Value& receiver, const Args& args) {
  const bool backwards = id == Id::ArrayFindLast || id == Id::ArrayFindLastIndex;
  const bool wants_index = id == Id::ArrayFindIndex || id == Id::ArrayFindLastIndex;
  const std::string_view method = id == Id::ArrayFind        ? "find"
                                  : id == Id::ArrayFindIndex ? "findIndex"
                                  : id == Id::ArrayFindLast  ? "findLast"
                                                             : "findLastIndex";
  auto key = array_receiver(receiver, method);
  QUINDLE_TRY(key);
  auto callback = array_callback_arguments(args, method);
  QUINDLE_TRY(callback);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t length = array->elements.size();
  // Each call roots the receiver, the callback and thisArg, and the element read, which is the
  // found result even when the predicate drops it from the array: opened at the first call, the
  // element is written in place before every call.
  std::optional<TemporaryRoots> roots;
  constexpr std::size_t kElementRoot = 3;
  ElementCallArguments arguments(receiver);
  ElementCalls calls(runtime, *callback);
  for (std::uint64_t step = 0; step < length; ++step) {
    const std::uint64_t i = backwards ? length - 1 - step : step;
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    // The element as array_element_or_undefined reads it, undefined for a hole or an index past
    // the end, read in place.
    bool missing = false;
    const Value* present = present_element(runtime, *key, i, missing);
    if (missing) return array_missing();
    Value element = present != nullptr ? *present : Value();
    if (!roots) {
      auto opened =
          hold_temporary_roots(runtime, receiver, callback->callback, callback->this_arg, element);
      QUINDLE_TRY(opened);
      roots.emplace(std::move(*opened));
    } else {
      roots->set(kElementRoot, element);
    }
    auto result = calls.call(arguments, element, i);
    QUINDLE_TRY(result);
    if (answers_true(*result)) {
      return wants_index ? Value::number(static_cast<double>(i)) : std::move(element);
    }
  }
  return wants_index ? Value::number(-1) : Value::undefined();
}

}  // namespace

Result<Value> array_iteration_method(Runtime& runtime, Id id, const Value& receiver,
                                     const Args& args) {
  const std::string_view method = iteration_method_name(id);
  auto key = array_receiver(receiver, method);
  QUINDLE_TRY(key);
  auto callback = array_callback_arguments(args, method);
  QUINDLE_TRY(callback);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t length = array->elements.size();
  if (id == Id::ArrayMap || id == Id::ArrayFilter) {
    return walk_building(runtime, id, receiver, *key, *callback, length);
  }
  return walk_without_result(runtime, id, receiver, *key, *callback, length);
}

Result<Value> array_search_method(Runtime& runtime, Id id, const Value& receiver,
                                  const Args& args) {
  return search(runtime, id, receiver, args);
}

Result<Value> array_fold(Runtime& runtime, bool from_right, const Value& receiver,
                         const Args& args) {
  return fold(runtime, from_right, receiver, args);
}

Result<Value> array_flat(Runtime& runtime, const Value& receiver, const Args& args) {
  return flat(runtime, receiver, args);
}

Result<Value> array_flat_map(Runtime& runtime, const Value& receiver, const Args& args) {
  return flat_map(runtime, receiver, args);
}

}  // namespace quindle::builtins
