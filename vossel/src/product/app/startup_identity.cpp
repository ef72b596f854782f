// Start-up identity from the environment and the session step over it.
#include "product/app/startup_identity.hpp"

#include <cstdlib>

#include "product/commands/runtime.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::app {
namespace {

namespace pe = product::errors;

// An unset variable and an empty one give the same result; the test is needed because a
// std::string must not be built from a null pointer.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The host as the service URL needs it: no scheme, no path, no surrounding blanks.
std::string sanitize_host(std::string host) {
  host = std::string(framework::errors::TrimSpace(host));
  // The scheme must go before the cut at the first slash, which would otherwise leave just
  // "https:". A port is kept.
  for (const char* scheme : {"https://", "http://"})
    if (host.starts_with(scheme)) host = host.substr(std::string_view(scheme).size());
  if (size_t slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  return host;
}

}  // namespace

// A missing host or token is no error here; the fields stay empty and SessionStep::Execute rejects
// them later.
framework::errors::Result<ResolvedIdentity> ResolveCLIIdentity(const std::string& profile) {
  ResolvedIdentity id;
  id.ProfileName = profile;
  id.Host = sanitize_host(env("VOSSEL_HOST"));
  id.AccessTokenHeader = env("VOSSEL_ACCESS_TOKEN_HEADER");
  id.UserAgentCaller = env("VOSSEL_USER_AGENT");
  // Source is set to Env only together with a token, so without one it keeps its default.
  if (std::string token = env("VOSSEL_USER_ACCESS_TOKEN"); !token.empty()) {
    id.Token = std::move(token);
    id.Source = dynamic::IdentitySource::Env;
  }
  return id;
}

framework::errors::ErrorPtr SessionStep::Execute(const framework::context::ContextPtr&,
                                                 framework::pipeline::PipelineContext* pc) {
  if (!pc) return nullptr;
  ResolvedIdentity id;
  // An identity handed to the step wins over the environment, which is then not read again.
  if (Identity) {
    id = *Identity;
  } else {
    auto resolved = ResolveCLIIdentity(Profile);
    if (!resolved) return resolved.error();
    id = std::move(*resolved);
  }
  // Both checks come before the first write, so a refused run leaves no session values in the
  // configuration. With host and token both missing, the host is reported.
  if (id.Host.empty()) return pe::NewClientError(pe::CodeHostNotConfigured, "host not configured");
  if (id.Token.empty())
    return pe::NewClientError(pe::CodeAuthRequired, "authentication required")
        ->WithSuggestion("Re-run with --device-code, e.g.: vossel auth login --device-code --host <host>");
  auto& cfg = pc->OutputConfig;
  cfg["session.host"] = id.Host;
  cfg["session.token"] = id.Token;
  cfg["session.headers"] = commands::HeaderValues(id.Headers);
  cfg["session.identity_source"] = id.Source;
  cfg["session.access_token_header"] = id.AccessTokenHeader;
  cfg["session.profile"] = id.ProfileName;
  if (HTTPClient) cfg["session.http_client"] = HTTPClient;
  // A complete agent text wins; otherwise a caller "ci" gives the default agent followed by " ci".
  // With neither, the key is left unset.
  std::string agent = id.MCPUserAgent;
  if (agent.empty() && !id.UserAgentCaller.empty())
    agent = mcpclient::DefaultUserAgent() + " " + id.UserAgentCaller;
  if (!agent.empty()) cfg["session.user_agent"] = agent;
  // The manager is passed on only for a stored login; a token from the environment comes without
  // one.
  if (id.Source == dynamic::IdentitySource::Store && id.TokenManager)
    cfg["session.token_manager"] = id.TokenManager;
  return nullptr;
}

}  // namespace vossel::product::app
