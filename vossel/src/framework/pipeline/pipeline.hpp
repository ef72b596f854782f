// The command pipeline: an ordered list of steps over one shared context. The framework's steps
// merge structured parameters, check required inputs and allowed values, run the executor (or
// build the dry-run request) and hand the result to the output processor.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/adapter/adapter.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/executor/executor.hpp"
#include "framework/output/output.hpp"
#include "framework/router/parsed_command.hpp"

namespace vossel::framework::pipeline {

using errors::ErrorPtr;

/// The state the steps share. The input and the parsed command are owned by the run.
struct PipelineContext {
  const adapter::RawInput* Input = nullptr;
  router::ParsedCommand* Parsed = nullptr;
  executor::ResultPtr Result;                   // set by the executing step
  std::shared_ptr<const errors::CLIError> Err;  // declared with the record; no step uses it
  /// Values that steps hand on to later ones (keys beginning with `session.` and `mcp.`).
  std::map<std::string, std::any> OutputConfig;
  executor::Values Values;  // the command's input values, set by the executing step
};

class PipelineStep {
 public:
  virtual ~PipelineStep() = default;
  [[nodiscard]] virtual ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) = 0;
  virtual std::string Name() const = 0;
};
using StepPtr = std::shared_ptr<PipelineStep>;

struct Pipeline {
  std::vector<StepPtr> Steps;  // absent entries are skipped
  /// Runs the steps in order; the first error ends the run unchanged. A none context runs over a
  /// new empty one.
  [[nodiscard]] ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) const;
};

/// Merges `--params` and `--set` into the parsed flags ("param_merge").
class ParamMergeStep final : public PipelineStep {
 public:
  ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "param_merge"; }
};

/// Checks required flags and arguments and allowed flag values ("param_validate").
class ParamValidateStep final : public PipelineStep {
 public:
  ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "param_validate"; }
};

/// Runs the executor, or builds the normalized request of a dry run ("executor").
class ExecutorStep final : public PipelineStep {
 public:
  explicit ExecutorStep(executor::ExecutorPtr executor = nullptr) : Executor(std::move(executor)) {}
  ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "executor"; }
  executor::ExecutorPtr Executor;
};

/// Hands the result to the output processor ("output").
class OutputStep final : public PipelineStep {
 public:
  explicit OutputStep(output::ProcessorPtr processor = nullptr) : Processor(std::move(processor)) {}
  ErrorPtr Execute(const context::ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "output"; }
  output::ProcessorPtr Processor;
};

struct MissingRequiredInputs {
  std::vector<std::string> FlagNames;
  std::vector<std::string> ArgNames;
  size_t Len() const { return FlagNames.size() + ArgNames.size(); }
};

/// The parsed flags other than the built-in ones, then the positional arguments by their
/// definitions (a variadic one takes the rest as a list). Never fails; none gives an empty map.
executor::Values BuildInputValues(const router::ParsedCommand* parsed);

/// The dry-run form of a request.
executor::NormalizedRequest BuildNormalizedRequest(const adapter::RawInput* input,
                                                   const router::ParsedCommand* parsed,
                                                   const executor::Values& values);

MissingRequiredInputs CollectMissingRequiredInputs(const router::ParsedCommand* parsed);

/// The message for at least one missing input.
std::string formatMissingRequiredInputs(const MissingRequiredInputs& missing);

/// Metadata `tool` of a dry-run result.
inline constexpr const char* kDryRunTool = "meta.dry_run";

}  // namespace vossel::framework::pipeline
