// The loopback server: serves on 127.0.0.1 with a free port and hands over decoded queries.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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
