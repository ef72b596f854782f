// The application runner over a recording router: hook order and rules, envelopes for pipeline
// failures and explicit formats, contained exceptions.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "framework/errors/cli_error.hpp"
#include "framework/registry/registry.hpp"
#include "product/errors/errors.hpp"
#include "runtime/cliapp/app.hpp"

namespace {

namespace cliapp = vossel::runtime::cliapp;
namespace fe = vossel::framework::errors;
namespace pe = vossel::product::errors;
namespace reg = vossel::framework::registry;
using fe::ErrorPtr;
using Args = std::vector<std::string>;

std::shared_ptr<reg::CommandTree> small_tree() {
  auto leaf = std::make_shared<reg::CommandNode>();
  leaf->Name = "get";
  leaf->HandlerRef = "get";
  leaf->Help.Brief = "Gets.";
  reg::FlagDef id;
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

// Records what the runner asks of it and answers with a set error or runs the parsed command.
class RecordingRouter final : public cliapp::Router {
 public:
  ErrorPtr execute(const std::shared_ptr<cliapp::RawInput>& input) override {
    log->push_back("router");
    seen = input;
    if (throws) throw std::runtime_error("router broke");
    if (run_command) {
      cliapp::ParsedRun run;
      run.Input = input;
      return setup.ExecuteParsed(run);
    }
    return answer;
  }
  bool flagRequiresSeparateValue(const Args&, const std::string& arg) const override {
    return arg == "--select";
  }
  cliapp::RouterSetup setup;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<cliapp::RawInput> seen;
  ErrorPtr answer;
  bool run_command = false;
  bool throws = false;
};

struct Harness {
  std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>();
  std::ostringstream out, err;
  std::shared_ptr<cliapp::App> app;

  explicit Harness(std::vector<cliapp::Option> extra = {}) {
    std::vector<cliapp::Option> options = {
        cliapp::WithSetup(std::make_shared<reg::StaticSetup>(small_tree())),
        cliapp::WithRouterFactory([this](const cliapp::RouterSetup& s) {
          router->setup = s;
          return fe::Result<std::shared_ptr<cliapp::Router>>(
              std::shared_ptr<cliapp::Router>(router));
        })};
    options.insert(options.end(), extra.begin(), extra.end());
    auto made = cliapp::App::New(options);
    EXPECT_TRUE(made) << (made ? "" : made.error()->Error());
    if (made) app = *made;
  }
  ErrorPtr run(const Args& args) { return app->ExecuteWithIO(nullptr, args, &out, &err); }
};

TEST(Runner, DefaultsAndInput) {
  Harness h;
  EXPECT_EQ(h.app->config().AppName, "dulvey-cli");
  EXPECT_EQ(h.app->config().Version, "dev");
  EXPECT_FALSE(h.run({"item", "get", "--select", "--version"}));
  ASSERT_TRUE(h.router->seen);
  EXPECT_EQ(h.router->seen->Args, (Args{"item", "get", "--select", "--version"}));
  EXPECT_FALSE(h.run({"item", "--version", "get"}));
  EXPECT_EQ(h.router->seen->Args, (Args{"version", "item", "get"}));
  EXPECT_EQ(h.router->seen->Source.Channel, "cli");
  EXPECT_EQ(h.router->seen->Source.Command, "version item get");
  EXPECT_EQ(h.router->seen->Source.Product, "dulvey-cli");
  EXPECT_EQ(h.router->seen->Stdout, &h.out);
  EXPECT_TRUE(h.router->seen->Context);
}

TEST(Runner, SetupFailureEndsNew) {
  auto made = cliapp::App::New({});
  EXPECT_EQ(made.error()->Error(), "registry setup is not configured");
  auto bad = std::make_shared<reg::CommandTree>();
  bad->Nodes = {std::make_shared<reg::CommandNode>()};
  made = cliapp::App::New({cliapp::WithSetup(std::make_shared<reg::StaticSetup>(bad))});
  EXPECT_FALSE(made);
}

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
    ErrorPtr seen_by_after = fe::Plain("unset");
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
    h.router->log = calls;
    h.router->answer = row.command;
    ErrorPtr err = h.run({"item", "get"});
    EXPECT_EQ(*calls, row.calls);
    EXPECT_EQ(err ? err->Error() : "", row.error);
    EXPECT_EQ(seen_by_after, row.before ? row.before : row.command);
  }
}

TEST(Runner, ExceptionsBecomeErrors) {
  struct Row {
    const char* name;
    bool before_throws, router_throws, after_throws;
    std::string error;
  };
  const Row rows[] = {
      {"before hook", true, false, false, "panic: before broke"},
      {"router", false, true, false, "panic: router broke"},
      {"after hook", false, false, true, "panic: after broke"},
  };
  for (const Row& row : rows) {
    Harness h({cliapp::WithExecutionHooks(
        [&](const cliapp::ContextPtr&) -> ErrorPtr {
          if (row.before_throws) throw std::runtime_error("before broke");
          return nullptr;
        },
        [&](const cliapp::ContextPtr&, const ErrorPtr&) -> ErrorPtr {
          if (row.after_throws) throw std::logic_error("after broke");
          return nullptr;
        })});
    h.router->throws = row.router_throws;
    ErrorPtr err = h.run({"item"});
    ASSERT_TRUE(err) << row.name;
    EXPECT_EQ(err->Error(), row.error) << row.name;
    EXPECT_EQ(fe::ExitCode(err), 1) << row.name;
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
  const Row rows[] = {
      {"no format", {"item"}, product, false},
      {"explicit json", {"item", "--format", "json"}, product, true},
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
    Harness h;
    h.router->answer = row.err;
    ErrorPtr err = h.run(row.args);
    EXPECT_EQ(fe::SafeAs<cliapp::AlreadyRenderedError>(err) != nullptr, row.rendered);
    EXPECT_EQ(!h.err.str().empty(), row.rendered);
    EXPECT_TRUE(h.out.str().empty());
    if (row.rendered) {
      EXPECT_NE(h.err.str().find("\"SERVER_TIMEOUT\""), std::string::npos);
      EXPECT_EQ(h.err.str().back(), '\n');
      EXPECT_EQ(fe::ExitCode(err), 1);  // envelopes exit by the framework rule
      EXPECT_TRUE(fe::SafeIs(err, product));
    }
  }
}

TEST(Runner, PipelineFailuresAlwaysRenderEnvelopes) {
  ErrorPtr command_err = pe::NewClientError("CLIENT_INVALID_PARAM", "bad id");
  Harness h({cliapp::WithExecutor(
      [&](const cliapp::ContextPtr&, const cliapp::ParsedRun&) { return command_err; })});
  h.router->run_command = true;
  ErrorPtr err = h.run({"item", "get"});
  ASSERT_TRUE(fe::SafeAs<cliapp::AlreadyRenderedError>(err));
  EXPECT_EQ(err->Error(), "bad id");
  EXPECT_EQ(h.err.str(),
            "{\n  \"data\": null,\n  \"error\": {\n    \"code\": \"CLIENT_INVALID_PARAM\",\n    "
            "\"message\": \"bad id\",\n    \"retryable\": false\n  },\n  \"meta\": {}\n}\n");

  // Silent mode renders nothing; a success sentinel is returned unchanged.
  Harness quiet({cliapp::WithExecutor(
      [&](const cliapp::ContextPtr&, const cliapp::ParsedRun& run) -> ErrorPtr {
        if (run.Input->Args.size() > 1) return cliapp::SuccessfulExit(command_err);
        run.Input->IOMode = 2;
        return command_err;
      })});
  quiet.router->run_command = true;
  EXPECT_EQ(quiet.run({"item"}), command_err);
  EXPECT_TRUE(quiet.err.str().empty());
  EXPECT_TRUE(cliapp::IsSuccessfulExit(quiet.run({"item", "get"})));
  EXPECT_TRUE(quiet.err.str().empty());
}

TEST(Runner, RenderExplicitErrorAndSentinels) {
  auto product = pe::NewClientError("AUTH_REQUIRED", "authentication required")->WithLogID("L1");
  std::ostringstream out;
  EXPECT_FALSE(cliapp::RenderExplicitError({"x"}, &out, cliapp::DefaultErrorRenderer, product));
  EXPECT_FALSE(
      cliapp::RenderExplicitError({"-o", "json"}, nullptr, cliapp::DefaultErrorRenderer, product));
  EXPECT_FALSE(cliapp::RenderExplicitError({"-o", "json"}, &out, nullptr, product));
  ASSERT_TRUE(
      cliapp::RenderExplicitError({"-o", "ndjson"}, &out, cliapp::DefaultErrorRenderer, product));
  EXPECT_EQ(out.str(),
            "{\"data\":null,\"error\":{\"code\":\"AUTH_REQUIRED\",\"message\":\"authentication "
            "required\",\"retryable\":false},\"meta\":{\"logid\":\"L1\"}}\n");

  auto inner = fe::Plain("first-run setup complete");
  ErrorPtr sentinel = cliapp::SuccessfulExit(inner);
  EXPECT_TRUE(cliapp::IsSuccessfulExit(fe::Wrap("outer", sentinel)));
  EXPECT_FALSE(cliapp::IsSuccessfulExit(inner));
  EXPECT_FALSE(cliapp::IsSuccessfulExit(nullptr));
  EXPECT_EQ(sentinel->Error(), "first-run setup complete");
  EXPECT_TRUE(fe::SafeIs(sentinel, inner));
  cliapp::AlreadyRenderedError rendered(nullptr);
  EXPECT_EQ(rendered.Error(), "");
  EXPECT_EQ(rendered.Unwrap(), nullptr);
}

}  // namespace
