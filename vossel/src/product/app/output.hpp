// The product's output processor: batch results reshaped for NDJSON first, then `--select` and
// `--envelope`; JSON and NDJSON through the standard formatter, tables through the product's
// table view (its column priority, 8 columns, cells of 40 characters, hints on standard error).
#pragma once

#include <functional>
#include <ostream>

#include "framework/output/output.hpp"

namespace vossel::product::app {

inline constexpr const char* kBatchNDJSONHookName = "vossel_batch_ndjson";

/// Reshapes a batch result into its item records followed by the summary; none: not a batch
/// result. Filled by the batch commands.
using BatchReshaper =
    std::function<std::optional<framework::executor::Data>(const framework::executor::Data&)>;

class batchNDJSONHook final : public framework::output::OutputHook {
 public:
  explicit batchNDJSONHook(BatchReshaper reshape = {}) : reshape_(std::move(reshape)) {}
  std::string Name() const override { return kBatchNDJSONHookName; }
  framework::errors::Result<framework::executor::Data> Process(
      const framework::output::Context& ctx, framework::executor::Data value) override;

 private:
  BatchReshaper reshape_;
};

/// A new processor; table hints go to `stderr` (standard error when none).
framework::output::ProcessorPtr vosselOutputProcessor(std::ostream* stderr_stream = nullptr);

}  // namespace vossel::product::app
