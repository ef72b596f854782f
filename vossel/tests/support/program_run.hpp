// Runs a shell command line (the built program with its environment and arguments) as a child
// process and gives its exit code, standard output and standard error.
#pragma once

#include <filesystem>
#include <string>

namespace vossel::testing {

struct ProgramRun {
  int exit_code;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

/// Runs `command` through the shell with standard error sent to `err_file` (a file of the
/// calling test: the test runner runs tests in parallel processes) and read back from there.
ProgramRun RunProgram(const std::string& command, const std::string& err_file);

/// The whole content of `path` (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

/// Writes `text` to `path` as a script its owner may run.
void WriteScript(const std::filesystem::path& path, const std::string& text);

/// `text` in single quotes for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace vossel::testing
