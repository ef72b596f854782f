// Token stores: the token record's JSON, profile-name checks, the encrypted file's layout (and a
// file of an independent writer), the machine key, atomic writes, the refresh lock, and the
// fallback store over a real secret service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include "auth/auth_fixtures.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::auth {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Expires at the start of 2030, in milliseconds. The issuing host is left empty, so the JSON of
// this token has no "host" member.
const TokenData kFull{"access-1", "refresh-1", 1893456000000, "client-1"};

// Uses EXPECT and not ASSERT, which cannot be used in a function that returns a value. If the
// store is refused, the caller gets null.
std::shared_ptr<FileStore> StoreIn(const TempDir& dir, const std::string& profile = "") {
  auto store = NewFileStore(dir.path(), profile);
  EXPECT_TRUE(store.ok());
  return store.ok() ? store.value() : nullptr;
}

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits, dropping the file type, so results compare directly with
  // values such as 0600.
  return st.st_mode & 0777;
}

// Empty strings and an expiry of 0 are not written, and a missing member reads back as the same
// empty value, so each record survives the round trip unchanged.
TEST(TokenDataJson, MembersInOrderAndEmptyOnesLeftOut) {
  struct Case {
    const char* name;
    TokenData token;
    const char* json;
  } cases[] = {
      {"only access token", {"a", "", 0, ""}, R"({"access_token":"a"})"},
      {"all four", kFull,
       R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":1893456000000,"client_id":"client-1"})"},
      {"expiry without refresh", {"a", "", 5, ""}, R"({"access_token":"a","expires_at":5})"},
      {"issuing host",
       {"a", "", 0, "", "h.example:8443"},
       R"({"access_token":"a","host":"h.example:8443"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarshalTokenData(c.token), c.json) << c.name;
    auto back = ParseTokenData(c.json);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.token) << c.name;
  }
  EXPECT_FALSE(ParseTokenData("not json"));
  // A member of the wrong type makes the whole record invalid; it is not read as an empty token.
  EXPECT_FALSE(ParseTokenData(R"({"access_token":7})"));
}

// The profile name becomes part of a file name, so separators, leading dots, double dots, blanks,
// control characters and overlong names are refused. Both ways of making a store must apply the
// same check. The length given for the name with a zero byte keeps that byte in the string;
// without it the name would be a plain, valid "a".
TEST(ProfileNames, UnsafeNamesAreRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"", true},
      {"default", true},
      {"work-2_b.x", true},
      {"../evil", false},
      {"a/b", false},
      {"..", false},
      {".hidden", false},
      {std::string("a\0b", 3), false},
      {"a b", false},
      {"tab\t", false},
      {std::string(65, 'a'), false},
      {"x..y", false},
  };
  for (const Case& c : cases) {
    auto store = NewFileStore(dir.path(), c.name);
    EXPECT_EQ(store.ok(), c.ok) << framework::errors::Quote(c.name);
    auto created = CreateTokenStore(c.name);
    EXPECT_EQ(created.ok(), c.ok) << framework::errors::Quote(c.name);
    if (!c.ok) {
      auto cli = framework::errors::As(store.error());
      ASSERT_TRUE(cli) << framework::errors::Quote(c.name);
      EXPECT_EQ(cli->Code, framework::errors::CodeConfigInvalid);
      // A bad profile name counts as a configuration error, and its exit code is part of what is
      // checked.
      EXPECT_EQ(cli->ExitCode(), 4);
    }
  }
  // Holds for the accepted names too: making a store writes nothing, and files appear only when it
  // is used.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The empty name and "default" share one file here, whereas SecretToolStore keeps them as two
// separate entries.
TEST(FileStore, FileNamesOfProfiles) {
  TempDir dir;
  EXPECT_EQ(StoreIn(dir, "")->filename(), "credentials.enc");
  EXPECT_EQ(StoreIn(dir, "default")->filename(), "credentials.enc");
  EXPECT_EQ(StoreIn(dir, "work")->filename(), "credentials-work.enc");
}

TEST(FileStore, RoundTripWithTheFileLayoutAndModes) {
  TempDir dir;
  // Neither directory exists yet. Load must treat that as "no token" and not as an error, and the
  // first Save has to create both levels.
  std::string sub = dir.path() + "/nested/.vossel";
  auto store = NewFileStore(sub, "work").value();
  EXPECT_FALSE(store->Load().value().has_value());
  ASSERT_EQ(store->Save(kFull), nullptr);
  auto loaded = store->Load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, kFull);

  std::string text = ReadText(store->filePath());
  // Salt and tag are 16 bytes (32 digits) and the iv 12 bytes (24 digits). The pattern must match
  // the whole text, so member order, indentation and the absence of a final newline are all fixed.
  std::regex layout(
      "\\{\n  \"salt\": \"[0-9a-f]{32}\",\n  \"iv\": \"[0-9a-f]{24}\",\n  \"tag\": "
      "\"[0-9a-f]{32}\",\n  \"data\": \"([0-9a-f]+)\"\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
  // The ciphertext is as long as the JSON, with two hex digits per byte, and the tag is not part
  // of it. {"access_token":"a"} has 20 bytes and would give 40 digits.
  EXPECT_EQ(m[1].str().size(), 2 * MarshalTokenData(kFull).size());
  // The first Save also creates the machine key, 32 bytes written as 64 hex digits. The key of the
  // file is derived from it.
  std::string key = ReadText(sub + "/.machine-key");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(ModeOf(sub), 0700);
  EXPECT_EQ(ModeOf(sub + "/.machine-key"), 0600);
  EXPECT_EQ(ModeOf(store->filePath()), 0600);

  // A new salt and nonce on every save.
  ASSERT_EQ(store->Save(kFull), nullptr);
  EXPECT_NE(ReadText(store->filePath()), text);
  // The machine key must stay the same across saves, because a file sealed with another key can no
  // longer be opened.
  EXPECT_EQ(ReadText(sub + "/.machine-key"), key);
}

TEST(FileStore, SaveRewritesAnExistingLaxFileWithMode0600) {
  TempDir dir;
  auto store = StoreIn(dir);
  WriteText(store->filePath(), "old");
  ::chmod(store->filePath().c_str(), 0644);
  ASSERT_EQ(store->Save(kFull), nullptr);
  // The wider mode of the old file must not carry over to the new content.
  EXPECT_EQ(ModeOf(store->filePath()), 0600);
  // Content is first written to a file with ".tmp-" in its name. None may be left behind after a
  // successful save.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(FileStore, DamagedOrForeignFilesHoldNoToken) {
  TempDir dir;
  auto store = StoreIn(dir);
  ASSERT_EQ(store->Save(kFull), nullptr);
  const std::string good = ReadText(store->filePath());
  // Changes the first hex digit of a member. The searched text is a quote, the name and four more
  // characters, so the value starts strlen + 5 after the match: 9 for "data". Since 0 becomes 1
  // and anything else becomes 0, the digit always changes but stays valid hex, and it is
  // decryption that must notice, not the parser.
  auto flip = [&](const char* member) {
    std::string text = good;
    size_t at = text.find(std::string("\"") + member + "\": \"") + std::strlen(member) + 5;
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"one hex digit of data", flip("data")},
      {"one hex digit of tag", flip("tag")},
      {"not json", "garbage"},
      {"bad hex", std::regex_replace(good, std::regex("\"iv\": \"[0-9a-f]"), "\"iv\": \"z")},
      {"empty iv", std::regex_replace(good, std::regex("\"iv\": \"[0-9a-f]*\""), "\"iv\": \"\"")},
  };
  for (const Case& c : cases) {
    WriteText(store->filePath(), c.content);
    auto loaded = store->Load();
    // A damaged file loads successfully as "no token", so the user can simply log in again instead
    // of being stopped by an error.
    ASSERT_TRUE(loaded.ok()) << c.name;
    EXPECT_FALSE(loaded->has_value()) << c.name;
  }
  // Another machine key, or other key constants, cannot open a good file.
  WriteText(store->filePath(), good);
  FileKeySettings other;
  other.suffix = "other-value";
  // Same directory, file and machine key; only the suffix differs, and that alone leads to another
  // encryption key.
  FileStore foreign(dir.path(), store->filename(), other);
  EXPECT_FALSE(foreign.Load().value().has_value());
  // Shows that the file was good, so the failure above came from the key, and that a failed load
  // leaves the file in place.
  EXPECT_TRUE(store->Load().value().has_value());
}

TEST(FileStore, MachineKeyIsNotReplacedWhenItCannotBeRead) {
  TempDir dir;
  auto store = StoreIn(dir);
  fs::create_directory(dir.file(".machine-key"));  // exists, but reading it fails
  // Making a new key here would cut off every file sealed with the old one, so Save has to fail
  // when a key exists but cannot be read.
  EXPECT_NE(store->Save(kFull), nullptr);
  EXPECT_TRUE(fs::is_directory(dir.file(".machine-key")));
  // The failure comes before anything is written for the token.
  EXPECT_FALSE(fs::exists(store->filePath()));
}

TEST(FileStore, ClearSucceedsWithoutFileAndFailsWhileTheTokenRemains) {
  TempDir dir;
  auto store = StoreIn(dir);
  // Clearing twice, or without ever having logged in, is a success: what counts is that no token
  // remains.
  EXPECT_EQ(store->Clear(), nullptr);
  ASSERT_EQ(store->Save(kFull), nullptr);
  EXPECT_EQ(store->Clear(), nullptr);
  EXPECT_FALSE(fs::exists(store->filePath()));
  // A path that cannot be removed: Clear must not report success.
  fs::create_directories(store->filePath() + "/inner");
  EXPECT_NE(store->Clear(), nullptr);
}

// The layout written and read by an independent implementation (Python's cryptography), with
// the default key constants: files written before the constants became settings still open.
TEST(FileStore, FileOfAnIndependentWriterIsReadAndOursIsReadByIt) {
  // The test needs an interpreter and a module that may be absent, so it checks for both and skips
  // instead of failing.
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      testing::RunAndWait({"/usr/bin/python3", "-c", "import cryptography"}, {}) != 0) {
    GTEST_SKIP() << "python3 with python3-cryptography is not installed";
  }
  TempDir dir;
  auto store = StoreIn(dir, "py");
  // Has to come before the script: it creates both the credentials file and the .machine-key that
  // the script reads.
  ASSERT_EQ(store->Save({"ours", "", 0, ""}), nullptr);
  // Derives the key on its own: host name, user (or "unknown"), machine key and suffix form the
  // input, stretched by PBKDF2 over 100000 rounds with the salt of the file. The machine key goes
  // in as its hex text, not as decoded bytes. AESGCM expects the tag right behind the ciphertext,
  // so the script joins "data" and "tag" before decrypting and splits off the last 16 bytes when
  // writing. Changing any of this in the store would make existing files unreadable.
  const char* script = R"PY(
import json, os, socket, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
d = sys.argv[1]
machine = open(os.path.join(d, ".machine-key")).read()
material = (socket.gethostname() + ":" + (os.environ.get("USER") or "unknown") + ":" + machine
            + "vossel-salt").encode()
def key(salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt,
                      iterations=100000).derive(material)
ours = json.load(open(os.path.join(d, "credentials-py.enc")))
plain = AESGCM(key(bytes.fromhex(ours["salt"]))).decrypt(
    bytes.fromhex(ours["iv"]), bytes.fromhex(ours["data"]) + bytes.fromhex(ours["tag"]), None)
print(plain.decode())
salt, iv = os.urandom(16), os.urandom(12)
token = b'{"access_token":"theirs","refresh_token":"r","expires_at":42,"client_id":"c"}'
sealed = AESGCM(key(salt)).encrypt(iv, token, None)
with open(os.path.join(d, "credentials-py.enc"), "w") as f:
    f.write('{\n  "salt": "%s",\n  "iv": "%s",\n  "tag": "%s",\n  "data": "%s"\n}' % (
        salt.hex(), iv.hex(), sealed[-16:].hex(), sealed[:-16].hex()))
)PY";
  std::string out;
  ASSERT_EQ(testing::RunAndWait({"/usr/bin/python3", "-c", script, dir.path()}, {}, &out), 0);
  // The final newline comes from Python's print and is not part of the stored JSON.
  EXPECT_EQ(out, "{\"access_token\":\"ours\"}\n");
  auto loaded = store->Load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  // An expiry of 42 is long past, but the store hands the token back anyway: judging expiry is the
  // manager's task.
  EXPECT_EQ(**loaded, (TokenData{"theirs", "r", 42, "c"}));
}

// ---- Refresh lock ------------------------------------------------------------------------------

void AgeFile(const std::string& path, std::chrono::seconds age) {
  auto when = std::chrono::system_clock::now() - age;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // Sets access and modification time in whole seconds. Cutting off the fraction can make the file
  // up to one second older than asked, well within the five-second margins used below.
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(RefreshLock, HeldWhileFnRunsAndRemovedAfter) {
  TempDir dir;
  auto store = StoreIn(dir);
  std::string lock = store->filePath() + ".refresh.lock";
  std::string seen;
  // The lock file is read from inside fn, the one moment at which it must exist.
  ASSERT_EQ(store->WithRefreshLock([&]() -> ErrorPtr {
    seen = ReadText(lock);
    return nullptr;
  }),
            nullptr);
  // The owner line is the process id, a dash and a number. A holder can thus tell its own lock
  // from one that replaced it.
  EXPECT_TRUE(std::regex_match(seen, std::regex(std::to_string(::getpid()) + "-[0-9]+\n")));
  EXPECT_EQ(ModeOf(dir.path()), 0700);
  EXPECT_FALSE(fs::exists(lock));
  auto failure = framework::errors::Plain("inner failure");
  // An error from fn comes back as it is, without added text, and the lock is released on this
  // path as well.
  EXPECT_EQ(store->WithRefreshLock([&] { return failure; }), failure);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(RefreshLock, LiveLockTimesOutAndStaleLockIsTakenOver) {
  TempDir dir;
  auto store = StoreIn(dir);
  // The two short values keep the refused cases from waiting long, while 600 seconds is the age
  // limit that the cases lie on either side of: 595 is still respected, 605 is not.
  store->set_lock_timing(
      {std::chrono::milliseconds(200), std::chrono::milliseconds(20), std::chrono::seconds(600)});
  std::string lock = store->filePath() + ".refresh.lock";
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool runs;
  } cases[] = {{"fresh lock", std::chrono::seconds(0), false},
               {"just inside ten minutes", std::chrono::seconds(595), false},
               {"older than ten minutes", std::chrono::seconds(605), true}};
  for (const Case& c : cases) {
    // The same content in all three cases, so it is the age of the file that decides whether the
    // lock may be taken over.
    WriteText(lock, "999999-1\n");
    AgeFile(lock, c.age);
    bool ran = false;
    ErrorPtr err = store->WithRefreshLock([&]() -> ErrorPtr {
      ran = true;
      return nullptr;
    });
    EXPECT_EQ(ran, c.runs) << c.name;
    if (c.runs) {
      EXPECT_EQ(err, nullptr) << c.name;
      EXPECT_FALSE(fs::exists(lock)) << c.name;
    } else {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Error(), "timed out waiting for token refresh lock") << c.name;
      // Whoever gives up waiting must leave the lock untouched, because its holder may still be
      // refreshing.
      EXPECT_EQ(ReadText(lock), "999999-1\n") << c.name;
    }
    // Clears the way for the next case. After a takeover the file is already gone, and removing a
    // missing path is no error.
    fs::remove(lock);
  }
}

TEST(RefreshLock, FormerHolderLeavesTheNewHoldersLockAlone) {
  TempDir dir;
  auto store = StoreIn(dir);
  std::string lock = store->filePath() + ".refresh.lock";
  ASSERT_EQ(store->WithRefreshLock([&]() -> ErrorPtr {
    // Stands for another process that judged this lock stale while fn was still running. On
    // release the content no longer matches, so the file must stay. Deleting it would let a third
    // process in while the new holder is still refreshing.
    WriteText(lock, "12345-678\n");  // taken over meanwhile
    return nullptr;
  }),
            nullptr);
  EXPECT_EQ(ReadText(lock), "12345-678\n");
}

// ---- Fallback store ----------------------------------------------------------------------------

// A primary of our own: records effects and fails on demand.
class FakeStore final : public TokenStore {
 public:
  std::optional<TokenData> held;
  bool fail_save = false, fail_load = false, fail_clear = false;
  // Both count attempts, including those that fail, so a test can tell "tried and refused" from
  // "not tried".
  int saves = 0, clears = 0;
  ErrorPtr Clear() override {
    ++clears;
    if (fail_clear) return framework::errors::Plain("clear refused");
    held.reset();
    return nullptr;
  }
  LoadResult Load() override {
    if (fail_load) return framework::errors::Plain("load refused");
    // A failing load leaves held alone, so once fail_load is reset the older entry shows up again.
    return held;
  }
  ErrorPtr Save(const TokenData& t) override {
    ++saves;
    if (fail_save) return framework::errors::Plain("save refused");
    held = t;
    return nullptr;
  }
};

// When the primary refuses a save, the store clears it and then writes the file. An entry left
// there would otherwise compete with the newer token in the file.
TEST(FallbackStore, FailedPrimarySaveLeavesNoOlderTokenToShadowTheFile) {
  TempDir dir;
  auto primary = std::make_shared<FakeStore>();
  primary->held = TokenData{"old", "", 0, ""};
  primary->fail_save = true;
  auto file = StoreIn(dir);
  FallbackStore store(primary, file);
  ASSERT_EQ(store.Save(kFull), nullptr);
  // Save as a whole succeeded, so this flag is the way to learn that the token went to the file.
  EXPECT_TRUE(store.primary_failed());
  EXPECT_FALSE(primary->held.has_value());
  // A later run, whose primary works again, loads the new token.
  FallbackStore later(primary, file);
  EXPECT_EQ(later.Load().value(), std::optional<TokenData>(kFull));

  // An older entry that cannot be removed does not shadow the file: the file saved after it wins.
  primary->held = TokenData{"old", "", 0, ""};
  primary->fail_clear = true;
  // Now the primary refuses the clear too and keeps "old". That must not fail the save, as the
  // file still takes the token.
  FallbackStore stuck(primary, file);
  ASSERT_EQ(stuck.Save(kFull), nullptr);
  // A fresh object knows nothing of the earlier failure and its primary loads without trouble, yet
  // the file is preferred. That the file exists is what marks it as newer.
  EXPECT_EQ(FallbackStore(primary, file).Load().value(), std::optional<TokenData>(kFull));
}

TEST(FallbackStore, SaveAfterAPrimaryLoadFailureOutranksTheOlderPrimaryEntry) {
  TempDir dir;
  auto primary = std::make_shared<FakeStore>();
  primary->held = TokenData{"old", "old-refresh", 0, "c"};
  primary->fail_load = true;
  auto file = StoreIn(dir);
  FallbackStore store(primary, file);
  // The failed primary load is not reported. The store turns to the file and finds it empty.
  EXPECT_FALSE(store.Load().value().has_value());  // the file holds nothing yet
  ASSERT_EQ(store.Save(kFull), nullptr);           // a rotated token, to the file only
  EXPECT_EQ(primary->saves, 0);
  // A later run whose secret service answers again with the older entry.
  primary->fail_load = false;
  EXPECT_EQ(FallbackStore(primary, file).Load().value(), std::optional<TokenData>(kFull));
  // Once the primary takes a save again, the file goes and the primary holds the token.
  FallbackStore healed(primary, file);
  // The file must be removed after this save: as it outranks the primary, a leftover would hide
  // "newest" behind kFull.
  ASSERT_EQ(healed.Save(TokenData{"newest", "", 0, ""}), nullptr);
  EXPECT_FALSE(fs::exists(file->filePath()));
  EXPECT_EQ(FallbackStore(primary, file).Load().value()->AccessToken, "newest");
}

TEST(ReadOnceStore, ReadsTheStoreOnceAndAgainUnderTheRefreshLock) {
  TempDir dir;
  auto file = StoreIn(dir);
  ASSERT_EQ(file->Save(kFull), nullptr);
  // Passes everything on to a real file store and counts the loads. It also implements the locker,
  // since ReadOnceStore reaches the lock through the store it wraps.
  struct Counting final : TokenStore, TokenRefreshLocker {
    std::shared_ptr<FileStore> inner;
    int loads = 0;
    ErrorPtr Clear() override { return inner->Clear(); }
    LoadResult Load() override {
      ++loads;
      return inner->Load();
    }
    ErrorPtr Save(const TokenData& t) override { return inner->Save(t); }
    ErrorPtr WithRefreshLock(const RefreshFn& fn) override { return inner->WithRefreshLock(fn); }
  };
  auto counting = std::make_shared<Counting>();
  counting->inner = file;
  ReadOnceStore store(counting);
  EXPECT_EQ(store.Load().value(), std::optional<TokenData>(kFull));
  EXPECT_EQ(store.Load().value(), std::optional<TokenData>(kFull));
  // The second Load was answered from memory.
  EXPECT_EQ(counting->loads, 1);
  // Another process refreshes; under the lock the store is read again and sees it.
  ASSERT_EQ(file->Save(TokenData{"other", "", 0, ""}), nullptr);
  // Taking the lock drops the remembered token, so the first Load inside reads the file and gives
  // "other" instead of kFull. Without that, a refresh would start from a token that another
  // process has already replaced.
  ASSERT_EQ(store.WithRefreshLock([&]() -> ErrorPtr {
    EXPECT_EQ(store.Load().value()->AccessToken, "other");
    // A save also updates the remembered token, which is why the Load after the lock gives "mine"
    // while the count stays at 2.
    EXPECT_EQ(store.Save(TokenData{"mine", "", 0, ""}), nullptr);
    return nullptr;
  }),
            nullptr);
  EXPECT_EQ(counting->loads, 2);
  EXPECT_EQ(store.Load().value()->AccessToken, "mine");
  EXPECT_EQ(counting->loads, 2);
  ASSERT_EQ(store.Clear(), nullptr);
  // After Clear the store must remember that there is no token, and not fall back on "mine".
  EXPECT_FALSE(store.Load().value().has_value());
}

// Both sides are tried even if the first fails, so as few copies as possible remain. The message
// says which side failed and that the other was cleared; if both fail, the two texts are joined by
// a newline.
TEST(FallbackStore, ClearReportsEachFailingSide) {
  TempDir dir;
  struct Case {
    const char* name;
    bool primary_fails, fallback_fails;
    const char* text;
  } cases[] = {
      {"neither", false, false, nullptr},
      {"primary", true, false, "clear primary token store (fallback cleared): clear refused"},
      {"fallback", false, true, "clear fallback token store (primary cleared): clear refused"},
      {"both", true, true, "clear token: clear refused\nclear refused"},
  };
  for (const Case& c : cases) {
    auto primary = std::make_shared<FakeStore>();
    auto fallback = std::make_shared<FakeStore>();
    primary->fail_clear = c.primary_fails;
    fallback->fail_clear = c.fallback_fails;
    ErrorPtr err = FallbackStore(primary, fallback).Clear();
    EXPECT_EQ(primary->clears, 1) << c.name;
    EXPECT_EQ(fallback->clears, 1) << c.name;
    if (!c.text)
      EXPECT_EQ(err, nullptr) << c.name;
    else {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Error(), c.text) << c.name;
    }
  }
}

TEST(FallbackStore, PrimaryLoadFailureSwitchesToTheFileForTheStoresLife) {
  auto primary = std::make_shared<FakeStore>();
  auto fallback = std::make_shared<FakeStore>();
  primary->fail_load = true;
  fallback->held = kFull;
  FallbackStore store(primary, fallback);
  EXPECT_EQ(store.Load().value(), std::optional<TokenData>(kFull));
  EXPECT_TRUE(store.primary_failed());
  // The primary works again, but this store has already switched and stays with the fallback.
  // Going back halfway could leave tokens in both places.
  primary->fail_load = false;
  ASSERT_EQ(store.Save(kFull), nullptr);
  EXPECT_EQ(primary->saves, 0);
  EXPECT_EQ(fallback->saves, 1);
}

class SecretServiceTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running at all. gtest makes a new fixture object
  // for each test, so each one has its own service_.
  void SetUp() override {
    if (!service_.failure().empty()) {
      GTEST_SKIP() << "no secret service could be started here: " << service_.failure();
    }
  }
  testing::SecretService service_;
};

TEST_F(SecretServiceTest, SecretToolStoreKeepsOneEntryPerProfileName) {
  // Three profile names, three entries. Saving or clearing one must leave the others as they were.
  SecretToolStore def("default"), empty(""), work("work");
  EXPECT_FALSE(work.Load().value().has_value());
  ASSERT_EQ(def.Save(kFull), nullptr);
  ASSERT_EQ(work.Save({"w", "", 0, ""}), nullptr);
  EXPECT_EQ(def.Load().value(), std::optional<TokenData>(kFull));
  EXPECT_FALSE(empty.Load().value().has_value());  // "" and "default" are different entries
  EXPECT_EQ(work.Load().value()->AccessToken, "w");
  EXPECT_EQ(work.Clear(), nullptr);
  EXPECT_FALSE(work.Load().value().has_value());
  EXPECT_EQ(def.Load().value(), std::optional<TokenData>(kFull));
}

TEST_F(SecretServiceTest, FallbackStoreUsesTheSecretServiceAndTheFileOnlyWhenItFails) {
  TempDir dir;
  auto file = StoreIn(dir, "fb");
  // A file left from an earlier run. It would outrank the secret service, so the successful save
  // below has to remove it.
  ASSERT_EQ(file->Save({"stale-file", "", 0, ""}), nullptr);
  FallbackStore store(std::make_shared<SecretToolStore>("fb"), file);
  ASSERT_EQ(store.Save(kFull), nullptr);
  EXPECT_FALSE(fs::exists(file->filePath()));  // the token lives in one place only
  EXPECT_EQ(store.Load().value(), std::optional<TokenData>(kFull));

  // A secret service that cannot be reached: the file takes the token, the entry stays, and
  // the file outranks it once the secret service answers again.
  FallbackStore broken(std::make_shared<SecretToolStore>("fb", "/nonexistent/secret-tool"), file);
  ASSERT_EQ(broken.Save({"in-file", "", 0, ""}), nullptr);
  EXPECT_TRUE(broken.primary_failed());
  EXPECT_EQ(file->Load().value()->AccessToken, "in-file");
  // Read directly from the secret service, past the fallback logic, to show that the old entry is
  // still there and that the next result is a matter of rank.
  EXPECT_EQ(SecretToolStore("fb").Load().value(), std::optional<TokenData>(kFull));
  EXPECT_EQ(
      FallbackStore(std::make_shared<SecretToolStore>("fb"), file).Load().value()->AccessToken,
      "in-file");

  // At this point both places hold a token, and one Clear has to empty both. Otherwise the
  // remaining one would come back on the next load.
  EXPECT_EQ(store.Clear(), nullptr);
  EXPECT_FALSE(SecretToolStore("fb").Load().value().has_value());
  EXPECT_FALSE(fs::exists(file->filePath()));
}

TEST(SecretToolStore, MissingProgramFailsLoadAndSave) {
  SecretToolStore store("x", "/nonexistent/secret-tool");
  // A program that cannot be started is an error, not "no token". FallbackStore relies on this
  // difference to switch to the file.
  EXPECT_FALSE(store.Load().ok());
  EXPECT_NE(store.Save(kFull), nullptr);
  EXPECT_EQ(store.Clear(), nullptr);  // nothing can be looked up: nothing is still stored
}

}  // namespace
}  // namespace vossel::product::auth
