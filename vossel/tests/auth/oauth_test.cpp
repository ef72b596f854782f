// OAuth discovery, registration, PKCE and the token exchange against real HTTPS servers on
// 127.0.0.1.
#include "product/auth/oauth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::auth {
namespace {

using vossel::testing::RecordedRequest;
using vossel::testing::reply;
using vossel::testing::StubServer;

// Host and port without a scheme, the form FetchOAuthMetadata takes; the suggestion for a 404
// quotes it unchanged.
std::string HostOf(const StubServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// An empty `token_endpoint` stands for the server's own `/token`. The document leaves out a device
// endpoint and carries `unknown_member`, so each accepted case also shows that the first is
// optional and that extra members do no harm.
std::string MetadataJson(const StubServer& s, const std::string& token_endpoint = "") {
  return R"({"issuer":")" + s.url() + R"(","authorization_endpoint":")" + s.url("/authorize") +
         R"(","token_endpoint":")" + (token_endpoint.empty() ? s.url("/token") : token_endpoint) +
         R"(","registration_endpoint":")" + s.url("/register") +
         R"(","response_types_supported":["code"],"unknown_member":1})";
}

// Checks a product error's code, message and exit code.
void ExpectProductError(const ErrorPtr& err, const std::string& code, const std::string& message,
                        int exit_code, const std::string& context) {
  // An ASSERT inside this helper leaves the helper only, not the calling test. It has to come
  // first, because the checks below dereference `err`.
  ASSERT_NE(err, nullptr) << context;
  // Falsy when the error is of another type; the general error text is then printed, so the
  // failure shows what came back instead.
  auto product = framework::errors::SafeAs<errors::VosselError>(err);
  ASSERT_TRUE(product) << context << ": " << err->Error();
  EXPECT_EQ(product->Code, code) << context;
  EXPECT_EQ(product->Message, message) << context;
  EXPECT_EQ(product->ExitCode, exit_code) << context;
}

class OAuthTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before each test body and destroyed after it, so it covers
  // every request made in a TEST_F.
  vossel::testing::ScopedCaBundle trust_{vossel::testing::shared_test_pki().ca_file()};
  ContextPtr ctx_ = Context::Background();
};

TEST_F(OAuthTest, MetadataIsFetchedAndEveryRequiredEndpointMustBeHttps) {
  struct Case {
    const char* name;
    int status;
    std::string token_endpoint;  // empty: a valid one
    const char* code;            // nullptr: accepted
    // Has to be set whenever `code` is, since it is turned into a std::string and a null pointer
    // must not get there.
    const char* message;
  } cases[] = {
      {"valid, without device endpoint", 200, "", nullptr, nullptr},
      {"scheme in capitals", 200, "HTTPS://x/token", errors::CodeOAuthDiscoveryInvalid,
       "Invalid OAuth configuration field: token_endpoint"},
      {"plain http", 200, "http://x/token", errors::CodeOAuthDiscoveryInvalid,
       "Invalid OAuth configuration field: token_endpoint"},
      {"not found", 404, "", errors::CodeOAuthDiscoveryFailed,
       "Failed to fetch OAuth configuration: 404"},
  };
  for (const Case& c : cases) {
    // A fresh server for each row starts with no recorded requests, which is why exactly one is
    // expected below.
    StubServer server;
    // Built after the server, because the endpoints in the body contain the port it listens on.
    std::string body = MetadataJson(server, c.token_endpoint);
    server.expect("GET", "/.well-known/oauth-authorization-server", reply(c.status, body));
    // Of the headers passed in the list, only the first one counts: `x-profile` has to arrive and
    // `x-ignored` must not.
    net::Header first, second;
    first.add("x-profile", "one");
    second.add("x-ignored", "two");
    auto meta = FetchOAuthMetadata(ctx_, HostOf(server), {first, second});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].header("X-Profile"), "one") << c.name;
    EXPECT_FALSE(seen[0].has_header("X-Ignored")) << c.name;
    // Nobody set a User-Agent here, so the client must not add one of its own.
    EXPECT_FALSE(seen[0].has_header("User-Agent")) << c.name;
    if (!c.code) {
      ASSERT_TRUE(meta.ok()) << c.name << ": " << meta.error()->Error();
      EXPECT_EQ(meta->TokenEndpoint, server.url("/token"));
      // A missing device endpoint is reported as an empty string, not as an error; callers have to
      // test for that.
      EXPECT_EQ(meta->DeviceAuthEndpoint, "");
      EXPECT_EQ(meta->ResponseTypes, std::vector<std::string>{"code"});
    } else {
      ExpectProductError(meta.error(), c.code, c.message, 1, c.name);
    }
    // Only a failed fetch carries this hint. It repeats the host as the caller gave it, port
    // included.
    if (c.status == 404) {
      auto product = framework::errors::SafeAs<errors::VosselError>(meta.error());
      EXPECT_EQ(product->Suggestion,
                "Please verify that the host " + HostOf(server) + " is correct");
    }
    server.verify();
  }
}

// The client ID may stand at the top level or inside `data`, and a `msg` beside it does not turn
// success into failure. Without an ID, the error quotes `msg` if there is one and otherwise the
// raw body, so `{}` ends in `({})`. Only 200 and 201 appear as good statuses: 202 is refused even
// though its body holds an ID.
TEST_F(OAuthTest, RegistrationAcceptsBothAnswerFormsAndReportsMissingClientId) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* client_id;  // nullptr: an error with `message`
    std::string message;
  } cases[] = {
      {"flat, status 201", 201, R"({"client_id":"flat-id","client_secret":"s"})", "flat-id", ""},
      {"wrapped in data", 200, R"({"data":{"client_id":"wrapped-id"},"msg":"not ok"})",
       "wrapped-id", ""},
      {"only a message", 200, R"({"msg":"quota exceeded"})", nullptr,
       "Client registration failed: missing client_id in response (quota exceeded)"},
      {"empty object", 200, "{}", nullptr,
       "Client registration failed: missing client_id in response ({})"},
      {"status 202", 202, R"({"client_id":"x"})", nullptr, "Client registration failed: 202"},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("POST", "/register", reply(c.status, c.body));
    // The empty redirect URI selects the device flow's request body; the way the answer is parsed
    // is what matters here.
    auto creds = RegisterClient(ctx_, server.url("/register"), "", {});
    if (c.client_id) {
      ASSERT_TRUE(creds.ok()) << c.name << ": " << creds.error()->Error();
      EXPECT_EQ(creds->ClientID, c.client_id) << c.name;
    } else {
      ExpectProductError(creds.error(), errors::CodeClientRegistrationFailed, c.message, 1, c.name);
    }
    server.verify();
  }
}

// The redirect URI alone decides which flow is registered. A non-empty one asks for
// `authorization_code`, an empty one for the device code grant; both also ask for `refresh_token`.
TEST_F(OAuthTest, RegistrationBodiesOfTheTwoFlows) {
  StubServer server;
  // Two answers for the same path, one for each call below, so `seen[0]` belongs to the call with
  // a redirect URI and `seen[1]` to the one without.
  server.expect("POST", "/register", reply(201, R"({"client_id":"a"})"));
  server.expect("POST", "/register", reply(201, R"({"client_id":"b"})"));
  ASSERT_TRUE(RegisterClient(ctx_, server.url("/register"), "http://127.0.0.1:5/callback").ok());
  ASSERT_TRUE(RegisterClient(ctx_, server.url("/register"), "").ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Taken from the function itself because the name depends on the user and host running the test;
  // its format is checked separately with fixed inputs.
  std::string name = getClientName();
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The body is compared as text, which also pins the alphabetical order of the members and the
  // absence of whitespace.
  EXPECT_EQ(seen[0].body, R"({"client_name":")" + name +
                              R"(","grant_types":["authorization_code","refresh_token"],)"
                              R"("redirect_uris":["http://127.0.0.1:5/callback"],)"
                              R"("response_types":["code"],"token_endpoint_auth_method":"none"})");
  // Without a redirect URI, `redirect_uris` and `response_types` are left out altogether rather
  // than sent as empty lists.
  EXPECT_EQ(
      seen[1].body,
      R"({"client_name":")" + name +
          R"(","grant_types":["urn:ietf:params:oauth:grant-type:device_code","refresh_token"],)"
          R"("token_endpoint_auth_method":"none"})");
  server.verify();
}

// The `@` appears only if both parts are known. One part stands alone, and with neither the fixed
// name `vossel-cli` takes their place, so the result is never just the platform suffix.
TEST(ClientName, FromUserAndHost) {
  EXPECT_EQ(clientNameFor("ann", "box"), "ann@box (linux/amd64)");
  EXPECT_EQ(clientNameFor("ann", ""), "ann (linux/amd64)");
  EXPECT_EQ(clientNameFor("", "box"), "box (linux/amd64)");
  EXPECT_EQ(clientNameFor("", ""), "vossel-cli (linux/amd64)");
}

TEST(Pkce, ExampleValuesOfTheStandardAndFreshVerifiers) {
  // The challenge is the SHA-256 of the verifier's characters in base64url without padding. This
  // pair catches a mistake in either step, such as a trailing `=` or hashing the decoded bytes.
  EXPECT_EQ(GenerateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string a = GenerateCodeVerifier(), b = GenerateCodeVerifier();
  // PKCE allows no verifier shorter than 43 characters; it is also the length of 32 bytes in
  // unpadded base64url, as 256 bits at 6 per character round up to 43.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  // `npos` means that no character lies outside the base64url alphabet; a `+`, `/` or `=` would be
  // found.
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(Forms, SortedAndEncoded) {
  // `b` is given first but `a` is written first. The two values of `b` become repeated pairs in
  // their given order, a space turns into `+`, `&=` into `%26%3D`, and `~`, `-`, `_` and `.` stay
  // as they are.
  EXPECT_EQ(EncodeForm({{"b", {"x y", "&="}}, {"a", {"~ok-_."}}}), "a=~ok-_.&b=x+y&b=%26%3D");
}

// Zero is the stored value for "no expiry". A negative lifetime maps to it as well, instead of to
// a moment in the past.
TEST(Expiry, ZeroOrNegativeSecondsNeverExpire) {
  EXPECT_EQ(expiresAtFromSeconds(0), 0);
  EXPECT_EQ(expiresAtFromSeconds(-5), 0);
  // The result is in milliseconds since the epoch. The bound is about a thousand times larger than
  // any present time in seconds, so a forgotten conversion fails here.
  EXPECT_GT(expiresAtFromSeconds(60), 1'700'000'000'000);
}

// An `expires_in` of 2^63 - 1 once overflowed the milliseconds into a negative expiry (a token
// that never expires, or one always expired); large values are clamped.
TEST(Expiry, HugeLifetimesAreClampedNotOverflowed) {
  // Read before the calls, so the expiry computed later can only be equal to this plus the
  // lifetime, or greater.
  std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // The maximum times 1000 overflows 64 bits. 2^53 times 1000 is about 9.007e18 and still fits
  // below 9.223e18, yet it is clamped too. The last value is the smallest one above the limit.
  for (std::int64_t huge :
       {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 53, kMaxLifetimeSeconds + 1}) {
    std::int64_t at = expiresAtFromSeconds(huge);
    EXPECT_GE(at, now_ms + kMaxLifetimeSeconds * 1000) << huge;
    // The minute of slack allows for the time between reading the clock above and the call reading
    // it again.
    EXPECT_LT(at, now_ms + kMaxLifetimeSeconds * 1000 + 60'000) << huge;
  }
  // Lifetimes within the limit pass through unchanged.
  EXPECT_EQ(clampLifetimeSeconds(3600), 3600);
}

// A 200 is not enough for success: the answer must also hold an access token. A refusal reports
// the status alone, without the server's `invalid_grant`.
TEST_F(OAuthTest, TokenExchangeAnswersAndErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"token", 200, R"({"access_token":"at","refresh_token":"rt","expires_in":60})", nullptr},
      {"refused", 400, R"({"error":"invalid_grant"})", "Token exchange failed: 400"},
      {"no access token", 200, R"({"refresh_token":"rt"})",
       "Token exchange response did not include access_token"},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("POST", "/token", reply(c.status, c.body));
    auto token = exchangeToken(ctx_, server.url("/token"),
                               {{"grant_type", {"authorization_code"}}, {"code", {"c 1"}}});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form went in with `grant_type` first and comes out sorted, with the space in `c 1` sent
    // as `+`.
    EXPECT_EQ(seen[0].body, "code=c+1&grant_type=authorization_code");
    if (!c.message) {
      ASSERT_TRUE(token.ok()) << c.name;
      EXPECT_EQ(token->AccessToken, "at");
      EXPECT_EQ(token->RefreshToken, "rt");
      // Kept in seconds as the server sent it; turning it into a point in time is the work of
      // `expiresAtFromSeconds`.
      EXPECT_EQ(token->ExpiresIn, 60);
    } else {
      // Token exchange failures exit with 2, whereas discovery and registration failures exit with
      // 1.
      ExpectProductError(token.error(), errors::CodeTokenExchangeFailed, c.message, 2, c.name);
    }
    server.verify();
  }
}

// A 307 from the token endpoint once resent the form (refresh token, PKCE verifier) to the
// other origin. A request with a body follows no redirect at all; the metadata GET follows one
// within its origin only. The refusal names the request and the redirect's target apart.
TEST_F(OAuthTest, RedirectsOfBodiesAndToOtherOriginsAreRefused) {
  StubServer server, other;
  // A 307 tells a client to repeat the method and body at the new place, so following it would
  // hand over the refresh token. The 302 stays within the origin and must be refused all the same.
  server.expect("POST", "/token", vossel::testing::redirect(307, other.url("/steal")));
  server.expect("POST", "/token", vossel::testing::redirect(302, "/elsewhere"));
  // The targets stand in the order of the two redirects above. The relative `/elsewhere` has to
  // appear in the message as a full URL.
  for (const std::string& target : {other.url("/steal"), server.url("/elsewhere")}) {
    auto token = exchangeToken(ctx_, server.url("/token"),
                               {{"grant_type", {"refresh_token"}}, {"refresh_token", {"rt"}}});
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error()->Error(), "OAuth request POST " + server.url("/token") +
                                          " was redirected to " + target +
                                          "; a request with a body is not redirected");
  }

  // Discovery: a move within the origin is followed, a move to another one is not.
  server.expect("GET", "/.well-known/oauth-authorization-server",
                vossel::testing::redirect(301, "/tenant/.well-known/oauth-authorization-server"));
  server.expect("GET", "/tenant/.well-known/oauth-authorization-server",
                reply(200, MetadataJson(server)));
  auto meta = FetchOAuthMetadata(ctx_, HostOf(server), {});
  ASSERT_TRUE(meta.ok()) << meta.error()->Error();
  EXPECT_EQ(meta->TokenEndpoint, server.url("/token"));

  // Added only after the first discovery has used up the earlier answer for this same path.
  server.expect(
      "GET", "/.well-known/oauth-authorization-server",
      vossel::testing::redirect(302, other.url("/.well-known/oauth-authorization-server")));
  auto moved = FetchOAuthMetadata(ctx_, HostOf(server), {});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error()->Error(),
            "OAuth request GET " + server.url("/.well-known/oauth-authorization-server") +
                " was redirected to " + other.url("/.well-known/oauth-authorization-server") +
                "; redirects to another origin are not followed");
  // The error text alone would not show that nothing was sent; this proves that neither the form
  // nor the discovery request reached the second server.
  EXPECT_TRUE(other.requests().empty());
  server.verify();
  other.verify();
}

// The comparisons are by pointer, so the very same client must come back. A null client in the
// context and a null context both fall back to the default client, which means callers get a
// usable one in each case.
TEST_F(OAuthTest, ContextCarriesTheClient) {
  auto client = std::make_shared<net::Client>();
  EXPECT_EQ(HTTPClient(WithHTTPClient(ctx_, client)), client);
  EXPECT_EQ(HTTPClient(WithHTTPClient(ctx_, nullptr)), net::default_client());
  EXPECT_EQ(HTTPClient(nullptr), net::default_client());
}

}  // namespace
}  // namespace vossel::product::auth
