// The MCP client against real HTTPS servers on 127.0.0.1: request bytes and ids, headers and
// credential, the credential redirect guard, answer limits, refresh and repeat after 401, error
// mapping of hostile answers, and the unwrapping of tool results.
#include "product/mcpclient/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::mcpclient {
namespace {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
using testing::RecordedRequest;
using testing::redirect;
using testing::reply;
using testing::StubResponse;
using testing::StubServer;

// The id is always 1, while request ids go up. The calls in the first test below succeed with this
// same answer, so an answer's id does not have to match its request.
constexpr const char* kOk = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})";

// Gives an empty string when the error is not a VosselError, which is how the tests recognise a
// plain error.
std::string code_of(const fe::ErrorPtr& err) {
  auto product = fe::SafeAs<errors::VosselError>(err);
  return product ? product->Code : "";
}

std::string message_of(const fe::ErrorPtr& err) { return fe::SafeMessage(err, ""); }

// The token is captured by copy, so the function stays usable after this parameter is gone.
TokenFunc fixed_token(std::string token) {
  return [token]() -> Result<std::string> { return token; };
}

// Members are built in the order declared and destroyed in reverse, so trust_ is in place before
// server_ starts and until it is gone. A test gets its own fixture, so expected answers and
// recorded requests do not mix between tests.
class McpClientTest : public ::testing::Test {
 protected:
  testing::ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
  StubServer server_;
  net::ContextPtr ctx_ = net::Context::Background();
};

TEST_F(McpClientTest, RequestBodiesAreCompactHtmlEscapedAndCarryConsecutiveIds) {
  server_.expect("POST", "/mcp", reply(200, kOk));
  server_.expect("POST", "/mcp", reply(200, kOk));
  server_.expect("POST", "/mcp", reply(200, kOk));
  Client client = New(server_.url("/mcp"), {WithUserAgent("vossel-cli/1.2.3")});
  // The counter is not tied to one client, so other tests in the same process may have moved it.
  // The test reads where it stands and expects the next three requests to use id, id + 1 and id +
  // 2.
  std::int64_t id = PeekNextRequestID();

  // With null params the request has no "params" member at all, unlike CallTool further down,
  // where null arguments are sent as "arguments":null.
  ASSERT_TRUE(client.Call(ctx_, kMethodToolsList, nullptr));
  jv::Object args;
  // The trailing zero and the twenty digits must reach the server as written, which a double could
  // not keep.
  args.set("zeta", jv::Number{"12345678901234567890.50"});
  args.set("alpha", "<a&b>");
  ASSERT_TRUE(client.CallTool(ctx_, "workitem_get", &args));
  ASSERT_TRUE(client.CallTool(ctx_, "ping", nullptr));

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body,
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})");
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","id":)" + std::to_string(id + 1) +
                              R"(,"method":"tools/call","params":{"arguments":{"alpha":)"
                              R"("\u003ca\u0026b\u003e","zeta":12345678901234567890.50},)"
                              R"("name":"workitem_get"}})");
  EXPECT_EQ(seen[2].body,
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id + 2) +
                R"(,"method":"tools/call","params":{"arguments":null,"name":"ping"}})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "vossel-cli/1.2.3");
  EXPECT_FALSE(seen[0].has_header("Accept"));
  EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST_F(McpClientTest, CredentialAndExtraHeaders) {
  struct Case {
    const char* name;
    std::vector<Option> options;
    std::vector<std::pair<const char*, const char*>> present;  // header, value
    std::vector<const char*> absent;
  };
  // A non-empty token replaces an Authorization given as an extra header, and an empty one leaves
  // it in place. Once an auth header is named the rule is stricter: the token goes there without
  // "Bearer ", and both Authorization and an extra header of that name are dropped, even when the
  // token is empty. Names are given in differing letter case on purpose.
  std::vector<Case> cases = {
      {"bearer token replaces an extra Authorization",
       {WithHeaders({{"authorization", {"Basic old"}}, {"x-tenant", {"t1", "t2"}}}),
        WithToken(fixed_token("tok"))},
       {{"Authorization", "Bearer tok"}, {"X-Tenant", "t1"}},
       {}},
      {"empty token keeps the extra Authorization",
       {WithHeaders({{"Authorization", {"Basic keep"}}}), WithToken(fixed_token(""))},
       {{"Authorization", "Basic keep"}},
       {}},
      {"auth header carries the raw token; extra credentials removed",
       {WithHeaders({{"Authorization", {"Bearer x"}}, {"x-access-token", {"stale"}}}),
        WithAuthHeader("X-Access-Token"), WithToken(fixed_token("raw"))},
       {{"X-Access-Token", "raw"}},
       {"Authorization"}},
      {"auth header with an empty token sends no credential",
       {WithHeaders({{"Authorization", {"Bearer x"}}, {"X-ACCESS-TOKEN", {"stale"}}}),
        WithAuthHeader("x-access-token"), WithToken(fixed_token(""))},
       {},
       {"Authorization", "X-Access-Token"}},
      {"empty user agent keeps the default",
       {WithUserAgent("")},
       {{"User-Agent", "vossel-cli"}},
       {}},
  };
  for (const Case& c : cases) {
    // A server of its own for each case keeps the recorded requests to one, so index 0 is the
    // request under test.
    StubServer server;
    server.expect("POST", "/mcp", reply(200, kOk));
    Client client = New(server.url("/mcp"), c.options);
    auto result = client.Call(ctx_, kMethodToolsList, nullptr);
    ASSERT_TRUE(result) << c.name << ": " << message_of(result.error());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    for (auto [header, value] : c.present) EXPECT_EQ(seen[0].header(header), value) << c.name;
    for (const char* header : c.absent) EXPECT_FALSE(seen[0].has_header(header)) << c.name;
  }
}

TEST_F(McpClientTest, TokenFailureStopsBeforeSending) {
  // The token is fetched before anything is sent, so its failure ends the call with a "get token:
  // " prefix. The empty request list below is the proof that nothing went out.
  Client client =
      New(server_.url("/mcp"),
          {WithToken([]() -> Result<std::string> { return fe::Plain("keychain locked"); })});
  auto result = client.Call(ctx_, kMethodToolsList, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(message_of(result.error()), "get token: keychain locked");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(McpClientTest, CredentialRedirectGuard) {
  StubServer other;
  StubServer plain(StubServer::Scheme::kHttp);
  // Has the same port as the server and a name for the same machine; only the host text differs
  // from 127.0.0.1. The guard must refuse it on the text, without asking what the name resolves
  // to.
  std::string same_host_upper =
      "https://LOCALHOST:" + std::to_string(server_.port()) + "/moved";  // other host name
  struct Case {
    const char* name;
    std::string location;
    bool with_token;
    std::string error;  // empty: the redirect is followed
  };
  // A refusal names scheme, host and port of both sides but no path, so "/steal" and "/moved" do
  // not appear in the messages. The host is repeated as the Location wrote it, LOCALHOST in
  // capitals.
  std::vector<Case> cases = {
      {"same origin followed", server_.url("/moved"), true, ""},
      {"another origin refused", other.url("/steal"), true,
       "http request: credential security: cross-origin redirect from https://127.0.0.1:" +
           std::to_string(server_.port()) +
           " to https://127.0.0.1:" + std::to_string(other.port()) + " rejected"},
      {"same host over http refused", "http://127.0.0.1:" + std::to_string(plain.port()) + "/x",
       true,
       "http request: credential security: cross-origin redirect from https://127.0.0.1:" +
           std::to_string(server_.port()) + " to http://127.0.0.1:" + std::to_string(plain.port()) +
           " rejected"},
      {"another host name refused", same_host_upper, true,
       "http request: credential security: cross-origin redirect from https://127.0.0.1:" +
           std::to_string(server_.port()) +
           " to https://LOCALHOST:" + std::to_string(server_.port()) + " rejected"},
  };
  for (const Case& c : cases) {
    // A 307 keeps the method and the body, so the followed request is again a POST.
    server_.expect("POST", "/mcp", redirect(307, c.location));
    if (c.error.empty()) server_.expect("POST", "/moved", reply(200, kOk));
    Client client = New(server_.url("/mcp"), {WithToken(fixed_token("secret"))});
    auto result = client.Call(ctx_, kMethodToolsList, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << message_of(result.error());
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(message_of(result.error()), c.error) << c.name;
    }
  }
  server_.verify();
  // The refusal must come before the request is sent: neither of the other servers may have seen
  // one, with or without the credential.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(plain.requests().empty());
  // The followed case comes first in the list and makes two requests, /mcp and then /moved, so
  // index 1 is the request after the redirect. Putting another case ahead of it would change that
  // index.
  auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret");  // kept on its own origin
}

TEST_F(McpClientTest, EleventhRequestOfACredentialChainIsNeverSent) {
  // Sets up /hop0 to /hop9, ten answers that each point to the next path. The last one points to
  // /hop10, for which no answer is set up.
  for (int i = 0; i < 10; ++i) {
    server_.expect("POST", "/hop" + std::to_string(i),
                   redirect(307, server_.url("/hop" + std::to_string(i + 1))));
  }
  Client client = New(server_.url("/hop0"), {WithToken(fixed_token("secret"))});
  auto result = client.Call(ctx_, kMethodToolsList, nullptr);
  ASSERT_FALSE(result);
  EXPECT_NE(message_of(result.error()).find("credential security: stopped after 10 redirects"),
            std::string::npos)
      << message_of(result.error());
  // Ten requests were answered with a redirect; the one to /hop10 would be the eleventh and must
  // not show up here.
  EXPECT_EQ(server_.requests().size(), 10u);
}

TEST_F(McpClientTest, RedirectWithoutCredentialIsLeftToTheHttpClient) {
  // Same origin: followed with the body. Another origin: the HTTP client's own rule refuses to
  // send the call's body there (the credential guard is not involved).
  server_.expect("POST", "/mcp", redirect(307, server_.url("/moved")));
  server_.expect("POST", "/moved", reply(200, kOk));
  Client client = New(server_.url("/mcp"));
  EXPECT_TRUE(client.Call(ctx_, kMethodToolsList, nullptr));

  StubServer other;
  // The same client is used again; its first call has already taken the two answers set up above,
  // so this redirect answers the second call.
  server_.expect("POST", "/mcp", redirect(307, other.url("/mcp")));
  auto refused = client.Call(ctx_, kMethodToolsList, nullptr);
  ASSERT_FALSE(refused);
  // The wording shows which rule refused: a refusal by the credential guard would speak of
  // "credential security" instead.
  EXPECT_NE(message_of(refused.error()).find("refusing to send the request body again"),
            std::string::npos)
      << message_of(refused.error());
  other.verify();
}

// Headers of the identity or configuration (a gateway key) once followed a redirect to another
// origin, where only the access-token header was dropped.
TEST_F(McpClientTest, ConfiguredHeadersStayOnTheirOriginAcrossRedirects) {
  StubServer other;
  // After a 302 the POST is repeated as a GET without a body, which is why the next two
  // expectations are GETs. With no body to repeat, the hop to the other origin is followed and not
  // refused as in the 307 test above, so the headers it carries can be checked.
  server_.expect("POST", "/mcp", redirect(302, server_.url("/same")));
  server_.expect("GET", "/same", redirect(302, other.url("/mcp")));
  other.expect("GET", "/mcp", reply(200, kOk));
  Client client = New(server_.url("/mcp"), {WithHeaders({{"x-gateway-key", {"g1"}}})});
  (void)client.Call(ctx_, kMethodToolsList, nullptr);
  auto same = server_.requests();
  // The POST to /mcp and the GET to /same; index 1 is the hop that stays on the origin and must
  // keep the configured header.
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].header("X-Gateway-Key"), "g1");
  auto seen = other.requests();
  // The request does arrive at the other origin, so the missing header means it was removed and
  // not that the redirect was refused.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("X-Gateway-Key"));
  other.verify();
}

TEST_F(McpClientTest, HostileAnswersMapToProductErrors) {
  // A row with both code and message empty expects success. An http_status of 0 means the status
  // is not checked.
  struct Case {
    const char* name;
    const char* method;
    StubResponse response;
    std::string code;     // product error code, or empty for a plain error
    std::string message;  // exact, or the prefix when `prefix_only`
    bool prefix_only;
    int http_status;
  };
  // Both bodies are spaces with the 13 bytes of a small valid answer written over the start, which
  // leaves their length unchanged. Trailing whitespace is valid JSON, so length alone decides:
  // kToolsListLimit bytes are accepted and one more is refused.
  std::string list_exact(kToolsListLimit, ' ');
  std::string list_over(kToolsListLimit + 1, ' ');
  std::string body_at_limit = R"({"result":{}})";
  list_exact.replace(0, body_at_limit.size(), body_at_limit);
  list_over.replace(0, body_at_limit.size(), body_at_limit);
  // Only status 200 counts as success, so a 201 fails although its body is a good answer. An
  // "error" member wins over a "result" beside it, while a null one counts as absent. Answers with
  // wrongly typed members fail as plain decode errors, without a product code.
  std::vector<Case> cases = {
      {"201 is not success", kMethodToolsList, reply(201, kOk), errors::CodeServerHTTPError,
       "server returned error (201)", false, 201},
      {"204 is not success", kMethodToolsList, reply(204), errors::CodeServerHTTPError,
       "server returned error (204)", false, 204},
      {"500", kMethodToolsList, reply(500, "boom"), errors::CodeServerHTTPError,
       "server returned error (500)", false, 500},
      {"error and result", kMethodToolsCall,
       reply(200, R"({"result":{},"error":{"code":-32000,"message":"no such tool"}})"),
       errors::CodeServerCallFailed, "no such tool", false, 0},
      {"empty error message kept", kMethodToolsCall,
       reply(200, R"({"error":{"code":1,"message":""}})"), errors::CodeServerCallFailed, "", false,
       0},
      {"null error is absent", kMethodToolsCall, reply(200, R"({"error":null,"result":1})"), "", "",
       false, 0},
      {"text id is unreadable", kMethodToolsCall, reply(200, R"({"id":"7","result":{}})"), "",
       "decode response: ", true, 0},
      {"fractional error code is unreadable", kMethodToolsCall,
       reply(200, R"({"error":{"code":1.5,"message":"x"}})"), "", "decode response: ", true, 0},
      {"numeric error message is unreadable", kMethodToolsCall,
       reply(200, R"({"error":{"code":1,"message":42}})"), "", "decode response: ", true, 0},
      {"invalid JSON", kMethodToolsCall, reply(200, "{not json"), "", "decode response: ", true, 0},
      {"html instead of JSON", kMethodToolsCall,
       StubResponse{200, "<html>proxy</html>", "text/html", {}}, "", "decode response: ", true, 0},
      {"tool list at its limit", kMethodToolsList, reply(200, list_exact), "", "", false, 0},
      {"tool list one byte over", kMethodToolsList, reply(200, list_over), "",
       "decode response: response exceeds 8388608-byte limit", false, 0},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("POST", "/mcp", c.response);
    Client client = New(server.url("/mcp"));
    auto result = client.Call(ctx_, c.method, nullptr);
    // The code has to be part of this test: the row with an empty server message also has an empty
    // text but must fail, with CodeServerCallFailed.
    if (c.code.empty() && c.message.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << message_of(result.error());
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(code_of(result.error()), c.code) << c.name;
    std::string message = message_of(result.error());
    if (c.prefix_only) {
      // rfind with position 0 looks only at the start, so it gives 0 exactly when the message
      // begins with the prefix. What follows the prefix is left open.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    if (c.http_status) {
      // The status is a member of the product error, so the error is converted first, and the
      // pointer is tested before use.
      auto product = fe::SafeAs<errors::VosselError>(result.error());
      ASSERT_TRUE(product) << c.name;
      EXPECT_EQ(product->HTTPStatus, c.http_status) << c.name;
    }
  }
}

TEST_F(McpClientTest, SlowAnswerPastTheDeadlineIsServerTimeout) {
  // The handler holds its answer for 400 ms and the context below ends after 100 ms, so the
  // deadline passes while the client waits for a server that has already taken the request.
  server_.expect("POST", "/mcp", [](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return reply(200, kOk);
  });
  auto [ctx, cancel] = net::Context::WithTimeout(ctx_, std::chrono::milliseconds(100));
  Client client = New(server_.url("/mcp"));
  auto result = client.Call(ctx, kMethodToolsList, nullptr);
  cancel();
  ASSERT_FALSE(result);
  // A passed deadline gets its own product code and a fixed text, not the "http request: "
  // wrapping that a failed connection gets in the next test.
  EXPECT_EQ(code_of(result.error()), errors::CodeServerTimeout);
  EXPECT_EQ(message_of(result.error()),
            "request timed out, please check your network connection and retry");
}

TEST_F(McpClientTest, NetworkFailureIsHttpRequestError) {
  // The port is declared outside the inner block because the server must be gone before the call.
  // Starting a server finds a usable port, and the end of the block destroys it, which leaves
  // nothing of this test listening there.
  int port = 0;
  {
    StubServer gone;
    port = gone.port();
  }
  Client client = New("https://127.0.0.1:" + std::to_string(port) + "/mcp");
  auto result = client.Call(ctx_, kMethodToolsList, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(message_of(result.error()).rfind("http request: ", 0), 0u)
      << message_of(result.error());
  // A connection failure stays a plain error: it has the "http request: " prefix but no product
  // code.
  EXPECT_EQ(code_of(result.error()), "");
}

TEST_F(McpClientTest, RefreshAndRepeatAfter401) {
  struct Case {
    const char* name;
    bool has_refresh;
    bool refresh_fails;
    int second_status;  // 0: no second request
    std::string code;   // empty: success
    int requests;
  };
  // A 401 leads to at most one refresh and one repeat, so the second row ends after two requests
  // and not in a loop. If the refresh fails there is no repeat, and without a refresh function the
  // 401 is reported as an ordinary HTTP error.
  std::vector<Case> cases = {
      {"refresh then success", true, false, 200, "", 2},
      {"refresh then 401 again", true, false, 401, errors::CodeServerHTTPError, 2},
      {"refresh fails", true, true, 0, errors::CodeAuthExpired, 1},
      {"no refresh function", false, false, 0, errors::CodeServerHTTPError, 1},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("POST", "/mcp", reply(401));
    if (c.second_status) server.expect("POST", "/mcp", reply(c.second_status, kOk));
    // Both lambdas below count through references to these locals, so they must be declared ahead
    // of the client and outlive its call. The token text changes with every fetch: "tok1", then
    // "tok2".
    int tokens = 0, refreshes = 0;
    std::vector<Option> options = {
        WithToken([&]() -> Result<std::string> { return "tok" + std::to_string(++tokens); })};
    if (c.has_refresh) {
      // The outcome is a null error for success. The failure text "refresh token revoked" does not
      // become the message of the product error checked below.
      options.push_back(WithRefreshFunc([&, fails = c.refresh_fails]() -> ErrorPtr {
        ++refreshes;
        return fails ? fe::Plain("refresh token revoked") : nullptr;
      }));
    }
    Client client = New(server.url("/mcp"), options);
    std::int64_t id = PeekNextRequestID();
    auto result = client.Call(ctx_, kMethodToolsList, nullptr);
    // One refresh even when the repeated request is answered with 401 as well.
    EXPECT_EQ(refreshes, c.has_refresh ? 1 : 0) << c.name;
    auto seen = server.requests();
    ASSERT_EQ(static_cast<int>(seen.size()), c.requests) << c.name;
    if (c.code.empty()) {
      EXPECT_TRUE(result) << c.name;
      // "tok2" shows that the token was fetched again after the refresh; reusing the first one
      // would send "tok1".
      EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok2") << c.name;
      // The repeat counts as a new request and takes the next id. The comma ends the pattern so
      // that id 5, for example, is not found inside 57.
      EXPECT_NE(seen[1].body.find("\"id\":" + std::to_string(id + 1) + ","), std::string::npos);
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(code_of(result.error()), c.code) << c.name;
    auto product = fe::SafeAs<errors::VosselError>(result.error());
    if (c.code == errors::CodeAuthExpired) {
      EXPECT_EQ(product->Message, "authentication expired, please log in again");
      EXPECT_EQ(product->Suggestion, "vossel auth login");
      EXPECT_EQ(product->ExitCode, 1);
    } else {
      // Reached both by the case without a refresh function and by the one whose repeated request
      // failed too; in both the last status seen was 401.
      EXPECT_EQ(product->HTTPStatus, 401) << c.name;
    }
  }
}

// Calls UnwrapResponse on result text directly, so it needs neither a server nor the fixture.
TEST(UnwrapResponseTest, ToolResults) {
  struct Case {
    const char* name;
    std::string result;
    std::string data;  // JSON of Data as written compactly, "" for null
    std::string raw;
    std::string log_id;
    std::string error;  // SERVER_CALL_FAILED message, or empty
  };
  // A text starting with "logid:" or "log_id:" gives the log id, trimmed, and is not data; the
  // last one wins. Of the other texts only the first is kept: if it is JSON it becomes Data with
  // Raw empty, otherwise Data is the string and Raw the same text. The image item is passed over
  // although its text is JSON. In the last row the empty text is skipped, so "a", "" and "b" join
  // to "a\nb" with a single line break.
  std::vector<Case> cases = {
      {"empty", "", "", "", "", ""},
      {"null", "null", "", "", "", ""},
      {"object without content", R"({"other":1})", "", "", "", ""},
      {"not an object", R"([1,2])", "", "[1,2]", "", ""},
      {"a text", R"("hello")", "", R"("hello")", "", ""},
      {"log id and JSON data",
       R"({"content":[{"type":"text","text":"logid:   abc-1 "},{"type":"image","text":"{}"},)"
       R"({"type":"text","text":"{\"n\":1.50,\"big\":123456789012345678901}"}]})",
       R"({"big":123456789012345678901,"n":1.50})", "", "abc-1", ""},
      {"later log id wins, first kept text only",
       R"({"content":[{"type":"text","text":"log_id:a"},{"type":"text","text":"plain"},)"
       R"({"type":"text","text":"{}"},{"type":"text","text":"logid:b"}]})",
       R"("plain")", "plain", "b", ""},
      {"prefix letter case as written", R"({"content":[{"type":"text","text":"LOGID:x"}]})",
       R"("LOGID:x")", "LOGID:x", "", ""},
      {"error without texts", R"({"isError":true,"content":[]})", "", "", "",
       "server returned error"},
      {"error texts joined",
       R"({"isError":true,"content":[{"type":"text","text":"a"},{"type":"text","text":""},)"
       R"({"type":"text","text":"b"}]})",
       "", "", "", "a\nb"},
  };
  for (const Case& c : cases) {
    auto response = UnwrapResponse(c.result);
    // Rows that expect an error check only its code and message; there is no response to look at,
    // so the loop moves on.
    if (!c.error.empty()) {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(code_of(response.error()), errors::CodeServerCallFailed) << c.name;
      EXPECT_EQ(message_of(response.error()), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(response) << c.name;
    // A null Data is mapped to "" by hand because writing it would give the text null, and the
    // table uses "" for it.
    EXPECT_EQ(response->Data.is_null() ? "" : jv::Write(response->Data), c.data) << c.name;
    EXPECT_EQ(response->Raw, c.raw) << c.name;
    EXPECT_EQ(response->LogID, c.log_id) << c.name;
  }
}

// A release version is appended after a slash, while "dev" and an empty version give the bare
// name. That name is also the default, which the empty user agent case above expects to be sent.
TEST(UserAgentTest, VersionAndFallback) {
  EXPECT_EQ(UserAgentForVersion("1.0.23"), "vossel-cli/1.0.23");
  EXPECT_EQ(UserAgentForVersion("dev"), "vossel-cli");
  EXPECT_EQ(UserAgentForVersion(""), "vossel-cli");
  EXPECT_EQ(DefaultUserAgent(), "vossel-cli");
}

}  // namespace
}  // namespace vossel::product::mcpclient
