// The loopback server over plain sockets: one serving thread that polls the listening socket,
// every open connection and a wake-up pipe. Each connection carries one request: the request
// head is read (bounded in size and time), the handler answers, the connection is closed.
//
// Connections are served side by side, so a browser's speculative connection that never sends
// a request does not hold up the one carrying the callback.
#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace vossel::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHeadBytes = 16 * 1024;              // request line and headers
constexpr size_t kMaxConnections = 32;                   // open at once; more wait in backlog
constexpr std::chrono::milliseconds kReadTimeout{5000};  // for the whole request head
constexpr int kSendTimeoutSeconds = 5;                   // for the whole answer
constexpr int kBacklog = 16;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "+" stands for a space in query text only. A "%" not followed by two hex
// digits is kept as it is.
std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Query text as "k=v" pairs split at "&": blank-trimmed, empty pairs and empty keys skipped, a
// pair repeated word for word taken once, "k" alone an empty value.
void parse_query(std::string_view text, std::multimap<std::string, std::string>& query) {
  std::vector<std::string_view> seen;
  for (;;) {
    size_t amp = text.find('&');
    std::string_view pair = trim_blanks(text.substr(0, amp));
    bool repeated = false;
    for (auto s : seen) repeated = repeated || s == pair;
    if (!pair.empty() && !repeated) {
      seen.push_back(pair);
      size_t eq = pair.find('=');
      std::string_view key = trim_blanks(pair.substr(0, eq));
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : trim_blanks(pair.substr(eq + 1));
      if (!key.empty()) query.emplace(decode_url(key, true), decode_url(value, true));
    }
    if (amp == std::string_view::npos) return;
    text.remove_prefix(amp + 1);
  }
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Writes the whole answer on a blocking socket with a send time-out; a peer that went away or
// stalls loses its answer, nothing else.
void send_response(int fd, const LoopbackResponse& response, bool with_body) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{kSendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
  if (!response.body.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (with_body) out += response.body;
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Ends a connection after its answer. What the peer sent beyond the request head is read off
// first (within bounds): closing a socket with unread input resets the connection, and the
// peer could lose the answer.
void finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (size_t drained = 0; drained < 4 * kMaxHeadBytes;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

LoopbackResponse plain_answer(int status) {
  return {status, "text/plain; charset=utf-8", std::string(reason_of(status)) + "\n"};
}

struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string head;
};

}  // namespace

struct LoopbackServer::Impl {
  int listen_fd = -1;
  int wake_read = -1, wake_write = -1;  // a byte written ends the serving loop
  std::thread serving;
  int port = 0;
  LoopbackHandler handler;

  void close_fds() {
    for (int* fd : {&listen_fd, &wake_read, &wake_write}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // Reads what `c` has sent; true when the connection is done with (answered or dropped).
  bool serve_readable(Connection& c) {
    char buf[4096];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0) return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    c.head.append(buf, static_cast<size_t>(n));
    size_t end = c.head.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.head.size() < kMaxHeadBytes) return false;
      send_response(c.fd, plain_answer(431), true);
      return true;
    }
    if (end + 4 > kMaxHeadBytes) {
      send_response(c.fd, plain_answer(431), true);
      return true;
    }
    std::optional<LoopbackRequest> request =
        parse_loopback_request(std::string_view(c.head).substr(0, end));
    if (!request) {
      send_response(c.fd, plain_answer(400), true);
    } else if (request->method != "GET" && request->method != "HEAD") {
      send_response(c.fd, plain_answer(405), true);
    } else {
      send_response(c.fd, handler(*request), request->method == "GET");
    }
    return true;
  }

  void serve() {
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_read, POLLIN, 0});
      fds.push_back({listen_fd, static_cast<short>(open.size() < kMaxConnections ? POLLIN : 0), 0});
      auto now = Clock::now();
      auto wait = std::chrono::milliseconds(-1);
      for (const auto& c : open) {
        fds.push_back({c.fd, POLLIN, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now);
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        left += std::chrono::milliseconds(1);  // rounding down must not wake before the deadline
        if (wait.count() < 0 || left < wait) wait = left;
      }
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      now = Clock::now();
      std::vector<Connection> still;
      for (size_t i = 0; i < open.size(); ++i) {
        Connection& c = open[i];
        bool done = false;
        if (fds[i + 2].revents != 0) done = serve_readable(c);
        if (!done && now >= c.deadline) done = true;
        if (done) {
          finish(c.fd);
        } else {
          still.push_back(std::move(c));
        }
      }
      open.swap(still);
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) open.push_back({fd, Clock::now() + kReadTimeout, {}});
      }
    }
    for (const auto& c : open) ::close(c.fd);
  }
};

std::optional<LoopbackRequest> parse_loopback_request(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return std::nullopt;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.front() != '/') return std::nullopt;
  LoopbackRequest request;
  request.method = std::string(line.substr(0, sp1));
  size_t question = target.find('?');
  request.path = decode_url(target.substr(0, question), false);
  if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);
  return request;
}

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {}

LoopbackServer::~LoopbackServer() { stop(); }

ErrorPtr LoopbackServer::start(int port, LoopbackHandler handler) {
  if (impl_->serving.joinable()) return make_error("loopback server already running");
  auto unavailable = [&] {
    impl_->close_fds();
    return make_error("listen on 127.0.0.1:" + std::to_string(port) + ": address unavailable");
  };
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) return unavailable();
  // No SO_REUSEPORT: another process must not be able to share the port and receive the
  // browser's callback.
  int yes = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (port < 0 || port > 65535 ||
      ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, kBacklog) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return unavailable();
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return unavailable();
  impl_->wake_read = wake[0];
  impl_->wake_write = wake[1];
  impl_->handler = std::move(handler);
  try {
    impl_->serving = std::thread([impl = impl_.get()] { impl->serve(); });
  } catch (const std::system_error& e) {
    impl_->close_fds();
    return make_error(std::string("start loopback server: ") + e.what());
  }
  impl_->port = ntohs(addr.sin_port);
  return nullptr;
}

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::stop() {
  if (!impl_ || !impl_->serving.joinable()) return;
  char byte = 0;
  while (::write(impl_->wake_write, &byte, 1) < 0 && errno == EINTR) {
  }
  impl_->serving.join();
  impl_->close_fds();
}

}  // namespace vossel::net
