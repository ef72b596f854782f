// Temporary directories, the private secret service and child runs for the auth tests.
#include "auth/auth_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment. `EnvWith` copies it for child runs, and the session below is started
// with it directly.
extern char** environ;

namespace vossel::product::auth::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vossel-auth-XXXXXX").string();
  // `mkdtemp` replaces the X characters in place, so the template must be a writable string, and
  // the real path is known only after the call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code, because a throw from a destructor would end the test program.
  fs::remove_all(path_, ec);
}

// A missing file reads as an empty string. `SecretService` relies on this when the address file
// has not appeared.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

// The pointers point into `items`, which must outlive the result and stay unchanged. The closing
// null pointer is how the spawn functions find the end, so two items give three entries.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Returned as strings, not pointers: the caller keeps the result in a variable for as long as the
// pointers from `CStrings` are in use.
std::vector<std::string> EnvWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& x : extra) env.push_back(x);
  return env;
}

// The session: starts the keyring with a password (which creates and unlocks the login
// collection without a prompt), reports the bus address, then lives until its input closes.
constexpr const char* kSessionScript =
    "export HOME=\"$1\" XDG_RUNTIME_DIR=\"$1/run\" XDG_DATA_HOME=\"$1/data\"\n"
    "mkdir -p \"$XDG_RUNTIME_DIR\" \"$XDG_DATA_HOME\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n"
    "printf 'vossel-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets "
    ">\"$1/daemon.out\" 2>&1 || exit 3\n"
    "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1/address.tmp\" && mv \"$1/address.tmp\" "
    "\"$1/address\"\n"
    "cat >/dev/null\n";

}  // namespace

SecretService::SecretService() {
  // The session reads this pipe as its standard input and lives until the pipe closes. The write
  // end must not reach the child, or the child would hold its own input open and would not see the
  // end, hence O_CLOEXEC. The copy made on descriptor 0 does not carry that flag.
  int control[2];
  if (::pipe2(control, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, control[0], 0);
  // After `-c` and the script, the second `sh` becomes `$0` and the home directory `$1`.
  std::vector<std::string> argv = {"dbus-run-session", "--", "sh",        "-c",
                                   kSessionScript,     "sh", home_.path()};
  auto args = CStrings(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "dbus-run-session", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(control[0]);
  if (rc != 0) {
    ::close(control[1]);
    failure_ = "dbus-run-session cannot be started";
    return;
  }
  pid_ = pid;
  control_fd_ = control[1];
  std::string address_file = home_.file("address");
  for (int i = 0; i < 200; ++i) {  // up to 20 seconds for the session to come up
    // The script writes the address to another name and then renames it, so once this file exists
    // it is complete.
    if (fs::exists(address_file)) break;
    int status = 0;
    // Without this check a failed daemon start would cost the full 20 seconds. The child is reaped
    // here, so `pid_` is reset to keep the destructor from waiting for it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "the keyring daemon did not start: " + ReadText(home_.file("daemon.out"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Also reached when the time is up: the file is then missing and reads as empty.
  std::string address = ReadText(address_file);
  if (address.empty()) {
    failure_ = "the D-Bus session reported no address";
    return;
  }
  // Copied into a string because the `setenv` below may invalidate the pointer from `getenv`.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_address_ = true;
    saved_address_ = old;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

SecretService::~SecretService() {
  if (had_address_)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (control_fd_ >= 0) ::close(control_fd_);  // the session script ends, and its bus with it
  if (pid_ > 0) {
    int status = 0;
    // Gives the session up to 5 seconds to end by itself before it is sent SIGTERM. Waiting
    // matters because `home_` is removed after this body, and the daemon should no longer be using
    // it then.
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGTERM);
    (void)::waitpid(pid_, &status, 0);
  }
}

int RunAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* out) {
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    // Only standard output is captured. Standard error stays that of the test program.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  }
  auto args = CStrings(argv);
  auto full_env = EnvWith(env);
  auto envp = CStrings(full_env);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed before reading, otherwise the loop would not see the end of
  // the output. Reading comes before waiting, since a child with more output than the pipe holds
  // would block and not exit.
  if (out) {
    ::close(pipefd[1]);
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
  }
  // `posix_spawnp` returns an error number when it fails, and there is no child to wait for.
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child shares the standard streams of the test program. Pass the result to `WaitChild`, or
// the child remains as a zombie after it exits.
int SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto args = CStrings(argv);
  auto full_env = EnvWith(env);
  auto envp = CStrings(full_env);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is repeated. Other errors, such as an id that is not a child of this
    // process, give -1, as does a child ended by a signal.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vossel::product::auth::testing
