// The product pipeline's session step, command validation and structured flag-name
// normalisation.
//
// The session step decides, for a command that talks to the service, the host, token, headers
// and HTTP client it uses; it starts the first-run setup at a terminal, or fails with
// HOST_NOT_CONFIGURED or AUTH_REQUIRED without one, and publishes the result as the `session.*`
// keys of the pipeline context (this header is the one place that defines them). The
// validation checks required inputs and allowed flag values before anything is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/pipeline/pipeline.hpp"
#include "net/client.hpp"
#include "product/identity/identity.hpp"

namespace vossel::product::session {

using framework::context::ContextPtr;
using framework::errors::ErrorPtr;
using framework::pipeline::PipelineContext;

// The keys the session step writes into `OutputConfig`, with the type of their values.
/// std::string: the identity's host.
inline constexpr const char* kSessionHost = "session.host";
/// std::string: the token.
inline constexpr const char* kSessionToken = "session.token";
/// std::map<std::string, std::string>: the identity's extra headers (possibly empty).
inline constexpr const char* kSessionHeaders = "session.headers";
/// identity::IdentitySource.
inline constexpr const char* kSessionIdentitySource = "session.identity_source";
/// std::string: the token header, empty for the standard bearer header.
inline constexpr const char* kSessionAccessTokenHeader = "session.access_token_header";
/// std::string: the command's profile.
inline constexpr const char* kSessionProfile = "session.profile";
/// net::ClientPtr: only when the step has a client.
inline constexpr const char* kSessionHTTPClient = "session.http_client";
/// std::string: only when not empty.
inline constexpr const char* kSessionUserAgent = "session.user_agent";
/// auth::TokenStorePtr: only for source `store`.
inline constexpr const char* kSessionStore = "session.store";
/// std::shared_ptr<auth::TokenManager>: only for source `store`.
inline constexpr const char* kSessionTokenManager = "session.token_manager";

/// Messages and suggestions of the session errors.
inline constexpr const char* kAuthRequiredMessage = "authentication required";
inline constexpr const char* kAuthRequiredSuggestion =
    "Re-run with --device-code, e.g.: vossel auth login --device-code --host <host>";
inline constexpr const char* kHostNotConfiguredMessage = "host not configured";
inline constexpr const char* kConfigEnvUnresolvedSuggestion =
    "set the referenced environment variable, or run 'vossel config set' to update the profile";

/// The HOST_NOT_CONFIGURED suggestion (its last line names the example hosts).
[[nodiscard]] std::string hostNotConfiguredSuggestion();

/// Decides a command's session. One per run, shared by the command runtimes.
class SessionStep final : public framework::pipeline::PipelineStep {
 public:
  /// The start-up identity; absent when credentials were not resolved at start-up.
  std::shared_ptr<const identity::ResolvedIdentity> Identity;
  /// The run's HTTP client; may be absent.
  net::ClientPtr HTTPClient;
  /// Absent: `isInteractiveTerminal`.
  std::function<bool()> isInteractive;
  /// Absent: `CheckFirstRunWithIdentity`.
  std::function<ErrorPtr(const ContextPtr&, const std::string& profile,
                         const identity::ResolvedIdentity&)>
      checkFirstRun;

  ErrorPtr Execute(const ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "session"; }
};

/// Required inputs (CLIENT_MISSING_REQUIRED) and the allowed values of the flags declared on the
/// node's ancestors (CLIENT_INVALID_VALUE); fills `Values` when it is empty.
[[nodiscard]] ErrorPtr validateVosselCommand(PipelineContext* pc);

/// "missing required parameter: --a", "missing required argument <b>", or the list behind
/// "missing required parameters: ", "missing required arguments: " or "missing required
/// inputs: ".
[[nodiscard]] std::string formatVosselMissingRequiredInputs(const std::vector<std::string>& flags,
                                                            const std::vector<std::string>& args);

/// Renames explicitly given snake_case keys to the kebab-case flags they stand for.
class StructuredFlagNameNormalizeStep final : public framework::pipeline::PipelineStep {
 public:
  ErrorPtr Execute(const ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override { return "structured_flag_name_normalize"; }
};

/// For each explicit key whose "_" → "-" form is a flag of the node or an ancestor: the value
/// moves there (in `Flags` and `ExplicitFlags`) unless that flag was given itself; the key goes.
void normalizeStructuredFlagNames(PipelineContext* pc);

}  // namespace vossel::product::session
