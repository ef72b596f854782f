// Test doubles for the extension runtime's own interfaces: a configurable plugin, a command
// tree implementing WrappableCommand, and a capture of the runtime's notices.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/platform.hpp"
#include "extension/runtime/runtime.hpp"

namespace vossel::extension::testing {

using runtime::WrappableCommand;

/// A plugin whose four calls are lambdas; the defaults give a valid fail-open plugin.
struct FakePlugin final : Plugin {
  std::function<Capabilities()> caps_fn = [] { return Capabilities{}; };
  std::function<std::string()> name_fn;
  std::function<std::string()> version_fn = [] { return std::string("1.0.0"); };
  std::function<ErrorPtr(Registrar&)> install_fn = [](Registrar&) { return ErrorPtr(); };

  Capabilities capabilities() override { return caps_fn(); }
  ErrorPtr install(Registrar& r) override { return install_fn(r); }
  std::string name() override { return name_fn(); }
  std::string version() override { return version_fn(); }
};

inline std::shared_ptr<FakePlugin> make_plugin(
    std::string name, FailurePolicy policy = FailurePolicy::kFailOpen,
    std::function<ErrorPtr(Registrar&)> install = nullptr) {
  auto p = std::make_shared<FakePlugin>();
  p->name_fn = [name] { return name; };
  p->caps_fn = [policy] {
    Capabilities c;
    c.failure_policy = policy;
    return c;
  };
  if (install) p->install_fn = std::move(install);
  return p;
}

/// A command of a test tree. Children are kept in name order, as the framework lists them.
class FakeCommand final : public WrappableCommand {
 public:
  explicit FakeCommand(std::string name, FakeCommand* parent = nullptr)
      : name_(std::move(name)), parent_(parent) {}

  FakeCommand* add(const std::string& name, bool runnable = true) {
    auto child = std::make_unique<FakeCommand>(name, this);
    if (runnable)
      child->action_ = [](WrappableCommand&, const std::vector<std::string>&) {
        return ErrorPtr();
      };
    auto* raw = child.get();
    children_[name] = std::move(child);
    return raw;
  }
  FakeCommand* child(const std::string& name) { return children_.at(name).get(); }

  RunAction run_action() const override { return action_; }
  void set_run_action(RunAction action) override { action_ = std::move(action); }
  std::optional<std::string> annotation(const std::string& key) const override {
    auto it = annotations_.find(key);
    if (it == annotations_.end()) return std::nullopt;
    return it->second;
  }
  void set_annotation(const std::string& key, std::string value) override {
    annotations_[key] = std::move(value);
  }
  bool hidden() const override { return hidden_; }
  void set_hidden(bool hidden) override { hidden_ = hidden; }
  net::ContextPtr context() const override { return ctx_; }
  void set_context(net::ContextPtr ctx) override { ctx_ = std::move(ctx); }
  WrappableCommand* parent() const override { return parent_; }
  std::vector<WrappableCommand*> children() const override {
    std::vector<WrappableCommand*> out;
    for (const auto& [name, c] : children_) out.push_back(c.get());
    return out;
  }
  std::string command_path() const override {
    return parent_ ? parent_->command_path() + " " + name_ : name_;
  }

  /// Runs the current run action as the router would.
  ErrorPtr run(const std::vector<std::string>& args = {}) {
    return action_ ? action_(*this, args) : nullptr;
  }

  std::map<std::string, std::string> annotations_;

 private:
  std::string name_;
  FakeCommand* parent_;
  RunAction action_;
  bool hidden_ = false;
  net::ContextPtr ctx_;
  std::map<std::string, std::unique_ptr<FakeCommand>> children_;
};

/// Collects the runtime's notices while alive.
class NoticeCapture {
 public:
  NoticeCapture() {
    lines().clear();
    runtime::set_notice_sink([](std::string_view line) {
      std::lock_guard lock(mu());
      lines().emplace_back(line);
    });
  }
  ~NoticeCapture() { runtime::set_notice_sink(nullptr); }
  std::vector<std::string> taken() const {
    std::lock_guard lock(mu());
    return lines();
  }

 private:
  static std::vector<std::string>& lines() {
    static auto* l = new std::vector<std::string>();
    return *l;
  }
  static std::mutex& mu() {
    static auto* m = new std::mutex();
    return *m;
  }
};

/// Installs the plugins with a short limit per plugin (tests must not wait seconds).
inline std::pair<std::shared_ptr<runtime::Runtime>, ErrorPtr> install(
    std::vector<PluginPtr> plugins,
    std::chrono::milliseconds limit = std::chrono::milliseconds(300),
    const std::string& cli_version = "1.0.23") {
  return runtime::Runtime::install_plugins_with_timeout(cli_version, plugins, limit);
}

}  // namespace vossel::extension::testing
