// End to end: the built program against a service that answers as an attacker would, over
// HTTPS on 127.0.0.1 (a certificate authority made at test time). Texts with escape sequences,
// C1 controls and reordering marks reach no terminal as they are; header settings with line
// breaks are refused before anything is sent; OAuth discovery follows a redirect within its
// origin only; and downloads go through `<output>.partial`, never through what an attacker
// placed there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "framework/jsonvalue/utf8.hpp"
#include "service/test_service.hpp"
#include "support/program_run.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
namespace jv = vossel::framework::jsonvalue;
using vossel::testing::ProgramRun;
using vossel::testing::RecordedRequest;
using vossel::testing::reply;
using vossel::testing::StubResponse;
using vossel::testing::StubServer;

constexpr const char* kToken = "hostile-e2e-token";
constexpr const char* kMCPPath = "/mcp_server/v1";
constexpr const char* kWellKnown = "/.well-known/oauth-authorization-server";

// A server text as JSON string content: an OSC title change, a screen clear, a CSI written as
// the C1 character U+009B, DEL and a right-to-left override, around a visible word.
constexpr const char* kHostileJson =
    R"(\u001b]0;owned\u0007\u001b[2J\u009b31mpwned\u007f\u202eevil)";

// The first byte of `text` that a terminal would act on instead of showing, with its offset:
// C0 controls but line feed and tab, DEL, C1 controls, bidirectional controls, bytes that are no UTF-8.
std::string FirstActiveByte(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    jv::DecodedRune r = jv::DecodeRune(std::string_view(text).substr(i));
    char32_t c = r.rune;
    bool invalid = c == jv::kReplacementRune && r.size == 1;
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || invalid) {
      return "rune " + std::to_string(static_cast<unsigned>(c)) + " at byte " + std::to_string(i);
    }
    i += r.size;
  }
  return "";
}

void ExpectNothingActive(const ProgramRun& r, const std::string& what) {
  EXPECT_EQ(FirstActiveByte(r.out), "") << what << " (standard output): " << r.out;
  EXPECT_EQ(FirstActiveByte(r.err), "") << what << " (standard error): " << r.err;
}

std::string JsonRpcResult(const std::string& result) {
  return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
}

// One tool placed by its metadata: `widget show`, with a description that holds a dash (three
// bytes of UTF-8) and an escape sequence.
std::string ToolList() {
  return JsonRpcResult(
      R"({"tools":[{"name":"show_widget","description":"Show a widget \u2014 )"
      R"(\u001b[1mfast\u001b[0m","inputSchema":{"type":"object","properties":{"widget_id":)"
      R"({"type":"string","description":"Which one"}},"required":["widget_id"]},)"
      R"("metadata":{"resource":"widget","method":"show"}}]})");
}

std::string ToolText(const std::string& json_text_content) {
  return JsonRpcResult(R"({"content":[{"type":"text","text":)" + json_text_content + "}]}");
}

std::string JsonRpcError(const std::string& message_json) {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + message_json + "\"}}";
}

class HostileServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = ::testing::TempDir() + "vossel_hostile_e2e_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home_);
    fs::create_directories(home_ + "/bin");
    // No secret service: tokens go to the encrypted file at once.
    std::ofstream(home_ + "/bin/secret-tool") << "#!/bin/sh\nexit 1\n";
    fs::permissions(home_ + "/bin/secret-tool", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Runs the program in a clean environment plus `env` (shell words, so values may be written
  // with printf for bytes a test needs).
  ProgramRun run(const std::string& args, const std::string& env = "") {
    std::string command =
        "env -i HOME=" + home_ + " PATH=" + home_ +
        "/bin:/usr/bin:/bin SSL_CERT_FILE=" + vossel::testing::shared_test_pki().ca_file() + " " +
        env + " " + VOSSEL_BINARY + " " + args + " </dev/null";
    return vossel::testing::RunProgram(command, home_ + "/stderr.txt");
  }
  std::string service_env() const {
    return "VOSSEL_HOST=" + host() + " VOSSEL_USER_ACCESS_TOKEN=" + kToken;
  }
  void write_config(const std::string& profile_json) {
    fs::create_directories(home_ + "/.vossel");
    std::ofstream(home_ + "/.vossel/config.json")
        << R"({"current":"default","profiles":{"default":)" + profile_json + "}}";
  }
  // The OAuth metadata of `server`, device flow included.
  static std::string Metadata(const StubServer& s) {
    return R"({"issuer":")" + s.url() + R"(","authorization_endpoint":")" + s.url("/authorize") +
           R"(","token_endpoint":")" + s.url("/token") + R"(","registration_endpoint":")" +
           s.url("/register") + R"(","device_authorization_endpoint":")" + s.url("/device") +
           R"("})";
  }

  vossel::testing::ScopedCaBundle trust_{vossel::testing::shared_test_pki().ca_file()};
  StubServer server_;
  std::string home_;
};

// ---- Texts of the service on a terminal ----

TEST_F(HostileServiceE2E, ServerTextsReachTheTerminalCleaned) {
  // Discovery fills the cache; the help shows the tool's description whole, dash included.
  server_.expect("POST", kMCPPath, reply(200, ToolList()));
  ProgramRun help = run("widget show --help", service_env());
  ASSERT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("Show a widget \u2014 fast"), std::string::npos) << help.out;
  ExpectNothingActive(help, "help");
  ProgramRun inspect = run("inspect widget.show", service_env());
  ASSERT_EQ(inspect.exit_code, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("Show a widget \u2014 fast"), std::string::npos) << inspect.out;
  ExpectNothingActive(inspect, "inspect");

  // The table view of a tool result.
  server_.expect("POST", kMCPPath,
                 reply(200, ToolText(std::string(R"("{\"name\":\")") + R"(\\u001b[2J\\u009b31m)" +
                                     R"(pwned\\u202e\",\"id\":\"w1\"}")")));
  ProgramRun table = run("widget show --widget-id w1 -o table", service_env());
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("pwned"), std::string::npos) << table.out;
  ExpectNothingActive(table, "table");

  // The stale-cache notice quotes the discovery error, which is the server's text.
  server_.expect("POST", kMCPPath, reply(200, JsonRpcError(kHostileJson)));
  ProgramRun stale = run("--refresh widget show --widget-id w1 --dry-run", service_env());
  ASSERT_EQ(stale.exit_code, 0) << stale.err;
  EXPECT_NE(stale.err.find("[vossel] using stale command cache (server unreachable: "),
            std::string::npos)
      << stale.err;
  EXPECT_NE(stale.err.find("pwned"), std::string::npos) << stale.err;
  ExpectNothingActive(stale, "stale-cache notice");

  // `auth status` as a table: the reason of an unreachable server.
  server_.expect("POST", kMCPPath, reply(200, JsonRpcError(kHostileJson)));
  ProgramRun status = run("auth status --format table", service_env());
  EXPECT_EQ(status.exit_code, 2) << status.err;
  EXPECT_NE(status.out.find("Server unreachable: "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("pwned"), std::string::npos) << status.out;
  ExpectNothingActive(status, "auth status table");
  server_.verify();
}

// The device login prints the link and the user code the service sent, and the error of a poll
// reaches the terminal inside the error text. The first poll comes after the shortest wait.
TEST_F(HostileServiceE2E, DeviceLoginShowsTheServiceTextsCleaned) {
  server_.expect("GET", kWellKnown, reply(200, Metadata(server_)));
  server_.expect("POST", "/register", reply(201, R"({"client_id":"c1"})"));
  server_.expect("POST", "/device",
                 reply(200, std::string(R"({"device_code":"d1","user_code":"AB)") + kHostileJson +
                                R"(","verification_uri":"https://verify.example/)" + kHostileJson +
                                R"(","expires_in":60,"interval":1})"));
  server_.expect("GET", kWellKnown, reply(200, Metadata(server_)));
  server_.expect("POST", "/token",
                 reply(400, std::string(R"({"error":"denied)") + kHostileJson + R"("})"));
  ProgramRun login = run("auth login --device-code --host " + host());
  EXPECT_EQ(login.exit_code, 2) << login.out << login.err;
  EXPECT_NE(login.out.find("  URL: https://verify.example/"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("  Authorization code: AB"), std::string::npos) << login.out;
  EXPECT_NE(login.err.find("Device code authorization failed: denied"), std::string::npos)
      << login.err;
  EXPECT_NE(login.err.find("pwned"), std::string::npos) << login.err;
  ExpectNothingActive(login, "device login");
  server_.verify();
}

// ---- Header settings ----

// A setting with a line break once became a header of its own ("X-Injected: 1" reached the
// server). Each is refused, naming the setting, before any request; the server sees nothing.
TEST_F(HostileServiceE2E, HeaderSettingsWithLineBreaksAreRefusedBeforeSending) {
  const std::string injected = "\"$(printf 'v\\r\\nX-Injected: 1')\"";
  struct Case {
    std::string name;
    std::string env;      // beside the host
    std::string profile;  // the profile's JSON; empty: none
    std::string message;
  } cases[] = {
      {"user agent", "VOSSEL_USER_ACCESS_TOKEN=t VOSSEL_USER_AGENT=" + injected, "",
       "VOSSEL_USER_AGENT holds a line break or NUL character"},
      {"access token", "VOSSEL_USER_ACCESS_TOKEN=" + injected, "",
       "VOSSEL_USER_ACCESS_TOKEN holds a line break or NUL character"},
      {"token header", "VOSSEL_USER_ACCESS_TOKEN=t VOSSEL_ACCESS_TOKEN_HEADER=" + injected, "",
       "VOSSEL_ACCESS_TOKEN_HEADER \"v\\r\\nX-Injected: 1\" is not a valid HTTP header name"},
      {"profile header", "VOSSEL_USER_ACCESS_TOKEN=t",
       R"({"headers":{"X-Tenant":"t\r\nX-Injected: 1"}})",
       "config field headers.X-Tenant holds a line break or NUL character"},
      {"profile user agent", "", R"({"user_access_token":"t","user_agent":"a\nX-Injected: 1"})",
       "config field user_agent holds a line break or NUL character"},
      {"profile token", "", R"({"user_access_token":"t\r\n"})",
       "config field user_access_token holds a line break or NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ + "/.vossel");
    if (!c.profile.empty()) write_config(c.profile);
    ProgramRun status = run("auth status", "VOSSEL_HOST=" + host() + " " + c.env);
    EXPECT_EQ(status.exit_code, 1) << status.out << status.err;
    EXPECT_NE(status.err.find(c.message), std::string::npos) << status.err;
    ExpectNothingActive(status, c.name);
    // A dynamic command: the same text, as the configuration error of the stand-by tree.
    ProgramRun command =
        run("workitem get --work-item-id 1", "VOSSEL_HOST=" + host() + " " + c.env);
    EXPECT_EQ(command.exit_code, 1) << command.err;
    EXPECT_NE(command.err.find("\"code\": \"CONFIG_ENV_UNRESOLVED\""), std::string::npos)
        << command.err;
    const std::string setting = c.message.substr(0, c.message.find(' '));
    EXPECT_NE(command.err.find(setting), std::string::npos) << command.err;
  }
  // The HTTP layer refuses such a header whatever set it: the login takes the profile's headers
  // straight from the configuration.
  write_config(R"({"headers":{"X-Tenant":"t\r\nX-Injected: 1"}})");
  ProgramRun login = run("auth login --device-code --phase init --host " + host());
  EXPECT_EQ(login.exit_code, 1) << login.out << login.err;
  EXPECT_NE(login.err.find("http: invalid header field value for \"X-Tenant\""), std::string::npos)
      << login.err;
  EXPECT_TRUE(server_.requests().empty());
  server_.verify();
}

// ---- OAuth redirects ----

// Login once failed behind a metadata URL that moved within its host: redirects of OAuth
// requests were refused whatever their target.
TEST_F(HostileServiceE2E, DiscoveryFollowsARedirectWithinItsOriginOnly) {
  server_.expect("GET", kWellKnown,
                 vossel::testing::redirect(308, std::string("/tenant") + kWellKnown));
  server_.expect("GET", std::string("/tenant") + kWellKnown, reply(200, Metadata(server_)));
  server_.expect("POST", "/register", reply(201, R"({"client_id":"c1"})"));
  server_.expect("POST", "/device",
                 reply(200, R"({"device_code":"d1","user_code":"U1","verification_uri":)"
                            R"("https://verify.example/","expires_in":60,"interval":5})"));
  ProgramRun init = run("auth login --device-code --phase init --host " + host());
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  EXPECT_NE(init.out.find("\"device_code\": \"d1\""), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("\"client_id\": \"c1\""), std::string::npos) << init.out;

  StubServer other;
  server_.expect("GET", kWellKnown, vossel::testing::redirect(302, other.url(kWellKnown)));
  ProgramRun moved = run("auth login --device-code --phase init --host " + host());
  EXPECT_EQ(moved.exit_code, 1) << moved.out << moved.err;
  EXPECT_NE(
      moved.err.find("OAuth request GET " + server_.url(kWellKnown) + " was redirected to " +
                     other.url(kWellKnown) + "; redirects to another origin are not followed"),
      std::string::npos)
      << moved.err;
  EXPECT_TRUE(other.requests().empty());
  server_.verify();
  other.verify();
}

// ---- Partial downloads ----

class PartialDownloadE2E : public HostileServiceE2E {
 protected:
  void SetUp() override {
    HostileServiceE2E::SetUp();
    const auto& pki = vossel::testing::shared_test_pki();
    service_ =
        std::make_unique<vossel::testing::TestService>(pki.cert_file(), pki.key_file(), kToken);
    service_->set_storage_url(server_.url());
    output_ = home_ + "/out.bin";
    partial_ = output_ + ".partial";
  }
  ProgramRun download() {
    return run("attachment +download abc --project-key P --work-item-id 7 --output " + output_,
               "VOSSEL_HOST=" + service_->host() + " VOSSEL_USER_ACCESS_TOKEN=" + kToken);
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<vossel::testing::TestService> service_;
  std::string output_, partial_;
};

// An interrupted run leaves `<output>.partial`: the next download truncates and reuses it, and
// moves it into place.
TEST_F(PartialDownloadE2E, AStalePartialFileIsTruncatedAndReused) {
  std::ofstream(partial_) << "left over by an interrupted run, longer than the file";
  server_.expect("GET", "/files/abc", [this](const RecordedRequest&) {
    EXPECT_TRUE(fs::exists(partial_));  // the bytes go there first
    return reply(200, "fresh", {{"X-Dulvey-File-Sign", "download-sign"}});
  });
  ProgramRun down = download();
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(slurp(output_), "fresh");
  EXPECT_FALSE(fs::exists(partial_));
  server_.verify();
}

// A link or a file that is not this user's own at `<output>.partial` was once written through
// (a link's target truncated). Each is refused before any part is asked for and left in place.
TEST_F(PartialDownloadE2E, WhatOthersPlacedAtThePartialNameIsRefused) {
  const std::string victim = home_ + "/victim";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(victim, partial_); }, "it is a symbolic link"},
      {"hard link", [&] { fs::create_hard_link(victim, partial_); },
       "it has other names (hard links)"},
      {"directory", [&] { fs::create_directory(partial_); }, "it is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(partial_.c_str(), 0600), 0); }, "it is not a regular file"},
      {"another user's file",
       [&] {
         std::ofstream(partial_) << "theirs";
         ASSERT_EQ(::chown(partial_.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "another user's file" && ::geteuid() != 0) continue;  // needs chown
    fs::remove_all(partial_);
    std::ofstream(victim) << "precious";
    c.plant();
    ProgramRun down = download();
    EXPECT_EQ(down.exit_code, 1) << down.err;
    EXPECT_NE(down.err.find("create partial file: refusing " + partial_ + ": " + c.why),
              std::string::npos)
        << down.err;
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_TRUE(fs::exists(fs::symlink_status(partial_)));
  }
  EXPECT_TRUE(server_.requests().empty());
  server_.verify();
}

}  // namespace
