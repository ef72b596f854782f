// The program entry's run and its exit-code rules.
#include "cmd/execute.hpp"

#include <exception>
#include <memory>

#include "framework/context/context.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/output/terminal_text.hpp"
#include "integrations/formatting/table_view.hpp"
#include "product/app/app.hpp"
#include "product/commands/auth/auth.hpp"
#include "product/commands/completion/completion.hpp"
#include "product/commands/config/config.hpp"
#include "product/commands/tool_catalog/tool_catalog.hpp"
#include "product/commands/url/url.hpp"
#include "product/errors/errors.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::cmd {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace cliapp = runtime::cliapp;
using fe::ErrorPtr;

// Keeps the application until the process ends instead of freeing it when the run is over: its
// command tree and tool records are thousands of small allocations that the exit right after
// reclaims at once. A later run in the same process releases the one before.
void keepUntilExit(std::shared_ptr<cliapp::App> app) {
  static auto* const kept = new std::shared_ptr<cliapp::App>();
  *kept = std::move(app);
}

int run(const std::string& version, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err) {
  product::app::StaticCommands commands;
  commands.Auth = product::commands::auth::NewAuthCmd;
  commands.Config = product::commands::config::NewConfigCmd;
  commands.Inspect = [] {
    return product::commands::inspect::NewInspectCmdWithProvider(
        product::app::ResolveMappedCommands);
  };
  commands.Completion = product::commands::completion::NewCompletionCmd;
  commands.URL = product::commands::url::NewURLCmd;
  product::app::AppOptions options;
  options.Stdout = &out;
  options.Stderr = &err;
  options.Args = args;
  options.RunsArgsOnly = true;
  auto app = product::app::NewCLIApp(version, commands, options);
  if (!app) return renderError(app.error(), args, err);
  ErrorPtr run_err = (*app)->Execute(framework::context::Context::Background(), args);
  int code = exitCodeOfRun(run_err, args, err);
  keepUntilExit(std::move(*app));
  return code;
}

}  // namespace

int exitCodeOfRun(const ErrorPtr& run_err, const std::vector<std::string>& args,
                  std::ostream& err) {
  if (!run_err || fe::SafeIs(run_err, product::app::ErrFirstRunComplete())) return 0;
  if (auto status = fe::SafeAs<product::app::StatusExitError>(run_err)) return status->Code;
  return renderError(run_err, args, err);
}

int renderError(const ErrorPtr& error, const std::vector<std::string>& args, std::ostream& err) {
  if (cliapp::IsSuccessfulExit(error)) return 0;
  if (fe::SafeAs<cliapp::AlreadyRenderedError>(error)) return fe::ExitCode(error);
  // The process arguments as received, not the rewritten ones, decide the explicit format.
  if (cliapp::RenderExplicitError(args, &err, integrations::formatting::DefaultProcessor(), error))
    return fe::ExitCode(error);
  // Error texts quote what servers, files and tools said.
  if (auto product = fe::SafeAs<pe::VosselError>(error)) {
    err << framework::output::TerminalSafe(pe::FormatText(error)) << '\n';
    return product->ExitCode;
  }
  err << framework::output::TerminalSafe(fe::Render(error, false)) << '\n';
  return fe::ExitCode(error);
}

int ExecuteWithVersion(const std::string& version, const std::vector<std::string>& args,
                       std::ostream& out, std::ostream& err) {
  try {
    return run(version, args, out, err);
  } catch (const std::exception& e) {
    err << "panic: " << e.what() << '\n';
  } catch (...) {
    err << "panic: unknown exception\n";
  }
  return 1;
}

}  // namespace vossel::cmd
