// The default transport: sends one request with libcurl and follows no redirect.
//
// Only http and https are spoken; no header is added that the request does not carry (libcurl's
// implicit Accept, Expect and form Content-Type are suppressed); the request's context deadline
// bounds the transfer and its cancellation aborts it; the CA bundle is SSL_CERT_FILE when set.
// The response body is read into memory within a size limit (the request's own, else the
// transport's) or streamed to the request's sink. Every transfer has a connect time-out (TCP
// connect and TLS handshake) and a stall time-out, whatever its context says.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/http.hpp"

namespace vossel::net {

struct CurlTransportOptions {
  /// Responses larger than this fail: a bound on what a peer can make the program hold.
  size_t max_response_bytes = size_t{512} << 20;
  /// Bounds name resolution, the TCP connect and the TLS handshake.
  std::chrono::milliseconds connect_timeout{30'000};
  /// A transfer that moves fewer than `stall_min_bytes` (sent and received together) within
  /// any window of this length is ended: a peer that never answers or answers a byte at a time
  /// cannot hold the program. Checks run at least once a second.
  std::chrono::milliseconds stall_timeout{120'000};
  size_t stall_min_bytes = 1024;
};

/// A transport over libcurl. Safe to share between threads; each request uses its own handle.
[[nodiscard]] RoundTripperPtr make_curl_transport(CurlTransportOptions options = {});

/// The process's default transport (made on first use, never destroyed).
[[nodiscard]] const RoundTripperPtr& default_transport();

/// Loads libcurl now rather than at the first transfer; empty when it is usable, else why not.
/// Transfers load it themselves; this is for callers that must not spend a transfer's deadline
/// on loading it.
[[nodiscard]] std::string preload_http_library();

}  // namespace vossel::net
