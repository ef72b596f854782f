// The application runner: building the application and running one command line.
#include "runtime/cliapp/app.hpp"

#include <exception>
#include <iostream>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"
#include "runtime/cliapp/arguments.hpp"

namespace vossel::runtime::cliapp {
namespace {

namespace fe = framework::errors;
using framework::context::Context;

constexpr const char* kDefaultFormat = "json";
constexpr unsigned kIOModeSilent = 2;
constexpr const char* kRootShortHelp = "CLI application.";
constexpr const char* kVersionShortHelp = "Print the CLI version.";

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Writes `bytes` and a final line feed when they lack one; false when the write failed.
bool write_envelope(std::ostream& out, const std::string& bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return false;
  if (bytes.back() != '\n') out.put('\n');
  out.flush();
  return true;
}

}  // namespace

ErrorPtr GuardCall(const std::function<ErrorPtr()>& fn) {
  try {
    return fn ? fn() : nullptr;
  } catch (const std::exception& e) {
    return fe::Plain(std::string("panic: ") + e.what());
  } catch (...) {
    return fe::Plain("panic: unknown exception");
  }
}

Option WithAppName(std::string name) {
  return [name = std::move(name)](Config& c) { c.AppName = name; };
}
Option WithVersion(std::string version) {
  return [version = std::move(version)](Config& c) { c.Version = version; };
}
Option WithSetup(framework::registry::SetupPtr setup) {
  return [setup = std::move(setup)](Config& c) { c.Setup = setup; };
}
Option WithExecutor(Executor executor) {
  return [executor = std::move(executor)](Config& c) { c.Executor = executor; };
}
Option WithContextDecorator(ContextDecorator decorator) {
  return [decorator = std::move(decorator)](Config& c) { c.ContextDecorator = decorator; };
}
Option WithExecutionHooks(BeforeExecuteHook before, AfterExecuteHook after) {
  return [before = std::move(before), after = std::move(after)](Config& c) {
    c.BeforeExecute = before;
    c.AfterExecute = after;
  };
}
Option WithErrorRenderer(ErrorRenderer renderer) {
  return [renderer = std::move(renderer)](Config& c) { c.ErrorRenderer = renderer; };
}
Option WithRootCommandCustomizer(RootCommandCustomizer customizer) {
  return [customizer = std::move(customizer)](Config& c) { c.RootCustomizer = customizer; };
}
Option WithStreams(std::ostream* out, std::ostream* err) {
  return [out, err](Config& c) {
    c.Stdout = out;
    c.Stderr = err;
  };
}

Result<std::shared_ptr<App>> App::New(const std::vector<Option>& options) {
  Config config;
  for (const Option& option : options)
    if (option) option(config);
  auto app = std::shared_ptr<App>(new App());
  app->manager_ = config.Manager;
  if (!app->manager_) {
    app->manager_ = std::make_shared<framework::registry::RegistryManager>(config.Setup);
    ErrorPtr err = GuardCall([&] { return app->manager_->Init(Context::Background()); });
    if (err) return err;
  }
  auto router = framework::router::CommandRouter::NewCommandRouter(app->manager_, config.AppName);
  if (!router) return router.error();
  if (!config.ErrorRenderer) config.ErrorRenderer = DefaultErrorRenderer;
  app->config_ = config;
  app->router_ = *router;
  std::weak_ptr<App> weak = app;
  app->router_->SetBuildFinalizer([weak](framework::cli::Command& root) -> ErrorPtr {
    if (auto self = weak.lock()) self->customizeRoot(root);
    return nullptr;
  });
  ErrorPtr built =
      app->router_->Build([weak](const std::shared_ptr<ParsedCommand>& parsed) -> ErrorPtr {
        auto self = weak.lock();
        return self ? self->executeParsed(parsed) : nullptr;
      });
  if (built) return built;
  return app;
}

std::shared_ptr<framework::cli::Command> App::RootCommand() const {
  return router_ ? router_->RootCommand() : nullptr;
}

void App::customizeRoot(framework::cli::Command& root) const {
  root.short_help = kRootShortHelp;
  root.disable_default_completion_command = true;
  auto version = std::make_unique<framework::cli::Command>("version");
  version->short_help = kVersionShortHelp;
  std::string text = config_.Version;
  version->run = [text](framework::cli::Command& cmd, const std::vector<std::string>&) -> ErrorPtr {
    cmd.out() << text << '\n';
    cmd.out().flush();
    return cmd.out() ? nullptr : fe::Plain("write error");
  };
  root.add_command(std::move(version));
  if (config_.RootCustomizer) config_.RootCustomizer(root, {config_.AppName, config_.Version});
}

bool flagRequiresSeparateValue(framework::cli::Command* root, const std::vector<std::string>& args,
                               const std::string& arg) {
  if (!root || arg.find('=') != std::string::npos) return false;
  framework::cli::Command* command = root;
  framework::cli::Command* found = nullptr;
  std::vector<std::string> rest;
  if (!root->find(args, found, rest) && found) command = found;
  framework::cli::FlagSet flags = command->flags();
  framework::cli::Flag* flag = nullptr;
  if (arg.size() > 2 && arg.starts_with("--")) {
    flag = flags.lookup(std::string_view(arg).substr(2));
  } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
    flag = flags.lookup_shorthand(arg[1]);
  }
  return flag && flag->kind() != framework::cli::FlagKind::Bool;
}

ErrorPtr App::Execute(const ContextPtr& ctx, const std::vector<std::string>& args) {
  return ExecuteWithIO(ctx, args, config_.Stdout, config_.Stderr);
}

ErrorPtr App::ExecuteWithIO(const ContextPtr& ctx, const std::vector<std::string>& args,
                            std::ostream* out, std::ostream* err) {
  std::shared_ptr<framework::cli::Command> root = RootCommand();
  std::vector<std::string> rewritten = normalizeExecutableAliases(
      args, [&root](const std::vector<std::string>& all, const std::string& arg) {
        try {
          return flagRequiresSeparateValue(root.get(), all, arg);
        } catch (...) {
          return false;
        }
      });

  ContextPtr run_ctx = ctx ? ctx : Context::Background();
  if (config_.ContextDecorator) {
    ContextPtr decorated;
    ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      decorated = config_.ContextDecorator(run_ctx);
      return nullptr;
    });
    if (failure) return failure;
    if (decorated) run_ctx = decorated;
  }

  auto input = std::make_shared<RawInput>();
  input->Args = rewritten;
  input->Context = run_ctx;
  input->Source = {"cli", join(rewritten), config_.AppName, config_.Version};
  input->Stdout = out;
  input->Stderr = err;

  ErrorPtr run_err;
  if (config_.BeforeExecute) run_err = GuardCall([&] { return config_.BeforeExecute(run_ctx); });
  if (!run_err) {
    run_err = GuardCall([&]() -> ErrorPtr {
      if (!router_)
        return fe::New(fe::CategoryConfig, fe::CodeConfigInvalid, "router is not built");
      return router_->Execute(input);
    });
  }
  if (config_.AfterExecute) {
    ErrorPtr after = GuardCall([&] { return config_.AfterExecute(run_ctx, run_err); });
    if (after && (!run_err || IsSuccessfulExit(run_err))) run_err = after;
  }

  if (run_err && !IsSuccessfulExit(run_err) && !fe::SafeAs<AlreadyRenderedError>(run_err) &&
      fe::SafeAs<fe::ErrorPayloadBuilder>(run_err)) {
    if (auto format = explicitErrorFormat(rewritten)) {
      if (renderErrorEnvelope(input, *format, run_err))
        run_err = std::make_shared<AlreadyRenderedError>(run_err);
    }
  }
  return run_err;
}

ErrorPtr App::executeParsed(const std::shared_ptr<ParsedCommand>& parsed) {
  std::shared_ptr<RawInput> input = router_ ? router_->CurrentInput() : nullptr;
  ContextPtr ctx = input && input->Context ? input->Context : Context::Background();
  ErrorPtr err = GuardCall([&]() -> ErrorPtr {
    if (!parsed)
      return fe::New(fe::CategoryInternal, fe::CodeInternal, "parsed command is required");
    if (!config_.Executor)
      return fe::New(fe::CategoryConfig, fe::CodeConfigInvalid, "executor is not configured");
    return config_.Executor(ctx, *parsed);
  });
  if (!err || IsSuccessfulExit(err)) return err;
  // A failure inside a command is always shown as an envelope, in the command's format.
  std::string format = kDefaultFormat;
  if (parsed)
    if (auto it = parsed->Flags.find("format"); it != parsed->Flags.end())
      if (const std::string* given = it->second.string_if(); given && !given->empty())
        format = *given;
  if (renderErrorEnvelope(input, format, err)) return std::make_shared<AlreadyRenderedError>(err);
  return err;
}

bool App::renderErrorEnvelope(const std::shared_ptr<RawInput>& input, const std::string& format,
                              const ErrorPtr& err) const {
  if (!input || input->IOMode == kIOModeSilent || !config_.ErrorRenderer) return false;
  Result<std::string> bytes = std::string();
  ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
    bytes = config_.ErrorRenderer(err, format);
    return bytes.error();
  });
  if (failure || bytes->empty()) return false;
  return write_envelope(input->Stderr ? *input->Stderr : std::cerr, *bytes);
}

bool RenderExplicitError(const std::vector<std::string>& args, std::ostream* out,
                         const ErrorRenderer& renderer, const ErrorPtr& err) {
  if (!err || !renderer || !fe::SafeAs<fe::ErrorPayloadBuilder>(err)) return false;
  auto format = explicitErrorFormat(args);
  if (!format) return false;
  Result<std::string> bytes = std::string();
  ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
    bytes = renderer(err, *format);
    return bytes.error();
  });
  if (failure || bytes->empty() || !out) return false;
  return write_envelope(*out, *bytes);
}

}  // namespace vossel::runtime::cliapp
