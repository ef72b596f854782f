// The private folder and its files under attack: links, FIFOs, other users' files, foreign or
// empty machine keys, a lax folder, and a dangling link in the refresh lock's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "auth/auth_fixtures.hpp"
#include "product/auth/token_store.hpp"
#include "product/homedir/private_files.hpp"

namespace vossel::product::auth {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

const TokenData kToken{"access-1", "refresh-1", 1893456000000, "client-1"};
// A well-formed key of 64 hex digits. Rows that place it can therefore fail only because of the
// file's type or owner, not its content.
const std::string kKey(64, 'a');

// A null error means success; the placeholder lets the substring checks fail with a readable text
// instead of dereferencing null.
std::string message_of(const ErrorPtr& err) { return err ? err->Error() : "<none>"; }

// Each row places something at one path of the folder and says what must happen.
TEST(PrivateFiles, FilesThatAreNotOursAreRefusedNotFollowedOrWaitedOn) {
  struct Case {
    const char* name;
    const char* file;  // ".machine-key" or the token file
    // Gets the folder as well as the path, because the link case needs somewhere to put its
    // target.
    std::function<void(const std::string& path, const std::string& dir)> place;
    const char* text;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  auto fifo = [](const std::string& path, const std::string&) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  // The target is a readable file with a valid key, so code that followed the link would find
  // nothing wrong with the machine key.
  auto link_out = [](const std::string& path, const std::string& dir) {
    WriteText(dir + "/elsewhere", kKey);
    fs::create_symlink(dir + "/elsewhere", path);
  };
  // Giving a file away takes privileges, so the test has to run as root or with an equal
  // capability. Root can read the file whatever its mode, so the owner must be checked explicitly.
  auto foreign = [](const std::string& path, const std::string&) {
    WriteText(path, kKey);
    ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
  };
  // Captures the text by value, since the returned function is called long after this parameter is
  // gone.
  auto content = [](std::string text) {
    return [text](const std::string& path, const std::string&) { WriteText(path, text); };
  };
  Case cases[] = {
      {"machine key is a FIFO", ".machine-key", fifo, "not a regular file"},
      {"machine key is a link", ".machine-key", link_out, "is a symbolic link"},
      {"machine key of another user", ".machine-key", foreign, "not owned by the current user"},
      {"machine key is empty", ".machine-key", content(""), "does not hold a key"},
      {"machine key is foreign text", ".machine-key", content("not-a-key\n"),
       "does not hold a key"},
      {"machine key has 64 characters, not all hex", ".machine-key",
       content(std::string(63, 'a') + "g"), "does not hold a key"},
      {"token file is a FIFO", "credentials.enc", fifo, "not a regular file"},
      {"token file is a link", "credentials.enc", link_out, "is a symbolic link"},
      {"token file of another user", "credentials.enc", foreign, "not owned by the current user"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileStore store(dir.path(), "credentials.enc");
    // A good save comes first, so that the object placed below is the only reason for `Load` to
    // fail.
    ASSERT_EQ(store.Save(kToken), nullptr);
    const std::string saved_file = ReadText(store.filePath());
    // The name has to be free: `mkfifo` and `create_symlink` both fail if something already exists
    // there.
    fs::remove(dir.file(c.file));
    c.place(dir.file(c.file), dir.path());
    auto loaded = store.Load();
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(message_of(loaded.error()).find(c.text), std::string::npos)
        << c.name << ": " << message_of(loaded.error());
    // Limited to the key rows, because saving over a strange token file is allowed to succeed, as
    // the next test shows for a link.
    if (std::string(c.file) == ".machine-key") {
      // Never used as a key, never replaced by a new one: the token file stays as it was.
      EXPECT_NE(store.Save(kToken), nullptr) << c.name;
      EXPECT_EQ(ReadText(store.filePath()), saved_file) << c.name;
    }
  }
}

// Reading refuses a link, but saving puts a regular file in its place. The target keeps its text,
// and the token can then be loaded from the new file.
TEST(PrivateFiles, SaveReplacesALinkAtTheTokenFileInsteadOfWritingThroughIt) {
  TempDir dir;
  FileStore store(dir.path(), "credentials.enc");
  WriteText(dir.file("target"), "keep");
  fs::create_symlink(dir.file("target"), store.filePath());
  ASSERT_EQ(store.Save(kToken), nullptr);
  EXPECT_EQ(ReadText(dir.file("target")), "keep");
  EXPECT_FALSE(fs::is_symlink(store.filePath()));
  EXPECT_EQ(store.Load().value(), kToken);
}

// A new folder gets exactly 0700. An existing one with wider write access is reported, not
// repaired.
TEST(PrivateFiles, FolderIsMade0700AndALaxOneIsRefusedWithTheFix) {
  TempDir root;
  // Two levels deep below a new temporary folder, so the missing parent has to be made as well.
  std::string dir = root.file("home/.vossel");
  ::umask(0);  // a lax umask must not leak into the folder's mode
  ErrorPtr made = homedir::EnsurePrivateDir(dir);
  ::umask(022);
  ASSERT_EQ(made, nullptr) << message_of(made);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700);

  // Writable by the group, by others, and by both: each one alone is enough for a refusal.
  for (mode_t lax : {0770, 0707, 0777}) {
    ASSERT_EQ(::chmod(dir.c_str(), lax), 0);
    FileStore store(dir, "credentials.enc");
    // Both calls run, in this order, before the loop body does. `Save` still being refused shows
    // that `EnsurePrivateDir` left the mode alone.
    for (ErrorPtr err : {homedir::EnsurePrivateDir(dir), store.Save(kToken)}) {
      ASSERT_NE(err, nullptr) << std::oct << lax;
      EXPECT_EQ(err->Error(),
                dir + " is writable by group or others; fix it with: chmod 700 " + dir);
    }
    EXPECT_FALSE(store.Load().ok());
  }
  // The mode is put right first, so that the owner is the only thing left to object to.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
  EXPECT_NE(message_of(homedir::EnsurePrivateDir(dir)).find("not owned by the current user"),
            std::string::npos);
}

// Once, a dangling link at the lock's name made every attempt fail with EEXIST while stat said
// "gone": the wait spun at full speed for ever.
TEST(RefreshLock, SomethingElseInTheLocksPlaceEndsTheWaitAndIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> place;
  } cases[] = {
      {"dangling link", [](const std::string& lock) { fs::create_symlink("/nonexistent", lock); }},
      {"link to a file",
       [](const std::string& lock) {
         // The target is a regular file of the current user, so only the link itself can give the
         // reason for refusal.
         WriteText(lock + "-target", "x");
         fs::create_symlink(lock + "-target", lock);
       }},
      {"FIFO", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"another user's file",
       [](const std::string& lock) {
         WriteText(lock, "1-1\n");
         ASSERT_EQ(::chown(lock.c_str(), 12345, 12345), 0);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileStore store(dir.path(), "credentials.enc");
    // Short timings, set before the lock is tried, keep each case far below the five-second limit
    // checked further down.
    store.set_lock_timing(
        {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::seconds(0)});
    // Must match the name the store derives from its token file; otherwise the placed object would
    // not be in the way and the callback would run.
    std::string lock = store.filePath() + ".refresh.lock";
    c.place(lock);
    bool ran = false;
    auto started = std::chrono::steady_clock::now();
    // The callback only records that it ran and returns success, so any error below comes from
    // taking the lock.
    ErrorPtr err = store.WithRefreshLock([&]() -> ErrorPtr {
      ran = true;
      return nullptr;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    EXPECT_FALSE(ran) << c.name;
    EXPECT_NE(message_of(err).find("is not a lock file of this program"), std::string::npos)
        << c.name << ": " << message_of(err);
    struct stat st {};
    // `lstat` looks at the link itself; `stat` would follow the dangling one and report it missing
    // although it is still there.
    EXPECT_EQ(::lstat(lock.c_str(), &st), 0) << c.name << ": left in place";
  }
}

}  // namespace
}  // namespace vossel::product::auth
