// Engine errors: the one error value of the whole engine, its kinds, tracebacks, diagnostics,
// the result type that carries it, and its text rendering.
//
// Invariants:
// - An error's kind is fixed where the error is made and never changes afterwards.
// - A traceback lists the innermost function first; each entry names a function (absent for the
//   top-level script and anonymous functions) and that function's own span.
// - Only `Runtime` errors are ever turned into script exceptions; `Limit` and `Serialization`
//   errors end a run unseen by the script.
// - The value owns all its texts and lists; moving it up the call chain moves them with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/source_span.hpp"

namespace quindle::base {

/// The error kinds, in their fixed order (numbered 0 to 4); the name is the kind's text.
#define QUINDLE_ERROR_KINDS(X) \
  X(Parse)                     \
  X(Validation)                \
  X(Runtime)                   \
  X(Limit)                     \
  X(Serialization)

enum class ErrorKind : uint8_t {
#define QUINDLE_ERROR_KIND_ENUM(name) name,
  QUINDLE_ERROR_KINDS(QUINDLE_ERROR_KIND_ENUM)
#undef QUINDLE_ERROR_KIND_ENUM
};
inline constexpr uint8_t kErrorKindCount = 5;

/// The kind's text: exactly its name ("Parse", "Validation", ...).
std::string_view error_kind_name(ErrorKind kind);

/// Texts that several parts of the interpreter raise.
inline constexpr std::string_view kStackUnderflow = "stack underflow";
inline constexpr std::string_view kFramesLost = "vm lost all frames";
inline constexpr std::string_view kExecutionCancelled = "execution cancelled";
inline constexpr std::string_view kInstructionBudgetExhausted = "instruction budget exhausted";
/// Raised both when `Function` is called and when it is constructed.
inline constexpr std::string_view kFunctionConstructorUnavailable =
    "TypeError: Function constructor is unavailable in the supported surface";

/// The private marker by which a native builtin says that a script callback threw and that its
/// exception waits in the runtime (a NUL followed by the phrase, 30 bytes in all).
inline constexpr std::string_view kCallbackThrowMarker{"\0internal-array-callback-throw", 30};

/// One entry of a traceback.
struct TraceFrame {
  /// The function's name; absent for the top-level script and anonymous functions.
  std::optional<std::string> function_name;
  /// The function's own span (from its prototype), not the position of a call inside it.
  SourceSpan span;

  bool operator==(const TraceFrame& other) const {
    return function_name == other.function_name && span.start == other.span.start &&
           span.end == other.span.end;
  }
};

/// One of several compile-time errors reported together.
struct Diagnostic {
  ErrorKind kind = ErrorKind::Parse;
  std::string message;
  std::optional<SourceSpan> span;
};

/// The `Message` form of an engine error.
struct ErrorMessage {
  ErrorKind kind = ErrorKind::Runtime;
  std::string message;
  std::optional<SourceSpan> span;
  std::vector<TraceFrame> traceback;
};

/// Every failure inside the engine: one message (`Message`) or a list of diagnostics.
class EngineError {
 public:
  EngineError(ErrorMessage message) : value_(std::move(message)) {}
  EngineError(ErrorKind kind, std::string message, std::optional<SourceSpan> span = std::nullopt)
      : value_(ErrorMessage{kind, std::move(message), span, {}}) {}
  static EngineError diagnostics(std::vector<Diagnostic> list) {
    return EngineError(std::move(list));
  }

  bool is_diagnostics() const { return std::holds_alternative<std::vector<Diagnostic>>(value_); }
  /// The message form; only valid when `is_diagnostics()` is false.
  const ErrorMessage& as_message() const { return std::get<ErrorMessage>(value_); }
  ErrorMessage& as_message() { return std::get<ErrorMessage>(value_); }
  /// The diagnostics form; only valid when `is_diagnostics()` is true.
  const std::vector<Diagnostic>& as_diagnostics() const {
    return std::get<std::vector<Diagnostic>>(value_);
  }

  /// The kind of a message; for diagnostics, the kind of the first one (Parse when empty).
  ErrorKind kind() const;
  /// The message text of a message; for diagnostics, the first one's (empty when none).
  const std::string& message() const;
  /// True for a `Message` of kind Runtime whose text is exactly `text`.
  bool is_runtime_message(std::string_view text) const;

 private:
  explicit EngineError(std::vector<Diagnostic> list) : value_(std::move(list)) {}
  std::variant<ErrorMessage, std::vector<Diagnostic>> value_;
};

/// A `Message` of kind Runtime with a copy of the text, no span and an empty traceback.
EngineError runtime_error(std::string_view message);
/// The same with kind Serialization.
EngineError serialization_error(std::string_view message);
/// The same with kind Validation.
EngineError validation_error(std::string_view message);
/// The same with kind Limit.
EngineError limit_error(std::string_view message);
/// The Limit text of a charge that does not fit the heap limit; an allocation that the host's
/// allocator refuses ends with it too (in the compiler as in a run).
inline constexpr std::string_view kHeapLimitExceededText = "heap limit exceeded";
/// Kind Serialization, message "snapshot validation failed: " followed by the detail.
EngineError snapshot_validation_error(std::string_view detail);

/// Attaches a traceback: an empty list or a `Diagnostics` error leaves the error unchanged;
/// otherwise a missing span is taken from the list's first entry and an empty traceback is
/// replaced by the list (an existing one stays).
EngineError fill_error_traceback(EngineError error, std::vector<TraceFrame> traceback);

/// `captured` followed by the entries of `given` that the list built so far does not already
/// contain (equal name and span); later duplicates inside `given` are dropped the same way.
std::vector<TraceFrame> merge_traceback(std::vector<TraceFrame> captured,
                                        const std::vector<TraceFrame>& given);

/// The text the host receives: "Kind: message [start..end]" and one "\n  at name [s..e]" per
/// traceback entry; diagnostics one per line.
std::string format_engine_error(const EngineError& error);
/// Appends the same text to `out` (the text sink of the rendering).
void format_engine_error(const EngineError& error, std::string& out);

/// The debug rendering: the variant and its fields in the order kind, message, span, traceback.
std::string debug_engine_error(const EngineError& error);

/// The text form of a heap key: type name, "(", index, "v", version, ")"; the null key (index
/// 4294967295) prints "null" between the parentheses: "EnvKey(3v1)", "ObjectKey(null)".
std::string format_heap_key(std::string_view type_name, uint32_t index, uint32_t version);

// ---------------------------------------------------------------------------------------------
// Result type
// ---------------------------------------------------------------------------------------------

/// A value or an `EngineError`. `Result<void>` carries success alone.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(EngineError error) : value_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const EngineError& error() const& { return std::get<1>(value_); }
  EngineError&& error() && { return std::get<1>(std::move(value_)); }

 private:
  std::variant<T, EngineError> value_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Provided rather than defaulted: `Status()` value-initialises, which zeroes the whole error
  // storage first when the constructor is defaulted. A success writes only the optional's flag.
  Result() noexcept {}
  Result(EngineError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const EngineError& error() const& { return *error_; }
  EngineError&& error() && { return std::move(*error_); }

 private:
  std::optional<EngineError> error_;
};

using Status = Result<void>;

}  // namespace quindle::base

/// Returns the error of `expr` (a `Result`) from the enclosing function when it failed. A named
/// result is checked in place (bound by reference), not copied.
#define QUINDLE_TRY(expr)                            \
  do {                                               \
    decltype(auto) quindle_try_result_ = (expr);     \
    if (!quindle_try_result_) {                      \
      return std::move(quindle_try_result_).error(); \
    }                                                \
  } while (false)
