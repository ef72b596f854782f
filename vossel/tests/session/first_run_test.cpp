// First-run setup: its texts and saved state with the terminal's parts replaced, the refusal
// without a terminal, and a whole run at a real terminal (under tmux) from the session step:
// the arrow-key site menu, a custom domain given as a URL, the browser login against a real
// HTTPS authorization server, and the token stored with its host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "config/scoped_home.hpp"
#include "net/client.hpp"
#include "product/auth/auth_code_flow.hpp"
#include "product/config/config.hpp"
#include "product/errors/errors.hpp"
#include "product/session/first_run.hpp"
#include "product/session/session.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::session {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using auth::testing::ReadText;
using auth::testing::WriteText;
using framework::context::Context;
using identity::ResolvedIdentity;
using product::testing::ScopedHome;
using vossel::testing::reply;
using vossel::testing::StubServer;

using product::testing::ScopedFileStores;

// Checks the first-run setup in-process with the terminal check, output, site prompt and login
// replaced by lambdas, and then once at a pseudo terminal. For the terminal run this binary starts
// itself again under tmux, filtered to the worker test, while the parent sends keys and reads the
// screen. The parent's stub server acts as the authorization server for the child, and the scoped
// home directory carries configuration, token and result file back. The worker writes its result
// after the session step returns, so the parent waits for that file before it checks the screen
// and the saved state.
TEST(FirstRun, NoHostPromptsSavesLogsInAndEnds) {
  ScopedHome home;
  ScopedFileStores stores(home.vosselDir());
  home.setEnv("VOSSEL_USER_ACCESS_TOKEN", "env-tok");
  // The value is JSON text, hence the inner quotes. This test leaves VOSSEL_T_AGENT unset, so a
  // save that expanded the setting would lose the literal checked below.
  ASSERT_EQ(config::SetProfileValue("work", "user_agent", "\"${VOSSEL_T_AGENT}\""), nullptr);
  std::ostringstream out;
  std::string login_host;
  FirstRunOptions options;
  options.isInteractive = [] { return true; };
  options.out = &out;
  options.promptHost = [] { return Result<std::string>(std::string("chosen.example.com")); };
  // Records the host it gets, to show that the prompted site reaches the login. The token it
  // returns carries no host, so the host found in the store below must have been filled in by the
  // setup.
  options.login = [&](const ContextPtr&, const std::string& host) {
    login_host = host;
    return Result<auth::TokenData>(auth::TokenData{"new-tok", "rt", 0, "cid"});
  };
  // A token from the environment but no host: the site question, and still the login.
  ResolvedIdentity id;
  id.Token = "env-tok";
  ErrorPtr err = CheckFirstRunWithIdentity(Context::Background(), "work", id, options);
  // A finished setup returns this sentinel error and not null, which keeps the user's command from
  // running on in the same call.
  EXPECT_EQ(err, ErrFirstRunComplete());
  EXPECT_EQ(out.str(),
            "\n  Welcome to Vossel CLI! First-time setup is required.\n\n"
            "\n  ✓ Configuration saved: host=chosen.example.com\n\n"
            "\n  ✓ Login successful!\n\n"
            "  Setup complete. Please re-run your command.\n\n");
  EXPECT_EQ(login_host, "chosen.example.com");
  auto saved = config::LoadConfig("work");
  EXPECT_EQ(saved->Host, "chosen.example.com");
  EXPECT_EQ(saved->UserAgent, "${VOSSEL_T_AGENT}") << "saved as loaded, not expanded";
  auto token = (*auth::CreateTokenStore("work"))->Load();
  // Load gives a result around an optional: ok() rules out a failed read and has_value() an absent
  // token. Both must hold before the double dereferences below.
  ASSERT_TRUE(token.ok() && token->has_value());
  EXPECT_EQ((*token)->AccessToken, "new-tok");
  EXPECT_EQ((*token)->Host, "chosen.example.com") << "stored with the host it belongs to";
}

TEST(FirstRun, HostAndTokenPresentDoNothingAndNoTerminalRefuses) {
  ScopedHome home;
  ScopedFileStores stores(home.vosselDir());
  ResolvedIdentity full;
  full.Host = "h";
  full.Token = "t";
  FirstRunOptions never;
  // With host and token both known, the check has to return before it asks about the terminal. The
  // return value is there because the lambda must yield a bool.
  never.isInteractive = [] {
    ADD_FAILURE() << "not asked";
    return true;
  };
  EXPECT_EQ(CheckFirstRunWithIdentity(Context::Background(), "p", full, never), nullptr);

  // Host and token are both empty. The same identity serves the refusal here and the failing login
  // further down.
  ResolvedIdentity no_host;
  FirstRunOptions no_terminal;
  no_terminal.isInteractive = [] { return false; };
  ErrorPtr err = CheckFirstRunWithIdentity(Context::Background(), "p", no_host, no_terminal);
  auto product = fe::SafeAs<errors::VosselError>(err);
  ASSERT_TRUE(product);
  EXPECT_EQ(product->Code, errors::CodeFirstRunInteractiveRequired);
  EXPECT_EQ(product->Message,
            "Vossel CLI is not initialized and the current environment does not support "
            "interactive setup");
  EXPECT_EQ(product->Suggestion,
            "run in an interactive terminal: vossel config init && vossel auth login");

  // A failed login keeps the host saved before it.
  std::ostringstream out;
  FirstRunOptions failing;
  failing.isInteractive = [] { return true; };
  failing.out = &out;
  failing.promptHost = [] { return Result<std::string>(std::string("kept.example")); };
  failing.login = [](const ContextPtr&, const std::string&) {
    return Result<auth::TokenData>(fe::Plain("login failed"));
  };
  // The login's own error comes back with its text unchanged. The refused call above had no prompt
  // to take a host from, so the host loaded next comes from this run.
  EXPECT_EQ(CheckFirstRunWithIdentity(Context::Background(), "p", no_host, failing)->Error(),
            "login failed");
  EXPECT_EQ(config::LoadConfig("p")->Host, "kept.example");
}

// ---- At a real terminal ----------------------------------------------------------------------

std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole text is read as pairs.
  std::stringstream ss(url.substr(url.find('?') + 1));
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    size_t eq = pair.find('=');
    // A pair without '=' keeps its whole text as the key and gets an empty value.
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1), decoded;
    for (size_t i = 0; i < value.size(); ++i) {
      // Decodes values, not keys: "%3A" gives stoi("3A", 16) = 58, a colon, and i moves past the
      // two digits. An escape cut short at the end, such as "%3", is copied as it stands.
      if (value[i] == '%' && i + 2 < value.size()) {
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    out[pair.substr(0, eq)] = decoded;
  }
  return out;
}

// Not a test of its own: the program run at the terminal of the test below. It runs the session
// step of a command as the program does (standard input a terminal, the real site menu), with a
// browser that follows the authorization URL to the loopback receiver.
TEST(FirstRunTerminalWorker, Run) {
  // The variable is both the switch and the path: in an ordinary run of the test binary it is
  // unset and the worker is skipped.
  const char* result_file = std::getenv("VOSSEL_FIRST_RUN_RESULT");
  if (!result_file) GTEST_SKIP() << "runs only at the terminal of the first-run terminal test";
  ScopedFileStores stores(config::ConfigDir());
  SessionStep step;
  step.checkFirstRun = [](const ContextPtr& ctx, const std::string& profile,
                          const ResolvedIdentity& id) {
    FirstRunOptions options;
    options.login = [](const ContextPtr& c, const std::string& host) {
      auth::AuthCodeFlowOptions flow;
      // Plays the browser without visiting the authorization page: it takes redirect_uri and state
      // from the URL and calls the receiver with a fixed code. The state has to go back as
      // received, because an OAuth client uses it to match the answer to its request.
      flow.open_browser = [](const std::string& url) {
        auto q = QueryOf(url);
        auto [request, err] =
            net::new_request("GET", q["redirect_uri"] + "?code=the-code&state=" + q["state"]);
        if (err) return false;
        auto sent = net::default_client()->send(request);
        if (sent.response) (void)sent.response->body->close();
        // Any HTTP answer counts as success; failing to build or send the request reports that the
        // browser did not open.
        return !sent.err;
      };
      return auth::StartAuthCodeFlow(c, host, {}, flow);
    };
    return CheckFirstRunWithIdentity(ctx, profile, id, options);
  };
  framework::router::ParsedCommand parsed;
  parsed.FullPath = {"workitem", "list"};
  framework::pipeline::PipelineContext pc;
  // The context holds a plain pointer, so parsed must outlive Execute. Its path is filled by hand
  // because no router runs in this worker.
  pc.Parsed = &parsed;
  ErrorPtr err = step.Execute(Context::Background(), &pc);
  // Written last, since the parent takes the file's existence as the sign that the step has ended.
  WriteText(result_file,
            err == ErrFirstRunComplete() ? "sentinel" : (err ? err->Error() : "no error"));
}

// Drives a tmux server on a socket of its own, so kill-server in the destructor ends this session,
// even during its trailing sleep, and leaves other tmux servers alone.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { (void)run("kill-server"); }
  // The arguments reach the shell as given, so callers do their own quoting. Output is discarded,
  // which leaves the status as the sign of failure.
  int run(const std::string& args) const {
    return std::system(("tmux -S '" + socket_ + "' " + args + " >/dev/null 2>&1").c_str());
  }
  // -J joins wrapped lines, so a long text is found whole, and -S -200 includes up to 200 lines of
  // scrollback. If popen fails the result is empty.
  std::string capture() const {
    std::string out;
    if (FILE* p = ::popen(("tmux -S '" + socket_ + "' capture-pane -p -J -S -200").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // Polls about every 100 ms. Text still in the scrollback also matches, so a wait should name
  // text that has not appeared earlier.
  bool waitFor(const std::string& text, std::chrono::seconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The pause gives the program time to handle one key before the next arrives.
  void key(const std::string& k) const {
    (void)run("send-keys -t first " + k);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

 private:
  std::string socket_;
};

TEST(FirstRunTerminal, SiteMenuCustomDomainAndBrowserLogin) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ScopedHome home;
  vossel::testing::ScopedCaBundle trust(vossel::testing::shared_test_pki().ca_file());
  StubServer server;
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The discovery document points each endpoint back at this stub. /authorize has no reply of its
  // own because the worker's browser goes straight to the redirect address.
  server.expect(
      "GET", "/.well-known/oauth-authorization-server",
      reply(200, R"({"issuer":")" + server.url() + R"(","authorization_endpoint":")" +
                     server.url("/authorize") + R"(","token_endpoint":")" + server.url("/token") +
                     R"(","registration_endpoint":")" + server.url("/register") + R"("})"));
  server.expect("POST", "/register", reply(201, R"({"client_id":"cid-1"})"));
  server.expect("POST", "/token", reply(200, R"({"access_token":"at","refresh_token":"rt"})"));

  // readlink writes no terminator; the zero fill and the byte held back by sizeof exe - 1 supply
  // it.
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string result = home.path() + "/result.txt";
  // The child gets its home, CA file and result path through the environment. The final sleep
  // keeps the pane open after the worker exits, so its last screen can still be captured. Single
  // quotes are used inside because new-session wraps the command in double quotes.
  std::string command = "env HOME='" + home.path() + "' SSL_CERT_FILE='" +
                        vossel::testing::shared_test_pki().ca_file() +
                        "' VOSSEL_FIRST_RUN_RESULT='" + result + "' '" + exe +
                        "' --gtest_filter=FirstRunTerminalWorker.Run; sleep 60";
  Tmux tmux(home.path() + "/tmux.sock");
  ASSERT_EQ(tmux.run("new-session -d -s first -x 160 -y 50 \"" + command + "\""), 0);

  ASSERT_TRUE(tmux.waitFor("Select a site", std::chrono::seconds(30))) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Welcome to Vossel CLI! First-time setup is required."),
            std::string::npos);
  // Two steps down must land on the custom-domain entry; the prompt awaited next proves it.
  tmux.key("Down");
  tmux.key("Down");
  tmux.key("Enter");
  ASSERT_TRUE(
      tmux.waitFor("Enter custom domain (e.g. yourteam.example.com):", std::chrono::seconds(10)))
      << tmux.capture();
  (void)tmux.run("send-keys -t first -l 'https://" + host + "/pasted/path'");
  // Sent apart from the URL, because -l types its text literally and would spell out the word
  // Enter.
  tmux.key("Enter");

  // Running out of time is not a failure here; the assertions that follow report it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(result) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(tmux.waitFor("Setup complete. Please re-run your command.", std::chrono::seconds(5)))
      << tmux.capture();
  EXPECT_EQ(ReadText(result), "sentinel");
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("Configuration saved: host=" + host), std::string::npos) << screen;
  EXPECT_NE(screen.find("Login successful!"), std::string::npos) << screen;

  EXPECT_EQ(config::LoadConfig("default")->Host, host) << "the URL's host part is saved";
  // This process has not set up ScopedFileStores, so it opens the file store in the scoped home
  // directly.
  auto store = auth::NewFileStore(home.vosselDir(), "default");
  auto token = (*store)->Load();
  ASSERT_TRUE(token.ok() && token->has_value());
  EXPECT_EQ((*token)->AccessToken, "at");
  EXPECT_EQ((*token)->Host, host);
  server.verify();
}

}  // namespace
}  // namespace vossel::product::session
