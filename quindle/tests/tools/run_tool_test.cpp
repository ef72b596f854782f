// quindle-run's own behaviour: exit codes, limit parsing, --metrics, --lenient, host calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/child_process.hpp"

namespace quindle::tools::testing {
namespace {

// Drives the built quindle-run binary as a child process and checks what a caller can observe:
// exit code, standard output and standard error. Each script is written to a scratch directory,
// its path is passed on the command line, and the directory goes away with its ScratchFiles
// object. Exit code 0 stands for a completed run, 1 for a script that failed or was stopped, and 2
// for a command line or file the tool could not use. The metrics tests also read counters back
// from the printed report, and one feeds such a count into a second run as its limit.
const std::string kRunTool = QUINDLE_TOOLS_DIR "/quindle-run";

// A scratch directory for the programs of one test, removed afterwards.
class ScratchFiles {
 public:
  // The process id keeps test processes running side by side apart, and the counter separates
  // objects within one process.
  ScratchFiles() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quindle-run-test-" + std::to_string(getpid()) + "-" + std::to_string(next_++));
    std::filesystem::create_directories(dir_);
  }
  // The error_code overload reports failure without a filesystem exception, which must not escape
  // a destructor.
  ~ScratchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& source) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a child opens the file. Binary mode keeps the source bytes as given.
    std::ofstream(path, std::ios::binary) << source;
    return path;
  }

 private:
  static inline int next_ = 0;
  std::filesystem::path dir_;
};

// Takes the arguments by value because the tool's own path has to go in front of them as argv[0].
ChildResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), kRunTool);
  return run_child(args);
}

constexpr const char* kFileMarker = "FILE";

// One command line with its expected result. Output is matched in full but error text only by its
// beginning, so a row need not spell out the details or usage that follow.
struct ToolCase {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for the program's path
  const char* source;
  int exit_code;
  const char* out;  // exact standard output
  const char* err;  // text standard error starts with ("" for empty)
};

TEST(RunTool, ExitCodesOutputAndErrors) {
  // Several rows sit on either side of a boundary. f(20) nests 21 calls, so a depth limit of 8
  // stops it and 30 lets it return 20. 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit integer holds. With a repeated limit, the budget of 5 is replaced by 100000 and the
  // loop can finish its sum 0 + 1 + ... + 9 = 45. Rows that expect exit code 2 also expect empty
  // output.
  const ToolCase cases[] = {
      {"number result", {"FILE"}, "1 + 2", 0, "3\n", ""},
      {"text result", {"FILE"}, "'a' + 'b'", 0, "ab\n", ""},
      {"no final expression", {"FILE"}, "let x = 1;", 0, "undefined\n", ""},
      {"array result", {"FILE"}, "[1, [2, 3]]", 0, "1,2,3\n", ""},
      {"script TypeError", {"FILE"}, "null.x", 1, "", "Runtime: TypeError: "},
      {"parse error", {"FILE"}, "let = ;", 1, "", "Parse: "},
      {"settled value of a root promise", {"FILE"},
       "(async () => { await null; return 'done'; })()", 0, "done\n", ""},
      {"top-level await", {"FILE"}, "const v = await Promise.resolve(4); v * 2", 0, "8\n", ""},
      {"rejected root promise", {"FILE"}, "Promise.reject(new RangeError('late'))", 1, "",
       "Runtime: RangeError: late"},
      {"async console call stops the run", {"FILE"},
       "(async () => { console.log('hi'); })()", 1, "",
       "quindle-run: run stopped at a call of host capability console.log"},
      {"rejected construct", {"FILE"}, "var v = 1;", 1, "", "Validation: "},
      {"instruction budget",
       {"--limit", "instruction_budget=50", "FILE"},
       "while (true) {}",
       1,
       "",
       "Limit: instruction budget exhausted"},
      {"limit given with =",
       {"--limit=instruction_budget=50", "FILE"},
       "while (true) {}",
       1,
       "",
       "Limit: instruction budget exhausted"},
      {"call depth",
       {"--limit", "call_depth_limit=8", "FILE"},
       "function f(n) { return n === 0 ? 0 : f(n - 1) } f(20)",
       1,
       "",
       "Limit: call depth limit exceeded"},
      {"call depth within the limit",
       {"--limit", "call_depth_limit=30", "FILE"},
       "function f(n) { return n === 0 ? 0 : 1 + f(n - 1) } f(20)",
       0,
       "20\n",
       ""},
      {"heap limit below the builtin image",
       {"--limit", "heap_limit_bytes=16", "FILE"},
       "1",
       1,
       "",
       "Limit: heap limit exceeded"},
      {"allocation budget below the builtin image",
       {"--limit", "allocation_budget=1", "FILE"},
       "1",
       1,
       "",
       "Limit: allocation budget exhausted"},
      {"last of repeated limits wins",
       {"--limit", "instruction_budget=5", "--limit", "instruction_budget=100000", "FILE"},
       "let s = 0; for (let i = 0; i < 10; i++) s += i; s",
       0,
       "45\n",
       ""},
      {"all five limit names",
       {"--limit", "instruction_budget=100000", "--limit", "heap_limit_bytes=100000000", "--limit",
        "allocation_budget=1000000", "--limit", "call_depth_limit=100", "--limit",
        "max_outstanding_host_calls=1", "FILE"},
       "2 * 21",
       0,
       "42\n",
       ""},
      {"return outside a function",
       {"FILE"},
       "return 5",
       1,
       "",
       "Parse: 'return' outside of function\nValidation: `return` outside a function body"},
      {"lenient final return", {"--lenient", "FILE"}, "let a = 2;\nreturn a * 3", 0, "6\n", ""},
      {"unknown limit",
       {"--limit", "instruction_count=5", "FILE"},
       "1",
       2,
       "",
       "quindle-run: unknown limit instruction_count"},
      {"limit value not a number",
       {"--limit", "call_depth_limit=ten", "FILE"},
       "1",
       2,
       "",
       "quindle-run: limit value is not an unsigned 64-bit integer: ten"},
      {"negative limit value",
       {"--limit", "call_depth_limit=-1", "FILE"},
       "1",
       2,
       "",
       "quindle-run: limit value is not an unsigned 64-bit integer: -1"},
      {"limit value beyond 64 bits",
       {"--limit", "instruction_budget=18446744073709551616", "FILE"},
       "1",
       2,
       "",
       "quindle-run: limit value is not an unsigned 64-bit integer: 18446744073709551616"},
      {"limit value with trailing text",
       {"--limit", "instruction_budget=10x", "FILE"},
       "1",
       2,
       "",
       "quindle-run: limit value is not an unsigned 64-bit integer: 10x"},
      {"empty limit value",
       {"--limit", "instruction_budget=", "FILE"},
       "1",
       2,
       "",
       "quindle-run: limit value is not an unsigned 64-bit integer: "},
      {"limit without =",
       {"--limit", "instruction_budget", "FILE"},
       "1",
       2,
       "",
       "quindle-run: --limit takes NAME=VALUE, got instruction_budget"},
      {"limit without argument", {"FILE", "--limit"}, "1", 2, "", "quindle-run: --limit needs"},
      {"unknown option", {"--fast", "FILE"}, "1", 2, "", "quindle-run: unknown option --fast"},
      {"no file", {"--metrics"}, "1", 2, "", "quindle-run: no FILE given"},
      {"two files", {"FILE", "FILE"}, "1", 2, "", "quindle-run: only one FILE may be given"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each row gets an empty directory, removed before the next
    // row starts.
    ScratchFiles files;
    std::string path = files.write("program.js", c.source);
    // The table is const, so the marker is replaced in a copy. Only an argument equal to the whole
    // marker is replaced, and a row may hold it twice, as "two files" does.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == kFileMarker) arg = path;
    }
    ChildResult result = run_tool(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    // Every string starts with "", so a row that expects no error text needs an exact comparison
    // instead of the prefix check.
    if (std::string_view(c.err).empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      // rfind with position 0 can match only at the very start, which makes it a prefix test.
      EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    }
    // Command-line errors are one line and then the usage.
    if (c.exit_code == 2) {
      // The leading newline requires the usage to begin on a line of its own after the message.
      EXPECT_NE(result.err.find("\nusage: quindle-run "), std::string::npos) << result.err;
    }
  }
}

TEST(RunTool, UnreadableFileIsAUsageError) {
  ChildResult result = run_tool({"/nonexistent/program.js"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  // The comparison is exact: an unreadable file shares exit code 2 with bad options, but no usage
  // text follows its message.
  EXPECT_EQ(result.err, "quindle-run: cannot read /nonexistent/program.js\n");
}

// The value of NAME in the NAME=VALUE lines of --metrics; -1 when absent.
long long metric(const std::string& out, const std::string& name) {
  // The newline in front of both the key and the text ties the name to the start of a line,
  // including the first one. A search for "instructions" would thus not match inside
  // "dynamic_instructions=".
  std::string key = "\n" + name + "=";
  auto at = ("\n" + out).find(key);
  if (at == std::string::npos) return -1;
  // `at` counts from the padded text, one character ahead of `out`, hence the - 1. For "a=7" the
  // key "\na=" is found at 0 and has length 3, so the number starts at index 2. stoll stops at the
  // line's end.
  return std::stoll(out.substr(at + key.size() - 1));
}

TEST(RunTool, MetricsFollowTheResultInReportOrder) {
  ScratchFiles files;
  std::string path = files.write("loop.js", "let s = 0; for (let i = 0; i < 10; i++) s += i; s");
  ChildResult result = run_tool({"--metrics", path});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(result.out.rfind("45\n", 0), 0u) << result.out;
  // 46 counters and the call-site count, one line each, after the result line.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1 + 46 + 1) << result.out;
  // The result line "45\n" takes 3 characters, so the first counter must start right at offset 3.
  EXPECT_EQ(result.out.find("gc_collections="), 3u) << result.out;
  EXPECT_LT(result.out.find("dynamic_instructions="), result.out.find("object_allocations="));
  // One search for both lines also checks that they are adjacent and in this order.
  EXPECT_NE(result.out.find("\nexecuted_promise_combinators=0\ncollection_call_sites=0\n"),
            std::string::npos)
      << result.out;
  // Ten passes of the loop must cost more than ten instructions, which rules out a counter that is
  // printed but not kept.
  EXPECT_GT(metric(result.out, "dynamic_instructions"), 10);
}

TEST(RunTool, InstructionBudgetIsTheCountTheMetricsReport) {
  ScratchFiles files;
  std::string path = files.write("loop.js", "let s = 0; for (let i = 0; i < 10; i++) s += i; s");
  ChildResult measured = run_tool({"--metrics", path});
  ASSERT_EQ(measured.exit_code, 0) << measured.err;
  // The first run measures the cost, and the next two probe the exact boundary: a budget of `used`
  // must be enough and `used - 1` must not. This relies on the same script costing the same number
  // of instructions in every run, with or without --metrics.
  long long used = metric(measured.out, "dynamic_instructions");
  ASSERT_GT(used, 0);
  ChildResult enough = run_tool({"--limit", "instruction_budget=" + std::to_string(used), path});
  EXPECT_EQ(enough.exit_code, 0) << enough.err;
  EXPECT_EQ(enough.out, "45\n");
  ChildResult short_by_one =
      run_tool({"--limit", "instruction_budget=" + std::to_string(used - 1), path});
  EXPECT_EQ(short_by_one.exit_code, 1);
  EXPECT_EQ(short_by_one.err.rfind("Limit: instruction budget exhausted", 0), 0u)
      << short_by_one.err;
}

TEST(RunTool, MetricsArePrintedAfterAFailedRun) {
  ScratchFiles files;
  std::string path = files.write("spin.js", "while (true) {}");
  ChildResult result = run_tool({"--metrics", "--limit", "instruction_budget=100", path});
  EXPECT_EQ(result.exit_code, 1);
  // A failed run prints no result line, so the report starts at offset 0 instead of following a
  // value.
  EXPECT_EQ(result.out.rfind("gc_collections=", 0), 0u) << result.out;
  // The instruction that found the budget spent was counted too.
  EXPECT_EQ(metric(result.out, "dynamic_instructions"), 101) << result.out;
}

TEST(RunTool, HostCallStopNamesTheCapability) {
  ScratchFiles files;
  // The host call stands between two statements. Had the run gone on, the final `a + 1` would have
  // printed 2, so the empty output below shows that it stopped at the call.
  std::string path = files.write("log.js", "let a = 1;\nconsole.log('hi', a);\na + 1");
  ChildResult result = run_tool({path});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // Matched in full, so neither the call's arguments nor a usage text may appear.
  EXPECT_EQ(result.err, "quindle-run: run stopped at a call of host capability console.log\n");
}

}  // namespace
}  // namespace quindle::tools::testing
