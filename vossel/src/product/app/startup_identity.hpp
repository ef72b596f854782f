// The caller's identity as the application resolves it at start-up, and the session step that
// hands it to the command runtimes.
//
// This resolution reads the environment only (`VOSSEL_HOST`, `VOSSEL_USER_ACCESS_TOKEN`,
// `VOSSEL_ACCESS_TOKEN_HEADER`, `VOSSEL_USER_AGENT`); profiles, the configuration file and the
// token store plug in behind the same record and step.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/pipeline/pipeline.hpp"
#include "net/client.hpp"
#include "product/auth/token_manager.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::app {

struct ResolvedIdentity {
  std::string Host;
  std::map<std::string, std::string> Headers;
  std::string Token;
  dynamic::IdentitySource Source = dynamic::IdentitySource::Unset;
  std::string ProfileName;
  std::string AccessTokenHeader;
  std::string UserAgentCaller;
  std::string MCPUserAgent;
  std::shared_ptr<const auth::TokenManager> TokenManager;
};

/// The identity of `profile` from the environment; an empty value counts as unset.
framework::errors::Result<ResolvedIdentity> ResolveCLIIdentity(const std::string& profile);

/// Publishes the `session.*` keys of a command from the start-up identity (resolved afresh when
/// there is none); a missing host or token fails with HOST_NOT_CONFIGURED or AUTH_REQUIRED.
class SessionStep final : public framework::pipeline::PipelineStep {
 public:
  std::shared_ptr<const ResolvedIdentity> Identity;
  net::ClientPtr HTTPClient;
  std::string Profile;
  framework::errors::ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                      framework::pipeline::PipelineContext* pc) override;
  std::string Name() const override { return "session"; }
};

}  // namespace vossel::product::app
