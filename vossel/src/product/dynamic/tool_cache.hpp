// What the dynamic registry needs of a tool cache: read the cached tool list with its staleness,
// and store a fresh one. `FileToolCache` keeps it in `<dir>/tools[-<profile>].json` as
// {"timestamp": <ms>, "tools": [...]}, replaced atomically with mode 0600.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::dynamic {

struct CacheResult {
  std::vector<types::ToolDefinition> Tools;
  bool Stale = false;
};

class ToolCacheStore {
 public:
  virtual ~ToolCacheStore() = default;
  /// The cached list; none when there is no usable file.
  [[nodiscard]] virtual framework::errors::Result<std::optional<CacheResult>> Get() const = 0;
  [[nodiscard]] virtual framework::errors::ErrorPtr Set(
      const std::vector<types::ToolDefinition>& tools) const = 0;
};

class FileToolCache final : public ToolCacheStore {
 public:
  FileToolCache(std::string dir, const std::string& profile, std::chrono::milliseconds ttl);
  framework::errors::Result<std::optional<CacheResult>> Get() const override;
  framework::errors::ErrorPtr Set(const std::vector<types::ToolDefinition>& tools) const override;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::chrono::milliseconds ttl_;
};

/// `<home>/.vossel/cache`.
std::string DefaultCacheDir();

}  // namespace vossel::product::dynamic
