// The application runner: assembles a command-line application from a command-tree setup, the
// registry manager, the command router, the output processor and the command pipeline, and runs
// one command line through it with the before and after hooks.
//
// Every failure raised inside a command's pipeline is rendered here as an error envelope on
// standard error and marked as rendered, so the program entry does not print it again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/adapter/materializer.hpp"
#include "framework/cli/command.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/executor/executor.hpp"
#include "framework/output/output.hpp"
#include "framework/pipeline/pipeline.hpp"
#include "framework/registry/registry.hpp"
#include "framework/router/router.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::runtime::cliapp {

using framework::context::ContextPtr;
using framework::errors::Result;
using RawInput = framework::router::RawInput;
using ParsedCommand = framework::router::ParsedCommand;
using PipelinePtr = std::shared_ptr<framework::pipeline::Pipeline>;

/// What the root customizer is told about the application.
struct RootCommandMetadata {
  std::string AppName;
  std::string Version;
};
/// Customises the root command after the runner's defaults, at every build of the router.
using RootCommandCustomizer =
    std::function<void(framework::cli::Command& root, const RootCommandMetadata& meta)>;
using ContextDecorator = std::function<ContextPtr(const ContextPtr&)>;
using BeforeExecuteHook = std::function<ErrorPtr(const ContextPtr&)>;
using AfterExecuteHook = std::function<ErrorPtr(const ContextPtr&, const ErrorPtr&)>;

struct Config;
/// Builds the pipeline from a copy of the configuration.
using PipelineFactory = std::function<Result<PipelinePtr>(const Config&)>;

struct Config {
  std::string AppName = "dulvey-cli";
  std::string Version = "dev";
  framework::registry::SetupPtr Setup;
  /// A ready manager; none: `New` makes one over `Setup`.
  std::shared_ptr<framework::registry::RegistryManager> Manager;
  framework::executor::ExecutorPtr Executor;
  /// A ready pipeline; none: built by `PipelineFactory` (`DefaultPipelineFactory` when none).
  PipelinePtr Pipeline;
  ::vossel::runtime::cliapp::PipelineFactory PipelineFactory;
  /// The default pipeline's output processor and the processor of error envelopes when the
  /// pipeline has no output step; `New` sets the default processor when none.
  framework::output::ProcessorPtr OutputProcessor;
  /// Carried for the product; the runner does not call it.
  std::shared_ptr<const framework::adapter::InputMaterializer> Materializer =
      std::make_shared<framework::adapter::DefaultMaterializer>();
  std::ostream* Stdout = nullptr;  // none: the process's standard output
  std::ostream* Stderr = nullptr;  // none: the process's standard error
  RootCommandCustomizer RootCustomizer;
  BeforeExecuteHook BeforeExecute;
  AfterExecuteHook AfterExecute;
  ::vossel::runtime::cliapp::ContextDecorator ContextDecorator;
  /// The words of the only command line the application will run, when the caller knows them:
  /// the router then builds only the top-level commands those words can reach in full
  /// (`CommandRouter::SetPathHint`). None: the whole tree.
  std::optional<std::vector<std::string>> PathHint;
};

using Option = std::function<void(Config&)>;
Option WithAppName(std::string name);
Option WithVersion(std::string version);
Option WithSetup(framework::registry::SetupPtr setup);
Option WithExecutor(framework::executor::ExecutorPtr executor);
Option WithPipelineFactory(PipelineFactory factory);
Option WithContextDecorator(ContextDecorator decorator);
Option WithRootCommandCustomizer(RootCommandCustomizer customizer);
Option WithExecutionHooks(BeforeExecuteHook before, AfterExecuteHook after);
/// The writers `Execute` uses (none: the process's standard streams).
Option WithStreams(std::ostream* out, std::ostream* err);
/// The words of the one command line this application runs (see `Config::PathHint`).
Option WithCommandPathHint(std::vector<std::string> words);

/// The framework pipeline: parameter merge, parameter validation, the executor step with
/// `Config::Executor`, the output step with `Config::OutputProcessor`.
Result<PipelinePtr> DefaultPipelineFactory(const Config& config);

class App {
 public:
  /// Builds the application: registry manager (initialised), router, output processor,
  /// pipeline, and the router's tree with the runner's executor callback and root defaults.
  static Result<std::shared_ptr<App>> New(const std::vector<Option>& options);

  /// Runs `args` with the configured writers.
  ErrorPtr Execute(const ContextPtr& ctx, const std::vector<std::string>& args);
  /// Runs one command line: the `--version` rewrite, context decoration, before-hook, router,
  /// after-hook, and the envelope of a payload error when a format was given explicitly.
  /// Exceptions raised by hooks, decorators, the router or the pipeline become error values.
  ErrorPtr ExecuteWithIO(const ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream* out, std::ostream* err);

  const Config& config() const { return config_; }
  const std::shared_ptr<framework::registry::RegistryManager>& manager() const { return manager_; }
  const PipelinePtr& pipeline() const { return pipe_; }
  /// The router's root command; none without a router.
  std::shared_ptr<framework::cli::Command> RootCommand() const;
  /// The command a run of `args` reaches (after the `--version` rewrite); none when they name
  /// an unknown command or there is no router.
  framework::cli::Command* CommandFor(const std::vector<std::string>& args) const;
  /// Builds the router's tree again from the current registry; the root customizer runs again.
  ErrorPtr RebuildCommands();

 private:
  std::vector<std::string> rewriteArgs(const std::vector<std::string>& args) const;
  ErrorPtr executeParsed(const std::shared_ptr<ParsedCommand>& parsed);
  bool renderErrorEnvelope(const framework::pipeline::PipelineContext& pc,
                           const ErrorPtr& err) const;
  framework::output::ProcessorPtr pipelineOutputProcessor() const;
  void customizeRoot(framework::cli::Command& root) const;

  Config config_;
  std::shared_ptr<framework::registry::RegistryManager> manager_;
  std::shared_ptr<framework::router::CommandRouter> router_;
  PipelinePtr pipe_;
};

/// Writes the error envelope of `err` to `out` when the chain holds an error payload and the
/// arguments give a format explicitly; true when it wrote one.
bool RenderExplicitError(const std::vector<std::string>& args, std::ostream* out,
                         const framework::output::ProcessorPtr& processor, const ErrorPtr& err);

/// Whether `arg` is a flag of the command that `args` name (found from `root`) that takes the
/// next word as its value: a known long or one-letter flag that is not boolean, written
/// without "=".
bool flagRequiresSeparateValue(framework::cli::Command* root, const std::vector<std::string>& args,
                               const std::string& arg);

/// Calls `fn`; an exception it raises becomes an error ("panic: %v" with its text).
ErrorPtr GuardCall(const std::function<ErrorPtr()>& fn);

}  // namespace vossel::runtime::cliapp
