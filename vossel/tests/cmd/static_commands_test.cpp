// The static command assembly: completion installation and the annotations of static commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/cli/command.hpp"
#include "product/app/app.hpp"
#include "product/commands/completion/completion.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = vossel::framework::cli;

// The directory lives as long as the object, so it is also removed when a fatal assertion leaves
// the test early.
struct TempHome {
  fs::path dir;
  TempHome() {
    // The process id keeps test processes that run at the same time apart, and the test name
    // separates tests within one process. The name is available only while a test is running, so a
    // home must be created inside a test body.
    dir = fs::path(::testing::TempDir()) /
          ("vossel_home_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a directory with the same name. Its old startup files
    // would make an install look already done, so it is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempHome() { fs::remove_all(dir); }
  // A file that does not exist reads as an empty string, the same as an empty file.
  std::string read(const std::string& rel) const {
    std::ifstream in(dir / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The shell is recognised by a full path or by its bare name. For bash the target depends on the
// home: .bashrc by default, but .bash_profile when that file is already there.
TEST(CompletionInstall, ShellsAndFiles) {
  struct Row {
    const char* shell;
    const char* existing;  // file created before the run, or null
    const char* rc_file;
    const char* snippet;
  };
  const Row rows[] = {
      {"/usr/local/bin/zsh", nullptr, ".zshrc",
       "source <(vossel completion zsh)\ncompdef _vossel vossel"},
      {"/bin/bash", nullptr, ".bashrc", "source <(vossel completion bash)"},
      {"/bin/bash", ".bash_profile", ".bash_profile", "source <(vossel completion bash)"},
      {"fish", nullptr, ".config/fish/config.fish", "vossel completion fish | source"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.shell) + " " + row.rc_file);
    // The home is built anew for each row and removed at the end of the loop body. The rows use
    // the same path one after another, so without this the second bash row would find the file
    // written by the first.
    TempHome home;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the install looks at it.
    if (row.existing) std::ofstream(home.dir / row.existing) << "export A=1\n";
    std::ostringstream out;
    ASSERT_FALSE(vossel::product::commands::completion::installCompletion(row.shell,
                                                                          home.dir.string(), out));
    std::string path = (home.dir / row.rc_file).string();
    EXPECT_EQ(out.str(), "✓ Completion written to " + path +
                             "\n\nRestart your terminal or run the source command to activate.\n");
    // The block begins with an empty line and is appended after what the file held. For the
    // .bash_profile row this gives export A=1, an empty line, the marker comment and then the
    // source line.
    std::string expected = std::string(row.existing ? "export A=1\n" : "") +
                           "\n# vossel shell completion\n" + row.snippet + "\n";
    EXPECT_EQ(home.read(row.rc_file), expected);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mode is checked only for files the install created. A file that was there before has the
    // mode this process's umask gave it, which the test does not fix.
    if (!row.existing) {
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    // Directories the install makes are 0700, whatever the umask.
    if (std::string(row.rc_file).find('/') != std::string::npos) {
      // Both levels are checked, since the parent .config is also made by the install and must not
      // get wider rights than the directory inside it.
      for (const char* made : {".config", ".config/fish"}) {
        ASSERT_EQ(stat((home.dir / made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
      }
    }
    // A second run finds the line and appends nothing.
    std::ostringstream again;
    ASSERT_FALSE(vossel::product::commands::completion::installCompletion(
        row.shell, home.dir.string(), again));
    // Only the start of the output is compared, so the text after the first line may change
    // freely.
    EXPECT_EQ(again.str().rfind("✓ Completion already installed in " + path + "\n", 0), 0u);
    EXPECT_EQ(home.read(row.rc_file), expected);
  }
}

// An empty shell name and an unknown one are both refused with the same manual instructions. The
// empty one is reported as not detected, while the unknown one is quoted by its full path.
TEST(CompletionInstall, UnsupportedShells) {
  TempHome home;
  std::ostringstream out;
  const std::string manual =
      "\n\nPlease add manually to your shell config file:\n  Zsh:  source <(vossel completion "
      "zsh)\n  Bash: source <(vossel completion bash)\n  Fish: vossel completion fish | source";
  auto err = vossel::product::commands::completion::installCompletion("", home.dir.string(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(),
            "cannot auto-install completion: unsupported shell (not detected)" + manual);
  err = vossel::product::commands::completion::installCompletion("/usr/bin/tcsh", home.dir.string(),
                                                                 out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(),
            "cannot auto-install completion: unsupported shell /usr/bin/tcsh" + manual);
  // A comment that mentions the command counts as installed.
  std::ofstream(home.dir / ".zshrc") << "# vossel completion is set up elsewhere\n";
  ASSERT_FALSE(
      vossel::product::commands::completion::installCompletion("zsh", home.dir.string(), out));
  EXPECT_NE(out.str().find("already installed"), std::string::npos);
  // The stream is the one passed to the refused calls too, so this also shows that they reported
  // no written file.
  EXPECT_TRUE(out.str().find("written") == std::string::npos);
}

// Annotations are set only on commands that have a run action, and only where no value is present.
// The tree therefore has one command with nothing set, one with values set beforehand and a group
// without an action.
TEST(StaticCommands, AnnotationsFillOnlyWhatIsMissing) {
  cli::Command root("vossel");
  auto run = [](cli::Command&,
                const std::vector<std::string>&) -> vossel::framework::errors::ErrorPtr {
    return nullptr;
  };
  auto config = std::make_unique<cli::Command>("config");
  auto profile = std::make_unique<cli::Command>("profile");
  auto list = std::make_unique<cli::Command>("list");
  list->run = run;
  auto create = std::make_unique<cli::Command>("create");
  create->run = run;
  create->annotations["risk_level"] = "high-risk-write";
  // An empty value counts as missing, so it is filled in below just like an absent one.
  create->annotations["command_id"] = "";
  profile->add_command(std::move(list));
  profile->add_command(std::move(create));
  config->add_command(std::move(profile));
  // Ownership moves into the tree with each add, so the commands are reached from here on through
  // the returned pointer, which stays valid while root lives.
  cli::Command* group = root.add_command(std::move(config));
  vossel::product::app::annotateStaticCommands(root);
  cli::Command* p = group->children()[0];
  // The indexes follow the order in which the commands were added: list first, then create.
  const auto& l = p->children()[0]->annotations;
  const auto& c = p->children()[1]->annotations;
  // The id is made of the command names below the root, joined with slashes. The root's own name
  // is left out, so vossel config profile list gives static:config/profile/list.
  EXPECT_EQ(l.at("command_id"), "static:config/profile/list");
  EXPECT_EQ(l.at("command_source"), "static");
  EXPECT_EQ(l.at("risk_level"), "read");
  EXPECT_EQ(c.at("command_id"), "static:config/profile/create");
  // The value set beforehand wins over the default, which is read, as the list command shows.
  // Overwriting it would present a high-risk command as harmless.
  EXPECT_EQ(c.at("risk_level"), "high-risk-write");
  EXPECT_TRUE(group->annotations.empty());  // no run action: left alone
}

}  // namespace
