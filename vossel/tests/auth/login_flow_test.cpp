// The browser and device-code logins against real HTTPS authorization servers on 127.0.0.1 and
// the real loopback receiver; the browser is a function of the test, and the device poll runs
// on a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "net/client.hpp"
#include "product/auth/auth_code_flow.hpp"
#include "product/auth/device_code_flow.hpp"
#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::auth {
namespace {

using vossel::testing::RecordedRequest;
using vossel::testing::reply;
using vossel::testing::StubServer;

// Host and port without a scheme, the form in which the logins take their host.
std::string HostOf(const StubServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// Each piece leaves its last string open, so the same tail closes the JSON whether or not the
// device endpoint is included.
std::string Metadata(const StubServer& s, bool device = true) {
  return R"({"issuer":")" + s.url() + R"(","authorization_endpoint":")" + s.url("/authorize") +
         R"(","token_endpoint":")" + s.url("/token") + R"(","registration_endpoint":")" +
         s.url("/register") +
         (device ? R"(","device_authorization_endpoint":")" + s.url("/device") : "") + R"("})";
}

// Queues one answer for each time the metadata is fetched. A single login may fetch it more than
// once, because the device poll starts from the metadata again at each attempt.
void ExpectMetadata(StubServer& s, int times = 1, bool device = true) {
  for (int i = 0; i < times; ++i) {
    s.expect("GET", "/.well-known/oauth-authorization-server", reply(200, Metadata(s, device)));
  }
}

// Decoded query or form parameters (first value of each name).
std::map<std::string, std::string> Params(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    // Without an `=` the whole piece is the name and the value is empty. Names are not decoded,
    // only values.
    size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq),
                value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    std::string decoded;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '+')
        decoded += ' ';
      else if (value[i] == '%' && i + 2 < value.size()) {
        // Two hex digits give one byte, so `urn%3Aietf` becomes `urn:ietf`. The index then skips
        // both digits. A `%` without two characters after it is kept as it stands.
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else
        decoded += value[i];
    }
    // `emplace` does not replace an existing entry, which is what keeps the first value of a
    // repeated name.
    out.emplace(key, decoded);
  }
  return out;
}

// A GET to the loopback receiver, as a browser following the redirect; status and page.
std::pair<int, std::string> Visit(const std::string& url) {
  auto [request, err] = net::new_request("GET", url);
  EXPECT_EQ(err, nullptr);
  auto result = net::default_client()->send(request);
  // Status 0 stands for a request that got no answer, so a caller comparing with 200 or 404 fails
  // without a crash.
  if (result.err) return {0, result.err->Error()};
  auto [body, read_err] = net::read_all(*result.response->body, 1 << 16);
  (void)result.response->body->close();
  return {result.response->status_code, body};
}

void ExpectProductError(const ErrorPtr& err, const std::string& code, const std::string& message,
                        const std::string& context) {
  // An ASSERT leaves only this helper and not the calling test, which goes on afterwards.
  ASSERT_NE(err, nullptr) << context;
  // Looks for the product error inside `err`, so that its code and message can be compared
  // separately.
  auto product = framework::errors::SafeAs<errors::VosselError>(err);
  ASSERT_TRUE(product) << context << ": " << err->Error();
  EXPECT_EQ(product->Code, code) << context;
  EXPECT_EQ(product->Message, message) << context;
}

class LoginTest : public ::testing::Test {
 protected:
  // Makes the client trust the test servers' certificates for as long as the fixture lives.
  vossel::testing::ScopedCaBundle trust_{vossel::testing::shared_test_pki().ca_file()};
  ContextPtr ctx_ = Context::Background();
};

// ---- Browser login -----------------------------------------------------------------------------

TEST_F(LoginTest, BrowserLoginWithStateCheckAndPkce) {
  StubServer server;
  ExpectMetadata(server);
  server.expect("POST", "/register", reply(201, R"({"client_id":"cid-1"})"));
  server.expect("POST", "/token",
                reply(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"));
  std::string seen_url;
  AuthCodeFlowOptions options;
  std::ostringstream out;
  options.out = &out;
  // Only a bound in case the redirect gets lost. The callback below delivers it at once.
  options.wait = std::chrono::milliseconds(10'000);
  // Plays the browser from inside `StartAuthCodeFlow`. The receiver therefore has to be listening
  // before the browser is opened, and must keep a code that arrives before the login starts to
  // wait.
  options.open_browser = [&](const std::string& url) {
    seen_url = url;
    auto q = Params(url.substr(url.find('?') + 1));
    // `/callback` has 9 characters, so this cuts the path off the redirect address. A request for
    // another path gets a 404 and does not end the login.
    EXPECT_EQ(Visit(q["redirect_uri"].substr(0, q["redirect_uri"].size() - 9) + "/other").first,
              404);
    auto [status, page] = Visit(q["redirect_uri"] + "?code=the-code&state=" + q["state"]);
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("Authorization Successful!"), std::string::npos);
    // A second redirect afterwards changes nothing.
    EXPECT_EQ(Visit(q["redirect_uri"] + "?code=other&state=" + q["state"]).first, 200);
    // Reports that no browser could be opened. The login must then print the hint to visit the URL
    // by hand and keep waiting, not fail.
    return false;
  };
  auto token = StartAuthCodeFlow(ctx_, HostOf(server), {}, options);
  ASSERT_TRUE(token.ok()) << token.error()->Error();
  EXPECT_EQ(token->AccessToken, "at");
  EXPECT_EQ(token->RefreshToken, "rt");
  EXPECT_EQ(token->ClientID, "cid-1");
  EXPECT_EQ(token->Host, HostOf(server)) << "a token records the host that issued it";
  EXPECT_GT(token->ExpiresAt, 0);

  ASSERT_EQ(seen_url.rfind(server.url("/authorize") + "?", 0), 0u) << seen_url;
  auto q = Params(seen_url.substr(seen_url.find('?') + 1));
  EXPECT_EQ(q["channel"], "vossel-cli");
  EXPECT_EQ(q["client_id"], "cid-1");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["response_type"], "code");
  // 32 hex digits are 128 bits.
  EXPECT_TRUE(std::regex_match(q["state"], std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(
      std::regex_match(q["redirect_uri"], std::regex("http://127\\.0\\.0\\.1:[0-9]+/callback")));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The registration already names the exact redirect address including its port, so the receiver
  // must be bound before the client is registered.
  EXPECT_NE(requests[1].body.find(q["redirect_uri"]), std::string::npos);
  auto form = Params(requests[2].body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["redirect_uri"], q["redirect_uri"]);
  EXPECT_EQ(form["client_id"], "cid-1");
  // The PKCE link between the two steps: the authorization URL carries only the challenge, and the
  // verifier it is computed from appears first in the token request.
  EXPECT_EQ(GenerateCodeChallenge(form["code_verifier"]), q["code_challenge"]);
  // `channel` belongs to the authorization URL and is not sent to the token endpoint.
  EXPECT_EQ(form.count("channel"), 0u);
  EXPECT_EQ(out.str(), "  Opening browser for authorization...\n  Authorization URL: " + seen_url +
                           "\n  Could not open browser automatically, please visit the URL above "
                           "manually\n");
  server.verify();
}

// The authorization URL holds the server's endpoint, shown as the terminal would not act on it.
TEST_F(LoginTest, BrowserLoginShowsTheServersEndpointCleaned) {
  StubServer server;
  // The doubled backslashes leave JSON escapes in the body, so the client decodes real control
  // characters from it: ESC, BEL and U+009B. Terminals take them as the start or end of a command,
  // such as setting the window title or clearing the screen.
  server.expect(
      "GET", "/.well-known/oauth-authorization-server",
      reply(200, R"({"issuer":")" + server.url() + R"(","authorization_endpoint":")" +
                     server.url("/authorize\\u001b]0;owned\\u0007\\u009b2J") +
                     R"(","token_endpoint":")" + server.url("/token") +
                     R"(","registration_endpoint":")" + server.url("/register") + R"("})"));
  server.expect("POST", "/register", reply(201, R"({"client_id":"cid-1"})"));
  AuthCodeFlowOptions options;
  std::ostringstream out;
  options.out = &out;
  // Nobody follows the link in this test, so a short wait ends the login. The timeout is the
  // expected end, and the printed text is what matters.
  options.wait = std::chrono::milliseconds(20);
  options.open_browser = [](const std::string&) { return true; };
  auto token = StartAuthCodeFlow(ctx_, HostOf(server), {}, options);
  ExpectProductError(token.error(), errors::CodeOAuthTimeout,
                     "Authorization timed out (120 seconds)", "no redirect");
  // Each control character is shown as U+FFFD. The printable rest, such as `]0;owned`, stays
  // visible but has no effect without them.
  EXPECT_NE(out.str().find("  Authorization URL: " +
                           server.url("/authorize\ufffd]0;owned\ufffd\ufffd2J?")),
            std::string::npos)
      << out.str();
  server.verify();
}

TEST_F(LoginTest, CallbackOutcomes) {
  // A request without the login's state gets the error page and is ignored: the login still
  // waits, and only the right request (here sent after it) ends it.
  struct Case {
    const char* name;
    std::string query;  // "{state}" stands for the expected state
    int status;
    bool ignored;
    const char* code;  // nullptr: the authorization code "c1"
    const char* message;
  } cases[] = {
      {"right state and code", "code=c1&state={state}", 200, false, nullptr, nullptr},
      {"wrong state with a code", "code=evil&state=other", 400, true, nullptr, nullptr},
      {"missing state", "code=evil", 400, true, nullptr, nullptr},
      {"denied: error but no code", "error=access_denied&state={state}", 400, false,
       errors::CodeOAuthNoCode, "No authorization code received"},
  };
  for (const Case& c : cases) {
    auto server = StartCallbackServer();
    ASSERT_TRUE(server.ok());
    // The receiver must know the state before the first visit, because it decides on the answer
    // page while handling the request and not during the wait.
    const std::string state = "0123456789abcdef0123456789abcdef";
    (*server)->Expect(state);
    std::string query = std::regex_replace(c.query, std::regex("\\{state\\}"), state);
    // The visit comes before the wait, so the receiver has to hold the outcome until it is asked
    // for.
    auto [status, page] = Visit((*server)->RedirectURI + "?" + query);
    EXPECT_EQ(status, c.status) << c.name;
    // The denied login has the right state and still gets this page, since it brings no code. The
    // difference from the ignored requests is that it ends the wait.
    if (c.status == 400) {
      EXPECT_NE(page.find("State verification failed, please try again."), std::string::npos);
    }
    if (c.ignored) {
      // The wrong request must not have ended the login, so this wait runs out. The timeout does
      // not close the receiver: the right request sent next is accepted, and the second wait
      // returns its code.
      auto still = (*server)->WaitForCallback(state, std::chrono::milliseconds(50));
      ExpectProductError(still.error(), errors::CodeOAuthTimeout,
                         "Authorization timed out (120 seconds)", c.name);
      EXPECT_EQ(Visit((*server)->RedirectURI + "?code=c1&state=" + state).first, 200) << c.name;
    }
    auto result = (*server)->WaitForCallback(state, std::chrono::milliseconds(5000));
    if (!c.code) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(result->Code, "c1");
    } else {
      ExpectProductError(result.error(), c.code, c.message, c.name);
    }
  }
}

TEST_F(LoginTest, CallbackWaitEndsWithTheTimeoutError) {
  auto server = StartCallbackServer();
  ASSERT_TRUE(server.ok());
  // Browsers ask for an icon on their own. Such a request must not be taken for the redirect.
  EXPECT_EQ(
      Visit((*server)->RedirectURI.substr(0, (*server)->RedirectURI.size() - 9) + "/favicon.ico")
          .first,
      404);
  auto result = (*server)->WaitForCallback("s", std::chrono::milliseconds(20));
  // The message is fixed text and says 120 seconds although this wait lasted 20 milliseconds. The
  // last check ties it to the default wait, so the two have to be changed together.
  ExpectProductError(result.error(), errors::CodeOAuthTimeout,
                     "Authorization timed out (120 seconds)", "timeout");
  EXPECT_EQ(kCallbackWait, std::chrono::seconds(120));
}

// ---- Device-code login -----------------------------------------------------------------------

TEST(DeviceLink, RewrittenWithUsercodeAndChannel) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://a.example/device?user_code=AB-12",
       "https://a.example/device?channel=vossel-cli&usercode=AB-12"},
      {"https://a.example/d", "https://a.example/d?channel=vossel-cli"},
      {"https://a.example/d?channel=x&z=1", "https://a.example/d?channel=vossel-cli&z=1"},
      {"", ""},
  };
  // `user_code` is renamed to `usercode`, `channel` is added or replaced, and other parameters are
  // kept. The result is ordered by name, which puts `channel` ahead of `z`. An empty link stays
  // empty and does not turn into a bare query.
  for (const Case& c : cases) EXPECT_EQ(RewriteVerificationLink(c.in), c.out) << c.in;
}

TEST_F(LoginTest, DeviceInitAnswers) {
  // The body decides, not the status: a 400 with a device code is accepted, and a 200 without one
  // is an error. The fields may also sit inside a `data` object.
  struct Case {
    const char* name;
    bool device_endpoint;
    int status;
    std::string body;
    const char* code;  // nullptr: accepted with device code "dc"
    const char* message;
  } cases[] = {
      {"status 400 with a device code", true, 400,
       R"({"device_code":"dc","user_code":"U-1","verification_uri":"https://v/x","verification_uri_complete":"https://v/x?user_code=U-1","expires_in":600,"interval":5})",
       nullptr, nullptr},
      {"wrapped in data", true, 200,
       R"({"data":{"device_code":"dc","user_code":"U-1","verification_uri":"https://v/x","verification_uri_complete":"https://v/x?user_code=U-1","expires_in":600,"interval":5}})",
       nullptr, nullptr},
      {"no device code", true, 200, R"({"msg":"nope"})", errors::CodeDeviceCodeFailed,
       "Failed to obtain device code"},
      {"no device flow", false, 0, "", errors::CodeDeviceFlowUnsupported,
       "This site does not support the Device Code flow"},
  };
  for (const Case& c : cases) {
    StubServer server;
    ExpectMetadata(server, 1, c.device_endpoint);
    // Without a device endpoint in the metadata the login stops right there, so no client is
    // registered and no further request is expected.
    if (c.device_endpoint) {
      server.expect("POST", "/register", reply(201, R"({"client_id":"dev-client"})"));
      server.expect("POST", "/device", reply(c.status, c.body));
    }
    auto init = StartDeviceCodeInit(ctx_, HostOf(server));
    if (!c.code) {
      ASSERT_TRUE(init.ok()) << c.name << ": " << init.error()->Error();
      EXPECT_EQ(init->DeviceCode, "dc");
      EXPECT_EQ(init->UserCode, "U-1");
      // The link from the service arrives with `user_code` and is handed on in rewritten form.
      EXPECT_EQ(init->VerificationURIComplete, "https://v/x?channel=vossel-cli&usercode=U-1");
      EXPECT_EQ(init->ClientID, "dev-client");
      EXPECT_EQ(init->ExpiresIn, 600);
      auto requests = server.requests();
      // A device client has no redirect, so its registration must not mention one or any response
      // type.
      EXPECT_EQ(requests[1].body.find("redirect_uris"), std::string::npos);
      EXPECT_EQ(requests[1].body.find("response_types"), std::string::npos);
      EXPECT_EQ(requests[2].body, "client_id=dev-client");
    } else {
      ExpectProductError(init.error(), c.code, c.message, c.name);
    }
    server.verify();
  }
}

TEST_F(LoginTest, DevicePollOnceStatuses) {
  struct Case {
    const char* name;
    std::string body;
    const char* status;  // nullptr: an error with `message`
    const char* message;
  } cases[] = {
      {"token", R"({"access_token":"at","refresh_token":"rt"})", kPollOK, nullptr},
      {"token wrapped in data", R"({"data":{"access_token":"at","refresh_token":"rt"}})", kPollOK,
       nullptr},
      {"pending", R"({"error":"authorization_pending"})", kPollPending, nullptr},
      {"slow down", R"({"error":"slow_down"})", kPollSlowDown, nullptr},
      {"expired", R"({"error":"expired_token"})", kPollExpired, nullptr},
      {"denied", R"({"error":"access_denied"})", nullptr,
       "Device code authorization failed: access_denied"},
      {"nothing", R"({})", nullptr, "Device code authorization failed: "},
  };
  for (const Case& c : cases) {
    StubServer server;
    ExpectMetadata(server);
    // The status is 400 even for the answers that hold a token, which shows that the outcome is
    // read from the body.
    server.expect("POST", "/token", reply(400, c.body));
    auto result = PollDeviceCodeOnce(ctx_, HostOf(server), "dc", "cid");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The parameters are in name order, and the colons of the grant type are encoded as `%3A`.
    EXPECT_EQ(requests[1].body,
              "client_id=cid&device_code=dc&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
              "3Adevice_code");
    if (c.status) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(result->Status, c.status) << c.name;
      // A token is present exactly when the status is OK. The status is turned into a string first
      // so that the text is compared and not two pointers.
      EXPECT_EQ(result->Token.has_value(), std::string(c.status) == kPollOK) << c.name;
      if (result->Token) {
        // The answer has no `expires_in`, so the expiry stays 0. The client id and host come from
        // the call, not from the answer.
        EXPECT_EQ(*result->Token, (TokenData{"at", "rt", 0, "cid", HostOf(server)})) << c.name;
      }
    } else {
      ExpectProductError(result.error(), errors::CodeDeviceCodeFailed, c.message, c.name);
    }
    server.verify();
  }
}

// A clock that moves only when the poll loop sleeps.
struct TestClock {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::seconds> sleeps;
  // Both functions hold `this`, so the TestClock must outlive the poll that uses them.
  PollClock clock() {
    return {[this] { return t; },
            [this](std::chrono::steady_clock::duration d) {
              sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
              // Sleeping only moves the time forward, so polls that would take minutes run at
              // once.
              t += d;
            }};
  }
};

TEST_F(LoginTest, DevicePollWaitsSlowsDownAndExpires) {
  using std::chrono::seconds;
  // An interval of 0 becomes 5 seconds, and each `slow_down` adds 5 for good: 5, 10, 15, and still
  // 15 after a pending answer. From 7 it goes to 12. With a lifetime of 12, the polls come at 5,
  // 10 and 15: the time is checked before the sleep, so at 10 there is one more round, and at 15
  // the code has expired. A lifetime of 0 ends before the first sleep or request.
  struct Case {
    const char* name;
    std::int64_t interval, expires_in;
    std::vector<std::string> answers;
    std::vector<seconds> sleeps;
    const char* message;  // nullptr: the token "at"
  } cases[] = {
      {"slow down twice from interval 0",
       0,
       600,
       {"slow_down", "slow_down", "authorization_pending", "ok"},
       {seconds(5), seconds(10), seconds(15), seconds(15)},
       nullptr},
      {"slow down from interval 7",
       7,
       600,
       {"slow_down", "ok"},
       {seconds(7), seconds(12)},
       nullptr},
      {"service says expired",
       5,
       600,
       {"expired_token"},
       {seconds(5)},
       "Authorization timed out, please re-run vossel auth login --device-code"},
      {"lifetime passes",
       5,
       12,
       {"authorization_pending", "authorization_pending", "authorization_pending"},
       {seconds(5), seconds(5), seconds(5)},
       "Device code has expired, please try again"},
      {"no lifetime at all", 5, 0, {}, {}, "Device code has expired, please try again"},
  };
  for (const Case& c : cases) {
    StubServer server;
    for (const std::string& a : c.answers) {
      // One poll is two requests, metadata and then token, so both are queued for each answer.
      ExpectMetadata(server);
      server.expect("POST", "/token",
                    reply(a == "ok" ? 200 : 400,
                          a == "ok" ? R"({"access_token":"at"})" : R"({"error":")" + a + R"("})"));
    }
    TestClock clock;
    net::Header h;
    h.add("x-only", "this");
    auto token = StartDeviceCodePoll(ctx_, HostOf(server), "dc", "cid", c.interval, c.expires_in,
                                     &h, clock.clock());
    // Checked for the failing cases too, as the sleeps show how many rounds ran before the login
    // gave up.
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
    if (!c.message) {
      ASSERT_TRUE(token.ok()) << c.name << ": " << token.error()->Error();
      EXPECT_EQ(token->AccessToken, "at");
    } else {
      ExpectProductError(token.error(), errors::CodeDeviceCodeExpired, c.message, c.name);
    }
    // The caller's header must go out with the metadata requests as well as the token requests.
    for (const RecordedRequest& r : server.requests()) EXPECT_EQ(r.header("X-Only"), "this");
    server.verify();
  }
}

TEST_F(LoginTest, InteractiveDeviceLoginShowsLinkCodeAndQRCode) {
  StubServer server;
  ExpectMetadata(server);
  server.expect("POST", "/register", reply(201, R"({"client_id":"cid"})"));
  server.expect(
      "POST", "/device",
      reply(
          200,
          R"({"device_code":"dc","user_code":"WXYZ","verification_uri":"https://v.example/d","expires_in":600,"interval":1})"));
  // The second fetch belongs to the poll. The first one served the request for the device code.
  ExpectMetadata(server);
  server.expect("POST", "/token", reply(200, R"({"access_token":"at","expires_in":60})"));
  TestClock clock;
  std::ostringstream out;
  DeviceFlowOptions options;
  options.out = &out;
  options.clock = clock.clock();
  auto token = StartDeviceCodeFlow(ctx_, HostOf(server), {}, options);
  ASSERT_TRUE(token.ok()) << token.error()->Error();
  EXPECT_EQ(token->ClientID, "cid");
  std::string text = out.str();
  // The service sent no complete link, so the plain verification address is shown unchanged, and
  // the user has to type in the code printed below it.
  std::string head =
      "\n  Please scan the QR code with your phone, or open the following URL in a browser:\n"
      "  URL: https://v.example/d\n  Authorization code: WXYZ\n\n";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  std::string qr = RenderQRCode("https://v.example/d");
  // Nothing may follow the QR code except one line break, and the code must encode the same
  // address that is printed.
  EXPECT_EQ(text, head + qr + "\n");
  EXPECT_NE(qr.find("█"), std::string::npos);
  // Square: each line holds two module rows, so there are half as many lines as columns.
  std::string first = qr.substr(0, qr.find('\n'));
  size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a three-byte block
  // character counts as one column.
  for (unsigned char ch : first) columns += (ch & 0xC0) != 0x80;
  // Rounded up, because an odd number of module rows leaves the last line half used: 33 columns
  // would need 17 lines.
  EXPECT_EQ(static_cast<size_t>(std::count(qr.begin(), qr.end(), '\n')), (columns + 1) / 2);
  server.verify();
}

}  // namespace
}  // namespace vossel::product::auth
