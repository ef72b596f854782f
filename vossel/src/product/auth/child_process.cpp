// Spawning and collecting child processes without a shell.
#include "product/auth/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>

// Starts a program with its three standard streams on pipes, feeds it the input, gathers its
// output and errors, and waits for it to end. RunChild does this in one blocking call on the
// calling thread, with poll choosing which pipe to serve. A descriptor of -1 marks a closed end,
// and the loop ends when all three are closed. The outcome keeps a failed start, a normal exit and
// a death by signal apart.
extern char** environ;

namespace vossel::product::auth {

namespace {

// Bounds what a child may make us hold; secret-tool prints one token.
constexpr size_t kMaxOutput = 4 << 20;

// Resetting to -1 makes a second call harmless, which the cleanup after the loop relies on.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string ChildOutcome::describe(const std::string& program) const {
  // Tested first because `exited` is also false when the program never started.
  if (spawn_error != 0) return "exec: \"" + program + "\": " + std::strerror(spawn_error);
  if (!exited) return "signal: " + std::to_string(signal);
  return "exit status " + std::to_string(exit_status);
}

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input) {
  ChildOutcome outcome;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved before the closes below, which may change errno. Pairs that were never opened still
    // hold -1 and are skipped.
    outcome.spawn_error = errno;
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 copies do not inherit close-on-exec, so the child keeps descriptors 0, 1 and 2 while the
  // original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held a write end open, reading the output
  // would never reach end of file.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (rc != 0) {
    outcome.spawn_error = rc;
    CloseFd(in[1]);
    CloseFd(out[0]);
    CloseFd(err[0]);
    return outcome;
  }
  // A child that stops reading must not kill us with SIGPIPE: the signal is blocked for this
  // thread while writing (the write then fails with EPIPE) and a pending one is consumed.
  sigset_t pipe_set, saved_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &saved_mask);
  size_t written = 0;
  // With nothing to write, closing at once lets the child see end of input.
  if (input.empty()) CloseFd(in[1]);
  while (out[0] >= 0 || err[0] >= 0 || in[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    // Links a poll slot to its stream, since closed ones are left out. Once the input is closed,
    // slot 0 is the output and map[0] is 1.
    int map[3];
    if (in[1] >= 0) {
      fds[n] = {in[1], POLLOUT, 0};
      map[n++] = 0;
    }
    if (out[0] >= 0) {
      fds[n] = {out[0], POLLIN, 0};
      map[n++] = 1;
    }
    if (err[0] >= 0) {
      fds[n] = {err[0], POLLIN, 0};
      map[n++] = 2;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up or error also sets revents, so the read below runs and finds the end of file.
      if (!fds[i].revents) continue;
      if (map[i] == 0) {
        ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) CloseFd(in[1]);
        if (written == input.size()) CloseFd(in[1]);
        continue;
      }
      int& fd = map[i] == 1 ? out[0] : err[0];
      std::string& sink = map[i] == 1 ? outcome.out : outcome.err;
      char buf[4096];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        // Reading goes on past the limit so that the child is not stuck on a full pipe. The size
        // is tested before the append, so the sink may pass the limit by less than one buffer.
        if (sink.size() < kMaxOutput) sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fd);
      }
    }
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);
  sigset_t pending;
  sigpending(&pending);
  // Must come before the mask is restored, or the pending signal would be delivered then. If the
  // caller already had SIGPIPE blocked, it is left pending.
  if (sigismember(&pending, SIGPIPE) && !sigismember(&saved_mask, SIGPIPE)) {
    const timespec zero{0, 0};
    (void)::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  int status = 0;
  // Collects the exit status, which also keeps the child from staying behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace vossel::product::auth
