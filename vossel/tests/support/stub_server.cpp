// The recording stub server over cpp-httplib, HTTPS with the test authority's certificate.
#include "support/stub_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "support/test_pki.hpp"

namespace vossel::testing {
namespace {

// ASCII letter case is ignored, as HTTP asks for header names. The cast to unsigned char matters:
// tolower on a negative char is undefined.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An entry stays in the queue after its request came, with `used` set, so that `verify` can still
// tell met expectations from unmet ones.
struct Expectation {
  std::string method;
  std::string path;
  StubHandler handler;
  bool used = false;
  bool required = true;  // false: the request may never come (a client that gives up early)
};

}  // namespace

StubResponse reply(int status, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers) {
  StubResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

StubResponse redirect(int status, std::string location) {
  return reply(status, "", {{"Location", std::move(location)}});
}

// The first match wins when a name was sent several times. A missing header and one with an empty
// value both give an empty string; `has_header` tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return true;
  }
  return false;
}

// `serve` runs on the server's own threads while the test calls `expect`, `requests` and `verify`
// from its thread, so the three containers are touched under `mu`.
struct StubServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread serving;
  std::string scheme;
  int port = 0;
  mutable std::mutex mu;
  std::deque<Expectation> expectations;
  std::vector<RecordedRequest> received;
  std::vector<std::string> unexpected;
  bool verified = false;

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    // The query is cut from the raw target, because `path` comes without it: "/items?a=1" gives
    // path "/items" and query "a=1".
    auto q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // cpp-httplib adds these four entries itself to describe the connection; the client did not
      // send them, so they stay out of the record.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    StubHandler handler;
    {
      // Recording and claiming happen under one lock, so two requests at once cannot take the same
      // expectation. The handler is copied out and runs after the lock is released: it may be
      // slow, or call back into this server, without a deadlock.
      std::lock_guard lock(mu);
      received.push_back(rec);
      for (auto& e : expectations) {
        // The scan goes from the front and skips used entries: with two expectations for GET
        // /items the first request gets the first answer, the second the second, and a third
        // counts as unexpected.
        if (!e.used && e.method == rec.method && e.path == rec.path) {
          e.used = true;
          handler = e.handler;
          break;
        }
      }
      if (!handler) unexpected.push_back(rec.method + " " + rec.path);
    }
    if (!handler) {
      res.status = 500;
      res.set_content("unexpected request", "text/plain");
      return;
    }
    StubResponse answer = handler(rec);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // The content type defaults to JSON, so an answer with an empty body, such as a redirect,
    // still goes through set_content; it is skipped when both are empty.
    if (!answer.body.empty() || !answer.content_type.empty()) {
      res.set_content(answer.body, answer.content_type.c_str());
    }
  }
};

StubServer::StubServer(Scheme scheme, const TestPki* pki) : impl_(std::make_unique<Impl>()) {
  if (scheme == Scheme::kHttps) {
    const TestPki& keys = pki ? *pki : shared_test_pki();
    impl_->server =
        std::make_unique<httplib::SSLServer>(keys.cert_file().c_str(), keys.key_file().c_str());
    impl_->scheme = "https";
  } else {
    impl_->server = std::make_unique<httplib::Server>();
    impl_->scheme = "http";
  }
  // An answer goes out as a header write and a body write: without TCP_NODELAY the second waits
  // for the client's delayed acknowledgement of the first, 40 ms per request.
  impl_->server->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res);
  };
  // The pattern takes any path, so that a request nobody expected reaches `serve` and is recorded
  // instead of getting the library's own 404.
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->Options(".*", handler);
  // Binding here, before the thread starts, makes the port known by the time the constructor
  // returns, so `url` can be used at once.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    ADD_FAILURE() << "stub server cannot bind 127.0.0.1";
    return;
  }
  impl_->serving = std::thread([this] { impl_->server->listen_after_bind(); });
  // A stop before the serving loop has started would be lost and the join would hang.
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  if (!impl_->verified) verify();
  // Stopping makes listen_after_bind return, which lets the join finish. The join must come before
  // `impl_` goes away, since the thread uses it. After a failed bind there is no thread to join.
  impl_->server->stop();
  if (impl_->serving.joinable()) impl_->serving.join();
}

void StubServer::expect(std::string method, std::string path, StubResponse response) {
  expect(std::move(method), std::move(path),
         StubHandler([response](const RecordedRequest&) { return response; }));
}

void StubServer::expect(std::string method, std::string path, StubHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->expectations.push_back({std::move(method), std::move(path), std::move(handler)});
}

void StubServer::allow(std::string method, std::string path, StubHandler handler) {
  std::lock_guard lock(impl_->mu);
  // The two trailing values are `used` and `required`: not yet used, and no failure in `verify` if
  // it stays so.
  impl_->expectations.push_back(
      {std::move(method), std::move(path), std::move(handler), false, false});
}

std::string StubServer::url(std::string_view path) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int StubServer::port() const { return impl_->port; }

std::vector<RecordedRequest> StubServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

void StubServer::verify() {
  std::lock_guard lock(impl_->mu);
  // The destructor skips its own check once this is set, so call `verify` after the last request:
  // what arrives later is recorded but no longer reported.
  impl_->verified = true;
  for (const auto& e : impl_->expectations) {
    if (!e.used && e.required) ADD_FAILURE() << "expected request never came: " << e.method << " " << e.path;
  }
  for (const auto& u : impl_->unexpected) ADD_FAILURE() << "unexpected request: " << u;
}

}  // namespace vossel::testing
