// Bounds of one transfer: the caller's response limit applied while reading, bodies streamed
// to a sink, the connect (TLS handshake) and stall time-outs against peers that never answer or
// trickle, and the refusal to send a request body again to another origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/client.hpp"
#include "net/curl_transport.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::net {
namespace {

using testing::redirect;
using testing::reply;
using testing::ScopedCaBundle;
using testing::StubServer;

// A TCP peer on 127.0.0.1 that accepts connections and then either says nothing at all (the
// client's TLS handshake or request waits for ever) or answers one byte at a time.
class SlowPeer {
 public:
  enum class Mode { kSilent, kTrickle };
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname()
  // reads it back for url(). The socket is already listening when the constructor returns, so a
  // client may connect before serve() reaches accept(): the backlog holds the connection.
  explicit SlowPeer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first so that a running loop ends within about one 50 ms step, and shutdown()
  // wakes a serve() still blocked in accept(). The descriptor is closed after the join, because
  // closing it earlier would let its number be reused while the thread still needs it.
  ~SlowPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  // Takes a single connection, so a test needs a new peer for each request. accept() fails when
  // the destructor runs before a client has come, and the thread then just ends.
  void serve() {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    for (size_t i = 0; !stop_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (mode_ == Mode::kTrickle) {
        // The 40 bytes of the answer go out first, then 'x' as body. At 50 ms a byte the head
        // alone takes about 2 s, far beyond the 300 ms stall limit: data does arrive, but too
        // slowly.
        char c = answer[i < std::strlen(answer) ? i : 0];
        if (i >= std::strlen(answer)) c = 'x';
        // The client hangs up once it times out. MSG_NOSIGNAL turns the failed write into an error
        // that ends the loop; without it SIGPIPE would kill the test program.
        if (::send(conn, &c, 1, MSG_NOSIGNAL) != 1) break;
      }
    }
    ::close(conn);
  }
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

CurlTransportOptions short_time_outs() {
  CurlTransportOptions options;
  options.connect_timeout = std::chrono::milliseconds(200);
  options.stall_timeout = std::chrono::milliseconds(300);
  return options;
}

RoundTripResult get(const RoundTripperPtr& transport, const std::string& url) {
  auto [request, err] = new_request("GET", url);
  EXPECT_EQ(err, nullptr);
  return transport->round_trip(request);
}

class TransportBoundsTest : public ::testing::Test {
 protected:
  ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
};

TEST_F(TransportBoundsTest, PeersThatNeverAnswerOrTrickleEndWithATimeOut) {
  struct Case {
    const char* name;
    SlowPeer::Mode mode;
    const char* scheme;
    const char* text;
  } cases[] = {
      {"handshake never completes", SlowPeer::Mode::kSilent, "https", "connect timed out"},
      {"request never answered", SlowPeer::Mode::kSilent, "http", "transfer stalled"},
      {"answer at a byte at a time", SlowPeer::Mode::kTrickle, "http", "transfer stalled"},
  };
  auto transport = make_curl_transport(short_time_outs());
  for (const Case& c : cases) {
    SlowPeer peer(c.mode);
    // The kernel completes the TCP connection in each case. With https the wait is in the TLS
    // handshake, which counts as connecting; with http it comes after the request, where the stall
    // limit applies.
    auto result = get(transport, peer.url(c.scheme));
    ASSERT_NE(result.err, nullptr) << c.name;
    EXPECT_NE(result.err->Error().find(c.text), std::string::npos)
        << c.name << ": " << result.err->Error();
    EXPECT_TRUE(safe_is(result.err, deadline_exceeded())) << c.name;
  }
}

TEST_F(TransportBoundsTest, RequestLimitCutsTheBodyWhileReading) {
  StubServer server;
  std::string big(100000, 'a');
  server.expect("GET", "/big", reply(200, big));
  server.expect("GET", "/small", reply(200, "tiny"));
  auto [request, err] = new_request("GET", server.url("/big"));
  request->max_response_bytes = 1000;
  auto result = default_client()->send(request);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  // Passing the limit is not an error: the transfer succeeds and the flag tells that the rest of
  // the 100000 bytes was cut off.
  EXPECT_TRUE(result.response->body_truncated);
  auto [bytes, read_err] = read_all(*result.response->body, 1 << 20);
  EXPECT_EQ(bytes.size(), 1001u);  // one byte past the bound: the reader sees it exceed

  auto [small, small_err] = new_request("GET", server.url("/small"));
  // A body exactly as long as the limit, 4 bytes for "tiny", counts as whole.
  small->max_response_bytes = 4;
  auto whole = default_client()->send(small);
  ASSERT_EQ(whole.err, nullptr);
  EXPECT_FALSE(whole.response->body_truncated);
  server.verify();
}

TEST_F(TransportBoundsTest, SinkReceivesSuccessBodiesOnly) {
  StubServer server;
  server.expect("GET", "/file", reply(200, std::string(200000, 'z')));
  server.expect("GET", "/missing", reply(404, "not here"));
  server.expect("GET", "/refused", reply(200, "abc"));
  struct Case {
    const char* path;
    bool sink_fails;
    size_t streamed;
    std::string held;
    bool fails;
  } cases[] = {
      {"/file", false, 200000, "", false},
      {"/missing", false, 0, "not here", false},
      {"/refused", true, 0, "", true},
  };
  for (const Case& c : cases) {
    auto [request, err] = new_request("GET", server.url(c.path));
    size_t streamed = 0;
    auto refusal = make_error("sink refused");
    // The status check runs on each chunk, so handing the 404 body to the sink would fail the
    // test. Sizes are summed since a 200000-byte body may arrive in several pieces.
    request->body_sink = [&](const Response& head, std::string_view chunk) -> ErrorPtr {
      EXPECT_EQ(head.status_code, 200);
      if (c.sink_fails) return refusal;
      streamed += chunk.size();
      return nullptr;
    };
    auto result = default_client()->send(request);
    EXPECT_EQ(streamed, c.streamed) << c.path;
    if (c.fails) {
      ASSERT_NE(result.err, nullptr) << c.path;
      EXPECT_TRUE(safe_is(result.err, refusal)) << c.path;
      continue;
    }
    ASSERT_EQ(result.err, nullptr) << c.path;
    auto [held, read_err] = read_all(*result.response->body, 1 << 20);
    EXPECT_EQ(held, c.held) << c.path;
  }
  server.verify();
}

TEST_F(TransportBoundsTest, BodyIsNeverSentAgainToAnotherOrigin) {
  for (int status : {307, 308}) {
    StubServer first, other;
    first.expect("POST", "/token", redirect(status, other.url("/steal")));
    auto [request, err] = new_request("POST", first.url("/token"), string_body("refresh_token=r"));
    // With get_body set, the body could be produced a second time, so the refusal comes from the
    // change of origin and not from a body that is used up. 307 and 308 are the redirects that
    // keep the method and body.
    request->get_body = [] { return string_body("refresh_token=r"); };
    auto result = default_client()->send(request);
    ASSERT_NE(result.err, nullptr) << status;
    EXPECT_NE(result.err->Error().find("refusing to send the request body again to another origin"),
              std::string::npos)
        << result.err->Error();
    EXPECT_TRUE(other.requests().empty()) << status;
    first.verify();
    other.verify();
  }
}

}  // namespace
}  // namespace vossel::net
