// The HTTP stack's errors seen as framework errors, so a product client can wrap a failed
// exchange ("http request: %w") and callers can still reach the HTTP layer's own error.
#pragma once

#include <memory>
#include <string>

#include "framework/errors/error.hpp"
#include "net/error.hpp"

namespace vossel::product::mcpclient {

class NetError final : public framework::errors::ErrorValue {
 public:
  explicit NetError(net::ErrorPtr err) : err_(std::move(err)) {}
  std::string Error() const override { return net::safe_message(err_, "unknown error"); }
  const net::ErrorPtr& net_error() const { return err_; }

 private:
  net::ErrorPtr err_;
};

/// Whether a failed exchange ran out of time: the HTTP layer's deadline error is in its chain or
/// its text says so.
[[nodiscard]] bool IsTimeout(const net::ErrorPtr& err);

}  // namespace vossel::product::mcpclient
