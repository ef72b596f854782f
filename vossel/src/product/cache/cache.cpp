// The time-stamped JSON file cache, the tool cache, the CLI-config cache and its provider.
#include "product/cache/cache.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/config/config.hpp"
#include "product/homedir/private_files.hpp"

namespace vossel::product::cache {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

// '%' is not in the set, so `cacheFileName` escapes it too and an escape it writes can't be
// mistaken for a profile's own text. The ranges are plain ASCII comparisons, which keeps the file
// names independent of the locale.
bool IsPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::int64_t SystemNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string CacheDir() { return homedir::JoinPath(config::ConfigDir(), "cache"); }

ErrorPtr writeFileAtomically(const std::string& path, const std::string& bytes) {
  // The directory is made before the write because the file is created inside it. A bare name such
  // as "x.json" has no directory part, and "/x.json" has its slash at index 0; both skip this
  // step.
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    VOSSEL_RETURN_IF_ERROR(homedir::EnsurePrivateDir(path.substr(0, slash)));
  }
  return homedir::WritePrivateFileAtomic(path, bytes);
}

// With base "tools", profile "a b" gives "tools-a%20b.json", ".x" gives "tools-%2Ex.json" and
// "a%20b" gives "tools-a%2520b.json", so the first and last stay apart. The empty name and the
// default profile share one file.
std::string cacheFileName(const std::string& base, const std::string& profile) {
  if (profile.empty() || profile == config::kDefaultProfile) return base + ".json";
  static const char* digits = "0123456789ABCDEF";
  std::string name;
  for (size_t i = 0; i < profile.size(); ++i) {
    char c = profile[i];
    if (IsPlainNameChar(c) && !(i == 0 && c == '.')) {
      name += c;
    } else {
      // The byte must be unsigned before the shift: where `char` is signed, a byte such as 0xC3 is
      // negative and would index before the start of `digits`.
      auto u = static_cast<unsigned char>(c);
      name += '%';
      name += digits[u >> 4];
      name += digits[u & 15];
    }
  }
  return base + "-" + name + ".json";
}

// ---- The file cache
// --------------------------------------------------------------------------------

jsonFileCache::jsonFileCache(std::string file_path, std::chrono::milliseconds ttl, NowFunc now)
    : filePath_(std::move(file_path)), ttl_(ttl), now_(std::move(now)) {}

// An empty `now_` means the system clock. `Set` callers stamp documents with this same clock, so
// an injected one governs both the stamp and the staleness test.
std::int64_t jsonFileCache::now() const { return now_ ? now_() : SystemNowMillis(); }

// The comparison is strict: with a 24-hour limit (86,400,000 ms) an age of exactly 86,400,000 is
// fresh and 86,400,001 is stale. A future stamp gives a negative age, which is fresh for any limit
// that isn't negative.
bool jsonFileCache::staleAt(std::int64_t stamp) const { return now() - stamp > ttl_.count(); }

std::optional<jsonFileCache::Entry> jsonFileCache::Get() const {
  auto content = homedir::ReadPrivateFile(filePath_, kMaxCacheBytes);
  if (!content.ok() || !content->has_value()) return std::nullopt;
  auto doc = jv::Parse(**content);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  // A document without `timestamp` keeps stamp 0, the epoch, so it is still returned but counts as
  // stale under a present-day clock. A `timestamp` that does not decode rejects the whole document
  // instead.
  std::int64_t stamp = 0;
  if (const jv::Value* ts = doc->find("timestamp")) {
    if (jv::Decode(*ts, stamp)) return std::nullopt;
  }
  // The document may be moved out only now: `ts` pointed into it, and its value has already been
  // copied to `stamp`.
  return Entry{std::move(*doc), staleAt(stamp)};
}

// The document is written as given and no time is added here, so the caller must have set
// `timestamp`; `ToolCache::Set` and `CLIConfigCache::Set` do so through `now`.
ErrorPtr jsonFileCache::Set(const jv::Value& document) const {
  jv::WriteOptions options;
  options.indent = "  ";
  options.escape_html = true;
  return writeFileAtomically(filePath_, jv::Write(document, options));
}

ErrorPtr jsonFileCache::Clear() const {
  // `errno` is looked at only after `unlink` failed, so a leftover value can't turn a success into
  // an error.
  if (::unlink(filePath_.c_str()) == 0 || errno == ENOENT) return nullptr;
  return fe::Plain("remove " + filePath_ + ": " + std::strerror(errno));
}

jsonFileCache newJSONFileCache(const std::string& dir, const std::string& base,
                               const std::string& profile, std::chrono::milliseconds ttl,
                               NowFunc now) {
  return jsonFileCache(homedir::JoinPath(dir, cacheFileName(base, profile)), ttl, std::move(now));
}

// ---- Tool cache
// ------------------------------------------------------------------------------------

std::optional<ToolCache::CacheResult> ToolCache::Get() const {
  // Going through `GetList` keeps the two readers agreed on what is no entry and what is stale;
  // `TakeAll` then empties the local list into the result.
  auto list = GetList();
  if (!list) return std::nullopt;
  return CacheResult{std::move(list->Tools).TakeAll(), list->Stale};
}

// The document is read straight from its bytes rather than as values: a start-up reads the
// whole cache but decodes only the tools its command line reaches.
std::optional<ToolCache::ListResult> ToolCache::GetList() const {
  // This bypasses `jsonFileCache::Get`, so the size limit has to be repeated here. The mapped
  // content is handed over to the document reader, which supplies the list and the time stamp.
  auto content = homedir::MapPrivateFile(storage_.filePath(), kMaxCacheBytes);
  if (!content.ok() || !content->has_value()) return std::nullopt;
  auto doc = types::ReadToolCacheDocument(std::move(**content));
  if (!doc) return std::nullopt;
  return ListResult{std::move(doc->Tools), storage_.staleAt(doc->Timestamp)};
}

// An empty vector is still written, as an empty `tools` array with a new time stamp; it does not
// remove the entry.
ErrorPtr ToolCache::Set(const std::vector<types::ToolDefinition>& tools) const {
  jv::Array list;
  list.reserve(tools.size());
  for (const types::ToolDefinition& def : tools) list.push_back(types::ToJson(def));
  jv::Object doc = jv::Object::Record();
  doc.set("timestamp", jv::Value::Int(storage_.now()));
  doc.set("tools", std::move(list));
  return storage_.Set(jv::Value(std::move(doc)));
}

ErrorPtr ToolCache::Clear() const { return storage_.Clear(); }

ToolCachePtr NewToolCache(const std::string& dir, const std::string& profile,
                          std::chrono::milliseconds ttl, NowFunc now) {
  return std::make_shared<ToolCache>(
      newJSONFileCache(dir, kToolCacheBase, profile, ttl, std::move(now)));
}

// ---- CLI-config cache
// --------------------------------------------------------------------------------

ErrorPtr CLIConfigCache::Clear() { return storage_.Clear(); }

// Each failure on the way yields an empty optional inside a successful result, so this
// implementation returns no error. Callers tell a miss by `has_value`.
Result<std::optional<CLIConfigCacheResult>> CLIConfigCache::Get() {
  std::optional<CLIConfigCacheResult> none;
  auto entry = storage_.Get();
  if (!entry) return none;
  const jv::Value* config = entry->Value.find("config");
  if (!config || config->is_null()) return none;
  CLIConfigCacheResult result;
  result.Stale = entry->Stale;
  // A failed decode may have filled part of `result.Config`; returning `none` drops the whole
  // result, so no half-read configuration gets out.
  if (jv::Decode(*config, result.Config)) return none;
  return std::optional<CLIConfigCacheResult>(std::move(result));
}

// An absent config is a success that leaves the file alone: an earlier entry stays and keeps its
// old time stamp.
ErrorPtr CLIConfigCache::Set(const std::optional<cliapiclient::CLIConfig>& config) {
  if (!config) return nullptr;
  jv::Object doc = jv::Object::Record();
  doc.set("timestamp", jv::Value::Int(storage_.now()));
  doc.set("config", cliapiclient::ToJson(*config));
  return storage_.Set(jv::Value(std::move(doc)));
}

std::shared_ptr<CLIConfigCache> NewCLIConfigCache(const std::string& dir,
                                                  const std::string& profile,
                                                  std::chrono::milliseconds ttl, NowFunc now) {
  return std::make_shared<CLIConfigCache>(
      newJSONFileCache(dir, kCLIConfigCacheBase, profile, ttl, std::move(now)));
}

Result<std::optional<cliapiclient::CLIConfig>> CLIAPIConfigSource::Config(
    const net::ContextPtr& ctx) {
  // A successful fetch always becomes a filled optional here; the "no config" answer that the
  // interface allows does not come from this source.
  auto config = client_.GetConfig(ctx);
  if (!config.ok()) return config.error();
  return std::optional<cliapiclient::CLIConfig>(std::move(*config));
}

// ---- Provider
// ----------------------------------------------------------------------------------------

Result<std::optional<cliapiclient::CLIConfig>> CLIConfigProvider::Get(const net::ContextPtr& ctx) {
  // The cache is optional. A cache error, a miss and a stale entry all fall through to the source.
  if (cache) {
    auto cached = cache->Get();
    if (cached.ok() && cached->has_value() && !(*cached)->Stale) {
      return std::optional<cliapiclient::CLIConfig>((*cached)->Config);
    }
  }
  // The source is checked after the cache, so a provider without a source still answers while its
  // cache entry is fresh.
  if (!source) return fe::Plain("CLI config source is not configured");
  auto fetched = source->Config(ctx);
  if (!fetched.ok()) return fetched.error();
  // The config is passed without being moved because `fetched` is returned next. Dropping the
  // store error lets the caller have a good answer even when the disk can't be written.
  if (fetched->has_value() && cache) (void)cache->Set(*fetched);
  return fetched;
}

// Without a cache there is nothing to remove, which counts as success.
ErrorPtr CLIConfigProvider::Clear() { return cache ? cache->Clear() : nullptr; }

Result<std::optional<cliapiclient::CLIConfig>> GetCLIConfig(CLIConfigProvider* provider,
                                                            const net::ContextPtr& ctx) {
  if (!provider) return fe::Plain("CLI config provider is not configured");
  return provider->Get(ctx);
}

ErrorPtr ClearCLIConfig(CLIConfigProvider* provider) {
  return provider ? provider->Clear() : nullptr;
}

}  // namespace vossel::product::cache
