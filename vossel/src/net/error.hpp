// Error helpers of the HTTP stack and the extension platform over the framework's error values:
// a base for errors with several causes and a simple error record, and short names for the
// framework's chain operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/errors/payload.hpp"
#include "framework/errors/quote.hpp"

namespace vossel::net {

using ErrorPtr = framework::errors::ErrorPtr;

/// The error record an error contributes to error envelopes: code, message, retryable and an
/// optional detail object whose members are all texts, in the order given.
struct ErrorRecord {
  std::string code;
  std::string message;
  bool retryable = false;
  bool has_detail = false;
  std::vector<std::pair<std::string, std::string>> detail;
};

/// Base of this area's error kinds: a text, any number of causes (one is the plain wrapping
/// case; several make a joined error that matches each part) and an `is` test.
class ChainError : public framework::errors::ErrorValue {
 public:
  [[nodiscard]] virtual std::string message() const = 0;
  [[nodiscard]] virtual std::vector<ErrorPtr> causes() const { return {}; }
  /// Whether this error stands for `target` beyond identity (a sentinel match).
  [[nodiscard]] virtual bool is(const framework::errors::ErrorValue& /*target*/) const {
    return false;
  }

  std::string Error() const final { return message(); }
  ErrorPtr Unwrap() const final;
  bool Is(const ErrorPtr& target) const final;
  ErrorPtr As(framework::errors::KindTest kind) const final;
};

/// An error kind with its own error record for envelopes. Only kinds that have one derive from
/// this, so the output layer's search for a record passes over the others down the chain.
class RecordError : public ChainError, public framework::errors::ErrorPayloadBuilder {
 public:
  [[nodiscard]] virtual std::optional<ErrorRecord> payload() const = 0;
  std::optional<framework::jsonvalue::Object> ErrorPayload() const override;
};

/// A plain error with a fixed text (also serves as a sentinel compared by identity).
[[nodiscard]] inline ErrorPtr make_error(std::string text) {
  return framework::errors::Plain(std::move(text));
}
/// An error whose text is `text` and whose cause is `cause` (the `%w` form).
[[nodiscard]] inline ErrorPtr wrap_error(std::string text, ErrorPtr cause) {
  return framework::errors::Wrap(std::move(text), std::move(cause));
}
/// Joins errors into one: the texts on separate lines, absent ones left out; every part matches.
[[nodiscard]] ErrorPtr join_errors(std::vector<ErrorPtr> errors);
/// The error to hand out as a cause (text "guarded error cause"; chain tests reach the cause).
[[nodiscard]] inline ErrorPtr guard_cause(const ErrorPtr& cause) {
  return framework::errors::GuardCause(cause);
}
[[nodiscard]] inline bool safe_is(const ErrorPtr& err, const ErrorPtr& target) {
  return framework::errors::SafeIs(err, target);
}
template <class T>
[[nodiscard]] std::shared_ptr<const T> safe_as(const ErrorPtr& err) {
  return framework::errors::SafeAs<T>(err);
}
[[nodiscard]] inline std::string safe_message(const ErrorPtr& err, std::string_view fallback) {
  return framework::errors::SafeMessage(err, std::string(fallback));
}
/// The `%q` form of a text.
[[nodiscard]] inline std::string quoted(std::string_view text) {
  return framework::errors::Quote(text);
}

/// The error record `err` itself supplies, or none.
[[nodiscard]] std::optional<framework::jsonvalue::Object> own_payload(const ErrorPtr& err);

}  // namespace vossel::net
