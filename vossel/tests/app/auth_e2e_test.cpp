// End to end: the built program's `auth login`, `auth logout` and `auth status` against the local
// service stand-in, which is also the OAuth authorization server of its host (HTTPS with a
// certificate authority made at test time). The browser is a script on PATH that fetches the
// authorization URL and follows its redirect to the program's loopback callback; a terminal on
// standard input comes from `script`. No secret service runs, so tokens go to the encrypted file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "service/test_service.hpp"
#include "support/program_run.hpp"
#include "support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
using vossel::testing::ReadFile;
using vossel::testing::ShellQuoted;
using vossel::testing::WriteScript;
namespace jv = vossel::framework::jsonvalue;
using vossel::testing::TestService;

// Each test starts its own service and home directory, runs the built program through a shell, and
// checks exit code, printed text, saved files and the calls the service saw. Runs within one test
// share that home, so a host or token saved by one command is what the next one finds; the order
// of the runs matters. The service is given this token to issue, which lets the tests search
// output and files for it, and also pass it in through the environment as a valid one.
constexpr const char* kServiceToken = "svc-issued-token-5f1e";

// What one run left behind; `exit_code` is -1 when the program did not exit normally, for example
// when a signal ended it.
struct ProgramRun {
  int exit_code;
  std::string out;
  std::string err;
};


class AuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& pki = vossel::testing::shared_test_pki();
    service_ = std::make_unique<TestService>(pki.cert_file(), pki.key_file(), kServiceToken);
    // Process id and test name keep tests running at the same time out of each other's
    // directories; the removal below clears remains of an earlier run with the same id.
    home_ = fs::path(::testing::TempDir()) /
            ("vossel_auth_e2e_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    // The browser: notes the URL it was given, then visits it and follows the redirect.
    WriteScript(home_ / "bin" / "xdg-open",
                 "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/opened-url\"\n"
                 "exec curl -sS --cacert \"$SSL_CERT_FILE\" -L -o /dev/null \"$1\"\n");
    // No secret service here: the store falls back to its encrypted file at once.
    WriteScript(home_ / "bin" / "secret-tool", "#!/bin/sh\nexit 1\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the program with `args` in a clean environment plus `env`; with `terminal`, standard
  // input and output are a terminal (and standard error goes there too).
  ProgramRun run(const std::string& args, const std::string& env = "", bool terminal = false) {
    // `env -i` drops the caller's variables, so a host or token set on the developer's machine
    // cannot change the result. The home's `bin` comes first on PATH, so its scripts win over
    // installed tools of the same name. `env` is pasted in unquoted before the program, so it may
    // hold several space-separated assignments.
    std::string program =
        "env -i HOME=" + home_.string() + " PATH=" + (home_ / "bin").string() +
        ":/usr/bin:/bin SSL_CERT_FILE=" + vossel::testing::shared_test_pki().ca_file() + " " + env +
        " " + VOSSEL_BINARY + " " + args;
    std::string err_file = (home_ / "stderr.txt").string();
    // `script -c` takes the command as a single argument, hence the quoting, and `-e` passes on
    // the program's exit status. Without a terminal, standard input is /dev/null, which the
    // program must see as non-interactive.
    std::string command = terminal ? "script -qec " + ShellQuoted(program) + " /dev/null 2>" +
                                         err_file + " </dev/null"
                                   : program + " </dev/null 2>" + err_file;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // Output is read to its end before waiting, so a program that fills the pipe cannot block
    // forever.
    int status = pclose(pipe);
    // A terminal writes each newline as "\r\n"; undoing that lets both modes be compared with the
    // same expected text.
    if (terminal) out = std::regex_replace(out, std::regex("\r\n"), "\n");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadFile(err_file)};
  }

  // Unparsable text records a failure and yields a default value rather than ending the test.
  jv::Value json(const std::string& text) {
    auto parsed = jv::Parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : jv::Value();
  }
  // Gives an empty string for an absent or non-string field, so a comparison with expected text
  // fails instead of dereferencing null.
  static std::string text_of(const jv::Value& v, const char* key) {
    const jv::Value* field = v.find(key);
    return field && field->string_if() ? *field->string_if() : "";
  }

  // The token never shows in the clear: not in what the program printed, not in its files.
  void expectNoTokenInTheClear(const ProgramRun& r) {
    EXPECT_EQ(r.out.find(kServiceToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kServiceToken), std::string::npos) << r.err;
    // The iterator throws when the directory does not exist, so this check belongs after a run
    // that has created `.vossel`.
    for (const auto& entry : fs::recursive_directory_iterator(home_ / ".vossel"))
      if (entry.is_regular_file()) {
        EXPECT_EQ(ReadFile(entry.path()).find(kServiceToken), std::string::npos) << entry.path();
      }
  }

  std::unique_ptr<TestService> service_;
  fs::path home_;
};

TEST_F(AuthE2E, BrowserLoginThenStatusAndLogout) {
  const std::string host = service_->host();
  // A whole URL names the host: only its host part is saved, before the login starts.
  ProgramRun login = run("auth login --host https://" + host + "/some/page", "", true);
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("✓ [default] Login successful!"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("Tip: Run vossel completion install"), std::string::npos);
  EXPECT_NE(ReadFile(home_ / ".vossel" / "config.json").find("\"" + host + "\""),
            std::string::npos);
  const std::string opened = ReadFile(home_ / "opened-url");
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(opened.rfind("https://" + host + "/authorize?", 0), 0u) << opened;
  for (const char* part : {"code_challenge_method=S256", "client_id=svc-client",
                           "redirect_uri=http%3A%2F%2F127.0.0.1%3A", "response_type=code"})
    EXPECT_NE(opened.find(part), std::string::npos) << part;
  // The closing "&" or end of text makes the length exact: 32 lowercase hex digits, no more.
  EXPECT_TRUE(std::regex_search(opened, std::regex("[?&]state=[0-9a-f]{32}(&|$)"))) << opened;
  expectNoTokenInTheClear(login);

  // The stored token works against the service; its expiry is known.
  ProgramRun status = run("auth status");
  ASSERT_EQ(status.exit_code, 0) << status.out << status.err;
  jv::Value shown = json(status.out);
  const jv::Value* authenticated = shown.find("authenticated");
  ASSERT_TRUE(authenticated && authenticated->bool_if()) << status.out;
  EXPECT_TRUE(*authenticated->bool_if());
  EXPECT_EQ(text_of(shown, "host"), host);
  const jv::Value* minutes = shown.find("expires_in_minutes");
  ASSERT_TRUE(minutes && minutes->is_number()) << status.out;
  // The lower bound leaves room for the time the test itself takes; the table check below accepts
  // 58 or 59 minutes likewise.
  EXPECT_GE(std::stoi(minutes->number_if()->text), 58);
  EXPECT_EQ(shown.find("reason"), nullptr);
  ProgramRun table = run("auth status --format table");
  EXPECT_EQ(table.out.rfind(
                "  Profile: default\n  Host:    " + host + "\n  Status:  ✓ Authenticated (", 0),
            0u)
      << table.out;
  EXPECT_TRUE(std::regex_search(table.out, std::regex("\\(5[89] minutes remaining\\)\n$")))
      << table.out;
  expectNoTokenInTheClear(status);

  ProgramRun logout = run("auth logout");
  ASSERT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_EQ(logout.out, "✓ [default] Logged out\n");
  // Being logged out is reported through exit code 1, yet standard output still carries the JSON
  // with the reason.
  ProgramRun after = run("auth status");
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_EQ(text_of(json(after.out), "reason"), "no local token");
  EXPECT_EQ(json(after.out).find("expires_in_minutes"), nullptr);
  // Logging out of a profile without a token succeeds all the same.
  EXPECT_EQ(run("auth logout").exit_code, 0);
}

TEST_F(AuthE2E, LoginRefusalsWithoutATerminal) {
  const std::string host = service_->host();
  struct Row {
    const char* name;
    std::string args;
    std::string error;  // the product error's text: message, then the suggestion
  };
  // Each text is compared as a prefix of standard error, so a row may stop before the end of the
  // suggestion, as the first one does.
  const Row rows[] = {
      {"no host", "auth login", "host not configured\n\nNon-interactive environment detected"},
      {"browser flow needs a terminal", "auth login --host " + host,
       "the default Authorization Code flow requires an interactive browser callback\n\nRe-run "
       "with --device-code, e.g.: vossel auth login --device-code --host <host>\n"},
      {"phase without device code", "auth login --phase init --host " + host,
       "--phase is only available in --device-code mode\n"},
      {"poll without device code value", "auth login --device-code --phase poll --client-id x",
       "--phase poll requires --device-code-value and --client-id\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramRun r = run(row.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(row.error, 0), 0u) << r.err;
  }
  // Checked after all rows: every refusal must come before the program contacts the service.
  EXPECT_EQ(service_->calls().size(), 0u);
}

TEST_F(AuthE2E, AgentDeviceCodePhases) {
  const std::string host = service_->host();
  ProgramRun init = run("auth login --device-code --phase init --host " + host);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  jv::Value started = json(init.out);
  EXPECT_EQ(text_of(started, "device_code"), vossel::testing::kApprovedDeviceCode);
  EXPECT_EQ(text_of(started, "client_id"), vossel::testing::kOAuthClientID);
  EXPECT_EQ(text_of(started, "user_code"), "WDJB-MJHT");
  const std::string link = text_of(started, "verification_uri_complete");
  EXPECT_NE(link.find("usercode=WDJB-MJHT"), std::string::npos) << link;
  EXPECT_NE(link.find("channel=vossel-cli"), std::string::npos) << link;
  EXPECT_EQ(started.find("interval")->number_if()->text, "1");
  // Starting the flow must leave the profile logged out; the token arrives with the approved poll
  // further down.
  EXPECT_EQ(run("auth status").exit_code, 1) << "the init phase stores no token";

  // No `--host` is given here, so these polls depend on the host the init run saved in the same
  // home.
  const std::string poll =
      "auth login --device-code --phase poll --once --client-id svc-client "
      "--device-code-value ";
  ProgramRun pending = run(poll + vossel::testing::kPendingDeviceCode);
  // With `--once`, a pending authorization is an ordinary answer and not a failure: exit code 0
  // and a status to act on.
  ASSERT_EQ(pending.exit_code, 0) << pending.err;
  EXPECT_EQ(pending.out, "{\n  \"status\": \"authorization_pending\"\n}\n");
  ProgramRun approved = run(poll + vossel::testing::kApprovedDeviceCode);
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  EXPECT_EQ(approved.out, "{\n  \"message\": \"Login successful\",\n  \"status\": \"ok\"\n}\n");
  expectNoTokenInTheClear(approved);
  EXPECT_EQ(run("auth status").exit_code, 0);
}

// Both waiting logins poll after the shortest wait (5 seconds); they run side by side.
TEST_F(AuthE2E, WaitingDeviceCodeLogins) {
  const std::string host = service_->host();
  // The second login gets its own home, so the two runs do not share configuration or tokens. It
  // lies beside `home_`, not inside it, so `TearDown` does not cover it.
  fs::path second = home_.string() + "_poll";
  fs::remove_all(second);
  fs::create_directories(second);
  // The lambda borrows locals by reference. That holds even if an assertion returns early, because
  // the future from `std::async` is destroyed before those locals and waits for the task to
  // finish.
  auto blocking_poll = std::async(std::launch::async, [&] {
    // The interval "abc" and the lifetime 0 are unusable as given; the login is still expected to
    // wait and succeed.
    std::string command =
        "env -i HOME=" + second.string() + " PATH=" + (home_ / "bin").string() +
        ":/usr/bin:/bin SSL_CERT_FILE=" + vossel::testing::shared_test_pki().ca_file() + " " +
        VOSSEL_BINARY +
        " auth login --device-code --phase poll --client-id svc-client "
        "--device-code-value svc-device --interval abc --expires-in 0 --host " +
        host + " </dev/null 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while (pipe && (n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // A failed `popen` gives status -1, which does not read as a normal exit, so the code returned
    // is -1 and the check on the main thread fails.
    int status = pipe ? pclose(pipe) : -1;
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  });

  ProgramRun device = run("auth login --device-code --host " + host);
  ASSERT_EQ(device.exit_code, 0) << device.out << device.err;
  EXPECT_NE(device.out.find("  URL: https://" + host + "/verify?"), std::string::npos)
      << device.out;
  EXPECT_NE(device.out.find("  Authorization code: WDJB-MJHT\n"), std::string::npos);
  EXPECT_NE(device.out.find("█"), std::string::npos) << "the QR code";
  EXPECT_NE(device.out.find("✓ [default] Login successful!"), std::string::npos);
  expectNoTokenInTheClear(device);
  EXPECT_EQ(run("auth status").exit_code, 0);

  // Waits for the background login, so its home is no longer in use when it is removed.
  auto [code, out] = blocking_poll.get();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "{\n  \"message\": \"Login successful\",\n  \"status\": \"ok\"\n}\n");
  fs::remove_all(second);
}

TEST_F(AuthE2E, StatusExitCodes) {
  const std::string host = service_->host();
  struct Row {
    const char* name;
    std::string env;
    std::string args;
    int exit_code;
    std::string shown;  // standard output contains it
  };
  // The exit code separates the outcomes: 0 for an accepted token, 1 for a rejected or absent one,
  // 2 when the server cannot be reached. A token from the environment has no known expiry, so the
  // JSON shows null and the table line ends without the minutes.
  const Row rows[] = {
      {"environment token accepted",
       "VOSSEL_HOST=" + host + " VOSSEL_USER_ACCESS_TOKEN=" + kServiceToken,
       "auth status --format table", 0, "  Status:  ✓ Authenticated\n"},
      {"environment token in json",
       "VOSSEL_HOST=" + host + " VOSSEL_USER_ACCESS_TOKEN=" + kServiceToken, "auth status", 0,
       "\"expires_in_minutes\": null"},
      {"rejected token", "VOSSEL_HOST=" + host + " VOSSEL_USER_ACCESS_TOKEN=stale", "auth status",
       1, "\"reason\": \"token rejected by server\""},
      {"server unreachable", "VOSSEL_HOST=127.0.0.1:1 VOSSEL_USER_ACCESS_TOKEN=any",
       "auth status --format table", 2, "  Status:  ✗ Server unreachable: "},
      {"no token at all", "", "auth status", 1, "\"reason\": \"no local token\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramRun r = run(row.args, row.env);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(row.shown), std::string::npos) << r.out;
    // Even the failing rows report on standard output and leave standard error empty.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(kServiceToken), std::string::npos);
  }
}

}  // namespace
