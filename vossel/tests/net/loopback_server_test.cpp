// The loopback server: serves on 127.0.0.1 with a free port and hands over decoded queries.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vossel::net
