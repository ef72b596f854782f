// Transport interception: the pre hook sees a copy of each request (body tracked) on a bounded
// task, the security checks refuse authority or HTTPS changes, the base transport sends, and the
// post hook sees a body-less snapshot of the response.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "extension/runtime/bounded_task.hpp"
#include "extension/runtime/failure.hpp"
#include "extension/runtime/transport/http_client_factory.hpp"
#include "framework/ascii.hpp"

namespace vossel::extension::runtime::transport {
namespace {

using extension::transport::AbortableInterceptor;
using extension::transport::AbortError;
using extension::transport::InterceptorPtr;
using extension::transport::PostHook;
using net::wrap_error;

// Reads go to the inner body; the first close closes it, and every close gives that result.
class TrackedRequestBody final : public net::Body {
 public:
  explicit TrackedRequestBody(net::BodyPtr inner) : inner_(std::move(inner)) {}
  ReadResult read(char* buf, size_t n) override { return inner_->read(buf, n); }
  ErrorPtr close() override {
    // Concurrent closers wait for the first one and then read the same stored result. This lets
    // the round trip close the body on its error paths even if the hook or the transport has
    // closed it already.
    std::call_once(once_, [this] {
      if (inner_) close_err_ = inner_->close();
    });
    return close_err_;
  }

 private:
  net::BodyPtr inner_;
  std::once_flag once_;
  ErrorPtr close_err_;
};

// `err` is the hook's own refusal, or the RuntimeFailure that call_pre_hook puts there.
// `runtime_err` only carries a caught throw out of the task and is converted before the result
// reaches round_trip.
struct PreHookResult {
  PostHook post;
  ErrorPtr err;
  ErrorPtr runtime_err;
};

ErrorPtr baseline_reason(const std::string& what) {
  return wrap_error(security_baseline_rejected()->Error() + ": " + what,
                    security_baseline_rejected());
}

// callPreHook. `done` tells whether the hook task finished (so the copy may be touched).
std::pair<PreHookResult, bool> call_pre_hook(const std::string& extension,
                                             const InterceptorPtr& interceptor,
                                             const net::RequestPtr& copy) {
  // Interceptor and request copy are captured by value, so a hook that outlives the wait still has
  // valid objects to work on.
  auto answer = run_bounded<PreHookResult>(copy->context, [interceptor, copy]() -> PreHookResult {
    PreHookResult r;
    try {
      // The abortable form is tried first because it can return an error next to its post hook. A
      // plain interceptor has no error result, so it can fail only by throwing.
      if (auto* abortable = dynamic_cast<AbortableInterceptor*>(interceptor.get())) {
        std::tie(r.post, r.err) = abortable->pre_round_trip_e(*copy);
      } else {
        r.post = interceptor->pre_round_trip(*copy);
      }
    } catch (...) {
      r.runtime_err = panic_cause(std::current_exception());
    }
    return r;
  });
  if (answer && !answer->runtime_err) return {std::move(*answer), true};
  PreHookResult failed;
  // A throw gives its own cause and counts as finished. A missing answer means the context ended,
  // gives that context's error and reports the task as unfinished. Neither case returns a post
  // hook.
  ErrorPtr cause = answer ? answer->runtime_err : copy->context->Err();
  failed.err = std::make_shared<RuntimeFailure>(extension, "pre", cause);
  return {failed, answer.has_value()};
}

ErrorPtr call_post_hook(const ContextPtr& ctx, const std::string& extension, const PostHook& post,
                        net::ResponsePtr snapshot, const ErrorPtr& err) {
  // The post hook gets its own limit of at most 30 seconds, derived from the caller's context, so
  // time spent in the pre hook is not charged to it.
  auto [post_ctx, cancel] = with_max_timeout(ctx);
  if (snapshot && snapshot->request)
    snapshot->request = net::with_context(*snapshot->request, post_ctx);
  auto answer = run_bounded<ErrorPtr>(post_ctx, [post, snapshot, err]() -> ErrorPtr {
    return catch_panic([&] { post(snapshot, err); });
  });
  ErrorPtr ended = post_ctx->Err();
  cancel();
  // There are two levels here: an absent answer means the hook did not finish in time, while a
  // present but non-null error means it threw. Only a present null is success.
  if (answer && !*answer) return nullptr;
  return std::make_shared<RuntimeFailure>(extension, "post", answer ? *answer : ended);
}

// Ends a request that will not be sent. The post hook, if the pre hook gave one, still runs with
// no response and the plain reason; if it fails too, its failure is joined with the abort.
net::RoundTripResult abort_request(const ContextPtr& ctx, const std::string& extension,
                                   const net::Request& request, const PostHook& post,
                                   const ErrorPtr& reason) {
  // This closes whatever body the hook left on the copy. The original body is closed separately by
  // the caller, as the hook may have replaced it.
  if (request.body) (void)request.body->close();
  auto abort = std::make_shared<AbortError>(extension, net::guard_cause(reason));
  if (post) {
    if (auto failure = call_post_hook(ctx, extension, post, nullptr, reason)) {
      return {nullptr, combine_runtime_failure(failure, abort)};
    }
  }
  return {nullptr, abort};
}

class InterceptingRoundTripper final : public net::RoundTripper {
 public:
  InterceptingRoundTripper(net::RoundTripperPtr base, std::string extension,
                           InterceptorPtr interceptor)
      : base_(std::move(base)),
        extension_(std::move(extension)),
        interceptor_(std::move(interceptor)) {}

  net::RoundTripResult round_trip(const net::RequestPtr& request) override {
    ContextPtr caller = request->context ? request->context : net::Context::Background();
    auto [hook_ctx, cancel_hook] = with_max_timeout(caller);
    struct Release {
      net::CancelFn fn;
      ~Release() { fn(); }
    } release{cancel_hook};

    auto copy = net::with_context(*request, hook_ctx);
    std::shared_ptr<TrackedRequestBody> tracked;
    if (copy->body) {
      // Keeping a separate handle on the original body lets it be closed even after the hook has
      // put another body on the copy.
      tracked = std::make_shared<TrackedRequestBody>(copy->body);
      copy->body = tracked;
    }
    auto close_tracked = [&] {
      if (tracked) (void)tracked->close();
    };
    const std::string& name = extension_;
    // Checked before the hook runs, so there is no post hook to call yet.
    if (!valid_http_url(&copy->url)) {
      close_tracked();
      return abort_request(
          caller, name, *copy, nullptr,
          baseline_reason("extension " + net::quoted(name) + " received an invalid request URL"));
    }
    // The hook edits the copy in place, so the values to compare against must be saved before it
    // is called.
    std::string scheme = copy->url.scheme;
    std::string url_host = copy->url.host;
    std::string host_override = copy->host;

    auto [pre, finished] = call_pre_hook(name, interceptor_, copy);
    if (pre.err) {
      // A hook that broke down gets no post call, and its failure is returned without an
      // AbortError around it. A deliberate refusal goes through abort_request below.
      if (net::safe_as<RuntimeFailure>(pre.err)) {
        close_tracked();
        // An abandoned hook may still hold the copy; only a finished one leaves it to us.
        if (finished && copy->body) (void)copy->body->close();
        return {nullptr, pre.err};
      }
      close_tracked();
      return abort_request(caller, name, *copy, pre.post, pre.err);
    }
    if (!valid_http_url(&copy->url)) {
      close_tracked();
      return abort_request(
          caller, name, *copy, pre.post,
          baseline_reason("extension " + net::quoted(name) + " produced an invalid request URL"));
    }
    // Both strings are compared exactly, so even a change of letter case counts as a change of
    // authority.
    if (copy->url.host != url_host || copy->host != host_override) {
      close_tracked();
      return abort_request(
          caller, name, *copy, pre.post,
          baseline_reason("extension " + net::quoted(name) + " changed the request authority"));
    }
    // Moving from http to https is allowed as long as the authority is unchanged; only leaving
    // HTTPS is refused.
    if (framework::AsciiLower(scheme) == "https" &&
        framework::AsciiLower(copy->url.scheme) != "https") {
      close_tracked();
      return abort_request(
          caller, name, *copy, pre.post,
          baseline_reason("extension " + net::quoted(name) + " changed URL scheme from HTTPS to " +
                          net::quoted(copy->url.scheme)));
    }
    // A replaced original will not be sent, so it is closed here. If it is still in place it must
    // stay open for the base transport to read.
    if (tracked && copy->body != tracked) close_tracked();

    // The hook's time limit ends here. The request is sent under the caller's own context, so a
    // slow exchange is not cut off by the 30 seconds meant for the hook.
    cancel_hook();
    auto send = net::with_context(*copy, caller);
    net::RoundTripResult result = base_->round_trip(send);
    if (pre.post) {
      net::ResponsePtr snapshot =
          result.response ? response_metadata_snapshot(*result.response) : nullptr;
      if (auto failure = call_post_hook(caller, name, pre.post, snapshot, result.err)) {
        // The response is withheld from the caller, who then has no way to close its body, so it
        // is closed here.
        if (result.response && result.response->body) (void)result.response->body->close();
        return {nullptr, combine_runtime_failure(failure, result.err)};
      }
    }
    return result;
  }

 private:
  net::RoundTripperPtr base_;
  std::string extension_;
  InterceptorPtr interceptor_;
};

}  // namespace

net::RoundTripperPtr make_intercepting_round_tripper(net::RoundTripperPtr base,
                                                     std::string extension,
                                                     InterceptorPtr interceptor) {
  return std::make_shared<InterceptingRoundTripper>(std::move(base), std::move(extension),
                                                    std::move(interceptor));
}

std::shared_ptr<net::TlsState> clone_tls_connection_state(const net::TlsState* state) {
  if (!state) return nullptr;
  auto copy = std::make_shared<net::TlsState>(*state);
  // Keyed by the original pointer: a certificate found in the peer list and in two chains is
  // parsed once, and all three places share the clone. The source state keeps the originals alive,
  // so the keys stay distinct while the copy's pointers are replaced.
  std::map<const net::Certificate*, net::CertificatePtr> clones;
  auto clone = [&](const net::CertificatePtr& cert) -> net::CertificatePtr {
    if (!cert) return nullptr;
    auto& slot = clones[cert.get()];
    if (!slot) slot = net::parse_certificate(std::string(cert->raw));
    return slot;
  };
  for (auto& cert : copy->peer_certificates) cert = clone(cert);
  for (auto& chain : copy->verified_chains) {
    for (auto& cert : chain) cert = clone(cert);
  }
  return copy;
}

// Starts as a plain copy and then replaces the parts that would still be shared with the live
// response. The hook gets a separate body, so reading or closing it leaves the caller's stream
// alone.
net::ResponsePtr response_metadata_snapshot(const net::Response& response) {
  auto snap = std::make_shared<net::Response>(response);
  snap->body = net::string_body("");
  snap->tls = clone_tls_connection_state(response.tls.get());
  if (response.request) {
    // The request is copied before its body fields are cleared; clearing them directly would alter
    // the request that the real response points to.
    auto req = std::make_shared<net::Request>(*response.request);
    req->body = nullptr;
    req->get_body = nullptr;
    snap->request = req;
  }
  return snap;
}

}  // namespace vossel::extension::runtime::transport
