// The HTTP client factory: provider name and interceptor on bounded tasks, the security
// baseline redirect check, the fail-closed client, and the transport failure records.
#include "extension/runtime/transport/http_client_factory.hpp"

#include <algorithm>
#include <cctype>

#include "extension/platform.hpp"
#include "extension/runtime/bounded_task.hpp"
#include "extension/runtime/failure.hpp"
#include "framework/ascii.hpp"
#include "net/curl_transport.hpp"

namespace vossel::extension::runtime::transport {
namespace {

using extension::transport::AbortError;
using extension::transport::InterceptorPtr;
using extension::transport::ProviderPtr;
using net::make_error;
using net::quoted;
using net::wrap_error;

// The text reads as sentinel plus detail, for example "transport security baseline rejected
// request: stopped after 10 redirects", and the sentinel is also passed as the wrapped cause, so a
// refusal can be recognised without comparing text.
ErrorPtr baseline_error(const std::string& what) {
  return wrap_error(security_baseline_rejected()->Error() + ": " + what,
                    security_baseline_rejected());
}

// Stands in as the transport of a client that must not send. Each round trip closes the request
// body, since nothing downstream will, and returns the one stored error with no response.
class FailingRoundTripper final : public net::RoundTripper {
 public:
  explicit FailingRoundTripper(ErrorPtr err) : err_(std::move(err)) {}
  net::RoundTripResult round_trip(const net::RequestPtr& request) override {
    if (request && request->body) (void)request->body->close();
    return {nullptr, err_};
  }

 private:
  ErrorPtr err_;
};

// Works on a copy, because the client passed in may be the shared default. Only the transport is
// replaced, so the other settings stay and every request sent through the copy ends in the
// failure.
net::ClientPtr fail_closed_client(const net::ClientPtr& client, const std::string& name,
                                  const ErrorPtr& err) {
  auto copy = std::make_shared<net::Client>(*client);
  ErrorPtr failure = err;
  // A RuntimeFailure already names its extension and stage and passes unchanged. Other errors,
  // such as the one for a nil interceptor, gain the extension's name through an AbortError.
  if (!net::safe_as<RuntimeFailure>(err))
    failure = std::make_shared<AbortError>(name, net::guard_cause(err));
  copy->transport = std::make_shared<FailingRoundTripper>(failure);
  return copy;
}

// The stage comes from the failure itself where it has one. Errors of another type, or with an
// empty stage, are reported under "resolve-interceptor".
Diagnostics failed_diagnostics(const std::string& name, const ErrorPtr& err) {
  std::string stage = "resolve-interceptor";
  if (auto f = net::safe_as<RuntimeFailure>(err); f && !f->stage.empty()) stage = f->stage;
  return {name, "failed", stage};
}

std::pair<std::string, ErrorPtr> call_provider_name(const ContextPtr& ctx,
                                                    const ProviderPtr& provider) {
  using Answer = std::pair<std::string, ErrorPtr>;
  // The provider is captured by value, so the task holds its own pointer if the wait ends before
  // the call does. A throw is turned into part of the answer inside the task, which keeps it apart
  // from the no-answer case below.
  auto answer = run_bounded<Answer>(ctx, [provider]() -> Answer {
    try {
      return {provider->name(), nullptr};
    } catch (...) {
      return {"", panic_cause(std::current_exception())};
    }
  });
  const std::string unavailable = "<unavailable>";
  // No answer means the context ended first, so its error becomes the cause. The caller must not
  // cancel this context before the error has been read here.
  if (!answer)
    return {unavailable,
            std::make_shared<RuntimeFailure>(unavailable, "provider-name", ctx->Err())};
  if (answer->second)
    return {unavailable,
            std::make_shared<RuntimeFailure>(unavailable, "provider-name", answer->second)};
  // The rejected text appears only quoted inside the cause. The name handed on is the placeholder,
  // so diagnostics and later messages don't carry an unusable name.
  if (!valid_extension_name(answer->first)) {
    const std::string invalid = "<invalid>";
    return {invalid, std::make_shared<RuntimeFailure>(
                         invalid, "provider-name",
                         make_error("invalid provider name " + quoted(answer->first)))};
  }
  return {answer->first, nullptr};
}

// A null interceptor with no error is passed through as it is; new_http_client_with_diagnostics
// turns that case into a failure.
std::pair<InterceptorPtr, ErrorPtr> call_resolve_interceptor(const ContextPtr& ctx,
                                                             const ProviderPtr& provider,
                                                             const std::string& label_in) {
  std::string label = label_in.empty() ? "<unavailable>" : label_in;
  auto [bounded, cancel] = with_max_timeout(ctx);
  using Answer = std::pair<InterceptorPtr, ErrorPtr>;
  auto answer = run_bounded<Answer>(bounded, [provider, bounded = bounded]() -> Answer {
    try {
      return {provider->resolve_interceptor(bounded), nullptr};
    } catch (...) {
      return {nullptr, panic_cause(std::current_exception())};
    }
  });
  // Read before cancel(), so that the recorded cause is what ended the wait and not this
  // function's own cancellation.
  ErrorPtr ended = bounded->Err();
  cancel();
  if (!answer)
    return {nullptr, std::make_shared<RuntimeFailure>(label, "resolve-interceptor", ended)};
  if (answer->second)
    return {nullptr,
            std::make_shared<RuntimeFailure>(label, "resolve-interceptor", answer->second)};
  return {answer->first, nullptr};
}

// The last request in the chain is the one being redirected. With no such request the scheme is
// empty, which the HTTPS check then lets pass.
std::string redirect_source_scheme(const std::vector<net::RequestPtr>& via) {
  if (via.empty() || !via.back()) return {};
  return via.back()->url.scheme;
}

// Only leaving HTTPS is refused: "HTTPS" to "http" fails, while http to https and http to http
// pass.
ErrorPtr validate_redirect_security(const net::Request& next, const std::string& source_scheme) {
  if (framework::AsciiLower(source_scheme) == "https" &&
      framework::AsciiLower(next.url.scheme) != "https") {
    return baseline_error("redirect changed URL scheme from HTTPS to " + quoted(next.url.scheme));
  }
  return nullptr;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

std::string RuntimeFailure::message() const {
  return "CLI transport extension " + quoted(extension) + " failed during " + stage;
}

// An absent cause gives an empty list, not a list holding a null entry.
std::vector<ErrorPtr> RuntimeFailure::causes() const {
  if (!cause) return {};
  return {net::guard_cause(cause)};
}

std::optional<net::ErrorRecord> RuntimeFailure::payload() const {
  net::ErrorRecord p;
  p.code = "CLIENT_EXTENSION_RUNTIME_FAILED";
  p.message = message();
  p.has_detail = true;
  p.detail = {{"hook", extension}, {"stage", stage}};
  return p;
}

const ErrorPtr& security_baseline_rejected() {
  // Allocated once and not freed, so the returned reference stays valid even while other static
  // objects are being destroyed at exit.
  static const ErrorPtr* sentinel =
      new ErrorPtr(make_error("transport security baseline rejected request"));
  return *sentinel;
}

// ---- Helpers shared with interception ---------------------------------------------------------

std::pair<ContextPtr, net::CancelFn> with_max_timeout(const ContextPtr& ctx_in) {
  ContextPtr ctx = ctx_in ? ctx_in : net::Context::Background();
  auto deadline = ctx->Deadline();
  // With 10 seconds left the child only adds cancellation and inherits the nearer deadline. With
  // 60 seconds left, or no deadline, it gets a new limit of 30 seconds.
  if (deadline && *deadline - net::Clock::now() <= kHookTimeout)
    return net::Context::WithCancel(ctx);
  return net::Context::WithTimeout(ctx, kHookTimeout);
}

bool valid_http_url(const net::Url* url) {
  if (!url || url->host.empty()) return false;
  std::string scheme = framework::AsciiLower(url->scheme);
  return scheme == "http" || scheme == "https";
}

net::CheckRedirect with_security_baseline(net::CheckRedirect own) {
  return [own](net::Request& next, const std::vector<net::RequestPtr>& via) -> ErrorPtr {
    // The chain holds the requests already made: 9 entries still allow another redirect, 10 refuse
    // it. This runs before the client's own check, which therefore can't raise the limit.
    if (static_cast<int>(via.size()) >= kBaselineRedirectLimit) {
      return baseline_error("stopped after " + std::to_string(kBaselineRedirectLimit) +
                            " redirects");
    }
    std::string source = redirect_source_scheme(via);
    if (auto err = validate_redirect_security(next, source)) return err;
    if (own) {
      if (auto err = own(next, via)) return err;
    }
    // The client's own check receives the next request by mutable reference and may change its
    // URL. The scheme is therefore compared again, against the source scheme saved before that
    // check ran.
    return validate_redirect_security(next, source);
  };
}

// Builds a new failure with the same extension and stage, whose cause joins both errors; the
// original record is left untouched. With no second error, or a first one that is not a
// RuntimeFailure, the first is returned as it is.
ErrorPtr combine_runtime_failure(const ErrorPtr& failure, const ErrorPtr& other) {
  auto found = net::safe_as<RuntimeFailure>(failure);
  if (!found || !other) return failure;
  return std::make_shared<RuntimeFailure>(found->extension, found->stage,
                                          net::join_errors({found->cause, other}));
}

// ---- The factory ------------------------------------------------------------------------------

std::pair<std::string, ErrorPtr> resolve_provider_name(const ContextPtr& ctx,
                                                       const ProviderPtr& provider) {
  auto [bounded, cancel] = with_max_timeout(ctx);
  auto result = call_provider_name(bounded, provider);
  cancel();
  return result;
}

std::pair<net::ClientPtr, Diagnostics> new_http_client_with_diagnostics(const ContextPtr& ctx,
                                                                        net::ClientPtr client) {
  if (!client) client = net::default_client();
  ProviderPtr provider = extension::transport::get_provider();
  // Without a provider the very same client goes back, uncopied and without the baseline redirect
  // check.
  if (!provider) return {client, {"built-in", "active", ""}};
  // One limit covers both provider calls. The nested with_max_timeout calls find at most 30
  // seconds left and inherit this deadline, so a name that takes 12 seconds leaves about 18 for
  // the interceptor.
  auto [bounded, cancel] = with_max_timeout(ctx);
  // Cancels the shared context on every return path below, including the early failures.
  struct Release {
    net::CancelFn fn;
    ~Release() { fn(); }
  } release{cancel};

  auto [name, name_err] = resolve_provider_name(bounded, provider);
  if (name_err)
    return {fail_closed_client(client, name, name_err), failed_diagnostics(name, name_err)};
  auto [interceptor, icpt_err] = call_resolve_interceptor(bounded, provider, name);
  if (icpt_err)
    return {fail_closed_client(client, name, icpt_err), failed_diagnostics(name, icpt_err)};
  if (!interceptor) {
    return {fail_closed_client(client, name,
                               make_error("transport provider returned a nil interceptor")),
            {name, "failed", "resolve-interceptor"}};
  }
  auto with_baseline = std::make_shared<net::Client>(*client);
  // Wraps the check the client already had, so that check still runs inside the baseline.
  with_baseline->check_redirect = with_security_baseline(client->check_redirect);
  auto intercepted = std::make_shared<net::Client>(*with_baseline);
  // A client without a transport of its own relies on the default, which has to be named here
  // because the interceptor needs a real transport to wrap.
  net::RoundTripperPtr base = client->transport ? client->transport : net::default_transport();
  intercepted->transport = make_intercepting_round_tripper(base, name, interceptor);
  return {intercepted, {name, "active", ""}};
}

}  // namespace vossel::extension::runtime::transport
