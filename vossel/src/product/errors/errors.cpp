// The product error: construction, payloads, JSON form and text.
#include "product/errors/errors.hpp"

#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace vossel::product::errors {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

// Builds product errors and renders them as an envelope payload, metadata, a JSON record or plain
// text. Both public constructors go through one helper and differ only in the exit code, from
// which the payload later derives its retry flag. The With operations change the object in place
// and return a pointer to that same object, so calls can be chained, but the object must already
// be owned by a shared_ptr. Payload, metadata and text trim their strings when rendering; the JSON
// record writes them as stored.
std::shared_ptr<VosselError> make(std::string code, std::string message, int exit_code) {
  auto err = std::make_shared<VosselError>();
  err->Code = std::move(code);
  err->Message = std::move(message);
  err->ExitCode = exit_code;
  return err;
}

std::string trimmed(const std::string& text) { return std::string(fe::TrimSpace(text)); }

}  // namespace

std::optional<jv::Object> VosselError::ErrorMetadata() const {
  // Trimmed again although WithLogID trims, because LogID is a public field and can be assigned
  // directly.
  std::string log_id = trimmed(LogID);
  if (log_id.empty()) return std::nullopt;
  jv::Object meta;
  meta.set("logid", log_id);
  return meta;
}

std::optional<jv::Object> VosselError::ErrorPayload() const {
  jv::Object payload;
  payload.set("code", trimmed(Code));
  payload.set("message", trimmed(Message));
  // Exit code 2 is what NewServerError sets, so server errors are retryable and client errors are
  // not.
  payload.set("retryable", ExitCode == 2);
  if (std::string suggestion = trimmed(Suggestion); !suggestion.empty())
    payload.set("suggestion", suggestion);
  return payload;
}

std::string VosselError::MarshalJSON() const {
  jv::Object record = jv::Object::Record();
  record.set("error", Code);
  record.set("message", Message);
  // Tests the raw text: a suggestion of one space is written here but left out of the payload.
  if (!Suggestion.empty()) record.set("suggestion", Suggestion);
  return jv::Write(record);  // compact, HTML characters escaped
}

std::shared_ptr<VosselError> VosselError::WithCause(ErrorPtr cause) {
  // A null cause keeps the one set earlier.
  if (cause) Cause = std::move(cause);
  return shared_from_this();
}

std::shared_ptr<VosselError> VosselError::WithHTTPStatus(int status) {
  HTTPStatus = status;
  return shared_from_this();
}

std::shared_ptr<VosselError> VosselError::WithLogID(std::string_view log_id) {
  LogID = std::string(fe::TrimSpace(log_id));
  return shared_from_this();
}

std::shared_ptr<VosselError> VosselError::WithSuggestion(std::string suggestion) {
  Suggestion = std::move(suggestion);
  return shared_from_this();
}

std::shared_ptr<VosselError> NewClientError(std::string code, std::string message) {
  return make(std::move(code), std::move(message), 1);
}

std::shared_ptr<VosselError> NewServerError(std::string code, std::string message) {
  return make(std::move(code), std::move(message), 2);
}

bool IsUnauthorized(const ErrorPtr& err) {
  auto product = fe::SafeAs<VosselError>(err);
  if (!product) return false;
  // Either sign is enough: a 401 under another code, or the expired code with no HTTP status
  // recorded.
  return product->HTTPStatus == 401 || product->Code == CodeAuthExpired;
}

std::string FormatText(const ErrorPtr& err) {
  if (!err) return "";
  auto product = fe::SafeAs<VosselError>(err);
  if (!product) return fe::SafeMessage(err, fe::kUnexpectedError);
  std::string text = trimmed(product->Message);
  // A blank suggestion adds no empty lines after the message.
  if (std::string suggestion = trimmed(product->Suggestion); !suggestion.empty())
    text += "\n\n" + suggestion;
  return text;
}

}  // namespace vossel::product::errors
