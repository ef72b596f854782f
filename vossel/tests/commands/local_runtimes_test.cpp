// The pieces of the CLI-API, batch and attachment shortcut commands that need no server: the
// strict related-context reading, link host replacement, ID keys, NDJSON records, the headers
// a download part may carry, and the batch workers over a fake tool caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/cliapiclient/records.hpp"
#include "product/commands/attachment_shortcut.hpp"
#include "product/commands/batch.hpp"
#include "product/commands/cliapi.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/errors/errors.hpp"
#include "product/session/session.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace pe = product::errors;
namespace reg = framework::registry;

// Without indentation or HTML escaping the output is one line of literal JSON, so expected values
// in the tests can be compared as plain strings.
std::string compact(const jv::Value& v) {
  return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""});
}

// A case holds one flag value, or an array for a repeated flag. The two trailing-value cases
// differ: a trailing {} is reported as multiple JSON values, while a trailing item fails on its
// first key, "type". In the last case the faulty item is the third overall but the second in its
// own text, so the error says index 1, not 2.
TEST(RelatedContext, ReadsStrictlyChecksAndTrims) {
  struct Case {
    const char* name;
    jv::Value input;
    const char* sent;   // the request's related_context, or empty for an error
    const char* error;  // the error text after "invalid --related-context: "
  } cases[] = {
      {"trimmed project", jv::Value("{\"type\":1,\"project\":{\"project_key\":\" P \"}}"),
       "[{\"type\":1,\"project\":{\"project_key\":\"P\"}}]", ""},
      {"repeated flag keeps order",
       jv::Value(
           jv::Array{jv::Value("[{\"type\":1,\"project\":{\"project_key\":\"A\"}},{\"type\":5,"
                               "\"measure_chart\":{\"project_key\":\"B\",\"chart_id\":\"c\"}}]"),
                     jv::Value("{\"type\":4,\"view\":{\"project_key\":\"C\",\"view_id\":\"v\"}}")}),
       "[{\"type\":1,\"project\":{\"project_key\":\"A\"}},{\"type\":5,\"measure_chart\":{"
       "\"project_key\":\"B\",\"chart_id\":\"c\"}},{\"type\":4,\"view\":{\"project_key\":\"C\","
       "\"view_id\":\"v\"}}]",
       ""},
      {"blank text", jv::Value("   "), "", ""},
      {"mismatched payload", jv::Value("{\"type\":3,\"project\":{\"project_key\":\"P\"}}"), "",
       "related_context[0]: type WorkItem requires work_item payload"},
      {"two payloads",
       jv::Value("{\"type\":1,\"project\":{\"project_key\":\"P\"},\"view\":{\"project_key\":\"P\","
                 "\"view_id\":\"v\"}}"),
       "", "related_context[0]: exactly one context payload is required, got 2"},
      {"unknown nested key", jv::Value("{\"type\":1,\"project\":{\"project_key\":\"P\",\"x\":1}}"),
       "", "json: unknown field \"x\""},
      {"trailing empty object", jv::Value("{\"type\":1,\"project\":{\"project_key\":\"P\"}} {}"),
       "", "multiple JSON values are not allowed"},
      {"trailing item names its first key",
       jv::Value("{\"type\":1,\"project\":{\"project_key\":\"P\"}}{\"type\":1,\"project\":{"
                 "\"project_key\":\"Q\"}}"),
       "", "json: unknown field \"type\""},
      {"type 2 is reserved", jv::Value("{\"type\":2,\"project\":{\"project_key\":\"P\"}}"), "",
       "related_context[0]: unsupported context type 2"},
      {"view key optional",
       jv::Value("{\"type\":4,\"view\":{\"project_key\":\"P\",\"view_id\":\" \"}}"), "",
       "related_context[0]: view_id is required"},
      {"index counts within its text",
       jv::Value(jv::Array{jv::Value("{\"type\":1,\"project\":{\"project_key\":\"P\"}}"),
                           jv::Value("[{\"type\":1,\"project\":{\"project_key\":\"P\"}},{\"type\":"
                                     "3,\"work_item\":{\"project_key\":\"P\",\"work_item_type_"
                                     "key\":\"s\"}}]")}),
       "", "related_context[1]: work_item_id is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::executor::Values values;
    // The padding lets the success branch check that the query is trimmed too.
    values["query"] = jv::Value(" q ");
    values["related-context"] = c.input;
    auto request = buildCreateLinkRequest(values);
    // An empty error text marks a case that must succeed. A failing case ends with continue,
    // because its request holds no value to read.
    if (*c.error) {
      ASSERT_FALSE(request);
      // The cast gives null when the outermost error is not a VosselError, so a product error
      // hidden inside a wrapper would fail the next assertion.
      auto err = std::dynamic_pointer_cast<const pe::VosselError>(request.error());
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Code, pe::CodeClientInvalidRelatedContext);
      EXPECT_EQ(err->Message, std::string("invalid --related-context: ") + c.error);
      continue;
    }
    ASSERT_TRUE(request) << request.error()->Error();
    EXPECT_EQ(request->user_query, "q");
    jv::Value body = cliapiclient::ToJson(*request);
    const jv::Value* sent = body.find("related_context");
    // A missing key reads as "" here. Any JSON value writes at least one character, so the
    // blank-text case passes only when related_context is left out of the body, not when it is
    // sent as an empty array.
    EXPECT_EQ(sent ? compact(*sent) : "", c.sent);
  }
  // No related context is set, so the failure can come from the query alone: whitespace counts as
  // no value.
  framework::executor::Values blank;
  blank["query"] = jv::Value("  ");
  auto err = buildCreateLinkRequest(blank);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error()->Error(), "invalid --query: value is required");
}

TEST(HandoffLink, TakesTheActiveLoginHost) {
  struct Case {
    const char* session_host;
    const char* mcp_host;
    const char* link;
    const char* result;  // or the error text
  } cases[] = {
      {"127.0.0.1:8443", "", "https://other.example:1/p/q?x=1#f",
       "https://127.0.0.1:8443/p/q?x=1#f"},
      {" https://team.example.com/some/path ", "", "http://a/b", "http://team.example.com/b"},
      {"", "mcp.example.com", "https://a/b", "https://mcp.example.com/b"},
      {"h.example.com", "", "a/b", "URL must be absolute"},
      {"user@h.example.com", "", "https://a/b", "active login host is invalid"},
      {"h.example.com/path", "", "https://a/b", "active login host is invalid"},
      {"", "", "https://a/b", "active login host is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    framework::pipeline::PipelineContext pc;
    // A key is set just for non-empty text, so an empty column means the key is absent from the
    // config rather than present with an empty string.
    if (*c.session_host) pc.OutputConfig[session::kSessionHost] = std::string(c.session_host);
    if (*c.mcp_host) pc.OutputConfig[kKeyHost] = std::string(c.mcp_host);
    auto host = activeLoginHost(pc);
    // Either step may produce the expected error. An unusable host ends the case here, since there
    // is nothing to put into the link; a relative link fails later, in replaceLinkHost.
    if (!host) {
      EXPECT_EQ(host.error()->Error(), c.result);
      continue;
    }
    auto link = replaceLinkHost(c.link, *host);
    EXPECT_EQ(link ? *link : link.error()->Error(), c.result);
  }
}

// The key is the digits without trailing zeros, then "e" and the adjusted exponent. For "1230e-1"
// the digits shrink to 123 and the exponent rises from -1 to 0, giving "123e0"; "1.23e2" gets
// there by moving two decimals into the exponent. Zero has the single key "0", whatever its sign
// or decimals. The last two rows need exponents too large for a signed 64-bit integer, and the
// final one also carries: 10e99...9 becomes 1e100...0.
TEST(BatchIds, CanonicalKeysJoinSpellingsOfOneNumber) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {{"123", "123e0"},
               {"123.0", "123e0"},
               {"1.23e2", "123e0"},
               {"1230e-1", "123e0"},
               {"-500", "-5e2"},
               {"-0", "0"},
               {"0.000", "0"},
               {"12E+3", "12e3"},
               {"1e99999999999999999999", "1e99999999999999999999"},
               {"10e99999999999999999999", "1e100000000000000000000"}};
  for (const Case& c : cases) EXPECT_EQ(canonicalIntegerKey(c.text), c.key) << c.text;
}

// The bare 7 among the results is dropped because it is not an object, so three records remain:
// one result, one error and the summary wrapped under its own key.
TEST(BatchNDJSON, RecordsAreResultsThenErrorsThenTheSummary) {
  auto value =
      jv::Parse("{\"results\":[{\"id\":1},7],\"errors\":[{\"id\":2}],\"summary\":{\"total\":2}}");
  auto records = reshapeBatchForNDJSON(*value);
  ASSERT_TRUE(records);
  EXPECT_EQ(compact(jv::Value(*records)), "[{\"id\":1},{\"id\":2},{\"summary\":{\"total\":2}}]");
  // An object with results but no errors is not taken for a batch answer, so nothing is returned
  // and the caller can tell this from an empty list of records.
  EXPECT_FALSE(reshapeBatchForNDJSON(*jv::Parse("{\"results\":[]}")));
  // Both keys are present here, so it counts as a batch answer. A results value that is not an
  // array adds no records, and without a summary no summary record is made.
  EXPECT_EQ(compact(jv::Value(*reshapeBatchForNDJSON(*jv::Parse("{\"results\":1,\"errors\":[]}")))),
            "[]");
}

// Scheme, host and port must all match the service. A different host, port 8443 or plain http each
// leaves the headers empty, while an upper-case host or an explicit :443 is still the same origin.
TEST(AttachmentDownload, ProfileHeadersGoOnlyToTheServiceOrigin) {
  struct Case {
    const char* url;
    const char* headers;  // the headers sent, as "name=value;"
  } cases[] = {
      {"https://storage.example.net/f", ""},
      {"https://svc.example.com:8443/f", ""},
      {"http://svc.example.com/f", ""},
      {"https://SVC.example.com/files/1", "X-Tenant=t1;"},
      {"https://svc.example.com:443/f", "X-Tenant=t1;"},
  };
  framework::pipeline::PipelineContext pc;
  pc.OutputConfig[kKeyHost] = std::string("svc.example.com");
  pc.OutputConfig[kKeyAccessTokenHeader] = std::string("X-Access-Token");
  // Even the matching origin gets just X-Tenant. The two credential headers are held back, and
  // their lower-case spelling shows that names are matched without regard to case, also against
  // the configured X-Access-Token.
  pc.OutputConfig[kKeyHeaders] =
      HeaderValues{{"authorization", "Bearer t"}, {"x-access-token", "t"}, {"X-Tenant", "t1"}};
  for (const Case& c : cases) {
    std::string sent;
    for (const auto& [name, value] : downloadPartHeaders(pc, c.url))
      sent += name + "=" + value + ";";
    EXPECT_EQ(sent, c.headers) << c.url;
  }
}

// A shortcut is added per command it builds on: without prepare-upload the group still gets
// +download but no +upload. A group that already has +batch-get does not get a second one.
TEST(ShortcutTrees, CommandsJoinOnlyGroupsThatHaveTheCommandTheyCompose) {
  // Groups use the default empty handler; leaves pass a tool name, which the injected commands are
  // later checked for.
  auto node = [](const char* name, const char* handler = "") {
    auto n = std::make_shared<reg::CommandNode>();
    n->Name = name;
    n->HandlerRef = handler;
    return n;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::vector<const char*>>> groups;
    const char* children;  // the children of every group after the injection, "g: a b; ..."
  } cases[] = {
      {"all present",
       {{"attachment", {"prepare-upload", "prepare-download"}}, {"workitem", {"get"}}},
       "attachment: prepare-upload prepare-download +upload +download; workitem: get +batch-get; "},
      {"no prepare-upload",
       {{"attachment", {"prepare-download"}}},
       "attachment: prepare-download +download; "},
      {"no get", {{"workitem", {"create"}}}, "workitem: create; "},
      {"already there", {{"workitem", {"get", "+batch-get"}}}, "workitem: get +batch-get; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<reg::NodePtr> groups;
    for (const auto& [name, children] : c.groups) {
      auto g = node(name);
      for (const char* child : children) {
        auto leaf = node(child, "tool_of_child");
        // The handler and this tag give the leaf something to hand on, so the checks at the end
        // can tell whether a shortcut took over both from the command it composes.
        leaf->Meta.Tags[dynamic::kTagParamTypes] = "{\"project-key\":\"string\"}";
        g->Children.push_back(leaf);
      }
      groups.push_back(g);
    }
    // Both injections work on the same groups and change them in place through the shared node
    // pointers, so one pass over the children afterwards shows their combined effect and order.
    injectAttachmentCommands(groups);
    injectBatchCommands(groups);
    std::string seen;
    for (const auto& g : groups) {
      seen += g->Name + ":";
      for (const auto& child : g->Children) seen += " " + child->Name;
      seen += "; ";
    }
    EXPECT_EQ(seen, c.children);
    // Names with a leading "+" are the shortcuts. One that was in the tree beforehand passes as
    // well, since it was built as a leaf with the same handler and tag.
    for (const auto& g : groups)
      for (const auto& child : g->Children)
        if (child->Name.starts_with("+")) {
          EXPECT_EQ(child->HandlerRef, "tool_of_child");
          EXPECT_EQ(child->Tag(dynamic::kTagParamTypes), "{\"project-key\":\"string\"}");
        }
  }
}

// ---- the CLI-API runtime over a fake client ----

class FakeLinkAPI final : public cliCommandAPI {
 public:
  // Returned unchanged by CreateLink. Left as nullopt it stands for a call that succeeded but
  // brought no answer, which is different from a failed call.
  std::optional<cliapiclient::CreateLinkResponse> link;
  fe::Result<std::optional<cliapiclient::CreateLinkResponse>> CreateLink(
      const net::ContextPtr&, const cliapiclient::CreateLinkRequest&) override {
    return link;
  }
  // The result is a success holding an empty optional, so the runtime has to detect the missing
  // answer itself.
  fe::Result<std::optional<cliapiclient::PreferenceUpdateResult>> UpdatePreference(
      const net::ContextPtr&, const std::string&) override {
    return std::optional<cliapiclient::PreferenceUpdateResult>();
  }
};

TEST(CLIAPIRuntime, ServiceAnswersThatCannotBeUsedAreErrors) {
  // Sets just availability and URL. The rejected case therefore carries no reason code, and its
  // message falls back to UNKNOWN.
  auto reply = [](const char* url, bool available = true) {
    cliapiclient::CreateLinkResponse r;
    r.available = available;
    r.url = url;
    return std::optional<cliapiclient::CreateLinkResponse>(r);
  };
  struct Case {
    const char* name;
    const char* handler;
    std::optional<cliapiclient::CreateLinkResponse> link;
    const char* code;
    const char* message;
  } cases[] = {
      {"no answer", kHandlerCreateLink, std::nullopt, pe::CodeHandoffAPIInvalidResponse,
       "handoff API returned an empty response"},
      {"blank url", kHandlerCreateLink, reply("  "), pe::CodeHandoffAPIInvalidResponse,
       "handoff API returned no URL"},
      {"relative url", kHandlerCreateLink, reply("links/abc"), pe::CodeHandoffAPIInvalidResponse,
       "handoff API returned an invalid URL: URL must be absolute"},
      {"rejected without a code", kHandlerCreateLink, reply("", false), pe::CodeHandoffRejected,
       "AI handoff was rejected: UNKNOWN"},
      {"empty preference answer", "vossel.local.preference.handoff.ask", std::nullopt,
       pe::CodeHandoffAPIInvalidResponse, "preference API returned an empty response"},
      {"unknown handler", "vossel.local.preference.handoff.sometimes", std::nullopt,
       pe::CodeClientMisconfigured, "unknown CLI API command handler"},
  };
  // All cases get the same flags and login host, so the handler name and the fake answer alone
  // decide the outcome. The blank URL is two spaces and still counts as no URL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = std::make_shared<reg::CommandNode>();
    node->HandlerRef = c.handler;
    framework::router::ParsedCommand parsed;
    parsed.Node = node;
    parsed.FullPath = {"ai-handoff", "create-link"};
    parsed.Flags["query"] = jv::Value("q");
    framework::pipeline::PipelineContext pc;
    pc.Parsed = &parsed;
    pc.OutputConfig[session::kSessionHost] = std::string("svc.example.com");
    auto api = std::make_shared<FakeLinkAPI>();
    api->link = c.link;
    CLIAPIRuntime runtime;
    // The lambda holds its own shared pointer to the fake, so the client stays alive for as long
    // as the runtime can ask for it.
    runtime.ClientFactory = [api](const framework::pipeline::PipelineContext&) { return api; };
    // The cache of a rejected link is cleared through a provider that holds nothing.
    runtime.ConfigProviderFactory = [](const framework::pipeline::PipelineContext&) {
      return std::make_shared<cache::CLIConfigProvider>();
    };
    auto err = std::dynamic_pointer_cast<const pe::VosselError>(
        runtime.Execute(framework::context::Context::Background(), &pc));
    // Null means either that Execute succeeded or that it returned an error of another type; both
    // fail the case before the fields are read.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Code, c.code);
    EXPECT_EQ(err->Message, c.message);
  }
}

// ---- batch workers over a fake tool caller ----

class FakeCaller final : public attachment::MCPClient {
 public:
  fe::Result<attachment::MCPResponsePtr> CallTool(const net::ContextPtr&, const std::string&,
                                                  const jv::Object& args) const override {
    // Counted before any early return, so failed calls are included in the total.
    ++calls_;
    std::string id = compact(*args.find("work_item_id"));
    // This return comes before the running count and the sleep, so the failure is reported quickly
    // and leaves running_ balanced.
    if (id == "13")
      return ErrorPtr(
          pe::NewServerError(pe::CodeServerHTTPError, "unauthorized")->WithHTTPStatus(401));
    int now = ++running_;
    int seen = max_;
    // Raises max_ to this call's count unless another thread has stored as much already. A failed
    // exchange reloads seen: with now = 3 and seen = 1, if another worker stores 2 first, the loop
    // sees 2, tries again and stores 3.
    while (now > seen && !max_.compare_exchange_weak(seen, now)) {
    }
    // Holds the call open so that workers overlap. Without the pause each call could finish before
    // the next begins, and the lower bound on max_ would not be reached reliably.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --running_;
    if (id == "2")
      return fe::Wrap("transport broke", pe::NewServerError(pe::CodeServerTimeout, "x"));
    auto r = std::make_shared<attachment::MCPResponse>();
    r->Data = jv::Value(id);
    return attachment::MCPResponsePtr(r);
  }
  // Atomic because worker threads share the one fake, and mutable because CallTool is const.
  mutable std::atomic<int> running_{0}, max_{0}, calls_{0};
};

struct BatchRun {
  ErrorPtr err;
  std::string data;
};

// Runs the step on a +batch-get node built by hand. The ids arrive as one comma-separated text
// inside an array, the plural flag work-item-ids feeding the per-item argument work_item_id. The
// parameter is typed as an integer, which is why ids show up as bare numbers in calls and errors.
BatchRun run_batch(FakeCaller& caller, const std::string& ids) {
  auto node = std::make_shared<reg::CommandNode>();
  node->Name = "+batch-get";
  node->HandlerRef = "get_workitem_brief";
  node->Meta.Tags[dynamic::kTagBatch] = "1";
  node->Meta.Tags[kTagBatchPerItem] = "work_item_id";
  node->Meta.Tags[dynamic::kTagParamTypes] = "{\"work-item-id\":\"integer\"}";
  framework::router::ParsedCommand parsed;
  parsed.Node = node;
  parsed.FullPath = {"workitem", "+batch-get"};
  parsed.Flags["work-item-ids"] = jv::Array{jv::Value(ids)};
  parsed.ExplicitFlags = parsed.Flags;
  framework::pipeline::PipelineContext pc;
  pc.Parsed = &parsed;
  BatchExecutorStep step;
  // The no-op deleter matters: the caller lives on the test's stack, so the shared pointer must
  // not delete it, and the test must keep it alive until Execute returns.
  step.ClientFactory = [&caller](const framework::pipeline::PipelineContext&) {
    return std::shared_ptr<attachment::MCPClient>(&caller, [](auto*) {});
  };
  BatchRun out;
  out.err = step.Execute(framework::context::Context::Background(), &pc);
  // When the step leaves no result, data stays empty, which the authorization test relies on.
  if (pc.Result) out.data = compact(*framework::executor::GenericIf(pc.Result->Data));
  return out;
}

TEST(BatchWorkers, AtMostThreeCallsRunAtOnceAndErrorsStayPerId) {
  FakeCaller caller;
  std::string ids;
  // The text ends with a comma. The empty piece after it is no id, as the expected total of 12
  // confirms.
  for (int i = 1; i <= 12; ++i) ids += std::to_string(i) + ",";
  BatchRun run = run_batch(caller, ids);
  ASSERT_EQ(run.err, nullptr);
  EXPECT_EQ(caller.calls_, 12);
  EXPECT_LE(caller.max_, 3);
  // The upper bound is the rule being tested; this lower bound proves that calls did run in
  // parallel, since a purely serial run would also satisfy the other check.
  EXPECT_GE(caller.max_, 2);
  // A wrapped product error is no product error of its own: EXECUTION_ERROR with its text.
  EXPECT_NE(run.data.find("\"errors\":[{\"code\":\"EXECUTION_ERROR\",\"message\":\"transport "
                          "broke\",\"work_item_id\":2}]"),
            std::string::npos)
      << run.data;
  EXPECT_NE(run.data.find("\"summary\":{\"failed\":1,\"succeeded\":11,\"total\":12}"),
            std::string::npos)
      << run.data;
}

TEST(BatchWorkers, AnAuthorizationFailureStopsTheWorkersAndIsTheError) {
  FakeCaller caller;
  std::string ids;
  // Id 13, the one the fake refuses, comes first of 48 ids, so a run that did not stop would make
  // far more calls than the limit checked below.
  for (int i = 13; i <= 60; ++i) ids += std::to_string(i) + ",";
  BatchRun run = run_batch(caller, ids);
  ASSERT_NE(run.err, nullptr);
  // Unlike the failure of id 2 in the test above, which becomes an entry in the errors list, a 401
  // is returned as the error of the whole step and no partial data is kept.
  EXPECT_TRUE(pe::IsUnauthorized(run.err));
  EXPECT_EQ(run.data, "");
  // The first call fails at once; the other workers stop after the call they are in.
  EXPECT_LE(caller.calls_, 6);
}

}  // namespace
}  // namespace vossel::product::commands
