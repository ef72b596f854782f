// The run's one HTTP client: unchanged without a transport provider; with one, a copy carrying
// the security baseline (redirect limit, no redirect off HTTPS) and the intercepting transport;
// fail-closed when the provider's name or interceptor cannot be had.
//
// The product calls `new_http_client_with_diagnostics(background, default_client())` once at
// start-up, keeps the client for every request of the run and the diagnostics for the
// `extension` command.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "extension/transport.hpp"
#include "net/client.hpp"

namespace vossel::extension::runtime::transport {

using net::ContextPtr;
using net::ErrorPtr;

/// The cap of every provider call and hook.
inline constexpr std::chrono::seconds kHookTimeout{30};
/// A redirect is refused once this many requests stand in the chain.
inline constexpr int kBaselineRedirectLimit = 10;

struct Diagnostics {
  std::string provider;  // "built-in", the provider's name, "<unavailable>" or "<invalid>"
  std::string status;    // "active" or "failed"
  std::string failure_stage;
};

/// A provider call or hook that threw, overran its time or gave an unusable name:
/// "CLI transport extension %q failed during %s".
class RuntimeFailure final : public net::RecordError {
 public:
  RuntimeFailure(std::string extension, std::string stage, ErrorPtr cause)
      : extension(std::move(extension)), stage(std::move(stage)), cause(std::move(cause)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  std::optional<net::ErrorRecord> payload() const override;
  std::string extension;
  std::string stage;  // "provider-name", "resolve-interceptor", "pre", "post"
  ErrorPtr cause;
};

/// "transport security baseline rejected request": every baseline refusal wraps it.
[[nodiscard]] const ErrorPtr& security_baseline_rejected();

/// The run's HTTP client and its transport diagnostics. An absent client means the default.
[[nodiscard]] std::pair<net::ClientPtr, Diagnostics> new_http_client_with_diagnostics(
    const ContextPtr& ctx, net::ClientPtr client);
/// The provider's name, or a placeholder with the RuntimeFailure at "provider-name".
[[nodiscard]] std::pair<std::string, ErrorPtr> resolve_provider_name(
    const ContextPtr& ctx, const extension::transport::ProviderPtr& provider);
/// A child of `ctx` bounded to at most kHookTimeout.
[[nodiscard]] std::pair<ContextPtr, net::CancelFn> with_max_timeout(const ContextPtr& ctx);
/// Present, non-empty host, scheme http or https in any letter case.
[[nodiscard]] bool valid_http_url(const net::Url* url);
/// The baseline redirect check around the client's own check (possibly none).
[[nodiscard]] net::CheckRedirect with_security_baseline(net::CheckRedirect own);
/// Joins a hook failure with the request's own error (see the interception rules).
[[nodiscard]] ErrorPtr combine_runtime_failure(const ErrorPtr& failure, const ErrorPtr& other);

/// The transport that runs the interceptor around every request sent through `base`.
[[nodiscard]] net::RoundTripperPtr make_intercepting_round_tripper(
    net::RoundTripperPtr base, std::string extension,
    extension::transport::InterceptorPtr interceptor);
/// A deep copy of a TLS state (certificates re-parsed from copies of their bytes, each distinct
/// certificate cloned once).
[[nodiscard]] std::shared_ptr<net::TlsState> clone_tls_connection_state(const net::TlsState* state);
/// A copy of the response without its body, for the post hook.
[[nodiscard]] net::ResponsePtr response_metadata_snapshot(const net::Response& response);

}  // namespace vossel::extension::runtime::transport
