// The error record and the envelopes.
#include "framework/output/envelope.hpp"

#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;
using errors::ErrorPtr;

// The first error of the chain that implements `Builder`, kept alive with it.
template <class Builder>
std::pair<ErrorPtr, const Builder*> find_builder(const ErrorPtr& err) {
  auto kind = [](const errors::ErrorValue& e) {
    return dynamic_cast<const Builder*>(&e) != nullptr;
  };
  // SafeAsKind gets only a yes or no from `kind`, so the cast is repeated on the error it returns.
  // The raw pointer points into the object `found` owns, so callers must hold the first member of
  // the pair as long as they use the second. With no match both are null.
  ErrorPtr found = errors::SafeAsKind(err, kind);
  return {found, found ? dynamic_cast<const Builder*>(found.get()) : nullptr};
}

// Calls into an error's own code, which may throw: a failure counts as nothing.
template <class Fn>
std::optional<jv::Object> guarded(Fn fn) {
  try {
    return fn();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<jv::Object> safeErrorPayload(const errors::ErrorPayloadBuilder& b) {
  return guarded([&] { return b.ErrorPayload(); });
}

std::optional<jv::Object> safeErrorMetadata(const errors::ErrorMetadataBuilder& b) {
  return guarded([&] { return b.ErrorMetadata(); });
}

}  // namespace

// An error's own payload wins over the generic record. A payload that throws or comes back as
// nothing falls through, so a non-null error still gets a record.
std::optional<jv::Object> BuildErrorRecord(const ErrorPtr& err) {
  if (!err) return std::nullopt;
  auto [holder, payload] = find_builder<errors::ErrorPayloadBuilder>(err);
  if (payload) {
    if (auto record = safeErrorPayload(*payload)) return record;
  }
  // The defaults go in first and a framework error then overrides them field by field. A CLIError
  // with an empty Code and the Message " bad flag " ends up with code "UNKNOWN" and message "bad
  // flag".
  jv::Object record;
  record.set("code", "UNKNOWN");
  record.set("message",
             std::string(errors::TrimSpace(errors::SafeMessage(err, errors::kUnexpectedError))));
  record.set("retryable", false);
  if (auto cli = errors::SafeAs<errors::CLIError>(err)) {
    if (!cli->Code.empty()) record.set("code", cli->Code);
    std::string_view message = errors::TrimSpace(cli->Message);
    if (!message.empty()) record.set("message", std::string(message));
    // Set without a test, since both outcomes are meaningful; the texts around it replace a
    // default only when they are not blank.
    record.set("retryable", cli->Category == errors::CategoryRetryable);
    std::string_view detail = errors::TrimSpace(cli->Detail);
    // `detail` has no default, so the member is absent, not empty, when there is nothing to say.
    if (!detail.empty()) record.set("detail", std::string(detail));
  }
  return record;
}

jv::Object BuildErrorEnvelope(const ErrorPtr& err, jv::Object meta) {
  auto [holder, builder] = find_builder<errors::ErrorMetadataBuilder>(err);
  if (builder) {
    if (auto extra = safeErrorMetadata(*builder)) {
      // The caller's members win: meta {tool: "a"} with extra {tool: "b", hint: "c"} gives {tool:
      // "a", hint: "c"}.
      for (const jv::Member& m : *extra)
        if (!meta.contains(m.first)) meta.set(m.first, m.second);
    }
  }
  jv::Object envelope;
  envelope.set("data", nullptr);
  // No error gives no record; the member is then JSON null, so the envelope keeps its three
  // members.
  auto record = BuildErrorRecord(err);
  envelope.set("error", record ? jv::Value(std::move(*record)) : jv::Value());
  envelope.set("meta", std::move(meta));
  return envelope;
}

jv::Object BuildSuccessEnvelope(jv::Value data, jv::Object meta) {
  jv::Object envelope;
  envelope.set("data", std::move(data));
  envelope.set("error", nullptr);
  envelope.set("meta", std::move(meta));
  return envelope;
}

}  // namespace vossel::framework::output
