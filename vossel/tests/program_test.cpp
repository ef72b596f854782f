// Runs the built program as a child process and checks its streams and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/program_run.hpp"

namespace vossel {
extern const char* const kBuildVersion;
}

namespace {

using vossel::testing::ProgramRun;

ProgramRun run_program(const std::string& args) {
  // One file per process: the test runner runs tests of this file in parallel processes.
  std::string err_file =
      ::testing::TempDir() + "vossel_program_stderr_" + std::to_string(getpid()) + ".txt";
  // An empty home and no service settings: nothing of the user's own set-up is read.
  std::string home = ::testing::TempDir() + "vossel_program_home_" + std::to_string(getpid());
  std::string command = "env HOME=" + home + " VOSSEL_HOST= VOSSEL_USER_ACCESS_TOKEN= " +
                        std::string(VOSSEL_BINARY) + " " + args;
  return vossel::testing::RunProgram(command, err_file);
}

TEST(Program, ExitCodesAndStreams) {
  struct Row {
    const char* args;
    int exit_code;
    const char* out_has;  // text standard output contains ("" for empty output)
    const char* err_has;  // text standard error contains ("" for empty)
  };
  const Row rows[] = {
      {"--version", 0, "\n", ""},
      {"version", 0, "\n", ""},
      {"ai-handoff availability --version", 0, "\n", ""},
      {"--version=true", 0, "\n", ""},
      {"", 0, "ai-handoff", ""},
      {"preference", 0, "handoff", ""},
      // Without a login the tools are not known: a command word that is no static command
      // runs the session step, which asks for a host.
      {"nope", 1, "", "\"code\": \"HOST_NOT_CONFIGURED\""},
      {"nope --format json", 1, "", "\"code\": \"HOST_NOT_CONFIGURED\""},
      {"extension nope", 1, "", "unknown command \"nope\" for \"vossel extension\"\n"},
      // An unknown word below a group is an unknown command, not the group's help.
      {"ai-handoff bogus", 1, "", "unknown command \"bogus\" for \"vossel ai-handoff\"\n"},
      // A failure inside a command is shown as an envelope and exits by the framework rule.
      {"ai-handoff availability", 1, "", "\"message\": \"host not configured\""},
      {"ai-handoff availability -o ndjson", 1, "",
       "{\"data\":null,\"error\":{\"code\":\"HOST_NOT_CONFIGURED\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    ProgramRun run = run_program(row.args);
    EXPECT_EQ(run.exit_code, row.exit_code);
    if (*row.out_has == 0) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(row.out_has), std::string::npos) << run.out;
    }
    if (*row.err_has == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(row.err_has), std::string::npos) << run.err;
    }
  }
}

TEST(Program, PrintsTheStampedVersionAlone) {
  for (const char* args : {"--version", "version", "extension doctor --version"}) {
    SCOPED_TRACE(args);
    ProgramRun run = run_program(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::string(vossel::kBuildVersion) + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// The delivered program installs no plugin and registers no provider: the extension command
// shows the built-in state, line for line.
TEST(Program, ExtensionDiagnostics) {
  const std::string credentials =
      "credential: built-in\ncredential-active: not-evaluated token-source=unknown\n";
  const std::string transport = "transport: built-in status=active\n";
  const std::string plugins = "plugin: none\n";
  const std::string policy = "policy: none\n";
  const std::string discovery = "dynamic-tool: all accepted\n";
  struct Row {
    const char* args;
    std::string out;
  };
  const Row rows[] = {
      {"extension doctor", credentials + transport + plugins + policy + discovery},
      {"extension credentials", credentials},
      {"extension transport", transport},
      {"extension plugins", plugins},
      {"extension policy", policy},
      {"extension discovery", discovery},
      // Extra arguments are ignored; a format flag changes nothing.
      {"extension doctor extra words", credentials + transport + plugins + policy + discovery},
      {"extension plugins -o json", plugins},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    ProgramRun run = run_program(row.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
  }
  ProgramRun group = run_program("extension");
  EXPECT_EQ(group.exit_code, 0);
  for (const char* line :
       {"Inspect compiled CLI extensions", "doctor", "Summarize active CLI extensions",
        "credentials", "transport", "plugins", "policy", "discovery"})
    EXPECT_NE(group.out.find(line), std::string::npos) << line << "\n" << group.out;
}

}  // namespace
