// Terminal prompts: the numbered list and line input over pipes, and the arrow-key menu driven
// in a real terminal (tmux) through a hidden driver mode of this test program.
#include "product/prompt/prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vossel::product::prompt {
namespace {

namespace fs = std::filesystem;

// Input fed through a pipe, output collected from another.
struct Piped {
  // Appended to by Run, so each prompt under test gets its own object.
  std::string output;
  // Calls f with the reading end of the input and the writing end of the output, and passes on
  // what f returns.
  template <class F>
  auto Run(const std::string& input, F&& f) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // The whole input is written before f starts, so it has to fit into the pipe's buffer; nobody
    // reads yet, and a larger one would block here. Closing the writing end afterwards lets f see
    // the end of input.
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    auto result = f(in[0], out[1]);
    ::close(out[1]);
    // The loop ends because the writing end was closed just before; with it still open, the last
    // read would wait forever. Output collected this way also has to fit the pipe, as it is read
    // after f has returned.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    ::close(in[0]);
    ::close(out[0]);
    return result;
  }
};

const std::vector<std::string> kTwo = {"site-a", "site-b"};

TEST(NumericFallback, AnswersFromPipedInput) {
  // Users count from 1 and the result from 0, so "2" gives index 1. A last line without a line
  // feed still counts as an answer, while no bytes at all are reported as EOF.
  struct Case {
    const char* name;
    std::string input;
    int index;  // -1: an error with `message`
    const char* message;
  } cases[] = {
      {"two", "2\n", 1, nullptr},
      {"one without line feed", "1", 0, nullptr},
      {"spaces around", "  2 \n", 1, nullptr},
      {"zero", "0\n", -1, "invalid choice: \"0\""},
      {"too large", "3\n", -1, "invalid choice: \"3\""},
      {"a word", "abc\n", -1, "invalid choice: \"abc\""},
      {"no input", "", -1, "EOF"},
  };
  for (const Case& c : cases) {
    Piped io;
    auto r =
        io.Run(c.input, [](int in, int out) { return SelectOneOn(in, out, "Pick one", kTwo); });
    // The full list and question are expected for failing input too, with nothing printed after
    // them: the complaint is in the returned error.
    EXPECT_EQ(io.output, "Pick one\n    1. site-a\n    2. site-b\n\n  Enter a number: ") << c.name;
    if (c.index >= 0) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(*r, c.index) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error()->Error(), c.message) << c.name;
    }
  }
  // An empty list is refused before anything is printed, even though a valid-looking answer is
  // waiting.
  Piped io;
  auto none = io.Run("1\n", [](int in, int out) { return SelectOneOn(in, out, "t", {}); });
  EXPECT_EQ(none.error()->Error(), "no options to select");
  EXPECT_EQ(io.output, "");
}

TEST(NumericFallback, UsedWhenOnlyStandardInputIsATerminal) {
  // The slave side is a real terminal for the input, while the output stays a pipe; the menu needs
  // both to be terminals, so the numbered list must appear.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Typed before the prompt runs: the terminal keeps the finished line until the slave side is
  // read.
  ASSERT_EQ(::write(master, "2\n", 2), 2);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto r = SelectOneOn(slave, out[1], "Pick one", kTwo);
  ::close(out[1]);
  // Zeroed, and read with one byte to spare, so the text is terminated. One read is enough because
  // the prompt has finished and its output already lies in the pipe.
  char buf[256] = {};
  ssize_t n = ::read(out[0], buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf), "Pick one\n    1. site-a\n    2. site-b\n\n  Enter a number: ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1);
  ::close(out[0]);
  ::close(master);
  ::close(slave);
}

TEST(ReadLine, TrimsTheLineAndReportsEmptyInput) {
  Piped io;
  // Blanks are trimmed on both sides, and the second line must not leak into the answer.
  auto line = io.Run("  host.example.com  \nrest\n",
                     [](int in, int out) { return ReadLineOn(in, out, "Host: "); });
  EXPECT_EQ(line.value(), "host.example.com");
  EXPECT_EQ(io.output, "Host: ");
  Piped empty;
  auto eof = empty.Run("", [](int in, int out) { return ReadLineOn(in, out, "Host: "); });
  ASSERT_FALSE(eof.ok());
  // Compared with the shared end-of-input error itself rather than its text, so callers can tell
  // it from other failures.
  EXPECT_EQ(eof.error(), ErrEndOfInput());
}

// ---- In a real terminal ------------------------------------------------------------------------

constexpr const char* kDriverEnv = "VOSSEL_TEST_PROMPT_DRIVER";  // "select" or "line"
constexpr const char* kResultEnv = "VOSSEL_TEST_PROMPT_RESULT";  // file for the outcome
constexpr const char* kStdoutEnv = "VOSSEL_TEST_PROMPT_STDOUT";  // redirect standard output

// Not a test of its own: the program that runs inside the terminal of the tests below.
TEST(PromptTerminalDriver, Run) {
  const char* mode = std::getenv(kDriverEnv);
  const char* result_file = std::getenv(kResultEnv);
  // In a normal run of the test program these variables are unset and the driver is skipped; Start
  // sets them for the copy inside the terminal.
  if (!mode || !result_file) GTEST_SKIP() << "runs only inside the terminal of the prompt tests";
  if (const char* redirect = std::getenv(kStdoutEnv)) {
    int fd = ::open(redirect, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  std::string outcome;
  // Waits and then goes on as "select-line", so the keys sent by the test are already queued when
  // the menu opens.
  if (std::string(mode) == "select-line-late") {
    // The keys arrive while the program is still busy before its prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    mode = "select-line";
  }
  if (std::string(mode) == "line") {
    auto line = ReadLine("Host: ");
    outcome = line.ok() ? "line=" + *line : "error=" + line.error()->Error();
  } else {
    // Any mode other than "line" opens the menu. Leaving it is recorded as "interrupted", apart
    // from other errors, which keep their text.
    auto index = SelectOne("Pick a site", {"alpha", "beta", "gamma"});
    outcome = index.ok()
                  ? "index=" + std::to_string(*index)
                  : (index.error() == ErrPromptInterrupted() ? "interrupted"
                                                             : "error=" + index.error()->Error());
    // The menu, then a line: what was typed ahead past the menu's answer is the line's.
    if (std::string(mode) == "select-line" && index.ok()) {
      auto line = ReadLine("Host: ");
      outcome += line.ok() ? " line=" + *line : " error=" + line.error()->Error();
    }
  }
  // The waiting test takes the file's existence as the sign that the driver is done. Writing under
  // another name and renaming within the same directory keeps it from reading a half-written
  // outcome.
  std::string tmp = std::string(result_file) + ".tmp";
  std::ofstream(tmp) << outcome;
  fs::rename(tmp, result_file);
}

// Runs the words through the shell and returns the exit code, or -1 if the shell could not be
// started or did not exit normally.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string cmd;
  for (const std::string& a : argv) {
    std::string quoted = "'";
    // Each word stands in single quotes, where just the quote itself needs care: it's becomes
    // 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += quoted + "' ";
  }
  cmd += out ? "2>&1" : ">/dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Reads to the end even when the caller wants no output, and only then collects the status.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    if (out) out->append(buf, n);
  }
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drives a private tmux server: Start runs the driver in it, Keys and KeysAtOnce type, Screen
// reads what is shown and Outcome waits for the driver's result file.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without tmux the shell returns a non-zero code and the test is skipped. gtest still calls
    // TearDown then, so that has to cope with an unset directory and socket name.
    if (RunCommand({"tmux", "-V"}) != 0) GTEST_SKIP() << "tmux is not installed";
    // The process id separates parallel test processes and the counter separates rounds within
    // one, so a result file from an earlier round cannot be mistaken for the new one.
    dir_ = fs::temp_directory_path() /
           ("vossel-prompt-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    socket_ = "vossel-prompt-" + std::to_string(::getpid());
  }
  void TearDown() override {
    (void)RunCommand({"tmux", "-L", socket_, "kill-server"});
    // Taking the error code keeps a failed removal from throwing out of the clean-up.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the driver in a fresh 80x24 terminal.
  void Start(const std::string& mode, bool redirect_stdout = false) {
    // The pane stays after the driver ends, so the final screen can still be read.
    std::string conf = (dir_ / "tmux.conf").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // tmux reads it.
    std::ofstream(conf) << "set -g remain-on-exit on\n";
    std::vector<std::string> argv = {"tmux",
                                     "-L",
                                     socket_,
                                     "-f",
                                     conf,
                                     "new-session",
                                     "-d",
                                     "-x",
                                     "80",
                                     "-y",
                                     "24",
                                     "-s",
                                     "p",
                                     "--",
                                     "env",
                                     std::string(kDriverEnv) + "=" + mode,
                                     std::string(kResultEnv) + "=" + Result()};
    // Has to come before the program path: env treats the words up to the first one without "=" as
    // variables.
    if (redirect_stdout) argv.push_back(std::string(kStdoutEnv) + "=" + (dir_ / "stdout").string());
    // Names the running test program itself, wherever it was built, and the filter below restricts
    // that copy to the driver.
    argv.push_back("/proc/" + std::to_string(::getpid()) + "/exe");
    argv.push_back("--gtest_filter=PromptTerminalDriver.Run");
    std::string out;
    ASSERT_EQ(RunCommand(argv, &out), 0) << out;
  }
  std::string Result() const { return (dir_ / "result").string(); }
  std::string Screen() {
    std::string out;
    (void)RunCommand({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "p"}, &out);
    return out;
  }
  // Waits (bounded) until `ready` holds; the terminal runs in its own processes.
  template <class F>
  bool WaitFor(F ready) {
    // Gives up after 200 waits of 50 ms, about 10 seconds plus the time the checks themselves
    // take.
    for (int i = 0; i < 200; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // One tmux call per key, so the keys arrive apart from each other, unlike in KeysAtOnce.
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      ASSERT_EQ(RunCommand({"tmux", "-L", socket_, "send-keys", "-t", "p", k}), 0) << k;
    }
  }
  // All keys in one write to the terminal, so that the program reads them at once.
  void KeysAtOnce(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "send-keys", "-t", "p"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ASSERT_EQ(RunCommand(argv), 0);
  }
  std::string Outcome() {
    // If the file does not appear in time, the failure shows the screen and the method returns
    // empty text.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Result()); })) << Screen();
    std::ifstream in(Result());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::string socket_;
  // Static because gtest makes a new fixture object for each test, while the directory names must
  // differ across the whole process.
  static inline int counter_ = 0;
};

TEST_F(TerminalTest, ArrowKeyMenu) {
  // The three entries have indexes 0 to 2 and the start is 0: three times Down goes 1, 2, 0, and
  // j, j, k goes 1, 2, 1.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    const char* outcome;
    const char* highlighted;  // the entry shown highlighted when the menu ended
  } cases[] = {
      {"up from the start wraps to the last", {"Up", "Enter"}, "index=2", "gamma"},
      {"down from the last wraps to the first",
       {"Down", "Down", "Down", "Enter"},
       "index=0",
       "alpha"},
      {"j and k move too", {"j", "j", "k", "Enter"}, "index=1", "beta"},
      {"another key's sequence changes nothing", {"Right", "Enter"}, "index=0", "alpha"},
      {"escape alone leaves the menu", {"Escape"}, "interrupted", "alpha"},
      {"ctrl-c leaves the menu", {"C-c"}, "interrupted", "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("select");
    // Waits for the last entry, so the menu is completely drawn before its layout is compared and
    // keys are sent.
    ASSERT_TRUE(WaitFor([&] { return Screen().find("gamma") != std::string::npos; })) << Screen();
    std::string first = Screen();
    EXPECT_NE(first.find("Pick a site\n  \u25b8 alpha\n    beta\n    gamma"), std::string::npos)
        << first;
    Keys(c.keys);
    EXPECT_EQ(Outcome(), c.outcome);
    // The menu stays on the screen, drawn over itself (no second copy).
    std::string screen = Screen();
    EXPECT_NE(screen.find(std::string("\u25b8 ") + c.highlighted), std::string::npos) << screen;
    // The first and last place of the title are equal when it occurs once; a menu redrawn below
    // itself would show it twice.
    EXPECT_EQ(screen.find("Pick a site"), screen.rfind("Pick a site")) << screen;
    // Each case needs a new server and directory, as the session name and result file are reused.
    // The SetUp after the last case is matched by gtest's own TearDown.
    TearDown();
    SetUp();
  }
}

// Keys that arrive in one read (typed ahead, repeated, pasted) each act, in order; what follows
// the answer is left for the next prompt.
TEST_F(TerminalTest, ArrowKeyMenuActsOnEveryKeyOfARead) {
  // Arrow keys reach the program as sequences that begin with the escape byte, so an escape at the
  // end of a read must be told apart from the start of one. Right must be consumed whole and leave
  // the index at 1.
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> keys;
    const char* outcome;
  } cases[] = {
      {"two downs and enter", "select", {"Down", "Down", "Enter"}, "index=2"},
      {"down, up, down", "select", {"Down", "Up", "Down", "Enter"}, "index=1"},
      {"a sequence of another key among them", "select", {"Down", "Right", "Enter"}, "index=1"},
      {"escape at the end of the read", "select", {"Down", "Escape"}, "interrupted"},
      {"the line typed ahead after the choice",
       "select-line",
       {"Down", "Down", "Enter", "my.example.com", "Enter"},
       "index=2 line=my.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.mode);
    ASSERT_TRUE(WaitFor([&] { return Screen().find("gamma") != std::string::npos; })) << Screen();
    KeysAtOnce(c.keys);
    EXPECT_EQ(Outcome(), c.outcome);
    TearDown();
    SetUp();
  }
}

// Keys typed before the menu is drawn are not thrown away when the terminal goes raw.
TEST_F(TerminalTest, KeysTypedBeforeTheMenuOpens) {
  Start("select-line-late");
  // Sent without waiting for the menu, during the driver's delay. Down moves from 0 to 1, Enter
  // answers, and the remaining text belongs to the line prompt.
  KeysAtOnce({"Down", "Enter", "late.example.com", "Enter"});
  EXPECT_EQ(Outcome(), "index=1 line=late.example.com");
}

TEST_F(TerminalTest, NumberedListWhenStandardOutputIsRedirected) {
  Start("select", true);
  ASSERT_TRUE(WaitFor([&] {
    // The list goes to the file rather than the screen, so the file is polled for the question
    // before the answer is typed.
    std::ifstream in(dir_ / "stdout");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("Enter a number: ") != std::string::npos;
  }));
  Keys({"3", "Enter"});
  EXPECT_EQ(Outcome(), "index=2");
}

TEST_F(TerminalTest, LineInput) {
  Start("line");
  ASSERT_TRUE(WaitFor([&] { return Screen().find("Host:") != std::string::npos; })) << Screen();
  // tmux types a word that is no key name as plain characters, so the blanks reach the prompt and
  // must be trimmed there.
  Keys({"  example.com  ", "Enter"});
  EXPECT_EQ(Outcome(), "line=example.com");
}

}  // namespace
}  // namespace vossel::product::prompt
