// Automatic pagination at its limits, against a local HTTPS MCP server that answers each page:
// the 200-page limit of both styles, the stop after 3 pages that add no items, a start page
// number, `page_num` 0, and the end of the page-number range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/router/input.hpp"
#include "product/commands/paginate.hpp"
#include "product/commands/runtime.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace {

namespace cmds = vossel::product::commands;
namespace dyn = vossel::product::dynamic;
namespace jv = vossel::framework::jsonvalue;
namespace reg = vossel::framework::registry;
using vossel::testing::RecordedRequest;
using vossel::testing::StubResponse;

// The largest page number the step can hold, and so the one that cannot be incremented.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::string compact(const jv::Value& v) {
  return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""});
}

// One page: `items` entries in `list`, and either a token or `pagination.has_more`.
jv::Object page(int items, const std::string& token, bool has_more) {
  // The arguments select the pagination style: page(1, "t", false) offers a token, page(1, "",
  // true) offers page numbers. Unused markers are left out rather than set to empty or false, and
  // page(0, ...) still carries an empty list.
  jv::Object out;
  jv::Array list;
  for (int i = 0; i < items; ++i) list.emplace_back(std::string("x"));
  out.set("list", std::move(list));
  if (!token.empty()) out.set("next_page_token", token);
  if (has_more) {
    jv::Object pagination;
    pagination.set("has_more", true);
    out.set("pagination", std::move(pagination));
  }
  return out;
}

// The JSON-RPC answer to a tool call carrying `data` as its text content.
StubResponse tool_answer(const RecordedRequest& req, const jv::Object& data) {
  auto body = jv::Parse(req.body);
  jv::Object text;
  text.set("type", "text");
  // The page is JSON inside a JSON string: it is written out first and then placed as text, so the
  // client has to parse it a second time.
  text.set("text", compact(jv::Value(data)));
  jv::Array content;
  content.push_back(std::move(text));
  jv::Object result;
  result.set("content", std::move(content));
  jv::Object reply;
  reply.set("jsonrpc", "2.0");
  // JSON-RPC requires a response to repeat the id of its request; null is used when the request
  // has none or cannot be parsed.
  reply.set("id", body && body->find("id") ? *body->find("id") : jv::Value());
  reply.set("result", std::move(result));
  return vossel::testing::reply(200, compact(jv::Value(std::move(reply))));
}

// The arguments a tool call sent.
jv::Value arguments_of(const RecordedRequest& req) {
  auto body = jv::Parse(req.body);
  // Every lookup passes a missing level on as null, so a request without arguments gives a null
  // value instead of a crash.
  const jv::Value* params = body ? body->find("params") : nullptr;
  const jv::Value* args = params ? params->find("arguments") : nullptr;
  return args ? *args : jv::Value();
}

struct PageRun {
  vossel::framework::errors::ErrorPtr err;
  jv::Value data;
  jv::Object meta;
  std::string notices;
  std::vector<jv::Value> sent;  // the arguments of each page call
};

class PaginateLimits : public ::testing::Test {
 protected:
  // Runs the step on `first` with the flags given; `next` answers the page calls, `calls` of
  // them are expected.
  PageRun paginate(const jv::Object& first, const std::map<std::string, jv::Value>& flags,
                   int calls, std::function<jv::Object(const jv::Value& args)> next) {
    // One expectation is registered per page call, each with its own copy of next. A callback that
    // counts pages must therefore keep its counter outside and capture it by reference, or every
    // copy would start from the same number.
    for (int i = 0; i < calls; ++i)
      server_.expect("POST", "/mcp", [next](const RecordedRequest& req) {
        return tool_answer(req, next(arguments_of(req)));
      });
    auto node = std::make_shared<reg::CommandNode>();
    node->HandlerRef = "list_things";
    node->Meta.Tags[dyn::kTagParamTypes] = "{\"page-num\":\"integer\",\"page-token\":\"string\"}";
    vossel::framework::router::ParsedCommand parsed;
    parsed.Node = node;
    parsed.FullPath = {"thing", "list"};
    parsed.Flags["auto-paginate"] = jv::Value(true);
    // Given flags are entered in all three maps, as if typed by the user; auto-paginate above is
    // set in Flags alone.
    for (const auto& [name, value] : flags) {
      parsed.Flags[name] = value;
      parsed.ExplicitFlags[name] = value;
      parsed.RawFlags[name] = "x";
    }
    std::ostringstream err;
    vossel::framework::router::RawInput input;
    input.Stderr = &err;
    vossel::framework::pipeline::PipelineContext pc;
    pc.Input = &input;
    pc.Parsed = &parsed;
    pc.OutputConfig[cmds::kKeyServerURL] = server_.url("/mcp");
    pc.OutputConfig[cmds::kKeyToken] = std::string("t");
    pc.Result = std::make_shared<vossel::framework::executor::RawResult>();
    // The first page is already in the result when the step starts, so it costs no request. That
    // is why a run to the 200-page limit expects kPageLimit - 1 = 199 calls.
    pc.Result->Data = jv::Value(first);
    PageRun out;
    out.err = cmds::AutoPaginateStep{}.Execute(nullptr, &pc);
    out.data = *vossel::framework::executor::GenericIf(pc.Result->Data);
    out.meta = pc.Result->Metadata;
    out.notices = err.str();
    for (const RecordedRequest& req : server_.requests()) out.sent.push_back(arguments_of(req));
    server_.verify();
    return out;
  }
  // Strings come back without quotes and other values as JSON, so the number 200 and the text
  // "200" look alike here. "<absent>" marks a key that is not set.
  static std::string meta(const PageRun& r, const char* key) {
    const jv::Value* v = r.meta.find(key);
    if (!v) return "<absent>";
    if (const auto* s = v->string_if()) return *s;
    return compact(*v);
  }
  static size_t items(const PageRun& r) {
    const jv::Value* list = r.data.find("list");
    return list && list->array_if() ? list->array_if()->size() : 0;
  }
  // -1 stands for a missing page_num, a value no valid page can have.
  static int64_t page_num_sent(const jv::Value& args) {
    const jv::Value* n = args.find("page_num");
    return n ? cmds::toInt64(*n) : -1;
  }

  // Members are built in this order and destroyed in reverse, so the CA bundle is in place before
  // the server is created and outlasts it. Both live for the whole test, and cases in a loop share
  // them.
  vossel::testing::ScopedCaBundle trust_{vossel::testing::shared_test_pki().ca_file()};
  vossel::testing::StubServer server_;
};

TEST_F(PaginateLimits, TokenStyleStopsAtTheLimitAndNamesTheTokenToContinueWith) {
  // Page one brings tok-1, so the 199 answers carry tok-2 to tok-200. The last request sends
  // tok-199 and gets back tok-200, the token left for the user to continue with.
  int n = 1;
  PageRun r = paginate(page(1, "tok-1", false), {}, cmds::kPageLimit - 1, [&](const jv::Value&) {
    return page(1, "tok-" + std::to_string(++n), false);
  });
  // The streamed text is evaluated only when the assertion fails, so a null err is not
  // dereferenced here.
  ASSERT_EQ(r.err, nullptr) << r.err->Error();
  EXPECT_EQ(meta(r, "pages_merged"), "200");
  EXPECT_EQ(meta(r, "total_items"), "200");
  EXPECT_EQ(meta(r, "truncated"), "true");
  EXPECT_EQ(meta(r, "next_page_token"), "tok-200");
  // After merging, the token is found in the metadata and no longer in the data, where it would
  // look like part of a single page.
  EXPECT_EQ(r.data.find("next_page_token"), nullptr);
  EXPECT_EQ(compact(r.sent.back()), "{\"page_token\":\"tok-199\"}");
  EXPECT_EQ(r.notices,
            "[vossel] auto-paginate reached 200-page limit; merged 200 items across 200 pages.\n"
            "Next page token: tok-200. Re-run with --page-token tok-200 to continue.\n");
}

// The first page has 2 items and three empty ones follow: 4 pages merged, 2 items in total. In the
// token case the same token "t" comes back each time, yet the run goes on until the third empty
// page.
TEST_F(PaginateLimits, ThreePagesThatAddNothingStopTheRun) {
  struct Case {
    const char* name;
    jv::Object first;
    std::function<jv::Object(const jv::Value&)> next;
  } cases[] = {
      {"token style", page(2, "t", false), [](const jv::Value&) { return page(0, "t", false); }},
      {"page numbers", page(2, "", true), [](const jv::Value&) { return page(0, "", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun r = paginate(c.first, {}, 3, c.next);
    ASSERT_EQ(r.err, nullptr) << r.err->Error();
    EXPECT_EQ(meta(r, "pages_merged"), "4");
    EXPECT_EQ(meta(r, "total_items"), "2");
    EXPECT_EQ(meta(r, "stopped_reason"), "consecutive_empty_pages");
    // Stopping on empty pages is not reaching the limit, so the reason is given and the result is
    // not marked as truncated.
    EXPECT_EQ(meta(r, "truncated"), "<absent>");
    EXPECT_EQ(r.notices,
              "[vossel] auto-paginate stopped early after 3 consecutive empty pages; merged 2 "
              "items across 4 pages.\nIf you confirmed there is still data, check the backend "
              "pagination logic or re-run with a smaller page size.\n");
  }
}

TEST_F(PaginateLimits, PageNumbersFromAStartPageToTheLimit) {
  PageRun r = paginate(page(1, "", true), {{"page-num", jv::Value::Int(5)}}, cmds::kPageLimit - 1,
                       [](const jv::Value&) { return page(1, "", true); });
  ASSERT_EQ(r.err, nullptr) << r.err->Error();
  // Asserted before front and back are used, which need a non-empty vector.
  ASSERT_EQ(r.sent.size(), 199u);
  // The preloaded page counts as page 5, so requests begin at 6. After 199 of them the last is 5 +
  // 199 = 204, and 205 is the page to continue from.
  EXPECT_EQ(page_num_sent(r.sent.front()), 6);
  EXPECT_EQ(page_num_sent(r.sent.back()), 204);
  EXPECT_EQ(meta(r, "pages_merged"), "200");
  EXPECT_EQ(meta(r, "truncated"), "true");
  EXPECT_EQ(meta(r, "next_page_num"), "205");
  EXPECT_EQ(items(r), 200u);
  EXPECT_EQ(r.data.find("pagination"), nullptr);
  EXPECT_EQ(r.notices,
            "[vossel] auto-paginate reached 200-page limit; merged 200 items across 200 pages.\n"
            "Re-run with --page-num 205 to continue.\n");
}

TEST_F(PaginateLimits, PageNumbersAtTheEndsOfTheirRange) {
  // Page 0 is no page; the largest page number has no next one.
  struct Case {
    const char* name;
    int64_t start;
    const char* message;
  } refusals[] = {
      {"page 0", 0, "page_num must be a positive integer within the local int range"},
      {"the largest page", kMax, "page_num cannot be incremented within the local int range"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // The first page says there is more, yet no calls are expected: a bad start number is refused
    // before any request is sent.
    PageRun r = paginate(page(1, "", true), {{"page-num", jv::Value::Int(c.start)}}, 0,
                         [](const jv::Value&) { return page(1, "", true); });
    auto product = vossel::framework::errors::SafeAs<vossel::product::errors::VosselError>(r.err);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->Code, "CLIENT_INVALID_PARAM");
    EXPECT_EQ(product->Message, c.message);
  }
  // A run that reaches the largest page number at the limit says the range is exhausted.
  PageRun r = paginate(page(1, "", true), {{"page-num", jv::Value::Int(kMax - 199)}},
                       cmds::kPageLimit - 1, [](const jv::Value&) { return page(1, "", true); });
  ASSERT_EQ(r.err, nullptr) << r.err->Error();
  // Starting at kMax - 199, the 199 further pages end exactly at kMax. The page limit is reached
  // on the same page, but no next number exists, so the range reason replaces next_page_num and
  // the notice offers no command to continue with.
  EXPECT_EQ(page_num_sent(r.sent.back()), kMax);
  EXPECT_EQ(meta(r, "truncated"), "true");
  EXPECT_EQ(meta(r, "stopped_reason"), "page_number_range_exhausted");
  EXPECT_EQ(meta(r, "next_page_num"), "<absent>");
  EXPECT_EQ(r.notices,
            "[vossel] auto-paginate exhausted the local page-number range; merged 200 items "
            "across 200 pages.\n");
}

}  // namespace
