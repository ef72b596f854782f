// The CLI-API client against real HTTPS servers on 127.0.0.1: paths, headers and bodies, the
// attempt loop with injected backoff waits, refresh after 401, envelope decoding and mapping.
#include "product/cliapiclient/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/jsonvalue/writer.hpp"
#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::cliapiclient {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
using testing::RecordedRequest;
using testing::reply;
using testing::StubResponse;
using testing::StubServer;

// Digs the product error out of a framework error pointer so a test can read Code, Message,
// HTTPStatus, ExitCode and Suggestion. The table tests assert that the result is non-null before
// using it, because an error of another type has none of these fields to compare.
std::shared_ptr<const errors::VosselError> product_of(const fe::ErrorPtr& err) {
  return fe::SafeAs<errors::VosselError>(err);
}

// GoogleTest builds a new fixture for each TEST_F, so the recorded waits start empty in every
// test. A test that loops over cases shares one fixture and must clear them itself.
class CliApiTest : public ::testing::Test {
 protected:
  // Records every backoff wait instead of sleeping.
  Config config(const StubServer& server) {
    Config c;
    // The surplus slashes put base URL trimming under test wherever this helper is used: the stub
    // matches on the exact path, so a client that merely joined the two strings would miss the
    // expectation.
    c.BaseURL = server.url("") + "///";
    // Returning null tells the attempt loop that the wait ran its course and the next attempt may
    // start; a non-null error ends the loop. The lambda holds the fixture pointer, so a client
    // built from this Config must not outlive the test.
    c.Wait = [this](const net::ContextPtr&, std::chrono::nanoseconds d) -> fe::ErrorPtr {
      waits_.push_back(d);
      return nullptr;
    };
    return c;
  }
  // Held for the whole test, since the stub servers speak HTTPS with certificates from the shared
  // test PKI.
  testing::ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
  net::ContextPtr ctx_ = net::Context::Background();
  // One entry per backoff in order, so index 0 is the pause between the first and second attempts.
  std::vector<std::chrono::nanoseconds> waits_;
};

TEST_F(CliApiTest, ConfigHeadersAndLogID) {
  StubServer server;
  // The log ID header is padded on purpose: the client trims it to "log-7" and copies it into both
  // the outer config and the nested suggestion.
  server.expect("GET", kPathConfig,
                reply(200,
                      R"({"code":0,"data":{"handoff_suggestion":{"available":true,"mode":"ask",)"
                      R"("limits":{"max_query_bytes":4096,"max_related_context_items":5}}}})",
                      {{"X-Zq-Logid", "  log-7 "}}));
  Config c = config(server);
  // Header names match without regard to case. The caller's lower-case accept loses to the
  // client's own application/json, while x-extra, which the client does not set, passes through.
  c.Headers = {{"accept", {"text/plain"}}, {"x-extra", {"1"}}};
  c.UserAgent = "vossel-cli/2.0";
  // With no AuthHeader configured the token goes out as "Bearer tok" in Authorization; a custom
  // AuthHeader carries the bare token instead, as the link test shows.
  c.Token = []() -> Result<std::string> { return std::string("tok"); };
  auto got = New(c).GetConfig(ctx_);
  ASSERT_TRUE(got) << fe::SafeMessage(got.error(), "");
  EXPECT_TRUE(got->handoff_suggestion.available);
  EXPECT_EQ(got->handoff_suggestion.limits.max_query_bytes, 4096);
  EXPECT_EQ(got->LogID, "log-7");
  EXPECT_EQ(got->handoff_suggestion.LogID, "log-7");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kPathConfig);  // no doubled slash
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("X-Extra"), "1");
  EXPECT_EQ(seen[0].header("User-Agent"), "vossel-cli/2.0");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  // A GET has no body and creates nothing, so neither a content type nor an idempotency key may
  // appear.
  EXPECT_FALSE(seen[0].has_header("Content-Type"));
  EXPECT_FALSE(seen[0].has_header("Idempotency-Key"));
}

TEST_F(CliApiTest, CreateLinkKeepsItsIdempotencyKeyAcrossRefreshAndAuthHeader) {
  StubServer server;
  // The answers are consumed in order: the first attempt gets the 401, the one after the refresh
  // gets the 200.
  server.expect("POST", kPathHandoffLink, reply(401));
  server.expect("POST", kPathHandoffLink,
                reply(200, R"({"available":true,"url":"https://x/y","expires_at":99})"));
  Config c = config(server);
  // A caller-supplied Authorization value must not travel beside the token once the token has its
  // own header, so it is expected to be dropped.
  c.Headers = {{"Authorization", {"Bearer stale"}}};
  c.AuthHeader = "X-Access-Token";
  c.Token = []() -> Result<std::string> { return std::string("raw"); };
  int refreshes = 0;
  c.Refresh = [&]() -> fe::ErrorPtr {
    ++refreshes;
    return nullptr;
  };
  CreateLinkRequest request;
  request.user_query = "why <late>?";
  RelatedContext ctx;
  ctx.type = ContextType::kView;
  // The empty middle field must be left out of the body, which therefore holds only project_key
  // and view_id.
  ctx.view = ViewContext{"P", "", "v1"};
  request.related_context.push_back(ctx);
  auto got = New(c).CreateLink(ctx_, request);
  ASSERT_TRUE(got) << fe::SafeMessage(got.error(), "");
  EXPECT_EQ(got->url, "https://x/y");
  EXPECT_EQ(got->expires_at, 99);
  EXPECT_EQ(refreshes, 1);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Idempotency-Key").size(), 32u);
  // The key has to be made once per call, not once per attempt; otherwise the server could not
  // tell the repeat from a second link request.
  EXPECT_EQ(seen[0].header("Idempotency-Key"), seen[1].header("Idempotency-Key"));
  EXPECT_EQ(seen[1].header("X-Access-Token"), "raw");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"user_query":"why \u003clate\u003e?","related_context":[{"type":4,)"
                          R"("view":{"project_key":"P","view_id":"v1"}}]})");
  // The repeat after a refresh follows at once and does not go through the backoff wait.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(CliApiTest, PreferenceBodyAndDefaultSuccess) {
  StubServer server;
  server.expect("POST", kPathPreference, reply(200, R"({"data":{}})"));
  auto got = New(config(server)).UpdatePreference(ctx_, "auto");
  ASSERT_TRUE(got);
  // The answer has an empty data object, so success here comes from the default and not from a
  // decoded field.
  EXPECT_TRUE(got->success);
  // The payload is itself JSON text inside a JSON string, hence the second layer of escaped
  // quotes.
  EXPECT_EQ(server.requests()[0].body,
            R"({"preferences":[{"type":"handoff_suggestions","payload":"{\"mode\":\"auto\"}"}]})");
}

TEST_F(CliApiTest, AttemptLoop) {
  struct Case {
    const char* name;
    int max_retries;
    // This list is both the script for the server and the expected request count: the client must
    // use up each status and then stop.
    std::vector<int> statuses;
    int status_seen;  // HTTP status of the final error, 0 for success
  };
  // MaxRetries 0 selects the default of three repeats, so four requests; a negative value means no
  // repeats; a positive value is the limit. For {429, 200} with limit 2 the loop stops after two
  // requests and one wait, leaving a repeat unused.
  std::vector<Case> cases = {
      {"default repeats three times", 0, {503, 503, 503, 503}, 503},
      {"negative means one attempt", -1, {503}, 503},
      {"404 is not repeated", 5, {404}, 404},
      {"429 then success", 2, {429, 200}, 0},
      {"500 then 400 stops", 4, {500, 400}, 400},
  };
  for (const Case& c : cases) {
    StubServer server;
    // Each status carries the same valid body, so the error cases also show that a body is not
    // taken as success when the status is bad.
    for (int s : c.statuses) server.expect("GET", kPathConfig, reply(s, R"({"available":true})"));
    Config cfg = config(server);
    cfg.MaxRetries = c.max_retries;
    // The fixture is shared by all rows, and leftovers from the previous row would spoil the wait
    // count.
    waits_.clear();
    auto got = New(cfg).GetAvailability(ctx_);
    EXPECT_EQ(server.requests().size(), c.statuses.size()) << c.name;
    // A wait lies between two attempts and never follows the last one, so {500, 400} gives one
    // wait.
    EXPECT_EQ(waits_.size(), c.statuses.size() - 1) << c.name;
    if (c.status_seen == 0) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_TRUE(got->available);
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    auto product = product_of(got.error());
    ASSERT_TRUE(product) << c.name;
    EXPECT_EQ(product->Code, errors::CodeHandoffAPIHTTPError) << c.name;
    EXPECT_EQ(product->Message, "handoff API returned HTTP " + std::to_string(c.status_seen));
    EXPECT_EQ(product->HTTPStatus, c.status_seen) << c.name;
  }
}

TEST_F(CliApiTest, BackoffDelaysAreJitteredWithinTheirBounds) {
  using std::chrono::milliseconds;
  StubServer server;
  for (int i = 0; i < 4; ++i) server.expect("GET", kPathConfig, reply(502));
  (void)New(config(server)).GetConfig(ctx_);
  // MaxRetries is left at its default, so four 502 answers produce three waits.
  ASSERT_EQ(waits_.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    // The full delay doubles from 200 ms to 400 and 800, and jitter may take away up to half. The
    // second wait must therefore fall between 200 and 400 ms.
    auto full = milliseconds(200 << (n - 1));
    EXPECT_GE(waits_[n - 1], full / 2) << n;
    EXPECT_LE(waits_[n - 1], full) << n;
  }
  // BackoffDelay is the value before jitter, so it can be compared exactly. Attempt 10 would be
  // 200 ms times 512, or 102.4 s, and is capped at 5 s. A 9 s base is capped from the first
  // attempt, and a zero base falls back to 200 ms, giving 800 ms on attempt 3.
  EXPECT_EQ(BackoffDelay(10, milliseconds(200)), std::chrono::seconds(5));
  EXPECT_EQ(BackoffDelay(1, std::chrono::seconds(9)), std::chrono::seconds(5));
  EXPECT_EQ(BackoffDelay(3, milliseconds(0)), milliseconds(800));
}

TEST_F(CliApiTest, CancelDuringBackoffReturnsThePreviousError) {
  StubServer server;
  server.expect("GET", kPathConfig, reply(503));
  Config c = config(server);
  // The failed wait ends the loop before a second request, which is why one answer is enough. The
  // caller gets the 503 error, as it says more than the cancellation does.
  c.Wait = [](const net::ContextPtr&, std::chrono::nanoseconds) -> fe::ErrorPtr {
    return fe::Plain("context canceled");
  };
  auto got = New(c).GetConfig(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(product_of(got.error())->Code, errors::CodeHandoffAPIHTTPError);
}

TEST_F(CliApiTest, RealBackoffWaitEndsWithTheContext) {
  StubServer server;
  server.expect("GET", kPathConfig, reply(503));
  // Built by hand because config() would install the recording Wait, and this test needs the
  // client's real one.
  Config c;
  c.BaseURL = server.url("");
  c.RetryBackoff = std::chrono::hours(1);
  auto [ctx, cancel] = net::Context::WithCancel(ctx_);
  // Cancels once the first answer is in and the client is waiting out its hour of backoff.
  std::thread canceller([cancel = cancel, &server] {
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A request is recorded before its answer has reached the client, so this pause lets the
    // client read the 503 and enter the backoff.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto got = New(c).GetConfig(ctx);
  // Join before the assertion: ASSERT_FALSE returns on failure, and destroying a thread that is
  // still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(product_of(got.error())->HTTPStatus, 503);
}

TEST_F(CliApiTest, EnvelopesAndHostileAnswers) {
  struct Case {
    const char* name;
    StubResponse response;
    std::string code;     // empty: success with `available` true
    std::string message;  // exact, or prefix when `prefix`
    bool prefix = false;
    // Protocol and decoding failures exit with 2; the rows where the API rejects the caller's
    // parameters override this with 1.
    int exit_code = 2;
  };
  // Code 20006 is recognised as a number, as text or inside a nested status message, and the
  // server's wording then selects the limit named, ignoring case as "User_Query" shows. A code of
  // 1.5 is not an integer and counts as no error. The twenty-digit text code exceeds the 64-bit
  // range and clamps to its maximum. When data is missing or null, the payload is read from the
  // top-level object.
  std::vector<Case> cases = {
      {"invalid param by number", reply(200, R"({"code":20006,"msg":"User_Query exceeds 4096"})"),
       errors::CodeHandoffAPIInvalidParam, "query exceeds the current max_query_bytes limit", false,
       1},
      {"invalid param by text", reply(200, R"({"code":"20006","msg":"related_context exceeds"})"),
       errors::CodeHandoffAPIInvalidParam,
       "related context exceeds the current max_related_context_items limit", false, 1},
      {"invalid param inside another envelope",
       reply(200, R"({"base_resp":{"status_code":1,"status_message":"upstream code=20006"}})"),
       errors::CodeHandoffAPIInvalidParam, "handoff request contains invalid parameters", false, 1},
      {"text code, message fallback", reply(200, R"({"code":"17","msg":"","message":"busy"})"),
       errors::CodeHandoffAPIInvalidResponse, "handoff API error 17: busy"},
      {"base resp status", reply(200, R"({"code":0,"BaseResp":{"StatusCode":5}})"),
       errors::CodeHandoffAPIInvalidResponse, "handoff API status 5: unknown error"},
      {"fractional code is success", reply(200, R"({"code":1.5,"available":true})"), "", ""},
      {"huge text code clamps", reply(200, R"({"code":"99999999999999999999","msg":"m"})"),
       errors::CodeHandoffAPIInvalidResponse, "handoff API error 9223372036854775807: m"},
      {"no data member", reply(200, R"({"available":true})"), "", ""},
      {"null data member", reply(200, R"({"data":null,"available":true})"), "", ""},
      {"not JSON", StubResponse{200, "<html>", "text/html", {}},
       errors::CodeHandoffAPIInvalidResponse, "decode handoff response: ", true},
      {"not an object", reply(200, "[1]"), errors::CodeHandoffAPIInvalidResponse,
       "decode handoff response: ", true},
      {"wrong payload type", reply(200, R"({"data":{"available":"yes"}})"),
       errors::CodeHandoffAPIInvalidResponse, "decode handoff payload: ", true},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("GET", kPathConfig, c.response);
    auto got = New(config(server)).GetAvailability(ctx_);
    EXPECT_EQ(server.requests().size(), 1u) << c.name;  // none of these is repeated
    if (c.code.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << fe::SafeMessage(got.error(), "");
      EXPECT_TRUE(got->available) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    auto product = product_of(got.error());
    ASSERT_TRUE(product) << c.name;
    EXPECT_EQ(product->Code, c.code) << c.name;
    EXPECT_EQ(product->ExitCode, c.exit_code) << c.name;
    if (c.prefix) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
      // the text is the decoder's own and is not pinned down.
      EXPECT_EQ(product->Message.rfind(c.message, 0), 0u) << c.name << ": " << product->Message;
    } else {
      EXPECT_EQ(product->Message, c.message) << c.name;
    }
  }
}

TEST_F(CliApiTest, TransportFailures) {
  {
    StubServer server;
    // On a loaded machine the 50 ms can end before the handshake, so the request may never come.
    server.allow("GET", kPathConfig, [](const RecordedRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return reply(200, "{}");
    });
    Config c = config(server);
    // The handler sleeps for 300 ms, well past this limit, so the client gives up first whether or
    // not the handshake finished.
    c.Timeout = std::chrono::milliseconds(50);
    // A single attempt keeps the waits list empty, which the count at the end of this test relies
    // on.
    c.MaxRetries = -1;
    auto got = New(c).GetConfig(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(product_of(got.error())->Code, errors::CodeHandoffAPITimeout);
    EXPECT_EQ(product_of(got.error())->Suggestion, "check your network or try again later");
  }
  {
    auto [ctx, cancel] = net::Context::WithCancel(ctx_);
    // Cancelled before the call, and the server has no expectations, so the error must come from
    // the context and not from an answer.
    cancel();
    StubServer server;
    auto got = New(config(server)).GetConfig(ctx);
    ASSERT_FALSE(got);
    EXPECT_EQ(product_of(got.error())->Code, errors::CodeHandoffAPICancelled);
    EXPECT_EQ(product_of(got.error())->ExitCode, 1);
  }
  {
    int port = 0;
    {
      // The inner scope destroys the server and keeps its port number, leaving an address where
      // nothing listens and connections fail.
      StubServer gone;
      port = gone.port();
    }
    Config c;
    c.BaseURL = "https://127.0.0.1:" + std::to_string(port);
    c.Wait = [this](const net::ContextPtr&, std::chrono::nanoseconds d) -> fe::ErrorPtr {
      waits_.push_back(d);
      return nullptr;
    };
    c.MaxRetries = 1;
    auto got = New(c).GetConfig(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(product_of(got.error())->Code, errors::CodeHandoffAPIUnavailable);
    EXPECT_EQ(product_of(got.error())->Message.rfind("handoff API request failed: ", 0), 0u);
    // The list has been shared by all three blocks, but the first allows no repeats and the second
    // is cancelled, so the one entry belongs to this connection failure. It also shows that such
    // failures are repeated.
    EXPECT_EQ(waits_.size(), 1u);
  }
}

TEST_F(CliApiTest, RefreshFailureIsAuthExpired) {
  StubServer server;
  // One answer is queued because a failed refresh must end the call without another request. The
  // error then points the user to logging in instead of repeating the 401.
  server.expect("GET", kPathConfig, reply(401));
  Config c = config(server);
  c.Refresh = []() -> fe::ErrorPtr { return fe::Plain("revoked"); };
  auto got = New(c).GetConfig(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(product_of(got.error())->Code, errors::CodeAuthExpired);
  EXPECT_EQ(product_of(got.error())->Suggestion, "vossel auth login");
}

// 32 hex digits carry 128 bits, so two equal keys in a row would mean a broken generator and not
// chance.
TEST(IdempotencyKeyTest, ThirtyTwoLowerHexDigits) {
  std::string a = NewIdempotencyKey(), b = NewIdempotencyKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vossel::product::cliapiclient
