// What the array builtins share: the receiver check, the callback messages and argument reading,
// temporary roots on the innermost frame, the relative index conversion and element sizes.
// Used only by the array family's own files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "builtins/families.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"
#include "vm/interpreter.hpp"

namespace quindle::builtins::arrays {

using base::Result;

using runtime::ArrayKey;
using runtime::ArrayObject;
using runtime::MaybeValue;

inline constexpr std::string_view kArrayMissing = "array missing";

/// "TypeError: Array.prototype.<method> called on incompatible receiver".
base::EngineError incompatible_receiver(std::string_view method);
/// Fails with the receiver message unless `receiver` is an Array value.
Result<ArrayKey> array_receiver(const Value& receiver, std::string_view method);
/// The live record of `key`, or null (the caller reports "array missing").
inline ArrayObject* find_array(Runtime& runtime, ArrayKey key) { return runtime.arrays.get(key); }
base::EngineError array_missing();

/// Closures, builtin functions and host functions: the values the array builtins call.
inline bool is_callable_value(const Value& value) {
  return value.is_closure() || value.is_builtin() || value.is_host_function();
}

/// The one record every array callback method passes to the call.
const vm::CallbackRunOptions& array_callback_messages();

/// The callback (argument 0) and thisArg (argument 1) of a callback method; a callback that is
/// not callable fails with "TypeError: Array.prototype.<method> expects a callable callback".
struct CallbackArguments {
  Value callback;
  Value this_arg;
};
Result<CallbackArguments> array_callback_arguments(const Args& args, std::string_view method);

/// A clone of element `index`, undefined for a hole or an index past the end.
Result<Value> array_element_or_undefined(Runtime& runtime, ArrayKey key, std::uint64_t index);

/// Clones pushed on the innermost frame's operand stack while native code runs script code;
/// the collector traces frame stacks. The stack is cut back when the scope ends, when the frame
/// is still there and at least as deep as it was. With no frame at all (a builtin run by a
/// promise job) the clones go to the runtime's native roots instead, cut back the same way.
///
/// A loop that calls script code once per element opens its roots once, before the loop, and
/// writes the ones that change from call to call in place (`set`): a fixed run of slots, with
/// nothing pushed, allocated or cut per call. Between two calls nothing it does allocates, so
/// the collector sees at every collection what roots pushed and cut per call would hold.
class TemporaryRoots {
 public:
  static Result<TemporaryRoots> open(Runtime& runtime) {
    if (runtime.frames.empty()) {
      return TemporaryRoots(runtime, kNativeRoots, runtime.native_value_roots.size());
    }
    const std::size_t frame = runtime.frames.size() - 1;
    return TemporaryRoots(runtime, frame, runtime.frames[frame].stack.size());
  }
  TemporaryRoots(TemporaryRoots&& other) noexcept
      : runtime_(other.runtime_), frame_(other.frame_), depth_(other.depth_) {
    other.runtime_ = nullptr;
  }
  TemporaryRoots(const TemporaryRoots&) = delete;
  TemporaryRoots& operator=(const TemporaryRoots&) = delete;
  TemporaryRoots& operator=(TemporaryRoots&&) = delete;
  ~TemporaryRoots() { release(); }

  void push(const Value& value) {
    if (runtime_ == nullptr) return;
    if (frame_ == kNativeRoots) {
      runtime_->native_value_roots.push_back(value);
    } else if (frame_ < runtime_->frames.size()) {
      runtime_->frames[frame_].stack.push_back(value);
    }
  }
  /// Writes `value` over root `index` (0 is the first one pushed), when it is still there.
  [[gnu::always_inline]] void set(std::size_t index, const Value& value) {
    if (runtime_ == nullptr) return;
    if (frame_ == kNativeRoots) {
      auto& roots = runtime_->native_value_roots;
      if (depth_ + index < roots.size()) roots[depth_ + index] = value;
    } else if (frame_ < runtime_->frames.size()) {
      auto& stack = runtime_->frames[frame_].stack;
      if (depth_ + index < stack.size()) stack[depth_ + index] = value;
    }
  }
  /// Cuts the stack back now.
  void release() {
    if (runtime_ == nullptr) return;
    if (frame_ == kNativeRoots) {
      auto& roots = runtime_->native_value_roots;
      if (roots.size() >= depth_) roots.resize(depth_);
    } else if (frame_ < runtime_->frames.size()) {
      auto& stack = runtime_->frames[frame_].stack;
      if (stack.size() >= depth_) stack.resize(depth_);
    }
    runtime_ = nullptr;
  }

 private:
  // `frame` kNativeRoots: the runtime's native value roots hold the clones.
  static constexpr std::size_t kNativeRoots = SIZE_MAX;
  TemporaryRoots(Runtime& runtime, std::size_t frame, std::size_t depth)
      : runtime_(&runtime), frame_(frame), depth_(depth) {}
  Runtime* runtime_;
  std::size_t frame_;
  std::size_t depth_;
};

/// Opens roots holding `values`, in order.
template <class... Values>
Result<TemporaryRoots> hold_temporary_roots(Runtime& runtime, const Values&... values) {
  auto roots = TemporaryRoots::open(runtime);
  QUINDLE_TRY(roots);
  (roots->push(values), ...);
  return roots;
}

/// Accounted bytes of one element slot: 32 plus the value's own bytes (a hole 32).
inline std::uint64_t element_bytes(const MaybeValue& slot) {
  return 32 + runtime::estimate_value_bytes(slot);
}

/// array_set_element, with the value written in place where the index is within the array and
/// the accounting change can neither collect nor fail (a loop storing each result into the array
/// it built): then nothing allocates, so the value needs no root while it is charged.
/// Its in-place step, inlined into the loops that store one result per element: true with
/// `value` moved into the array, or false with nothing changed.
[[gnu::always_inline]] inline bool store_element_in_place(Runtime& runtime, ArrayKey key,
                                                          std::uint64_t index, Value& value) {
  ArrayObject* record = find_array(runtime, key);
  if (record == nullptr || index >= record->elements.size()) return false;
  const MaybeValue& slot = record->elements[index];
  const std::uint64_t removed = 32 + (slot.has_value() ? runtime::counted_value_bytes(*slot) : 0);
  const std::uint64_t added = 32 + runtime::counted_value_bytes(value);
  if (!runtime::try_adjust_without_collection(runtime, record->accounted_bytes, removed, added)) {
    return false;
  }
  record->elements.store(index, std::move(value));
  return true;
}
/// runtime::array_push_value's step where the charge can neither collect nor fail (the one its
/// accounting takes first), inlined into the loops that append one result per element: true
/// with `value` appended and charged, or false with nothing changed.
[[gnu::always_inline]] inline bool append_element_in_place(Runtime& runtime, ArrayKey key,
                                                           Value& value) {
  ArrayObject* record = find_array(runtime, key);
  if (record == nullptr) return false;
  const std::uint64_t added = 32 + runtime::counted_value_bytes(value);
  if (!runtime::try_adjust_without_collection(runtime, record->accounted_bytes, 0, added)) {
    return false;
  }
  record->elements.append(std::move(value));
  return true;
}
/// runtime::array_push_value, by append_element_in_place where it applies.
inline base::Status push_element(Runtime& runtime, ArrayKey key, Value value) {
  if (append_element_in_place(runtime, key, value)) return base::Status();
  return runtime::array_push_value(runtime, key, std::move(value));
}
inline base::Status set_element(Runtime& runtime, ArrayKey key, std::uint64_t index, Value value) {
  if (store_element_in_place(runtime, key, index, value)) return base::Status();
  return runtime::array_set_element(runtime, key, index, std::move(value));
}

/// ToNumber, then the signed 64-bit integer conversion (NaN 0, saturating infinities).
Result<std::int64_t> integer_argument(Runtime& runtime, const Value& value);
/// The relative position of `value` against `length`: negatives count from the end, clamped to
/// 0..length.
Result<std::uint64_t> relative_position(Runtime& runtime, const Value& value, std::uint64_t length);
/// The relative position of argument `index`, or `fallback` when the call has no such argument.
Result<std::uint64_t> relative_position_argument(Runtime& runtime, const Args& args,
                                                 std::size_t index, std::uint64_t length,
                                                 std::uint64_t fallback);

}  // namespace quindle::builtins::arrays
