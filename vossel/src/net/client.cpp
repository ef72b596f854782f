// The HTTP client's redirect loop and its safety rules.
#include "net/client.hpp"

#include <algorithm>
#include <cctype>

#include "framework/ascii.hpp"
#include "net/curl_transport.hpp"

namespace vossel::net {
namespace {

// "GET" -> "Get", the operation word of a failed request.
std::string op_of(const std::string& method) {
  // An empty method counts as GET, which also guarantees that `op[0]` exists.
  std::string m = method.empty() ? "GET" : method;
  std::string op = framework::AsciiLower(m);
  // The cast is needed because `toupper` is undefined for negative `char` values.
  op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

// Other 3xx codes, such as 304, are returned to the caller like any final response.
bool is_redirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

void close_response(const ResponsePtr& r) {
  if (r && r->body) (void)r->body->close();
}

void strip_credentials(Request& next) {
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Cookie2"}) {
    next.header.del(name);
  }
  // Requests can name further headers that carry credentials; these go as well. Each hop copies
  // the previous request, so stripped headers do not return when a later redirect leads back to
  // the first origin.
  for (const auto& name : next.credential_headers) next.header.del(name);
}

}  // namespace

std::string UrlError::message() const {
  return op_ + " " + quoted(url_) + ": " + safe_message(cause_, "unknown error");
}

RoundTripResult Client::send(const RequestPtr& request_in) const {
  if (!request_in) return {nullptr, make_error("http: nil Request")};
  const RoundTripperPtr& rt = transport ? transport : default_transport();
  ContextPtr ctx = request_in->context ? request_in->context : Context::Background();
  CancelFn cancel_timeout;
  // The deadline is set once, before the loop, so it covers the whole chain of redirects and not
  // each hop. Zero or less means no limit from the client.
  if (timeout.count() > 0) {
    auto [bounded, cancel] = Context::WithTimeout(ctx, timeout);
    ctx = bounded;
    cancel_timeout = cancel;
  }
  // Calls the cancel function on every return path, including the early failures in the loop.
  struct Release {
    CancelFn fn;
    ~Release() {
      if (fn) fn();
    }
  } release{cancel_timeout};

  auto fail = [&](const Request& r, ErrorPtr err) -> RoundTripResult {
    // User name and password are removed from a copy of the URL, so they do not end up in error
    // texts.
    Url shown = r.url;
    shown.userinfo.clear();
    return {nullptr, std::make_shared<UrlError>(op_of(r.method), shown.str(), std::move(err))};
  };

  // The requests already answered with a redirect, oldest first; the redirect check receives them
  // and the limit counts them.
  std::vector<RequestPtr> via;
  RequestPtr current = with_context(*request_in, ctx);
  while (true) {
    auto [response, err] = rt->round_trip(current);
    if (err) return fail(*current, err);
    if (!response) return fail(*current, make_error("http: transport returned no response"));
    if (!is_redirect(response->status_code)) return {response, nullptr};
    std::string location = response->header.get("Location");
    if (location.empty()) return {response, nullptr};

    auto target = current->url.resolve(location);
    if (!target) {
      close_response(response);
      return fail(*current, make_error("failed to parse Location header " + quoted(location)));
    }
    // A copy, because `current` goes into `via` unchanged and is still needed for the origin
    // comparisons.
    auto next = std::make_shared<Request>(*current);
    next->url = *target;
    next->host.clear();
    next->header.del("Host");
    int code = response->status_code;
    // 307 and 308 repeat method and body. After the other codes a POST becomes a GET without a
    // body, while HEAD stays HEAD.
    bool keep_body = code == 307 || code == 308;
    if (!keep_body) {
      if (next->method != "GET" && next->method != "HEAD") next->method = "GET";
      next->body = nullptr;
      next->get_body = nullptr;
      next->header.del("Content-Type");
      next->header.del("Content-Length");
    } else if (current->body) {
      // Returns before `close_response`, so the caller receives the redirect response with its
      // body still open.
      if (!current->get_body) return {response, nullptr};  // the body cannot be sent again
      next->body = nullptr;                                // fetched once the checks below passed
    }
    bool resend_body = keep_body && current->body;
    // Done before the redirect check, so the check sees the headers as they would be sent.
    if (target->origin() != current->url.origin()) strip_credentials(*next);
    via.push_back(current);
    close_response(response);

    if (check_redirect) {
      if (auto check_err = check_redirect(*next, via)) return fail(*next, check_err);
    }
    // The client's own limits hold for every client, with or without a redirect check.
    if (static_cast<int>(via.size()) >= kRedirectLimit) {
      return fail(*next,
                  make_error("stopped after " + std::to_string(kRedirectLimit) + " redirects"));
    }
    // Tested after the redirect check, which might have changed `next`. Moving from http to https
    // stays allowed.
    if (framework::AsciiLower(via.back()->url.scheme) == "https" &&
        framework::AsciiLower(next->url.scheme) != "https") {
      return fail(*next, make_error("refusing redirect from https to " + quoted(next->url.scheme)));
    }
    // A body (a form with a refresh token, a tool call) is sent again only to the origin it was
    // meant for, wherever the redirect check left the request.
    if (resend_body) {
      if (next->url.origin() != current->url.origin()) {
        return fail(*current, make_error("refusing to send the request body again to another "
                                         "origin (" +
                                         next->url.origin() + ")"));
      }
      // The body is fetched only after all checks, so a refused redirect opens none. `get_body` is
      // set here, since the loop returned earlier without it.
      next->body = current->get_body();
    }
    current = next;
  }
}

ClientPtr default_client() {
  // The pointer is deliberately never deleted, so the shared client stays usable while other
  // static objects are destroyed at exit.
  static const ClientPtr* client = new ClientPtr(std::make_shared<Client>());
  return *client;
}

}  // namespace vossel::net
