// The browser login and its loopback receiver.
#include "product/auth/auth_code_flow.hpp"

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "framework/output/terminal_text.hpp"
#include "net/loopback_server.hpp"
#include "net/openssl.hpp"
#include "product/auth/child_process.hpp"
#include "product/auth/http_exchange.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::auth {

namespace pe = product::errors;

namespace {

// Runs a browser login: it listens on a loopback port, sends the user to the authorization page,
// waits for the redirect and trades the code it brings for tokens. StartAuthCodeFlow sets the
// order, since the receiver must be bound before the client is registered with its redirect
// address. The request handler and the waiting flow meet only in CallbackServer::Shared, under its
// mutex. Expect must arm the receiver with the login's state before a redirect can count.
constexpr const char* kErrorPage =
    "<!DOCTYPE html><html><body><h1>Authorization Error</h1><p>State verification failed, please "
    "try again.</p></body></html>";
constexpr const char* kSuccessPage =
    "<!DOCTYPE html><html><body><h1>Authorization Successful!</h1><p>You can close this page and "
    "return to the terminal.</p></body></html>";
constexpr const char* kCallbackPath = "/callback";

// lower_bound lands on the first entry of that name, so a repeated parameter yields its first
// value. A missing parameter and an empty one both come back as an empty string.
std::string FirstValue(const std::multimap<std::string, std::string>& query, const char* name) {
  auto it = query.lower_bound(name);
  return it != query.end() && it->first == name ? it->second : std::string();
}

// Turns 16 random bytes into 32 hex digits, high half first: the byte 0xA7 becomes "a7". The
// result needs no escaping in a URL.
std::string RandomState() {
  unsigned char raw[16];
  if (net::crypto().RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no randomness: no safe state
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

// The handler's link to the waiting flow: the first outcome is kept, later ones are dropped.
struct CallbackServer::Shared {
  // Guards armed, state and outcome, which both the handler and the waiting flow touch.
  std::mutex mu;
  std::condition_variable cv;
  // Stays false until Expect runs, and the handler refuses redirects until then.
  bool armed = false;
  std::string state;
  // No value means the login is still waiting. Once set, it holds either the code or the error
  // that ended the login.
  std::optional<Result<CallbackResult>> outcome;
};

struct CallbackServer::Impl {
  // Shared ownership: the handler keeps its own pointer, so this state lives as long as the
  // handler does, whatever becomes of the CallbackServer.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  net::LoopbackServer server;
};

CallbackServer::CallbackServer() : impl_(std::make_unique<Impl>()) {}
CallbackServer::~CallbackServer() { Close(); }

void CallbackServer::Close() { impl_->server.stop(); }

void CallbackServer::Expect(const std::string& state) {
  std::lock_guard<std::mutex> lock(impl_->shared->mu);
  impl_->shared->armed = true;
  impl_->shared->state = state;
}

Result<CallbackResult> CallbackServer::WaitForCallback(const std::string& state,
                                                       std::chrono::milliseconds wait) {
  // Takes and releases the mutex by itself, so it must run before the lock below; std::mutex
  // cannot be locked twice by one thread.
  Expect(state);
  Shared& s = *impl_->shared;
  std::unique_lock<std::mutex> lock(s.mu);
  // The predicate is tested before the first sleep, so a redirect that arrived while the browser
  // was being opened is returned at once.
  if (!s.cv.wait_for(lock, wait, [&] { return s.outcome.has_value(); })) {
    return pe::NewClientError(pe::CodeOAuthTimeout, "Authorization timed out (120 seconds)");
  }
  // Returns a copy and leaves the outcome in place, so a second call gets the same answer without
  // waiting.
  return *s.outcome;
}

Result<std::unique_ptr<CallbackServer>> StartCallbackServer() {
  // The constructor is private and open to this friend only, which rules out std::make_unique.
  std::unique_ptr<CallbackServer> cs(new CallbackServer());
  std::shared_ptr<CallbackServer::Shared> shared = cs->impl_->shared;
  auto handler = [shared](const net::LoopbackRequest& req) -> net::LoopbackResponse {
    if (req.path != kCallbackPath)
      return {404, "text/plain; charset=utf-8", "404 page not found\n"};
    std::string code = FirstValue(req.query, "code");
    std::string state = FirstValue(req.query, "state");
    // Held from the state check to the store, so Expect cannot change the state between the two.
    std::lock_guard<std::mutex> lock(shared->mu);
    std::optional<Result<CallbackResult>> outcome;
    net::LoopbackResponse page{400, "text/html; charset=utf-8", kErrorPage};
    // A request without the login's state is not the browser's answer to this login (another
    // page, a forged link): it gets the error page and leaves the login waiting.
    if (!shared->armed || state.empty() || state != shared->state) return page;
    // The state already matched, so a redirect without a code, such as one after the user refused,
    // ends the login with an error instead of letting it run into the timeout.
    if (!code.empty()) {
      page = {200, "text/html; charset=utf-8", kSuccessPage};
      outcome = Result<CallbackResult>(CallbackResult{code});
    } else {
      outcome = Result<CallbackResult>(
          pe::NewClientError(pe::CodeOAuthNoCode, "No authorization code received"));
    }
    // Repeating a good redirect still shows the success page but does not replace the stored
    // outcome.
    if (shared->armed && !shared->outcome) {
      shared->outcome = std::move(outcome);
      shared->cv.notify_all();
    }
    return page;
  };
  // Port 0 lets the system pick a free port. The real number is known only after the start, so
  // RedirectURI is built afterwards.
  if (ErrorPtr err = cs->impl_->server.start(0, handler)) return err;
  cs->RedirectURI = "http://127.0.0.1:" + std::to_string(cs->impl_->server.port()) + kCallbackPath;
  return cs;
}

// RunChild returns only when the opener has ended and its output is closed, so this call blocks
// until then.
bool OpenBrowser(const std::string& url) { return RunChild({"xdg-open", url}, "").succeeded(); }

Result<TokenData> StartAuthCodeFlow(const ContextPtr& ctx, const std::string& host,
                                    const ExtraHeaders& headers,
                                    const AuthCodeFlowOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  auto meta = FetchOAuthMetadata(ctx, host, headers);
  if (!meta.ok()) return meta.error();
  auto server = StartCallbackServer();
  if (!server.ok()) return server.error();
  CallbackServer& cs = **server;  // closed when `server` goes, on every way out
  auto creds = RegisterClient(ctx, meta->RegistrationEndpoint, cs.RedirectURI, headers);
  if (!creds.ok()) return creds.error();
  // The verifier stays in this process until the token exchange; the URL carries just the
  // challenge derived from it. That ties the code to this login.
  std::string verifier = GenerateCodeVerifier();
  std::string challenge = GenerateCodeChallenge(verifier);
  std::string state = RandomState();
  std::string url = meta->AuthorizationEndpoint + "?" +
                    EncodeForm({{"channel", {"vossel-cli"}},
                                {"client_id", {creds->ClientID}},
                                {"code_challenge", {challenge}},
                                {"code_challenge_method", {"S256"}},
                                {"redirect_uri", {cs.RedirectURI}},
                                {"response_type", {"code"}},
                                {"state", {state}}});
  out << "  Opening browser for authorization...\n";
  // The authorization endpoint is the server's text.
  out << "  Authorization URL: " << framework::output::TerminalSafe(url) << "\n";
  out.flush();
  // Armed before the browser opens, because a user who is already signed in may be redirected
  // before WaitForCallback is reached.
  cs.Expect(state);
  bool opened = options.open_browser ? options.open_browser(url) : OpenBrowser(url);
  // Not fatal: the URL is already printed, so the user can open it by hand while the wait goes on.
  if (!opened) {
    out << "  Could not open browser automatically, please visit the URL above manually\n";
    out.flush();
  }
  auto callback = cs.WaitForCallback(state, options.wait);
  if (!callback.ok()) return callback.error();
  // The redirect URI has to equal the one in the authorization request, and the verifier has to
  // match the challenge sent there, or the server refuses the code.
  auto token = exchangeToken(ctx, meta->TokenEndpoint,
                             {{"grant_type", {"authorization_code"}},
                              {"code", {callback->Code}},
                              {"redirect_uri", {cs.RedirectURI}},
                              {"client_id", {creds->ClientID}},
                              {"code_verifier", {verifier}}},
                             headers);
  if (!token.ok()) return token.error();
  return TokenData{token->AccessToken, token->RefreshToken, expiresAtFromSeconds(token->ExpiresIn),
                   creds->ClientID, host};
}

}  // namespace vossel::product::auth
