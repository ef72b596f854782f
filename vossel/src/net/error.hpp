// Error values of the HTTP stack and the extension platform: cause chains, identity-or-`is`
// matching, guarded causes, joined errors and error payloads.
//
// Until the framework's errors package is shared by every area, this is the error model the
// network and extension code speak; its shape (a message, one or more causes, an `is` test and
// an optional payload) is the one the framework's guarded lookups expect, so an adapter there is
// a thin wrapper.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vossel::net {

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

/// The error record an error contributes to error envelopes: code, message, retryable and an
/// optional detail object whose members are all texts, in the order given.
struct ErrorPayload {
  std::string code;
  std::string message;
  bool retryable = false;
  bool has_detail = false;
  std::vector<std::pair<std::string, std::string>> detail;
};

/// One error value. Subclasses give the text and, where they wrap, their causes.
class Error {
 public:
  virtual ~Error() = default;
  /// The error's text.
  [[nodiscard]] virtual std::string message() const = 0;
  /// The causes, in order: one for a wrapping error, several for a joined error.
  [[nodiscard]] virtual std::vector<ErrorPtr> causes() const { return {}; }
  /// Whether this error stands for `target` beyond identity (a sentinel match).
  [[nodiscard]] virtual bool is(const Error& /*target*/) const { return false; }
  /// The error record for envelopes, when this error carries one.
  [[nodiscard]] virtual std::optional<ErrorPayload> payload() const { return std::nullopt; }
};

/// A plain error with a fixed text (also serves as a sentinel compared by identity).
[[nodiscard]] ErrorPtr make_error(std::string text);
/// An error whose text is `text` and whose cause is `cause` (the `%w` form: the caller puts the
/// cause's text into `text` where the format wants it).
[[nodiscard]] ErrorPtr wrap_error(std::string text, ErrorPtr cause);
/// Joins errors into one: the texts on separate lines, absent ones left out; every part matches.
[[nodiscard]] ErrorPtr join_errors(std::vector<ErrorPtr> errors);
/// The error to hand out as a cause: its own text is fixed ("guarded error cause"), while the
/// chain tests still reach the cause. None stays none; a guarded cause is returned unchanged.
[[nodiscard]] ErrorPtr guard_cause(ErrorPtr cause);
/// The fixed text of a guarded cause.
inline constexpr std::string_view kGuardedCauseText = "guarded error cause";

/// Whether `target` is in the chain of `err` (by identity or by an error's own `is`). A failure
/// raised inside the walk makes the answer false.
[[nodiscard]] bool safe_is(const ErrorPtr& err, const ErrorPtr& target);

/// Depth-first walk of the chain in cause order; stops when `visit` returns true. Exceptions
/// raised by foreign errors end the walk with false.
[[nodiscard]] bool walk_chain(const ErrorPtr& err, bool (*visit)(const ErrorPtr&, void*),
                              void* data);

/// The first error of type T in the chain of `err`, or none.
template <class T>
[[nodiscard]] std::shared_ptr<const T> safe_as(const ErrorPtr& err) {
  std::shared_ptr<const T> found;
  (void)walk_chain(
      err,
      [](const ErrorPtr& e, void* data) {
        auto cast = std::dynamic_pointer_cast<const T>(e);
        if (!cast) return false;
        *static_cast<std::shared_ptr<const T>*>(data) = std::move(cast);
        return true;
      },
      &found);
  return found;
}

/// The error's text, or `fallback` for none or when reading the text fails.
[[nodiscard]] std::string safe_message(const ErrorPtr& err, std::string_view fallback);

/// The `%q` form of a text: in double quotes, with quotes, backslashes and unprintable bytes
/// escaped by backslash sequences (invalid UTF-8 bytes as \x..).
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace vossel::net
