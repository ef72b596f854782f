// The runtime over the command-line layer's commands, and the runner's lifecycle hooks.
#include "extension/runtime/cli_binding.hpp"

#include <memory>

#include "framework/cli/command.hpp"

namespace vossel::extension::runtime {
namespace {

using framework::cli::Command;

// A WrappableCommand over one command of the tree. Parent and child adapters are made on demand
// and owned by this adapter, so they live as long as the walk or run that made them.
class CliCommand final : public WrappableCommand {
 public:
  explicit CliCommand(Command& command) : command_(command) {}

  Command& command() const { return command_; }

  RunAction run_action() const override {
    if (!command_.run) return nullptr;
    framework::cli::RunFunc run = command_.run;
    return [run](WrappableCommand& w, const std::vector<std::string>& args) {
      return run(static_cast<CliCommand&>(w).command(), args);
    };
  }
  void set_run_action(RunAction action) override {
    command_.run = [action](Command& c, const std::vector<std::string>& args) {
      CliCommand adapter(c);
      return action(adapter, args);
    };
  }
  std::optional<std::string> annotation(const std::string& key) const override {
    auto it = command_.annotations.find(key);
    if (it == command_.annotations.end()) return std::nullopt;
    return it->second;
  }
  void set_annotation(const std::string& key, std::string value) override {
    command_.annotations[key] = std::move(value);
  }
  bool hidden() const override { return command_.hidden; }
  void set_hidden(bool hidden) override { command_.hidden = hidden; }
  net::ContextPtr context() const override { return command_.context(); }
  void set_context(net::ContextPtr ctx) override { command_.set_context(std::move(ctx)); }
  WrappableCommand* parent() const override {
    if (parent_link_) return const_cast<CliCommand*>(parent_link_);
    if (!command_.parent()) return nullptr;
    if (!parent_) parent_ = std::make_unique<CliCommand>(*command_.parent());
    return parent_.get();
  }
  std::vector<WrappableCommand*> children() const override {
    if (!children_made_) {
      for (Command* child : command_.sorted_children()) {
        auto adapter = std::make_unique<CliCommand>(*child);
        adapter->parent_link_ = this;
        children_.push_back(std::move(adapter));
      }
      children_made_ = true;
    }
    std::vector<WrappableCommand*> out;
    for (const auto& c : children_) out.push_back(c.get());
    return out;
  }
  std::string command_path() const override { return command_.command_path(); }

 private:
  Command& command_;
  // A child made by children() points back at its maker instead of owning a parent copy.
  const CliCommand* parent_link_ = nullptr;
  mutable std::unique_ptr<CliCommand> parent_;
  mutable bool children_made_ = false;
  mutable std::vector<std::unique_ptr<CliCommand>> children_;
};

}  // namespace

void apply_to_cli_tree(const RuntimePtr& runtime, Command& root) {
  if (!runtime) return;
  CliCommand adapter(root);
  std::const_pointer_cast<Runtime>(runtime)->apply(&adapter);
}

std::function<ErrorPtr(const net::ContextPtr&)> startup_lifecycle_hook(RuntimePtr runtime) {
  return [runtime](const net::ContextPtr& ctx) {
    return emit_lifecycle(runtime, ctx, LifecycleEvent::kStartup, nullptr);
  };
}

std::function<ErrorPtr(const net::ContextPtr&, const ErrorPtr&)> shutdown_lifecycle_hook(
    RuntimePtr runtime, ErrorPtr first_run_sentinel) {
  return [runtime, first_run_sentinel](const net::ContextPtr& ctx, const ErrorPtr& run_error) {
    ErrorPtr command_error = run_error;
    if (first_run_sentinel && net::safe_is(run_error, first_run_sentinel)) command_error = nullptr;
    ErrorPtr outcome = emit_lifecycle(runtime, ctx, LifecycleEvent::kShutdown, command_error);
    // After the first-run sentinel a shutdown failure becomes the outcome, as after success.
    if (outcome && !command_error) return outcome;
    return finalize_plugins(run_error, outcome);
  };
}

ErrorPtr finalize_plugins(const ErrorPtr& run_error, const ErrorPtr& shutdown_error) {
  if (!shutdown_error) return run_error;
  if (!run_error) return shutdown_error;
  write_notice("[vossel] shutdown hook failed after command error: " +
               net::safe_message(shutdown_error, "") + "\n");
  return run_error;
}

}  // namespace vossel::extension::runtime
