// The runner's error envelope, standing in for the output processor's rendering of errors.
#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::runtime::cliapp {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

constexpr const char* kCodeUnknown = "UNKNOWN";

// The error record: the error's own payload, else a framework error's fields, else the default.
jv::Object error_record(const ErrorPtr& err) {
  if (auto builder = fe::SafeAs<fe::ErrorPayloadBuilder>(err)) {
    std::optional<jv::Object> payload;
    fe::ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      payload = builder->ErrorPayload();
      return nullptr;
    });
    if (!failure && payload) return *payload;
  }
  jv::Object record;
  if (auto cli = fe::As(err)) {
    record.set("code", cli->Code);
    record.set("message", fe::Render(err, false));
    record.set("retryable", cli->IsRetryable());
    if (std::string_view detail = fe::TrimSpace(cli->Detail); !detail.empty())
      record.set("detail", detail);
    return record;
  }
  record.set("code", kCodeUnknown);
  record.set("message", fe::SafeMessage(err, fe::kUnexpectedError));
  record.set("retryable", false);
  return record;
}

}  // namespace

Result<std::string> DefaultErrorRenderer(const ErrorPtr& err, const std::string& format) {
  bool indented = format.empty() || format == "json";
  if (!indented && format != "ndjson") return fe::Plain("unsupported format: " + format);
  jv::Object meta;
  if (auto builder = fe::SafeAs<fe::ErrorMetadataBuilder>(err)) {
    std::optional<jv::Object> extra;
    ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      extra = builder->ErrorMetadata();
      return nullptr;
    });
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
