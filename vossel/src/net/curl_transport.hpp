// The default transport: sends one request with libcurl and follows no redirect.
//
// Only http and https are spoken; no header is added that the request does not carry (libcurl's
// implicit Accept, Expect and form Content-Type are suppressed); the request's context deadline
// bounds the transfer and its cancellation aborts it; the CA bundle is SSL_CERT_FILE when set.
// The response body is read into memory within a size limit.
#pragma once

#include <cstddef>

#include "net/http.hpp"

namespace vossel::net {

struct CurlTransportOptions {
  /// Responses larger than this fail: a bound on what a peer can make the program hold.
  size_t max_response_bytes = size_t{512} << 20;
};

/// A transport over libcurl. Safe to share between threads; each request uses its own handle.
[[nodiscard]] RoundTripperPtr make_curl_transport(CurlTransportOptions options = {});

/// The process's default transport (made on first use, never destroyed).
[[nodiscard]] const RoundTripperPtr& default_transport();

}  // namespace vossel::net
