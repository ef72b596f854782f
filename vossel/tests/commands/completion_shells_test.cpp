// The built program's completion scripts loaded into real bash, zsh and fish (each through the
// line `completion install` writes, or through the documented manual line) and asked to complete
// a command, which makes each shell call the program back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/test_service.hpp"
#include "support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;

// The output is discarded and only the exit status counts: command -v gives 0 when the program can
// be found. The tests use this to skip a shell the machine does not have.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A home of its own with `vossel` (the built program) first on PATH.
class ShellHome {
 public:
  // The directory name joins the process id and the test name, so tests that run at the same time
  // do not share a home. Leftovers are removed first, because an old startup file would change
  // what the install reports.
  ShellHome() {
    dir_ = fs::path(::testing::TempDir()) /
           ("vossel_shells_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // The link gives the built program the name vossel, which the completion scripts use when they
    // call it back.
    fs::create_symlink(VOSSEL_BINARY, dir_ / "bin" / "vossel");
  }
  ~ShellHome() { fs::remove_all(dir_); }
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_ / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs `program script_file` with this home and PATH; gives what it printed.
  std::string run(const std::string& program, const std::string& shell_env,
                  const std::string& script, const std::string& extra_env = "") const {
    // The same file is overwritten by each run, so runs in one home must follow one another and
    // not overlap.
    std::string script_file = path("driver");
    std::ofstream(script_file) << script;
    // The environment is cleared with env -i, so settings of the person running the tests cannot
    // reach the shell. Only files under the home carry over from one run to the next. The program
    // is left unquoted so that zsh -f splits into a name and an option, and standard error is
    // merged so that a shell's complaints appear in the compared text.
    std::string command = "env -i HOME=" + dir_.string() + " PATH=" + path("bin") +
                          ":/usr/bin:/bin SHELL=" + shell_env + " TERM=dumb " + extra_env + " " +
                          program + " " + script_file + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    // The exit status is not kept. A test that needs it has the script print it, as the cache test
    // does with echo $?.
    pclose(pipe);
    return output;
  }

 private:
  fs::path dir_;
};

// An interactive zsh under zpty loads the completion system and the script, then gets `typed`
// and a tab; gives the screen once it shows `expected` (or after five seconds).
std::string zsh_complete(const ShellHome& home, const std::string& typed,
                         const std::string& expected) {
  // The setup line spells the marker as READ""Y, so the echoed input does not contain READY and
  // the wait ends only when the command has really run. The typed text is sent without a line
  // feed, so the tab completes it and the command is never executed. Colour and cursor sequences
  // are removed before comparing, because they can split the words on the screen. The screen is
  // polled up to 50 times with 0.1 s between, which gives slow machines time without delaying fast
  // ones.
  return home.run("zsh -f", "/bin/zsh",
                  "zmodload zsh/zpty\n"
                  "setopt extendedglob\n"
                  "zpty z zsh -f -i\n"
                  "zpty -w z 'PS1=\"> \"; fpath=(/usr/share/zsh/functions/Completion/Base "
                  "/usr/share/zsh/functions/Completion); autoload -U compinit; compinit -u -D; "
                  "source <(vossel completion zsh); compdef _vossel vossel; echo READ\"\"Y'\n"
                  "zpty -r z line '*READY*'\n"
                  "zpty -w -n z $'" +
                      typed +
                      "\\t'\n"
                      "out=''\n"
                      "for i in {1..50}; do\n"
                      "  while zpty -r -t z chunk; do out+=$chunk; done\n"
                      "  clean=${out//$'\\e'\\[[0-9;?]#[a-zA-Z]/}\n"
                      "  [[ $clean == *'" +
                      expected +
                      "'* ]] && break\n"
                      "  sleep 0.1\n"
                      "done\n"
                      "zpty -d z\n"
                      "print -r -- \"$clean\"\n");
}

TEST(CompletionShells, BashCompletesThroughTheInstalledLine) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  ShellHome home;
  // The first install writes the line and its output is dropped. The second starts only if the
  // first succeeded, so the text that remains must be the already installed message.
  const std::string install = "vossel completion install >/dev/null && vossel completion install\n";
  std::string second = home.run("bash", "/bin/bash", install);
  EXPECT_NE(second.find("✓ Completion already installed in " + home.path(".bashrc")),
            std::string::npos)
      << second;
  // The whole file is compared, which shows that two installs left a single line.
  EXPECT_EQ(home.read(".bashrc"),
            "\n# vossel shell completion\nsource <(vossel completion bash)\n");
  // No terminal is involved: the script sets the COMP variables that bash would set for a tab and
  // calls the completion function itself. COMP_POINT is the length of the line, 14 for vossel url
  // dec, so the cursor stands at its end. compopt is replaced by an empty function because the
  // real one works only while bash itself is running a completion.
  std::string shown =
      home.run("bash", "/bin/bash",
               "source ~/.bashrc; compopt() { :; }\n"
               "complete() { :; }\n"
               "for line in 'vossel url dec' 'vossel comp'; do\n"
               "  COMP_LINE=$line; COMP_POINT=${#COMP_LINE}; COMP_TYPE=9; COMPREPLY=()\n"
               "  __vossel_complete; printf '%s|' \"${COMPREPLY[@]}\"; echo\n"
               "done\n");
  // A bar follows each candidate, so decode| means exactly one; a second candidate would add
  // another word and bar.
  EXPECT_EQ(shown, "decode|\ncompletion|\n");
}

TEST(CompletionShells, FishCompletesThroughTheInstalledLine) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed";
  ShellHome home;
  // The command is run by bash while SHELL names fish, so the install has to go by the variable
  // and not by the process that started it.
  home.run("bash", "/usr/bin/fish", "vossel completion install\n");
  EXPECT_EQ(home.read(".config/fish/config.fish"),
            "\n# vossel shell completion\nvossel completion fish | source\n");
  // fish reads its config file at startup, so the installed line has already been loaded when
  // complete -C asks for the candidates.
  std::string shown = home.run("fish", "/usr/bin/fish", "complete -C'vossel url dec'\n");
  // fish prints a candidate, a tab and its description, so this also checks that the command's
  // help text gets through.
  EXPECT_EQ(shown, "decode\tDecode a Vossel / Omvira Project URL into structured fields\n");
}

TEST(CompletionShells, ZshCompletesThroughTheManualLine) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
  ShellHome home;
  // bash serves only to run the program here; the zsh script is wanted as text and is not loaded
  // in this step.
  std::string script = home.run("bash", "/bin/zsh", "vossel completion zsh\n");
  EXPECT_EQ(script.find("compadd -x \"--\""), std::string::npos);
  // The typed text stops at dec, so the expected screen can appear only if the tab added the
  // remaining letters.
  std::string shown = zsh_complete(home, "vossel url dec", "vossel url decode");
  EXPECT_NE(shown.find("vossel url decode"), std::string::npos) << shown;
}

// The discovered tools are commands too: with the tool cache filled once from the service, each
// shell completes a tool's command and its flags from the cache, with no server and no token.
TEST(CompletionShells, DynamicCommandsCompleteFromTheToolCache) {
  // There is no skip at the top: the cache is filled without needing fish or zsh, and each shell
  // is then tried only if it is installed.
  ShellHome home;
  {
    const auto& pki = vossel::testing::shared_test_pki();
    // The service lives only inside these braces, so it is gone before the first completion is
    // asked for.
    vossel::testing::TestService service(pki.cert_file(), pki.key_file(), "shell-token");
    // The certificate, host and token are passed to this run alone. The later runs start from a
    // cleared environment, so what they know about workitem must come from files this run left in
    // the home.
    std::string warm =
        home.run("bash", "/bin/bash", "vossel workitem --help >/dev/null; echo $?\n",
                 "SSL_CERT_FILE=" + pki.ca_file() + " VOSSEL_HOST=" + service.host() +
                     " VOSSEL_USER_ACCESS_TOKEN=shell-token");
    // Only standard output of the help is discarded, so a warning on standard error would also
    // show up here and fail the comparison. The assertion is fatal because the checks below need
    // the filled cache.
    ASSERT_EQ(warm, "0\n");
  }
  if (have("bash")) {
    // Two kinds of word are asked for: ge must become the subcommand get, and --work-item- must
    // become the one flag of that tool with this prefix.
    std::string shown =
        home.run("bash", "/bin/bash",
                 "source <(vossel completion bash); compopt() { :; }\n"
                 "for line in 'vossel workitem ge' 'vossel workitem get --work-item-'; do\n"
                 "  COMP_LINE=$line; COMP_POINT=${#COMP_LINE}; COMP_TYPE=9; COMPREPLY=()\n"
                 "  __vossel_complete; printf '%s|' \"${COMPREPLY[@]}\"; echo\n"
                 "done\n");
    EXPECT_EQ(shown, "get|\n--work-item-id|\n");
  }
  if (have("fish")) {
    std::string shown = home.run("fish", "/usr/bin/fish",
                                 "vossel completion fish | source\n"
                                 "complete -C'vossel workitem get --work-item-'\n");
    // The description after the tab comes from the tool's own parameter, so the cache has to keep
    // parameter texts and not just names.
    EXPECT_EQ(shown, "--work-item-id\tThe work_item_id\n");
  }
  if (have("zsh")) {
    // The typed text lacks only the last letter of the flag, so finding the full flag on the
    // screen shows that the tab was answered.
    std::string shown = zsh_complete(home, "vossel workitem get --work-item-i",
                                     "vossel workitem get --work-item-id");
    EXPECT_NE(shown.find("vossel workitem get --work-item-id"), std::string::npos) << shown;
  }
}

}  // namespace
