// Error values: the base of every error, cause chains, the guarded lookups and result types.
//
// Errors are immutable once handed on and shared through `ErrorPtr`; none is the null pointer.
// A lookup walks from an error to its cause (`Unwrap`), and on to the cause's cause: the chain.
// Wrapping types of the framework hand out their cause behind a guard (`GuardCause`), so that a
// lookup reaching foreign error code cannot be brought down by an exception raised inside it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vossel::framework::errors {

class ErrorValue;
using ErrorPtr = std::shared_ptr<const ErrorValue>;

/// Tells whether an error is of one wanted kind; made by `KindOf<T>`.
using KindTest = bool (*)(const ErrorValue&);

template <class T>
bool KindOf(const ErrorValue& err) {
  return dynamic_cast<const T*>(&err) != nullptr;
}

/// Base of every error. `Error` is the text; `Unwrap` the cause (none by default); `Is` and `As`
/// let an error claim a match with a target or a kind beyond identity and type.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Error() const = 0;
  virtual ErrorPtr Unwrap() const { return nullptr; }
  virtual bool Is(const ErrorPtr& /*target*/) const { return false; }
  virtual ErrorPtr As(KindTest /*kind*/) const { return nullptr; }
};

/// A plain error: a text and nothing else. Each call makes a distinct value, so a stored one
/// serves as a sentinel compared by identity.
[[nodiscard]] ErrorPtr Plain(std::string text);

/// An error with a text that keeps `cause` as its cause, handed out directly by `Unwrap`
/// (the form a "%w" message makes).
[[nodiscard]] ErrorPtr Wrap(std::string text, ErrorPtr cause);

/// Whether `target` (compared by identity or by an error's own `Is`) is in the chain of `err`.
/// An exception raised inside the walk is contained: the answer is then false.
bool SafeIs(const ErrorPtr& err, const ErrorPtr& target);

/// The first error of the chain of `err` that is of the wanted kind, or whose own `As` reports a
/// match; none when there is none or when an exception was raised inside the walk.
ErrorPtr SafeAsKind(const ErrorPtr& err, KindTest kind);

template <class T>
std::shared_ptr<const T> SafeAs(const ErrorPtr& err) {
  return std::dynamic_pointer_cast<const T>(SafeAsKind(err, &KindOf<T>));
}

/// The text of `err`; `fallback` for none or when reading the text raised an exception.
std::string SafeMessage(const ErrorPtr& err, const std::string& fallback);

/// The error to hand out as a cause: none stays none, a guarded cause stays as it is, any other
/// error is wrapped in a new guarded cause (text "guarded error cause").
ErrorPtr GuardCause(const ErrorPtr& err);

/// `text` without surrounding white space (blank, tab, line breaks, vertical tab, form feed).
std::string_view TrimSpace(std::string_view text);

/// Either a value or an error. The error is never none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class E>
  requires std::is_base_of_v<ErrorValue, E> Result(std::shared_ptr<E> err)
      : state_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  /// The error; none for a value.
  ErrorPtr error() const { return ok() ? nullptr : std::get<1>(state_); }

 private:
  std::variant<T, ErrorPtr> state_;
};

}  // namespace vossel::framework::errors

/// Returns the error of an `ErrorPtr`-returning expression from the enclosing function.
#define VOSSEL_RETURN_IF_ERROR(expr)                            \
  do {                                                          \
    ::vossel::framework::errors::ErrorPtr vossel_err_ = (expr); \
    if (vossel_err_) return vossel_err_;                        \
  } while (false)
