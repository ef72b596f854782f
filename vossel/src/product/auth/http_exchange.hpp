// The request-and-answer step the OAuth operations and the logins share. Errors of the HTTP
// stack are framework errors and are handed on as they are.
#pragma once

#include <string>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"
#include "product/auth/oauth.hpp"

namespace vossel::product::auth {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

/// Sends one request with `ctx`'s client and reads the whole answer (bounded); the body is
/// closed whatever happens. An empty `content_type` sends none.
[[nodiscard]] Result<HttpAnswer> SendRequest(const ContextPtr& ctx, const std::string& method,
                                             const std::string& url, std::string body,
                                             const std::string& content_type,
                                             const ExtraHeaders& headers);

/// The first JSON value of an answer body (what follows it is ignored).
[[nodiscard]] Result<framework::jsonvalue::Value> ReadJSONValue(const std::string& body);

}  // namespace vossel::product::auth
