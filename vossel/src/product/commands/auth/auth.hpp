// The `auth` command group: login (browser, device code, and the device code split into the
// init and poll phases for agents), logout, and status with its exit codes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "framework/cli/command.hpp"
#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "product/identity/identity.hpp"
#include "product/mcpclient/client.hpp"

namespace vossel::product::commands::auth {

using framework::context::ContextPtr;
using framework::errors::ErrorPtr;
using framework::errors::Result;

/// "auth" with login, logout and status. A static command factory.
[[nodiscard]] std::unique_ptr<framework::cli::Command> NewAuthCmd();

struct StatusResult {
  bool Authenticated = false;
  std::optional<std::string> Host;
  std::optional<std::int64_t> ExpiresInMinutes;
  std::string Reason;
};

inline constexpr const char* kReasonNoToken = "no local token";
inline constexpr const char* kReasonRejected = "token rejected by server";
inline constexpr const char* kReasonUnreachable = "server unreachable";

/// A reason text, empty when the token works.
using TokenCheck = std::function<std::string(const ContextPtr&, const identity::ResolvedIdentity&)>;

/// The host for the login: `--host` normalised and saved, the configured host, the host menu at
/// a terminal (saved), or HOST_NOT_CONFIGURED.
[[nodiscard]] Result<std::string> resolveHost(const std::string& profile, const std::string& flag,
                                              const config::VosselConfig& configuration,
                                              std::ostream& out);

[[nodiscard]] Result<StatusResult> buildStatusResult(const ContextPtr& ctx,
                                                     const std::string& profile,
                                                     const TokenCheck& check);
[[nodiscard]] std::string verifyTokenViaListTools(const ContextPtr& ctx,
                                                  const identity::ResolvedIdentity& identity);
[[nodiscard]] std::string verifyMCPClient(const ContextPtr& ctx, const mcpclient::Client& client);
void renderStatus(const StatusResult& result, const std::string& profile,
                  const std::string& format, std::ostream& out, std::ostream& err);

}  // namespace vossel::product::commands::auth
