// A real HTTP(S) server on 127.0.0.1 for tests: it answers the requests a test expects, records
// every request, and fails the test on an expected request that never came or on one that was
// not expected (checked by `verify`, and by the destructor when `verify` was not called).
//
//   vossel::testing::ScopedCaBundle trust(vossel::testing::shared_test_pki().ca_file());
//   vossel::testing::StubServer server;                    // HTTPS with the test authority
//   server.expect("GET", "/items", vossel::testing::reply(200, "[]"));
//   ... send a request to server.url("/items") ...
//   server.verify();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vossel::testing {

class TestPki;

/// A request as the server received it. Header names are as sent; `header` finds them in any
/// letter case.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw query text, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
};

/// The answer to an expected request.
struct StubResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

/// A response with `status` and `body` (and extra headers).
[[nodiscard]] StubResponse reply(int status, std::string body = {},
                                 std::vector<std::pair<std::string, std::string>> headers = {});
/// A redirect answer with `status` to `location`.
[[nodiscard]] StubResponse redirect(int status, std::string location);

using StubHandler = std::function<StubResponse(const RecordedRequest&)>;

class StubServer {
 public:
  enum class Scheme { kHttps, kHttp };
  /// Starts serving on a free port of 127.0.0.1; HTTPS uses `pki` (the shared one by default).
  explicit StubServer(Scheme scheme = Scheme::kHttps, const TestPki* pki = nullptr);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  /// Expects one request for `method` and `path` (query not compared); answered once. Several
  /// expectations for one route are used in the order given.
  void expect(std::string method, std::string path, StubResponse response);
  void expect(std::string method, std::string path, StubHandler handler);
  /// Like `expect`, but the request may also never arrive: for a client whose deadline can end
  /// the exchange before the request is sent (a slow handshake on a loaded machine).
  void allow(std::string method, std::string path, StubHandler handler);

  /// "https://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;
  [[nodiscard]] int port() const;
  /// Every request received so far, in arrival order.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  /// Reports a test failure for each unmet expectation and each unexpected request.
  void verify();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vossel::testing
