// Running the built program as a child process.
#include "support/program_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vossel::testing {

ProgramRun RunProgram(const std::string& command, const std::string& err_file) {
  std::string line = command + " 2>" + err_file;
  FILE* pipe = popen(line.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  if (pipe) {
    std::array<char, 4096> buf{};
    // Draining the pipe to its end before pclose keeps a child with much output from blocking or
    // being cut off; append takes a length, so zero bytes survive.
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  }
  // pclose waits for the child, so its error text is complete before the file is read. After a
  // failed popen, -1 does not count as a normal exit, so exit_code is -1.
  int status = pipe ? pclose(pipe) : -1;
  std::ifstream in(err_file);
  std::stringstream err;
  err << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err.str()};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteScript(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vossel::testing
