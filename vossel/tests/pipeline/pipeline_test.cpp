// The command pipeline: command lines parsed by the router run through parameter merge,
// required-input and value checks, the executor or its dry-run request, and the output step.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/output/envelope.hpp"
#include "framework/pipeline/pipeline.hpp"
#include "framework/registry/registry.hpp"
#include "framework/router/router.hpp"
#include "integrations/formatting/table_view.hpp"

namespace vossel::framework::pipeline {
namespace {

namespace jv = jsonvalue;

// Used by text() below. With HTML escaping off, the angle brackets in messages such as "missing
// required argument <name>" stay as typed and can be compared literally with the expected strings.
const jv::WriteOptions kNoHTMLEscape = [] {
  jv::WriteOptions o;
  o.escape_html = false;
  return o;
}();
namespace reg = registry;

// An empty allowed list puts no limit on the value: title is declared without one and takes free
// text, while kind accepts just bug or task.
reg::FlagDef flag(std::string name, std::string type, bool required = false,
                  std::vector<std::string> allowed = {}) {
  reg::FlagDef f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Required = required;
  f.Enum = std::move(allowed);
  return f;
}

// workitem (persistent --space, required) > create (--title required, --kind bug|task,
// --count with a default; <project> required, [rest...] variadic) and get (<id> required).
std::shared_ptr<reg::CommandTree> tree() {
  auto create = std::make_shared<reg::CommandNode>();
  create->Name = "create";
  create->HandlerRef = "workitem.create";
  create->Help.Brief = "Create a work item";
  // kind gets no default here, so a command that omits it hands the executor an empty string, as
  // the first test's expected values show.
  create->Flags = {flag("title", "string", true), flag("kind", "string", false, {"bug", "task"}),
                   flag("count", "int")};
  // Index 2 is count, by its place in the list above; inserting a flag before it would give the
  // default to the wrong one. The value shows up as "count":3 when the command line leaves it out.
  create->Flags[2].Default = 3LL;
  // The two booleans are required and variadic, in that order. A variadic argument takes the
  // remaining words as a list: "P a b" gives project "P" and rest ["a","b"].
  create->Args = {{"project", true, false, ""}, {"rest", false, true, ""}};
  auto get = std::make_shared<reg::CommandNode>();
  get->Name = "get";
  get->HandlerRef = "workitem.get";
  get->Help.Brief = "Show a work item";
  get->Args = {{"id", true, false, ""}, {"name", true, false, ""}};
  auto group = std::make_shared<reg::CommandNode>();
  group->Name = "workitem";
  group->Help.Brief = "Work items";
  // Declared on the group but demanded from both children, and accepted after the child's name, as
  // in "workitem get --space s 1 n".
  group->Flags = {flag("space", "string", true)};
  group->Children = {create, get};
  auto t = std::make_shared<reg::CommandTree>();
  t->Version = "test";
  t->Nodes = {group};
  return t;
}

// Records what the executor saw and answers with a fixed result (or none, or an error).
struct Recorder {
  // Gets one entry per executor call, so an empty list proves that the run ended before the
  // executor.
  std::vector<std::string> calls;
  executor::Request last;
  // Left null, it makes the executor succeed without a result.
  executor::ResultPtr answer;
  errors::ErrorPtr fail;
};

// Logs its name before it returns its error, so a failing step still appears in the log. The log
// is borrowed and has to outlive the step.
class RecordingStep final : public PipelineStep {
 public:
  RecordingStep(std::string name, std::vector<std::string>* log, errors::ErrorPtr fail = nullptr)
      : name_(std::move(name)), log_(log), fail_(std::move(fail)) {}
  ErrorPtr Execute(const context::ContextPtr&, PipelineContext*) override {
    log_->push_back(name_);
    return fail_;
  }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  errors::ErrorPtr fail_;
};

// Joins the real registry, router and pipeline steps and replaces just the executor. The streams
// and the recorder collect output across runs, so the tests make a new harness for each command
// line they check.
struct Harness {
  std::shared_ptr<reg::RegistryManager> manager;
  std::shared_ptr<router::CommandRouter> router;
  Recorder recorder;
  std::ostringstream out, err;
  // A copy of the context as the steps left it, also after a failure. Its Input and Parsed are
  // borrowed pointers set for one run; the tests read just Values from it.
  PipelineContext last_pc;
  // Read when run() builds the pipeline, so it must be changed before that call. False hands the
  // executor step a null executor.
  bool with_executor = true;

  // The registry is initialized before the router is built on it. The checks are EXPECT because
  // gtest's ASSERT macros contain a return that a constructor does not allow.
  Harness() {
    manager = std::make_shared<reg::RegistryManager>(std::make_shared<reg::StaticSetup>(tree()));
    ErrorPtr init = manager->Init(context::Context::Background());
    EXPECT_EQ(init, nullptr) << (init ? init->Error() : "");
    auto made = router::CommandRouter::NewCommandRouter(manager, "vossel");
    EXPECT_TRUE(made.ok());
    router = *made;
  }

  Pipeline framework_pipeline() {
    // The lambda keeps a pointer to this harness, so the pipeline must not outlive it, and the
    // harness must stay where it is while the pipeline is in use.
    auto exec = std::make_shared<executor::Func>(
        [this](const context::ContextPtr&,
               const executor::Request& request) -> errors::Result<executor::ResultPtr> {
          recorder.calls.push_back("execute");
          recorder.last = request;
          // An error set by the test wins over an answer; with neither set, the call succeeds with
          // a null result.
          if (recorder.fail) return recorder.fail;
          return recorder.answer;
        });
    Pipeline p;
    // The order matters: merging fills the values that validation checks and the executor
    // receives, and the output step prints the result the executor step leaves in the context.
    p.Steps = {std::make_shared<ParamMergeStep>(), std::make_shared<ParamValidateStep>(),
               std::make_shared<ExecutorStep>(with_executor ? exec : nullptr),
               std::make_shared<OutputStep>(integrations::formatting::DefaultProcessor())};
    return p;
  }

  // Runs a command line as the runner's executor callback does: pipeline, then the envelope of
  // a failure on standard error in the command's format.
  ErrorPtr run(std::vector<std::string> args) {
    auto input = std::make_shared<router::RawInput>();
    input->Args = args;
    input->Stdout = &out;
    input->Stderr = &err;
    input->Source = {"cli", "", "vossel", "1.2.3"};
    // Joins the words with single blanks, without quoting and without the program name:
    // {"workitem", "get"} becomes "workitem get". The tests compare this text as the request's
    // source command.
    for (size_t i = 0; i < args.size(); ++i) input->Source.Command += (i ? " " : "") + args[i];
    Pipeline pipeline = framework_pipeline();
    return router->execute(input, [&](const std::shared_ptr<router::ParsedCommand>& parsed) {
      PipelineContext pc;
      pc.Input = input.get();
      pc.Parsed = parsed.get();
      ErrorPtr failure = pipeline.Execute(context::Context::Background(), &pc);
      if (failure) {
        // The failure is rendered with the same input and parsed command as the run, which is how
        // the envelope learns the requested format.
        output::Context octx;
        octx.Input = input.get();
        octx.Parsed = parsed.get();
        octx.Result = pc.Result;
        auto bytes = integrations::formatting::DefaultProcessor()->RenderError(&octx, failure);
        // If rendering itself fails, nothing is written; the case with format XML relies on that.
        // A line feed is added where the rendered text does not already end in one.
        if (bytes.ok()) err << *bytes << (bytes->empty() || bytes->back() != '\n' ? "\n" : "");
      }
      // Copied after the steps and on the failure path too, so a test can see which values were
      // merged before the error.
      last_pc = pc;
      return failure;
    });
  }
};

std::string text(const jv::Value& v) { return jv::Write(v, kNoHTMLEscape); }

// Turns the executor's values into one compact JSON line, so that a single string comparison
// covers names, types and the absence of extra entries.
std::string values_text(const executor::Values& values) {
  jv::Object o;
  for (const auto& [k, v] : values) o.set(k, v);
  return text(jv::Value(o));
}

TEST(Pipeline, CommandRunsThroughMergeValidateExecuteAndOutput) {
  // The required title comes from --set rather than --title, and count from its default.
  // "Select=x" names a built-in flag in another letter case and must be dropped.
  Harness h;
  h.recorder.answer = std::make_shared<executor::RawResult>();
  // 1.50 would lose its zero as a floating-point number, and 20000000000000000000 is above the
  // unsigned 64-bit limit of 18446744073709551615; both must come out digit for digit.
  h.recorder.answer->Data =
      *jv::Parse(R"({"items":[{"id":1,"amount":1.50},{"id":2,"amount":20000000000000000000}]})");
  ASSERT_EQ(h.run({"workitem", "create", "--space", "s1", "--set", "title=from set", "--set",
                   "Select=x", "P", "a", "b", "-o", "ndjson", "--verbose"}),
            nullptr)
      << h.err.str();
  ASSERT_EQ(h.recorder.calls.size(), 1u);
  // Built-in flags never reach the values, in any letter case; positional values by definition.
  EXPECT_EQ(
      values_text(h.recorder.last.Values),
      R"({"count":3,"kind":"","project":"P","rest":["a","b"],"space":"s1","title":"from set"})");
  // The built-in flags that were given travel here, apart from the values: -o arrives under its
  // long name output.
  EXPECT_EQ(text(h.recorder.last.Meta.ToJSON()), R"({"output":"ndjson","verbose":true})");
  EXPECT_EQ(
      h.recorder.last.Source.Command,
      "workitem create --space s1 --set title=from set --set Select=x P a b -o ndjson --verbose");
  // For ndjson the elements of the items list are printed one per line, without the surrounding
  // object and with members sorted by name.
  EXPECT_EQ(h.out.str(),
            "{\"amount\":1.50,\"id\":1}\n{\"amount\":20000000000000000000,\"id\":2}\n");
  EXPECT_EQ(h.err.str(), "");
}

TEST(Pipeline, FailuresBecomeErrorEnvelopesOnStandardError) {
  // Missing flags are listed before missing arguments, and the command's own flags before the
  // group's. The wording also follows the count: one missing flag is named in the singular form.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* message;
    int exit_code;
  } cases[] = {
      {"two missing flags and an argument",
       {"workitem", "create"},
       "PARAM_REQUIRED",
       "missing required inputs: --title, --space, <project>",
       1},
      {"one missing flag",
       {"workitem", "create", "--space", "s", "P"},
       "PARAM_REQUIRED",
       "missing required parameter --title",
       1},
      {"default does not count",
       {"workitem", "create", "--title", "t", "P"},
       "PARAM_REQUIRED",
       "missing required parameter --space",
       1},
      {"two missing arguments",
       {"workitem", "get", "--space", "s"},
       "PARAM_REQUIRED",
       "missing required arguments: <id>, <name>",
       1},
      {"one missing argument",
       {"workitem", "get", "--space", "s", "1"},
       "PARAM_REQUIRED",
       "missing required argument <name>",
       1},
      {"format outside the allowed values",
       {"workitem", "get", "--space", "s", "1", "n", "--format", "XML"},
       "PARAM_INVALID",
       "invalid value for --format",
       1},
      {"allowed values are exact",
       {"workitem", "create", "--space", "s", "--title", "t", "P", "--kind", "Bug"},
       "PARAM_INVALID",
       "invalid value for --kind",
       1},
      {"allowed value through --params",
       {"workitem", "create", "--space", "s", "--title", "t", "P", "--params",
        R"({"kind":"epic"})"},
       "PARAM_INVALID",
       "invalid value for --kind",
       1},
  };
  for (const Case& c : cases) {
    Harness h;
    ErrorPtr err = h.run(c.args);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(errors::ExitCode(err), c.exit_code) << c.name;
    EXPECT_TRUE(h.recorder.calls.empty()) << c.name << ": the executor must not run";
    EXPECT_EQ(h.out.str(), "") << c.name;
    // Gets the structured error behind the general pointer, which gives access to the code and
    // message.
    auto cli = errors::As(err);
    ASSERT_TRUE(cli) << c.name;
    EXPECT_EQ(cli->Code, c.code) << c.name;
    EXPECT_EQ(cli->Message, c.message) << c.name;
    if (std::string(c.name) == "format outside the allowed values") {
      // No envelope can be formatted in an unknown format; the runner falls back to text.
      EXPECT_EQ(h.err.str(), "");
      continue;
    }
    // Parsing and writing again removes the layout of the default format, so the result can be
    // compared with the compact text built below.
    auto envelope = jv::Parse(h.err.str());
    ASSERT_TRUE(envelope.ok()) << c.name << ": " << h.err.str();
    // The message is inserted unescaped, which works as long as no case's message contains a quote
    // or backslash.
    std::string want = std::string(R"({"data":null,"error":{"code":")") + c.code +
                       R"(","message":")" + c.message + R"(","retryable":false},"meta":{}})";
    EXPECT_EQ(text(*envelope), want) << c.name;
  }
}

// Both runs fail on the missing --title. In ndjson the whole envelope is one line; in table form
// just the error's members appear as rows, without data and meta.
TEST(Pipeline, ErrorEnvelopeFollowsTheCommandsFormat) {
  Harness h;
  ASSERT_NE(h.run({"workitem", "create", "--space", "s", "P", "-o", "ndjson"}), nullptr);
  EXPECT_EQ(h.err.str(),
            "{\"data\":null,\"error\":{\"code\":\"PARAM_REQUIRED\",\"message\":\"missing required "
            "parameter --title\",\"retryable\":false},\"meta\":{}}\n");
  Harness t;
  ASSERT_NE(t.run({"workitem", "create", "--space", "s", "P", "-o", "table"}), nullptr);
  EXPECT_EQ(t.err.str(),
            "┌───────────┬────────────────────────────────────┐\n"
            "│    KEY    │               VALUE                │\n"
            "├───────────┼────────────────────────────────────┤\n"
            "│ code      │ PARAM_REQUIRED                     │\n"
            "│ message   │ missing required parameter --title │\n"
            "│ retryable │ false                              │\n"
            "└───────────┴────────────────────────────────────┘\n");
}

TEST(Pipeline, DryRunPrintsTheNormalizedRequestWithoutAnExecutor) {
  Harness h;
  // A dry run must succeed without an executor, whereas ExecutorOutcomes expects CONFIG_INVALID
  // for a normal run in the same state.
  h.with_executor = false;
  ASSERT_EQ(h.run({"workitem", "get", "--space", "s", "7", "n", "--dry-run", "--select", " id "}),
            nullptr)
      << h.err.str();
  // --select projects the normalized request too: nothing named id at its top level.
  EXPECT_EQ(h.out.str(), "{}\n");
  Harness e;
  e.with_executor = false;
  ASSERT_EQ(e.run({"workitem", "get", "--space", "s", "7", "n", "--dry-run", "--envelope"}),
            nullptr);
  // The parsed copy is written with sorted member names, so it cannot show the printed order; the
  // check after it searches the raw output instead.
  auto printed = jv::Parse(e.out.str());
  ASSERT_TRUE(printed.ok()) << e.out.str();
  EXPECT_EQ(
      text(*printed),
      R"({"data":{"input":{"id":"7","name":"n","space":"s"},"meta":{"dry_run":true},)"
      R"("source":{"channel":"cli","command":"workitem get --space s 7 n --dry-run --envelope",)"
      R"("product":"vossel","version":"1.2.3"},"tool":"workitem.get"},"error":null,)"
      R"("meta":{"dry_run":true,"tool":"meta.dry_run"}})");
  // Members in declaration order: tool, input, meta, source.
  EXPECT_LT(e.out.str().find("\"tool\": \"workitem.get\""), e.out.str().find("\"input\""));
}

TEST(Pipeline, ExecutorOutcomes) {
  Harness none;  // no result and no error: nothing printed
  ASSERT_EQ(none.run({"workitem", "get", "--space", "s", "1", "n"}), nullptr);
  EXPECT_EQ(none.out.str(), "");
  EXPECT_EQ(none.recorder.calls.size(), 1u);

  Harness failing;
  // A plain error carries no code of its own: the envelope reports UNKNOWN and keeps the message.
  failing.recorder.fail = errors::Plain("backend down");
  ErrorPtr err = failing.run({"workitem", "get", "--space", "s", "1", "n", "-o", "ndjson"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "backend down");
  EXPECT_EQ(failing.err.str(),
            "{\"data\":null,\"error\":{\"code\":\"UNKNOWN\",\"message\":\"backend "
            "down\",\"retryable\":false},\"meta\":{}}\n");

  Harness missing;
  missing.with_executor = false;
  err = missing.run({"workitem", "get", "--space", "s", "1", "n"});
  auto cli = errors::As(err);
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->Code, "CONFIG_INVALID");
  EXPECT_EQ(cli->Message, "executor is not configured");
  // A configuration error exits with 4, unlike the 1 of the parameter errors above.
  EXPECT_EQ(errors::ExitCode(err), 4);
  // The values set before the failure are kept for the envelope.
  EXPECT_EQ(values_text(missing.last_pc.Values), R"({"id":"1","name":"n","space":"s"})");
}

TEST(Pipeline, FirstFailingStepEndsTheRun) {
  std::vector<std::string> log;
  Pipeline p;
  // The null entry must be skipped rather than end the run, and "three" must not be reached after
  // "two" fails.
  p.Steps = {std::make_shared<RecordingStep>("one", &log), nullptr,
             std::make_shared<RecordingStep>("two", &log, errors::Plain("stop")),
             std::make_shared<RecordingStep>("three", &log)};
  // A null context is enough here, since the recording steps do not look at it.
  ErrorPtr err = p.Execute(context::Context::Background(), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "stop");
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
}

TEST(Pipeline, StepsWithoutParsedCommand) {
  // One context serves all the steps because none gets past the check for a parsed command.
  PipelineContext empty;
  for (StepPtr step : std::vector<StepPtr>{std::make_shared<ParamMergeStep>(),
                                           std::make_shared<ParamValidateStep>(),
                                           std::make_shared<ExecutorStep>()}) {
    auto cli = errors::As(step->Execute(context::Context::Background(), &empty));
    ASSERT_TRUE(cli) << step->Name();
    EXPECT_EQ(cli->Code, "INTERNAL");
    EXPECT_EQ(cli->Message, "parsed command is required");
    EXPECT_EQ(errors::ExitCode(cli), 5);
  }
  // With no result to print, the output step succeeds even without a parsed command.
  EXPECT_EQ(OutputStep().Execute(context::Context::Background(), &empty), nullptr);
  // The helpers accept null as well and give empty values and an empty request, whose four members
  // are still present.
  EXPECT_TRUE(BuildInputValues(nullptr).empty());
  EXPECT_EQ(text(BuildNormalizedRequest(nullptr, nullptr, {}).ToJSON()),
            R"({"tool":"","input":{},"meta":{},"source":{}})");
}

TEST(FormatMissingRequiredInputs, Messages) {
  // Flags and arguments together give "inputs", even with one of each; a single kind gives
  // "parameters" or "arguments", and a single name the singular form.
  struct Case {
    std::vector<std::string> flags, args;
    const char* want;
  } cases[] = {
      {{"a", "b"}, {}, "missing required parameters: --a, --b"},
      {{"a"}, {"id"}, "missing required inputs: --a, <id>"},
      {{}, {"x", "y"}, "missing required arguments: <x>, <y>"},
      {{"a"}, {}, "missing required parameter --a"},
      {{}, {"x"}, "missing required argument <x>"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMissingRequiredInputs({c.flags, c.args}), c.want);
}

}  // namespace
}  // namespace vossel::framework::pipeline

namespace vossel::framework::pipeline {
namespace {

// The parsed flags hold every unset flag with its default (empty text for --format and --kind);
// checking those against the allowed values would reject every command that omits them.
TEST(Pipeline, UnsetFlagsWithAllowedValuesAreNotRejected) {
  // kind is omitted and reaches the values as empty text, which is not in its allowed list; the
  // run must still get to the executor.
  Harness h;
  ASSERT_EQ(h.run({"workitem", "create", "--space", "s", "--title", "t", "P"}), nullptr)
      << h.err.str();
  EXPECT_EQ(h.recorder.calls.size(), 1u);
  // The counterpart: values that are given and allowed pass the same check, for the command's own
  // flag and for the built-in output format.
  Harness ok;
  ASSERT_EQ(ok.run({"workitem", "create", "--space", "s", "--title", "t", "P", "--kind", "bug",
                    "-o", "table"}),
            nullptr)
      << ok.err.str();
}

}  // namespace
}  // namespace vossel::framework::pipeline
