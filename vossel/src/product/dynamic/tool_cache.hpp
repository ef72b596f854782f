// What the dynamic registry needs of a tool cache: read the cached tool list with its staleness,
// and store a fresh one. `ProfileToolCache` serves it from the profile's tool cache file.
#pragma once

#include <optional>
#include <vector>

#include "framework/errors/error.hpp"
#include "product/cache/cache.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::dynamic {

using CacheResult = cache::ToolCache::ListResult;

class ToolCacheStore {
 public:
  virtual ~ToolCacheStore() = default;
  /// The cached list; none when there is no usable file.
  [[nodiscard]] virtual framework::errors::Result<std::optional<CacheResult>> Get() const = 0;
  [[nodiscard]] virtual framework::errors::ErrorPtr Set(
      const std::vector<types::ToolDefinition>& tools) const = 0;
};

/// The tool cache file of a profile.
class ProfileToolCache final : public ToolCacheStore {
 public:
  explicit ProfileToolCache(cache::ToolCachePtr cache) : cache_(std::move(cache)) {}
  framework::errors::Result<std::optional<CacheResult>> Get() const override {
    return cache_ ? cache_->GetList() : std::optional<CacheResult>();
  }
  framework::errors::ErrorPtr Set(const std::vector<types::ToolDefinition>& tools) const override {
    return cache_ ? cache_->Set(tools) : nullptr;
  }

 private:
  cache::ToolCachePtr cache_;
};

}  // namespace vossel::product::dynamic
