// The application runner over a recording router: hook order and rules, envelopes for pipeline
// failures and explicit formats, contained exceptions.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "framework/errors/cli_error.hpp"
#include "framework/output/formatter/standard.hpp"
#include "framework/registry/registry.hpp"
#include "product/errors/errors.hpp"
#include "runtime/cliapp/app.hpp"

namespace {

namespace cliapp = vossel::runtime::cliapp;
namespace fe = vossel::framework::errors;
namespace pe = vossel::product::errors;
namespace reg = vossel::framework::registry;
namespace ex = vossel::framework::executor;
namespace pl = vossel::framework::pipeline;
using fe::ErrorPtr;
using Args = std::vector<std::string>;
// The decorator stores a value under this key and the executor reads it back; Value gives an empty
// pointer when the context was not decorated.
const vossel::framework::context::Key<std::string> kMarker;

// Builds new nodes on each call, so no test can alter a tree that another one uses.
std::shared_ptr<reg::CommandTree> small_tree() {
  auto leaf = std::make_shared<reg::CommandNode>();
  leaf->Name = "get";
  leaf->HandlerRef = "get";
  leaf->Help.Brief = "Gets.";
  reg::FlagDef id;
  // A string flag takes the next argument as its value. The version rewrite tests depend on this,
  // since "--id --version" must give id the text "--version".
  id.Name = "id";
  id.Type = "string";
  leaf->Flags = {id};
  auto group = std::make_shared<reg::CommandNode>();
  group->Name = "item";
  group->Help.Brief = "Items.";
  group->Children = {leaf};
  auto tree = std::make_shared<reg::CommandTree>();
  tree->Nodes = {group};
  return tree;
}

// An executor over a function of the parsed command; the command has no result to print.
ex::ExecutorPtr exec(
    std::function<ErrorPtr(const cliapp::ContextPtr&, const cliapp::ParsedCommand&)> fn) {
  // A non-null error from the function becomes the failed Result. Otherwise the result pointer is
  // empty, so the output step prints nothing and tests can expect an empty output stream. The
  // function is copied into the executor and may outlive the caller's temporary.
  return std::make_shared<ex::Func>(
      [fn](const cliapp::ContextPtr& ctx, const ex::Request& request) -> fe::Result<ex::ResultPtr> {
        if (ErrorPtr e = fn(ctx, *request.Command)) return e;
        return ex::ResultPtr();
      });
}

// The application over the real router with a tree of one command, `item get`; the executor
// records each run and answers with a set error.
struct Harness {
  std::ostringstream out, err;
  std::shared_ptr<cliapp::App> app;
  // Shared so that a test can swap in its own vector, letting hooks and command write to one list
  // and so show their relative order.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  // Read at each run and not at construction, so a test may set or change it between runs of the
  // same application.
  ErrorPtr answer;
  std::shared_ptr<cliapp::RawInput> seen;
  bool executor_throws = false;

  // The executor lambda keeps a pointer to this object, so a Harness must stay where it was built.
  // Passing false for with_executor leaves the executor step with nothing to run, which one test
  // uses to provoke a configuration failure.
  explicit Harness(std::vector<cliapp::Option> extra = {}, bool with_executor = true) {
    // The product's road: merge, executor, output (the framework's validation step checks the
    // built-in --format against its allowed values even when it was not given).
    std::vector<cliapp::Option> options = {
        cliapp::WithSetup(std::make_shared<reg::StaticSetup>(small_tree())),
        cliapp::WithPipelineFactory([](const cliapp::Config& c) -> fe::Result<cliapp::PipelinePtr> {
          // The factory takes the executor and output processor from the Config it is given, so
          // options passed by a test reach the steps without the harness naming them.
          auto pipe = std::make_shared<pl::Pipeline>();
          pipe->Steps = {std::make_shared<pl::ParamMergeStep>(),
                         std::make_shared<pl::ExecutorStep>(c.Executor),
                         std::make_shared<pl::OutputStep>(c.OutputProcessor)};
          return pipe;
        })};
    if (with_executor)
      options.push_back(cliapp::WithExecutor(
          exec([this](const cliapp::ContextPtr&, const cliapp::ParsedCommand& parsed) -> ErrorPtr {
            // Logged before the throw or the answer, so a failing command still leaves its trace.
            // The last path element is the leaf's name, which gives "command get".
            log->push_back("command " + parsed.FullPath.back());
            if (executor_throws) throw std::runtime_error("command broke");
            return answer;
          })));
    options.insert(options.end(), extra.begin(), extra.end());
    auto made = cliapp::App::New(options);
    // The conditional keeps error() from being called on a successful result, since the message is
    // built only from a failure.
    EXPECT_TRUE(made) << (made ? "" : made.error()->Error());
    if (made) app = *made;
  }
  ErrorPtr run(const Args& args) {
    // The null context is deliberate: the runner has to supply its own when the caller has none.
    ErrorPtr e = app->ExecuteWithIO(nullptr, args, &out, &err);
    return e;
  }
};

TEST(Runner, DefaultsVersionRewriteAndInput) {
  Harness h({cliapp::WithContextDecorator([](const cliapp::ContextPtr& ctx) {
    return vossel::framework::context::Context::WithValue(
        ctx, kMarker, std::make_shared<const std::string>("decorated"));
  })});
  // The harness sets neither name nor version, so these are the runner's built-in defaults.
  EXPECT_EQ(h.app->config().AppName, "dulvey-cli");
  EXPECT_EQ(h.app->config().Version, "dev");
  struct Row {
    Args args;
    std::string out;
    std::vector<std::string> log;
  };
  // A version request ends the run before the command, so its rows expect an empty log, and
  // "--version=true" counts as well. In the last two rows the same text is a flag value or follows
  // the "--" terminator, so the command runs and no version is printed.
  const Row rows[] = {
      {{"item", "get", "--version"}, "dev\n", {}},
      {{"--version=true"}, "dev\n", {}},
      {{"version"}, "dev\n", {}},
      // The value of a value flag is not rewritten.
      {{"item", "get", "--id", "--version"}, "", {"command get"}},
      {{"item", "get", "--", "--version"}, "", {"command get"}},
  };
  for (const Row& row : rows) {
    // Output and log build up across runs of the one harness, so both are reset for each row.
    h.out.str("");
    h.log->clear();
    ErrorPtr got = h.run(row.args);
    EXPECT_FALSE(got) << (got ? got->Error() : "") << h.err.str();
    EXPECT_EQ(h.out.str(), row.out);
    EXPECT_EQ(*h.log, row.log);
  }
  EXPECT_EQ(h.app->RootCommand()->short_help, "CLI application.");
}

TEST(Runner, CommandSeesTheInputAndDecoratedContext) {
  std::string marker;
  std::shared_ptr<cliapp::App> app;
  auto made = cliapp::App::New(
      {cliapp::WithSetup(std::make_shared<reg::StaticSetup>(small_tree())),
       cliapp::WithAppName("vossel"), cliapp::WithVersion("9.9"),
       cliapp::WithContextDecorator([](const cliapp::ContextPtr& ctx) {
         return vossel::framework::context::Context::WithValue(
             ctx, kMarker, std::make_shared<const std::string>("decorated"));
       }),
       cliapp::WithExecutor(exec(
           [&](const cliapp::ContextPtr& ctx, const cliapp::ParsedCommand& parsed) -> ErrorPtr {
             // The marker is copied out so it can be checked after the run; a command that never
             // ran, or a context that was not decorated, leaves it empty.
             if (auto v = ctx->Value(kMarker)) marker = *v;
             // RawArgs must be the command line exactly as given, with flags and their values
             // still in place after parsing.
             EXPECT_EQ(parsed.RawArgs, (Args{"item", "get", "--id", "7", "-o", "json"}));
             return nullptr;
           }))});
  ASSERT_TRUE(made);
  std::ostringstream out, err;
  // The framework pipeline validates the built-in --format, so the command line gives one.
  EXPECT_FALSE(
      (*made)->ExecuteWithIO(nullptr, {"item", "get", "--id", "7", "-o", "json"}, &out, &err));
  EXPECT_EQ(marker, "decorated");
  EXPECT_FALSE((*made)->ExecuteWithIO(nullptr, {"version"}, &out, &err));
  // The stream also served the earlier command, so the exact match shows that the command printed
  // nothing.
  EXPECT_EQ(out.str(), "9.9\n");
}

TEST(Runner, DefaultPipelineHasTheFourFrameworkSteps) {
  auto made =
      cliapp::App::New({cliapp::WithSetup(std::make_shared<reg::StaticSetup>(small_tree()))});
  ASSERT_TRUE(made);
  std::vector<std::string> names;
  for (const auto& step : (*made)->pipeline()->Steps) names.push_back(step->Name());
  // The order matters: flags are merged before they are validated, validation can stop a bad
  // command before it executes, and output needs the executor's result.
  EXPECT_EQ(names,
            (std::vector<std::string>{"param_merge", "param_validate", "executor", "output"}));
  // The cast gives null if the fourth step is of another type, and the assertion stops the test
  // before the pointer is used.
  auto* output_step = dynamic_cast<pl::OutputStep*>((*made)->pipeline()->Steps[3].get());
  ASSERT_TRUE(output_step);
  // Compares pointers: the step must share the processor held in the configuration and not own a
  // second one.
  EXPECT_EQ(output_step->Processor, (*made)->config().OutputProcessor);
  EXPECT_TRUE(output_step->Processor);
}

TEST(Runner, SetupFailureEndsNew) {
  auto made = cliapp::App::New({});
  EXPECT_EQ(made.error()->Error(), "registry setup is not configured");
  auto bad = std::make_shared<reg::CommandTree>();
  // A node with nothing filled in is not a valid command, and New must refuse the tree here
  // instead of failing at the first run.
  bad->Nodes = {std::make_shared<reg::CommandNode>()};
  made = cliapp::App::New({cliapp::WithSetup(std::make_shared<reg::StaticSetup>(bad))});
  EXPECT_FALSE(made);
}

// The after hook runs in every row, even when the before hook has failed. Its own error counts
// only if the run would otherwise be a success, and a success sentinel counts as one.
TEST(Runner, HookRules) {
  struct Row {
    const char* name;
    ErrorPtr before, command, after;
    std::vector<std::string> calls;
    std::string error;  // text of the run's error; empty for none
  };
  auto before_err = fe::Plain("before failed");
  auto command_err = fe::Plain("command failed");
  auto after_err = fe::Plain("after failed");
  // A sentinel is a non-null error that stands for success, so code that tested only for null
  // would wrongly let it outrank the after hook's failure.
  auto sentinel = cliapp::SuccessfulExit(fe::Plain("done"));
  const Row rows[] = {
      {"all succeed", nullptr, nullptr, nullptr, {"before", "router", "after"}, ""},
      {"before fails: no router, after still runs",
       before_err,
       nullptr,
       nullptr,
       {"before", "after"},
       "before failed"},
      {"after failure replaces success",
       nullptr,
       nullptr,
       after_err,
       {"before", "router", "after"},
       "after failed"},
      {"after failure replaces a success sentinel",
       nullptr,
       sentinel,
       after_err,
       {"before", "router", "after"},
       "after failed"},
      {"after failure cannot hide a command failure",
       nullptr,
       command_err,
       after_err,
       {"before", "router", "after"},
       "command failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto calls = std::make_shared<std::vector<std::string>>();
    // Starts as an error that no row uses, so an after hook that was never called cannot pass the
    // identity check below.
    ErrorPtr seen_by_after = fe::Plain("unset");
    // The hooks refer to the current row and to locals of this iteration, so the harness must not
    // be used beyond the loop body.
    Harness h({cliapp::WithExecutionHooks(
        [&](const cliapp::ContextPtr&) {
          calls->push_back("before");
          return row.before;
        },
        [&](const cliapp::ContextPtr&, const ErrorPtr& e) {
          calls->push_back("after");
          seen_by_after = e;
          return row.after;
        })});
    // From here the command writes to the same list as the hooks, which makes the order of all
    // three visible.
    h.log = calls;
    h.answer = row.command;
    ErrorPtr err = h.run(row.before ? Args{"item", "get"} : Args{"item", "get", "--id", "1"});
    std::vector<std::string> expected = row.calls;
    // The table says "router" for the step, while the executor logs the command's name, so the
    // expected entry is translated.
    for (auto& c : expected)
      if (c == "router") c = "command get";
    EXPECT_EQ(*calls, expected);
    EXPECT_EQ(err ? err->Error() : "", row.error);
    // The after hook must receive the very same error object, not a copy or a wrapped version.
    if (row.before) { EXPECT_EQ(seen_by_after, row.before); }
  }
}

// An exception from a hook or a command must not leave the runner. It becomes an ordinary error
// with the text "panic: " and the exception's message, and exit code 1.
TEST(Runner, ExceptionsBecomeErrors) {
  struct Row {
    const char* name;
    bool before_throws, router_throws, after_throws;
    std::string error;
  };
  const Row rows[] = {
      {"before hook", true, false, false, "panic: before broke"},
      {"command", false, true, false, "panic: command broke"},
      {"after hook", false, false, true, "panic: after broke"},
  };
  for (const Row& row : rows) {
    Harness h({cliapp::WithExecutionHooks(
        [&](const cliapp::ContextPtr&) -> ErrorPtr {
          if (row.before_throws) throw std::runtime_error("before broke");
          return nullptr;
        },
        [&](const cliapp::ContextPtr&, const ErrorPtr&) -> ErrorPtr {
          // A different exception type from the other two places, so the conversion cannot be tied
          // to runtime_error alone.
          if (row.after_throws) throw std::logic_error("after broke");
          return nullptr;
        })});
    // The command's exception is thrown inside the executor, so it reaches the runner by way of
    // the pipeline and not directly as the hooks' do.
    h.executor_throws = row.router_throws;
    ErrorPtr err = h.run({"item", "get"});
    ASSERT_TRUE(err) << row.name;
    EXPECT_EQ(err->Error(), row.error) << row.name;
    EXPECT_EQ(fe::ExitCode(err), 1) << row.name;
    // A command's failure is shown as its envelope; hook failures are left to the entry.
    EXPECT_EQ(fe::SafeAs<cliapp::AlreadyRenderedError>(err) != nullptr, row.router_throws);
  }
}

TEST(Runner, ExplicitFormatRendersPayloadErrors) {
  struct Row {
    const char* name;
    Args args;
    ErrorPtr err;
    bool rendered;
  };
  auto product = pe::NewServerError("SERVER_TIMEOUT", "timed out");
  // The outcome depends on two things: the raw arguments must ask for a format the renderer
  // handles, and the error must carry a payload. So "-o=ndjson" before the command works, "-o
  // json" after "--" is only an argument, and the framework error and the success sentinel stay
  // unrendered even with a valid format.
  const Row rows[] = {
      {"no format", {"item"}, product, false},
      {"explicit json", {"item", "--format", "json"}, product, true},
      {"explicit table is not known to the stand-in renderer",
       {"--format", "table"},
       product,
       false},
      {"explicit -o=ndjson", {"-o=ndjson", "item"}, product, true},
      {"after terminator", {"item", "--", "-o", "json"}, product, false},
      {"unknown format leaves it as text", {"-o", "xml"}, product, false},
      {"framework error has no payload",
       {"-o", "json"},
       fe::New(fe::CategoryInput, "COMMAND_NOT_FOUND", "x"),
       false},
      {"success sentinel", {"-o", "json"}, cliapp::SuccessfulExit(product), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The before hook returns the error, so the router never runs and the format has to be found
    // in the raw arguments. The null second hook means there is no after step.
    Harness h(
        {cliapp::WithExecutionHooks([&](const cliapp::ContextPtr&) { return row.err; }, nullptr)});
    ErrorPtr err = h.run(row.args);
    EXPECT_EQ(fe::SafeAs<cliapp::AlreadyRenderedError>(err) != nullptr, row.rendered);
    // Text on the error stream and the already-rendered mark must go together; otherwise the entry
    // would print the error twice or not at all.
    EXPECT_EQ(!h.err.str().empty(), row.rendered);
    EXPECT_TRUE(h.out.str().empty());
    if (row.rendered) {
      EXPECT_NE(h.err.str().find("\"SERVER_TIMEOUT\""), std::string::npos);
      EXPECT_EQ(h.err.str().back(), '\n');
      EXPECT_EQ(fe::ExitCode(err), 1);  // envelopes exit by the framework rule
      // The mark wraps the original error, so callers can still find it in the chain.
      EXPECT_TRUE(fe::SafeIs(err, product));
    }
  }
}

TEST(Runner, PipelineFailuresAlwaysRenderEnvelopes) {
  Harness h;
  h.answer = pe::NewClientError("CLIENT_INVALID_PARAM", "bad id");
  // No format is given, yet the failure is rendered, since errors from the pipeline do not depend
  // on an explicit flag.
  ErrorPtr err = h.run({"item", "get"});
  ASSERT_TRUE(fe::SafeAs<cliapp::AlreadyRenderedError>(err));
  EXPECT_EQ(err->Error(), "bad id");
  // The default envelope is indented JSON on the error stream; standard output stays empty so that
  // scripts do not read a failure as data.
  EXPECT_EQ(h.err.str(),
            "{\n  \"data\": null,\n  \"error\": {\n    \"code\": \"CLIENT_INVALID_PARAM\",\n    "
            "\"message\": \"bad id\",\n    \"retryable\": false\n  },\n  \"meta\": {}\n}\n");
  EXPECT_TRUE(h.out.str().empty());

  // In the command's own format; a success sentinel is returned unchanged and not rendered.
  h.err.str("");
  EXPECT_TRUE(fe::SafeAs<cliapp::AlreadyRenderedError>(h.run({"item", "get", "-o", "ndjson"})));
  // The ndjson form is compact and on one line, so the start of the text is enough to tell it from
  // the indented one.
  EXPECT_EQ(h.err.str().rfind("{\"data\":null,", 0), 0u) << h.err.str();
  h.err.str("");
  h.answer = cliapp::SuccessfulExit(fe::Plain("done"));
  // The sentinel has to come back unwrapped by the renderer, or the caller would take a finished
  // run for a failure.
  EXPECT_TRUE(cliapp::IsSuccessfulExit(h.run({"item", "get"})));
  EXPECT_TRUE(h.err.str().empty());

  // Router errors carry no payload and are left for the entry.
  ErrorPtr unknown = h.run({"nope", "-o", "json"});
  // The command lookup fails before any pipeline runs. Even with "-o json" nothing is written,
  // because this framework error has no payload to put in an envelope.
  ASSERT_TRUE(fe::As(unknown));
  EXPECT_EQ(fe::As(unknown)->Code, "COMMAND_NOT_FOUND");
  EXPECT_TRUE(h.err.str().empty());

  Harness none({}, false);
  ErrorPtr unconfigured = none.run({"item", "get"});
  // Without an executor the run fails inside the pipeline, so it is rendered like a command
  // failure but keeps the framework's exit code 4.
  EXPECT_EQ(fe::ExitCode(unconfigured), 4);
  EXPECT_TRUE(fe::SafeAs<cliapp::AlreadyRenderedError>(unconfigured));
}

TEST(Runner, RenderExplicitErrorAndSentinels) {
  auto product = pe::NewClientError("AUTH_REQUIRED", "authentication required")->WithLogID("L1");
  std::ostringstream out;
  // Three refusals in turn: no format in the arguments, no stream and no processor. Each returns
  // false, leaving the caller to report the error.
  EXPECT_FALSE(cliapp::RenderExplicitError(
      {"x"}, &out, vossel::framework::output::formatter::DefaultProcessor(), product));
  EXPECT_FALSE(cliapp::RenderExplicitError(
      {"-o", "json"}, nullptr, vossel::framework::output::formatter::DefaultProcessor(), product));
  EXPECT_FALSE(cliapp::RenderExplicitError({"-o", "json"}, &out, nullptr, product));
  ASSERT_TRUE(cliapp::RenderExplicitError(
      {"-o", "ndjson"}, &out, vossel::framework::output::formatter::DefaultProcessor(), product));
  // The exact match also shows that the refused calls wrote nothing to this stream. The log ID
  // attached to the error appears under meta, not inside the error object.
  EXPECT_EQ(out.str(),
            "{\"data\":null,\"error\":{\"code\":\"AUTH_REQUIRED\",\"message\":\"authentication "
            "required\",\"retryable\":false},\"meta\":{\"logid\":\"L1\"}}\n");

  auto inner = fe::Plain("first-run setup complete");
  ErrorPtr sentinel = cliapp::SuccessfulExit(inner);
  // The sentinel is looked for along the error chain, so adding context around it does not turn
  // success into failure. The inner error alone is not a sentinel, and neither is null.
  EXPECT_TRUE(cliapp::IsSuccessfulExit(fe::Wrap("outer", sentinel)));
  EXPECT_FALSE(cliapp::IsSuccessfulExit(inner));
  EXPECT_FALSE(cliapp::IsSuccessfulExit(nullptr));
  EXPECT_EQ(sentinel->Error(), "first-run setup complete");
  EXPECT_TRUE(fe::SafeIs(sentinel, inner));
  // A mark around no error must still be usable: its text is empty and there is nothing to unwrap.
  cliapp::AlreadyRenderedError rendered(nullptr);
  EXPECT_EQ(rendered.Error(), "");
  EXPECT_EQ(rendered.Unwrap(), nullptr);
}

}  // namespace
