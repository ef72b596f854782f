// End to end: what a user without a working login meets, against the local service stand-in over
// HTTPS (a certificate authority made at test time). At a terminal (tmux) a tool command starts
// the first-run setup, with its menu answered by keys typed ahead; without one it fails with the
// error that says what to do, never "unknown command". Refused files of the token store are
// named with their fix; a broken configuration file is read as empty but never written over; a
// token saved while the secret service failed is not shadowed by the older entry there once it
// answers again (the real secret service under its own D-Bus session).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "auth/auth_fixtures.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "product/auth/token_store.hpp"
#include "service/test_service.hpp"
#include "support/program_run.hpp"
#include "support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
using vossel::testing::ReadFile;
using vossel::testing::ShellQuoted;
using vossel::testing::WriteScript;
namespace jv = vossel::framework::jsonvalue;
namespace pa = vossel::product::auth;
using vossel::testing::ProgramRun;
using vossel::testing::TestService;

constexpr const char* kServiceToken = "svc-token-for-new-users";


int run_quiet(const std::string& command, std::string* out = nullptr) {
  ProgramRun r = vossel::testing::RunProgram(command, "/dev/null");
  if (out) *out = r.out;
  return r.exit_code;
}

// The error record of an envelope on standard error.
struct ErrorRecord {
  std::string code, message, suggestion;
};
ErrorRecord error_of(const std::string& err) {
  ErrorRecord out;
  auto parsed = jv::Parse(err);
  if (!parsed) return {"<not an envelope>", err, ""};
  const jv::Value* error = parsed->find("error");
  if (!error) return out;
  auto text = [&](const char* key) {
    const jv::Value* v = error->find(key);
    return v && v->string_if() ? *v->string_if() : std::string();
  };
  return {text("code"), text("message"), text("suggestion")};
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NewUserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& pki = vossel::testing::shared_test_pki();
    service_ = std::make_unique<TestService>(pki.cert_file(), pki.key_file(), kServiceToken);
    host_ = service_->host();
    home_ = fs::path(::testing::TempDir()) /
            ("vossel_new_user_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    // The browser visits the authorization URL and follows its redirect to the callback.
    WriteScript(home_ / "bin" / "xdg-open",
                 "#!/bin/sh\nexec curl -sS --cacert \"$SSL_CERT_FILE\" -L -o /dev/null \"$1\"\n");
    // No secret service unless a test brings one: the store uses its encrypted file.
    WriteScript(home_ / "bin" / "secret-tool", "#!/bin/sh\nexit 1\n");
  }
  void TearDown() override {
    if (!tmux_socket_.empty()) (void)run_quiet("tmux -L " + tmux_socket_ + " kill-server");
    fs::remove_all(home_);
  }

  std::string environment(const std::string& env) const {
    const char* user = std::getenv("USER");
    return "env -i HOME=" + home_.string() + " PATH=" + (home_ / "bin").string() +
           ":/usr/bin:/bin SSL_CERT_FILE=" + vossel::testing::shared_test_pki().ca_file() +
           (user ? std::string(" USER=") + user : std::string()) + " " + env;
  }
  ProgramRun run(const std::string& args, const std::string& env = "") {
    return vossel::testing::RunProgram(
        environment(env) + " " + VOSSEL_BINARY + " " + args + " </dev/null",
        (home_ / "stderr.txt").string());
  }

  // The profile "default" token file, written as the program writes it.
  void store_in_file(const pa::TokenData& token) {
    auto store = pa::NewFileStore((home_ / ".vossel").string(), "default");
    ASSERT_TRUE(store.ok());
    ASSERT_EQ((*store)->Save(token), nullptr);
  }
  fs::path vossel_dir() const { return home_ / ".vossel"; }

  // ---- a terminal ----
  void start_in_terminal(const std::string& args) {
    tmux_socket_ = "vossel-new-user-" + std::to_string(getpid());
    std::string conf = (home_ / "tmux.conf").string();
    std::ofstream(conf) << "set -g remain-on-exit on\n";
    std::string program = environment("") + " " + VOSSEL_BINARY + " " + args + "; echo $? > " +
                          (home_ / "exit-code").string();
    ASSERT_EQ(run_quiet("tmux -L " + tmux_socket_ + " -f " + conf +
                        " new-session -d -x 120 -y 40 -s p -- sh -c " + ShellQuoted(program)),
              0);
  }
  std::string screen() {
    std::string out;
    (void)run_quiet("tmux -L " + tmux_socket_ + " capture-pane -p -t p", &out);
    return out;
  }
  template <class F>
  bool wait_for(F ready) {
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // All keys in one write: the program reads them together.
  void type_at_once(const std::vector<std::string>& keys) {
    std::string command = "tmux -L " + tmux_socket_ + " send-keys -t p";
    for (const std::string& k : keys) command += " " + ShellQuoted(k);
    ASSERT_EQ(run_quiet(command), 0);
  }
  int terminal_exit_code() {
    EXPECT_TRUE(wait_for([&] { return fs::exists(home_ / "exit-code"); })) << screen();
    std::string text = ReadFile(home_ / "exit-code");
    return text.empty() ? -1 : std::stoi(text);
  }

  std::unique_ptr<TestService> service_;
  std::string host_;
  fs::path home_;
  std::string tmux_socket_;
};

// A tool command at a terminal starts the first-run setup. The site menu is answered by keys
// typed ahead in one go: two downs to "Custom domain…", then the domain itself.
TEST_F(NewUserE2E, AtATerminalAToolCommandStartsTheFirstRunSetup) {
  start_in_terminal("workitem list");
  ASSERT_TRUE(wait_for([&] { return screen().find("Custom domain") != std::string::npos; }))
      << screen();
  EXPECT_NE(screen().find("Welcome to Vossel CLI! First-time setup is required."),
            std::string::npos);
  type_at_once({"Down", "Down", "Enter", host_, "Enter"});
  EXPECT_EQ(terminal_exit_code(), 0) << screen();
  std::string shown = screen();
  EXPECT_NE(shown.find("Configuration saved: host=" + host_), std::string::npos) << shown;
  EXPECT_NE(shown.find("Setup complete. Please re-run your command."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("unknown command"), std::string::npos) << shown;

  // The login stands: the next run, without a terminal, reaches the service with it.
  ProgramRun again = run("workitem get --project-key P --work-item-id 7");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  ASSERT_FALSE(service_->calls().empty());
  EXPECT_EQ(service_->calls().back().authorization, std::string("Bearer ") + kServiceToken);
}

// Without a terminal, every way of having no usable login ends in the error that says what to
// do, for a known domain and for any other command word; a mistyped command of a working login
// is still an unknown command.
TEST_F(NewUserE2E, WithoutATerminalTheErrorSaysWhatToDo) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string env;
    std::string code;
    std::string message_part, suggestion_part;
  };
  const std::string other_host = "issuer.example.com";
  const Case cases[] = {
      {"no host, no token", [] {}, "", "HOST_NOT_CONFIGURED", "host not configured",
       "vossel auth login --device-code --host <host>"},
      {"a host, no token", [] {}, "VOSSEL_HOST=" + host_, "AUTH_REQUIRED",
       "authentication required", "vossel auth login --device-code"},
      {"an expired stored token without a refresh token",
       [&] {
         store_in_file({"old", "", 1, "", host_});
       },
       "VOSSEL_HOST=" + host_, "AUTH_REQUIRED", "authentication required",
       "the stored login has expired and cannot be refreshed"},
      {"a stored token of another host",
       [&] {
         store_in_file({"t", "", 0, "", other_host});
       },
       "VOSSEL_HOST=" + host_, "AUTH_REQUIRED", "authentication required",
       "The stored login was issued for " + other_host},
      {"a rejected environment token", [] {},
       "VOSSEL_HOST=" + host_ + " VOSSEL_USER_ACCESS_TOKEN=wrong", "AUTH_REJECTED",
       "the token from VOSSEL_USER_ACCESS_TOKEN was rejected by the server",
       "export VOSSEL_USER_ACCESS_TOKEN=<fresh-token>"},
      {"a rejected stored token",
       [&] {
         store_in_file({"rotated-away", "", 0, "", host_});
       },
       "VOSSEL_HOST=" + host_, "AUTH_REJECTED", "the stored login was rejected by the server",
       "vossel auth login"},
  };
  for (const Case& c : cases) {
    for (const char* words : {"workitem list", "somethingelse do --flag x"}) {
      SCOPED_TRACE(std::string(c.name) + ": " + words);
      fs::remove_all(vossel_dir());
      c.prepare();
      ProgramRun r = run(words, c.env);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.out, "");
      ErrorRecord e = error_of(r.err);
      EXPECT_EQ(e.code, c.code) << r.err;
      EXPECT_NE(e.message.find(c.message_part), std::string::npos) << e.message;
      EXPECT_NE(e.suggestion.find(c.suggestion_part), std::string::npos) << e.suggestion;
    }
  }
  EXPECT_TRUE(service_->calls().empty());

  // With a working login, a mistyped command is what it is.
  fs::remove_all(vossel_dir());
  ProgramRun typo =
      run("workitemm list", "VOSSEL_HOST=" + host_ + " VOSSEL_USER_ACCESS_TOKEN=" + kServiceToken);
  EXPECT_NE(typo.exit_code, 0);
  EXPECT_NE(typo.err.find("unknown command \"workitemm\""), std::string::npos) << typo.err;
}

// Files of the token store that are refused are named, with what fixes them, in `auth status`
// and in the error of a tool command; a lock in the way reports the lock's own text.
TEST_F(NewUserE2E, RefusedStoreFilesAreNamedWithTheirFix) {
  const std::string dir = vossel_dir().string();
  const pa::TokenData expired{"old", vossel::testing::kIssuedRefreshToken, 1,
                              vossel::testing::kOAuthClientID, host_};
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string text;  // in the reason of `auth status` and in the suggestion of the error
  } cases[] = {
      {"a group-writable folder",
       [&] {
         store_in_file({"t", "", 0, "", host_});
         ::chmod(dir.c_str(), 0770);
       },
       dir + " is writable by group or others; fix it with: chmod 700 " + dir},
      {"a token file that is a link",
       [&] {
         fs::create_directories(vossel_dir());
         ::chmod(dir.c_str(), 0700);
         std::ofstream(home_ / "elsewhere") << "{}";
         fs::create_symlink(home_ / "elsewhere", vossel_dir() / "credentials.enc");
       },
       "credentials.enc: is a symbolic link"},
      {"another user's machine key",
       [&] {
         store_in_file({"t", "", 0, "", host_});
         ASSERT_EQ(::chown((vossel_dir() / ".machine-key").c_str(), 65534, 65534), 0);
       },
       ".machine-key: not owned by the current user"},
      {"something planted as the refresh lock",
       [&] {
         store_in_file(expired);
         fs::create_symlink(home_ / "elsewhere", vossel_dir() / "credentials.enc.refresh.lock");
       },
       "credentials.enc.refresh.lock is not a lock file of this program; remove it if no login "
       "is running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vossel_dir());
    c.plant();
    ProgramRun status = run("auth status", "VOSSEL_HOST=" + host_);
    EXPECT_EQ(status.exit_code, 1) << status.err;
    auto shown = jv::Parse(status.out);
    ASSERT_TRUE(shown) << status.out;
    const jv::Value* reason = shown->find("reason");
    ASSERT_TRUE(reason && reason->string_if()) << status.out;
    EXPECT_EQ(reason->string_if()->rfind("no local token: ", 0), 0u) << *reason->string_if();
    EXPECT_NE(reason->string_if()->find(c.text), std::string::npos) << *reason->string_if();

    ProgramRun table = run("auth status -o table", "VOSSEL_HOST=" + host_);
    EXPECT_NE(table.out.find("  Status:  ✗ Not authenticated: "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(c.text), std::string::npos) << table.out;

    ProgramRun tool = run("workitem list", "VOSSEL_HOST=" + host_);
    ErrorRecord e = error_of(tool.err);
    EXPECT_EQ(e.code, "AUTH_REQUIRED") << tool.err;
    EXPECT_NE(e.suggestion.find(c.text), std::string::npos) << e.suggestion;
  }
}

// A broken config.json is read as empty by the commands that only read it (with a warning that
// names it), so the environment's host and token still work; nothing is written over it.
TEST_F(NewUserE2E, BrokenConfigFileReadsAsEmptyAndStaysUnchanged) {
  fs::create_directories(vossel_dir());
  ::chmod(vossel_dir().c_str(), 0700);
  const fs::path file = vossel_dir() / "config.json";
  const std::string broken = "{\"profiles\": {\"work\": {\"host\": ";
  std::ofstream(file) << broken;
  const std::string env = "VOSSEL_HOST=" + host_ + " VOSSEL_USER_ACCESS_TOKEN=" + kServiceToken;

  ProgramRun tool = run("workitem get --project-key P --work-item-id 3", env);
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
  EXPECT_NE(tool.err.find("warning: config file " + file.string()), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find("reading it as empty"), std::string::npos) << tool.err;

  ProgramRun shown = run("config show");
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "Profile: default\n{}\n");

  ProgramRun set = run("config set host elsewhere.example.com");
  EXPECT_NE(set.exit_code, 0);
  EXPECT_NE(set.err.find("fix or remove it (it is left unchanged)"), std::string::npos) << set.err;
  EXPECT_EQ(ReadFile(file), broken);
}

// The smaller refusals: a profile created without a terminal, and profile names that would
// become paths.
TEST_F(NewUserE2E, ProfileCommandsWithoutATerminalAndUnsafeProfileNames) {
  ProgramRun create = run("config profile create work");
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_EQ(create.out, "") << "no menu on standard output";
  EXPECT_NE(create.err.find("needs an interactive terminal"), std::string::npos) << create.err;
  EXPECT_NE(create.err.find("vossel --profile work config init --host <host>"), std::string::npos);
  EXPECT_EQ(create.err.find("EOF"), std::string::npos) << create.err;

  for (const char* args : {"--profile ../evil config set host x", "--profile ../evil auth status",
                           "--profile a/b workitem list"}) {
    SCOPED_TRACE(args);
    ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("invalid profile name"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(vossel_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(home_ / "evil"));
}

// A token saved to the file while the secret service failed is the one a later run uses when the
// secret service answers again with the older entry it still holds (whose refresh token the
// service no longer takes).
TEST_F(NewUserE2E, TokenSavedWhileTheSecretServiceFailedOutranksItsOlderEntry) {
  vossel::product::auth::testing::SecretService secrets;
  if (!secrets.failure().empty()) GTEST_SKIP() << secrets.failure();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  const std::string env = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus + " VOSSEL_HOST=" + host_;
  fs::remove(home_ / "bin" / "secret-tool");  // the real one from here on

  // The secret service holds an older login; the file a later, expired one (saved while the
  // secret service failed earlier).
  ASSERT_EQ(pa::SecretToolStore("default").Save({"rotated-away", "refresh-rotated-away",
                                                 now_ms() + 86'400'000,
                                                 vossel::testing::kOAuthClientID, host_}),
            nullptr);
  store_in_file(
      {"expired", vossel::testing::kIssuedRefreshToken, 1, vossel::testing::kOAuthClientID, host_});

  // A run whose secret service fails: it refreshes the file's token and saves the new one there.
  fs::create_directories(home_ / "failing");
  WriteScript(home_ / "failing" / "secret-tool",
               "#!/bin/sh\necho 'secret service unavailable' >&2\nexit 3\n");
  ProgramRun failing = vossel::testing::RunProgram(
      environment(env) + " PATH=" + (home_ / "failing").string() + ":" + (home_ / "bin").string() +
          ":/usr/bin:/bin " + VOSSEL_BINARY + " workitem get --project-key P --work-item-id 1" +
          " </dev/null",
      (home_ / "stderr.txt").string());
  ASSERT_EQ(failing.exit_code, 0) << failing.err;

  // The secret service answers again: the file's newer token is used, not the older entry.
  ProgramRun later = run("workitem get --project-key P --work-item-id 2", env);
  ASSERT_EQ(later.exit_code, 0) << later.err;
  ASSERT_FALSE(service_->calls().empty());
  for (const auto& call : service_->calls())
    EXPECT_EQ(call.authorization, std::string("Bearer ") + kServiceToken);
  ProgramRun status = run("auth status", env);
  EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
}

}  // namespace

namespace {

// A command reads the token store once, and once more under the refresh lock when it refreshes:
// here a stored token that has expired, refreshed once, through a stand-in for `secret-tool`
// that keeps its one entry in a file and notes each call.
TEST_F(NewUserE2E, ACommandWithOneRefreshLooksUpTheSecretServiceTwice) {
  WriteScript(home_ / "bin" / "secret-tool",
               "#!/bin/sh\necho \"$1\" >> \"$HOME/secret-tool.log\"\n"
               "case \"$1\" in\n"
               "  lookup) [ -f \"$HOME/secret.json\" ] && cat \"$HOME/secret.json\" && exit 0; "
               "exit 1;;\n"
               "  store) cat > \"$HOME/secret.json\";;\n"
               "  clear) rm -f \"$HOME/secret.json\";;\n"
               "esac\n");
  std::ofstream(home_ / "secret.json") << pa::MarshalTokenData(
      {"expired", vossel::testing::kIssuedRefreshToken, 1, vossel::testing::kOAuthClientID, host_});
  ProgramRun r = run("workitem get --project-key P --work-item-id 9", "VOSSEL_HOST=" + host_);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(home_ / "secret-tool.log"), "lookup\nlookup\nstore\n");
  ASSERT_FALSE(service_->calls().empty());
  EXPECT_EQ(service_->calls().back().authorization, std::string("Bearer ") + kServiceToken);
}

}  // namespace

namespace {

// The auth results are maps: their keys print in ascending order. `auth status` takes `-o` like
// the tool commands; the completion command's usage line is its use line alone.
TEST_F(NewUserE2E, StaticCommandOutputsAndUsageLines) {
  ProgramRun init = run("auth login --device-code --phase init --host " + host_);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  std::vector<size_t> at;
  for (const char* key : {"client_id", "device_code", "expires_in", "interval", "user_code",
                          "verification_uri", "verification_uri_complete"})
    at.push_back(init.out.find(std::string("\"") + key + "\":"));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << init.out;
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << init.out;

  const std::string env = "VOSSEL_HOST=" + host_ + " VOSSEL_USER_ACCESS_TOKEN=" + kServiceToken;
  ProgramRun status = run("auth status", env);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_LT(status.out.find("\"expires_in_minutes\""), status.out.find("\"host\"")) << status.out;
  ProgramRun table = run("auth status -o table", env);
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "  Profile: default\n  Host:    " + host_ + "\n  Status:  ✓ Authenticated\n");

  ProgramRun help = run("completion --help");
  EXPECT_NE(help.out.find("Usage:\n  vossel completion [bash|zsh|fish|install]\n"),
            std::string::npos)
      << help.out;
}

}  // namespace
