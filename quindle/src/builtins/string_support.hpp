// What the String and RegExp builtins share: receiver and argument conversion, profiling
// counts, and the bound on the texts they build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "builtins/families.hpp"
#include "runtime/runtime.hpp"

namespace quindle::builtins {

/// Raises one profiling counter by 1 (saturating), only while profiling is on.
inline void count(runtime::Runtime& runtime, std::uint64_t runtime::RuntimeMetrics::*counter) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.*counter, 1);
}

/// Heap bytes still free under the limit.
inline std::uint64_t heap_room(const runtime::Runtime& runtime) {
  const std::uint64_t limit = runtime.limits.heap_limit_bytes;
  return runtime.heap_bytes_in_use < limit ? limit - runtime.heap_bytes_in_use : 0;
}

/// Refuses, with "heap limit exceeded", a text of `bytes` that could never be stored under the
/// heap limit; called before the text is built. A text past the heap room left is measured
/// again after one collection (vm::heap_room_after_collection) before it is refused.
base::Status check_text_room(runtime::Runtime& runtime, std::uint64_t bytes);

/// A text's bound as it grows: the heap room when it was set, renewed by one collection when
/// the bytes held pass it. The caller keeps every record it still needs reachable or rooted.
class TextRoom {
 public:
  explicit TextRoom(runtime::Runtime& runtime) : runtime_(runtime), room_(heap_room(runtime)) {}
  std::uint64_t room() const { return room_; }
  /// Whether `held` bytes fit; past the room, one collection and the test again, refusing with
  /// "heap limit exceeded" only then.
  base::Status fit(std::uint64_t held) {
    if (held <= room_) return base::Status();
    return fit_after_collection(held);
  }

 private:
  base::Status fit_after_collection(std::uint64_t held);
  runtime::Runtime& runtime_;
  std::uint64_t room_;
};

/// The receiver as a String value: strings themselves, String wrappers' texts, Number and
/// Boolean wrappers' ToString; otherwise "TypeError: String.prototype.<name> called on
/// incompatible receiver".
base::Result<Value> this_string_for_method(const runtime::Runtime& runtime, Value receiver,
                                           std::string_view name);

/// Closures, builtin and host function values: the function values of the pattern and
/// replacement rules (a bound function object is not one).
bool is_callable_value(const runtime::Runtime& runtime, const Value& value);

/// A pattern argument: a RegExp object's texts and key, or a literal text.
struct PatternArgument {
  bool is_regexp = false;
  runtime::ObjectKey key;
  std::string pattern;
  std::string flags;
  std::string literal;
  bool global() const { return flags.find('g') != std::string::npos; }
};
base::Result<PatternArgument> string_pattern_argument(runtime::Runtime& runtime, const Value& value,
                                                      std::string_view name);

/// A ToNumber result as a saturated signed 64-bit position (NaN and zeros give 0).
std::int64_t integer_position(double x);

}  // namespace quindle::builtins
