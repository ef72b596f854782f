// How a product client reads the HTTP stack's errors. Those errors are framework errors, so a
// client wraps a failed exchange directly ("http request: %w") and callers reach the HTTP
// layer's own error through the chain.
#pragma once

#include "net/error.hpp"

namespace vossel::product::mcpclient {

/// Whether a failed exchange ran out of time: the HTTP layer's deadline error is in its chain or
/// its text says so.
[[nodiscard]] bool IsTimeout(const net::ErrorPtr& err);

}  // namespace vossel::product::mcpclient
