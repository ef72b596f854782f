// The registry: the immutable, validated copy of one command tree with lookup by path; registry
// setups that produce trees; the manager that rebuilds, publishes and notifies.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/registry/tree.hpp"

namespace vossel::framework::registry {

using context::ContextPtr;
using errors::ErrorPtr;
using errors::Result;

class Registry;
using RegistryPtr = std::shared_ptr<const Registry>;

/// Fixed error texts of this package (plain errors).
inline constexpr const char* kErrTreeNil = "command tree is nil";
inline constexpr const char* kErrManagerNil = "registry manager is nil";
inline constexpr const char* kErrSetupNotConfigured = "registry setup is not configured";

/// Built from a tree by `New`; never modified once built.
class Registry {
 public:
  /// The version and global flags of the tree it was built from (the router reads the flags);
  /// its nodes are the registry's own (`root()`), not kept here.
  const std::shared_ptr<const CommandTree>& tree() const { return tree_; }
  /// The unnamed synthetic root; its children are the top-level nodes.
  const CommandNode* root() const { return root_.get(); }
  /// The node under a path in any of the forms `normalizePath` accepts; none when absent.
  const CommandNode* Lookup(std::string_view path) const;
  /// The node reached from the root by words, each matched against names and aliases without
  /// regard to case; none when a word matches nothing.
  const CommandNode* LookupWords(const std::vector<std::string>& words) const;
  /// Every node under its normalised path.
  const std::map<std::string, const CommandNode*>& by_path() const { return by_path_; }
  /// Every node, each after all of its descendants.
  const std::vector<const CommandNode*>& all_nodes() const { return all_nodes_; }

 private:
  friend Result<RegistryPtr> New(std::shared_ptr<const CommandTree> tree);
  /// The registry's node for `source`: `source` itself when `owned` (the tree is the caller's
  /// alone) and no one else holds it, else a copy.
  NodePtr buildNode(CommandNode* parent, const NodePtr& source,
                    const std::vector<std::string>& prefix, bool owned);
  static void index_child(CommandNode& parent, const CommandNode& child);

  std::shared_ptr<const CommandTree> tree_;
  NodePtr root_;
  std::map<std::string, const CommandNode*> by_path_;
  std::vector<const CommandNode*> all_nodes_;
};

/// Validates the tree and builds its registry. Fails with "command tree is nil", or with the
/// `ValidationResult` itself when it holds errors.
Result<RegistryPtr> New(std::shared_ptr<const CommandTree> tree);

/// Produces one command tree; none with no error means "nothing to add".
class RegistrySetup {
 public:
  virtual ~RegistrySetup() = default;
  virtual Result<std::shared_ptr<const CommandTree>> Setup(const ContextPtr& ctx) const = 0;
};
using SetupPtr = std::shared_ptr<const RegistrySetup>;

/// A setup that hands out one fixed tree.
class StaticSetup final : public RegistrySetup {
 public:
  explicit StaticSetup(std::shared_ptr<const CommandTree> tree) : Tree(std::move(tree)) {}
  Result<std::shared_ptr<const CommandTree>> Setup(const ContextPtr& ctx) const override;
  std::shared_ptr<const CommandTree> Tree;
};

/// Merges the trees of its setups in order; repeated top-level words fail the merge.
class CompositeSetup final : public RegistrySetup {
 public:
  explicit CompositeSetup(std::vector<SetupPtr> setups) : Setups(std::move(setups)) {}
  Result<std::shared_ptr<const CommandTree>> Setup(const ContextPtr& ctx) const override;
  std::vector<SetupPtr> Setups;  // absent entries are skipped
};

using RebuildCallback = std::function<void(const RegistryPtr&)>;

/// Holds the current registry: rebuilds serialise on one lock; readers take the atomically
/// published registry without locking.
class RegistryManager {
 public:
  explicit RegistryManager(SetupPtr setup) : setup_(std::move(setup)) {}

  /// The first build; the same as `Rebuild`.
  [[nodiscard]] ErrorPtr Init(const ContextPtr& ctx);
  /// Runs the setup, builds and publishes a registry, then calls every callback. On failure the
  /// previous registry stays and no callback runs.
  [[nodiscard]] ErrorPtr Rebuild(const ContextPtr& ctx);
  /// Adds a callback for later rebuilds. Callbacks run under the lock and must not call back in.
  void OnRebuild(RebuildCallback callback);
  /// The published registry; none before the first successful build.
  RegistryPtr Current() const { return current_.load(); }

 private:
  SetupPtr setup_;
  std::atomic<RegistryPtr> current_;
  std::vector<RebuildCallback> on_rebuild_;
  std::mutex mu_;
};

/// `Init` of a manager that may be absent ("registry manager is nil").
[[nodiscard]] ErrorPtr Init(RegistryManager* manager, const ContextPtr& ctx);

}  // namespace vossel::framework::registry
