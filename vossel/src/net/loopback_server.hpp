// A small HTTP server bound to 127.0.0.1 only, serving on a task of its own; the browser login
// receives its callback through it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/error.hpp"

namespace vossel::net {

/// One request the loopback server received.
struct LoopbackRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;  // decoded query parameters
};

/// The answer to a loopback request.
struct LoopbackResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

/// The request of a request head (up to, not including, the blank line): the request line
/// "METHOD SP target SP HTTP/1.x" with an origin-form target, its path and query decoded. None
/// when the line is malformed.
[[nodiscard]] std::optional<LoopbackRequest> parse_loopback_request(std::string_view head);

using LoopbackHandler = std::function<LoopbackResponse(const LoopbackRequest&)>;

/// Serves `handler` for every GET on 127.0.0.1 until stopped or destroyed.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  /// Binds 127.0.0.1 at `port` (0 picks a free port) and starts serving. Fails when the port
  /// cannot be bound or the server already runs.
  [[nodiscard]] ErrorPtr start(int port, LoopbackHandler handler);
  /// The bound port; 0 before `start`.
  [[nodiscard]] int port() const;
  /// Stops serving and waits for the serving task to end. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vossel::net
