// Command runtimes: the resolver that picks a command's runtime by its `executor_kind` tag, the
// three pipeline steps that validate, prepare the session and execute through it, and the MCP
// runtime that calls a discovered tool (dry runs, result transforms, log ids, error rewriting,
// automatic pagination).
//
// The MCP runtime copies each `session.*` value of the pipeline's output configuration that the
// session step wrote to the `mcp.` key of the same name, with the same type.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/pipeline/pipeline.hpp"
#include "net/client.hpp"
#include "product/auth/token_manager.hpp"
#include "product/errors/errors.hpp"
#include "product/mcpclient/client.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::commands {

using framework::errors::ErrorPtr;
using framework::pipeline::PipelineContext;

using HeaderValues = std::map<std::string, std::string>;
using TokenManagerPtr = std::shared_ptr<auth::TokenManager>;
/// The current mapped commands (the dynamic setup's snapshot).
using CommandsFunc = std::function<std::vector<types::MappedCommand>()>;

// Output configuration keys.
inline constexpr const char* kKeyInjected = "mcp.injected";
inline constexpr const char* kKeyHost = "mcp.host";
inline constexpr const char* kKeyToken = "mcp.token";
inline constexpr const char* kKeyHeaders = "mcp.headers";
inline constexpr const char* kKeyAccessTokenHeader = "mcp.access_token_header";
inline constexpr const char* kKeyHTTPClient = "mcp.http_client";
inline constexpr const char* kKeyUserAgent = "mcp.user_agent";
inline constexpr const char* kKeyTokenManager = "mcp.token_manager";
inline constexpr const char* kKeyServerURL = "mcp.server_url";
inline constexpr const char* kKeyIdentitySource = "mcp.identity_source";
/// The session keys copied to the `mcp.` keys, in order.
inline constexpr const char* kSessionKeys[] = {
    "host",       "token",      "headers",       "identity_source", "access_token_header",
    "http_client", "user_agent", "store",         "token_manager"};

inline constexpr const char* kExecutorMCP = "mcp";
inline constexpr const char* kExecutorCLIAPI = "cliapi";

/// A runtime of product commands.
class CommandRuntime {
 public:
  virtual ~CommandRuntime() = default;
  [[nodiscard]] virtual ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                         PipelineContext* pc) = 0;
  [[nodiscard]] virtual ErrorPtr PrepareSession(const framework::context::ContextPtr& ctx,
                                                PipelineContext* pc) = 0;
  [[nodiscard]] virtual ErrorPtr Validate(PipelineContext* pc) = 0;
};
using RuntimePtr = std::shared_ptr<CommandRuntime>;

class CommandRuntimeResolver {
 public:
  std::map<std::string, RuntimePtr> runtimes;
  /// The runtime of the parsed command's kind; none (and no error) without a parsed node.
  [[nodiscard]] framework::errors::Result<RuntimePtr> Resolve(const PipelineContext* pc) const;
};
using ResolverPtr = std::shared_ptr<const CommandRuntimeResolver>;
/// Files the runtimes under "mcp" and "cliapi" (an absent one is not filed).
ResolverPtr NewCommandRuntimeResolver(RuntimePtr mcp, RuntimePtr cliapi);

/// "runtime_validate", "runtime_session", "runtime_executor".
class RuntimeStep final : public framework::pipeline::PipelineStep {
 public:
  enum class Phase { Validate, Session, Execute };
  RuntimeStep(ResolverPtr resolver, Phase phase) : Resolver(std::move(resolver)), phase_(phase) {}
  ErrorPtr Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) override;
  std::string Name() const override;
  ResolverPtr Resolver;

 private:
  Phase phase_;
};

/// The MCP runtime of discovered tools, sugar, batch and attachment commands.
class MCPRuntime final : public CommandRuntime {
 public:
  /// The session step (absent: no session keys are made).
  std::shared_ptr<framework::pipeline::PipelineStep> Session;
  /// The command validation run before the session (absent: none).
  std::function<ErrorPtr(PipelineContext*)> CommandValidator;
  CommandsFunc Commands;

  ErrorPtr Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) override;
  ErrorPtr PrepareSession(const framework::context::ContextPtr& ctx, PipelineContext* pc) override;
  ErrorPtr Validate(PipelineContext* pc) override;
};

/// Turns the inputs into tool arguments, calls the tool and sets the raw result.
struct McpExecutorStep {
  CommandsFunc Commands;
  [[nodiscard]] ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                 PipelineContext* pc) const;
};

/// The MCP client the `mcp.` keys describe.
mcpclient::Client newMcpClientFromState(const PipelineContext& pc);
/// The error of a command on the stand-by or configuration-failure tree.
ErrorPtr discoveryFailureCommandError(const PipelineContext& pc);
/// The answer of a node that stands in for the tools while there is no usable login: reached
/// after the session step, so the session had a token the server rejected (or the run was a
/// dry run, which skips the session).
ErrorPtr loginRequiredCommandError(const PipelineContext& pc);
/// The log id without a "log_id:" or "logid:" prefix, trimmed.
std::string extractLogID(std::string_view text);
/// Adds the My Work suggestion to a `mywork todo` failure about the action context.
void attachMyWorkTodoSuggestion(errors::VosselError& err, const PipelineContext* pc,
                                const std::string& tool);
/// Every tool name in the message replaced by "vossel <resource> <method>", longest names first.
std::string sanitizeToolNames(std::string message, const std::vector<types::MappedCommand>& commands);
/// A product error rewritten as above and given the My Work suggestion; other errors unchanged.
ErrorPtr rewriteToolError(const ErrorPtr& err, const CommandsFunc& commands,
                          const PipelineContext* pc, const std::string& tool);

/// The profile's headers without `Authorization` and without the header that carries the access
/// token (`token_header`, empty for none), both compared in any letter case; names as given.
HeaderValues headersWithoutCredentials(const HeaderValues* headers,
                                       const std::string& token_header);

/// The value of an output configuration key when it holds a `T`; none otherwise.
template <class T>
const T* configValue(const PipelineContext& pc, const char* key) {
  auto it = pc.OutputConfig.find(key);
  return it == pc.OutputConfig.end() ? nullptr : std::any_cast<T>(&it->second);
}

/// Where notices of a command go: the input's error writer, else standard error.
std::ostream& stderrOf(const PipelineContext* pc);

}  // namespace vossel::product::commands
