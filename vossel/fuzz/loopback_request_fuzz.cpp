// Fuzz target: the request head a browser (or any local program) sends the loopback callback
// server.
//
// Beyond not crashing, it checks that a request taken has a method without blanks, a path that
// starts with "/", no empty query keys, and that writing it back as a request line (everything
// percent-encoded) reads back to the same request: same method and path, the same distinct
// query pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "net/loopback_server.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string percent_encode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

using Pairs = std::set<std::pair<std::string, std::string>>;

Pairs distinct_pairs(const vossel::net::LoopbackRequest& request) {
  return Pairs(request.query.begin(), request.query.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  std::optional<vossel::net::LoopbackRequest> request = vossel::net::parse_loopback_request(head);
  if (!request) return 0;
  check(!request->method.empty() && request->method.find(' ') == std::string::npos);
  check(!request->path.empty() && request->path.front() == '/');
  for (const auto& [key, value] : request->query) check(!key.empty());

  std::string line = request->method + " /" + percent_encode(request->path.substr(1));
  const char* separator = "?";
  for (const auto& [key, value] : request->query) {
    line += separator + percent_encode(key) + "=" + percent_encode(value);
    separator = "&";
  }
  line += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::optional<vossel::net::LoopbackRequest> again = vossel::net::parse_loopback_request(line);
  check(again.has_value());
  check(again->method == request->method && again->path == request->path);
  check(distinct_pairs(*again) == distinct_pairs(*request));
  return 0;
}
