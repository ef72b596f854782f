// The `completion` command and the completion installer.
#include "product/commands/completion/completion.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/cli/completion.hpp"

namespace vossel::product::commands::completion {
namespace {

namespace cli = framework::cli;
namespace fe = framework::errors;
using fe::ErrorPtr;

constexpr const char* kUse = "completion [bash|zsh|fish|install]";
constexpr const char* kShort = "Generate or install shell completion scripts";
constexpr const char* kLong =
    "Generate or install shell completion scripts.\n\n"
    "  # Auto-install (detects shell, writes to rc file)\n"
    "  vossel completion install\n\n"
    "  # Manual install\n"
    "  source <(vossel completion zsh)    # Zsh\n"
    "  source <(vossel completion bash)   # Bash\n"
    "  vossel completion fish | source    # Fish";
// This array only feeds argument completion; the accepted words are compared one by one in the run
// handler, so a new word has to be added in both places and in the message below.
constexpr const char* kShells[] = {"bash", "zsh", "fish", "install"};
// The run handler finds the "%s" by searching and puts the argument in its place; without it, the
// search gives npos and `replace` throws.
constexpr const char* kUnsupportedShell =
    "unsupported shell: %s; supported: bash, zsh, fish, install";

constexpr const char* kMarker = "# vossel shell completion";
// This has to occur in each snippet that `detect_shell` hands out, because that is how a second
// install notices the first. The marker line doesn't contain it, so the snippet alone is what gets
// recognised.
constexpr const char* kInstalledNeedle = "vossel completion";
constexpr const char* kManual =
    "\n\nPlease add manually to your shell config file:\n"
    "  Zsh:  source <(vossel completion zsh)\n"
    "  Bash: source <(vossel completion bash)\n"
    "  Fish: vossel completion fish | source";
constexpr size_t kMaxLine = 64 * 1024;

struct ShellConfig {
  std::string rc_file;
  std::string snippet;
};

// Picks the start-up file and the line to add from the last path component of `shell`, so
// "/usr/bin/zsh" matches as "zsh". `out` is written only when the result is true.
bool detect_shell(const std::string& shell, const std::string& home, ShellConfig& out) {
  // An empty `home` has to be refused here, since joining it would give a path at the root such as
  // "/.zshrc".
  if (shell.empty() || home.empty()) return false;
  std::string name = std::filesystem::path(shell).filename().string();
  if (name == "zsh") {
    out = {home + "/.zshrc", "source <(vossel completion zsh)\ncompdef _vossel vossel"};
  } else if (name == "bash") {
    std::string profile = home + "/.bash_profile";
    // An existing .bash_profile wins over .bashrc; .bashrc is also the answer when neither exists,
    // and installing then creates it.
    out = {std::filesystem::exists(profile) ? profile : home + "/.bashrc",
           "source <(vossel completion bash)"};
  } else if (name == "fish") {
    out = {home + "/.config/fish/config.fish", "vossel completion fish | source"};
  } else {
    return false;
  }
  return true;
}

// Whether a line of the file mentions the completion; reading stops at a line past 64 KiB.
bool has_completion(const std::string& path) {
  // A file that can't be opened leaves the stream failed, so the loop never runs and the answer is
  // "not installed".
  std::ifstream in(path);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.size() > kMaxLine) return false;
    if (line.find(kInstalledNeedle) != std::string::npos) return true;
  }
  return false;
}

// An empty HOME counts as unset and falls through to the password database. An empty result makes
// `detect_shell` fail, which callers treat as no shell detected.
std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` isn't
  // replaced again. `from` must not be empty, as an empty string matches at every position and the
  // loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

ErrorPtr genZshCompletionCustom(cli::Command& root, std::ostream& out) {
  // The script is collected in memory first because the replacement needs the whole text; it also
  // means a generator error leaves `out` untouched.
  std::ostringstream script;
  if (ErrorPtr err = cli::write_zsh_completion(root, script, true)) return err;
  std::string text = replace_all(script.str(), "compadd -x \"--\"", "true");
  out << text;
  // Flushing before the stream is tested lets a failed write of buffered text show up as an error.
  out.flush();
  return out ? nullptr : fe::Plain("write error");
}

ErrorPtr installCompletion(const std::string& shell, const std::string& home, std::ostream& out) {
  ShellConfig config;
  if (!detect_shell(shell, home, config))
    return fe::Plain("cannot auto-install completion: unsupported shell " +
                     (shell.empty() ? std::string("(not detected)") : shell) + kManual);
  if (has_completion(config.rc_file)) {
    out << "✓ Completion already installed in " << config.rc_file << '\n';
  } else {
    // Missing directories are made 0700, as the program makes all of its own; the start-up
    // file itself is created 0644, as shells create theirs (other tools read it).
    auto failed = [&](const std::string& why) {
      return fe::Wrap("failed to write " + config.rc_file + ": " + why, fe::Plain(why));
    };
    std::string dir = std::filesystem::path(config.rc_file).parent_path().string();
    // Creates each parent in turn: for "/home/u/.config/fish" it tries "/home", "/home/u",
    // "/home/u/.config" and then the whole path. Starting at index 1 skips the leading slash, and
    // directories that already exist are accepted through EEXIST.
    for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
      std::string partial = dir.substr(0, pos);
      if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        return failed("mkdir " + partial + ": " + std::strerror(errno));
      }
      // The npos round has just handled the full path; going on would wrap `pos + 1` to 0 and
      // start over.
      if (pos == std::string::npos) break;
    }
    // This open exists to create the file with a chosen mode, which `std::ofstream` can't set. It
    // doesn't truncate, so existing content stays.
    int fd = ::open(config.rc_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failed(std::strerror(errno));
    ::close(fd);
    std::ofstream file(config.rc_file, std::ios::app);
    if (!file) return failed("cannot open file");
    // The leading newline keeps the block off the end of a last line that has no newline of its
    // own.
    file << '\n' << kMarker << '\n' << config.snippet << '\n';
    // Closing before the check brings out errors that appear only when the buffer is written.
    file.close();
    if (!file) return failed("write error");
    out << "✓ Completion written to " << config.rc_file << '\n';
  }
  out << "\nRestart your terminal or run the source command to activate.\n";
  return nullptr;
}

std::unique_ptr<cli::Command> NewCompletionCmd() {
  auto cmd = std::make_unique<cli::Command>(kUse);
  cmd->short_help = kShort;
  cmd->disable_flags_in_use_line = true;
  cmd->long_help = kLong;
  cmd->args = cli::exact_args(1);
  cmd->valid_args_function = [](cli::Command&, const std::vector<std::string>&,
                                const std::string&) {
    cli::Completion c;
    for (const char* shell : kShells) c.candidates.emplace_back(shell);
    c.directive = cli::directive::kNoFileComp;
    return c;
  };
  cmd->run = [](cli::Command& self, const std::vector<std::string>& args) -> ErrorPtr {
    cli::Command& root = self.root();
    const std::string& shell = args.at(0);
    if (shell == "bash") return cli::write_bash_completion(root, self.out(), true);
    if (shell == "fish") return cli::write_fish_completion(root, self.out(), true);
    if (shell == "zsh") return genZshCompletionCustom(root, self.out());
    if (shell == "install") {
      const char* env_shell = std::getenv("SHELL");
      return installCompletion(env_shell ? env_shell : "", home_directory(), self.out());
    }
    std::string message = kUnsupportedShell;
    return fe::Plain(message.replace(message.find("%s"), 2, shell));
  };
  return cmd;
}

// An undetected shell short-circuits the condition, so the tip is printed without any file being
// read.
void printCompletionHint(std::ostream& out) {
  const char* env_shell = std::getenv("SHELL");
  ShellConfig config;
  if (detect_shell(env_shell ? env_shell : "", home_directory(), config) &&
      has_completion(config.rc_file))
    return;
  out << "\nTip: Run vossel completion install to enable command auto-completion\n";
}

}  // namespace vossel::product::commands::completion
