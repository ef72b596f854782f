// Child processes of the auth package (`secret-tool`, the browser opener): spawned through the
// search path without a shell, with their input given and their output captured.
#pragma once

#include <string>
#include <vector>

namespace vossel::product::auth {

struct ChildOutcome {
  /// 0 when the program started; else the errno of the spawn.
  int spawn_error = 0;
  /// True when it exited normally, with `exit_status`; false when a signal ended it.
  bool exited = false;
  int exit_status = 0;
  int signal = 0;
  std::string out;
  std::string err;

  [[nodiscard]] bool succeeded() const { return spawn_error == 0 && exited && exit_status == 0; }
  /// "exec: <program>: <reason>", "exit status N" or "signal: N".
  [[nodiscard]] std::string describe(const std::string& program) const;
};

/// Runs `argv` (argv[0] found through PATH), writes `input` to its standard input and collects
/// its output. Output past a few MiB is dropped.
[[nodiscard]] ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input);

}  // namespace vossel::product::auth
