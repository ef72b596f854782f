// The product error `VosselError`: a stable code, a message, a suggestion, a log id, its own
// exit code and an HTTP status; its JSON form and envelope payload; the product error codes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/errors/error.hpp"
#include "framework/errors/payload.hpp"

namespace vossel::product::errors {

using framework::errors::ErrorPtr;

// Product error codes: constant, code, exit code (1: made by NewClientError; 2: NewServerError).
#define VOSSEL_PRODUCT_ERROR_CODES(X)                                               \
  X(CodeAuthExpired, "AUTH_EXPIRED", 1)                                             \
  X(CodeAuthRejected, "AUTH_REJECTED", 1)                                           \
  X(CodeAuthRequired, "AUTH_REQUIRED", 1)                                           \
  X(CodeClientCredentialResolutionFailed, "CLIENT_CREDENTIAL_RESOLUTION_FAILED", 1) \
  X(CodeClientExtensionInstallFailed, "CLIENT_EXTENSION_INSTALL_FAILED", 1)         \
  X(CodeClientFileSignMismatch, "CLIENT_FILE_SIGN_MISMATCH", 1)                     \
  X(CodeClientFileSignUnverified, "CLIENT_FILE_SIGN_UNVERIFIED", 1)                 \
  X(CodeClientInvalidParam, "CLIENT_INVALID_PARAM", 1)                              \
  X(CodeClientInvalidQuery, "CLIENT_INVALID_QUERY", 1)                              \
  X(CodeClientInvalidRelatedContext, "CLIENT_INVALID_RELATED_CONTEXT", 1)           \
  X(CodeClientInvalidValue, "CLIENT_INVALID_VALUE", 1)                              \
  X(CodeClientMisconfigured, "CLIENT_MISCONFIGURED", 1)                             \
  X(CodeClientMissingRequired, "CLIENT_MISSING_REQUIRED", 1)                        \
  X(CodeClientRegistrationFailed, "CLIENT_REGISTRATION_FAILED", 1)                  \
  X(CodeConfigEnvUnresolved, "CONFIG_ENV_UNRESOLVED", 1)                            \
  X(CodeDeviceCodeExpired, "DEVICE_CODE_EXPIRED", 1)                                \
  X(CodeDeviceFlowUnsupported, "DEVICE_FLOW_UNSUPPORTED", 1)                        \
  X(CodeFirstRunInteractiveRequired, "FIRST_RUN_INTERACTIVE_REQUIRED", 1)           \
  X(CodeHandoffAPICancelled, "HANDOFF_API_CANCELLED", 1)                            \
  X(CodeHandoffAPIInvalidParam, "HANDOFF_API_INVALID_PARAM", 1)                     \
  X(CodeHandoffRejected, "HANDOFF_REJECTED", 1)                                     \
  X(CodeHostNotConfigured, "HOST_NOT_CONFIGURED", 1)                                \
  X(CodeInteractiveBrowserRequired, "INTERACTIVE_BROWSER_REQUIRED", 1)              \
  X(CodeInvalidOption, "INVALID_OPTION", 1)                                         \
  X(CodeMissingOption, "MISSING_OPTION", 1)                                         \
  X(CodeOAuthDiscoveryFailed, "OAUTH_DISCOVERY_FAILED", 1)                          \
  X(CodeOAuthDiscoveryInvalid, "OAUTH_DISCOVERY_INVALID", 1)                        \
  X(CodeOAuthNoCode, "OAUTH_NO_CODE", 1)                                            \
  X(CodeOAuthStateMismatch, "OAUTH_STATE_MISMATCH", 1)                              \
  X(CodeOAuthTimeout, "OAUTH_TIMEOUT", 1)                                           \
  X(CodeDeviceCodeFailed, "DEVICE_CODE_FAILED", 2)                                  \
  X(CodeHandoffAPIHTTPError, "HANDOFF_API_HTTP_ERROR", 2)                           \
  X(CodeHandoffAPIInvalidResponse, "HANDOFF_API_INVALID_RESPONSE", 2)               \
  X(CodeHandoffAPITimeout, "HANDOFF_API_TIMEOUT", 2)                                \
  X(CodeHandoffAPIUnavailable, "HANDOFF_API_UNAVAILABLE", 2)                        \
  X(CodeServerCallFailed, "SERVER_CALL_FAILED", 2)                                  \
  X(CodeServerHTTPError, "SERVER_HTTP_ERROR", 2)                                    \
  X(CodeServerTimeout, "SERVER_TIMEOUT", 2)                                         \
  X(CodeTokenExchangeFailed, "TOKEN_EXCHANGE_FAILED", 2)                            \
  X(CodeToolDiscoveryFailed, "TOOL_DISCOVERY_FAILED", 2)

#define VOSSEL_DECLARE_CODE(name, text, exit_code) inline constexpr const char* name = text;
VOSSEL_PRODUCT_ERROR_CODES(VOSSEL_DECLARE_CODE)
#undef VOSSEL_DECLARE_CODE

struct ProductCode {
  const char* code;
  int exit_code;
};
/// Every product error code with the exit code it is made with, in table order.
inline constexpr ProductCode kProductCodes[] = {
#define VOSSEL_CODE_ROW(name, text, exit_code) {text, exit_code},
    VOSSEL_PRODUCT_ERROR_CODES(VOSSEL_CODE_ROW)
#undef VOSSEL_CODE_ROW
};

/// Codes of error records made by other error kinds (extension aborts, denials, failures) and
/// the default record of any other error.
inline constexpr const char* CodeClientExtensionAborted = "CLIENT_EXTENSION_ABORTED";
inline constexpr const char* CodeClientCommandDenied = "CLIENT_COMMAND_DENIED";
inline constexpr const char* CodeClientExtensionRuntimeFailed = "CLIENT_EXTENSION_RUNTIME_FAILED";
inline constexpr const char* CodeClientCommandRuntimeFailed = "CLIENT_COMMAND_RUNTIME_FAILED";
inline constexpr const char* CodeUnknown = "UNKNOWN";

/// The product error. Made by `NewClientError` or `NewServerError`, then given a suggestion,
/// log id, HTTP status or cause with the `With` operations while it is being made.
class VosselError final : public framework::errors::ErrorValue,
                          public framework::errors::ErrorPayloadBuilder,
                          public framework::errors::ErrorMetadataBuilder,
                          public std::enable_shared_from_this<VosselError> {
 public:
  std::string Code;
  std::string Message;
  std::string Suggestion;
  std::string LogID;
  int ExitCode = 1;
  int HTTPStatus = 0;
  ErrorPtr Cause;

  /// The `Message`, untrimmed.
  std::string Error() const override { return Message; }
  /// {logid} when the trimmed log id is not empty.
  std::optional<framework::jsonvalue::Object> ErrorMetadata() const override;
  /// {code, message, retryable, suggestion when not blank}, texts trimmed.
  std::optional<framework::jsonvalue::Object> ErrorPayload() const override;
  /// {"error","message","suggestion" when not empty}, compact, "<", ">", "&" escaped.
  std::string MarshalJSON() const;
  /// The cause behind a guard.
  ErrorPtr Unwrap() const override { return framework::errors::GuardCause(Cause); }

  std::shared_ptr<VosselError> WithCause(ErrorPtr cause);
  std::shared_ptr<VosselError> WithHTTPStatus(int status);
  std::shared_ptr<VosselError> WithLogID(std::string_view log_id);
  std::shared_ptr<VosselError> WithSuggestion(std::string suggestion);
};

/// A product error with exit code 1 (client, configuration and authentication errors).
[[nodiscard]] std::shared_ptr<VosselError> NewClientError(std::string code, std::string message);
/// A product error with exit code 2 (server and network errors).
[[nodiscard]] std::shared_ptr<VosselError> NewServerError(std::string code, std::string message);

/// Whether the service rejected the credentials: the first product error of the chain has HTTP
/// status 401 or the code "AUTH_EXPIRED".
bool IsUnauthorized(const ErrorPtr& err);

/// The product error text: the trimmed message, and after a blank line the trimmed suggestion.
std::string FormatText(const ErrorPtr& err);

}  // namespace vossel::product::errors
