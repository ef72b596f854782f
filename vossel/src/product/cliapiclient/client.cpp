// The CLI-API client: attempt loop and backoff, refresh after 401, one exchange, envelope
// decoding and the mapping of failures to product errors.
#include "product/cliapiclient/client.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <random>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "net/openssl.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::cliapiclient {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
namespace pe = product::errors;

namespace {

constexpr const char* kAuthExpiredMessage = "authentication expired, please log in again";
constexpr const char* kAuthExpiredSuggestion = "vossel auth login";
constexpr const char* kTimeoutSuggestion = "check your network or try again later";
constexpr const char* kInvalidParamSuggestion =
    "run 'vossel ai-handoff availability' to check max_query_bytes and max_related_context_items";
constexpr const char* kPreferenceType = "handoff_suggestions";

// An error the service reported inside a successful HTTP answer.
class EnvelopeError final : public fe::ErrorValue {
 public:
  // The code is kept beside the text so that `is_invalid_param_envelope` can test the number
  // itself instead of only searching the message.
  EnvelopeError(std::int64_t code, std::string message)
      : code_(code), message_(std::move(message)) {}
  std::string Error() const override { return message_; }
  std::int64_t code() const { return code_; }

 private:
  std::int64_t code_;
  std::string message_;
};

// The cast to `unsigned char` is needed because `tolower` is undefined for negative values other
// than EOF, which bytes above 0x7F could become.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A signed decimal integer text; out of range clamps to the nearest limit, anything else is 0.
std::int64_t parse_decimal_text(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Covers both the empty text and a lone sign, and so makes the later reads of `s[0]` valid.
  if (i == s.size()) return 0;
  std::int64_t value = 0;
  // All characters are checked before any value is built. Otherwise a long text such as
  // "99999999999999999999x" would clamp to the limit before its bad last character was seen,
  // instead of giving 0.
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  }
  for (i = (s[0] == '+' || s[0] == '-') ? 1 : 0; i < s.size(); ++i) {
    int d = s[i] - '0';
    // The limit is tested before multiplying, since signed overflow is undefined. For
    // 9223372036854775807 the last digit is 7 and the value so far, 922337203685477580, equals the
    // bound and passes; with a last digit of 8 the bound is 922337203685477579, so the result
    // clamps.
    if (!negative && value > (INT64_MAX - d) / 10) {
      return INT64_MAX;
    }
    if (negative && value < (INT64_MIN + d) / 10) {
      return INT64_MIN;
    }
    // Negative numbers are built downwards, because INT64_MIN has no positive counterpart that
    // could be negated at the end.
    value = negative ? value * 10 - d : value * 10 + d;
  }
  return value;
}

// Accepts the code as a JSON number or as a decimal string. An absent member, another type or
// unreadable text gives 0, which `check_envelope_error` takes as "no error".
std::int64_t parse_code(const jv::Value* v) {
  if (!v) return 0;
  if (const jv::Number* n = v->number_if()) {
    std::int64_t out = 0;
    return jv::ParseIntegerText(n->text, out) ? out : 0;
  }
  if (const std::string* s = v->string_if()) return parse_decimal_text(*s);
  return 0;
}

// The order of `keys` is the order of preference; an empty or non-string member is passed over in
// favour of the next key.
std::string first_message(const jv::Object& o, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const jv::Value* v = o.find(key);
    const std::string* s = v ? v->string_if() : nullptr;
    if (s && !s->empty()) return *s;
  }
  return "unknown error";
}

// The top-level `code` is looked at before the nested status objects, and the first non-zero code
// decides. A nested object whose codes are 0 does not end the search: the other spelling is still
// tried.
ErrorPtr check_envelope_error(const jv::Object& o) {
  if (std::int64_t code = parse_code(o.find("code")); code != 0) {
    return std::make_shared<EnvelopeError>(code, "handoff API error " + std::to_string(code) +
                                                     ": " + first_message(o, {"msg", "message"}));
  }
  for (const char* key : {"base_resp", "BaseResp"}) {
    const jv::Value* v = o.find(key);
    const jv::Object* base = v ? v->object_if() : nullptr;
    if (!base) continue;
    for (const char* code_key : {"status_code", "StatusCode"}) {
      if (std::int64_t code = parse_code(base->find(code_key)); code != 0) {
        return std::make_shared<EnvelopeError>(
            code, "handoff API status " + std::to_string(code) + ": " +
                      first_message(*base, {"status_message", "StatusMessage"}));
      }
    }
  }
  return nullptr;
}

template <class T>
ErrorPtr decode_response(const std::string& body, T& out) {
  auto parsed = jv::Parse(body);
  ErrorPtr err = parsed ? nullptr : parsed.error();
  // A JSON `null` is let through and treated as an object without members, so it carries no
  // envelope error and goes on to the payload decoding.
  if (!err && !parsed->is_object() && !parsed->is_null()) {
    err = jv::TypeMismatch(*parsed, "", "map[string]json.RawMessage");
  }
  if (err) return fe::Wrap("decode handoff response: " + fe::SafeMessage(err, ""), err);
  jv::Object empty;
  const jv::Object& members = parsed->is_object() ? *parsed->object_if() : empty;
  // The envelope is checked before the payload, so a failure reported by the service is returned
  // as such and not as a mismatch in the shape of `data`.
  VOSSEL_RETURN_IF_ERROR(check_envelope_error(members));
  const jv::Value* data = members.find("data");
  // {"data":{"x":1}} decodes {"x":1}, while {"x":1} or {"data":null,"x":1} decodes the whole
  // document.
  const jv::Value& payload = (data && !data->is_null()) ? *data : *parsed;
  if (ErrorPtr decode_err = jv::Decode(payload, out)) {
    return fe::Wrap("decode handoff payload: " + fe::SafeMessage(decode_err, ""), decode_err);
  }
  return nullptr;
}

// The text is searched as well because an envelope can carry a different outer code and name the
// invalid-parameter code only in its message. Parse and payload errors hold no `EnvelopeError` and
// give false.
bool is_invalid_param_envelope(const ErrorPtr& err) {
  auto env = fe::SafeAs<EnvelopeError>(err);
  if (!env) return false;
  return env->code() == kInvalidParamCode ||
         env->Error().find("code=" + std::to_string(kInvalidParamCode)) != std::string::npos;
}

// The match is made on lower-case text, so the patterns below must stay lower case. An
// unrecognised message gets the general wording, and the service's own text is not passed on.
std::string invalid_param_user_message(const ErrorPtr& err) {
  auto env = fe::SafeAs<EnvelopeError>(err);
  std::string message = lower(env ? env->Error() : "");
  if (message.find("user_query exceeds") != std::string::npos) {
    return "query exceeds the current max_query_bytes limit";
  }
  if (message.find("related_context exceeds") != std::string::npos) {
    return "related context exceeds the current max_related_context_items limit";
  }
  return "handoff request contains invalid parameters";
}

// The code chosen here decides about repeats: `is_retryable` accepts the timeout and unavailable
// codes but not the cancelled one.
ErrorPtr transport_error(const net::ErrorPtr& err) {
  if (net::safe_is(err, net::context_canceled())) {
    return pe::NewClientError(pe::CodeHandoffAPICancelled, "handoff API request cancelled");
  }
  if (net::safe_is(err, net::deadline_exceeded())) {
    return pe::NewServerError(pe::CodeHandoffAPITimeout, "handoff API request timed out")
        ->WithSuggestion(kTimeoutSuggestion);
  }
  return pe::NewServerError(pe::CodeHandoffAPIUnavailable,
                            "handoff API request failed: " + net::safe_message(err, ""));
}

// Of the HTTP failures only 429 and 500 upwards are repeated: 503 is tried again, 404 is not. A
// 401 is not retryable either; `call_with_refresh` deals with it. Errors without a product error
// in them end the loop.
bool is_retryable(const ErrorPtr& err) {
  auto product = fe::SafeAs<pe::VosselError>(err);
  if (!product) return false;
  if (product->Code == pe::CodeHandoffAPITimeout ||
      product->Code == pe::CodeHandoffAPIUnavailable) {
    return true;
  }
  return product->Code == pe::CodeHandoffAPIHTTPError &&
         (product->HTTPStatus == 429 || product->HTTPStatus >= 500);
}

// The configuration holds the log id twice, once in its nested handoff part, and both must be set.
// `do_call` picks the overload by answer type, so a new answer type needs one of its own.
void set_response_log_id(CLIConfig& r, const std::string& id) {
  r.LogID = id;
  r.handoff_suggestion.LogID = id;
}
void set_response_log_id(Availability& r, const std::string& id) { r.LogID = id; }
void set_response_log_id(CreateLinkResponse& r, const std::string& id) { r.LogID = id; }
void set_response_log_id(PreferenceUpdateResult& r, const std::string& id) { r.LogID = id; }

// Sleeps by waiting on a child context whose deadline is the delay. The predicate never becomes
// true, so only the deadline or the end of `ctx` finishes the wait. The deadline passing is the
// normal outcome; only an error of `ctx` itself is returned.
ErrorPtr real_wait(const net::ContextPtr& ctx, std::chrono::nanoseconds delay) {
  auto [timer, cancel] = net::Context::WithTimeout(ctx, delay);
  std::mutex mu;
  std::condition_variable cv;
  (void)net::wait_ready_or_done(timer, mu, cv, [] { return false; });
  cancel();
  if (ctx && ctx->Err()) return ctx->Err();
  return nullptr;
}

// Reads at most `limit` bytes of an answer; more fails the read.
std::pair<std::string, net::ErrorPtr> read_bounded(net::Body& body, size_t limit) {
  return net::read_all(body, limit);
}

// One call's fixed parts.
struct CallSpec {
  const char* method;
  const char* path;
  // Borrowed, null for a call without a body. The value it points to must live until `run`
  // returns, since each exchange writes it out again.
  const jv::Value* body;
  std::string idempotency_key;
};

// A random wait of at most `limit`, drawn from the system's random source at each use: retries
// are rare, and a generator kept per thread would put its state in every thread's storage.
std::chrono::nanoseconds jitter_up_to(std::chrono::nanoseconds limit) {
  std::random_device source;
  // Both ends of the range are included, so a limit of 0 is valid and gives 0; a negative limit
  // would break the distribution's precondition.
  std::uniform_int_distribution<std::int64_t> jitter(0, limit.count());
  return std::chrono::nanoseconds(jitter(source));
}

template <class T>
class Caller {
 public:
  // Both arguments are kept by reference, so a `Caller` must not outlive them; `run` uses it
  // within a single expression.
  Caller(const Config& config, const CallSpec& call) : config_(config), call_(call) {}

  ErrorPtr call(const net::ContextPtr& ctx, T& out) const {
    // Zero stands for the default and a negative number for no repeats. The count excludes the
    // first attempt: `MaxRetries` 3 allows four attempts.
    int repeats = config_.MaxRetries < 0
                      ? 0
                      : (config_.MaxRetries == 0 ? kDefaultMaxRetries : config_.MaxRetries);
    ErrorPtr last;
    for (int attempt = 0; attempt <= repeats; ++attempt) {
      if (attempt > 0) {
        auto delay = BackoffDelay(attempt, config_.RetryBackoff);
        // Half of the delay is fixed and the other half random: a delay of 400 ms waits between
        // 200 and 400 ms. Clients that failed together therefore spread out but still pause.
        auto half = delay / 2;
        auto wait = half + jitter_up_to(half);
        ErrorPtr waited = config_.Wait ? config_.Wait(ctx, wait) : real_wait(ctx, wait);
        // An interrupted wait reports the failure that led to it, not the interruption. `last` is
        // set here, because a repeat is reached only after a failed attempt.
        if (waited) return last;
      }
      // Each attempt starts from a copy of the initial value, so members half decoded by a failed
      // attempt don't leak into the next one, and `out` changes only on success.
      T result = out;
      last = call_with_refresh(ctx, result);
      if (!last) {
        out = std::move(result);
        return nullptr;
      }
      // The caller's own context is tested before the error kind: its deadline passing also yields
      // a timeout error, which would otherwise count as retryable.
      if (ctx && ctx->Err()) return last;
      if (!is_retryable(last)) return last;
    }
    return last;
  }

 private:
  // Refreshes at most once per attempt: a second 401 after a successful refresh is returned as it
  // is.
  ErrorPtr call_with_refresh(const net::ContextPtr& ctx, T& out) const {
    // The first exchange decodes into a copy, which leaves `out` at its starting value for the
    // exchange after a refresh.
    T first = out;
    ErrorPtr err = do_call(ctx, first);
    auto product = err ? fe::SafeAs<pe::VosselError>(err) : nullptr;
    if (product && product->HTTPStatus == 401 && config_.Refresh) {
      if (ErrorPtr refresh_err = config_.Refresh()) {
        // A refresh that failed for a reason of its own (the refresh lock) says so itself.
        if (fe::SafeAs<pe::VosselError>(refresh_err)) return refresh_err;
        return pe::NewClientError(pe::CodeAuthExpired, kAuthExpiredMessage)
            ->WithSuggestion(kAuthExpiredSuggestion);
      }
      return do_call(ctx, out);
    }
    if (!err) out = std::move(first);
    return err;
  }

  ErrorPtr do_call(const net::ContextPtr& parent, T& out) const {
    net::ContextPtr ctx = parent ? parent : net::Context::Background();
    net::CancelFn cancel;
    // The time limit covers one exchange, from here to the decoded answer. Retries and the
    // exchange after a refresh each get the full time again, so a whole call can last longer than
    // `Timeout`.
    if (config_.Timeout.count() > 0) {
      auto [bounded, c] = net::Context::WithTimeout(ctx, config_.Timeout);
      ctx = bounded;
      cancel = c;
    }
    // Releases the timer on every return path. It is declared before `close_body` and so destroyed
    // after it: the answer's body is closed before its context is cancelled.
    struct Release {
      net::CancelFn fn;
      ~Release() {
        if (fn) fn();
      }
    } release{cancel};

    std::string base = config_.BaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string body_text = call_.body ? jv::Write(*call_.body) : "";
    auto [request, req_err] = net::new_request(call_.method, base + call_.path,
                                               call_.body ? net::string_body(body_text) : nullptr);
    if (req_err) {
      return fe::Wrap("create handoff request: " + net::safe_message(req_err, ""), req_err);
    }
    // The body can be read only once, so the request also gets a way to make it anew. The lambda
    // holds its own copy of the text and doesn't depend on this stack frame.
    if (call_.body) request->get_body = [body_text] { return net::string_body(body_text); };
    request->context = ctx;
    request->max_response_bytes = kAnswerLimit;
    // Headers of the identity or the configuration may carry credentials (a gateway key, a
    // tenant token): like the access-token header, none follows a redirect to another origin.
    for (const auto& [name, values] : config_.Headers) {
      for (const std::string& v : values) request->header.add(net::Header::canonical(name), v);
      request->credential_headers.push_back(net::Header::canonical(name));
    }
    // Set after the configured headers and with `set`, so these values replace configured ones of
    // the same name, whereas the loop above uses `add` to keep several values of one header.
    request->header.set("Accept", "application/json");
    if (call_.body) request->header.set("Content-Type", "application/json");
    if (!call_.idempotency_key.empty()) {
      request->header.set("Idempotency-Key", call_.idempotency_key);
    }
    if (!config_.UserAgent.empty()) request->header.set("User-Agent", config_.UserAgent);
    if (config_.Token) {
      // The token is asked for at every exchange, which is how the one after `Refresh` can pick up
      // a new token.
      auto token = config_.Token();
      if (!token) {
        return fe::Wrap("get handoff token: " + fe::SafeMessage(token.error(), ""), token.error());
      }
      if (!token->empty()) {
        if (!config_.AuthHeader.empty()) {
          // With a token header of its own, an `Authorization` value that came from the configured
          // headers is removed. An empty token skips this block and leaves such a value in place.
          request->header.del("Authorization");
          request->header.set(config_.AuthHeader, *token);
          request->credential_headers.push_back(config_.AuthHeader);
        } else {
          request->header.set("Authorization", "Bearer " + *token);
        }
      }
    }

    auto [response, send_err] = config_.HTTPClient->send(request);
    if (send_err) return transport_error(send_err);
    struct CloseBody {
      net::BodyPtr body;
      ~CloseBody() {
        if (body) (void)body->close();
      }
    } close_body{response->body};
    // Read before the status is judged, so that HTTP failures and undecodable answers carry the
    // log id too.
    std::string log_id(fe::TrimSpace(response->header.get(kLogIDHeader)));
    if (response->status_code < 200 || response->status_code > 299) {
      return pe::NewServerError(
                 pe::CodeHandoffAPIHTTPError,
                 "handoff API returned HTTP " + std::to_string(response->status_code))
          ->WithHTTPStatus(response->status_code)
          ->WithLogID(log_id);
    }
    std::string bytes;
    if (response->body) {
      auto [read, read_err] = read_bounded(*response->body, kAnswerLimit);
      // Treated like a failed send, so a time limit reached in the middle of the body is also
      // reported as a timeout and can be repeated.
      if (read_err) return transport_error(read_err);
      bytes = std::move(read);
    }
    ErrorPtr decode_err = decode_response(bytes, out);
    if (!decode_err) {
      set_response_log_id(out, log_id);
      return nullptr;
    }
    // Must come before the general case below, which would report a wrong parameter as an invalid
    // answer. Neither of the two codes is retryable.
    if (is_invalid_param_envelope(decode_err)) {
      return pe::NewClientError(pe::CodeHandoffAPIInvalidParam,
                                invalid_param_user_message(decode_err))
          ->WithSuggestion(kInvalidParamSuggestion)
          ->WithLogID(log_id);
    }
    return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse, fe::SafeMessage(decode_err, ""))
        ->WithLogID(log_id);
  }

  const Config& config_;
  const CallSpec& call_;
};

template <class T>
Result<T> run(const Config& config, const net::ContextPtr& ctx, const CallSpec& call, T initial) {
  T out = std::move(initial);
  if (ErrorPtr err = Caller<T>(config, call).call(ctx, out)) return err;
  return out;
}

}  // namespace

// Attempt 1 waits the base and each later one twice as long, up to the cap: a base of 100 ms gives
// 100, 200, 400 ms while below it. Stopping at the cap also keeps the doubling from overflowing at
// high attempt numbers. A base that is not positive means the default.
std::chrono::nanoseconds BackoffDelay(int attempt, std::chrono::nanoseconds base) {
  std::chrono::nanoseconds delay = base.count() > 0 ? base : kDefaultBackoff;
  std::chrono::nanoseconds cap = kBackoffCap;
  for (int i = 1; i < attempt; ++i) {
    if (delay >= cap) break;
    delay *= 2;
    if (delay >= cap) {
      delay = cap;
      break;
    }
  }
  return delay > cap ? cap : delay;
}

// Gives 32 hex digits from 16 random bytes. When the random source fails the key is empty, and
// `do_call` then sends no `Idempotency-Key` header.
std::string NewIdempotencyKey() {
  unsigned char bytes[16];
  if (net::crypto().RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char* kHex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

Client::Client(Config config) : config_(std::move(config)) {}

// Supplies the HTTP client that `do_call` sends through. A timeout of zero or less becomes the
// default, so clients made here have a limit on every exchange.
Client New(Config config) {
  if (!config.HTTPClient) config.HTTPClient = net::default_client();
  if (config.Timeout.count() <= 0) config.Timeout = kDefaultTimeout;
  return Client(std::move(config));
}

Result<CLIConfig> Client::GetConfig(const net::ContextPtr& ctx) const {
  CallSpec call{"GET", kPathConfig, nullptr, ""};
  return run(config_, ctx, call, CLIConfig{});
}

// Asks the same path as `GetConfig`; only the type the answer is decoded into differs.
Result<Availability> Client::GetAvailability(const net::ContextPtr& ctx) const {
  CallSpec call{"GET", kPathConfig, nullptr, ""};
  return run(config_, ctx, call, Availability{});
}

Result<CreateLinkResponse> Client::CreateLink(const net::ContextPtr& ctx,
                                              const CreateLinkRequest& request) const {
  jv::Value body = ToJson(request);
  // The key is made once per call and kept in the `CallSpec`, so retries and the exchange after a
  // refresh repeat the same key. A key made per attempt would make each repeat look like a new
  // request.
  CallSpec call{"POST", kPathHandoffLink, &body, NewIdempotencyKey()};
  return run(config_, ctx, call, CreateLinkResponse{});
}

Result<PreferenceUpdateResult> Client::UpdatePreference(const net::ContextPtr& ctx,
                                                        const std::string& mode) const {
  jv::Object payload = jv::Object::Record();
  payload.set("mode", mode);
  jv::Object item = jv::Object::Record();
  item.set("type", kPreferenceType);
  // The payload is sent as JSON text inside a string, not as a nested object: mode "on" gives
  // "payload":"{\"mode\":\"on\"}".
  item.set("payload", jv::Write(payload));
  jv::Object body = jv::Object::Record();
  body.set("preferences", jv::Array{jv::Value(std::move(item))});
  jv::Value body_value(std::move(body));
  CallSpec call{"POST", kPathPreference, &body_value, ""};
  PreferenceUpdateResult initial;
  // `Caller` copies this starting value into every attempt, so each decoding begins with success
  // set to true.
  initial.success = true;
  return run(config_, ctx, call, initial);
}

}  // namespace vossel::product::cliapiclient
