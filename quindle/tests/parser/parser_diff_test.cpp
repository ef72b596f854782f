// Differential test: our parser against acorn over a corpus of real JavaScript files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <string>

namespace {

const std::string js_dir = QUINDLE_TEST_DATA_DIR "/../js";

// Runs a shell command, returning its exit status and what it printed.
int run(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The corpus: our own files covering the grammar, and the sources of the npm
// packages installed for this test (acorn, lodash, terser's module
// sources, commander, source-map).
TEST(ParserDifferential, SameKindsSpansAndValuesAsAcorn) {
  const std::string modules = js_dir + "/node_modules";
  const std::string paths[] = {
      QUINDLE_TEST_DATA_DIR "/parser/corpus",
      modules + "/acorn/dist",
      modules + "/lodash/lodash.js",

      "module:" + modules + "/terser/lib",
      modules + "/commander",
      modules + "/source-map/lib",
  };
  std::string command =
      "node '" + js_dir + "/parser_diff.mjs' '" QUINDLE_TOOLS_DIR "/quindle-parse'";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string output;
  int status = run(command, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIP"), std::string::npos) << output;
  EXPECT_NE(output.find(" 0 failed"), std::string::npos) << output;
}

}  // namespace
