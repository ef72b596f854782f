// The standard formatter and writer.
#include "framework/output/formatter/standard.hpp"

#include <ostream>

#include "framework/errors/quote.hpp"
#include "framework/output/encoders/encoders.hpp"
#include "framework/output/hooks.hpp"

namespace vossel::framework::output::formatter {

constexpr const char* kErrWriteFailed = "write to standard output failed";

Result<std::string> Standard::Format(const Data& value, const FormatOptions* options) {
  // Absent options and a blank mode both lead to JSON. The view points into `options->Mode` and
  // must not outlive it.
  std::string_view mode = options ? errors::TrimSpace(options->Mode) : std::string_view();
  if (mode.empty() || mode == kModeJSON) return encoders::EncodeJSON(value);
  if (mode == kModeNDJSON) return encoders::EncodeNDJSON(value);
  // The match is exact after trimming, so "JSON" ends here, and so does `kModeTable`, which this
  // formatter does not handle.
  return errors::Plain(kErrUnsupportedPrefix + errors::Quote(mode) + kErrUnsupportedSuffix);
}

ErrorPtr Stdio::Write(const Context& ctx, std::string_view bytes) {
  if (!ctx.Input || !ctx.Input->Stdout || bytes.empty()) return nullptr;
  // Copied so that the text and its line feed leave in one write call.
  std::string out(bytes);
  if (out.back() != '\n') out += '\n';
  std::ostream& stream = *ctx.Input->Stdout;
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
  stream.flush();
  // Tested after the flush, because a buffered write may fail only then.
  if (!stream) return errors::Plain(kErrWriteFailed);
  return nullptr;
}

ProcessorPtr DefaultProcessor() {
  auto p = std::make_shared<Processor>();
  // The order matters: the selector must see the bare data. After the envelope, a path such as
  // `name` would be looked up among `data`, `error` and `meta` and match nothing.
  p->Hooks = {std::make_shared<FieldSelectorHook>(), std::make_shared<EnvelopeHook>()};
  p->Formatter = std::make_shared<Standard>();
  p->Writer = std::make_shared<Stdio>();
  return p;
}

}  // namespace vossel::framework::output::formatter
