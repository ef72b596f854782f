// The product application factory: start-up in its written order, and the root customizer that
// adds the static and extension commands before the plugins wrap the finished tree.
#include "product/app/app.hpp"

#include <chrono>
#include <map>

#include "extension/runtime/cli_binding.hpp"
#include "extension/runtime/extension_command.hpp"
#include "extension/runtime/runtime.hpp"
#include "extension/runtime/transport/http_client_factory.hpp"
#include "integrations/formatting/table_view.hpp"
#include "net/client.hpp"
#include "product/app/local_tree.hpp"
#include "product/errors/errors.hpp"
#include "product/session/first_run.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::product::app {
namespace {

namespace fe = framework::errors;
namespace reg = framework::registry;
namespace cliapp = runtime::cliapp;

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

// The first-run setup owns the sentinel; the application compares against the same value.
const ErrorPtr& ErrFirstRunComplete() { return session::ErrFirstRunComplete(); }

fe::Result<std::shared_ptr<cliapp::App>> NewCLIApp(const std::string& version,
                                                   const StaticCommands& commands,
                                                   const AppOptions& options) {
  namespace ext = extension::runtime;
  // The run's one HTTP client, for every request of the run; a failing transport provider never
  // stops start-up, only the run's requests fail. Nothing sends requests yet: the session step
  // and the command-context decorator hand it to the service clients when those join.
  [[maybe_unused]] auto [http_client, transport_diagnostics] =
      ext::transport::new_http_client_with_diagnostics(framework::context::Context::Background(),
                                                       net::default_client());

  auto [installed, install_err] = options.Plugins
                                      ? ext::Runtime::install_plugins_with_timeout(
                                            version, *options.Plugins, std::chrono::seconds(2))
                                      : ext::Runtime::install(version);
  if (install_err)
    return ErrorPtr(
        errors::NewClientError(errors::CodeClientExtensionInstallFailed, kExtensionInstallFailed)
            ->WithCause(install_err));
  ext::RuntimePtr runtime = installed;

  // What the `extension` command shows: taken once, right after installation. No identity is
  // resolved at start-up yet and there is no tool discovery, so both read as empty.
  ext::ExtensionCommandData extension_data;
  extension_data.platform = runtime->diagnostics();
  extension_data.transports = {transport_diagnostics};

  // The dynamic tool setup joins in front of the local tree once tool discovery is built.
  auto setup = std::make_shared<reg::CompositeSetup>(
      std::vector<reg::SetupPtr>{std::make_shared<reg::StaticSetup>(newVosselLocalCommandTree())});

  // Adds the static commands and the extension command at every build of the tree and
  // annotates them; then the plugins wrap every command of the finished tree.
  auto rootCustomizer = [commands, extension_data](framework::cli::Command& root,
                                                   const cliapp::RootCommandMetadata&) {
    for (const CommandFactory* make :
         {&commands.Auth, &commands.Config, &commands.Inspect, &commands.Completion, &commands.URL})
      if (*make)
        if (auto cmd = (*make)()) root.add_command(std::move(cmd));
    root.add_command(ext::new_extension_command(extension_data));
    annotateStaticCommands(root);
  };
  auto applyExtensionRuntime = [rootCustomizer, runtime](framework::cli::Command& root,
                                                         const cliapp::RootCommandMetadata& meta) {
    rootCustomizer(root, meta);
    ext::apply_to_cli_tree(runtime, root);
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
      cliapp::WithRootCommandCustomizer(applyExtensionRuntime),
      cliapp::WithExecutionHooks(ext::startup_lifecycle_hook(runtime),
                                 ext::shutdown_lifecycle_hook(runtime, ErrFirstRunComplete())),
      cliapp::WithStreams(options.Stdout, options.Stderr),
  });
}

}  // namespace vossel::product::app
