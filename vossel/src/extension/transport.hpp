// Transport providers: an extension that sees and may change every outgoing request through an
// interceptor; the error of an aborted request; the one-slot provider registry (empty in the
// delivered program).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/http.hpp"

namespace vossel::extension::transport {

using net::ContextPtr;
using net::ErrorPtr;

/// Called after the request with the response snapshot (or none) and the send's error.
using PostHook = std::function<void(const net::ResponsePtr& response, const ErrorPtr& err)>;

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  /// Sees (and may change) the request copy before it is sent; gives the post hook or none.
  [[nodiscard]] virtual PostHook pre_round_trip(net::Request& request) = 0;
};

/// An interceptor that may stop a request: an error from `pre_round_trip_e` aborts it.
class AbortableInterceptor : public Interceptor {
 public:
  [[nodiscard]] virtual std::pair<PostHook, ErrorPtr> pre_round_trip_e(net::Request& request) = 0;
};
using InterceptorPtr = std::shared_ptr<Interceptor>;

class Provider {
 public:
  virtual ~Provider() = default;
  [[nodiscard]] virtual std::string name() = 0;
  [[nodiscard]] virtual InterceptorPtr resolve_interceptor(const ContextPtr& ctx) = 0;
};
using ProviderPtr = std::shared_ptr<Provider>;

/// The sentinel every AbortError matches: "round trip aborted by extension".
[[nodiscard]] const ErrorPtr& round_trip_aborted();

/// The error of a request an interceptor or the security baseline stopped.
class AbortError final : public net::RecordError {
 public:
  AbortError(std::string extension, ErrorPtr reason)
      : extension(std::move(extension)), reason(std::move(reason)) {}
  std::string message() const override;
  std::vector<ErrorPtr> causes() const override;
  bool is(const framework::errors::ErrorValue& target) const override {
    return &target == round_trip_aborted().get();
  }
  std::optional<net::ErrorRecord> payload() const override;
  std::string extension;
  ErrorPtr reason;  // stored behind a guarded cause
};

/// The registered provider, or none.
[[nodiscard]] ProviderPtr get_provider();
/// Fills the provider slot where the program is built; a later registration replaces the
/// earlier one. The delivered program registers none. None empties the slot (tests).
void set_provider(ProviderPtr provider);

}  // namespace vossel::extension::transport
