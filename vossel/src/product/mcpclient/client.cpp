// The MCP client: request bodies, headers and credential, the credential redirect guard, bounded
// answers, error mapping, refresh and repeat, and the unwrapping of tool results.
#include "product/mcpclient/client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "framework/ascii.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/errors/errors.hpp"
#include "product/mcpclient/net_error.hpp"
#include "product/mcpclient/raw_json.hpp"

namespace vossel::product::mcpclient {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
namespace pe = product::errors;

namespace {

// Reported by `do_call` when the send ended in a timeout. The original error stays attached as the
// cause.
constexpr const char* kTimeoutMessage =
    "request timed out, please check your network connection and retry";
constexpr const char* kTimeoutSuggestion = "check your network or try again later";
// Used by `Call` when a 401 was followed by a refresh that failed with an error other than a
// `VosselError`.
constexpr const char* kAuthExpiredMessage = "authentication expired, please log in again";
constexpr const char* kAuthExpiredSuggestion = "vossel auth login";
constexpr const char* kToolErrorFallback = "server returned error";
// Matched case-sensitively at the very start of a text entry, so "log_id: abc" is a log line while
// "Log_id: abc" is ordinary text.
constexpr const char* kLogIDPrefixes[] = {"log_id:", "logid:"};
// The package's own version text; empty unless the build sets it.
constexpr const char* kPackageVersion = "";

// Shared by every `Client` in the process. It holds the last id handed out, so the first request
// carries id 1.
std::atomic<std::int64_t> g_request_id{0};

// ---- Credential redirect guard ------------------------------------------------------------

struct Origin {
  // `scheme`, `hostname` and `port` are what gets compared. `label` is only for error text.
  std::string scheme, hostname, port, label;
  // An origin that stays false here turns the check in `reject_cross_origin_redirect` off;
  // `snapshot_origin` sets it to true.
  bool valid = false;
};

// Fills in the scheme's default port so that an https URL without a port and the same one with
// :443 count as one origin. Any other scheme without a port gives an empty string, which equals
// only another empty port.
std::string effective_port(const net::Url& url) {
  std::string port = url.port();
  if (!port.empty()) return port;
  std::string scheme = framework::AsciiLower(url.scheme);
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

Origin snapshot_origin(const net::Url& url) {
  return Origin{framework::AsciiLower(url.scheme), framework::AsciiLower(url.hostname()),
                effective_port(url), framework::AsciiLower(url.scheme) + "://" + url.host, true};
}

// All three parts must match, so a redirect from http to https on the same host is already another
// origin.
bool same_origin(const net::Url& url, const Origin& origin) {
  return framework::AsciiLower(url.scheme) == origin.scheme &&
         framework::AsciiLower(url.hostname()) == origin.hostname &&
         effective_port(url) == origin.port;
}

// A redirect that would carry the credential to another origin.
class CrossOriginRedirectError final : public net::ChainError {
 public:
  CrossOriginRedirectError(std::string from, std::string to)
      : from_(std::move(from)), to_(std::move(to)) {}
  std::string message() const override {
    return "credential security: cross-origin redirect from " + from_ + " to " + to_ + " rejected";
  }

 private:
  std::string from_, to_;
};

// Returns null when the redirect may go on. The target is checked against the first request's
// origin, not the previous hop's, so a chain cannot drift away step by step.
net::ErrorPtr reject_cross_origin_redirect(const net::Request& next, const Origin& origin) {
  if (!origin.valid || same_origin(next.url, origin)) return nullptr;
  std::string to = framework::AsciiLower(next.url.scheme) + "://" + next.url.host;
  return std::make_shared<CrossOriginRedirectError>(origin.label, to);
}

// A copy of `client` whose redirect check keeps the credential on the first request's origin
// and bounds the chain, then defers to the client's own check.
net::ClientPtr with_credential_redirect_guard(const net::Client& client, const net::Url& url) {
  // Works on a copy because the client may be shared: its own `check_redirect` must stay as it was
  // for other users.
  auto guarded = std::make_shared<net::Client>(client);
  Origin origin = snapshot_origin(url);
  net::CheckRedirect own = client.check_redirect;
  // Captures `origin` and `own` by value, since the callback runs after this function has
  // returned.
  guarded->check_redirect =
      [origin, own](net::Request& next, const std::vector<net::RequestPtr>& via) -> net::ErrorPtr {
    if (static_cast<int>(via.size()) >= kCredentialRedirectLimit) {
      return net::make_error("credential security: stopped after " +
                             std::to_string(kCredentialRedirectLimit) + " redirects");
    }
    if (auto err = reject_cross_origin_redirect(next, origin)) return err;
    if (own) {
      if (auto err = own(next, via)) return err;
    }
    // Checked a second time because `own` receives `next` by non-const reference and may have
    // changed its URL after the first check passed.
    return reject_cross_origin_redirect(next, origin);
  };
  return guarded;
}

// ---- Wire records --------------------------------------------------------------------------

std::string marshal_request(std::int64_t id, const std::string& method, const jv::Value* params) {
  jv::Object body = jv::Object::Record();
  body.set("jsonrpc", "2.0");
  body.set("id", jv::Value::Int(id));
  body.set("method", method);
  // A null `params` leaves the key out altogether, rather than sending it as null.
  if (params) body.set("params", *params);
  return jv::Write(body, jv::WriteOptions{});  // compact, HTML characters escaped
}

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  static const jv::FieldTable<JsonRpcError>& JsonFields() {
    static const jv::FieldTable<JsonRpcError> table = {
        jv::field("code", &JsonRpcError::code), jv::field("message", &JsonRpcError::message)};
    return table;
  }
};

// Holds only the envelope. `result` is deliberately not a field: `do_call` takes its raw text with
// `raw_member`, so the caller gets it as the server wrote it.
struct JsonRpcResponse {
  std::string jsonrpc;
  std::int64_t id = 0;
  std::optional<JsonRpcError> error;
  static const jv::FieldTable<JsonRpcResponse>& JsonFields() {
    static const jv::FieldTable<JsonRpcResponse> table = {
        jv::field("jsonrpc", &JsonRpcResponse::jsonrpc), jv::field("id", &JsonRpcResponse::id),
        jv::field("error", &JsonRpcResponse::error)};
    return table;
  }
};

// The raw text of the member `name`, matched as the record reader matches names (exactly, else
// without regard to letter case; of repeated names the last counts). Empty when absent.
std::string raw_member(std::string_view object_text, std::string_view name) {
  std::string exact, folded;
  bool have_exact = false;
  for (const auto& [key, raw] : RawObjectMembers(object_text)) {
    if (key == name) {
      exact = std::string(raw);
      have_exact = true;
    } else if (framework::AsciiLower(key) == framework::AsciiLower(std::string(name))) {
      folded = std::string(raw);
    }
  }
  // An exact match wins wherever it stands: with "result" followed by "Result", the value of
  // "result" is returned although the other came later.
  return have_exact ? exact : folded;
}

struct ContentEntry {
  std::string type;
  std::string text;
  static const jv::FieldTable<ContentEntry>& JsonFields() {
    static const jv::FieldTable<ContentEntry> table = {jv::field("type", &ContentEntry::type),
                                                       jv::field("text", &ContentEntry::text)};
    return table;
  }
};

struct ToolResponse {
  std::vector<ContentEntry> content;
  bool is_error = false;
  static const jv::FieldTable<ToolResponse>& JsonFields() {
    static const jv::FieldTable<ToolResponse> table = {
        jv::field("content", &ToolResponse::content),
        jv::field("isError", &ToolResponse::is_error)};
    return table;
  }
};

// Reads at most `limit` bytes; one more fails the read.
Result<std::string> read_bounded(net::Body& body, size_t limit) {
  std::string out;
  char buf[65536];
  while (true) {
    auto [n, err] = body.read(buf, sizeof buf);
    if (err) return err;
    if (n == 0) return out;
    // Tested before appending, so `out` never grows past `limit`. With a limit of 10 and 8 bytes
    // held, a read of 2 is accepted and a read of 3 fails.
    if (out.size() + n > limit) {
      return fe::Plain("response exceeds " + std::to_string(limit) + "-byte limit");
    }
    out.append(buf, n);
  }
}

// Decides whether `do_call` needs the redirect guard. It looks at the finished headers, so an
// Authorization value from the configured headers counts as well as one from the token function.
bool carries_credential(const net::Request& request, const std::string& auth_header) {
  if (!request.header.get("Authorization").empty()) return true;
  return !auth_header.empty() && !request.header.get(auth_header).empty();
}

}  // namespace

// The text search catches errors that mention the deadline in their message but do not have the
// deadline error in their chain.
bool IsTimeout(const net::ErrorPtr& err) {
  if (net::safe_is(err, net::deadline_exceeded())) return true;
  return net::safe_message(err, "").find("context deadline exceeded") != std::string::npos;
}

// ---- Options and construction --------------------------------------------------------------

Option WithHTTPClient(net::ClientPtr client) {
  return [client](Client& c) { c.http_client_ = client; };
}
// The function is kept, not its result: `do_call` asks it again for every exchange, which is how a
// repeat after a refresh can pick up a new token.
Option WithToken(TokenFunc token) {
  return [token](Client& c) { c.token_func_ = token; };
}
Option WithRefreshFunc(RefreshFunc refresh) {
  return [refresh](Client& c) { c.refresh_func_ = refresh; };
}
Option WithUserAgent(std::string user_agent) {
  return [user_agent](Client& c) {
    // An empty value is ignored, so the default set by the constructor stays in force.
    if (!user_agent.empty()) c.user_agent_ = user_agent;
  };
}
Option WithAuthHeader(std::string name) {
  return [name](Client& c) { c.auth_header_ = name; };
}
Option WithHeaders(HeaderMap headers) {
  return [headers](Client& c) { c.headers_ = headers; };
}

Client::Client(std::string base_url, const std::vector<Option>& options)
    : base_url_(std::move(base_url)),
      http_client_(net::default_client()),
      user_agent_(DefaultUserAgent()) {
  // Options run after the defaults are in place and in the order given, so a later option
  // overrides an earlier one. Empty ones are skipped, as calling an empty function object would
  // throw.
  for (const Option& option : options) {
    if (option) option(*this);
  }
}

Client New(std::string base_url, const std::vector<Option>& options) {
  return Client(std::move(base_url), options);
}

// Only a forecast: nothing is reserved, and a call on another thread may take this id first.
std::int64_t PeekNextRequestID() { return g_request_id.load() + 1; }

// ---- One exchange --------------------------------------------------------------------------

Result<std::string> Client::do_call(const net::ContextPtr& ctx, const std::string& method,
                                    const jv::Value* params) const {
  // The increment is atomic, so concurrent calls get different ids. An id is used up even if the
  // request is never sent.
  std::int64_t id = ++g_request_id;
  std::string body = marshal_request(id, method, params);

  auto [request, req_err] = net::new_request("POST", base_url_, net::string_body(body));
  if (req_err) {
    return fe::Wrap("create request: " + net::safe_message(req_err, ""), req_err);
  }
  // Builds a fresh body from the same text each time, so sending again does not depend on a body
  // that has already been read.
  request->get_body = [body] { return net::string_body(body); };
  request->context = ctx;
  size_t limit = method == kMethodToolsList ? kToolsListLimit : kCallLimit;
  request->max_response_bytes = limit;
  request->header.set("Content-Type", "application/json");
  if (!user_agent_.empty()) request->header.set("User-Agent", user_agent_);
  // Headers of the identity or the configuration may carry credentials (a gateway key, a
  // tenant token): like the access-token header, none follows a redirect to another origin.
  for (const auto& [name, values] : headers_) {
    for (const std::string& value : values)
      request->header.add(net::Header::canonical(name), value);
    request->credential_headers.push_back(net::Header::canonical(name));
  }
  if (!auth_header_.empty()) {
    // Runs after the configured headers were added and before the token is asked for. Configured
    // values of both headers are therefore dropped even when the token turns out to be empty, and
    // the request then goes out without either.
    request->header.del("Authorization");
    request->header.del(auth_header_);
    request->credential_headers.push_back(auth_header_);
  }
  if (token_func_) {
    auto token = token_func_();
    if (!token) return fe::Wrap("get token: " + fe::SafeMessage(token.error(), ""), token.error());
    // An empty token is not an error; the request is sent without one. A non-empty token replaces
    // a configured value of the same header, because `set` is used instead of `add`.
    if (!token->empty()) {
      if (!auth_header_.empty()) {
        request->header.set(auth_header_, *token);
      } else {
        request->header.set("Authorization", "Bearer " + *token);
      }
    }
  }

  net::ClientPtr http = http_client_ ? http_client_ : net::default_client();
  if (carries_credential(*request, auth_header_)) {
    http = with_credential_redirect_guard(*http, request->url);
  }
  auto [response, send_err] = http->send(request);
  if (send_err) {
    // Looked for first, so that the refusal is reported in its own words, without the text that
    // the HTTP layer may have put around it.
    if (auto cross = net::safe_as<CrossOriginRedirectError>(send_err)) {
      return fe::Wrap("http request: " + cross->message(), cross);
    }
    if (IsTimeout(send_err)) {
      return pe::NewServerError(pe::CodeServerTimeout, kTimeoutMessage)
          ->WithSuggestion(kTimeoutSuggestion)
          ->WithCause(send_err);
    }
    return fe::Wrap("http request: " + net::safe_message(send_err, ""), send_err);
  }
  // Closes the body on every return below, including the early one for a status other than 200,
  // where the body is never read.
  struct CloseBody {
    net::BodyPtr body;
    ~CloseBody() {
      if (body) (void)body->close();
    }
  } close_body{response->body};

  // Only 200 is accepted; even another 2xx status is an error. The status is kept on the error
  // because `Call` looks for 401 there.
  if (response->status_code != 200) {
    return pe::NewServerError(
               pe::CodeServerHTTPError,
               "server returned error (" + std::to_string(response->status_code) + ")")
        ->WithHTTPStatus(response->status_code);
  }
  auto bytes = response->body ? read_bounded(*response->body, limit) : Result<std::string>("");
  if (!bytes) {
    return fe::Wrap("decode response: " + fe::SafeMessage(bytes.error(), ""), bytes.error());
  }
  auto parsed = jv::Parse(*bytes);
  JsonRpcResponse decoded;
  ErrorPtr decode_err = parsed ? jv::Decode(*parsed, decoded) : parsed.error();
  if (decode_err) {
    return fe::Wrap("decode response: " + fe::SafeMessage(decode_err, ""), decode_err);
  }
  // An error member decides the outcome even if a result is present too. Only its message is
  // passed on, not its numeric code.
  if (decoded.error) return pe::NewServerError(pe::CodeServerCallFailed, decoded.error->message);
  // Empty when the answer has no result member, which `UnwrapResponse` turns into an empty
  // `Response`.
  return raw_member(*bytes, "result");
}

// ---- Calls ---------------------------------------------------------------------------------

Result<std::string> Client::Call(const net::ContextPtr& ctx, const std::string& method,
                                 const jv::Value* params) const {
  auto first = do_call(ctx, method, params);
  if (first || !refresh_func_) return first;
  auto product = fe::SafeAs<pe::VosselError>(first.error());
  // Only an HTTP 401 leads to a refresh. Timeouts, other statuses and errors inside a JSON-RPC
  // answer go back to the caller unchanged.
  if (!product || product->Code != pe::CodeServerHTTPError || product->HTTPStatus != 401) {
    return first;
  }
  if (ErrorPtr refresh_err = refresh_func_()) {
    // A refresh that failed for a reason of its own (the refresh lock) says so itself.
    if (fe::SafeAs<pe::VosselError>(refresh_err)) return refresh_err;
    return pe::NewClientError(pe::CodeAuthExpired, kAuthExpiredMessage)
        ->WithSuggestion(kAuthExpiredSuggestion);
  }
  // The one repeat, sent with a new request id. Its result is final: a second 401 is returned as
  // it is, so there is no refresh loop.
  return do_call(ctx, method, params);
}

Result<Response> Client::CallTool(const net::ContextPtr& ctx, const std::string& name,
                                  const jv::Object* arguments) const {
  jv::Object params = jv::Object::Record();
  // Without arguments the key is still sent, with the value null.
  params.set("arguments", arguments ? jv::Value(*arguments) : jv::Value(nullptr));
  params.set("name", name);
  jv::Value params_value(std::move(params));
  auto result = Call(ctx, kMethodToolsCall, &params_value);
  if (!result) return result.error();
  return UnwrapResponse(*result);
}

Result<Response> UnwrapResponse(const std::string& result) {
  Response out;
  if (result.empty()) return out;
  ToolResponse tool;
  auto parsed = jv::Parse(result);
  // Text that does not parse, does not fit the record, or is neither an object nor null is handed
  // over whole in `Raw` and is not treated as a failure.
  if (!parsed || jv::Decode(*parsed, tool) || !(parsed->is_object() || parsed->is_null())) {
    out.Raw = result;
    return out;
  }
  std::vector<std::string> texts;
  for (const ContentEntry& entry : tool.content) {
    if (entry.type == "text" && !entry.text.empty()) texts.push_back(entry.text);
  }
  if (tool.is_error) {
    std::string message;
    // Joins every non-empty text, log lines included: "a" and "b" become "a", a line break, then
    // "b".
    for (size_t i = 0; i < texts.size(); ++i) message += (i ? "\n" : "") + texts[i];
    return pe::NewServerError(pe::CodeServerCallFailed,
                              texts.empty() ? std::string(kToolErrorFallback) : message);
  }
  // Points into `texts`, which must not change until the data has been taken from it below.
  const std::string* first_kept = nullptr;
  for (const std::string& text : texts) {
    bool log_line = false;
    for (const char* prefix : kLogIDPrefixes) {
      std::string_view p(prefix);
      if (text.compare(0, p.size(), p) == 0) {
        // With several log lines the last one sets `LogID`.
        out.LogID = std::string(fe::TrimSpace(std::string_view(text).substr(p.size())));
        log_line = true;
        break;
      }
    }
    // Only the first text that is not a log line becomes data; later ones are dropped.
    if (!log_line && !first_kept) first_kept = &text;
  }
  if (first_kept) {
    // The text 42 becomes the number 42, while hello, which is not JSON, is stored as a string in
    // both `Data` and `Raw`.
    auto data = jv::Parse(*first_kept);
    if (data) {
      out.Data = std::move(*data);
    } else {
      out.Data = *first_kept;
      out.Raw = *first_kept;
    }
  }
  return out;
}

// Version "1.2.0" gives the product token, a slash and 1.2.0; an empty version or "dev" gives the
// token alone.
std::string UserAgentForVersion(const std::string& version) {
  if (!version.empty() && version != "dev") return std::string(kProductToken) + "/" + version;
  return kProductToken;
}

std::string DefaultUserAgent() { return UserAgentForVersion(kPackageVersion); }

}  // namespace vossel::product::mcpclient
