// The runner's error envelope, standing in for the output processor's rendering of errors.
#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::runtime::cliapp {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

// Turns an error into a JSON envelope with null data, an error record and a meta object. An error
// in the chain can supply its own record or metadata through the builder interfaces; those calls
// run guarded, so a builder that throws cannot prevent the envelope from being written.
constexpr const char* kCodeUnknown = "UNKNOWN";

// The error record: the error's own payload, else the default record with a framework error's
// code, message, retryable mark and detail laid over it.
jv::Object error_record(const ErrorPtr& err) {
  if (auto builder = fe::SafeAs<fe::ErrorPayloadBuilder>(err)) {
    std::optional<jv::Object> payload;
    fe::ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      payload = builder->ErrorPayload();
      return nullptr;
    });
    // A builder that throws or returns no payload falls through to the default record below.
    if (!failure && payload) return *payload;
  }
  jv::Object record;
  record.set("code", kCodeUnknown);
  record.set("message", fe::TrimSpace(fe::SafeMessage(err, "")));
  record.set("retryable", false);
  // Empty or blank fields of the framework error leave the defaults standing: without a code the
  // record keeps "UNKNOWN".
  if (auto cli = fe::As(err)) {
    if (!cli->Code.empty()) record.set("code", cli->Code);
    if (std::string_view message = fe::TrimSpace(cli->Message); !message.empty())
      record.set("message", message);
    record.set("retryable", cli->IsRetryable());
    if (std::string_view detail = fe::TrimSpace(cli->Detail); !detail.empty())
      record.set("detail", detail);
  }
  return record;
}

}  // namespace

Result<std::string> DefaultErrorRenderer(const ErrorPtr& err, const std::string& format) {
  // An empty format counts as "json" and gets a two-space indent; "ndjson" gets none, and other
  // names are refused before anything is built.
  bool indented = format.empty() || format == "json";
  if (!indented && format != "ndjson") return fe::Plain("unsupported format: " + format);
  jv::Object meta;
  if (auto builder = fe::SafeAs<fe::ErrorMetadataBuilder>(err)) {
    std::optional<jv::Object> extra;
    ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      extra = builder->ErrorMetadata();
      return nullptr;
    });
    // Metadata is copied only from a builder that succeeded; otherwise "meta" stays an empty
    // object but is still present.
    if (!failure && extra)
      for (const jv::Member& m : *extra) meta.set(m.first, m.second);
  }
  jv::Object envelope;
  envelope.set("data", nullptr);
  envelope.set("error", error_record(err));
  envelope.set("meta", meta);
  jv::WriteOptions options;
  options.escape_html = false;
  if (indented) options.indent = "  ";
  return jv::Write(envelope, options) + "\n";
}

}  // namespace vossel::runtime::cliapp
