// Reading and mapping regular files: both refuse the same things with the same texts, give the
// same bytes, and a mapping keeps its bytes after the file is replaced.
#include "framework/fileio/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "auth/auth_fixtures.hpp"

namespace vossel::framework::fileio {
namespace {

namespace fs = std::filesystem;
using product::auth::testing::TempDir;
using product::auth::testing::WriteText;

// Both functions run on the same path with the same limits, and their outcomes are compared with
// the row and with each other. A new TempDir per row keeps "f" and "elsewhere" of one row out of
// the next.
TEST(RegularFile, ReadingAndMappingAgreeOnEveryKindOfPath) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> place;
    ReadLimits limits;
    int error;
    // Null leaves the wording open, as in the "missing" row; the two functions must still give
    // equal texts.
    const char* reason;  // for an error
    std::string content;
  };
  auto text = [](std::string content) {
    // The content is captured by value because the returned function runs long after the parameter
    // of text() is gone.
    return [content](const std::string& path, const std::string&) { WriteText(path, content); };
  };
  const std::string big(200000, 'x');  // more than one read's worth
  ReadLimits plain;
  ReadLimits strict;
  // Plain files are tried with these limits too, which shows that both checks let the user's own
  // regular files through.
  strict.no_follow = true;
  strict.owner_only = true;
  ReadLimits small;
  // The cap is inclusive: "abcd" with 4 bytes is returned whole, while "abcde" with 5 gives EFBIG
  // instead of a shortened text.
  small.max_bytes = 4;
  Case cases[] = {
      {"missing", [](const std::string&, const std::string&) {}, plain, ENOENT, nullptr, ""},
      {"empty", text(""), strict, 0, nullptr, ""},
      {"short", text("{\"a\": 1}\n"), strict, 0, nullptr, "{\"a\": 1}\n"},
      {"large", text(big), strict, 0, nullptr, big},
      {"exactly the cap", text("abcd"), small, 0, nullptr, "abcd"},
      {"over the cap", text("abcde"), small, EFBIG, "larger than 4 bytes", ""},
      {"FIFO",
       [](const std::string& path, const std::string&) {
         // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would
         // hang the test here instead of giving EINVAL.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       plain, EINVAL, "not a regular file", ""},
      {"directory", [](const std::string& path, const std::string&) { fs::create_directory(path); },
       plain, EINVAL, "not a regular file", ""},
      {"link refused",
       [](const std::string& path, const std::string& dir) {
         WriteText(dir + "/elsewhere", "linked");
         fs::create_symlink(dir + "/elsewhere", path);
       },
       strict, ELOOP, "is a symbolic link", ""},
      {"link followed",
       [](const std::string& path, const std::string& dir) {
         WriteText(dir + "/elsewhere", "linked");
         fs::create_symlink(dir + "/elsewhere", path);
       },
       plain, 0, nullptr, "linked"},
      {"another user's",
       [](const std::string& path, const std::string&) {
         WriteText(path, "theirs");
         // Giving a file to another user normally needs root, so this row depends on the rights of
         // the test process.
         ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
       },
       strict, EPERM, "not owned by the current user", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("f");
    c.place(path, dir.path());
    FileRead read = ReadRegularFile(path, c.limits);
    FileMap map = MapRegularFile(path, c.limits);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_EQ(map.error, c.error) << c.name;
    EXPECT_EQ(map.reason, read.reason) << c.name;
    if (c.reason) {
      EXPECT_EQ(read.reason, c.reason) << c.name;
    }
    if (c.error != 0) {
      EXPECT_EQ(map.data, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(read.data, c.content) << c.name;
    // Null data stands for failure alone. The "empty" row therefore expects a pointer to zero
    // bytes, not a null pointer.
    ASSERT_NE(map.data, nullptr) << c.name;
    EXPECT_EQ(*map.data, c.content) << c.name;
  }
}

TEST(RegularFile, MappedBytesOutliveTheFileBeingReplacedOrRemoved) {
  TempDir dir;
  const std::string path = dir.file("tools.json");
  WriteText(path, "first");
  // The FileMap is a temporary that ends with this statement, so the handle alone has to keep the
  // bytes alive.
  SharedBytes bytes = MapRegularFile(path, {}).data;
  ASSERT_NE(bytes, nullptr);
  // Written aside and renamed over, as the program writes its files.
  WriteText(dir.file("next"), "second, longer");
  // A rename swaps the directory entry and leaves the old file's contents untouched, so the
  // earlier mapping still shows "first" while a new one shows the longer text.
  fs::rename(dir.file("next"), path);
  EXPECT_EQ(*bytes, "first");
  EXPECT_EQ(*MapRegularFile(path, {}).data, "second, longer");
  fs::remove(path);
  // Dropping the first handle must not release the bytes while a second one exists, even with the
  // file removed.
  SharedBytes copy = bytes;
  bytes.reset();
  EXPECT_EQ(*copy, "first");
}

TEST(RegularFile, SharedStringsKeepTheirText) {
  // The argument is a temporary string, so the handle has to own the text rather than point into
  // it.
  SharedBytes bytes = ShareString(std::string(100, 'y'));
  SharedBytes copy = bytes;
  bytes.reset();
  EXPECT_EQ(*copy, std::string(100, 'y'));
  EXPECT_TRUE(ShareString({})->empty());
}

}  // namespace
}  // namespace vossel::framework::fileio
