// The array builtins: the family entry, the shared array conventions (receiver and key checks,
// callback arguments, temporary roots, relative indexes), construction, the mutators, the
// readers and searches by value, and the iterators. The callback methods live in
// array_callbacks.cpp, Array.from in array_from.cpp and sort in array_sort.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/number_text.hpp"
#include "builtins/array_members.hpp"
#include "builtins/array_support.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/bigint.hpp"
#include "vm/conversions.hpp"
#include "vm/native_work.hpp"
#include "vm/value_equality.hpp"

namespace quindle::builtins {

using base::Result;
namespace arrays {

// ---- Shared conventions ----

base::EngineError incompatible_receiver(std::string_view method) {
  // The message names the method but not the receiver's type, so all the array methods fail with
  // the same wording.
  return base::runtime_error("TypeError: Array.prototype." + std::string(method) +
                             " called on incompatible receiver");
}

// Checks only the kind of value and gives back the key, not the object. A caller still has to look
// the key up with `find_array` and handle null, and does so again after steps that may change the
// heap.
Result<ArrayKey> array_receiver(const Value& receiver, std::string_view method) {
  if (!receiver.is_array()) return incompatible_receiver(method);
  return receiver.as_array();
}

// The error for a key that `find_array` no longer resolves, as opposed to a receiver of the wrong
// kind.
base::EngineError array_missing() { return base::runtime_error(kArrayMissing); }

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid for callers that hold on to it.
const vm::CallbackRunOptions& array_callback_messages() {
  static const vm::CallbackRunOptions options{
      "TypeError: array callback is not callable",
      "TypeError: array callback helpers do not support synchronous host suspensions",
      "synchronous array callback did not settle", true, true};
  return options;
}

// Callability is checked before the arguments are bundled, so a method fails on a bad callback
// before it visits an element, and whoever gets a CallbackArguments need not test the callback
// again.
Result<CallbackArguments> array_callback_arguments(const Args& args, std::string_view method) {
  const Value& callback = argument(args, 0);
  if (!is_callable_value(callback)) {
    return base::runtime_error("TypeError: Array.prototype." + std::string(method) +
                               " expects a callable callback");
  }
  return CallbackArguments{callback, argument(args, 1)};
}

// Looks the array up by key on each call and compares the index with the current size, so a loop
// may keep calling it while callbacks shrink the array: a position now past the end reads as
// undefined, just as a hole does.
Result<Value> array_element_or_undefined(Runtime& runtime, ArrayKey key, std::uint64_t index) {
  const ArrayObject* array = find_array(runtime, key);
  if (array == nullptr) return array_missing();
  if (index >= array->elements.size()) return Value::undefined();
  return array->elements[index].value_or_undefined();
}

// The conversion can fail, so callers test the result before use. Values outside the signed 64-bit
// range come back clamped, which is why the callers below compare with the length before they add
// to it.
Result<std::int64_t> integer_argument(Runtime& runtime, const Value& value) {
  return vm::to_integer_clamped(runtime, value);
}

// Turns a relative index into a position in [0, length]; the result may equal `length`, so it is a
// bound and not always a readable slot. With length 5, -2 gives back = 2 and position 3, -9 gives
// 0, and 7 gives 5.
Result<std::uint64_t> relative_position(Runtime& runtime, const Value& value,
                                        std::uint64_t length) {
  auto k = integer_argument(runtime, value);
  QUINDLE_TRY(k);
  if (*k < 0) {
    // |k| as unsigned without overflow at the smallest value.
    const std::uint64_t back = static_cast<std::uint64_t>(-(*k + 1)) + 1;
    return back >= length ? 0 : length - back;
  }
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(*k), length);
}

// The fallback is chosen by the number of arguments and returned as it is, without clamping, so
// callers must pass one that already lies in [0, length].
Result<std::uint64_t> relative_position_argument(Runtime& runtime, const Args& args,
                                                 std::size_t index, std::uint64_t length,
                                                 std::uint64_t fallback) {
  if (args.size() <= index) return fallback;
  return relative_position(runtime, args[index], length);
}

}  // namespace arrays

namespace {

using namespace arrays;
using runtime::BuiltinFunctionId;
using Id = BuiltinFunctionId;

constexpr std::string_view kInvalidLength = "RangeError: Invalid array length";
// Shared by the two overflow checks in `array_fill`, both made before any slot is written.
constexpr std::string_view kAccountingOverflow = "array accounting overflow";

// Takes the elements by value and moves them on, so a caller that passes a temporary or a moved
// vector hands over its storage without copying the slots. A failed allocation is returned as the
// error.
Result<Value> new_array(Runtime& runtime, std::vector<MaybeValue> elements) {
  auto key = runtime::allocate_array(runtime, std::move(elements), runtime::PlainProperties{});
  QUINDLE_TRY(key);
  return Value::array(*key);
}

/// Adds `bytes` to `sum`, failing on overflow.
bool add_bytes(std::uint64_t& sum, std::uint64_t bytes) {
  // Compares with the room left instead of adding first, since an unsigned sum would wrap
  // silently. With sum = UINT64_MAX - 10, 10 is accepted and 11 refused; a refusal leaves `sum`
  // unchanged.
  if (bytes > UINT64_MAX - sum) return false;
  sum += bytes;
  return true;
}

// ---- Construction ----

Result<Value> array_of(Runtime& runtime, const Args& args) {
  // Each argument becomes a present slot, even undefined; this path never makes holes.
  std::vector<MaybeValue> elements(args.begin(), args.end());
  return new_array(runtime, std::move(elements));
}

// Accepts whole numbers from 0 to 2^32 - 1. NaN and the infinities fail the first test, 1.5 fails
// the truncation test, and -0 passes and later casts to 0.
bool is_valid_length(double n) {
  return std::isfinite(n) && n >= 0 && n <= 4294967295.0 && std::trunc(n) == n;
}

// A single numeric argument is a length; anything else is a list of elements. So 3 gives three
// holes, "3" gives one string element, and no arguments give an empty array.
Result<Value> array_ctor(Runtime& runtime, const Args& args) {
  if (args.size() != 1 || !args[0].is_number()) return array_of(runtime, args);
  const double n = args[0].as_number();
  if (!is_valid_length(n)) return base::runtime_error(kInvalidLength);
  // The check above makes this cast exact, and with count at most 2^32 - 1 the product 32 * count
  // below stays far from the 64-bit limit.
  const auto count = static_cast<std::uint64_t>(n);
  // The holes are charged before they are laid out: a length over the heap room fails without
  // building them.
  QUINDLE_TRY(runtime::charge_allocation(runtime, 104 + 32 * count, 0));
  // Default-constructed MaybeValues hold no value: these are the holes.
  return new_array(runtime, std::vector<MaybeValue>(static_cast<std::size_t>(count)));
}

// ---- Mutators ----

Result<Value> array_push(Runtime& runtime, const Value& receiver, const Args& args) {
  // Push works in the order check, charge, look up again, insert. With no arguments nothing is
  // charged and the current length is returned.
  auto key = array_receiver(receiver, "push");
  QUINDLE_TRY(key);
  // Each new slot counts 32 bytes plus the estimate for its value.
  std::uint64_t added = 0;
  for (const Value& value : args) added += 32 + runtime::estimate_value_bytes(value);
  if (find_array(runtime, *key) == nullptr) return array_missing();
  // Charged before the elements go in, so a refused growth leaves the array as it was.
  if (added > 0) QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, 0, added));
  // Looked up afresh after the accounting call, so the insert does not rely on a pointer taken
  // before it.
  ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  array->elements.insert(array->elements.end(), args.begin(), args.end());
  return Value::number(static_cast<double>(array->elements.size()));
}

// Unlike push, pop changes the array first and settles the accounting afterwards, because the
// bytes can only go down. An empty array gives undefined and leaves the accounting alone.
Result<Value> array_pop(Runtime& runtime, const Value& receiver) {
  auto key = array_receiver(receiver, "pop");
  QUINDLE_TRY(key);
  ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  if (array->elements.empty()) return Value::undefined();
  MaybeValue last = array->elements.take_back();
  // The bytes are worked out from the slot just taken. A popped hole is given back too, although
  // the caller sees undefined.
  QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, element_bytes(last), 0));
  return last.value_or_undefined();
}

// Removes a range, puts the arguments from the third on in its place and returns the removed slots
// as a new array. For [1,2,3,4,5] with arguments 1, 2, 9: start is 1, delete_count is 2, the
// result is [2,3] and the receiver becomes [1,9,4,5].
Result<Value> array_splice(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "splice");
  QUINDLE_TRY(key);
  // Without arguments nothing is removed, and the receiver is not even looked up.
  if (args.empty()) return new_array(runtime, {});
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t len = array->elements.size();
  auto start = relative_position(runtime, args[0], len);
  QUINDLE_TRY(start);
  // With only a start given, everything from there to the end goes.
  std::uint64_t delete_count = len - *start;
  if (args.size() >= 2) {
    // Clamped to what lies after the start, so start + delete_count never exceeds `len`: with len
    // 5, start 3 and a count of 9, two slots are removed. Zero or a negative count removes none.
    auto count = integer_argument(runtime, args[1]);
    QUINDLE_TRY(count);
    delete_count =
        *count <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(*count), len - *start);
  }
  std::uint64_t added = 0;
  // Only the arguments after start and count are inserted, hence the index 2.
  for (std::size_t i = 2; i < args.size(); ++i) added += element_bytes(args[i]);
  std::uint64_t removed_bytes = 0;
  for (std::uint64_t i = *start; i < *start + delete_count; ++i) {
    removed_bytes += element_bytes(array->elements[i]);
  }
  // Growth is charged before the receiver changes; the removed slots stay in the receiver (and
  // so traced) until then.
  if (added > removed_bytes) {
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, removed_bytes, added));
  }
  // Both iterators below must come from this lookup, after the charge; they stay valid only until
  // the erase.
  ArrayObject* live = find_array(runtime, *key);
  if (live == nullptr) return array_missing();
  auto first = live->elements.begin() + static_cast<std::ptrdiff_t>(*start);
  auto last = first + static_cast<std::ptrdiff_t>(delete_count);
  std::vector<MaybeValue> removed(std::make_move_iterator(first), std::make_move_iterator(last));
  // The slots were moved out just above, so the erase drops emptied ones. It returns the position
  // where the range began, which is where the new elements go.
  first = live->elements.erase(first, last);
  if (args.size() > 2) live->elements.insert(first, args.begin() + 2, args.end());
  // The counterpart of the charge above: a net loss is given back only once the slots have left
  // the receiver. At most one of the two adjustments runs, and none when the byte counts are
  // equal.
  if (added < removed_bytes) {
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, removed_bytes, added));
  }
  // The new record is traced while it is charged.
  return new_array(runtime, std::move(removed));
}

// Fills [start, end) in place and returns the receiver itself. The byte totals before and after
// are computed in full first, so an overflow or a refused charge leaves the slots untouched.
Result<Value> array_fill(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "fill");
  QUINDLE_TRY(key);
  const Value& value = argument(args, 0);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t len = array->elements.size();
  auto start_position = relative_position_argument(runtime, args, 1, len, 0);
  QUINDLE_TRY(start_position);
  auto end_position = relative_position_argument(runtime, args, 2, len, len);
  QUINDLE_TRY(end_position);
  const std::uint64_t start = *start_position;
  const std::uint64_t end = *end_position;
  ArrayObject* live = find_array(runtime, *key);
  if (live == nullptr) return array_missing();
  // Every filled slot gets the same value: its bytes times the count. The slots it replaces
  // are summed one by one (most are holes or values that own no counted bytes).
  const std::uint64_t size = element_bytes(value);
  // An end at or before the start means an empty range. Then added and removed are both 0, and
  // neither the adjustments nor the write below run.
  const std::uint64_t filled = end > start ? end - start : 0;
  // Divides instead of multiplying, so the test itself cannot overflow and the product on the next
  // line is exact.
  if (filled > UINT64_MAX / size) return base::runtime_error(kAccountingOverflow);
  const std::uint64_t added = size * filled;
  std::uint64_t removed = 0;
  for (std::uint64_t i = start; i < end; ++i) {
    const MaybeValue& slot = live->elements[i];
    // Every replaced slot counts 32 bytes, a hole nothing more; a present value adds its own
    // counted bytes.
    if (!add_bytes(removed, 32 + (slot.has_value() ? runtime::counted_value_bytes(*slot) : 0))) {
      return base::runtime_error(kAccountingOverflow);
    }
  }
  if (added > removed) {
    QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, removed, added));
    // The charge lies between the summing and the write, so the array is looked up once more
    // before its storage is used.
    live = find_array(runtime, *key);
    if (live == nullptr) return array_missing();
  }
  if (filled > 0) {
    auto& storage = live->elements.storage();
    // Assigns a copy of the value to each slot in the range, so holes there become present
    // elements.
    std::fill(storage.begin() + static_cast<std::ptrdiff_t>(start),
              storage.begin() + static_cast<std::ptrdiff_t>(end), value);
  }
  // A fill that shrinks the total is settled after the old values have been overwritten; one that
  // grows it was charged before.
  if (added < removed) QUINDLE_TRY(runtime::adjust_array_accounting(runtime, *key, removed, added));
  return receiver;
}

// Reverses in place and returns the same receiver. Holes move like other slots, and since no slot
// is added or dropped the accounting needs no change.
Result<Value> array_reverse(Runtime& runtime, const Value& receiver) {
  auto key = array_receiver(receiver, "reverse");
  QUINDLE_TRY(key);
  ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  std::reverse(array->elements.storage().begin(), array->elements.storage().end());
  return receiver;
}

// ---- Readers ----

Result<Value> array_at(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "at");
  QUINDLE_TRY(key);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  // Signed, so that it can be negated and compared with a negative index.
  const auto len = static_cast<std::int64_t>(array->elements.size());
  auto k = integer_argument(runtime, argument(args, 0));
  QUINDLE_TRY(k);
  std::int64_t index = *k;
  // Here -1 stands for out of range and is caught by the next test. With len 5, -2 becomes 3 while
  // -9 becomes -1, and both -9 and 5 read as undefined.
  if (index < 0) index = index < -len ? -1 : index + len;
  if (index < 0 || index >= len) return Value::undefined();
  array = find_array(runtime, *key);
  return array->elements[static_cast<std::size_t>(index)].value_or_undefined();
}

// Copies the range [start, end) into a new array and leaves the receiver unchanged. Slots are
// copied as they are, so holes stay holes.
Result<Value> array_slice(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "slice");
  QUINDLE_TRY(key);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t len = array->elements.size();
  std::uint64_t start = 0;
  if (!args.empty()) {
    auto position = relative_position(runtime, args[0], len);
    QUINDLE_TRY(position);
    start = *position;
  }
  std::uint64_t end = len;
  if (args.size() >= 2) {
    auto position = relative_position(runtime, args[1], len);
    QUINDLE_TRY(position);
    // Raising the end to the start turns a reversed range into an empty one: for 3 and 1 on five
    // elements the end becomes 3. Without this the iterator pair below would run backwards.
    end = std::max(*position, start);
  }
  // The argument conversions above lie between the first lookup and the copy, so the pointer is
  // fetched again.
  array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  std::vector<MaybeValue> elements(array->elements.begin() + static_cast<std::ptrdiff_t>(start),
                                   array->elements.begin() + static_cast<std::ptrdiff_t>(end));
  return new_array(runtime, std::move(elements));
}

// Works in two passes: the first checks every array argument and counts the slots, the second
// copies into storage reserved once. Array arguments are opened one level deep: [1] joined with
// [2,[3]] and 4 has total 1 + 2 + 1 = 4 and gives [1,2,[3],4].
Result<Value> array_concat(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "concat");
  QUINDLE_TRY(key);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  std::size_t total = array->elements.size();
  for (const Value& value : args) {
    if (!value.is_array()) {
      ++total;
      continue;
    }
    const ArrayObject* part = find_array(runtime, value.as_array());
    if (part == nullptr) return array_missing();
    total += part->elements.size();
  }
  std::vector<MaybeValue> elements;
  elements.reserve(total);
  elements.insert(elements.end(), array->elements.begin(), array->elements.end());
  for (const Value& value : args) {
    if (value.is_array()) {
      // Not tested for null: the first pass found this key, and nothing in between calls into the
      // runtime in a way that changes the heap.
      const ArrayObject* part = find_array(runtime, value.as_array());
      elements.insert(elements.end(), part->elements.begin(), part->elements.end());
    } else {
      elements.emplace_back(value);
    }
  }
  return new_array(runtime, std::move(elements));
}

// The text join builds: bytes written into room made ahead and grown by doubling when a piece
// needs more, with no terminator or capacity bookkeeping per piece.
class JoinedText {
 public:
  // Sets the size of the buffer, not of the text. It must not go below `size()`, so it is called
  // before the first append.
  void make_room(std::size_t bytes) { bytes_.resize(bytes); }
  std::size_t size() const { return used_; }
  [[gnu::always_inline]] void append(std::string_view piece) {
    const std::size_t n = piece.size();
    // The subtraction cannot wrap because `used_` never exceeds the buffer's size. Growing may
    // move the buffer, so the write pointer is taken after it, and a piece must not point into
    // this text.
    if (bytes_.size() - used_ < n) [[unlikely]] grow(n);
    char* to = bytes_.data() + used_;
    if (n == 1) {
      *to = piece[0];
    } else if (n != 0) {
      // An empty piece skips the copy, so its data pointer is never handed to memcpy.
      std::memcpy(to, piece.data(), n);
    }
    used_ += n;
  }
  std::string take() {
    // Cuts off the unused room before the string is handed over. The buffer is moved out while
    // `used_` keeps its value, so nothing may be appended afterwards.
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t piece) {
    // Doubling alone may not be enough for a long piece: with a size of 8, 6 bytes used and a
    // piece of 20, the new size is max(16, 26) = 26. It also lets growth start from an empty
    // buffer.
    bytes_.resize(std::max(bytes_.size() * 2, used_ + piece));
  }

  // The size of this string is the room made; only its first `used_` bytes are text.
  std::string bytes_;
  std::size_t used_ = 0;
};

// Converts the separator, estimates the room, then appends element by element, charging work and
// checking the heap limit as it goes. The length is fixed before the loop, so conversions that
// resize the array do not change the number of separators.
Result<Value> array_join(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "join");
  QUINDLE_TRY(key);
  std::string separator = ",";
  if (!args.empty()) {
    auto text = vm::coerce_to_string(runtime, args[0]);
    QUINDLE_TRY(text);
    separator = std::move(*text);
  }
  // Taken after the separator's conversion, so that the pointer does not have to survive it.
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t len = array->elements.size();
  const std::uint64_t heap_limit = runtime.limits.heap_limit_bytes;
  JoinedText out;
  // Room for the texts and the separators at once (host memory, within the heap room), so the
  // text is not copied as it grows; a number is given the room of a short one (a longer text
  // grows the room).
  if (len > 0 && (separator.empty() || len - 1 <= heap_limit / separator.size())) {
    // The condition above keeps this product within the heap limit, so it cannot overflow. For
    // "ab", 7 and true with the separator ",", the room is 2 + 2 + 8 = 12; the boolean adds
    // nothing and may make the buffer grow.
    std::uint64_t room = (len - 1) * separator.size();
    for (const MaybeValue& slot : array->elements) {
      if (!slot.has_value()) continue;
      if (slot->is_string()) {
        room += slot->as_engine_string().byte_length();
      } else if (slot->is_number()) {
        room += 8;
      }
      // Over the limit the estimate is dropped and no room is made ahead; the checks in the loop
      // then decide whether the real text fits.
      if (room > heap_limit) break;
    }
    if (room <= heap_limit) out.make_room(static_cast<std::size_t>(room));
  }
  // Long texts cost their bytes besides the instruction per element.
  std::size_t built = 0;
  vm::WorkMeter meter(runtime, vm::kTextWork);
  // Charging allocates nothing: the array is found again only after a conversion, which may.
  bool converted = false;
  for (std::uint64_t i = 0; i < len; ++i) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    // Charges the bytes that the previous round appended. The last round's bytes have no following
    // round and are charged after the loop.
    QUINDLE_TRY(meter.add(out.size() - built));
    built = out.size();
    if (converted) {
      array = find_array(runtime, *key);
      if (array == nullptr) return array_missing();
      converted = false;
    }
    if (i > 0) out.append(separator);
    // A conversion may have shortened the array. The positions it lost still get their separator,
    // with empty text.
    if (i >= array->elements.size()) continue;
    const MaybeValue& slot = array->elements[i];
    // Holes, undefined and null add no text, but their separator is already written: 1, null, 2
    // gives "1,,2".
    if (!slot.has_value() || slot->is_nullish()) continue;
    // The view in `small` points into this buffer, so its text must be appended within the same
    // round.
    char digits[base::kSmallIntegerTextCapacity];
    if (slot->is_string()) {
      out.append(slot->text());
    } else if (const auto small =
                   slot->is_number() ? base::small_integer_key_text(slot->as_number(), digits)
                                     : std::nullopt) {
      // An integral number's text, as coerce_to_string writes it, with no string made for it.
      out.append(*small);
    } else {
      auto text = vm::coerce_to_string(runtime, *slot);
      QUINDLE_TRY(text);
      out.append(*text);
      converted = true;
    }
    // The text grows in host memory: keep it within the heap room left.
    if (out.size() > heap_limit) return runtime::heap_limit_exceeded_error();
  }
  // Needed besides the check in the loop, because rounds that end early with `continue` skip that
  // one while their separators still lengthen the text.
  if (out.size() > heap_limit) return runtime::heap_limit_exceeded_error();
  QUINDLE_TRY(meter.add(out.size() - built));
  return Value::string(out.take());
}

// Differs from strict equality only in that NaN equals NaN; the plain comparison already makes 0
// and -0 equal.
bool same_value_zero(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const double x = a.as_number();
    const double y = b.as_number();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return vm::values_strictly_equal(a, b);
}

// Chooses the name in the error, the form of the result (a boolean, or a position with -1 for
// none) and how holes and NaN are treated.
enum class Search { Includes, IndexOf };

Result<Value> search_forward(Runtime& runtime, const Value& receiver, const Args& args,
                             Search search) {
  auto key = array_receiver(receiver, search == Search::Includes ? "includes" : "indexOf");
  QUINDLE_TRY(key);
  const Value& wanted = argument(args, 0);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::uint64_t len = array->elements.size();
  // The start may equal the length; the loops below then do not run and the search reports nothing
  // found.
  auto start_position = relative_position_argument(runtime, args, 1, len, 0);
  QUINDLE_TRY(start_position);
  const std::uint64_t start = *start_position;
  array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const std::vector<MaybeValue>& elements = array->elements;
  if (wanted.is_number()) {
    // A number equals only numbers: both searches compare their values alone, and includes
    // also finds NaN (as SameValueZero does), which no hole or other value equals.
    const double number = wanted.as_number();
    const bool nan = std::isnan(number);
    for (std::uint64_t i = start; i < elements.size(); ++i) {
      const MaybeValue& slot = elements[i];
      if (!slot.has_value() || !slot->is_number()) continue;
      const double x = slot->as_number();
      if (x == number) {
        return search == Search::Includes ? Value::boolean(true)
                                          : Value::number(static_cast<double>(i));
      }
      // Reached only when the plain comparison failed, as it does for NaN. indexOf has no such
      // case, so it gives -1 for NaN.
      if (search == Search::Includes && nan && std::isnan(x)) return Value::boolean(true);
    }
    return search == Search::Includes ? Value::boolean(false) : Value::number(-1);
  }
  if (wanted.is_string()) {
    // A string equals only strings of the same text (for both searches): the lengths are
    // compared first, the bytes only when they agree; a shared text needs no comparison.
    const runtime::EngineString& needle = wanted.as_engine_string();
    const std::string_view text = needle.text();
    for (std::uint64_t i = start; i < elements.size(); ++i) {
      const MaybeValue& slot = elements[i];
      if (!slot.has_value() || !slot->is_string()) continue;
      const runtime::EngineString& candidate = slot->as_engine_string();
      if (&candidate == &needle ||
          (candidate.byte_length() == text.size() && candidate.text() == text)) {
        return search == Search::Includes ? Value::boolean(true)
                                          : Value::number(static_cast<double>(i));
      }
    }
    return search == Search::Includes ? Value::boolean(false) : Value::number(-1);
  }
  // The remaining kinds of value, undefined among them. For includes a hole reads as undefined, so
  // looking for undefined finds one; indexOf passes over holes.
  for (std::uint64_t i = start; i < array->elements.size(); ++i) {
    const MaybeValue& slot = array->elements[i];
    if (search == Search::Includes) {
      if (same_value_zero(slot.value_or_undefined(), wanted)) return Value::boolean(true);
    } else if (slot.has_value() && vm::values_strictly_equal(*slot, wanted)) {
      return Value::number(static_cast<double>(i));
    }
  }
  return search == Search::Includes ? Value::boolean(false) : Value::number(-1);
}

// Scans backwards from the start position. There is no special case for NaN, which therefore never
// matches, and holes are skipped.
Result<Value> array_last_index_of(Runtime& runtime, const Value& receiver, const Args& args) {
  auto key = array_receiver(receiver, "lastIndexOf");
  QUINDLE_TRY(key);
  const Value& wanted = argument(args, 0);
  const ArrayObject* array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  const auto len = static_cast<std::int64_t>(array->elements.size());
  // Returns before the second argument is converted, so on an empty array that conversion does not
  // happen.
  if (len == 0) return Value::number(-1);
  std::int64_t start = len - 1;
  if (args.size() >= 2) {
    auto k = integer_argument(runtime, args[1]);
    QUINDLE_TRY(k);
    start = *k;
    if (start < 0) {
      // With len 5, -2 starts at 3, while -9 becomes -1 and ends the search at once. A start past
      // the end is cut to the last slot below, so 10 starts at 4.
      start = start < -len ? -1 : start + len;
      if (start < 0) return Value::number(-1);
    }
    start = std::min(start, len - 1);
  }
  array = find_array(runtime, *key);
  if (array == nullptr) return array_missing();
  if (wanted.is_number()) {
    // A number equals only numbers, by value.
    const double number = wanted.as_number();
    // The index is signed so that the loop can end by stepping to -1.
    for (std::int64_t i = start; i >= 0; --i) {
      const MaybeValue& slot = array->elements[static_cast<std::size_t>(i)];
      if (slot.has_value() && slot->is_number() && slot->as_number() == number) {
        return Value::number(static_cast<double>(i));
      }
    }
    return Value::number(-1);
  }
  for (std::int64_t i = start; i >= 0; --i) {
    const MaybeValue& slot = array->elements[static_cast<std::size_t>(i)];
    if (slot.has_value() && vm::values_strictly_equal(*slot, wanted)) {
      return Value::number(static_cast<double>(i));
    }
  }
  return Value::number(-1);
}

// ---- Iterators ----

Result<Value> array_iterator(Runtime& runtime, const Value& receiver, std::string_view method,
                             runtime::IteratorKind kind) {
  auto key = array_receiver(receiver, method);
  QUINDLE_TRY(key);
  runtime::IteratorState state;
  state.kind = kind;
  // The iterator holds the array's key; no elements are copied here.
  state.array = *key;
  auto iterator = runtime::allocate_iterator(runtime, std::move(state));
  QUINDLE_TRY(iterator);
  return Value::iterator(*iterator);
}

}  // namespace

// Outside the unnamed namespace, unlike most helpers here, so it can be called from other source
// files as well as from the dispatch below.
Result<Value> array_values(Runtime& runtime, const Value& receiver) {
  return array_iterator(runtime, receiver, "values", runtime::IteratorKind::ArrayValues);
}

// Picks the implementation by the callee's builtin id. The constructor, from and of ignore the
// receiver; the other cases pass it on, and each method does its own receiver check.
Result<Value> call_array_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                 const Args& args) {
  using runtime::IteratorKind;
  const Value& receiver = this_value;
  switch (callee.builtin_id()) {
    case Id::ArrayCtor:
      return array_ctor(runtime, args);
    case Id::ArrayFrom:
      return array_from(runtime, args);
    case Id::ArrayOf:
      return array_of(runtime, args);
    case Id::ArrayPush:
      return array_push(runtime, receiver, args);
    case Id::ArrayPop:
      return array_pop(runtime, receiver);
    case Id::ArraySlice:
      return array_slice(runtime, receiver, args);
    case Id::ArraySplice:
      return array_splice(runtime, receiver, args);
    case Id::ArrayConcat:
      return array_concat(runtime, receiver, args);
    case Id::ArrayAt:
      return array_at(runtime, receiver, args);
    case Id::ArrayJoin:
      return array_join(runtime, receiver, args);
    case Id::ArrayIncludes:
      return search_forward(runtime, receiver, args, Search::Includes);
    case Id::ArrayIndexOf:
      return search_forward(runtime, receiver, args, Search::IndexOf);
    case Id::ArrayLastIndexOf:
      return array_last_index_of(runtime, receiver, args);
    case Id::ArrayReverse:
      return array_reverse(runtime, receiver);
    case Id::ArrayFill:
      return array_fill(runtime, receiver, args);
    case Id::ArraySort:
      return array_sort(runtime, receiver, args);
    case Id::ArrayValues:
      return array_values(runtime, receiver);
    case Id::ArrayKeys:
      return array_iterator(runtime, receiver, "keys", IteratorKind::ArrayKeys);
    case Id::ArrayEntries:
      return array_iterator(runtime, receiver, "entries", IteratorKind::ArrayEntries);
    // These share one implementation, which is given the id to tell them apart; the find group
    // below works the same way.
    case Id::ArrayForEach:
    case Id::ArrayMap:
    case Id::ArrayFilter:
    case Id::ArraySome:
    case Id::ArrayEvery:
      return array_iteration_method(runtime, callee.builtin_id(), receiver, args);
    case Id::ArrayFind:
    case Id::ArrayFindIndex:
    case Id::ArrayFindLast:
    case Id::ArrayFindLastIndex:
      return array_search_method(runtime, callee.builtin_id(), receiver, args);
    case Id::ArrayFlat:
      return array_flat(runtime, receiver, args);
    case Id::ArrayFlatMap:
      return array_flat_map(runtime, receiver, args);
    case Id::ArrayReduce:
    case Id::ArrayReduceRight:
      // Both directions use one fold, and the flag is true for the right-to-left one.
      return array_fold(runtime, callee.builtin_id() == Id::ArrayReduceRight, receiver, args);
    // An id with no case here becomes an error result instead of falling through.
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
