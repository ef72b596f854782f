// Building registries, merging setups and the registry manager.
#include "framework/registry/registry.hpp"

#include <set>

#include "framework/errors/quote.hpp"
#include "framework/registry/validate.hpp"

namespace vossel::framework::registry {

// Turns the trees that setups produce into searchable registries and publishes the newest one. A
// rebuild runs the setup and passes its tree to New, which rejects a faulty tree and otherwise has
// buildNode walk it depth first, filling the parent links, child indexes and path map that the two
// lookups read. Those tables hold raw pointers, valid because the root keeps the nodes alive
// through Children. One lock covers a rebuild from setup to callbacks.
void Registry::index_child(CommandNode& parent, const CommandNode& child) {
  for (const std::string& name : allNames(child)) parent.child_index_[name] = &child;
}

// The owned flag is passed down because a child's own count is not enough: below a shared parent a
// child can have a count of one and still belong to the setup's tree. Copying it keeps a later
// build over that tree from relinking nodes of a registry that readers still hold.
NodePtr Registry::buildNode(CommandNode* parent, const NodePtr& source,
                            const std::vector<std::string>& prefix, bool owned) {
  // A node only this tree holds becomes the registry's own as it stands; a shared one (a
  // setup may hand out the same tree again) is copied.
  owned = owned && source.use_count() == 1;
  NodePtr node = source;
  if (!owned) {
    node = std::make_shared<CommandNode>();
    node->Name = source->Name;
    node->Aliases = source->Aliases;
    node->Help = source->Help;
    node->Flags = source->Flags;
    node->Args = source->Args;
    node->HandlerRef = source->HandlerRef;
    node->Meta = source->Meta;
  }
  node->parent_ = parent;
  node->child_index_.clear();
  node->full_path_.reserve(prefix.size() + 1);
  node->full_path_ = prefix;
  node->full_path_.push_back(source->Name);
  // Gathered apart because, for a node taken over as it stands, source->Children and
  // node->Children are the same vector, still being iterated.
  std::vector<NodePtr> children;
  children.reserve(source->Children.size());
  for (const NodePtr& child : source->Children) {
    if (!child) continue;
    children.push_back(buildNode(node.get(), child, node->full_path_, owned));
    index_child(*node, *children.back());
  }
  node->Children = std::move(children);
  std::string dotted;
  for (const std::string& name : node->full_path_) dotted += (dotted.empty() ? "" : ".") + name;
  // The path {"Workitem", "Create"} gets the key "workitem.create". Aliases get no key, so
  // LookupWords finds them but Lookup does not.
  by_path_[normalizePath(dotted)] = node.get();
  all_nodes_.push_back(node.get());
  return node;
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
  // With no words the walk never leaves the root, which counts as not found.
  return node == root_.get() ? nullptr : node;
}

Result<RegistryPtr> New(std::shared_ptr<const CommandTree> tree) {
  if (!tree) return errors::Plain(kErrTreeNil);
  // A sound tree is only checked; a faulty one is validated in full for the findings.
  if (TreeHasErrors(tree.get())) return ValidateTree(tree.get());
  auto registry = std::shared_ptr<Registry>(new Registry());
  // Of the source only what is read later is kept: the nodes become the registry's (its own
  // when no one else holds them, else copies), and the source's go when its setup lets go of
  // it.
  auto head = std::make_shared<CommandTree>();
  head->Version = tree->Version;
  head->GlobalFlags = tree->GlobalFlags;
  registry->tree_ = std::move(head);
  registry->root_ = std::make_shared<CommandNode>();
  // A count of one means the caller moved its last reference in. A tree that a StaticSetup still
  // holds counts higher, so its nodes are copied.
  const bool owned = tree.use_count() == 1;
  for (const NodePtr& node : tree->Nodes) {
    if (!node) continue;
    // The empty prefix keeps the unnamed root out of the paths.
    NodePtr own = registry->buildNode(registry->root_.get(), node, {}, owned);
    registry->root_->Children.push_back(own);
    Registry::index_child(*registry->root_, *own);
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
      // The index is the position in Setups, absent entries included.
      return errors::Wrap("setup[" + std::to_string(i) + "]: " + errors::SafeMessage(cause, ""),
                          cause);
    }
    const std::shared_ptr<const CommandTree>& tree = *produced;
    if (!tree) continue;
    // Empty versions add no "+": "1", "" and "2" give "1+2".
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
        // The set spans all setups and also the words of one node, so an alias repeating its own
        // node's name fails too. "Item" and " item " clash, since words are trimmed and
        // lower-cased first.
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
  // Moving gives up this function's reference, without which New could never see a count of one.
  auto built = New(std::move(*tree));
  if (!built) return built.error();
  // Stored before the callbacks run, so Current() already returns the new registry inside them.
  current_.store(*built);
  for (const RebuildCallback& callback : on_rebuild_)
    if (callback) callback(*built);
  return nullptr;
}

// The current registry is not replayed: a callback added after Init first runs at the next
// successful rebuild.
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
