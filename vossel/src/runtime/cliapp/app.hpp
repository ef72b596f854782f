// The application runner: assembles an application from a command-tree setup, the registry
// manager and the command router, and runs one command line through it with the before and
// after hooks.
//
// Until the pipeline and the output processor join, a command runs through `Config::Executor`
// and error envelopes come from `ErrorRenderer`, which stands in for the output processor's
// rendering of errors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/adapter/materializer.hpp"
#include "framework/cli/command.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/registry/registry.hpp"
#include "framework/router/router.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::runtime::cliapp {

using framework::context::ContextPtr;
using framework::errors::Result;

using RawInput = framework::router::RawInput;
using ParsedCommand = framework::router::ParsedCommand;

/// Runs one command the router parsed; stands in for the pipeline.
using Executor = std::function<ErrorPtr(const ContextPtr&, const ParsedCommand&)>;

/// What the root customizer is told about the application.
struct RootCommandMetadata {
  std::string AppName;
  std::string Version;
};
/// Customises the root command after the runner's defaults, at every build of the router.
using RootCommandCustomizer =
    std::function<void(framework::cli::Command& root, const RootCommandMetadata& meta)>;

/// The bytes of the error envelope of `err` in `format` (json when empty), or an error when the
/// envelope cannot be formatted.
using ErrorRenderer =
    std::function<Result<std::string>(const ErrorPtr& err, const std::string& format)>;

using ContextDecorator = std::function<ContextPtr(const ContextPtr&)>;
using BeforeExecuteHook = std::function<ErrorPtr(const ContextPtr&)>;
using AfterExecuteHook = std::function<ErrorPtr(const ContextPtr&, const ErrorPtr&)>;

struct Config {
  std::string AppName = "dulvey-cli";
  std::string Version = "dev";
  framework::registry::SetupPtr Setup;
  std::shared_ptr<framework::registry::RegistryManager> Manager;
  ::vossel::runtime::cliapp::Executor Executor;
  std::ostream* Stdout = nullptr;  // none: the process's standard output
  std::ostream* Stderr = nullptr;  // none: the process's standard error
  BeforeExecuteHook BeforeExecute;
  AfterExecuteHook AfterExecute;
  ::vossel::runtime::cliapp::ContextDecorator ContextDecorator;
  /// Carried for the product; the runner does not call it.
  std::shared_ptr<const framework::adapter::InputMaterializer> Materializer =
      std::make_shared<framework::adapter::DefaultMaterializer>();
  RootCommandCustomizer RootCustomizer;
  ::vossel::runtime::cliapp::ErrorRenderer ErrorRenderer;  // none: DefaultErrorRenderer
};

using Option = std::function<void(Config&)>;
Option WithAppName(std::string name);
Option WithVersion(std::string version);
Option WithSetup(framework::registry::SetupPtr setup);
Option WithExecutor(Executor executor);
Option WithContextDecorator(ContextDecorator decorator);
Option WithExecutionHooks(BeforeExecuteHook before, AfterExecuteHook after);
Option WithErrorRenderer(ErrorRenderer renderer);
Option WithRootCommandCustomizer(RootCommandCustomizer customizer);
Option WithStreams(std::ostream* out, std::ostream* err);

class App {
 public:
  /// Builds the application: registry manager (initialised), router (built with the runner's
  /// executor callback and root defaults), configuration.
  static Result<std::shared_ptr<App>> New(const std::vector<Option>& options);

  /// Runs `args` with the configured streams.
  ErrorPtr Execute(const ContextPtr& ctx, const std::vector<std::string>& args);
  /// Runs one command line: the `--version` rewrite, context decoration, before-hook, router,
  /// after-hook, and the envelope of a payload error when a format was given explicitly.
  /// Exceptions raised by hooks, decorators or the router become error values.
  ErrorPtr ExecuteWithIO(const ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream* out, std::ostream* err);

  const Config& config() const { return config_; }
  const std::shared_ptr<framework::registry::RegistryManager>& manager() const { return manager_; }
  /// The router's root command; none without a router.
  std::shared_ptr<framework::cli::Command> RootCommand() const;

 private:
  ErrorPtr executeParsed(const std::shared_ptr<ParsedCommand>& parsed);
  bool renderErrorEnvelope(const std::shared_ptr<RawInput>& input, const std::string& format,
                           const ErrorPtr& err) const;
  void customizeRoot(framework::cli::Command& root) const;

  Config config_;
  std::shared_ptr<framework::registry::RegistryManager> manager_;
  std::shared_ptr<framework::router::CommandRouter> router_;
};

/// Writes the error envelope of `err` when the chain holds an error payload and the arguments
/// give a format explicitly; true when it wrote one.
bool RenderExplicitError(const std::vector<std::string>& args, std::ostream* out,
                         const ErrorRenderer& renderer, const ErrorPtr& err);

/// The error envelope {"data":null,"error":record,"meta":{...}} for "json" (indented by two
/// blanks) and "ndjson" (compact); other formats fail. The record is the error's own payload, a
/// framework error's code, message and detail, or "UNKNOWN" with the error's text.
Result<std::string> DefaultErrorRenderer(const ErrorPtr& err, const std::string& format);

/// Whether `arg` is a flag of the command that `args` name (found from `root`) that takes the
/// next word as its value: a known long or one-letter flag that is not boolean, written
/// without "=".
bool flagRequiresSeparateValue(framework::cli::Command* root, const std::vector<std::string>& args,
                               const std::string& arg);

/// Calls `fn`; an exception it raises becomes an error ("panic: %v" with its text).
ErrorPtr GuardCall(const std::function<ErrorPtr()>& fn);

}  // namespace vossel::runtime::cliapp
