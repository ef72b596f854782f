// Runs a program as a child process without a shell and collects its exit code and output.
#pragma once

#include <string>
#include <vector>

namespace quindle::tools::testing {

/// What a finished child printed and how it ended.
struct ChildResult {
  /// The exit status; 128 + the signal number when a signal ended it; -1 when it could not run.
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `argv[0]` (looked up on PATH when it has no slash) with the arguments `argv[1..]`,
/// standard input closed, and waits for it.
ChildResult run_child(const std::vector<std::string>& argv);

/// True when `program` can be started from PATH.
bool program_on_path(const std::string& program);

}  // namespace quindle::tools::testing
