// The product application factory and its lifecycle hooks.
#include "product/app/app.hpp"

#include <iostream>
#include <map>

#include "integrations/formatting/table_view.hpp"
#include "product/app/local_tree.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::product::app {
namespace {

namespace fe = framework::errors;
namespace reg = framework::registry;
namespace cliapp = runtime::cliapp;

constexpr const char* kShutdownAfterError = "[vossel] shutdown hook failed after command error: ";

// No error for the first-run success sentinel: the shutdown handlers see a successful run.
ErrorPtr lifecycleCommandError(const ErrorPtr& err) {
  return cliapp::IsSuccessfulExit(err) ? nullptr : err;
}

// A shutdown failure after a failed command is reported and dropped; after a successful one it
// becomes the run's error.
ErrorPtr finalizePlugins(const ErrorPtr& run_err, const ErrorPtr& shutdown_err,
                         std::ostream& err_out) {
  if (!shutdown_err) return nullptr;
  if (run_err && !cliapp::IsSuccessfulExit(run_err)) {
    err_out << kShutdownAfterError << fe::SafeMessage(shutdown_err, "") << '\n';
    return nullptr;
  }
  return shutdown_err;
}

constexpr const char* kReadPaths[] = {"auth/status",
                                      "config/get",
                                      "config/show",
                                      "config/profile/list",
                                      "config/profile/current",
                                      "inspect",
                                      "url/decode",
                                      "version",
                                      "extension/doctor",
                                      "extension/plugins",
                                      "extension/policy",
                                      "extension/transport",
                                      "extension/credentials",
                                      "extension/discovery"};

void fill_missing(std::map<std::string, std::string>& annotations, const std::string& key,
                  const std::string& value) {
  auto it = annotations.find(key);
  if (it == annotations.end() || it->second.empty()) annotations[key] = value;
}

void annotate_below(framework::cli::Command& cmd, const std::string& path) {
  for (framework::cli::Command* child : cmd.children()) {
    std::string child_path = path.empty() ? child->name() : path + "/" + child->name();
    if (child->runnable()) {
      bool read = false;
      for (const char* p : kReadPaths) read = read || child_path == p;
      fill_missing(child->annotations, "command_id", "static:" + child_path);
      fill_missing(child->annotations, "command_source", "static");
      fill_missing(child->annotations, "risk_level", read ? "read" : "write");
    }
    annotate_below(*child, child_path);
  }
}

// The product's pipeline: parameter merge, the command's execution and its output through the
// product's output processor (JSON, NDJSON and tables). The product's own normalisation,
// validation and session steps join between merge and execution with its command runtimes.
fe::Result<cliapp::PipelinePtr> productPipeline(const cliapp::Config& config) {
  namespace pl = framework::pipeline;
  auto pipe = std::make_shared<pl::Pipeline>();
  pipe->Steps = {std::make_shared<pl::ParamMergeStep>(),
                 std::make_shared<pl::ExecutorStep>(config.Executor),
                 std::make_shared<pl::OutputStep>(integrations::formatting::DefaultProcessor())};
  return pipe;
}

}  // namespace

void annotateStaticCommands(framework::cli::Command& root) { annotate_below(root, ""); }

const ErrorPtr& ErrFirstRunComplete() {
  static const ErrorPtr sentinel = cliapp::SuccessfulExit(fe::Plain("first-run setup complete"));
  return sentinel;
}

fe::Result<std::shared_ptr<cliapp::App>> NewCLIApp(const std::string& version,
                                                   const StaticCommands& commands,
                                                   const AppOptions& options) {
  auto handlers = std::make_shared<const std::vector<LifecycleHandler>>(options.Handlers);
  std::ostream* err_out = options.Stderr ? options.Stderr : &std::cerr;
  Clock::duration handler_limit = options.HandlerLimit, shutdown_limit = options.ShutdownLimit;

  auto startupLifecycleHook = [=](const cliapp::ContextPtr& ctx) {
    return emitWithLifecycleTimeouts(ctx, *handlers, LifecycleEvent::Startup, nullptr,
                                     handler_limit, shutdown_limit);
  };
  auto shutdownLifecycleHook = [=](const cliapp::ContextPtr& ctx, const ErrorPtr& run_err) {
    ErrorPtr outcome =
        emitWithLifecycleTimeouts(ctx, *handlers, LifecycleEvent::Shutdown,
                                  lifecycleCommandError(run_err), handler_limit, shutdown_limit);
    return finalizePlugins(run_err, outcome, *err_out);
  };

  // The dynamic tool setup joins in front of the local tree once tool discovery is built.
  auto setup = std::make_shared<reg::CompositeSetup>(
      std::vector<reg::SetupPtr>{std::make_shared<reg::StaticSetup>(newVosselLocalCommandTree())});

  // Adds the static commands at every build of the tree, then annotates them. The extension
  // command and the plugins' command wrapping join here with the extension platform.
  auto rootCustomizer = [commands](framework::cli::Command& root,
                                   const cliapp::RootCommandMetadata&) {
    for (const CommandFactory* make :
         {&commands.Auth, &commands.Config, &commands.Inspect, &commands.Completion, &commands.URL})
      if (*make)
        if (auto cmd = (*make)()) root.add_command(std::move(cmd));
    annotateStaticCommands(root);
  };

  return cliapp::App::New({
      cliapp::WithAppName("vossel"),
      cliapp::WithVersion(version),
      cliapp::WithSetup(setup),
      cliapp::WithExecutor(std::make_shared<framework::executor::Func>(
          [](const cliapp::ContextPtr&,
             const framework::executor::Request&) -> fe::Result<framework::executor::ResultPtr> {
            return fe::Plain(kExecutorNotImplemented);
          })),
      cliapp::WithPipelineFactory(productPipeline),
      cliapp::WithRootCommandCustomizer(rootCustomizer),
      cliapp::WithExecutionHooks(startupLifecycleHook, shutdownLifecycleHook),
      cliapp::WithStreams(options.Stdout, options.Stderr),
  });
}

}  // namespace vossel::product::app
