// Child processes for the tool tests: fork, exec, both output pipes drained with poll so that
// a child filling one pipe never blocks on the other.
#include "tools/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quindle::tools::testing {

namespace {

// Exit code of a child whose exec failed (the shell's "command not found").
constexpr int kExecFailed = 127;

// Ends still at -1 were never opened and are skipped, so this also works after only one of two
// pipes was made.
void close_pair(int fds[2]) {
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv) {
  ChildResult result;
  if (argv.empty()) return result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec removes the child's original pipe ends at exec, while the copies dup2 puts on
  // descriptors 1 and 2 do not inherit the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_pair(out_pipe);
    close_pair(err_pipe);
    return result;
  }
  // The pointers borrow from `argv`, and the list is built before the fork so that the child has
  // nothing to allocate. execvp needs the closing null.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    close_pair(out_pipe);
    close_pair(err_pipe);
    return result;
  }
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execvp(args[0], args.data());
    // _exit skips exit handlers and the flushing of stdio buffers that the child copied from the
    // test process.
    _exit(kExecFailed);
  }
  // The parent must drop its write ends, or read would never report end of file and the loop below
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, so a finished pipe drops out while the other is
      // drained. A hang-up also sets revents, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Reaps the child, starting again when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by signal 9 gives 137, as in a shell.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

bool program_on_path(const std::string& program) {
  return run_child({program, "--version"}).exit_code == 0;
}

}  // namespace quindle::tools::testing
