// The MCP client: JSON-RPC 2.0 calls to the service's tool endpoint, one HTTP POST each, with the
// run's credential, a redirect guard that keeps the credential on its origin, bounded answers,
// one refresh and repeat after HTTP 401, and tool results unwrapped with the server's log id.
//
// A `Client` is read-only once made, so calls from several tasks may share one. The request id is
// one process-wide counter: no two requests of a process carry the same id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"
#include "net/client.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::mcpclient {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// Answer limits: the tool list, and every other method.
inline constexpr size_t kToolsListLimit = 8388608;
inline constexpr size_t kCallLimit = 33554432;
/// Requests in one redirect chain while a credential is attached.
inline constexpr int kCredentialRedirectLimit = 10;
/// The product token of the User-Agent.
inline constexpr const char* kProductToken = "vossel-cli";

inline constexpr const char* kMethodToolsList = "tools/list";
inline constexpr const char* kMethodToolsCall = "tools/call";

/// Gives the token of one request; asked once for every HTTP request.
using TokenFunc = std::function<Result<std::string>()>;
/// Refreshes the stored credential after the service rejected it; none means it worked. The
/// token manager supplies it for stored tokens; fixed tokens have none.
using RefreshFunc = std::function<ErrorPtr()>;
/// Extra headers: name to values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

/// The outcome of a tool call.
struct Response {
  /// The decoded value (numbers exact), or the text that did not decode, or null.
  framework::jsonvalue::Value Data;
  /// The whole result when it was no tool result.
  std::string Raw;
  std::string LogID;
};

class Client;
using Option = std::function<void(Client&)>;

[[nodiscard]] Option WithHTTPClient(net::ClientPtr client);
[[nodiscard]] Option WithToken(TokenFunc token);
[[nodiscard]] Option WithRefreshFunc(RefreshFunc refresh);
[[nodiscard]] Option WithUserAgent(std::string user_agent);
[[nodiscard]] Option WithAuthHeader(std::string name);
[[nodiscard]] Option WithHeaders(HeaderMap headers);

class Client final : public types::ToolLister {
 public:
  Client(std::string base_url, const std::vector<Option>& options);

  /// The raw JSON text of the call's result (empty when absent). `params` none sends none.
  [[nodiscard]] Result<std::string> Call(const net::ContextPtr& ctx, const std::string& method,
                                         const framework::jsonvalue::Value* params) const;
  /// "tools/call" of `name`; `arguments` none sends JSON null.
  [[nodiscard]] Result<Response> CallTool(const net::ContextPtr& ctx, const std::string& name,
                                          const framework::jsonvalue::Object* arguments) const;
  /// The service's tools; refused entries come back with their issue.
  [[nodiscard]] Result<std::vector<types::ToolDefinition>> ListTools(
      const net::ContextPtr& ctx) const override;

 private:
  friend Option WithHTTPClient(net::ClientPtr);
  friend Option WithToken(TokenFunc);
  friend Option WithRefreshFunc(RefreshFunc);
  friend Option WithUserAgent(std::string);
  friend Option WithAuthHeader(std::string);
  friend Option WithHeaders(HeaderMap);

  [[nodiscard]] Result<std::string> do_call(const net::ContextPtr& ctx, const std::string& method,
                                            const framework::jsonvalue::Value* params) const;

  std::string base_url_;
  net::ClientPtr http_client_;
  TokenFunc token_func_;
  RefreshFunc refresh_func_;
  HeaderMap headers_;
  std::string user_agent_;
  std::string auth_header_;
};

/// A client for `base_url`: the platform's default HTTP client, no headers, the default
/// User-Agent, then each option in order.
[[nodiscard]] Client New(std::string base_url, const std::vector<Option>& options = {});

/// The request id the next request of the process will carry, without taking it (tests).
[[nodiscard]] std::int64_t PeekNextRequestID();

/// "vossel-cli/<version>" for a version that is non-empty and not "dev"; else "vossel-cli"
/// (the program keeps no module metadata to fall back on).
[[nodiscard]] std::string UserAgentForVersion(const std::string& version);
/// `UserAgentForVersion` of this package's own version text (empty unless the build sets it).
[[nodiscard]] std::string DefaultUserAgent();

/// Unwraps a "tools/call" result: log-id lines into `LogID`, the first other text into `Data`.
[[nodiscard]] Result<Response> UnwrapResponse(const std::string& result);

}  // namespace vossel::product::mcpclient
