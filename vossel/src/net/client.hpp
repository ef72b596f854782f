// The HTTP client: a transport, a redirect check and an overall time-out, with our own
// redirect loop (the transport never follows redirects).
//
// For every client, whatever its redirect check: a redirect from https to any other scheme is
// refused, a chain stops after `kRedirectLimit` redirects, and a redirect to another origin
// drops the credential headers (Authorization, Proxy-Authorization, Cookie, Cookie2 and the
// request's own `credential_headers`); a 307 or 308 that would send a request body again to
// another origin is refused. Errors come back wrapped with the method and URL.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace vossel::net {

/// Redirects one request may follow before the client gives up.
inline constexpr int kRedirectLimit = 10;

/// Asked before a redirect is followed, with the next request and the requests already sent
/// (oldest first); it may change the next request. An error stops the chain and is returned.
using CheckRedirect = std::function<ErrorPtr(Request& next, const std::vector<RequestPtr>& via)>;

/// The error a failed send gives: `Method "url": cause`, unwrapping to the cause.
class UrlError final : public ChainError {
 public:
  UrlError(std::string op, std::string url, ErrorPtr cause)
      : op_(std::move(op)), url_(std::move(url)), cause_(std::move(cause)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override { return {cause_}; }
  const std::string& url() const { return url_; }

 private:
  std::string op_;
  std::string url_;
  ErrorPtr cause_;
};

struct Client {
  /// Sends each request of a chain; none means `default_transport()`.
  RoundTripperPtr transport;
  CheckRedirect check_redirect;
  /// Bounds a whole exchange, redirects included; zero means no overall limit.
  Clock::duration timeout{0};

  /// Sends `request`, following redirects. Exactly one of response and error is present.
  [[nodiscard]] RoundTripResult send(const RequestPtr& request) const;
};
using ClientPtr = std::shared_ptr<const Client>;

/// The platform's default client: default transport, no redirect check, no overall limit.
[[nodiscard]] ClientPtr default_client();

}  // namespace vossel::net
