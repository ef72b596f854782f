// Differential test: every program of tests/data/programs gives the same printed result
// through quindle-run as through node, where the engine follows standard JavaScript.
//
// Node prints the completion value of the script (the value of its final expression
// statement) converted with String(), which is what quindle-run prints of the root value; for a
// promise, its settled value (the async programs log the order of their jobs).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/child_process.hpp"

namespace quindle::tools::testing {
namespace {

const std::string kProgramsDir = QUINDLE_TEST_DATA_DIR "/programs";
const std::string kRunTool = QUINDLE_TOOLS_DIR "/quindle-run";

// Evaluates the file named by its argument as a classic script and prints String(result); a
// promise result is printed once settled, as quindle-run drives an async program to its end.
constexpr const char* kNodePrinter =
    "const fs = require('fs'), vm = require('vm');"
    "const file = process.argv[1];"
    "const result = vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });"
    "Promise.resolve(result).then(v => process.stdout.write(String(v) + '\\n'),"
    " e => { process.stderr.write(String(e) + '\\n'); process.exitCode = 1; });";

// Programs whose engine result does not match yet, each with what it waits for. They run
// under the disabled suite (--gtest_also_run_disabled_tests shows where they stand).
struct PendingProgram {
  std::string_view file;
  std::string_view waits_for;
};
// None wait today; a program that waits for an engine feature is listed here with what it
// waits for.
constexpr std::array<PendingProgram, 0> kPendingPrograms{};

bool is_pending(std::string_view file) {
  return std::any_of(std::begin(kPendingPrograms), std::end(kPendingPrograms),
                     [&](const PendingProgram& pending) { return pending.file == file; });
}

std::vector<std::string> program_files(bool pending) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kProgramsDir, error)) {
    if (entry.path().extension() != ".js") continue;
    std::string file = entry.path().filename().string();
    if (is_pending(file) == pending) files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - std::string_view(".js").size());
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class ProgramDifferential : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramDifferential, PrintsWhatNodePrints) {
  if (!program_on_path("node")) GTEST_SKIP() << "node is not installed";
  const std::string path = kProgramsDir + "/" + GetParam();
  ChildResult expected = run_child({"node", "-e", kNodePrinter, path});
  ASSERT_EQ(expected.exit_code, 0) << "node failed on " << path << ":\n" << expected.err;
  ChildResult actual = run_child({kRunTool, path});
  EXPECT_EQ(actual.exit_code, 0) << actual.err;
  EXPECT_EQ(actual.out, expected.out) << path;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramDifferential, ::testing::ValuesIn(program_files(false)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, ProgramDifferential,
                         ::testing::ValuesIn(program_files(true)), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramDifferential);

TEST(ProgramList, PendingEntriesNameExistingPrograms) {
  for (const PendingProgram& pending : kPendingPrograms) {
    EXPECT_TRUE(std::filesystem::exists(kProgramsDir + "/" + std::string(pending.file)))
        << pending.file;
    EXPECT_FALSE(pending.waits_for.empty()) << pending.file;
  }
  EXPECT_FALSE(program_files(false).empty());
}

}  // namespace
}  // namespace quindle::tools::testing
