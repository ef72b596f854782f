// Building registries, merging setups and the registry manager.
#include "framework/registry/registry.hpp"

#include <set>

#include "framework/errors/quote.hpp"
#include "framework/registry/validate.hpp"

namespace vossel::framework::registry {

void Registry::index_child(CommandNode& parent, const CommandNode& child) {
  for (const std::string& name : allNames(child)) parent.child_index_[name] = &child;
}

NodePtr Registry::buildNode(CommandNode* parent, const CommandNode& source,
                            const std::vector<std::string>& prefix) {
  auto copy = std::make_shared<CommandNode>();
  copy->Name = source.Name;
  copy->Aliases = source.Aliases;
  copy->Help = source.Help;
  copy->Flags = source.Flags;
  copy->Args = source.Args;
  copy->HandlerRef = source.HandlerRef;
  copy->Meta = source.Meta;
  copy->parent_ = parent;
  copy->full_path_ = prefix;
  copy->full_path_.push_back(source.Name);
  for (const NodePtr& child : source.Children) {
    if (!child) continue;
    NodePtr child_copy = buildNode(copy.get(), *child, copy->full_path_);
    copy->Children.push_back(child_copy);
    index_child(*copy, *child_copy);
  }
  std::string dotted;
  for (const std::string& name : copy->full_path_) dotted += (dotted.empty() ? "" : ".") + name;
  by_path_[normalizePath(dotted)] = copy.get();
  all_nodes_.push_back(copy.get());
  return copy;
}

const CommandNode* Registry::Lookup(std::string_view path) const {
  auto it = by_path_.find(normalizePath(path));
  return it == by_path_.end() ? nullptr : it->second;
}

const CommandNode* Registry::LookupWords(const std::vector<std::string>& words) const {
  const CommandNode* node = root_.get();
  for (const std::string& word : words) {
    auto it = node->child_index().find(lowerName(word));
    if (it == node->child_index().end()) return nullptr;
    node = it->second;
  }
  return node == root_.get() ? nullptr : node;
}

Result<RegistryPtr> New(std::shared_ptr<const CommandTree> tree) {
  if (!tree) return errors::Plain(kErrTreeNil);
  std::shared_ptr<ValidationResult> result = ValidateTree(tree.get());
  if (result->HasErrors()) return result;
  auto registry = std::shared_ptr<Registry>(new Registry());
  // Of the source only what is read later is kept: the nodes are copied below, and the source's
  // own go when its setup lets go of it, so what is built next reuses their memory.
  auto head = std::make_shared<CommandTree>();
  head->Version = tree->Version;
  head->GlobalFlags = tree->GlobalFlags;
  registry->tree_ = std::move(head);
  registry->root_ = std::make_shared<CommandNode>();
  for (const NodePtr& node : tree->Nodes) {
    if (!node) continue;
    NodePtr copy = registry->buildNode(registry->root_.get(), *node, {});
    registry->root_->Children.push_back(copy);
    Registry::index_child(*registry->root_, *copy);
  }
  return RegistryPtr(registry);
}

Result<std::shared_ptr<const CommandTree>> StaticSetup::Setup(const ContextPtr&) const {
  return Tree;
}

Result<std::shared_ptr<const CommandTree>> CompositeSetup::Setup(const ContextPtr& ctx) const {
  auto merged = std::make_shared<CommandTree>();
  std::set<std::string> used;
  for (size_t i = 0; i < Setups.size(); ++i) {
    const SetupPtr& setup = Setups[i];
    if (!setup) continue;
    auto produced = setup->Setup(ctx);
    if (!produced) {
      ErrorPtr cause = produced.error();
      return errors::Wrap("setup[" + std::to_string(i) + "]: " + errors::SafeMessage(cause, ""),
                          cause);
    }
    const std::shared_ptr<const CommandTree>& tree = *produced;
    if (!tree) continue;
    if (merged->Version.empty()) {
      merged->Version = tree->Version;
    } else if (!tree->Version.empty()) {
      merged->Version += "+" + tree->Version;
    }
    merged->GlobalFlags.insert(merged->GlobalFlags.end(), tree->GlobalFlags.begin(),
                               tree->GlobalFlags.end());
    for (const NodePtr& node : tree->Nodes) {
      if (!node) continue;
      std::vector<const std::string*> words{&node->Name};
      for (const std::string& alias : node->Aliases) words.push_back(&alias);
      for (const std::string* word : words) {
        std::string key = lowerName(errors::TrimSpace(*word));
        if (key.empty()) continue;
        if (!used.insert(key).second)
          return errors::Plain("duplicate root command " + errors::Quote(*word));
      }
      merged->Nodes.push_back(node);
    }
  }
  return std::shared_ptr<const CommandTree>(merged);
}

ErrorPtr RegistryManager::Init(const ContextPtr& ctx) { return Rebuild(ctx); }

ErrorPtr RegistryManager::Rebuild(const ContextPtr& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!setup_) return errors::Plain(kErrSetupNotConfigured);
  auto tree = setup_->Setup(ctx);
  if (!tree) return tree.error();
  auto built = New(*tree);
  if (!built) return built.error();
  current_.store(*built);
  for (const RebuildCallback& callback : on_rebuild_)
    if (callback) callback(*built);
  return nullptr;
}

void RegistryManager::OnRebuild(RebuildCallback callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(mu_);
  on_rebuild_.push_back(std::move(callback));
}

ErrorPtr Init(RegistryManager* manager, const ContextPtr& ctx) {
  if (!manager) return errors::Plain(kErrManagerNil);
  return manager->Init(ctx);
}

}  // namespace vossel::framework::registry
