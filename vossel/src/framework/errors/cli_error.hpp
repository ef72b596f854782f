// The framework error `CLIError`: a category that decides the exit code, a stable code, a
// message, a detail and a cause; the framework's exit-code rule and error text.
#pragma once

#include <string>

#include "framework/errors/error.hpp"

namespace vossel::framework::errors {

/// Kind of failure. The value 2 has no meaning and is never produced.
enum Category : int {
  CategoryInput = 0,      // the command line or its parameters are wrong (exit 1)
  CategoryRetryable = 1,  // worth retrying (exit 2); no error of this program is made with it
  CategoryConfig = 3,     // the framework is set up wrongly (exit 4)
  CategoryInternal = 4,   // an internal failure (exit 5)
};

// Framework error codes: code constant, category.
#define VOSSEL_FRAMEWORK_ERROR_CODES(X)                          \
  X(CodeParamInvalid, "PARAM_INVALID", CategoryInput)            \
  X(CodeParamRequired, "PARAM_REQUIRED", CategoryInput)          \
  X(CodeCommandNotFound, "COMMAND_NOT_FOUND", CategoryInput)     \
  X(CodeInvalidParamsJSON, "INVALID_PARAMS_JSON", CategoryInput) \
  X(CodeConfigInvalid, "CONFIG_INVALID", CategoryConfig)         \
  X(CodeInternal, "INTERNAL", CategoryInternal)

#define VOSSEL_DECLARE_CODE(name, text, category) inline constexpr const char* name = text;
VOSSEL_FRAMEWORK_ERROR_CODES(VOSSEL_DECLARE_CODE)
#undef VOSSEL_DECLARE_CODE

struct FrameworkCode {
  const char* code;
  Category category;
};
/// Every framework error code with the category it is raised with, in table order.
inline constexpr FrameworkCode kFrameworkCodes[] = {
#define VOSSEL_CODE_ROW(name, text, category) {text, category},
    VOSSEL_FRAMEWORK_ERROR_CODES(VOSSEL_CODE_ROW)
#undef VOSSEL_CODE_ROW
};

/// The framework error. Made only through `New`; `Detail` and `Cause` may be set while it is
/// being made, never after it is handed on.
class CLIError final : public ErrorValue {
 public:
  ::vossel::framework::errors::Category Category = CategoryInput;
  std::string Code;
  std::string Message;
  std::string Detail;
  ErrorPtr Cause;

  /// The `Message`.
  std::string Error() const override { return Message; }
  /// The category plus one.
  int ExitCode() const { return static_cast<int>(Category) + 1; }
  /// True for the retryable category.
  bool IsRetryable() const { return Category == CategoryRetryable; }
  /// The cause behind a guard; none without a cause.
  ErrorPtr Unwrap() const override { return GuardCause(Cause); }
};

/// A new framework error with an empty detail and no cause.
[[nodiscard]] std::shared_ptr<CLIError> New(Category category, std::string code,
                                            std::string message);

/// The first `CLIError` of the chain, or none.
std::shared_ptr<const CLIError> As(const ErrorPtr& err);

/// 0 for none; the first `CLIError`'s category plus one; else 1.
int ExitCode(const ErrorPtr& err);

/// The framework error text; with `verbose` also the code, detail and cause lines.
std::string Render(const ErrorPtr& err, bool verbose);

/// Fixed text for an error that has no usable text of its own.
inline constexpr const char* kUnexpectedError = "unexpected error";

}  // namespace vossel::framework::errors
