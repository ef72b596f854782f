// The tool and CLI-config caches: file names per profile, the written record, the staleness
// boundary, broken and symlinked files, and the CLI-config provider against a real HTTPS
// CLI-API server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/scoped_home.hpp"
#include "product/cache/cache.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::cache {
namespace {

namespace fs = std::filesystem;
using auth::testing::ReadText;
using auth::testing::WriteText;
using product::testing::ScopedHome;
using product::testing::TemporaryFilesIn;

// Milliseconds, not seconds: the tests below add spans such as 24 * 3600 * 1000 for a day, and the
// number reappears unchanged as "timestamp" in the expected records.
constexpr std::int64_t kT0 = 1'700'000'000'000;

types::ToolDefinition Tool(const std::string& name) {
  types::ToolDefinition def;
  def.Name = name;
  def.Description = "d <b>";
  def.Parameters = {{"id", "string", "", true, std::nullopt}};
  def.Metadata = types::ToolMetadata{"workitem", "get"};
  return def;
}

TEST(CacheFiles, NamesPerProfile) {
  // The empty profile and "default" get the bare name; another profile is joined to the base with
  // a dash. Bytes that do not fit a file name are percent-encoded, and a dot only at the start: in
  // "../x" the first dot becomes %2E, the second stays and the slash becomes %2F, so the name
  // cannot climb out of the cache directory.
  struct Case {
    const char* base;
    std::string profile;
    const char* file;
  } cases[] = {
      {kToolCacheBase, "", "tools.json"},
      {kToolCacheBase, "default", "tools.json"},
      {kToolCacheBase, "work", "tools-work.json"},
      {kCLIConfigCacheBase, "work", "cli-config-work.json"},
      {kToolCacheBase, "../x", "tools-%2E.%2Fx.json"},
      {kToolCacheBase, "a b%", "tools-a%20b%25.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(cacheFileName(c.base, c.profile), c.file) << c.profile;
  ScopedHome home;
  EXPECT_EQ(CacheDir(), home.vosselDir() + "/cache");
}

TEST(ToolCacheFile, WrittenRecordAndRoundTrip) {
  ScopedHome home;
  std::int64_t now = kT0;
  // The clock captures `now` by reference, so assigning to `now` moves the cache's time; the
  // variable has to outlive the cache.
  auto cache = NewToolCache(CacheDir(), "work", kToolCacheTTL, [&] { return now; });
  EXPECT_FALSE(cache->Get()) << "no file, no entry";
  ASSERT_EQ(cache->Set({Tool("get_item")}), nullptr);
  std::string path = CacheDir() + "/tools-work.json";
  // The comparison is byte for byte: key order, two-space indentation and the absence of a final
  // newline are all part of the format.
  EXPECT_EQ(ReadText(path),
            "{\n"
            "  \"timestamp\": 1700000000000,\n"
            "  \"tools\": [\n"
            "    {\n"
            "      \"name\": \"get_item\",\n"
            "      \"description\": \"d \\u003cb\\u003e\",\n"
            "      \"parameters\": [\n"
            "        {\n"
            "          \"name\": \"id\",\n"
            "          \"type\": \"string\",\n"
            "          \"required\": true\n"
            "        }\n"
            "      ],\n"
            "      \"metadata\": {\n"
            "        \"resource\": \"workitem\",\n"
            "        \"method\": \"get\"\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: owner only, for the
  // file and for its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(CacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  auto got = cache->Get();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Stale);
  // Equality with a freshly built tool shows that the escaped brackets decode again and that the
  // omitted description reads back as empty.
  EXPECT_EQ(got->Tools, std::vector<types::ToolDefinition>{Tool("get_item")});
  // "default" and the empty profile share one file; another profile has its own.
  EXPECT_FALSE(NewToolCache(CacheDir(), "", kToolCacheTTL)->Get());
  // An empty tool list is still an entry. Written under "default", it is found through the empty
  // profile as a present result with no tools, unlike the missing file just before.
  ASSERT_EQ(NewToolCache(CacheDir(), "default", kToolCacheTTL)->Set({}), nullptr);
  auto shared = NewToolCache(CacheDir(), "", kToolCacheTTL)->Get();
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->Tools.empty());
}

TEST(ToolCacheFile, StaleExactlyPastTheTimeToLive) {
  ScopedHome home;
  std::int64_t now = kT0;
  auto cache = NewToolCache(CacheDir(), "p", kToolCacheTTL, [&] { return now; });
  ASSERT_EQ(cache->Set({Tool("t")}), nullptr);
  const std::int64_t day = 24LL * 3600 * 1000;
  // The limit itself still counts as fresh: an entry aged 86,400,000 ms is not stale, one aged
  // 86,400,001 ms is. A clock set back by 5 seconds gives a negative age, which also counts as
  // fresh.
  struct Case {
    std::int64_t later;
    bool stale;
  } cases[] = {{0, false}, {day, false}, {day + 1, true}, {-5000, false}};
  for (const Case& c : cases) {
    now = kT0 + c.later;
    auto got = cache->Get();
    // Age never hides an entry: Get returns it in all four cases and only sets Stale, leaving the
    // decision to the caller.
    ASSERT_TRUE(got) << c.later;
    EXPECT_EQ(got->Stale, c.stale) << c.later;
  }
}

TEST(ToolCacheFile, BrokenSymlinkedOrMissingFilesReadAsNoEntry) {
  ScopedHome home;
  auto cache = NewToolCache(CacheDir(), "p", kToolCacheTTL);
  std::string path = cache->storage().filePath();
  // WriteText comes before the first Set here, so the directory is made by hand.
  fs::create_directories(CacheDir());
  // In order: cut-off JSON, a top level that is no object, a timestamp of the wrong type, tools
  // that are no array, and a second value after the first. Each must read like a missing file.
  for (const char* broken : {"{\"timestamp\":1,", "[]", "{\"timestamp\":\"x\",\"tools\":[]}",
                             "{\"timestamp\":1,\"tools\":{}}", "{} {}"}) {
    WriteText(path, broken);
    EXPECT_FALSE(cache->Get()) << broken;
  }
  ASSERT_EQ(cache->Set({Tool("fresh")}), nullptr) << "the next write replaces a broken file";
  EXPECT_EQ(cache->Get()->Tools.size(), 1u);

  // A link planted at the cache's name is not followed, and a write replaces the link itself.
  std::string target = home.path() + "/planted.json";
  // The target gets a copy of a valid record, so a Get that followed the link would find an entry;
  // an empty result can then only come from refusing the link. The copy has to be taken before the
  // original is removed.
  WriteText(target, ReadText(path));
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_FALSE(cache->Get());
  // Had this write gone through the link, the empty list would have wiped "fresh" from the target,
  // which is what the last check looks for.
  ASSERT_EQ(cache->Set({}), nullptr);
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_NE(ReadText(target).find("fresh"), std::string::npos) << "the link's target is untouched";

  ASSERT_EQ(cache->Clear(), nullptr);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(cache->Clear(), nullptr) << "clearing nothing succeeds";
  EXPECT_EQ(NewCLIConfigCache(CacheDir(), "none", kCLIConfigCacheTTL)->Clear(), nullptr);
}

TEST(CacheFiles, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  ScopedHome home;
  std::string dir = CacheDir();
  std::string target = dir + "/tools.json";
  fs::create_directories(target + "/inner");  // a non-empty directory cannot be renamed over
  // The rename is the step that fails, after the new content has gone to a temporary file. The
  // error must be returned, the directory kept and that temporary file removed.
  EXPECT_NE(writeFileAtomically(target, "new"), nullptr);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(TemporaryFilesIn(dir).empty());

  std::string plain = dir + "/plain.json";
  ASSERT_EQ(writeFileAtomically(plain, "one"), nullptr);
  ::chmod(plain.c_str(), 0644);
  // The second write puts a new file in place instead of refilling the old one, so the 0644 set
  // just before does not survive and the mode is 0600 again.
  ASSERT_EQ(writeFileAtomically(plain, "two"), nullptr);
  EXPECT_EQ(ReadText(plain), "two");
  struct stat st {};
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(TemporaryFilesIn(dir).empty());
}

cliapiclient::CLIConfig Config(const std::string& mode) {
  cliapiclient::CLIConfig c;
  c.handoff_suggestion.available = true;
  c.handoff_suggestion.mode = mode;
  c.handoff_suggestion.limits.max_query_bytes = 4096;
  // Set only so that the record test can search the written text for it and find it missing.
  c.LogID = "not-stored";
  return c;
}

TEST(CLIConfigCacheFile, RecordNullConfigAndAbsentSet) {
  ScopedHome home;
  std::int64_t now = kT0;
  auto cache = NewCLIConfigCache(CacheDir(), "work", kCLIConfigCacheTTL, [&] { return now; });
  ASSERT_EQ(cache->Set(std::nullopt), nullptr);
  EXPECT_FALSE(fs::exists(CacheDir() + "/cli-config-work.json"))
      << "an absent config writes nothing";
  ASSERT_EQ(cache->Set(Config("auto")), nullptr);
  std::string text = ReadText(CacheDir() + "/cli-config-work.json");
  EXPECT_EQ(text.find("not-stored"), std::string::npos);
  // rfind with position 0 matches only at the start of the text, so this is a prefix check.
  EXPECT_EQ(text.rfind("{\n  \"timestamp\": 1700000000000,\n  \"config\": {", 0), 0u) << text;
  auto got = cache->Get();
  // The result has two layers: ok() says the read did not fail, has_value() says there is an
  // entry. No entry is not an error.
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->Config.handoff_suggestion.mode, "auto");
  EXPECT_EQ((*got)->Config.handoff_suggestion.limits.max_query_bytes, 4096);
  // One millisecond past an hour is stale for this cache, while the tool cache keeps an entry
  // fresh for a day.
  now += 3600 * 1000 + 1;
  EXPECT_TRUE((*cache->Get())->Stale);

  // A null config is treated as no entry, not as an entry with default values.
  WriteText(CacheDir() + "/cli-config-work.json", R"({"timestamp":1,"config":null})");
  EXPECT_FALSE(cache->Get()->has_value());
}

// The provider over a real CLI-API server: a fresh entry answers without a request; a stale one
// is refetched and stored; a failing source is no fallback to the stale entry.
TEST(CLIConfigProviderTest, FreshCacheFirstThenTheSource) {
  ScopedHome home;
  // The stub speaks HTTPS with a certificate from the test PKI, so its CA has to be trusted before
  // the client connects.
  vossel::testing::ScopedCaBundle trust(vossel::testing::shared_test_pki().ca_file());
  vossel::testing::StubServer server;
  server.expect(
      "GET", cliapiclient::kPathConfig,
      vossel::testing::reply(
          200, R"({"code":0,"data":{"handoff_suggestion":{"available":true,"mode":"ask"}}})"));
  server.expect("GET", cliapiclient::kPathConfig, vossel::testing::reply(400, "{}"));

  std::int64_t now = kT0;
  auto cache = NewCLIConfigCache(CacheDir(), "p", kCLIConfigCacheTTL, [&] { return now; });
  // The cache says "auto" and the server says "ask", so the mode in each answer tells where it
  // came from.
  ASSERT_EQ(cache->Set(Config("auto")), nullptr);
  cliapiclient::Config cc;
  cc.BaseURL = server.url();
  cc.Token = [] { return Result<std::string>(std::string("tok")); };
  cc.MaxRetries = 1;
  CLIConfigProvider provider{std::make_shared<CLIAPIConfigSource>(cliapiclient::New(cc)), cache};
  auto ctx = net::Context::Background();

  EXPECT_EQ((*provider.Get(ctx))->handoff_suggestion.mode, "auto");
  EXPECT_TRUE(server.requests().empty());

  // Two hours exceed the one-hour limit, so this Get has to reach the server and takes the 200
  // reply.
  now += 2 * 3600 * 1000;
  auto fetched = provider.Get(ctx);
  ASSERT_TRUE(fetched.ok()) << fetched.error()->Error();
  EXPECT_EQ((*fetched)->handoff_suggestion.mode, "ask");
  now += 1000;
  // Read from the cache directly, which shows that the provider stored what it fetched.
  EXPECT_EQ((*cache->Get())->Config.handoff_suggestion.mode, "ask");

  // Stale again, and the reply left is the 400. The cache still holds "ask", yet the provider
  // returns the error instead of the old config.
  now += 2 * 3600 * 1000;
  EXPECT_FALSE(provider.Get(ctx).ok()) << "a stale entry is no fallback";
  server.verify();

  // A null provider is accepted by both free functions: reading gives an error, clearing succeeds
  // because there is nothing to clear.
  EXPECT_EQ(GetCLIConfig(nullptr, ctx).error()->Error(), "CLI config provider is not configured");
  CLIConfigProvider no_source{nullptr, nullptr};
  EXPECT_EQ(no_source.Get(ctx).error()->Error(), "CLI config source is not configured");
  EXPECT_EQ(ClearCLIConfig(nullptr), nullptr);
  ASSERT_EQ(provider.Clear(), nullptr);
  EXPECT_FALSE(cache->Get()->has_value());
}

}  // namespace
}  // namespace vossel::product::cache
