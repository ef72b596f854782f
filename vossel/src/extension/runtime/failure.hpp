// Failure records shared by the plugin runtime: RuntimeFailure, the error a caught throw
// becomes (panic_cause), the error a wrapper's failure is shown as, and the fail-open notice.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "net/error.hpp"

namespace vossel::extension::runtime {

using net::ErrorPtr;

/// A hook that failed at a stage: "CLI extension hook %q failed during %s".
class RuntimeFailure final : public net::RecordError {
 public:
  RuntimeFailure(std::string hook_name, std::string stage, ErrorPtr cause)
      : hook_name(std::move(hook_name)), stage(std::move(stage)), cause(std::move(cause)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  std::optional<net::ErrorRecord> payload() const override;

  std::string hook_name;
  std::string stage;
  ErrorPtr cause;
};

/// A thrown error object: "callback panicked with an error", never the thrown text.
class RecoveredPanicError final : public net::ChainError {
 public:
  explicit RecoveredPanicError(ErrorPtr cause) : cause(std::move(cause)) {}
  std::string message() const override { return "callback panicked with an error"; }
  std::vector<ErrorPtr> causes() const override;
  ErrorPtr cause;
};

/// What a wrapper's failure is shown as: the recognised public error, the wrapper's own error
/// kept as the cause.
class SafeDelegatedError final : public net::RecordError {
 public:
  SafeDelegatedError(ErrorPtr shown, ErrorPtr cause)
      : shown(std::move(shown)), cause(std::move(cause)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  /// The fallback record {CLIENT_COMMAND_RUNTIME_FAILED, "command failed", false}.
  std::optional<net::ErrorRecord> payload() const override;
  /// The error record of the shown error when it has code, message and retryable; else the
  /// fallback.
  std::optional<framework::jsonvalue::Object> ErrorPayload() const override;
  ErrorPtr shown;
  ErrorPtr cause;
};

/// The error a caught throw becomes: an error object (a thrown `ErrorPtr` or std::exception)
/// gives a RecoveredPanicError around it; any other value gives "panic: %v".
[[nodiscard]] ErrorPtr panic_cause(std::exception_ptr thrown);

/// Runs `fn`, turning a throw into its panic cause. Gives the cause, or none.
[[nodiscard]] ErrorPtr catch_panic(const std::function<void()>& fn);

/// Writes "[vossel] fail-open hook %s skipped: %v\n" through the notice sink.
void log_hook_failure(std::string_view name, const ErrorPtr& failure);

/// Where runtime notices go: standard error unless a test replaces it. Set before any plugin
/// runs; the sink must stay valid for the life of the process.
using NoticeSink = void (*)(std::string_view line);
void set_notice_sink(NoticeSink sink);
void write_notice(std::string_view line);

}  // namespace vossel::extension::runtime
