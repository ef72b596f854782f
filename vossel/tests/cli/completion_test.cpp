// The completion request (candidates and directive for a command line) and the shell scripts,
// the bash one run in a real bash against recorded answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "framework/cli/completion.hpp"

namespace vossel::framework::cli {
namespace {

// A small program with one source of each kind: described commands, a hidden command, flags with
// and without a completion function, and a function for positional words.
struct Tree {
  Command root{"app"};
  std::ostringstream out, err;

  Tree() {
    root.silence_errors = root.silence_usage = true;
    root.set_out(&out);
    root.set_err(&err);
    root.persistent_flags().add_string("format", "o", "json", "Output format");
    root.persistent_flags().add_bool("verbose", "v", false, "Verbose output");
    auto item = std::make_unique<Command>("item");
    item->short_help = "Work with items";
    auto get = std::make_unique<Command>("get");
    // The second line must not reach the answer: a candidate takes one line there, so a line break
    // in the description would read as another candidate.
    get->short_help = "Get one item\nsecond line";
    get->local_flags().add_string_array("tag", "t", {}, "Tag");
    get->local_flags().add_string("file", "", "", "Input file");
    get->run = [](Command&, const std::vector<std::string>&) -> ErrorPtr { return nullptr; };
    // The candidate carries the number of complete words before the one being typed, so "item get
    // x" followed by an empty word must answer arg1.
    get->valid_args_function = [](Command&, const std::vector<std::string>& args,
                                  const std::string&) {
      return Completion{{"arg" + std::to_string(args.size())}, directive::kNoFileComp};
    };
    item->add_command(std::move(get));
    auto gone = std::make_unique<Command>("gone");
    gone->hidden = true;
    gone->run = [](Command&, const std::vector<std::string>&) -> ErrorPtr { return nullptr; };
    item->add_command(std::move(gone));
    root.add_command(std::move(item));
    // Registration returns null on success. The flag is persistent, so the function also answers
    // for commands below the root, such as "item get --format".
    EXPECT_EQ(root.register_flag_completion(
                  "format",
                  [](Command&, const std::vector<std::string>&, const std::string&) {
                    // These come back as they are, in this order and not narrowed by what was
                    // typed: "-o=t" still answers all three. Narrowing is left to the shell side,
                    // where the bash and fish tests expect only table.
                    return Completion{{"json", "table", "ndjson"}, directive::kNoFileComp};
                  }),
              nullptr);
  }

  // Runs the hidden completion request as a shell script would. The last word is the one being
  // completed and is empty after a space. `out` keeps everything written to it, so a second call
  // on the same Tree would return both answers; ask a new Tree instead.
  std::string ask(std::vector<std::string> words, bool descriptions = true) {
    words.insert(words.begin(), descriptions ? kCompleteRequest : kCompleteRequestNoDesc);
    root.set_args(words);
    EXPECT_EQ(root.execute(), nullptr);
    return out.str();
  }
};

TEST(CompletionRequest, CandidatesAndDirective) {
  // An answer has one candidate per line, with a tab before the description, and ends with a colon
  // and the directive number: 4 for no file completion, 0 for falling back to files, 1 for an
  // error. After "-v --tag a" verbose is no longer offered but tag is, since a string array may be
  // given repeatedly.
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string answer;
  } cases[] = {
      {"top-level commands",
       {""},
       "completion\tGenerate the autocompletion script for a shell\nhelp\tHelp about any "
       "command\nitem\tWork with items\n:4\n"},
      {"subcommands by prefix, hidden left out, first description line",
       {"item", "g"},
       "get\tGet one item\n:4\n"},
      {"argument completion function", {"item", "get", "x", ""}, "arg1\n:4\n"},
      {"long flag names",
       {"item", "get", "--f"},
       "--file\tInput file\n--format\tOutput format\n:4\n"},
      {"short and long names after one dash",
       {"item", "get", "-"},
       "--file\tInput file\n--format\tOutput format\n-o\tOutput format\n--help\thelp for "
       "get\n-h\thelp "
       "for get\n--tag\tTag\n-t\tTag\n--verbose\tVerbose output\n-v\tVerbose output\n:4\n"},
      {"given flags are not offered again, list flags are",
       {"item", "get", "-v", "--tag", "a", "--"},
       "--file\tInput file\n--format\tOutput format\n--help\thelp for get\n--tag\tTag\n:4\n"},
      {"flag value as next word", {"item", "get", "--format", ""}, "json\ntable\nndjson\n:4\n"},
      {"flag value after equals", {"item", "-o=t"}, "-o=json\n-o=table\n-o=ndjson\n:4\n"},
      {"flag without completion falls back to files", {"item", "get", "--file", ""}, ":0\n"},
      {"unknown command", {"nope", ""}, ":1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    EXPECT_EQ(t.ask(c.words), c.answer);
  }
  Tree t;
  EXPECT_EQ(t.ask({"item", "g"}, false), "get\n:4\n");
  // The readable form of the directive goes to the error stream, so a script that reads standard
  // output gets only candidates and the number.
  EXPECT_EQ(t.err.str(), "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

TEST(CompletionRequest, RegisteringTwiceFails) {
  Tree t;
  auto none = [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completion{};
  };
  // The constructor has already registered a function for format, so this is the second attempt.
  ErrorPtr e = t.root.register_flag_completion("format", none);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error(), "flag 'format' already registered");
  EXPECT_EQ(t.root.register_flag_completion("nope", none)->Error(), "flag 'nope' does not exist");
}

TEST(CompletionScripts, NameTheProgramAndTheRequest) {
  Tree t;
  // The three writers share one signature, so they can go through the same checks.
  for (auto writer : {write_bash_completion, write_zsh_completion, write_fish_completion}) {
    std::ostringstream with, without;
    ASSERT_EQ(writer(t.root, with, true), nullptr);
    ASSERT_EQ(writer(t.root, without, false), nullptr);
    EXPECT_NE(with.str().find(" __complete "), std::string::npos);
    EXPECT_NE(without.str().find(" __completeNoDesc "), std::string::npos);
    // These markers stand in the script templates; one left in the output would mean a name was
    // not filled in.
    for (const char* placeholder : {"@PROG@", "@FUNC@", "@REQUEST@"}) {
      EXPECT_EQ(with.str().find(placeholder), std::string::npos) << placeholder;
    }
  }
  std::ostringstream zsh;
  ASSERT_EQ(write_zsh_completion(t.root, zsh), nullptr);
  // compinit looks for the #compdef tag on the first line of a file, so nothing may be written
  // before it.
  EXPECT_EQ(zsh.str().rfind("#compdef app\n", 0), 0u);
  std::ostringstream bash;
  ASSERT_EQ(write_bash_completion(t.root, bash), nullptr);
  // "-o default" lets bash fall back to its own file name completion when the function yields no
  // matches.
  EXPECT_NE(bash.str().find("complete -o default -F __app_complete app\n"), std::string::npos);
  std::ostringstream fish;
  ASSERT_EQ(write_fish_completion(t.root, fish), nullptr);
  EXPECT_NE(fish.str().find("complete -c app -f -a '(__app_complete)'"), std::string::npos);
}

TEST(CompletionScripts, FailOnlyWhenTheWriterFails) {
  Tree t;
  std::ostringstream broken;
  // With badbit set, every write is dropped silently, so the writer has to look at the stream's
  // state to notice the failure.
  broken.setstate(std::ios::badbit);
  EXPECT_NE(write_bash_completion(t.root, broken), nullptr);
}

// Runs a shell with a driver; `app` is defined in the driver as a shell function that prints
// the recorded answer, so the script's reading of words, directives and descriptions is tested.
std::string run_shell(const std::string& shell, const std::string& script,
                      const std::string& answer, const std::string& driver_body) {
  // Files of their own per call: ctest runs tests of this file in parallel processes.
  static int calls = 0;
  // Not a directory but a path prefix: it ends in an underscore and the three file names are
  // appended to it.
  std::string dir = ::testing::TempDir() + "/app_" + std::to_string(getpid()) + "_" +
                    std::to_string(++calls) + "_";
  std::string script_path = dir + "completion." + shell;
  std::string answer_path = dir + "answer.txt";
  std::string driver_path = dir + "driver." + shell;
  // Each stream is a temporary, closed at the end of its statement, so the content is on disk
  // before the shell starts.
  std::ofstream(script_path) << script;
  std::ofstream(answer_path) << answer;
  std::string driver = driver_body;
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"SCRIPT", script_path}, {"ANSWER", answer_path}}) {
    // Replaces every occurrence, searching from the start each time. The paths must therefore not
    // contain the words SCRIPT or ANSWER themselves, or the loop would not end.
    for (std::size_t at = driver.find(key); at != std::string::npos; at = driver.find(key)) {
      driver.replace(at, key.size(), value);
    }
  }
  std::ofstream(driver_path) << driver;
  // "-f" keeps zsh from reading the user's startup files. Standard error is merged into the
  // output, so a complaint from the shell shows up in the comparison.
  std::string command = shell + " " + (shell == "zsh" ? "-f " : "") + driver_path + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  // pclose waits for the shell to end, so the files may be removed only after it.
  pclose(pipe);
  for (const std::string& path : {script_path, answer_path, driver_path}) std::remove(path.c_str());
  return output;
}

// True when `command -v` finds the program; the fish and zsh tests skip themselves otherwise.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run_bash(const std::string& script, const std::string& answer, const std::string& line,
                     int comp_type) {
  // Sets by hand what bash sets before it calls a completion function, with the cursor at the end
  // of the line. compopt is replaced because it fails outside a real completion. Each reply is
  // followed by a bar, and printf prints a single bar for an empty list. `line` stands inside
  // single quotes and must not contain one.
  return run_shell(
      "bash", script, answer,
      "source 'SCRIPT'; compopt() { :; }; app() { cat 'ANSWER'; }; COMP_LINE='" + line +
          "'; COMP_POINT=${#COMP_LINE}; COMP_TYPE=" + std::to_string(comp_type) +
          "; COLUMNS=80; COMPREPLY=(); __app_complete; printf '%s|' \"${COMPREPLY[@]}\"\n");
}

TEST(CompletionScripts, BashReadsAnswers) {
  Tree t;
  std::ostringstream script;
  ASSERT_EQ(write_bash_completion(t.root, script), nullptr);
  // In the second case descriptions are aligned: "--format" has 8 characters and gets 2 spaces,
  // "--file" has 6 and gets 4. In the third, bash treats "=" as a word break and replaces only the
  // text after it, so the reply is table and not --format=table.
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string line;
    // Bash's COMP_TYPE, a character code: 9 is a tab for normal completion, 63 is a question mark
    // for the listing after repeated tabs.
    int comp_type;
    std::string expected;
  } cases[] = {
      {"insert plain candidates", {"item", "g"}, "app item g", 9, "get|"},
      {"list with descriptions on the second tab",
       {"item", "get", "--f"},
       "app item get --f",
       63,
       "--file    (Input file)|--format  (Output format)|"},
      {"value after equals keeps what bash keeps",
       {"item", "--format=t"},
       "app item --format=t",
       9,
       "table|"},
      {"no candidates for a file fallback",
       {"item", "get", "--file", ""},
       "app item get --file ",
       9,
       "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer comes from the real completion request and is then replayed to the script, so
    // both ends of the format are tested against each other.
    Tree asker;
    std::string answer = asker.ask(c.words);
    EXPECT_EQ(run_bash(script.str(), answer, c.line, c.comp_type), c.expected) << answer;
  }
}

TEST(CompletionScripts, FishCompletesThroughTheProgram) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps/vossel-cli.txt lists it)";
  Tree t;
  std::ostringstream script;
  ASSERT_EQ(write_fish_completion(t.root, script), nullptr);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string line;
    std::string expected;
  } cases[] = {
      {"subcommand with description", {"item", "g"}, "app item g", "get\tGet one item\n"},
      {"flag values after equals",
       {"item", "--format=t"},
       "app item --format=t",
       "--format=table\n"},
      {"error directive offers nothing", {"nope", ""}, "app nope ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree asker;
    std::string answer = asker.ask(c.words);
    // `complete -C` prints the candidates fish would offer for the line. Fish narrows them itself,
    // so of the three --format values only the one starting with t remains.
    EXPECT_EQ(run_shell("fish", script.str(), answer,
                        "function app; cat 'ANSWER'; end; source 'SCRIPT'; complete -C'" + c.line +
                            "'\n"),
              c.expected)
        << answer;
  }
}

TEST(CompletionScripts, ZshScriptLoadsAndRegisters) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps/vossel-cli.txt lists it)";
  Tree t;
  std::ostringstream script;
  ASSERT_EQ(write_zsh_completion(t.root, script), nullptr);
  // compdef is replaced by a function that prints its arguments, so the registration can be seen
  // without loading zsh's completion system. $+functions[_app] is 1 only if the script defined the
  // function.
  EXPECT_EQ(run_shell("zsh", script.str(), "",
                      "compdef() { print -r -- compdef $*; }; source 'SCRIPT'; "
                      "(( $+functions[_app] )) && print defined\n"),
            "compdef _app app\ndefined\n");
  // "-n" makes zsh parse the script without running it, which also covers branches that loading
  // does not reach.
  EXPECT_EQ(run_shell("zsh", script.str(), "", "zsh -n 'SCRIPT' && print ok\n"), "ok\n");
}

// Types a command line and a tab into an interactive zsh (driven through zpty) whose completion
// system is loaded with only the base functions, and returns what the terminal shows once
// `until` appears (or after about five seconds).
std::string zsh_tab(const std::string& script, const std::string& answer, const std::string& line,
                    const std::string& until) {
  // The outer zsh drives an inner one in a pseudo-terminal. The inner command spells READ""Y so
  // that its own echo on the terminal does not match READY; only its output does, after setup is
  // finished. The line is then sent with "-n", without a newline, so it is completed and not
  // executed. Terminal escape sequences are stripped before searching, since they may split the
  // expected text.
  std::string driver =
      "zmodload zsh/zpty\n"
      "setopt extendedglob\n"
      "zpty z zsh -f -i\n"
      "zpty -w z 'PS1=\"> \"; "
      "fpath=(/usr/share/zsh/functions/Completion/Base /usr/share/zsh/functions/Completion/Unix "
      "/usr/share/zsh/functions/Completion); autoload -U compinit; compinit -u -D; "
      "app() { cat ANSWER; }; source SCRIPT; echo READ\"\"Y'\n"
      "zpty -r z line '*READY*'\n"
      "zpty -w -n z $'" +
      line +
      "\\t'\n"
      "out=''\n"
      "for i in {1..50}; do\n"
      "  while zpty -r -t z chunk; do out+=$chunk; done\n"
      "  clean=${out//$'\\e'\\[[0-9;?]#[a-zA-Z]/}\n"
      "  [[ $clean == *'" +
      until +
      "'* ]] && break\n"
      "  sleep 0.1\n"
      "done\n"
      "zpty -d z\n"
      "print -r -- \"$clean\"\n";
  return run_shell("zsh", script, answer, driver);
}

TEST(CompletionScripts, ZshCompletesThroughTheProgram) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps/vossel-cli.txt lists it)";
  Tree t;
  std::ostringstream script;
  ASSERT_EQ(write_zsh_completion(t.root, script), nullptr);
  {
    Tree asker;
    std::string shown = zsh_tab(script.str(), asker.ask({""}), "app ", "Work with items");
    // The dashes are zsh's separator between candidate and description, so this matches the
    // displayed list and shows that the descriptions arrived.
    EXPECT_NE(shown.find("-- Work with items"), std::string::npos) << shown;
    EXPECT_NE(shown.find("-- Help about any command"), std::string::npos) << shown;
  }
  {
    Tree asker;
    // With a single candidate zsh completes the word on the line itself, so the text to wait for
    // is the finished command line, not a list.
    std::string shown =
        zsh_tab(script.str(), asker.ask({"item", "g"}), "app item g", "app item get");
    EXPECT_NE(shown.find("app item get"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace vossel::framework::cli
