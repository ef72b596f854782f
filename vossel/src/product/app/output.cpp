// The product's output processor.
#include "product/app/output.hpp"

#include <iostream>

#include "framework/output/formatter/standard.hpp"
#include "framework/output/hooks.hpp"
#include "integrations/formatting/table_view.hpp"
#include "product/commands/batch.hpp"

namespace vossel::product::app {

namespace fmt = integrations::formatting;
namespace out = framework::output;

framework::errors::Result<framework::executor::Data> batchNDJSONHook::Process(
    const out::Context& ctx, framework::executor::Data value) {
  // Options, Parsed and its node may each be absent, so they are tested before use. Results of
  // commands without the "mcp_batch" tag set to "1", and all modes but NDJSON, pass through
  // unchanged.
  if (!reshape_ || !ctx.Options || ctx.Options->Mode != out::kModeNDJSON || !ctx.Parsed ||
      !ctx.Parsed->Node || ctx.Parsed->Node->Tag("mcp_batch") != "1")
    return value;
  // The reshaper sees the value by const reference, so when it declines, the original is still
  // whole and is returned below.
  if (auto reshaped = reshape_(value)) return std::move(*reshaped);
  return value;
}

out::ProcessorPtr vosselOutputProcessor(std::ostream* stderr_stream) {
  auto p = std::make_shared<out::Processor>();
  BatchReshaper reshape =
      [](const framework::executor::Data& data) -> std::optional<framework::executor::Data> {
    // Data that is not a generic JSON value gives null here and is declined, as is a value that
    // reshapeBatchForNDJSON does not accept.
    const framework::jsonvalue::Value* value = framework::executor::GenericIf(data);
    if (!value) return std::nullopt;
    auto records = commands::reshapeBatchForNDJSON(*value);
    if (!records) return std::nullopt;
    return framework::executor::Data(framework::jsonvalue::Value(std::move(*records)));
  };
  // The order matters: reshaping comes first so that field selection and the envelope work on the
  // records and not on the batch result around them.
  p->Hooks = {std::make_shared<batchNDJSONHook>(std::move(reshape)),
              std::make_shared<out::FieldSelectorHook>(), std::make_shared<out::EnvelopeHook>()};
  fmt::TableView view;
  view.ColumnPriority = fmt::DefaultColumnPriority();
  view.MaxColumns = 8;
  view.MaxCellWidth = 40;
  // Only the address is kept, so a stream passed in must outlive the processor.
  view.Stderr = stderr_stream ? stderr_stream : &std::cerr;
  p->Formatter = fmt::NewComposite(std::make_shared<out::formatter::Standard>(), view);
  p->Writer = std::make_shared<out::formatter::Stdio>();
  return p;
}

}  // namespace vossel::product::app
