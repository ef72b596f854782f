// The application runner: building the application and running one command line.
#include "runtime/cliapp/app.hpp"

#include <exception>
#include <iostream>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"
#include "framework/output/formatter/standard.hpp"
#include "runtime/cliapp/arguments.hpp"

namespace vossel::runtime::cliapp {
namespace {

namespace fe = framework::errors;
namespace pl = framework::pipeline;
namespace out = framework::output;
using framework::context::Context;

constexpr const char* kFormatFlag = "format";
// An input whose IOMode has this value gets no error envelope: renderErrorEnvelope returns false
// for it, and the caller passes the bare error on.
constexpr unsigned kIOModeSilent = 2;
constexpr const char* kRootShortHelp = "CLI application.";
constexpr const char* kVersionUse = "version";
constexpr const char* kVersionShortHelp = "Print the CLI version.";

// Joins the words with single spaces, so {"a", "b"} gives "a b". The separator depends on the text
// so far, not on the position, so empty words at the front leave no leading space. Words are not
// quoted, so the result cannot be split back reliably.
std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Asks the processor for the envelope and writes it with a final line feed; false when the
// envelope cannot be formatted or written.
bool write_envelope(const out::ProcessorPtr& processor, const out::Context& octx,
                    const ErrorPtr& err, std::ostream& stream) {
  // Starts as an empty string only so that the lambda has something to assign to; the value is
  // used only after the guarded call succeeds.
  Result<std::string> bytes = std::string();
  ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
    bytes = processor->RenderError(&octx, err);
    return bytes.error();
  });
  // Empty output counts as a failure too, and back() below relies on the text having at least one
  // byte.
  if (failure || bytes->empty()) return false;
  stream.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!stream) return false;
  if (bytes->back() != '\n') stream.put('\n');
  stream.flush();
  return true;
}

// A parsed command whose only content is the flag map {"format": format}.
std::shared_ptr<ParsedCommand> format_only(const std::string& format) {
  auto parsed = std::make_shared<ParsedCommand>();
  parsed->Flags[kFormatFlag] = format;
  return parsed;
}

}  // namespace

// Runs `fn` and turns whatever it throws into an ordinary error whose text starts with "panic: ",
// so hooks, factories and pipeline steps cannot unwind through the runner. An empty `fn` counts as
// success.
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
  // The setter copies the captured value instead of moving it out: captures are const here, and
  // the same option can then be applied to more than one Config. The options below work the same
  // way.
  return [name = std::move(name)](Config& c) { c.AppName = name; };
}
Option WithVersion(std::string version) {
  return [version = std::move(version)](Config& c) { c.Version = version; };
}
Option WithSetup(framework::registry::SetupPtr setup) {
  return [setup = std::move(setup)](Config& c) { c.Setup = setup; };
}
Option WithExecutor(framework::executor::ExecutorPtr executor) {
  return [executor = std::move(executor)](Config& c) { c.Executor = executor; };
}
Option WithPipelineFactory(PipelineFactory factory) {
  return [factory = std::move(factory)](Config& c) { c.PipelineFactory = factory; };
}
Option WithContextDecorator(ContextDecorator decorator) {
  return [decorator = std::move(decorator)](Config& c) { c.ContextDecorator = decorator; };
}
Option WithRootCommandCustomizer(RootCommandCustomizer customizer) {
  return [customizer = std::move(customizer)](Config& c) { c.RootCustomizer = customizer; };
}
Option WithExecutionHooks(BeforeExecuteHook before, AfterExecuteHook after) {
  return [before = std::move(before), after = std::move(after)](Config& c) {
    c.BeforeExecute = before;
    c.AfterExecute = after;
  };
}
// Only the pointers are stored, so both streams must outlive each run that uses them. With a null
// error stream, error envelopes go to std::cerr.
Option WithStreams(std::ostream* out_stream, std::ostream* err_stream) {
  return [out_stream, err_stream](Config& c) {
    c.Stdout = out_stream;
    c.Stderr = err_stream;
  };
}

Option WithCommandPathHint(std::vector<std::string> words) {
  return [words = std::move(words)](Config& c) { c.PathHint = words; };
}

// Wires the steps in the order they are listed: merge, validate, execute, output. The output step
// takes its processor from `config`, which is why App::New fills in the default processor before
// it calls the factory.
Result<PipelinePtr> DefaultPipelineFactory(const Config& config) {
  auto pipe = std::make_shared<pl::Pipeline>();
  pipe->Steps = {std::make_shared<pl::ParamMergeStep>(), std::make_shared<pl::ParamValidateStep>(),
                 std::make_shared<pl::ExecutorStep>(config.Executor),
                 std::make_shared<pl::OutputStep>(config.OutputProcessor)};
  return pipe;
}

Result<std::shared_ptr<App>> App::New(const std::vector<Option>& options) {
  Config config;
  // Options run in order, so when two set the same field the later one wins; empty options are
  // skipped.
  for (const Option& option : options)
    if (option) option(config);
  auto app = std::shared_ptr<App>(new App());
  app->manager_ = config.Manager;
  // A manager given in the config is used as it is; only one created here from Setup gets
  // initialised.
  if (!app->manager_) {
    app->manager_ = std::make_shared<framework::registry::RegistryManager>(config.Setup);
    ErrorPtr err = GuardCall([&] { return app->manager_->Init(Context::Background()); });
    if (err) return err;
  }
  // Built once below, with the finalizer and the executor in place.
  auto router =
      framework::router::CommandRouter::NewCommandRouter(app->manager_, config.AppName, false);
  if (!router) return router.error();
  (*router)->SetPathHint(config.PathHint);
  // Must come before the config is stored and before the pipeline factory runs, as both need to
  // see the default processor.
  if (!config.OutputProcessor) config.OutputProcessor = out::formatter::DefaultProcessor();
  app->config_ = config;
  app->router_ = *router;
  app->pipe_ = config.Pipeline;
  // A ready pipeline takes precedence over a factory, and a given factory over the default one.
  if (!app->pipe_) {
    PipelineFactory factory =
        config.PipelineFactory ? config.PipelineFactory : PipelineFactory(DefaultPipelineFactory);
    Result<PipelinePtr> made = PipelinePtr();
    ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      made = factory(config);
      return made.error();
    });
    if (failure) return failure;
    app->pipe_ = *made;
  }
  // The app owns the router and the router keeps these callbacks, so capturing a shared pointer
  // would form a cycle and neither would ever be freed.
  std::weak_ptr<App> weak = app;
  app->router_->SetBuildFinalizer([weak](framework::cli::Command& root) -> ErrorPtr {
    if (auto self = weak.lock()) self->customizeRoot(root);
    return nullptr;
  });
  ErrorPtr built =
      app->router_->Build([weak](const std::shared_ptr<ParsedCommand>& parsed) -> ErrorPtr {
        auto self = weak.lock();
        // Once the app is gone, a parsed command does nothing and reports no error.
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
  auto version = std::make_unique<framework::cli::Command>(kVersionUse);
  version->short_help = kVersionShortHelp;
  // Copied so that the command's run function needs neither the app nor its config to be alive.
  std::string text = config_.Version;
  version->run = [text](framework::cli::Command& cmd, const std::vector<std::string>&) -> ErrorPtr {
    cmd.out() << text << '\n';
    cmd.out().flush();
    // Tested after the flush, so that a write failing only when the buffer is emptied is still
    // reported.
    return cmd.out() ? nullptr : fe::Plain("write error");
  };
  root.add_command(std::move(version));
  // Runs last, so the customizer finds the help text and the version command in place and can
  // change them.
  if (config_.RootCustomizer) config_.RootCustomizer(root, {config_.AppName, config_.Version});
}

namespace {

// The command that `args` name, found from `root` (the root itself when none is found).
framework::cli::Command* commandNamed(framework::cli::Command* root,
                                      const std::vector<std::string>& args) {
  framework::cli::Command* found = nullptr;
  std::vector<std::string> rest;
  if (!root->find(args, found, rest) && found) return found;
  return root;
}

// Tells whether `arg` is a flag whose value is the next word. With a non-Bool flag `format`,
// "--format" gives true, while "--format=json" gives false because it carries its value. A bare
// "--", grouped shorthands such as "-ab", plain words and unknown flags give false.
bool flagTakesSeparateValue(framework::cli::Command* command, const std::string& arg) {
  if (arg.find('=') != std::string::npos) return false;
  framework::cli::Flag* flag = nullptr;
  if (arg.size() > 2 && arg.starts_with("--")) {
    flag = command->find_flag(std::string_view(arg).substr(2));
  } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
    flag = command->find_shorthand(arg[1]);
  }
  return flag && flag->kind() != framework::cli::FlagKind::Bool;
}

}  // namespace

bool flagRequiresSeparateValue(framework::cli::Command* root, const std::vector<std::string>& args,
                               const std::string& arg) {
  if (!root || arg.find('=') != std::string::npos) return false;
  return flagTakesSeparateValue(commandNamed(root, args), arg);
}

std::vector<std::string> App::rewriteArgs(const std::vector<std::string>& args) const {
  // Held for the whole call, because `command` below is a bare pointer into this tree.
  std::shared_ptr<framework::cli::Command> root = RootCommand();
  // The command the words name is the same for every flag asked about: found once.
  framework::cli::Command* command = nullptr;
  bool searched = false;
  return normalizeExecutableAliases(
      args, [&](const std::vector<std::string>& all, const std::string& arg) {
        try {
          if (!root || arg.find('=') != std::string::npos) return false;
          if (!searched) {
            searched = true;
            command = commandNamed(root.get(), all);
          }
          return flagTakesSeparateValue(command, arg);
        } catch (...) {
          return false;
        }
      });
}

// Unlike commandNamed, a failed search gives null here instead of the root. The result belongs to
// the command tree, not to the caller.
framework::cli::Command* App::CommandFor(const std::vector<std::string>& args) const {
  std::shared_ptr<framework::cli::Command> root = RootCommand();
  if (!root) return nullptr;
  framework::cli::Command* found = nullptr;
  std::vector<std::string> rest;
  if (root->find(rewriteArgs(args), found, rest)) return nullptr;
  return found;
}

ErrorPtr App::RebuildCommands() { return router_ ? router_->Build() : nullptr; }

ErrorPtr App::Execute(const ContextPtr& ctx, const std::vector<std::string>& args) {
  return ExecuteWithIO(ctx, args, config_.Stdout, config_.Stderr);
}

ErrorPtr App::ExecuteWithIO(const ContextPtr& ctx, const std::vector<std::string>& args,
                            std::ostream* out_stream, std::ostream* err_stream) {
  std::vector<std::string> rewritten = rewriteArgs(args);

  ContextPtr run_ctx = ctx ? ctx : Context::Background();
  if (config_.ContextDecorator) {
    ContextPtr decorated;
    ErrorPtr failure = GuardCall([&]() -> ErrorPtr {
      decorated = config_.ContextDecorator(run_ctx);
      return nullptr;
    });
    // A throwing decorator ends the run before either hook is called; one that returns null just
    // leaves the context unchanged.
    if (failure) return failure;
    if (decorated) run_ctx = decorated;
  }

  // The router gets this input and executeParsed takes it back through CurrentInput, which is how
  // the context and streams reach the pipeline.
  auto input = std::make_shared<RawInput>();
  input->Args = rewritten;
  input->Context = run_ctx;
  input->Source = {"cli", join(rewritten), config_.AppName, config_.Version};
  input->Stdout = out_stream;
  input->Stderr = err_stream;

  ErrorPtr run_err;
  // A failing before hook skips the router, but the after hook still runs and receives that error.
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
    // An error from the after hook replaces only success or a successful exit, so it never hides
    // the failure of the run itself.
    if (after && (!run_err || IsSuccessfulExit(run_err))) run_err = after;
  }

  // Catches failures that executeParsed did not render, such as those of a hook or of the router
  // before a command runs. Errors already rendered are left out so that nothing is printed twice,
  // and the envelope is written only when the arguments name a format explicitly.
  if (run_err && !IsSuccessfulExit(run_err) && !fe::SafeAs<AlreadyRenderedError>(run_err) &&
      fe::SafeAs<fe::ErrorPayloadBuilder>(run_err)) {
    if (auto format = explicitErrorFormat(rewritten)) {
      std::shared_ptr<ParsedCommand> parsed = format_only(*format);
      pl::PipelineContext pc;
      pc.Input = input.get();
      pc.Parsed = parsed.get();
      if (renderErrorEnvelope(pc, run_err))
        run_err = std::make_shared<AlreadyRenderedError>(run_err);
    }
  }
  return run_err;
}

ErrorPtr App::executeParsed(const std::shared_ptr<ParsedCommand>& parsed) {
  std::shared_ptr<RawInput> input = router_ ? router_->CurrentInput() : nullptr;
  ContextPtr ctx = input && input->Context ? input->Context : Context::Background();
  // The pipeline works on this same object, so if a step fails, the envelope below can show
  // whatever Values and Result were set by then.
  pl::PipelineContext pc;
  pc.Input = input.get();
  pc.Parsed = parsed.get();
  ErrorPtr err = GuardCall([&]() -> ErrorPtr {
    if (!pipe_)
      return fe::New(fe::CategoryConfig, fe::CodeConfigInvalid, "pipeline is not configured");
    return pipe_->Execute(ctx, &pc);
  });
  if (!err || IsSuccessfulExit(err)) return err;
  // The wrapper tells ExecuteWithIO that the envelope is out. When rendering fails the bare error
  // goes back, and ExecuteWithIO may try once more if a format was given explicitly.
  if (renderErrorEnvelope(pc, err)) return std::make_shared<AlreadyRenderedError>(err);
  return err;
}

// The first output step that has a processor decides, so with a custom pipeline errors are
// formatted by the same processor as results. The configured processor is the fallback.
out::ProcessorPtr App::pipelineOutputProcessor() const {
  if (pipe_)
    for (const pl::StepPtr& step : pipe_->Steps)
      if (auto output_step = std::dynamic_pointer_cast<pl::OutputStep>(step);
          output_step && output_step->Processor)
        return output_step->Processor;
  return config_.OutputProcessor;
}

bool App::renderErrorEnvelope(const pl::PipelineContext& pc, const ErrorPtr& err) const {
  if (!pc.Input || pc.Input->IOMode == kIOModeSilent) return false;
  out::ProcessorPtr processor = pipelineOutputProcessor();
  if (!processor) return false;
  out::Context octx;
  octx.Input = pc.Input;
  octx.Parsed = pc.Parsed;
  octx.Values = pc.Values;
  octx.Result = pc.Result;
  return write_envelope(processor, octx, err, pc.Input->Stderr ? *pc.Input->Stderr : std::cerr);
}

// Renders an error without an App: the caller supplies the processor and the stream, and the
// processor sees only the format flag, with no input, values or result. False means the caller
// still has to report the error; that includes a null stream, for which there is no fallback to
// std::cerr here.
bool RenderExplicitError(const std::vector<std::string>& args, std::ostream* out_stream,
                         const out::ProcessorPtr& processor, const ErrorPtr& err) {
  if (!err || !processor || !fe::SafeAs<fe::ErrorPayloadBuilder>(err)) return false;
  auto format = explicitErrorFormat(args);
  if (!format || !out_stream) return false;
  std::shared_ptr<ParsedCommand> parsed = format_only(*format);
  out::Context octx;
  octx.Parsed = parsed.get();
  return write_envelope(processor, octx, err, *out_stream);
}

}  // namespace vossel::runtime::cliapp
