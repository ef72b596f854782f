// The browser login: the authorization-code grant with PKCE (S256) and a loopback redirect
// received on 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "product/auth/oauth.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::auth {

/// How long the login waits for the browser's redirect.
inline constexpr std::chrono::milliseconds kCallbackWait{120'000};

struct CallbackResult {
  std::string Code;
};

/// The loopback receiver of the redirect. Bound to 127.0.0.1 only, on a port the system picks.
class CallbackServer {
 public:
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  /// "http://127.0.0.1:<port>/callback".
  std::string RedirectURI;

  /// Starts taking redirects for `state`; earlier requests to "/callback" are not answered as
  /// redirects. `WaitForCallback` does this itself.
  void Expect(const std::string& state);
  /// The first outcome of a redirect with `state`, or `OAUTH_TIMEOUT` once `wait` has passed
  /// (the wait is not tied to any context).
  [[nodiscard]] Result<CallbackResult> WaitForCallback(
      const std::string& state, std::chrono::milliseconds wait = kCallbackWait);
  /// Stops the server; safe to call twice.
  void Close();

  struct Shared;

 private:
  CallbackServer();
  friend Result<std::unique_ptr<CallbackServer>> StartCallbackServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Binds the receiver; the error of binding otherwise.
[[nodiscard]] Result<std::unique_ptr<CallbackServer>> StartCallbackServer();

/// Opens `url` with the desktop's opener (`xdg-open`, spawned without a shell); false when it
/// could not be started or reported failure.
[[nodiscard]] bool OpenBrowser(const std::string& url);

struct AuthCodeFlowOptions {
  /// Where the login's lines go; none means standard output.
  std::ostream* out = nullptr;
  /// Opens the authorization URL; none means `OpenBrowser`.
  std::function<bool(const std::string& url)> open_browser;
  std::chrono::milliseconds wait = kCallbackWait;
};

/// The whole browser login for `host`; the token is returned, not saved.
[[nodiscard]] Result<TokenData> StartAuthCodeFlow(const ContextPtr& ctx, const std::string& host,
                                                  const ExtraHeaders& headers = {},
                                                  const AuthCodeFlowOptions& options = {});

}  // namespace vossel::product::auth
