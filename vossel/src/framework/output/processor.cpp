// The output processor: options, hooks, formatting and writing; error envelopes; the envelope
// hook.
#include "framework/errors/cli_error.hpp"
#include "framework/output/encoders/encoders.hpp"
#include "framework/output/envelope.hpp"
#include "framework/output/hooks.hpp"
#include "framework/output/output.hpp"
#include "framework/output/plain_text.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;

// The caller must have checked that `ctx` and its `Parsed` are set. The result points into the
// flag map and is null for an absent flag.
const jv::Value* flag(const Context* ctx, const char* name) {
  auto it = ctx->Parsed->Flags.find(name);
  return it == ctx->Parsed->Flags.end() ? nullptr : &it->second;
}

// A copy of the result's metadata as a map (members in key order).
jv::Object metadata_map(const executor::ResultPtr& result) {
  jv::Object meta;
  if (result)
    for (const jv::Member& m : result->Metadata) meta.set(m.first, m.second);
  return meta;
}

// Without a formatter: compact JSON with `<`, `>` and `&` escaped.
Result<std::string> format(const std::shared_ptr<Formatter>& formatter, const Data& value,
                           const FormatOptions& options) {
  if (formatter) return formatter->Format(value, &options);
  return encoders::marshalJSON(value, /*escape_html=*/true);
}

}  // namespace

std::vector<std::string> parseSelectExpr(std::string_view text) {
  std::vector<std::string> paths;
  size_t start = 0;
  // The bound is `<=` so that an item after a final comma is still looked at. The last item sets
  // `comma` to the text's size, and `start` then passes it and ends the loop. "a, ,b.c" gives "a"
  // and "b.c"; an empty text gives no paths.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = errors::TrimSpace(text.substr(start, comma - start));
    if (!item.empty()) paths.emplace_back(item);
    start = comma + 1;
  }
  return paths;
}

FormatOptions optionsFromContext(const Context* ctx) {
  FormatOptions options;
  // Without a parsed command the defaults of FormatOptions stand: JSON, no selection, no envelope.
  if (!ctx || !ctx->Parsed) return options;
  if (const jv::Value* v = flag(ctx, "format"))
    options.Mode = std::string(errors::TrimSpace(PlainText(*v)));
  if (const jv::Value* v = flag(ctx, "select"))
    options.Select = parseSelectExpr(errors::TrimSpace(PlainText(*v)));
  // A value that is not a boolean is ignored and the default false stays.
  if (const jv::Value* v = flag(ctx, "envelope"); v && v->is_bool())
    options.Envelope = *v->bool_if();
  if (const jv::Value* v = flag(ctx, "verbose"); v && v->is_bool()) options.Verbose = *v->bool_if();
  return options;
}

ErrorPtr Processor::Process(const context::ContextPtr& /*ctx*/, Context* out) {
  if (!out || !out->Result) return nullptr;
  // Preset options replace the command line's as a whole; the two are not merged.
  auto options = Options ? Options : std::make_shared<const FormatOptions>(optionsFromContext(out));
  // Must be set before the hooks run: the selector and the envelope hook read it from the context
  // and pass the data through unchanged when it is null.
  out->Options = options;
  // The hooks work on a copy, so when one of them fails the result still holds its former data.
  Data value = out->Result->Data;
  for (const auto& hook : Hooks) {
    if (!hook) continue;
    auto next = hook->Process(*out, std::move(value));
    // A hook's error goes back as it is, whereas a formatting error below is rewrapped as an
    // internal one that keeps only its text.
    if (!next.ok()) return next.error();
    value = std::move(next).value();
  }
  // Stored before the silent check, so a caller that suppresses output can still read the final
  // value from the result. A second call on the same result would start from this value and, with
  // the envelope on, wrap it again.
  out->Result->Data = value;
  if (out->Input && out->Input->IOMode == router::kIOModeSilent) return nullptr;
  if (!Writer) return nullptr;
  // Formatting is complete before the writer is called, so a format failure writes nothing.
  auto bytes = format(Formatter, out->Result->Data, *options);
  if (!bytes.ok())
    return errors::New(errors::CategoryInternal, errors::CodeInternal, bytes.error()->Error());
  return Writer->Write(*out, *bytes);
}

// Hooks do not run here: the error envelope is built whether or not `--envelope` was given, and
// `--select` does not project it. `out` may be null, which leaves default options, unless preset,
// and empty metadata.
Result<std::string> Processor::RenderError(const Context* out, const ErrorPtr& err) {
  if (!err) return std::string();
  // A copy, so that setting ErrorEnvelope below does not touch the shared preset. Options are read
  // afresh, not taken from `out->Options`, which is set only once Process has run.
  FormatOptions options = Options ? *Options : optionsFromContext(out);
  jv::Object envelope = BuildErrorEnvelope(err, metadata_map(out ? out->Result : nullptr));
  options.ErrorEnvelope = true;
  return format(Formatter, Data(jv::Value(std::move(envelope))), options);
}

Result<Data> EnvelopeHook::Process(const Context& ctx, Data value) {
  if (!ctx.Options || !ctx.Options->Envelope) return value;
  // The envelope is a generic object, so its data takes its generic form here; data without one
  // fails as it would have failed when written.
  auto data = encoders::GenericForm(value);
  if (!data.ok())
    return errors::New(errors::CategoryInternal, errors::CodeInternal, data.error()->Error());
  // While hooks run, `ctx.Result` still holds the data from before the first hook. The data must
  // therefore come from `value`, and only the metadata from the result.
  return Data(jv::Value(BuildSuccessEnvelope(std::move(data).value(), metadata_map(ctx.Result))));
}

}  // namespace vossel::framework::output
