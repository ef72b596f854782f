// The HTTP client against real HTTPS servers on 127.0.0.1: headers sent, TLS peer chain, CA
// bundle, redirect loop and its safety rules, time-outs, allowed schemes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/client.hpp"
#include "net/curl_transport.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::net {
namespace {

using testing::RecordedRequest;
using testing::redirect;
using testing::reply;
using testing::ScopedCaBundle;
using testing::StubResponse;
using testing::StubServer;

// Reads at most 1 MiB. A read error is recorded as a test failure but does not stop the caller,
// which still gets the bytes read so far.
std::string body_of(const ResponsePtr& r) {
  auto [bytes, err] = read_all(*r->body, 1 << 20);
  EXPECT_EQ(err, nullptr);
  return bytes;
}

// For requests that need no headers, context or body factory; tests that set those build the
// request themselves.
RoundTripResult send(const Client& client, std::string method, const std::string& url,
                     BodyPtr body = nullptr) {
  auto [request, err] = new_request(std::move(method), url, std::move(body));
  EXPECT_EQ(err, nullptr);
  return client.send(request);
}

class ClientTest : public ::testing::Test {
 protected:
  // Members are built in order and destroyed in reverse, so the bundle is in place before the
  // client exists and outlasts it.
  ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
  Client client_;
};

TEST_F(ClientTest, SendsOnlyTheRequestsOwnHeadersAndSeesThePeerChain) {
  StubServer server;
  server.expect("POST", "/items", reply(201, R"({"id":1})"));
  auto [request, err] = new_request("POST", server.url("/items"), string_body("payload"));
  ASSERT_EQ(err, nullptr);
  // Set in lower case and looked up below as "X-Custom".
  request->header.set("x-custom", "one");
  auto result = client_.send(request);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  EXPECT_EQ(result.response->status_code, 201);
  EXPECT_EQ(body_of(result.response), R"({"id":1})");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "payload");
  EXPECT_EQ(seen[0].header("X-Custom"), "one");
  // libcurl adds some of these by itself, for example Accept, or a form Content-Type on a POST.
  // The client has to suppress them so that a request carries just what its caller set.
  for (const char* implicit : {"Accept", "Expect", "Content-Type", "User-Agent"}) {
    EXPECT_FALSE(seen[0].has_header(implicit)) << implicit;
  }

  ASSERT_NE(result.response->tls, nullptr);
  const auto& tls = *result.response->tls;
  ASSERT_FALSE(tls.peer_certificates.empty());
  EXPECT_EQ(tls.peer_certificates[0]->raw, testing::shared_test_pki().cert_der());
  EXPECT_EQ(tls.peer_certificates[0]->common_name(), "127.0.0.1");
  // One chain of two certificates, with the server's own first and its issuer after it.
  ASSERT_EQ(tls.verified_chains.size(), 1u);
  EXPECT_EQ(tls.verified_chains[0].size(), 2u);
  // This compares pointers, not contents: the chain must share the record already listed among the
  // peer certificates.
  EXPECT_EQ(tls.verified_chains[0][0], tls.peer_certificates[0]) << "one record per certificate";
  server.verify();
}

TEST_F(ClientTest, TrustsOnlyTheBundleNamedBySslCertFile) {
  // The server gets this key material by address, so it is declared first and outlives the server.
  // Its CA is not in the fixture's bundle.
  testing::TestPki other;
  StubServer server(StubServer::Scheme::kHttps, &other);
  auto result = send(client_, "GET", server.url("/"));
  ASSERT_NE(result.err, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const UrlError>(result.err), nullptr);
  // The TLS handshake fails before any HTTP is exchanged, so the server records no request.
  EXPECT_EQ(server.requests().size(), 0u);
  server.verify();
}

TEST_F(ClientTest, RefusesSchemesOtherThanHttpAndHttps) {
  // No server is needed, as the scheme alone decides. libcurl can handle such schemes itself, and
  // a file URL would read from the local disk, so the refusal has to come from the client.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    auto result = send(client_, "GET", url);
    ASSERT_NE(result.err, nullptr) << url;
    EXPECT_NE(result.err->Error().find("unsupported protocol scheme"), std::string::npos) << url;
  }
}

TEST_F(ClientTest, FollowsRedirectsWithTheMethodRulesOfEachStatus) {
  struct Case {
    int status;
    std::string expected_method;
    std::string expected_body;
  };
  // After 302 and 303 the POST becomes a GET without a body; 307 and 308 repeat both the method
  // and the body.
  for (const Case& c : {Case{302, "GET", ""}, Case{303, "GET", ""}, Case{307, "POST", "data"},
                        Case{308, "POST", "data"}}) {
    StubServer server;
    server.expect("POST", "/start", redirect(c.status, "/next?x=1"));
    server.expect(c.expected_method, "/next", reply(200, "done"));
    auto [request, err] = new_request("POST", server.url("/start"), string_body("data"));
    // The first send consumes the body, so repeating it after a 307 or 308 takes a fresh one from
    // this function.
    request->get_body = [] { return string_body("data"); };
    auto result = client_.send(request);
    ASSERT_EQ(result.err, nullptr) << c.status << ": " << result.err->Error();
    EXPECT_EQ(body_of(result.response), "done");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u) << c.status;
    EXPECT_EQ(seen[1].query, "x=1");
    EXPECT_EQ(seen[1].body, c.expected_body) << c.status;
    // The response points to the request that produced it, the last of the chain and not the one
    // the caller built.
    EXPECT_EQ(result.response->request->url.path, "/next");
    server.verify();
  }
}

TEST_F(ClientTest, DropsCredentialHeadersOnlyOnRedirectToAnotherOrigin) {
  // Both servers run on the same host and differ by port, which is enough to make them different
  // origins.
  StubServer first, second;
  first.expect("GET", "/a", redirect(302, "/b"));
  first.expect("GET", "/b", redirect(302, second.url("/c")));
  second.expect("GET", "/c", reply(200, "ok"));
  auto [request, err] = new_request("GET", first.url("/a"));
  request->header.set("Authorization", "Bearer secret");
  request->header.set("Cookie", "s=1");
  request->header.set("X-Access-Token", "tok");
  request->header.set("X-Trace", "keep");
  // Marks a custom header as a credential, to be treated like Authorization and Cookie. The
  // lower-case entry matches "X-Access-Token" whatever the case.
  request->credential_headers = {"x-access-token"};
  auto result = client_.send(request);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();

  auto same_origin = first.requests();
  ASSERT_EQ(same_origin.size(), 2u);
  // The hop from /a to /b stays on one origin, so credentials must survive it. Only the hop to /c
  // on the second server removes them.
  EXPECT_EQ(same_origin[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(same_origin[1].header("X-Access-Token"), "tok");
  auto other_origin = second.requests();
  ASSERT_EQ(other_origin.size(), 1u);
  for (const char* name : {"Authorization", "Cookie", "X-Access-Token"}) {
    EXPECT_FALSE(other_origin[0].has_header(name)) << name;
  }
  EXPECT_EQ(other_origin[0].header("X-Trace"), "keep");
  first.verify();
  second.verify();
}

TEST_F(ClientTest, RefusesRedirectFromHttpsToHttpWithoutSendingIt) {
  StubServer plain(StubServer::Scheme::kHttp);
  StubServer secure;
  secure.expect("GET", "/a", redirect(302, plain.url("/b")));
  auto result = send(client_, "GET", secure.url("/a"));
  ASSERT_NE(result.err, nullptr);
  EXPECT_NE(result.err->Error().find("refusing redirect from https to \"http\""), std::string::npos)
      << result.err->Error();
  // An error alone would not prove that nothing leaked; the plain server's empty record shows that
  // the request was never sent.
  EXPECT_TRUE(plain.requests().empty());
  secure.verify();
  plain.verify();
}

TEST_F(ClientTest, AllowsRedirectFromHttpToHttps) {
  StubServer plain(StubServer::Scheme::kHttp);
  StubServer secure;
  plain.expect("GET", "/a", redirect(301, secure.url("/b")));
  secure.expect("GET", "/b", reply(200, "secure"));
  auto result = send(client_, "GET", plain.url("/a"));
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  EXPECT_EQ(body_of(result.response), "secure");
}

TEST_F(ClientTest, StopsAfterTenRedirectsWhateverTheRedirectCheck) {
  for (bool own_check : {false, true}) {
    StubServer server;
    // Scripts /r0 to /r9, each redirecting to the next. The tenth redirect points to /r10, which
    // has no reply because it must not be requested.
    for (int i = 0; i < kRedirectLimit; ++i) {
      server.expect("GET", "/r" + std::to_string(i), redirect(302, "/r" + std::to_string(i + 1)));
    }
    Client client;
    int checks = 0;
    if (own_check) {
      // Approves every hop by returning a null error, to show that a caller's own check does not
      // lift the limit.
      client.check_redirect = [&](const Request&, const std::vector<RequestPtr>&) {
        ++checks;
        return ErrorPtr();
      };
    }
    auto result = send(client, "GET", server.url("/r0"));
    ASSERT_NE(result.err, nullptr);
    EXPECT_NE(result.err->Error().find("stopped after 10 redirects"), std::string::npos);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kRedirectLimit));
    if (own_check) {
      // Ten checks for ten requests: the check also runs for the hop to /r10, which the limit then
      // refuses.
      EXPECT_EQ(checks, kRedirectLimit);
    }
    server.verify();
  }
}

TEST_F(ClientTest, RedirectCheckErrorStopsTheChainUnchanged) {
  StubServer server;
  server.expect("GET", "/a", redirect(302, "/b"));
  auto refusal = make_error("no redirects here");
  Client client;
  // The check sees the next request with its target already resolved, and the requests made so
  // far, here just the one for /a.
  client.check_redirect = [&](const Request& next, const std::vector<RequestPtr>& via) {
    EXPECT_EQ(next.url.path, "/b");
    EXPECT_EQ(via.size(), 1u);
    return refusal;
  };
  auto result = send(client, "GET", server.url("/a"));
  ASSERT_NE(result.err, nullptr);
  // Looks for this very error inside the returned one, so it still holds when the client wraps the
  // refusal with the method and URL.
  EXPECT_TRUE(safe_is(result.err, refusal));
  server.verify();
}

// libcurl sends header lines as it is given them: a line break in a value once put a header of
// the sender's choosing on the wire. Such requests fail before anything is sent; the error
// names the header, never the value (it may be a credential). A tab in a value is fine.
TEST_F(ClientTest, HeaderFieldsWithLineBreaksOrNulAreNeverSent) {
  StubServer server;
  // The NUL cases give the string length explicitly, because a std::string made from a plain
  // literal ends at the first zero byte and would lose the character under test.
  struct Case {
    const char* name;
    std::string header, value, host;
    std::string error;  // empty: sent
  } cases[] = {
      {"CR LF in a value", "X-Token", "secret\r\nX-Injected: 1", "",
       "http: invalid header field value for \"X-Token\""},
      {"LF alone", "User-Agent", "agent\nX-Injected: 1", "",
       "http: invalid header field value for \"User-Agent\""},
      {"NUL", "X-Token", std::string("a\0b", 3), "",
       "http: invalid header field value for \"X-Token\""},
      {"line break in a name", "X-A\r\nX-Injected", "1", "",
       "http: invalid header field name \"X-A\\r\\nX-Injected\""},
      {"NUL in a name", std::string("X-A\0", 4), "1", "",
       "http: invalid header field name \"X-A\\x00\""},
      {"blank in a name", "X A", "1", "", "http: invalid header field name \"X A\""},
      {"Host override", "X-Ok", "1", "127.0.0.1\r\nX-Injected: 1",
       "http: invalid Host \"127.0.0.1\\r\\nX-Injected: 1\""},
      {"tab in a value", "X-Ok", "a\tb", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the accepted case gets a scripted reply; the others must fail before they reach the
    // server.
    if (c.error.empty()) server.expect("GET", "/h", reply(200));
    auto [request, err] = new_request("GET", server.url("/h"));
    ASSERT_EQ(err, nullptr);
    // Adding a malformed field raises nothing here. The check comes when the request is sent,
    // which is where the error is expected.
    request->header.add(c.header, c.value);
    request->host = c.host;
    auto result = client_.send(request);
    if (c.error.empty()) {
      ASSERT_EQ(result.err, nullptr) << result.err->Error();
      EXPECT_EQ(server.requests().back().header("X-Ok"), "a\tb");
      continue;
    }
    ASSERT_NE(result.err, nullptr);
    // The full text is compared, so a value such as "secret" cannot slip into the message. Line
    // breaks and NUL in a name appear escaped.
    EXPECT_EQ(result.err->Error(), "Get \"" + server.url("/h") + "\": " + c.error);
  }
  // Of all the cases, just the one with the tab arrived.
  EXPECT_EQ(server.requests().size(), 1u);
  server.verify();
}

TEST_F(ClientTest, RequestDeadlineEndsTheTransferWithDeadlineExceeded) {
  StubServer server;
  // The handler takes 800 ms against a deadline of 100 ms, which leaves a wide margin on a slow
  // machine.
  server.allow("GET", "/slow", testing::StubHandler([](const RecordedRequest&) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(800));
                  return reply(200, "late");
                }));
  auto [request, err] = new_request("GET", server.url("/slow"));
  auto [ctx, cancel] = Context::WithTimeout(nullptr, std::chrono::milliseconds(100));
  request->context = ctx;
  auto result = client_.send(request);
  // Called only after the send has returned, so the error checked below stems from the deadline
  // and not from this cancellation.
  cancel();
  ASSERT_NE(result.err, nullptr);
  EXPECT_TRUE(safe_is(result.err, deadline_exceeded())) << result.err->Error();
  server.verify();
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
  auto base = Url::parse("https://h.example:8443/a/b/c?q=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* expected;
  };
  // The base directory is /a/b/, so "d" gives /a/b/d, and "../d?z" goes up one level to /a/d?z. A
  // reference with only a query keeps the base path and replaces the old query, while "//other/p"
  // keeps just the scheme and so loses port 8443.
  for (const Case& c :
       {Case{"/x", "https://h.example:8443/x"}, Case{"d", "https://h.example:8443/a/b/d"},
        Case{"../d?z", "https://h.example:8443/a/d?z"}, Case{"//other/p", "https://other/p"},
        Case{"?n=2", "https://h.example:8443/a/b/c?n=2"}, Case{"http://plain/", "http://plain/"}}) {
    auto resolved = base->resolve(c.ref);
    ASSERT_TRUE(resolved) << c.ref;
    EXPECT_EQ(resolved->str(), c.expected) << c.ref;
  }
  EXPECT_EQ(base->origin(), "https://h.example:8443");
  // An origin has a lower-case scheme and host and an explicit port, here the https default 443,
  // so that equal origins compare equal as text.
  EXPECT_EQ(Url::parse("HTTPS://H.example/")->origin(), "https://h.example:443");
  // A port that is not a number and a blank in the host both make parsing fail.
  EXPECT_FALSE(Url::parse("http://host:port/"));
  EXPECT_FALSE(Url::parse("http://a b/"));
}

TEST(HeaderTest, CanonicalNamesAndMultipleValues) {
  Header h;
  h.add("content-type", "a");
  // The two spellings share one name: add appends a second value under the canonical form
  // "Content-Type".
  h.add("CONTENT-TYPE", "b");
  h.set("x-api-key", "k");
  EXPECT_EQ(h.fields()[0].first, "Content-Type");
  EXPECT_EQ(h.values("Content-Type")->size(), 2u);
  EXPECT_EQ(h.get("X-Api-Key"), "k");
  // Removal ignores case too, so a third spelling deletes the field set above.
  h.del("x-api-KEY");
  EXPECT_FALSE(h.has("X-Api-Key"));
  EXPECT_FALSE(Header::valid_name("bad name"));
  EXPECT_FALSE(Header::valid_name(""));
}

}  // namespace
}  // namespace vossel::net
