// The application runner: assembles an application from a command-tree setup, a router and the
// error renderer, and runs one command line through it with the before and after hooks.
//
// The router is reached through the `Router` interface below; `NewRegistryRouter` is the runner's
// own small router over the registry, used until the command-line layer's router is plugged in
// through `Config::RouterFactory`. The error envelope is rendered through `ErrorRenderer`, which
// stands in for the output processor's `RenderError`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/registry/registry.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::runtime::cliapp {

using framework::context::ContextPtr;
using framework::errors::Result;

/// Where a command came from.
struct InputSourceMeta {
  std::string Channel;  // "cli" for the command line
  std::string Command;  // the arguments joined by single spaces
  std::string Product;  // the application name
  std::string Version;  // the application version
};

/// The input of one command line.
struct RawInput {
  std::vector<std::string> Args;           // after the program name, after rewriting
  std::map<std::string, std::string> Env;  // the runner leaves it empty
  ContextPtr Context;
  unsigned IOMode = 0;  // 0 normal; 2 suppresses output and envelopes
  InputSourceMeta Source;
  std::ostream* Stdout = nullptr;  // none: the process's standard output
  std::ostream* Stderr = nullptr;  // none: the process's standard error
};

/// One executable command as the router hands it over: the node, its positional words and the
/// input being run.
struct ParsedRun {
  const framework::registry::CommandNode* Node = nullptr;
  std::vector<std::string> FullPath;
  std::vector<std::string> Args;
  std::shared_ptr<RawInput> Input;
};

/// Runs one executable command; a stand-in for the pipeline's executor.
using Executor = std::function<ErrorPtr(const ContextPtr&, const ParsedRun&)>;

/// The command router as the runner drives it.
class Router {
 public:
  virtual ~Router() = default;
  /// Runs one command line; returns its error (none on success).
  virtual ErrorPtr execute(const std::shared_ptr<RawInput>& input) = 0;
  /// Whether `arg` is a flag of the command `args` names that takes the next word as its value.
  virtual bool flagRequiresSeparateValue(const std::vector<std::string>& args,
                                         const std::string& arg) const = 0;
};

/// What a router is built from.
struct RouterSetup {
  std::shared_ptr<framework::registry::RegistryManager> Manager;
  std::string AppName;
  std::string Version;
  /// The runner's executor callback: runs a command and renders its failure as an envelope.
  std::function<ErrorPtr(const ParsedRun&)> ExecuteParsed;
};
using RouterFactory = std::function<Result<std::shared_ptr<Router>>(const RouterSetup&)>;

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
  ::vossel::runtime::cliapp::ErrorRenderer ErrorRenderer;  // none: DefaultErrorRenderer
  ::vossel::runtime::cliapp::RouterFactory RouterFactory;  // none: NewRegistryRouter
};

using Option = std::function<void(Config&)>;
Option WithAppName(std::string name);
Option WithVersion(std::string version);
Option WithSetup(framework::registry::SetupPtr setup);
Option WithExecutor(Executor executor);
Option WithContextDecorator(ContextDecorator decorator);
Option WithExecutionHooks(BeforeExecuteHook before, AfterExecuteHook after);
Option WithErrorRenderer(ErrorRenderer renderer);
Option WithRouterFactory(RouterFactory factory);
Option WithStreams(std::ostream* out, std::ostream* err);

class App {
 public:
  /// Builds the application: registry manager (initialised), router, configuration.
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

 private:
  ErrorPtr executeParsed(const ParsedRun& run);
  bool renderErrorEnvelope(const std::shared_ptr<RawInput>& input, const std::string& format,
                           const ErrorPtr& err) const;

  Config config_;
  std::shared_ptr<framework::registry::RegistryManager> manager_;
  std::shared_ptr<Router> router_;
};

/// Writes the error envelope of `err` when the chain holds an error payload and the arguments
/// give a format explicitly; true when it wrote one.
bool RenderExplicitError(const std::vector<std::string>& args, std::ostream* out,
                         const ErrorRenderer& renderer, const ErrorPtr& err);

/// The error envelope {"data":null,"error":record,"meta":{...}} for "json" (indented by two
/// blanks) and "ndjson" (compact); other formats fail. The record is the error's own payload, a
/// framework error's code, message and detail, or "UNKNOWN" with the error's text.
Result<std::string> DefaultErrorRenderer(const ErrorPtr& err, const std::string& format);

/// The runner's own router over the registry: the `version` command, command words matched by
/// name and alias, flags skipped by their declarations, unknown first words as
/// "COMMAND_NOT_FOUND", groups and the empty command line listed.
Result<std::shared_ptr<Router>> NewRegistryRouter(const RouterSetup& setup);

/// Calls `fn`; an exception it raises becomes an error ("panic: %v" with its text).
ErrorPtr GuardCall(const std::function<ErrorPtr()>& fn);

}  // namespace vossel::runtime::cliapp
