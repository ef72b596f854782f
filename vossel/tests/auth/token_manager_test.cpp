// The token manager over real stores and a real HTTPS token endpoint: stored tokens handed out,
// refreshes under the lock (also by several processes at once), reloads after locking, and
// clearing only while current.
#include "product/auth/token_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "auth/auth_fixtures.hpp"
#include "product/errors/errors.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::auth {
namespace {

using vossel::testing::RecordedRequest;
using vossel::testing::reply;
using vossel::testing::StubResponse;
using vossel::testing::StubServer;

// Expiries are milliseconds since the epoch. The value is 1 and not 0 because 0 stands for a token
// without a known expiry, which counts as valid.
constexpr std::int64_t kLongAgo = 1;                // an expiry in the past
constexpr std::int64_t kFarFuture = 4102444800000;  // 2100

// Host and port without a scheme, the form that TokenManager::Host takes. Where a full URL is
// needed, the tests use server.url().
std::string HostOf(const StubServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// Sets up both requests of one refresh: discovery, then the POST to the token endpoint that
// discovery named. The metadata is built from server.url() because the port is known only at run
// time, and it points back at this same server. Callers choose just the token answer, so one
// helper serves both successful and refused exchanges.
void ExpectRefreshRoundTrip(StubServer& server, StubResponse token_answer) {
  server.expect(
      "GET", "/.well-known/oauth-authorization-server",
      reply(200, R"({"issuer":")" + server.url() + R"(","authorization_endpoint":")" +
                     server.url("/authorize") + R"(","token_endpoint":")" + server.url("/token") +
                     R"(","registration_endpoint":")" + server.url("/register") + R"("})"));
  server.expect("POST", "/token", std::move(token_answer));
}

// A store of our own: counts loads, can hand out a different token on later loads.
class ScriptedStore final : public TokenStore, public TokenRefreshLocker {
 public:
  // Needs at least one entry before Load is called, as the index is capped at size() - 1. With two
  // entries, the first call gives entry 0 and the second and later calls give entry 1, which is
  // how a test stages a change between two loads.
  std::vector<std::optional<TokenData>> loads;  // the last one repeats
  // Stays empty until a Save succeeds.
  std::optional<TokenData> saved;
  bool fail_save = false;
  // load_count doubles as the position in loads and goes back to 0 on a successful Save, so after
  // a save it is not the total number of loads.
  int load_count = 0, lock_count = 0, clear_count = 0;
  LoadResult Load() override {
    size_t i = std::min<size_t>(load_count++, loads.size() - 1);
    return loads[i];
  }
  ErrorPtr Save(const TokenData& t) override {
    // Fails before anything is changed, so later loads still follow the script with the old token.
    if (fail_save) return framework::errors::Plain("disk full");
    saved = t;
    // From here on the script holds just the saved token, so a Load after a Save sees it, as with
    // a real store.
    loads = {t};
    load_count = 0;
    return nullptr;
  }
  ErrorPtr Clear() override {
    ++clear_count;
    loads = {std::nullopt};
    return nullptr;
  }
  // Takes no real lock: it counts the call and passes on the result of fn. Exclusion itself is
  // tested further down with real files and processes.
  ErrorPtr WithRefreshLock(const RefreshFn& fn) override {
    ++lock_count;
    return fn();
  }
};

class TokenManagerTest : public ::testing::Test {
 protected:
  // Without a server the host stays empty, and such a manager cannot refresh. The manager keeps a
  // pointer to warnings_, so it must not outlive the fixture.
  TokenManager Manager(std::shared_ptr<TokenStore> store, const StubServer* server = nullptr) {
    TokenManager m;
    m.Store = std::move(store);
    m.Host = server ? HostOf(*server) : "";
    m.warnings = &warnings_;
    return m;
  }
  // The stub server speaks HTTPS with a certificate from the test PKI, so its CA has to be trusted
  // for as long as a test makes requests.
  vossel::testing::ScopedCaBundle trust_{vossel::testing::shared_test_pki().ca_file()};
  std::ostringstream warnings_;
};

TEST_F(TokenManagerTest, ValidTokensAreHandedOutWithoutRequests) {
  // Two ways of being valid: no known expiry (0) and an expiry still ahead.
  for (std::int64_t expiry : {std::int64_t{0}, kFarFuture}) {
    auto store = std::make_shared<ScriptedStore>();
    store->loads = {TokenData{"at", "rt", expiry, "cid"}};
    StubServer server;  // expects nothing
    auto m = Manager(store, &server);
    EXPECT_EQ(m.GetToken().value(), "at");
    EXPECT_EQ(m.IsAuthenticated().value(), true);
    // A valid token is returned before the lock is considered, so ordinary calls do not queue
    // behind a refresh.
    EXPECT_EQ(store->lock_count, 0);
    server.verify();
  }
  // An empty store is no failure for GetToken, which succeeds with an empty string. TryRefresh was
  // asked to do something it cannot do and returns an error.
  auto empty = std::make_shared<ScriptedStore>();
  empty->loads = {std::nullopt};
  EXPECT_EQ(Manager(empty).GetToken().value(), "");
  EXPECT_EQ(Manager(empty).TryRefresh()->Error(), "no token stored");
}

TEST_F(TokenManagerTest, ExpiredTokenIsRefreshedUnderTheLockAndSaved) {
  testing::TempDir dir;
  auto store = NewFileStore(dir.path(), "").value();
  ASSERT_EQ(store->Save({"old", "rt-old", kLongAgo, "cid", "issuer.example"}), nullptr);
  StubServer server;
  ExpectRefreshRoundTrip(server, reply(200, R"({"access_token":"new"})"));
  net::Header headers;
  // Extra headers must go out with discovery as well as with the token request. Both are checked
  // below, with the name in another case.
  headers.add("x-tenant", "t1");
  auto m = Manager(store, &server);
  m.Headers = headers;
  EXPECT_EQ(m.GetToken().value(), "new");
  auto seen = server.requests();
  // An ASSERT, because seen[0] and seen[1] are indexed next. Entry 0 is discovery and entry 1 the
  // token request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, "client_id=cid&grant_type=refresh_token&refresh_token=rt-old");
  EXPECT_EQ(seen[0].header("X-Tenant"), "t1");
  EXPECT_EQ(seen[1].header("X-Tenant"), "t1");
  // No refresh token in the answer keeps the old one; no expires_in never expires locally; the
  // refreshed token keeps the host it belongs to.
  EXPECT_EQ(store->Load().value(),
            std::optional<TokenData>(TokenData{"new", "rt-old", 0, "cid", "issuer.example"}));
  server.verify();
}

// Each case lacks one of the three things a refresh needs: refresh token, client id or host.
// GetToken then succeeds with an empty string, so the caller sees "not logged in", while
// TryRefresh names the reason. The server has no expectations, as the check comes before any
// request.
TEST_F(TokenManagerTest, TokensThatCannotBeRefreshed) {
  struct Case {
    const char* name;
    TokenData token;
    bool with_host;
  } cases[] = {{"no refresh token", {"at", "", kLongAgo, "cid"}, true},
               {"no client id", {"at", "rt", kLongAgo, ""}, true},
               {"no host", {"at", "rt", kLongAgo, "cid"}, false}};
  for (const Case& c : cases) {
    auto store = std::make_shared<ScriptedStore>();
    store->loads = {c.token};
    StubServer server;
    auto m = Manager(store, c.with_host ? &server : nullptr);
    EXPECT_EQ(m.GetToken().value(), "") << c.name;
    EXPECT_EQ(m.IsAuthenticated().value(), false) << c.name;
    // Guards the dereference on the next line, which calls TryRefresh a second time: the refusal
    // must be repeatable.
    ASSERT_NE(m.TryRefresh(), nullptr) << c.name;
    EXPECT_EQ(m.TryRefresh()->Error(), "token not refreshable") << c.name;
    server.verify();
  }
}

TEST_F(TokenManagerTest, RefreshFailuresKeepTheirProductErrors) {
  struct Case {
    const char* name;
    int metadata_status;
    const char* get_text;
    const char* code;
  } cases[] = {
      {"metadata", 500,
       "refresh token: fetch oauth metadata: Failed to fetch OAuth configuration: 500",
       errors::CodeOAuthDiscoveryFailed},
      {"token endpoint", 200, "refresh token: token exchange: Token exchange failed: 400",
       errors::CodeTokenExchangeFailed},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<ScriptedStore>();
    store->loads = {TokenData{"at", "rt", kLongAgo, "cid"}};
    StubServer server;
    // With 200, discovery succeeds and the token endpoint answers 400. With 500, the refresh must
    // stop after discovery, so no POST is expected.
    if (c.metadata_status == 200)
      ExpectRefreshRoundTrip(server, reply(400, "{}"));
    else
      server.expect("GET", "/.well-known/oauth-authorization-server", reply(500, ""));
    auto token = Manager(store, &server).GetToken();
    ASSERT_FALSE(token.ok()) << c.name;
    EXPECT_EQ(token.error()->Error(), c.get_text) << c.name;
    // Each layer puts its own text in front, yet the VosselError beneath must still be found,
    // since callers tell failures apart by its code and not by the text.
    auto product = framework::errors::SafeAs<errors::VosselError>(token.error());
    ASSERT_TRUE(product) << c.name;
    EXPECT_EQ(product->Code, c.code) << c.name;
    server.verify();
  }
}

// By the time saving fails, the server has already issued the new token. Returning an error would
// throw away a usable token, so the failure becomes a warning and the caller gets "new".
TEST_F(TokenManagerTest, UnsavedRefreshWarnsAndStillGivesTheNewToken) {
  auto store = std::make_shared<ScriptedStore>();
  store->loads = {TokenData{"at", "rt", kLongAgo, "cid"}};
  store->fail_save = true;
  StubServer server;
  ExpectRefreshRoundTrip(
      server, reply(200, R"({"access_token":"new","refresh_token":"rt2","expires_in":60})"));
  EXPECT_EQ(Manager(store, &server).GetToken().value(), "new");
  EXPECT_EQ(warnings_.str(), "warning: failed to persist refreshed token: disk full\n");
  server.verify();
}

// What decides is whether the token changed between the two loads, not its expiry: every token
// here is valid until 2100. That suits a caller whose token was rejected by the server although it
// looked valid locally.
TEST_F(TokenManagerTest, TryRefreshUsesATokenRefreshedByAnotherMeanwhile) {
  auto store = std::make_shared<ScriptedStore>();
  // First load before the lock, second after it: someone refreshed in between.
  store->loads = {TokenData{"rejected", "rt", kFarFuture, "cid"},
                  TokenData{"fresh", "rt2", kFarFuture, "cid"}};
  StubServer server;  // no request may be made
  EXPECT_EQ(Manager(store, &server).TryRefresh(), nullptr);
  EXPECT_EQ(store->lock_count, 1);
  server.verify();

  // Unchanged after locking: refreshed even though it has not expired.
  auto same = std::make_shared<ScriptedStore>();
  same->loads = {TokenData{"rejected", "rt", kFarFuture, "cid"}};
  StubServer server2;
  ExpectRefreshRoundTrip(server2, reply(200, R"({"access_token":"after-401"})"));
  EXPECT_EQ(Manager(same, &server2).TryRefresh(), nullptr);
  EXPECT_EQ(same->saved->AccessToken, "after-401");
  server2.verify();
}

// The result tells whether the token was cleared, and a mismatch is a success with false. The
// comparison happens under the lock, so a token that another process has just stored is not wiped
// by a caller still holding the old one. An empty token returns before the lock is taken, hence 0
// locks.
TEST_F(TokenManagerTest, ClearTokenIfCurrentClearsOnlyTheSameToken) {
  struct Case {
    const char* name;
    std::string given;
    bool cleared;
    int locks;
  } cases[] = {{"same token", "at", true, 1},
               {"another token", "other", false, 1},
               {"empty token", "", false, 0}};
  for (const Case& c : cases) {
    auto store = std::make_shared<ScriptedStore>();
    store->loads = {TokenData{"at", "", 0, ""}};
    auto result = Manager(store).ClearTokenIfCurrent(c.given);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.cleared) << c.name;
    EXPECT_EQ(store->clear_count, c.cleared ? 1 : 0) << c.name;
    EXPECT_EQ(store->lock_count, c.locks) << c.name;
  }
}

// ---- Several processes at once ---------------------------------------------------------------

constexpr const char* kWorkerDirEnv = "VOSSEL_TEST_REFRESH_WORKER_DIR";
constexpr const char* kWorkerHostEnv = "VOSSEL_TEST_REFRESH_WORKER_HOST";

// Not a test of its own: the body of one worker process of the test below.
TEST(TokenRefreshWorker, Run) {
  const char* dir = std::getenv(kWorkerDirEnv);
  const char* host = std::getenv(kWorkerHostEnv);
  // A normal run of the whole test binary sets neither variable, so this test skips itself there.
  if (!dir || !host) GTEST_SKIP() << "runs only as a worker process of the refresh-lock test";
  TokenManager m;
  // Each worker opens its own store, so token and lock are shared through the files in the
  // directory and not through memory.
  m.Store = NewFileStore(dir, "").value();
  m.Host = host;
  auto token = m.GetToken();
  ASSERT_TRUE(token.ok()) << token.error()->Error();
  // Named by process id, so the parent can find each worker's result from the pid it got when
  // starting it.
  testing::WriteText(std::string(dir) + "/result-" + std::to_string(::getpid()), *token);
}

TEST_F(TokenManagerTest, ConcurrentProcessesRefreshAnExpiredTokenOnce) {
  testing::TempDir dir;
  ASSERT_EQ(NewFileStore(dir.path(), "").value()->Save({"old", "rt", kLongAgo, "cid"}), nullptr);
  StubServer server;
  // Atomic because the handler may run on a thread of the server.
  std::atomic<int> refreshes{0};
  server.expect(
      "GET", "/.well-known/oauth-authorization-server",
      reply(200, R"({"issuer":")" + server.url() + R"(","authorization_endpoint":")" +
                     server.url("/authorize") + R"(","token_endpoint":")" + server.url("/token") +
                     R"(","registration_endpoint":")" + server.url("/register") + R"("})"));
  server.expect("POST", "/token", [&](const RecordedRequest&) {
    ++refreshes;
    // The hour of validity matters: a worker that gets the lock later reloads this token, finds it
    // unexpired and uses it without a request of its own.
    return reply(200, R"({"access_token":"refreshed","expires_in":3600})");
  });
  constexpr int kWorkers = 4;
  std::vector<int> pids;
  // All workers are started before any is waited for, so that their refreshes can overlap.
  for (int i = 0; i < kWorkers; ++i) {
    // Runs this same test binary again, with the filter reduced to the worker test.
    pids.push_back(testing::SpawnChild({"/proc/self/exe", "--gtest_filter=TokenRefreshWorker.Run"},
                                       {std::string(kWorkerDirEnv) + "=" + dir.path(),
                                        std::string(kWorkerHostEnv) + "=" + HostOf(server)}));
    ASSERT_GT(pids.back(), 0);
  }
  for (int pid : pids) {
    EXPECT_EQ(testing::WaitChild(pid), 0);
    // Exit status 0 alone proves little, because a skipped test also ends with 0. The result file
    // shows that the worker really got the token.
    EXPECT_EQ(testing::ReadText(dir.file("result-" + std::to_string(pid))), "refreshed");
  }
  EXPECT_EQ(refreshes.load(), 1);
  server.verify();  // one discovery and one token request, from whichever worker came first
}

}  // namespace
}  // namespace vossel::product::auth
