// The loopback server over cpp-httplib (plain HTTP; it listens on 127.0.0.1 only).
#include "net/loopback_server.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace vossel::net {

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread serving;
  int port = 0;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {}

LoopbackServer::~LoopbackServer() { stop(); }

ErrorPtr LoopbackServer::start(int port, LoopbackHandler handler) {
  if (impl_->serving.joinable()) return make_error("loopback server already running");
  auto serve = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    LoopbackRequest request{req.method, req.path, {}};
    for (const auto& [k, v] : req.params) request.query.emplace(k, v);
    LoopbackResponse answer = handler(request);
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
  };
  impl_->server.Get(".*", serve);
  // No SO_REUSEPORT: another process must not be able to share the port and receive the
  // browser's callback.
  impl_->server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return make_error("listen on 127.0.0.1:" + std::to_string(port) + ": address unavailable");
  }
  impl_->port = bound;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    impl_->serving = std::thread([this, ended] {
      impl_->server.listen_after_bind();
      ended->store(true);
    });
  } catch (const std::system_error& e) {
    impl_->server.stop();
    impl_->port = 0;
    return make_error(std::string("start loopback server: ") + e.what());
  }
  // A stop before the serving loop has started would be lost and the join would hang; a loop
  // that ended at once (it could not listen) is a failed start, not a wait for ever.
  while (!impl_->server.is_running()) {
    if (ended->load()) {
      impl_->serving.join();
      impl_->port = 0;
      return make_error("listen on 127.0.0.1:" + std::to_string(bound) + ": server ended");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::stop() {
  if (!impl_ || !impl_->serving.joinable()) return;
  impl_->server.stop();
  impl_->serving.join();
}

}  // namespace vossel::net
