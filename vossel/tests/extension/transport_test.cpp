// The HTTP client factory and transport interception against real HTTPS servers on 127.0.0.1:
// the built-in road, fail-closed clients, pre and post hooks, the security checks, body
// tracking, response snapshots and the redirect baseline.
#include <gtest/gtest.h>

#include <thread>

#include "extension/runtime/transport/http_client_factory.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::extension {
namespace {

namespace rt = runtime::transport;
using net::ContextPtr;
using net::ErrorPtr;
using testing::redirect;
using testing::reply;
using testing::ScopedCaBundle;
using testing::StubServer;
using transport::AbortableInterceptor;
using transport::Interceptor;
using transport::PostHook;

// Both entry points lead to the same function, so a test need not know which one the transport
// calls. The default lets the request through with neither a post hook nor an error.
struct TestInterceptor final : AbortableInterceptor {
  std::function<std::pair<PostHook, ErrorPtr>(net::Request&)> pre = [](net::Request&) {
    return std::pair<PostHook, ErrorPtr>();
  };
  // This form has no way to return an error and drops it. A refusal takes effect only through
  // pre_round_trip_e.
  PostHook pre_round_trip(net::Request& r) override { return pre(r).first; }
  std::pair<PostHook, ErrorPtr> pre_round_trip_e(net::Request& r) override { return pre(r); }
};

// Implements only the basic interface, which can change a request but not refuse it. pre has no
// default and must be set before a request is sent.
struct PlainInterceptor final : Interceptor {
  std::function<PostHook(net::Request&)> pre;
  PostHook pre_round_trip(net::Request& r) override { return pre(r); }
};

// resolve_fn has no default and must be set before the provider is used; calling an empty
// std::function throws, which would look like a provider failure.
struct TestProvider final : transport::Provider {
  std::function<std::string()> name_fn = [] { return std::string("corp"); };
  std::function<transport::InterceptorPtr(const ContextPtr&)> resolve_fn;
  std::string name() override { return name_fn(); }
  transport::InterceptorPtr resolve_interceptor(const ContextPtr& ctx) override {
    return resolve_fn(ctx);
  }
};

// A body that records whether it was closed.
struct WatchedBody final : net::Body {
  explicit WatchedBody(std::string bytes) : inner(net::string_body(std::move(bytes))) {}
  ReadResult read(char* buf, size_t n) override { return inner->read(buf, n); }
  // Counts calls instead of setting a flag, so tests can require exactly one close.
  ErrorPtr close() override {
    ++closes;
    return nullptr;
  }
  net::BodyPtr inner;
  // Atomic because the upload test also reads it from inside a server handler while the client is
  // sending.
  std::atomic<int> closes{0};
};

class TransportTest : public ::testing::Test {
 protected:
  // The provider is global to the process. Clearing it in the destructor works even when an
  // assertion ends a test early, and keeps the next test from inheriting a provider.
  ~TransportTest() override { transport::set_provider(nullptr); }

  // Installs a provider whose interceptor is `interceptor` and returns the run's client.
  net::ClientPtr client_with(transport::InterceptorPtr interceptor, net::ClientPtr base = nullptr) {
    // The provider has to be set before the client is created, because the interceptor is resolved
    // then and the diagnostics already report the outcome.
    auto provider = std::make_shared<TestProvider>();
    provider->resolve_fn = [interceptor](const ContextPtr&) { return interceptor; };
    transport::set_provider(provider);
    auto [client, diag] = rt::new_http_client_with_diagnostics(nullptr, std::move(base));
    EXPECT_EQ(diag.status, "active");
    return client;
  }

  // Makes the certificates of the stub servers trusted for as long as the fixture lives; without
  // it each HTTPS exchange would fail in the handshake.
  ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
};

// Sends a POST when a body is given and a GET otherwise, whatever the function's name suggests.
net::RoundTripResult get(const net::ClientPtr& client, const std::string& url,
                         net::BodyPtr body = nullptr) {
  std::string method = body ? "POST" : "GET";
  auto [request, err] = net::new_request(method, url, std::move(body));
  EXPECT_EQ(err, nullptr);
  return client->send(request);
}

// Compares pointers, not contents: without a provider the caller's own client comes back, not a
// copy, and a null base yields the shared default client.
TEST_F(TransportTest, WithoutProviderTheClientIsUnchanged) {
  auto given = std::make_shared<net::Client>();
  auto [client, diag] = rt::new_http_client_with_diagnostics(nullptr, given);
  EXPECT_EQ(client, given);
  EXPECT_EQ(diag.provider, "built-in");
  EXPECT_EQ(diag.status, "active");
  EXPECT_EQ(diag.failure_stage, "");
  EXPECT_EQ(rt::new_http_client_with_diagnostics(nullptr, nullptr).first, net::default_client());
}

// A broken provider does not make client creation fail. The caller gets a client that refuses its
// requests, so traffic cannot slip past an extension that was meant to inspect it.
TEST_F(TransportTest, BrokenProvidersGiveFailClosedClients) {
  struct Case {
    const char* name;
    std::function<void(TestProvider&)> setup;
    rt::Diagnostics diag;
    std::string request_error;  // text of the error inside the client's wrapping
  };
  std::vector<Case> cases = {
      {"capital letter",
       [](auto& p) { p.name_fn = [] { return std::string("Corp"); }; },
       {"<invalid>", "failed", "provider-name"},
       "CLI transport extension \"<invalid>\" failed during provider-name"},
      {"leading hyphen",
       [](auto& p) { p.name_fn = [] { return std::string("-x"); }; },
       {"<invalid>", "failed", "provider-name"},
       "CLI transport extension \"<invalid>\" failed during provider-name"},
      {"empty name",
       [](auto& p) { p.name_fn = [] { return std::string(); }; },
       {"<invalid>", "failed", "provider-name"},
       "CLI transport extension \"<invalid>\" failed during provider-name"},
      {"name throws",
       [](auto& p) { p.name_fn = []() -> std::string { throw std::runtime_error("x"); }; },
       {"<unavailable>", "failed", "provider-name"},
       "CLI transport extension \"<unavailable>\" failed during provider-name"},
      {"resolve throws",
       [](auto& p) {
         // The return type is spelled out because a lambda that only throws would otherwise return
         // void. Throwing an int covers values that are not exceptions of the standard library.
         p.resolve_fn = [](const ContextPtr&) -> transport::InterceptorPtr { throw 1; };
       },
       {"corp", "failed", "resolve-interceptor"},
       "CLI transport extension \"corp\" failed during resolve-interceptor"},
      {"nil interceptor",
       [](auto& p) {
         // Returning no interceptor is reported at the same stage as a throw, but requests then
         // fail with an abort and not with a runtime failure, hence the different text.
         p.resolve_fn = [](const ContextPtr&) { return transport::InterceptorPtr(); };
       },
       {"corp", "failed", "resolve-interceptor"},
       "transport extension \"corp\" aborted round trip"},
  };
  for (const auto& c : cases) {
    StubServer server;
    auto provider = std::make_shared<TestProvider>();
    // Starts from a working provider and lets the row break one part of it, so the failure has a
    // single cause.
    provider->resolve_fn = [](const ContextPtr&) { return std::make_shared<TestInterceptor>(); };
    c.setup(*provider);
    transport::set_provider(provider);
    auto [client, diag] = rt::new_http_client_with_diagnostics(nullptr, nullptr);
    EXPECT_EQ(diag.provider, c.diag.provider) << c.name;
    EXPECT_EQ(diag.status, c.diag.status) << c.name;
    EXPECT_EQ(diag.failure_stage, c.diag.failure_stage) << c.name;
    auto body = std::make_shared<WatchedBody>("x");
    auto result = get(client, server.url("/never"), body);
    ASSERT_NE(result.err, nullptr) << c.name;
    // The client wraps its errors in a UrlError, so the text to compare is that of the first cause
    // inside it.
    auto url_err = std::dynamic_pointer_cast<const net::UrlError>(result.err);
    ASSERT_NE(url_err, nullptr);
    EXPECT_EQ(url_err->causes()[0]->Error(), c.request_error) << c.name;
    // Even a request that is refused before sending must close the caller's body, and exactly
    // once. The server must have seen nothing.
    EXPECT_EQ(body->closes.load(), 1) << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
  // Relies on the provider that the last row left in place, the one without an interceptor, so a
  // row added after it would change this check. The refusal must be recognisable by its type and
  // by the round_trip_aborted marker.
  auto nil = net::safe_as<transport::AbortError>(
      std::dynamic_pointer_cast<const net::UrlError>(
          get(rt::new_http_client_with_diagnostics(nullptr, nullptr).first, "https://127.0.0.1:1/")
              .err)
          ->causes()[0]);
  ASSERT_NE(nil, nullptr);
  EXPECT_TRUE(net::safe_is(nil, transport::round_trip_aborted()));
}

TEST_F(TransportTest, PreHookChangesAreSentAndPostHookSeesASnapshot) {
  StubServer server;
  server.expect("GET", "/moved", reply(200, "payload", {{"X-Server", "yes"}}));
  net::ResponsePtr seen;
  int posts = 0;
  auto interceptor = std::make_shared<PlainInterceptor>();
  // Returns a post hook that refers to the test's local variables, which works because send has
  // called the hook before it returns.
  interceptor->pre = [&](net::Request& r) -> PostHook {
    r.header.set("X-Added", "1");
    r.url.path = "/moved";
    return [&](const net::ResponsePtr& response, const ErrorPtr& err) {
      ++posts;
      EXPECT_EQ(err, nullptr);
      seen = response;
      // Changes the header after the fact. The caller must still read "yes" below, which shows
      // that the hook works on its own copy of the response.
      if (response) response->header.set("X-Server", "changed");
    };
  };
  auto client = client_with(interceptor);
  auto [request, err] = net::new_request("GET", server.url("/original"));
  auto result = client->send(request);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  // The hook added the header to a copy of the request. The caller's object stays as it was, while
  // the server's record below contains the addition.
  EXPECT_FALSE(request->header.has("X-Added")) << "the caller's request is not changed";
  EXPECT_EQ(net::read_all(*result.response->body, 100).first, "payload");
  EXPECT_EQ(result.response->header.get("X-Server"), "yes");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Added"), "1");

  EXPECT_EQ(posts, 1);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(net::read_all(*seen->body, 100).first, "");
  ASSERT_NE(seen->tls, nullptr);
  ASSERT_FALSE(seen->tls->peer_certificates.empty());
  EXPECT_EQ(seen->tls->peer_certificates[0]->raw, testing::shared_test_pki().cert_der());
  // The bytes are equal but the objects differ, so a hook that alters a certificate cannot affect
  // the connection details the caller sees.
  EXPECT_NE(seen->tls->peer_certificates[0], result.response->tls->peer_certificates[0])
      << "certificates are clones";
  // Within the snapshot the peer list and the verified chain must point to the same clone; cloning
  // each list separately would break comparisons by pointer.
  EXPECT_EQ(seen->tls->verified_chains[0][0], seen->tls->peer_certificates[0])
      << "one clone per certificate";
  server.verify();
}

// An interceptor may not send a request to another authority or take it off HTTPS. A change of the
// host header counts as a change of authority, just like another port in the URL.
TEST_F(TransportTest, SecurityChecksRefuseAuthorityAndHttpsChanges) {
  struct Case {
    const char* name;
    std::function<void(net::Request&)> change;
    std::string reason;
  };
  for (const Case& c : {
           Case{"port", [](net::Request& r) { r.url.host = "127.0.0.1:1"; },
                "changed the request authority"},
           Case{"host override", [](net::Request& r) { r.host = "evil.example"; },
                "changed the request authority"},
           Case{"scheme", [](net::Request& r) { r.url.scheme = "http"; },
                "changed URL scheme from HTTPS to \"http\""},
           Case{"invalid url", [](net::Request& r) { r.url.scheme = "ftp"; },
                "produced an invalid request URL"},
       }) {
    StubServer server;
    ErrorPtr post_err;
    // Starts out as a real response, so that finding null afterwards proves the post hook was
    // called and was given no response.
    net::ResponsePtr post_response = std::make_shared<net::Response>();
    auto interceptor = std::make_shared<TestInterceptor>();
    interceptor->pre = [&](net::Request& r) {
      c.change(r);
      PostHook post = [&](const net::ResponsePtr& response, const ErrorPtr& err) {
        post_response = response;
        post_err = err;
      };
      return std::pair<PostHook, ErrorPtr>(post, nullptr);
    };
    auto client = client_with(interceptor);
    auto body = std::make_shared<WatchedBody>("data");
    auto result = get(client, server.url("/x"), body);
    ASSERT_NE(result.err, nullptr) << c.name;
    // Searches the error chain, because the client has wrapped the abort. The abort's own text
    // names only the extension; the exact reason is found in the error given to the post hook.
    auto abort = net::safe_as<transport::AbortError>(result.err);
    ASSERT_NE(abort, nullptr) << c.name;
    EXPECT_EQ(abort->Error(), "transport extension \"corp\" aborted round trip");
    EXPECT_TRUE(net::safe_is(result.err, transport::round_trip_aborted())) << c.name;
    EXPECT_TRUE(net::safe_is(result.err, rt::security_baseline_rejected())) << c.name;
    ASSERT_NE(post_err, nullptr) << c.name;
    EXPECT_EQ(post_err->Error(),
              "transport security baseline rejected request: extension \"corp\" " + c.reason);
    EXPECT_EQ(post_response, nullptr);
    // Requires at least one close and not exactly one, so this check accepts repeated closes of
    // the same body.
    EXPECT_GE(body->closes.load(), 1) << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

// The ban covers only leaving HTTPS. Here the request starts as http to a TLS port and could not
// succeed without the hook's change; host and port stay the same, so the authority check passes as
// well.
TEST_F(TransportTest, HttpToHttpsIsAllowed) {
  StubServer server;
  server.expect("GET", "/up", reply(200, "ok"));
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [](net::Request& r) {
    r.url.scheme = "https";
    return std::pair<PostHook, ErrorPtr>();
  };
  auto client = client_with(interceptor);
  auto result = get(client, "http://127.0.0.1:" + std::to_string(server.port()) + "/up");
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  server.verify();
}

TEST_F(TransportTest, ReplacedBodyIsSentAndTheCallersBodyClosedFirst) {
  StubServer server;
  auto caller_body = std::make_shared<WatchedBody>("original");
  // -1 means that the handler never ran, which tells that case apart from a body that was still
  // open, 0.
  int closes_at_send = -1;
  server.expect("POST", "/upload", testing::StubHandler([&](const testing::RecordedRequest& r) {
                  // Read when the request reaches the server, so a count of 1 shows that the
                  // replaced body was closed before the replacement was sent, not during later
                  // cleanup. The handler sends back what it received.
                  closes_at_send = caller_body->closes.load();
                  return reply(200, r.body);
                }));
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [](net::Request& r) {
    r.body = net::string_body("replacement");
    return std::pair<PostHook, ErrorPtr>();
  };
  auto client = client_with(interceptor);
  auto result = get(client, server.url("/upload"), caller_body);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  EXPECT_EQ(net::read_all(*result.response->body, 100).first, "replacement");
  EXPECT_EQ(closes_at_send, 1);
  server.verify();
}

TEST_F(TransportTest, AbortWithPostHookRunsThePostHookOnce) {
  StubServer server;
  auto reason = net::make_error("blocked by policy");
  int posts = 0;
  ErrorPtr seen;
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [&](net::Request&) {
    PostHook post = [&](const net::ResponsePtr& response, const ErrorPtr& err) {
      ++posts;
      EXPECT_EQ(response, nullptr);
      seen = err;
    };
    // Returns a hook together with an error. The request is refused, yet the hook still runs once,
    // so an interceptor can finish what it began.
    return std::pair<PostHook, ErrorPtr>(post, reason);
  };
  auto client = client_with(interceptor);
  auto result = get(client, server.url("/x"));
  auto abort = net::safe_as<transport::AbortError>(result.err);
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->extension, "corp");
  EXPECT_TRUE(net::safe_is(result.err, reason));
  EXPECT_EQ(posts, 1);
  // The hook gets the very error object that the interceptor returned, while the caller gets an
  // AbortError with that object in its chain.
  EXPECT_EQ(seen, reason);
  auto payload = abort->payload();
  ASSERT_TRUE(payload);
  // The payload tells users which extension refused the request but not why; the reason stays in
  // the error chain.
  EXPECT_EQ(payload->detail,
            (std::vector<std::pair<std::string, std::string>>{{"extension", "corp"}}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(transport::AbortError("", nullptr).message(), "transport extension aborted round trip");
}

TEST_F(TransportTest, HangingPreHookEndsAtTheCallersDeadline) {
  StubServer server;
  // Shared, because the hook is abandoned at the deadline and may still poll the flag after this
  // test has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [release](net::Request&) {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::pair<PostHook, ErrorPtr>();
  };
  auto client = client_with(interceptor);
  auto [request, err] = net::new_request("GET", server.url("/x"));
  // The pre hook never returns by itself, so only this 150 ms deadline can end the call. The
  // failure must name the stage "pre" and keep deadline_exceeded in its chain.
  auto [ctx, cancel] = net::Context::WithTimeout(nullptr, std::chrono::milliseconds(150));
  request->context = ctx;
  auto result = client->send(request);
  cancel();
  // Lets the abandoned hook leave its loop; otherwise its thread would go on polling until the
  // process ends.
  release->store(true);
  auto failure = net::safe_as<rt::RuntimeFailure>(result.err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->stage, "pre");
  EXPECT_EQ(failure->extension, "corp");
  EXPECT_TRUE(net::safe_is(result.err, net::deadline_exceeded()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransportTest, SendFailureReachesPostHookAndCaller) {
  ErrorPtr post_err;
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [&](net::Request&) {
    PostHook post = [&](const net::ResponsePtr&, const ErrorPtr& err) { post_err = err; };
    return std::pair<PostHook, ErrorPtr>(post, nullptr);
  };
  auto client = client_with(interceptor);
  int port;
  {
    // The server exists only to obtain a free port. Once the block ends nothing listens there, so
    // the connection attempt fails.
    StubServer closed;
    port = closed.port();
  }
  auto result = get(client, "https://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_NE(result.err, nullptr);
  ASSERT_NE(post_err, nullptr);
  auto url_err = std::dynamic_pointer_cast<const net::UrlError>(result.err);
  ASSERT_NE(url_err, nullptr);
  // Compares pointers: a failure of the network itself is neither wrapped nor reported as an
  // abort, and hook and caller share one object.
  EXPECT_EQ(url_err->causes()[0], post_err) << "the send's error comes back unchanged";
}

// The server has answered with 200, but a post hook that throws has not finished its inspection,
// so the caller gets the failure and no response. verify confirms that the request really went
// out.
TEST_F(TransportTest, ThrowingPostHookDropsTheResponse) {
  StubServer server;
  server.expect("GET", "/x", reply(200, "ok"));
  auto interceptor = std::make_shared<TestInterceptor>();
  interceptor->pre = [](net::Request&) {
    PostHook post = [](const net::ResponsePtr&, const ErrorPtr&) {
      throw std::runtime_error("post");
    };
    return std::pair<PostHook, ErrorPtr>(post, nullptr);
  };
  auto client = client_with(interceptor);
  auto result = get(client, server.url("/x"));
  auto failure = net::safe_as<rt::RuntimeFailure>(result.err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->stage, "post");
  EXPECT_EQ(result.response, nullptr);
  server.verify();
}

TEST_F(TransportTest, BaselineRedirectChecks) {
  auto pass = std::make_shared<TestInterceptor>();
  {
    StubServer server;
    // Builds the chain /r0 to /r1 and so on up to /r9, which points to /r10. The ten expected
    // requests are sent, and the tenth redirect is refused before an eleventh request leaves, so
    // /r10 needs no entry.
    for (int i = 0; i < 10; ++i) {
      server.expect("GET", "/r" + std::to_string(i), redirect(302, "/r" + std::to_string(i + 1)));
    }
    auto result = get(client_with(pass), server.url("/r0"));
    ASSERT_NE(result.err, nullptr);
    EXPECT_NE(result.err->Error().find(
                  "transport security baseline rejected request: stopped after 10 redirects"),
              std::string::npos)
        << result.err->Error();
    EXPECT_EQ(server.requests().size(), 10u);
    server.verify();
  }
  {
    StubServer plain(StubServer::Scheme::kHttp);
    StubServer secure;
    // The upper-case scheme shows that the check recognises plain HTTP in any case and quotes the
    // scheme as the server wrote it. The plain server must never be contacted.
    secure.expect("GET", "/a",
                  redirect(302, "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/b"));
    auto result = get(client_with(pass), secure.url("/a"));
    ASSERT_NE(result.err, nullptr);
    EXPECT_TRUE(net::safe_is(result.err, rt::security_baseline_rejected()));
    EXPECT_NE(result.err->Error().find("transport security baseline rejected request: redirect "
                                       "changed URL scheme from HTTPS to \"HTTP\""),
              std::string::npos)
        << result.err->Error();
    EXPECT_TRUE(plain.requests().empty());
  }
  {
    StubServer server;
    server.expect("GET", "/a", redirect(302, "/b"));
    auto own_error = net::make_error("own check");
    auto base = std::make_shared<net::Client>();
    // The caller's client brings its own redirect check. It has to keep working when the transport
    // adds its checks, and its error must come back as the same object.
    base->check_redirect = [own_error](net::Request&, const std::vector<net::RequestPtr>&) {
      return own_error;
    };
    auto client = client_with(pass, base);
    // Called directly after the new client was built, to confirm that the base client's check
    // still answers as before.
    EXPECT_EQ(base->check_redirect(*net::new_request("GET", "https://x/").first, {}), own_error);
    auto result = get(client, server.url("/a"));
    EXPECT_TRUE(net::safe_is(result.err, own_error));
    auto url_err = std::dynamic_pointer_cast<const net::UrlError>(result.err);
    ASSERT_NE(url_err, nullptr);
    EXPECT_EQ(url_err->causes()[0], own_error)
        << "the client's own check error comes back unchanged";
    server.verify();
  }
}

TEST(TransportHelpersTest, MaxTimeoutAndUrlChecks) {
  // Five seconds is less than the cap, so the child must keep exactly the parent's deadline: the
  // helper can shorten the time but never extend it.
  auto [near, cancel_near] = net::Context::WithTimeout(nullptr, std::chrono::seconds(5));
  auto [child, cancel_child] = rt::with_max_timeout(near);
  EXPECT_EQ(child->Deadline(), near->Deadline());
  auto [capped, cancel_capped] = rt::with_max_timeout(nullptr);
  ASSERT_TRUE(capped->Deadline());
  // A null parent has no deadline, so the cap applies. The time left is measured after the context
  // was made and can therefore only be at or below kHookTimeout.
  EXPECT_LE(*capped->Deadline() - net::Clock::now(), rt::kHookTimeout);
  cancel_near();
  cancel_child();
  cancel_capped();
  struct Case {
    const char* url;
    bool valid;
  };
  for (const Case& c : {Case{"HTTPS://h/", true}, Case{"http://h:1/", true},
                        Case{"ftp://h/", false}, Case{"https:///path", false}}) {
    auto url = net::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(rt::valid_http_url(&*url), c.valid) << c.url;
  }
  EXPECT_FALSE(rt::valid_http_url(nullptr));
}

}  // namespace
}  // namespace vossel::extension
