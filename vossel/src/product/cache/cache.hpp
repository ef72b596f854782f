// The tool cache and the CLI-config cache: small time-stamped JSON files per profile under
// `<home>/.vossel/cache`, replaced atomically (mode 0600). Staleness is computed at each read
// from the time stamp and the time-to-live; entries never expire on disk. Reading never fails:
// a missing, unreadable or malformed file is "no entry". The tool cache serves discovery (and,
// stale, when the service cannot be reached); the CLI-config cache sits behind
// `CLIConfigProvider`, which uses fresh entries only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"
#include "net/context.hpp"
#include "product/cliapiclient/client.hpp"
#include "product/cliapiclient/records.hpp"
#include "product/types/tool_definition.hpp"
#include "product/types/tool_list.hpp"

namespace vossel::product::cache {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// Time-to-live of every tool cache and of every CLI-config cache.
inline constexpr std::chrono::hours kToolCacheTTL{24};
inline constexpr std::chrono::hours kCLIConfigCacheTTL{1};
/// Base names of the two cache files.
inline constexpr const char* kToolCacheBase = "tools";
inline constexpr const char* kCLIConfigCacheBase = "cli-config";
/// Largest cache file read; a larger one reads as no entry.
inline constexpr size_t kMaxCacheBytes = 64u << 20;

/// Milliseconds since the Unix epoch; replaceable in tests.
using NowFunc = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t SystemNowMillis();

/// `<home>/.vossel/cache`.
[[nodiscard]] std::string CacheDir();

/// Replaces `path` with `bytes` (mode 0600) atomically, making its directory (0700) first; on
/// failure `path` is unchanged and no temporary file stays.
[[nodiscard]] ErrorPtr writeFileAtomically(const std::string& path, const std::string& bytes);

/// `<base>.json` for the empty and the "default" profile, else `<base>-<profile>.json`; bytes
/// of the profile name outside letters, digits, ".", "_" and "-" (and a leading ".") are written
/// as %XX, so every name maps to one plain file name of its own.
[[nodiscard]] std::string cacheFileName(const std::string& base, const std::string& profile);

/// A time-stamped JSON document in one file: the document is an object whose member
/// `timestamp` holds the time of writing in milliseconds.
class jsonFileCache {
 public:
  struct Entry {
    framework::jsonvalue::Value Value;
    bool Stale = false;
  };
  jsonFileCache(std::string file_path, std::chrono::milliseconds ttl, NowFunc now = nullptr);
  /// The document, stale when it is older than the time-to-live (exactly as old: fresh; a time
  /// stamp in the future: fresh); none when there is no readable document.
  [[nodiscard]] std::optional<Entry> Get() const;
  /// Writes the document indented by two spaces, HTML-safe, atomically with mode 0600.
  [[nodiscard]] ErrorPtr Set(const framework::jsonvalue::Value& document) const;
  /// Removes the file; a missing file is no error.
  [[nodiscard]] ErrorPtr Clear() const;
  [[nodiscard]] const std::string& filePath() const { return filePath_; }
  [[nodiscard]] std::int64_t now() const;
  /// Whether a document written at `stamp` is stale now.
  [[nodiscard]] bool staleAt(std::int64_t stamp) const;

 private:
  std::string filePath_;
  std::chrono::milliseconds ttl_;
  NowFunc now_;
};

/// The cache file of `base` for `profile` in `dir`.
[[nodiscard]] jsonFileCache newJSONFileCache(const std::string& dir, const std::string& base,
                                             const std::string& profile,
                                             std::chrono::milliseconds ttl, NowFunc now = nullptr);

/// The tool definitions of the last discovery: {timestamp, tools}.
class ToolCache {
 public:
  struct CacheResult {
    std::vector<types::ToolDefinition> Tools;
    bool Stale = false;
  };
  /// The cached list with its definitions decoded when first read.
  struct ListResult {
    types::ToolList Tools;
    bool Stale = false;
  };
  explicit ToolCache(jsonFileCache storage) : storage_(std::move(storage)) {}
  [[nodiscard]] std::optional<CacheResult> Get() const;
  /// The same list as `Get`, none in the same cases; only the definitions read are decoded.
  [[nodiscard]] std::optional<ListResult> GetList() const;
  [[nodiscard]] ErrorPtr Set(const std::vector<types::ToolDefinition>& tools) const;
  [[nodiscard]] ErrorPtr Clear() const;
  [[nodiscard]] const jsonFileCache& storage() const { return storage_; }

 private:
  jsonFileCache storage_;
};
using ToolCachePtr = std::shared_ptr<ToolCache>;

/// The tool cache of `profile` in `dir` (normally `CacheDir()`).
[[nodiscard]] ToolCachePtr NewToolCache(const std::string& dir, const std::string& profile,
                                        std::chrono::milliseconds ttl, NowFunc now = nullptr);

struct CLIConfigCacheResult {
  cliapiclient::CLIConfig Config;
  bool Stale = false;
};

/// Where CLI configurations are kept between runs.
class CLIConfigStore {
 public:
  virtual ~CLIConfigStore() = default;
  [[nodiscard]] virtual ErrorPtr Clear() = 0;
  [[nodiscard]] virtual Result<std::optional<CLIConfigCacheResult>> Get() = 0;
  [[nodiscard]] virtual ErrorPtr Set(const std::optional<cliapiclient::CLIConfig>& config) = 0;
};

/// The CLI configuration of the last fetch: {timestamp, config}.
class CLIConfigCache final : public CLIConfigStore {
 public:
  explicit CLIConfigCache(jsonFileCache storage) : storage_(std::move(storage)) {}
  ErrorPtr Clear() override;
  /// None also when the stored `config` is null.
  Result<std::optional<CLIConfigCacheResult>> Get() override;
  /// Writes nothing for an absent config.
  ErrorPtr Set(const std::optional<cliapiclient::CLIConfig>& config) override;
  [[nodiscard]] const jsonFileCache& storage() const { return storage_; }

 private:
  jsonFileCache storage_;
};

[[nodiscard]] std::shared_ptr<CLIConfigCache> NewCLIConfigCache(const std::string& dir,
                                                                const std::string& profile,
                                                                std::chrono::milliseconds ttl,
                                                                NowFunc now = nullptr);

/// Where CLI configurations come from.
class CLIConfigSource {
 public:
  virtual ~CLIConfigSource() = default;
  [[nodiscard]] virtual Result<std::optional<cliapiclient::CLIConfig>> Config(
      const net::ContextPtr& ctx) = 0;
};

/// The CLI-API client as a configuration source.
class CLIAPIConfigSource final : public CLIConfigSource {
 public:
  explicit CLIAPIConfigSource(cliapiclient::Client client) : client_(std::move(client)) {}
  Result<std::optional<cliapiclient::CLIConfig>> Config(const net::ContextPtr& ctx) override;

 private:
  cliapiclient::Client client_;
};

/// A fresh cache entry, else the source's answer (stored in the cache).
struct CLIConfigProvider {
  std::shared_ptr<CLIConfigSource> source;
  std::shared_ptr<CLIConfigStore> cache;

  /// A fresh cached config at once; without a source "CLI config source is not configured";
  /// the source's error as it is (a stale entry is no fallback); a config fetched is stored
  /// (a store failure is ignored).
  [[nodiscard]] Result<std::optional<cliapiclient::CLIConfig>> Get(const net::ContextPtr& ctx);
  [[nodiscard]] ErrorPtr Clear();
};

/// `provider->Get`, or "CLI config provider is not configured" for none.
[[nodiscard]] Result<std::optional<cliapiclient::CLIConfig>> GetCLIConfig(
    CLIConfigProvider* provider, const net::ContextPtr& ctx);
/// `provider->Clear`, nothing for none.
[[nodiscard]] ErrorPtr ClearCLIConfig(CLIConfigProvider* provider);

}  // namespace vossel::product::cache
