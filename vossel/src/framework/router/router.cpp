// The command router: building the command tree from the registry, executing command lines,
// the run action of registry commands, help, and the classification of parse failures.
#include "framework/router/router.hpp"

#include <iostream>
#include <streambuf>

#include "framework/cli/completion.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/router/flag_values.hpp"

namespace vossel::framework::router {

namespace {

std::string trim_space(const std::string& s) { return std::string(errors::TrimSpace(s)); }

using registry::CommandNode;
using NodeRef = std::shared_ptr<const CommandNode>;

constexpr const char* kDefaultRootUse = "app";
constexpr const char* kAllowUnknownOn = "1";
constexpr const char* kErrManagerNotInitialized = "registry manager is not initialized";
constexpr const char* kErrRegistryNotInitialized = "registry is not initialized";
constexpr const char* kErrInputRequired = "input is required";
constexpr const char* kErrNotBuilt = "router is not built";

// A writer that accepts and drops everything: the framework's writes between executions and in
// silent mode.
class DiscardBuffer final : public std::streambuf {
 protected:
  // Returning end-of-file would tell the stream that the write failed and set its bad state;
  // not_eof turns even that value into a success.
  int overflow(int c) override { return traits_type::not_eof(c); }
  // Reports all n characters as taken, so a block write never falls back to overflow character by
  // character.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& discard() {
  // Both objects are static because root commands keep the returned address between executions.
  // The buffer comes first so that it is destroyed after the stream that points at it.
  static DiscardBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

// How parse failures of the command-line layer become framework errors: the lower-cased text
// contains every needle of a row (first matching row wins).
struct RouteErrorRow {
  const char* needle;
  const char* also;  // second needle, or none
  const char* code;
};
// Needles must be written in lower case, because normalizeRouteError lowers only the error text
// before it searches.
constexpr RouteErrorRow kRouteErrors[] = {
    {"required flag", nullptr, errors::CodeParamRequired},
    {"unknown flag", nullptr, errors::CodeParamInvalid},
    {"unknown command", nullptr, errors::CodeCommandNotFound},
    {"accepts", "arg", errors::CodeParamInvalid},
};

}  // namespace

// ---- small functions ----

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    std::string trimmed = trim_space(t);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

// A node "get" with a required argument "id" and an optional variadic "tags" gives "get <id>
// [tags...]". An absent node gives empty text.
std::string buildUse(const CommandNode* node) {
  if (node == nullptr) return {};
  std::string use = node->Name;
  for (const auto& arg : node->Args) {
    std::string name = arg.Variadic ? arg.Name + "..." : arg.Name;
    use += arg.Required ? " <" + name + ">" : " [" + name + "]";
  }
  return use;
}

ErrorPtr normalizeRouteError(const ErrorPtr& err) {
  if (err == nullptr) return nullptr;
  // Framework errors pass through with their code intact, so a second pass is harmless: a flag
  // error is normalized by the root's flag error function and again at the end of execute.
  if (errors::As(err) != nullptr) return err;
  const std::string text = trim_space(errors::SafeMessage(err, ""));
  const std::string lowered = registry::lowerName(text);
  for (const auto& row : kRouteErrors) {
    if (lowered.find(row.needle) == std::string::npos) continue;
    if (row.also != nullptr && lowered.find(row.also) == std::string::npos) continue;
    // The new error carries the trimmed text in its original case; the lowered copy serves only
    // for matching.
    return errors::New(errors::CategoryInput, row.code, text);
  }
  return err;
}

// ---- construction and building ----

CommandRouter::CommandRouter(std::shared_ptr<registry::RegistryManager> manager,
                             std::string app_name)
    : manager_(std::move(manager)), appName_(std::move(app_name)) {
  // help_ is filled before the first Build because help() uses it without a null check. This first
  // generator has no global flags yet.
  auto generator = std::make_shared<HelpGenerator>();
  generator->AppName = trim_space(appName_);
  help_ = std::move(generator);
}

Result<std::shared_ptr<CommandRouter>> CommandRouter::NewCommandRouter(
    std::shared_ptr<registry::RegistryManager> manager, std::string app_name, bool build_now) {
  if (manager == nullptr || manager->Current() == nullptr) {
    return errors::New(errors::CategoryConfig, errors::CodeConfigInvalid,
                       kErrManagerNotInitialized);
  }
  // Build runs after construction, not inside the constructor: it calls weak_from_this, which
  // yields an empty pointer until a shared_ptr owns the router.
  auto router = std::make_shared<CommandRouter>(manager, std::move(app_name));
  if (build_now)
    if (ErrorPtr e = router->Build()) return e;
  // The router owns the manager, so a rebuild callback holding the router strongly would keep both
  // alive in a cycle. Once the router is gone the callback does nothing.
  std::weak_ptr<CommandRouter> weak = router;
  manager->OnRebuild([weak](const registry::RegistryPtr&) {
    if (auto r = weak.lock()) (void)r->Build();
  });
  return router;
}

void CommandRouter::SetBuildFinalizer(BuildFinalizer finalizer) {
  std::unique_lock lock(rwMu_);
  finalizer_ = std::move(finalizer);
}

void CommandRouter::SetPathHint(std::optional<std::vector<std::string>> words) {
  std::unique_lock lock(rwMu_);
  // An empty list is not the same as none: with an empty list no top-level command matches, so
  // each of them is built without its subcommands.
  if (words) {
    pathHint_.emplace(words->begin(), words->end());
  } else {
    pathHint_.reset();
  }
}

ErrorPtr CommandRouter::Build(ParsedCallback executor) {
  // Held exclusively for the whole build, the finalizer included. The mutex is not recursive, so a
  // finalizer that calls RootCommand or CurrentInput on this router would block on it.
  std::unique_lock lock(rwMu_);
  // An empty executor leaves the stored one in place, so the rebuilds started by the manager keep
  // the executor of an earlier Build.
  if (executor) executor_ = std::move(executor);
  registry::RegistryPtr reg = manager_ ? manager_->Current() : nullptr;
  if (reg == nullptr) {
    return errors::New(errors::CategoryConfig, errors::CodeConfigInvalid,
                       kErrRegistryNotInitialized);
  }
  auto generator = std::make_shared<HelpGenerator>();
  generator->AppName = trim_space(appName_);
  if (reg->tree()) generator->GlobalFlags = reg->tree()->GlobalFlags;
  help_ = std::move(generator);

  auto root =
      std::make_shared<cli::Command>(firstNonEmpty({trim_space(appName_), kDefaultRootUse}));
  // Failures travel back as the return value of execute, so the command-line layer is told to
  // print neither the error nor the usage text.
  root->silence_errors = true;
  root->silence_usage = true;
  root->set_out(&discard());
  root->set_err(&discard());
  root->set_flag_error_func(
      [](cli::Command&, const ErrorPtr& e) { return normalizeRouteError(e); });
  // The router owns the root and the root owns this help function, so a strong capture would be a
  // cycle. The fallback serves a root that a caller obtained from RootCommand and kept longer than
  // the router.
  std::weak_ptr<const CommandRouter> weak = weak_from_this();
  root->set_help_func([weak](cli::Command& cmd, const std::vector<std::string>& args) {
    if (auto self = weak.lock()) {
      self->help(cmd, args);
    } else {
      cli::default_help(cmd, args);
    }
  });
  for (const auto& def : registry::BuiltinFlags()) registerFlag(root->persistent_flags(), def);
  if (reg->tree()) {
    for (const auto& def : reg->tree()->GlobalFlags) registerFlag(root->persistent_flags(), def);
  }
  // The run actions get a copy of the executor, so a tree that is already built keeps the one it
  // was built with.
  const ParsedCallback bound = executor_;
  for (const auto& child : reg->root()->Children) {
    if (!child) continue;
    bool reachable = !pathHint_ || pathHint_->count(child->Name);
    // The hint is dereferenced only when reachable is still false, which can happen only if a hint
    // is set. With the hint words "ls" and "-a", a command "list" with the alias "ls" is reachable
    // through its alias.
    for (const auto& alias : child->Aliases) reachable = reachable || pathHint_->count(alias);
    // The NodeRef points at the child but shares ownership of the registry, so nodes captured by
    // commands outlive a registry swap. An unreachable command is still added, only without its
    // children.
    registerNode(*root, NodeRef(reg, child.get()), bound, reachable);
  }
  // Runs on the finished tree before it is installed; if it fails, rootCmd_ keeps the previous
  // tree.
  if (finalizer_) {
    if (ErrorPtr e = finalizer_(*root)) return e;
  }
  // An execution under way holds its own pointer to the old root, so replacing it here does not
  // destroy the commands being run.
  rootCmd_ = std::move(root);
  return nullptr;
}

void CommandRouter::registerNode(cli::Command& parent, const NodeRef& node,
                                 const ParsedCallback& executor, bool with_children) {
  auto cmd = std::make_unique<cli::Command>(buildUse(node.get()));
  cmd->short_help = trim_space(node->Help.Brief);
  cmd->long_help = trim_space(node->Help.Long);
  cmd->aliases = node->Aliases;
  cmd->hidden = node->Meta.Hidden;
  cmd->deprecated = node->Meta.Deprecated;
  if (node->Tag(kTagAllowUnknownFlags) == kAllowUnknownOn) cmd->allow_unknown_flags = true;

  // nodeForCommand reads this path to get from a command back to its node, so help depends on it.
  // The optional annotations below are left out when empty.
  cmd->annotations[kAnnotationCommandPath] = registry::FullPathString(node.get());
  const std::pair<const char*, const std::string*> optional_annotations[] = {
      {kAnnotationCommandID, &node->Meta.CommandID},
      {kAnnotationCommandSource, &node->Meta.Source},
      {kAnnotationRiskLevel, &node->Meta.Risk},
      {kAnnotationToolName, &node->Meta.ToolName},
  };
  for (const auto& [key, value] : optional_annotations) {
    if (!value->empty()) cmd->annotations[key] = *value;
  }
  for (const auto& def : node->Flags) registerFlag(cmd->persistent_flags(), def);

  // A node with a blank handler gets no run action and merely groups its subcommands.
  if (!trim_space(node->HandlerRef).empty()) {
    // Returns no candidates, and the directive asks the shell not to offer file names instead.
    cmd->valid_args_function = [](cli::Command&, const std::vector<std::string>&,
                                  const std::string&) {
      return cli::Completion{{}, cli::directive::kNoFileComp};
    };
    // The router is captured weakly because it owns this command through the root, while the node
    // is captured strongly to keep its registry alive. If the router is gone, the run ends without
    // an error.
    std::weak_ptr<CommandRouter> weak = weak_from_this();
    cmd->run = [weak, node, executor](cli::Command& self,
                                      const std::vector<std::string>& args) -> ErrorPtr {
      auto router = weak.lock();
      if (!router) return nullptr;
      return router->runAction(self, node, executor, args);
    };
  }
  if (with_children) {
    for (const auto& child : node->Children) {
      if (child) registerNode(*cmd, NodeRef(node, child.get()), executor);
    }
  }
  // Ownership moves to the parent last, once flags, run action and children are attached; cmd is
  // null afterwards.
  parent.add_command(std::move(cmd));
}

// ---- execution ----

ErrorPtr CommandRouter::execute(const std::shared_ptr<RawInput>& input, ParsedCallback on_parsed) {
  if (input == nullptr) {
    return errors::New(errors::CategoryInput, errors::CodeParamInvalid, kErrInputRequired);
  }
  std::lock_guard exec_lock(execMu_);
  std::shared_ptr<cli::Command> root;
  {
    std::unique_lock lock(rwMu_);
    activeInput_ = input;
    onParsed_ = std::move(on_parsed);
    root = rootCmd_;
  }
  // Declared after exec_lock and therefore destroyed before it: the fields are cleared while
  // execMu_ is still held, so the next execution cannot have its fresh input wiped. The destructor
  // also covers the early return below and exceptions.
  struct Clear {
    CommandRouter* router;
    ~Clear() {
      std::unique_lock lock(router->rwMu_);
      router->activeInput_ = nullptr;
      router->onParsed_ = nullptr;
    }
  } clear{this};
  // Happens when the router was created with build_now false and no Build has succeeded since.
  if (root == nullptr) {
    return errors::New(errors::CategoryConfig, errors::CodeConfigInvalid, kErrNotBuilt);
  }
  root->set_args(input->Args);
  root->set_context(input->Context ? input->Context : context::Context::Background());
  // The root is reused from run to run, so both writers are set each time; otherwise a normal run
  // after a silent one would still write to the discarding stream.
  if (input->IOMode > 1) {
    root->set_out(&discard());
    root->set_err(&discard());
  } else {
    root->set_out(input->Stdout ? input->Stdout : &std::cout);
    root->set_err(input->Stderr ? input->Stderr : &std::cerr);
  }
  // Catches failures that did not pass through the flag error function, such as an unknown
  // command.
  return normalizeRouteError(root->execute());
}

ErrorPtr CommandRouter::runAction(cli::Command& cmd, const NodeRef& node,
                                  const ParsedCallback& executor,
                                  const std::vector<std::string>& args) {
  // Flags are collected before the input's context is touched, so a failure here has nothing to
  // restore.
  auto parsed = newParsedCommand(cmd, node, args);
  if (!parsed) return parsed.error();

  std::shared_ptr<RawInput> input;
  context::ContextPtr remembered;
  {
    std::unique_lock lock(rwMu_);
    input = activeInput_;
    if (input) {
      remembered = input->Context;
      // Code in the callback that reads CurrentInput()->Context now sees the context of the
      // running command.
      input->Context = cmd.context();
    }
  }
  // Puts the input's own context back however the run action ends.
  struct Restore {
    CommandRouter* router;
    std::shared_ptr<RawInput> input;
    context::ContextPtr context;
    ~Restore() {
      if (!input) return;
      std::unique_lock lock(router->rwMu_);
      if (router->activeInput_ == input) input->Context = context;
    }
  } restore{this, input, remembered};

  ParsedCallback callback;
  {
    // The callback is copied under the lock and called after its release, so it may use
    // RootCommand, CurrentInput and other methods that lock rwMu_. The callback of this run wins
    // over the executor bound at build time.
    std::shared_lock lock(rwMu_);
    callback = onParsed_ ? onParsed_ : executor;
  }
  // Without a callback or an executor the command parses its flags and succeeds without doing
  // anything.
  if (!callback) return nullptr;
  return callback(*parsed);
}

Result<std::shared_ptr<ParsedCommand>> CommandRouter::newParsedCommand(
    const cli::Command& cmd, const NodeRef& node, const std::vector<std::string>& args) const {
  auto collected = collectFlags(cmd);
  if (!collected) return collected.error();
  auto parsed = std::make_shared<ParsedCommand>();
  parsed->Node = node;
  parsed->Flags = std::move(collected->all);
  parsed->ExplicitFlags = std::move(collected->explicit_values);
  parsed->RawFlags = std::move(collected->texts);
  parsed->Diagnostics = std::move(collected->diagnostics);
  std::shared_ptr<RawInput> input;
  {
    std::shared_lock lock(rwMu_);
    input = activeInput_;
  }
  // With a boolean flag --json, the line "get 7 --json" gives RawArgs "get", "7", "--json" but
  // Args only "7".
  parsed->RawArgs = input ? input->Args : args;
  if (node) parsed->FullPath = node->full_path();
  parsed->Args = args;
  parsed->IsHelp = false;
  return parsed;
}

// ---- help and lookups ----

void CommandRouter::help(cli::Command& cmd, const std::vector<std::string>& args) const {
  NodeRef node = nodeForCommand(&cmd);
  // The root and commands added by a finalizer without a path annotation have no node, so they get
  // the default help page.
  if (node == nullptr) {
    cli::default_help(cmd, args);
    return;
  }
  // Visibility as the command tree has it now: the finalizer or the extension platform may
  // have hidden commands after they were built.
  std::map<std::string, bool> visible;
  for (const cli::Command* child : cmd.children()) visible[child->name()] = !child->hidden;
  std::shared_ptr<const HelpGenerator> generator;
  {
    std::shared_lock lock(rwMu_);
    generator = help_;
  }
  std::string page = generator->RenderFiltered(node.get(), [&visible](const CommandNode* child) {
    auto it = visible.find(child->Name);
    // A child missing from the command tree stays listed: when a path hint left a command's
    // subcommands unbuilt, its help page still names them.
    return it == visible.end() || it->second;
  });
  cmd.out() << page << "\n";
}

std::shared_ptr<const CommandNode> CommandRouter::nodeForCommand(const cli::Command* cmd) const {
  if (cmd == nullptr || manager_ == nullptr) return nullptr;
  // Looks in the manager's current registry, not the one the command was built from, so a path
  // that a rebuild removed gives no node.
  registry::RegistryPtr reg = manager_->Current();
  if (reg == nullptr) return nullptr;
  auto it = cmd->annotations.find(kAnnotationCommandPath);
  if (it == cmd->annotations.end() || it->second.empty()) return nullptr;
  const CommandNode* node = reg->Lookup(registry::normalizePath(it->second));
  if (node == nullptr) return nullptr;
  return NodeRef(reg, node);
}

std::shared_ptr<cli::Command> CommandRouter::RootCommand() const {
  std::shared_lock lock(rwMu_);
  return rootCmd_;
}

std::shared_ptr<RawInput> CommandRouter::CurrentInput() const {
  std::shared_lock lock(rwMu_);
  return activeInput_;
}

}  // namespace vossel::framework::router
