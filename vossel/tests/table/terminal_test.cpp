// A table drawn in a real terminal: the test runs itself under tmux as a child that prints a
// table through the product's output processor, then compares the terminal's screen with golden
// text. Wide East Asian characters must take two columns and combining marks none, or the frame
// would not line up on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "framework/output/streams.hpp"
#include "integrations/formatting/table_view.hpp"
#include "output/golden.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;
namespace output = framework::output;

constexpr const char* kChildVariable = "VOSSEL_TABLE_TERMINAL_CHILD";
constexpr const char* kInput = "table/terminal.in.json";

// The child: clears the screen (the pane may show the shell's start), says what the streams
// object sees, then prints the table as `--format table` does.
[[noreturn]] void run_child(const char* input_path) {
  output::Streams streams = output::Streams::System();
  streams.Out() << "\x1b[H\x1b[2J" << std::flush;
  streams.Err() << "[terminal] stdout tty=" << (streams.IsStdoutTTY() ? "yes" : "no")
                << " width=" << streams.TerminalWidth() << '\n'
                << std::flush;
  auto value = jv::Parse(testing::ReadFile(input_path));
  if (!value.ok()) {
    streams.Err() << "bad input: " << value.error()->Error() << '\n';
    std::_Exit(2);
  }
  framework::router::RawInput input;
  input.Stdout = &streams.Out();
  framework::router::ParsedCommand parsed;
  parsed.Flags["format"] = jv::Value("table");
  output::Context ctx;
  ctx.Input = &input;
  ctx.Parsed = &parsed;
  ctx.Result = std::make_shared<framework::executor::RawResult>();
  ctx.Result->Data = *value;
  auto err = DefaultProcessor()->Process(framework::context::Context::Background(), &ctx);
  if (err) streams.Err() << "error: " << err->Error() << '\n';
  streams.Out().flush();
  streams.Err().flush();
  std::_Exit(err ? 1 : 0);
}

// Runs before the test framework starts, so the child's screen holds nothing else.
const bool kChildStarted = [] {
  if (const char* input = std::getenv(kChildVariable)) run_child(input);
  return false;
}();

std::string quoted(const std::string& s) { return "'" + s + "'"; }

int run(const std::string& command) { return std::system(command.c_str()); }

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Lines without trailing blanks, and no trailing empty lines.
std::string screen_text(const std::string& pane) {
  std::istringstream in(pane);
  std::string line, out, pending;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) {
      pending += '\n';
      continue;
    }
    out += pending + line + '\n';
    pending.clear();
  }
  return out;
}

TEST(TableTerminal, TableOnARealTerminalMatchesGoldenScreen) {
  if (run("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the real-terminal table check needs it "
                    "(scripts/deps/vossel-output.txt lists it)";
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  exe[len] = '\0';

  const std::string socket = "vossel-table-" + std::to_string(getpid());
  const std::string tmux = "env -u TMUX LC_ALL=C.UTF-8 tmux -L " + socket + " -u -f /dev/null";
  // The pane signals when the child is done and stays open until the server is killed.
  const std::string pane = std::string(kChildVariable) + "=" + quoted(testing::DataPath(kInput)) +
                           " " + quoted(exe) + "; " + tmux + " wait-for -S done; sleep 60";
  ASSERT_EQ(run(tmux + " new-session -d -s table -x 160 -y 40 " + quoted("sh -c \"" + pane + "\"")),
            0);
  int waited = run("timeout 60 " + tmux + " wait-for done");
  std::string screen = capture(tmux + " capture-pane -p -t table");
  run(tmux + " kill-server >/dev/null 2>&1");
  ASSERT_EQ(waited, 0) << "the child did not finish";
  testing::ExpectGolden("table/terminal.txt", screen_text(screen));
}

}  // namespace
}  // namespace vossel::integrations::formatting
