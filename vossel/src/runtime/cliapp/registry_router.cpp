// The runner's own router over the registry, used until the command-line layer's router is
// plugged in: it finds the command the words name, skips flags by their declarations, runs
// executable nodes through the runner's executor callback and lists groups.
#include <iostream>
#include <mutex>
#include <streambuf>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "runtime/cliapp/app.hpp"

namespace vossel::runtime::cliapp {
namespace {

namespace fe = framework::errors;
namespace reg = framework::registry;

constexpr const char* kVersionCommand = "version";

class RegistryRouter final : public Router {
 public:
  explicit RegistryRouter(RouterSetup setup) : setup_(std::move(setup)) {}

  ErrorPtr execute(const std::shared_ptr<RawInput>& input) override {
    if (!input) return fe::New(fe::CategoryInput, fe::CodeParamInvalid, "input is required");
    std::lock_guard<std::mutex> lock(exec_mu_);
    reg::RegistryPtr registry = setup_.Manager ? setup_.Manager->Current() : nullptr;
    if (!registry) return fe::New(fe::CategoryConfig, fe::CodeConfigInvalid, "router is not built");
    std::ostream& out = input->IOMode > 1 ? null_ : (input->Stdout ? *input->Stdout : std::cout);

    Walk walk = this->walk(*registry, input->Args);
    if (walk.words.empty()) {
      list(out, registry->root(), "Available Commands:");
      return nullptr;
    }
    if (walk.node == registry->root()) {
      if (walk.words[0] == kVersionCommand) {
        out << setup_.Version << '\n';
        return out ? nullptr : fe::Plain("write failed");
      }
      return fe::New(
          fe::CategoryInput, fe::CodeCommandNotFound,
          "unknown command " + fe::Quote(walk.words[0]) + " for " + fe::Quote(setup_.AppName));
    }
    size_t depth = reg::FullPath(walk.node).size();
    if (!reg::IsExecutable(walk.node)) {
      // A word below a group that names none of its commands is an unknown command, not a
      // request for the group's help.
      if (walk.words.size() > depth)
        return fe::New(fe::CategoryInput, fe::CodeCommandNotFound,
                       "unknown command " + fe::Quote(walk.words[depth]) + " for " +
                           fe::Quote(setup_.AppName + " " + reg::FullPathString(walk.node)));
      list(out, walk.node, "Available Commands:");
      return nullptr;
    }
    ParsedRun run;
    run.Node = walk.node;
    run.FullPath = reg::FullPath(walk.node);
    run.Args.assign(walk.words.begin() + static_cast<long>(depth), walk.words.end());
    run.Input = input;
    return setup_.ExecuteParsed ? setup_.ExecuteParsed(run) : nullptr;
  }

  bool flagRequiresSeparateValue(const std::vector<std::string>& args,
                                 const std::string& arg) const override {
    reg::RegistryPtr registry = setup_.Manager ? setup_.Manager->Current() : nullptr;
    if (!registry || arg.find('=') != std::string::npos) return false;
    const reg::FlagDef* flag = find_flag(*registry, walk(*registry, args).node, arg);
    return flag && flag->Type != "bool";
  }

 private:
  struct Walk {
    const reg::CommandNode* node;    // deepest node the leading words name (the root for none)
    std::vector<std::string> words;  // the positional words, flags and their values left out
  };

  // The flag a flag word names on `node`: its own flags, the ancestors', the tree's global
  // flags, then the built-in ones.
  static const reg::FlagDef* find_flag(const reg::Registry& registry, const reg::CommandNode* node,
                                       const std::string& arg) {
    bool is_long = arg.size() > 2 && arg.starts_with("--");
    bool is_short = arg.size() == 2 && arg[0] == '-' && arg[1] != '-';
    if (!is_long && !is_short) return nullptr;
    std::string key = is_long ? arg.substr(2) : arg.substr(1);
    auto match = [&](const std::vector<reg::FlagDef>& flags) -> const reg::FlagDef* {
      for (const reg::FlagDef& f : flags)
        if ((is_long ? f.Name : f.Short) == key) return &f;
      return nullptr;
    };
    for (const reg::CommandNode* n = node; n; n = n->parent())
      if (const reg::FlagDef* f = match(n->Flags)) return f;
    if (registry.tree())
      if (const reg::FlagDef* f = match(registry.tree()->GlobalFlags)) return f;
    return match(reg::BuiltinFlags());
  }

  Walk walk(const reg::Registry& registry, const std::vector<std::string>& args) const {
    Walk w{registry.root(), {}};
    bool terminated = false, descending = true;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!terminated && arg == "--") {
        terminated = true;
        continue;
      }
      if (!terminated && arg.size() > 1 && arg[0] == '-') {
        const reg::FlagDef* f = find_flag(registry, w.node, arg);
        if (f && f->Type != "bool" && arg.find('=') == std::string::npos) ++i;
        continue;
      }
      w.words.push_back(arg);
      if (!descending) continue;
      auto it = w.node->child_index().find(reg::lowerName(arg));
      if (it == w.node->child_index().end()) {
        descending = false;
      } else {
        w.node = it->second;
      }
    }
    return w;
  }

  static void list(std::ostream& out, const reg::CommandNode* node, const char* title) {
    out << title << '\n';
    for (const reg::CommandNode* child : reg::sortedVisibleChildren(node))
      out << "  " << child->Name << "  " << child->Help.Brief << '\n';
  }

  // Discards what is written to it.
  class NullBuffer final : public std::streambuf {
    int overflow(int c) override { return c; }
  };
  NullBuffer null_buffer_;
  std::ostream null_{&null_buffer_};

  RouterSetup setup_;
  std::mutex exec_mu_;
};

}  // namespace

Result<std::shared_ptr<Router>> NewRegistryRouter(const RouterSetup& setup) {
  if (!setup.Manager || !setup.Manager->Current())
    return fe::New(fe::CategoryConfig, fe::CodeConfigInvalid,
                   "registry manager is not initialized");
  return std::shared_ptr<Router>(std::make_shared<RegistryRouter>(setup));
}

}  // namespace vossel::runtime::cliapp
