// The loopback server: serves on 127.0.0.1 with a free port and hands over decoded queries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "net/loopback_server.hpp"

namespace vossel::net {
namespace {

TEST(LoopbackServerTest, ServesCallbacksOn127001) {
  LoopbackServer server;
  LoopbackRequest seen;
  ASSERT_EQ(server.start(0,
                         [&](const LoopbackRequest& r) {
                           seen = r;
                           LoopbackResponse answer;
                           answer.body = "signed in";
                           return answer;
                         }),
            nullptr);
  ASSERT_GT(server.port(), 0);
  auto [request, err] = new_request(
      "GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/callback?code=a%20b&state=s");
  auto result = default_client()->send(request);
  ASSERT_EQ(result.err, nullptr) << result.err->Error();
  EXPECT_EQ(read_all(*result.response->body, 1024).first, "signed in");
  EXPECT_EQ(seen.path, "/callback");
  EXPECT_EQ(seen.query.find("code")->second, "a b");
  EXPECT_EQ(seen.query.find("state")->second, "s");

  LoopbackServer second;
  EXPECT_NE(second.start(server.port(), [](const LoopbackRequest&) { return LoopbackResponse{}; }),
            nullptr)
      << "the port is taken";
  server.stop();
  server.stop();
}

// A connection to the server on 127.0.0.1, with a receive time-out so that a server that does
// not answer fails the test instead of hanging it.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends `raw` and reads the answer until the server closes the connection.
std::string exchange(int port, const std::string& raw) {
  int fd = connect_to(port);
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

struct Served {
  LoopbackServer server;
  std::vector<LoopbackRequest> seen;
  Served() {
    EXPECT_EQ(server.start(0,
                           [this](const LoopbackRequest& r) {
                             seen.push_back(r);
                             return LoopbackResponse{200, "text/html; charset=utf-8", "page"};
                           }),
              nullptr);
  }
};

TEST(LoopbackServerTest, AnswersRawRequests) {
  struct Case {
    const char* name;
    std::string raw;
    std::string answer_starts;
    bool reaches_handler;
  };
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\n";
  const std::vector<Case> cases = {
      {"get", "GET /callback?code=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok + "page", true},
      {"http/1.0", "GET / HTTP/1.0\r\n\r\n", ok + "page", true},
      {"head has no body", "HEAD /callback HTTP/1.1\r\n\r\n", ok, true},
      {"other method", "POST /callback HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n", false},
      {"target not a path", "GET callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
      {"no version", "GET /callback\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
      {"head too large", "GET /" + std::string(20000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", false},
  };
  for (const auto& c : cases) {
    Served s;
    std::string answer = exchange(s.server.port(), c.raw);
    s.server.stop();  // the handler ran on the serving thread: joined before `seen` is read
    EXPECT_EQ(answer.substr(0, c.answer_starts.size()), c.answer_starts) << c.name;
    if (c.answer_starts == ok) { EXPECT_EQ(answer, c.answer_starts) << c.name; }
    EXPECT_EQ(s.seen.size(), c.reaches_handler ? 1u : 0u) << c.name;
  }
}

TEST(LoopbackServerTest, DecodesPathAndQuery) {
  Served s;
  exchange(s.server.port(),
           "GET /a%2Fb+c?code=a+b%21&&state=%7e%zz&code=a+b%21&flag&=orphan&v=1=2 "
           "HTTP/1.1\r\n\r\n");
  s.server.stop();
  ASSERT_EQ(s.seen.size(), 1u);
  const LoopbackRequest& r = s.seen[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a/b+c") << "\"+\" is a space in query text only";
  std::vector<std::pair<std::string, std::string>> query(r.query.begin(), r.query.end());
  std::vector<std::pair<std::string, std::string>> want = {
      {"code", "a b!"}, {"flag", ""}, {"state", "~%zz"}, {"v", "1=2"}};
  EXPECT_EQ(query, want) << "a pair repeated word for word counts once; an empty key is dropped";
}

// The request-line parser on its own: what it refuses, and percent escapes cut off at the end
// or decoding to a zero byte.
TEST(LoopbackServerTest, ParsesRequestLines) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    bool taken;
    std::string path;
    std::string code;  // the one "code" query value; empty when there is none
  };
  const Case cases[] = {
      {"", false, "", ""},
      {"GET", false, "", ""},
      {"GET / HTTP/2", false, "", ""},
      {" / HTTP/1.1", false, "", ""},
      {"GET  / HTTP/1.1", false, "", ""},
      {"GET http://127.0.0.1/ HTTP/1.1", false, "", ""},
      {"GET / HTTP/1.1 ", false, "", ""},
      {"GET /\r\n HTTP/1.1", false, "", ""},
      {"GET / HTTP/1.0\r\nHost: x", true, "/", ""},
      {"GET /a% HTTP/1.1", true, "/a%", ""},
      {"GET /a%4?code=%4 HTTP/1.1", true, "/a%4", "%4"},
      {"GET /%00?code=%00%41 HTTP/1.1", true, "/\0"s, "\0A"s},
      {"OPTIONS /cb?code=%e2%82%ac&code=%e2%82%ac HTTP/1.1", true, "/cb", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    auto request = parse_loopback_request(c.head);
    ASSERT_EQ(request.has_value(), c.taken) << c.head;
    if (!request) continue;
    EXPECT_EQ(request->path, c.path) << c.head;
    EXPECT_EQ(request->query.count("code"), c.code.empty() ? 0u : 1u) << c.head;
    if (!c.code.empty()) { EXPECT_EQ(request->query.find("code")->second, c.code) << c.head; }
  }
}

// A connection that never sends a request (a browser's speculative one) must not hold up the
// callback on another connection, nor the stop.
TEST(LoopbackServerTest, IdleConnectionHoldsUpNothing) {
  Served s;
  int idle = connect_to(s.server.port());
  std::string answer = exchange(s.server.port(), "GET /callback HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  s.server.stop();
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the stop closes the idle connection";
  ::close(idle);
}

// The serving task's thread once could fail to start and `start` then waited for ever for a
// loop that never ran. In a child whose address space cannot take a thread's stack, `start`
// must return an error (exit 0), not succeed (exit 1) or hang (killed by the alarm).
TEST(LoopbackServerTest, StartFailsWhenItsThreadCannotStart) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    // Room for small allocations, not for a new thread's stack (a cached one is too small).
    rlimit limit{now + (64 << 20), now + (64 << 20)};
    ::setrlimit(RLIMIT_AS, &limit);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} << 20);
    pthread_setattr_default_np(&attr);
    LoopbackServer server;
    ErrorPtr err = server.start(0, [](const LoopbackRequest&) { return LoopbackResponse{}; });
    ::_exit(err ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the start hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the start reported success";
}

}  // namespace
}  // namespace vossel::net
