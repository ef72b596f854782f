// The output processor: field selection, envelopes, error records and envelopes, the processing
// order, and bad results that must fail cleanly or print without harming the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/payload.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/output/envelope.hpp"
#include "framework/output/formatter/standard.hpp"
#include "framework/output/hooks.hpp"
#include "integrations/formatting/table_view.hpp"
#include "output/large_stack.hpp"
#include "product/errors/errors.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;

// Made by a lambda called on the spot, so the options can be const although one field is changed
// after construction. With HTML escaping off, expected texts can be written as plain JSON.
const jv::WriteOptions kNoHTMLEscape = [] {
  jv::WriteOptions o;
  o.escape_html = false;
  return o;
}();
using executor::Data;

jv::Value json(std::string_view text) {
  auto v = jv::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : jv::Value();
}

// Data without a generic form gives a marker text, so a wrong type shows as a failed comparison
// instead of a null dereference.
std::string compact(const Data& d) {
  const jv::Value* v = executor::GenericIf(d);
  return v ? jv::Write(*v, kNoHTMLEscape) : "<not generic>";
}

// A command's output context over memory streams, with the given flags.
struct CommandRun {
  std::ostringstream out;
  router::RawInput input;
  router::ParsedCommand parsed;
  Context ctx;

  // ctx points at input and parsed, and input at out, all members of the same object. A CommandRun
  // therefore has to be built in place: a copied or moved one would still point into the old
  // object.
  explicit CommandRun(Data data, router::FlagValues flags = {}) {
    input.Stdout = &out;
    parsed.Flags = std::move(flags);
    ctx.Input = &input;
    ctx.Parsed = &parsed;
    ctx.Result = std::make_shared<executor::RawResult>();
    ctx.Result->Data = std::move(data);
  }
  ErrorPtr process(Processor& p) { return p.Process(context::Context::Background(), &ctx); }
};

TEST(FieldSelector, Projections) {
  struct Case {
    // Comma-separated paths of dot-separated segments. On a nested list, a segment that reads as
    // an index picks one element and keeps its spelling as the key, so items.01 gives {"01":20};
    // an index below zero or past the end drops the field. A number too large for an index is
    // taken as a field name, and a name is applied to each element: objects are projected, other
    // elements dropped, so [10] becomes [].
    const char* select;
    const char* input;
    const char* want;
  } cases[] = {
      {"id,creator.email", R"({"id":1,"creator":{"email":"e","name":"n"},"x":2})",
       R"({"creator":{"email":"e"},"id":1})"},
      {"a.missing", R"({"a":{"b":1}})", R"({"a":{}})"},
      {"missing", R"({"a":{"b":1}})", "{}"},
      {"a.b.c", R"({"a":{"b":5}})", R"({"a":{}})"},
      {"items.0", R"({"items":[10,20]})", R"({"items":{"0":10}})"},
      {"items.01", R"({"items":[10,20]})", R"({"items":{"01":20}})"},
      {"items.+1", R"({"items":[10,20]})", R"({"items":{"+1":20}})"},
      {"items.-1", R"({"items":[10,20]})", "{}"},
      {"items.5", R"({"items":[10,20]})", "{}"},
      {"items.99999999999999999999", R"({"items":[10]})", R"({"items":[]})"},
      {"items.name", R"({"items":[{"name":"a","x":1},3,{"y":2}]})",
       R"({"items":[{"name":"a"},{}]})"},
      {"items.name,items.id", R"({"items":[{"name":"a","id":1,"z":0},{"id":2}]})",
       R"({"items":[{"id":1,"name":"a"},{"id":2}]})"},
      {"items.0.name,items.0.id", R"({"items":[{"name":"a","id":1,"z":0}]})",
       R"({"items":{"0":{"id":1,"name":"a"}}})"},
      {"items.1.name", R"({"items":[1,2]})", R"({"items":{}})"},
      {"a,a.b", R"({"a":{"b":1,"c":2}})", R"({"a":{"b":1,"c":2}})"},
      {"a.b,a", R"({"a":{"b":1,"c":2}})", R"({"a":{"b":1,"c":2}})"},
      {"id", R"([{"id":1,"x":2},{"x":3},4])", R"([{"id":1},{},4])"},
      {"id", "[1,2]", "[1,2]"},
      {"id", R"("text")", R"("text")"},
      {"", R"({"a":1})", R"({"a":1})"},
      {" , ,", R"({"a":1})", R"({"a":1})"},
      {"n", R"({"n":1.50,"m":2})", R"({"n":1.50})"},
  };
  // Lists at the top level differ from nested ones: their non-object elements are kept, as the 4
  // in [{"id":1},{},4]. When a path and its parent are both selected, the whole parent wins in
  // either order. A selection with no names leaves the value as it is.
  for (const Case& c : cases) {
    router::FlagValues flags;
    flags["select"] = jv::Value(c.select);
    CommandRun run(json(c.input), flags);
    Processor p;
    p.Hooks = {std::make_shared<FieldSelectorHook>()};
    ASSERT_EQ(run.process(p), nullptr);
    EXPECT_EQ(compact(run.ctx.Result->Data), c.want) << c.select << " on " << c.input;
  }
}

TEST(FieldSelector, RawAndTypedForms) {
  SplitPaths paths = {{"a"}};
  EXPECT_EQ(compact(projectValue(Data(executor::RawJSON{R"({"a":1,"b":2})"}), paths)),
            R"({"a":1})");
  EXPECT_EQ(compact(projectValue(Data(executor::Bytes{R"([{"a":1,"b":2}])"}), paths)),
            R"([{"a":1}])");
  // Not JSON and no generic form: returned as given.
  Data bad = executor::RawJSON{"{oops"};
  EXPECT_EQ(projectValue(bad, paths), bad);
}

TEST(EnvelopeHook, WrapsAfterSelection) {
  router::FlagValues flags;
  flags["select"] = jv::Value("id");
  flags["envelope"] = jv::Value(true);
  CommandRun run(json(R"({"id":7,"x":1})"), flags);
  run.ctx.Result->Metadata.set("tool", "t");
  // The default processor selects before it wraps. In the other order, selecting id would look for
  // it beside data, error and meta and lose the result.
  Processor p = *formatter::DefaultProcessor();
  ASSERT_EQ(run.process(p), nullptr);
  EXPECT_EQ(
      run.out.str(),
      "{\n  \"data\": {\n    \"id\": 7\n  },\n  \"error\": null,\n  \"meta\": {\n    \"tool\": "
      "\"t\"\n  }\n}\n");

  CommandRun bare(json("[1]"), {{"envelope", jv::Value(true)}});
  ASSERT_EQ(bare.process(p), nullptr);
  EXPECT_EQ(compact(bare.ctx.Result->Data), R"({"data":[1],"error":null,"meta":{}})");
  // A value of another type than boolean is ignored.
  CommandRun ignored(json("[1]"), {{"envelope", jv::Value("true")}});
  ASSERT_EQ(ignored.process(p), nullptr);
  EXPECT_EQ(compact(ignored.ctx.Result->Data), "[1]");
}

class PayloadError final : public errors::ErrorValue, public errors::ErrorPayloadBuilder {
 public:
  explicit PayloadError(bool throws) : throws_(throws) {}
  std::string Error() const override { return "payload error"; }
  std::optional<jv::Object> ErrorPayload() const override {
    // The exception must not escape BuildErrorRecord(): the record falls back to the code UNKNOWN
    // and the text of Error().
    if (throws_) throw std::runtime_error("broken");
    // An empty object counts as a payload of its own, so the record is {} with no code or message
    // added.
    return jv::Object();
  }

 private:
  bool throws_;
};

TEST(ErrorRecord, ByKind) {
  auto cli = [](errors::Category cat, const char* code, const char* msg, const char* detail) {
    auto e = errors::New(cat, code, msg);
    e->Detail = detail;
    return errors::ErrorPtr(e);
  };
  struct Case {
    const char* name;
    errors::ErrorPtr err;
    const char* want;
  } cases[] = {
      {"framework error", cli(errors::CategoryInput, "PARAM_INVALID", " bad ", "d"),
       R"({"code":"PARAM_INVALID","detail":"d","message":"bad","retryable":false})"},
      {"retryable", cli(errors::CategoryRetryable, "X", "m", ""),
       R"({"code":"X","message":"m","retryable":true})"},
      {"wrapped framework error", errors::Wrap("outer", cli(errors::CategoryConfig, "", "", "")),
       R"({"code":"UNKNOWN","message":"outer","retryable":false})"},
      {"plain error", errors::Plain("boom"),
       R"({"code":"UNKNOWN","message":"boom","retryable":false})"},
      {"empty text", errors::Plain(""), R"({"code":"UNKNOWN","message":"","retryable":false})"},
      {"empty payload", std::make_shared<PayloadError>(false), "{}"},
      {"throwing payload", std::make_shared<PayloadError>(true),
       R"({"code":"UNKNOWN","message":"payload error","retryable":false})"},
      {"product error",
       product::errors::NewServerError("SERVER_TIMEOUT", "slow")->WithSuggestion("retry"),
       R"({"code":"SERVER_TIMEOUT","message":"slow","retryable":true,"suggestion":"retry"})"},
  };
  // A blank code becomes UNKNOWN and the message is trimmed, so " bad " gives "bad". The wrapped
  // error has no message of its own, and the record shows the outer text.
  for (const Case& c : cases) {
    auto record = BuildErrorRecord(c.err);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(jv::Write(*record, kNoHTMLEscape), c.want) << c.name;
  }
  // No error gives no record, not an empty one.
  EXPECT_FALSE(BuildErrorRecord(nullptr));
}

TEST(ErrorEnvelope, MetadataOfTheResultWins) {
  auto err = product::errors::NewClientError("AUTH_EXPIRED", "expired")->WithLogID("L-err");
  jv::Object meta;
  // The log ID goes from the error into meta, not into the error record, and it gives way to a
  // logid the result already has: L-err here, L-result below.
  EXPECT_EQ(
      jv::Write(BuildErrorEnvelope(err, meta), kNoHTMLEscape),
      R"({"data":null,"error":{"code":"AUTH_EXPIRED","message":"expired","retryable":false},"meta":{"logid":"L-err"}})");
  meta.set("logid", "L-result");
  EXPECT_EQ(jv::Write(*BuildErrorEnvelope(err, meta).find("meta"), kNoHTMLEscape),
            R"({"logid":"L-result"})");
}

TEST(RenderError, FormatsInTheCommandsFormatWithoutHooks) {
  auto err = errors::New(errors::CategoryInput, "PARAM_REQUIRED", "missing required parameter --a");
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"json",
       "{\n  \"data\": null,\n  \"error\": {\n    \"code\": \"PARAM_REQUIRED\",\n    \"message\": "
       "\"missing required parameter --a\",\n    \"retryable\": false\n  },\n  \"meta\": {\n    "
       "\"tool\": \"t\"\n  }\n}"},
      {"ndjson",
       "{\"data\":null,\"error\":{\"code\":\"PARAM_REQUIRED\",\"message\":\"missing required "
       "parameter --a\",\"retryable\":false},\"meta\":{\"tool\":\"t\"}}\n"},
  };
  for (const Case& c : cases) {
    // The select flag is there to prove that hooks are skipped: applied to the envelope, which has
    // no field id, it would leave {}.
    CommandRun run(json(R"({"id":1})"),
                   {{"format", jv::Value(c.format)}, {"select", jv::Value("id")}});
    run.ctx.Result->Metadata.set("tool", "t");
    auto bytes = integrations::formatting::DefaultProcessor()->RenderError(&run.ctx, err);
    ASSERT_TRUE(bytes.ok()) << c.format;
    EXPECT_EQ(*bytes, c.want) << c.format;
    EXPECT_EQ(run.out.str(), "") << "RenderError writes nothing";
  }
  Processor bare;
  auto compact_bytes = bare.RenderError(nullptr, errors::Plain("a<b"));
  EXPECT_EQ(
      *compact_bytes,
      R"({"data":null,"error":{"code":"UNKNOWN","message":"a\u003cb","retryable":false},"meta":{}})");
  EXPECT_EQ(*bare.RenderError(nullptr, nullptr), "");
}

class RecordingHook final : public OutputHook {
 public:
  explicit RecordingHook(std::vector<std::string>* log, bool fail = false)
      : log_(log), fail_(fail) {}
  std::string Name() const override { return "recording"; }
  // Reading ctx.Options->Mode relies on the options being set before hooks run. The log entry
  // comes before the failure check, so a failing hook is recorded too.
  Result<Data> Process(const Context& ctx, Data /*value*/) override {
    log_->push_back("hook saw mode " + ctx.Options->Mode);
    if (fail_) return errors::Plain("hook failed");
    return Data(jv::Value("replaced"));
  }

 private:
  std::vector<std::string>* log_;
  bool fail_;
};

TEST(Processor, OrderSilentModeAndFailures) {
  std::vector<std::string> log;
  Processor p = *formatter::DefaultProcessor();
  // At the front, the hook runs before the default ones. The null hook added at the back must be
  // skipped.
  p.Hooks.insert(p.Hooks.begin(), std::make_shared<RecordingHook>(&log));
  p.Hooks.push_back(nullptr);

  CommandRun silent(json("[1]"));
  // Silent mode suppresses the printing, not the hooks: the data is replaced and out stays empty.
  silent.input.IOMode = router::kIOModeSilent;
  ASSERT_EQ(silent.process(p), nullptr);
  EXPECT_EQ(compact(silent.ctx.Result->Data), R"("replaced")");
  EXPECT_EQ(silent.out.str(), "");
  EXPECT_EQ(log, std::vector<std::string>{"hook saw mode json"});

  // The copy has its own hook list, so replacing its first entry leaves p as it was for the last
  // case.
  Processor failing = p;
  failing.Hooks[0] = std::make_shared<RecordingHook>(&log, true);
  CommandRun failed(json("[1]"));
  auto err = failed.process(failing);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "hook failed");
  EXPECT_EQ(compact(failed.ctx.Result->Data), "[1]");
  EXPECT_EQ(failed.out.str(), "");

  CommandRun unsupported(json("[1]"), {{"format", jv::Value("xml")}});
  err = unsupported.process(*formatter::DefaultProcessor());
  // The formatter's failure comes back as a framework error of the internal category, with the
  // formatter's text kept as its message.
  auto cli = errors::As(err);
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->Code, "INTERNAL");
  EXPECT_EQ(cli->Category, errors::CategoryInternal);
  EXPECT_EQ(cli->Message,
            "unsupported format \"xml\" (framework standard handles json/ndjson only)");

  // No result: nothing happens.
  CommandRun none(json("1"));
  none.ctx.Result = nullptr;
  EXPECT_EQ(none.process(p), nullptr);
  EXPECT_EQ(none.out.str(), "");
}

TEST(Stdio, FinalLineFeed) {
  formatter::Stdio stdio;
  // A line feed is added when the text lacks one; empty output stays empty, so a command with
  // nothing to print gives no blank line.
  for (auto [bytes, want] : {std::pair{"x", "x\n"}, {"x\n", "x\n"}, {"", ""}}) {
    CommandRun run(json("1"));
    ASSERT_EQ(stdio.Write(run.ctx, bytes), nullptr);
    EXPECT_EQ(run.out.str(), want);
  }
  Context none;
  EXPECT_EQ(stdio.Write(none, "x"), nullptr);
}

TEST(OptionsFromContext, ReadsFlags) {
  CommandRun run(json("1"), {{"format", jv::Value(" Table ")},
                             {"select", jv::Value(" a, b.c ,,")},
                             {"verbose", jv::Value(true)}});
  // Format and select are trimmed, but Table keeps its case. The list " a, b.c ,," splits at
  // commas into a and b.c, with the blank parts dropped.
  FormatOptions o = optionsFromContext(&run.ctx);
  EXPECT_EQ(o.Mode, "Table");
  EXPECT_EQ(o.Select, (std::vector<std::string>{"a", "b.c"}));
  EXPECT_TRUE(o.Verbose);
  EXPECT_FALSE(o.Envelope);
  EXPECT_EQ(optionsFromContext(nullptr).Mode, "json");
}

// Bad results: what has no JSON form fails the command with an internal error and prints
// nothing; invalid UTF-8, huge and deep results print; the next command's output is intact.
TEST(Processor, BadResultsFailCleanlyOrPrint) {
  testing::RunWithLargeStack([] {
    jv::Value deep = jv::Value(jv::Array{});
    // Wraps the empty list 20000 times, by moves so that the growing value is not copied. It must
    // stay inside this lambda, since destroying it may need the large stack too.
    for (int i = 0; i < 20000; ++i) {
      jv::Array outer;
      outer.push_back(std::move(deep));
      deep = jv::Value(std::move(outer));
    }
    jv::Object deep_holder;
    deep_holder.set("deep", std::move(deep));
    struct Case {
      const char* name;
      Data data;
      const char* format;
    } failures[] = {
        {"NaN json", executor::Float{std::nan(""), false}, "json"},
        {"infinity table with envelope", executor::Float{INFINITY, false}, "table"},
        {"invalid number ndjson", jv::Value(jv::Array{jv::Value(jv::Number{"1e"})}), "json"},
        {"too deep", jv::Value(std::move(deep_holder)), "json"},
        {"invalid raw JSON ndjson", executor::RawJSON{"[1,"}, "ndjson"},
    };
    // Not const, because each value is moved into its command. With the envelope on, the bad value
    // sits one level down in the output, so an encoder that printed as it went would leave a
    // partial envelope in out.
    for (Case& c : failures) {
      CommandRun run(std::move(c.data),
                     {{"format", jv::Value(c.format)}, {"envelope", jv::Value(true)}});
      auto err = run.process(*integrations::formatting::DefaultProcessor());
      auto cli = errors::As(err);
      ASSERT_TRUE(cli) << c.name;
      EXPECT_EQ(cli->Code, "INTERNAL") << c.name;
      EXPECT_EQ(run.out.str(), "") << c.name;
    }

    jv::Array rows;
    for (int i = 0; i < 50000; ++i) {
      jv::Object row;
      row.set("id", jv::Value::Int(i));
      // Even rows end in two bytes that do not form valid UTF-8. 0xff cannot occur in valid UTF-8,
      // so the search below would find it if the bytes were copied through.
      row.set("name", jv::Value(i % 2 ? std::string("ok") : std::string("bad\xff\xc3")));
      rows.emplace_back(std::move(row));
    }
    for (const char* format : {"json", "ndjson", "table"}) {
      CommandRun run(jv::Value(rows), {{"format", jv::Value(format)}});
      ASSERT_EQ(run.process(*integrations::formatting::DefaultProcessor()), nullptr) << format;
      std::string out = run.out.str();
      EXPECT_EQ(out.find("\xff"), std::string::npos) << format;
      EXPECT_NE(out.find("49999"), std::string::npos) << format;
    }
  });
}

}  // namespace
}  // namespace vossel::framework::output

namespace vossel::framework::output {
namespace {

TEST(Processor, TableThroughTheProductsProcessor) {
  std::ostringstream hints;
  auto processor = integrations::formatting::DefaultProcessor();
  auto view = integrations::formatting::DefaultTableView();
  // Sends the table's notes to a stream the test can read, and is set before the view goes into
  // the composite formatter. hints is declared before the processor and the view, so it outlives
  // both.
  view.Stderr = &hints;
  // Replacing the formatter alone keeps the default hooks and writer, so the select flag still
  // works.
  processor->Formatter =
      integrations::formatting::NewComposite(std::make_shared<formatter::Standard>(), view);
  // The selector runs first: unknown paths leave empty objects, and the table shows nothing.
  CommandRun projected(json(R"([{"id":1},{"id":2}])"),
                       {{"format", jv::Value("table")}, {"select", jv::Value("nope")}});
  ASSERT_EQ(projected.process(*processor), nullptr);
  EXPECT_EQ(projected.out.str(), "");
  EXPECT_EQ(hints.str(), "");
  // A scalar line already ends with a line feed; the writer adds none.
  CommandRun scalar(json("42"), {{"format", jv::Value("table")}});
  ASSERT_EQ(scalar.process(*processor), nullptr);
  EXPECT_EQ(scalar.out.str(), "42\n");
}

}  // namespace
}  // namespace vossel::framework::output
