// The CLI-API runtime of the local commands (`executor_kind` "cliapi"): handoff availability,
// handoff links from a query and typed context items, and the handoff-suggestion preference,
// all through the service's CLI-API instead of an MCP tool. The environment variable
// `VOSSEL_AI_HANDOFF=disabled` switches both handoff operations off locally; the preference
// commands always run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/jsonvalue/value.hpp"
#include "product/cache/cache.hpp"
#include "product/cliapiclient/client.hpp"
#include "product/commands/runtime.hpp"
#include "product/session/session.hpp"

namespace vossel::product::commands {

// Handler ids of the local commands.
inline constexpr const char* kHandlerAvailability = "vossel.local.ai-handoff.availability";
inline constexpr const char* kHandlerCreateLink = "vossel.local.ai-handoff.create-link";
inline constexpr const char* kHandlerPreferencePrefix = "vossel.local.preference.handoff.";

inline constexpr const char* kHandoffSwitchEnv = "VOSSEL_AI_HANDOFF";
inline constexpr const char* kRejectLocalDisabled = "LOCAL_DISABLED";
inline constexpr const char* kMsgLocalDisabled =
    "AI handoff is disabled in this installation environment";

/// What the local commands need of the CLI-API (the `cliapiclient::Client` has both).
class cliCommandAPI {
 public:
  virtual ~cliCommandAPI() = default;
  [[nodiscard]] virtual framework::errors::Result<std::optional<cliapiclient::CreateLinkResponse>>
  CreateLink(const net::ContextPtr& ctx, const cliapiclient::CreateLinkRequest& request) = 0;
  [[nodiscard]] virtual framework::errors::Result<
      std::optional<cliapiclient::PreferenceUpdateResult>>
  UpdatePreference(const net::ContextPtr& ctx, const std::string& mode) = 0;
};
using CLICommandAPIPtr = std::shared_ptr<cliCommandAPI>;

class CLIAPIRuntime final : public CommandRuntime {
 public:
  /// Absent: a session step with no start-up identity.
  std::shared_ptr<session::SessionStep> Session;
  /// Absent: the client is built from the session keys.
  std::function<CLICommandAPIPtr(const PipelineContext&)> ClientFactory;
  /// Absent (or giving none): the profile's CLI-config cache over the client built as above.
  std::function<std::shared_ptr<cache::CLIConfigProvider>(const PipelineContext&)>
      ConfigProviderFactory;

  ErrorPtr Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) override;
  ErrorPtr PrepareSession(const framework::context::ContextPtr& ctx, PipelineContext* pc) override;
  ErrorPtr Validate(PipelineContext* pc) override;
};

/// Whether `VOSSEL_AI_HANDOFF`, trimmed, is "disabled" in any letter case.
bool handoffDisabledLocally();

/// The context items of a `related-context` input value (absent, a text, a list of texts, or
/// any other value written as JSON), strictly decoded and checked, values trimmed.
framework::errors::Result<std::vector<cliapiclient::RelatedContext>> parseRelatedContext(
    const framework::jsonvalue::Value* value);

/// The create-link request of the input values.
framework::errors::Result<cliapiclient::CreateLinkRequest> buildCreateLinkRequest(
    const framework::executor::Values& values);

/// The host (with port) of the active login: `session.host`, else `mcp.host`.
framework::errors::Result<std::string> activeLoginHost(const PipelineContext& pc);

/// `link` with its host replaced by `host`; scheme, path, query and fragment kept.
framework::errors::Result<std::string> replaceLinkHost(const std::string& link,
                                                       const std::string& host);

/// The CLI-API client the session keys describe.
cliapiclient::Client newCLIAPIClientFromState(const PipelineContext& pc);

}  // namespace vossel::product::commands
