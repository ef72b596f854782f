// Command wrapping: every runnable command runs inside the before observers, the restriction
// check, the chain of selected wrappers and the after observers, with throws caught at each
// callback boundary.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "extension/runtime/runtime.hpp"

namespace vossel::extension::runtime {
namespace {

using net::ContextPtr;
using net::make_error;

// ---- Command view and invocation --------------------------------------------------------------

class CommandViewImpl final : public CommandView {
 public:
  // Keeps a plain pointer without ownership, so the command must outlive the view. A null command
  // is accepted and has an empty path and no annotations.
  explicit CommandViewImpl(const WrappableCommand* command) : command_(command) {}

  // Walks from the command towards the root and returns the first value found, so a command's own
  // annotation overrides an inherited one.
  std::optional<std::string> annotation(const std::string& key) const override {
    for (const WrappableCommand* c = command_; c; c = c->parent()) {
      if (auto v = c->annotation(key)) return v;
    }
    return std::nullopt;
  }

  // The first segment of the path: "drive/files/list" gives "drive". Without a slash the whole
  // path is returned.
  std::string domain() const override {
    std::string p = path();
    return p.substr(0, p.find('/'));
  }

  std::vector<Identity> identities() const override { return {"user"}; }

  std::string path() const override {
    if (!command_) return {};
    // Reads the command's own annotation and not the inherited lookup above, because a child would
    // otherwise report its parent's path.
    if (auto own = command_->annotation("command_path"); own && !own->empty()) {
      std::string p = *own;
      std::replace(p.begin(), p.end(), ' ', '/');
      return p;
    }
    std::vector<std::string> words;
    std::string full = command_->command_path();
    size_t i = 0;
    while (i < full.size()) {
      while (i < full.size() && full[i] == ' ') ++i;
      size_t start = i;
      while (i < full.size() && full[i] != ' ') ++i;
      if (i > start) words.push_back(full.substr(start, i - start));
    }
    // Drops the program name, so "app drive files" becomes "drive/files". A single word is kept,
    // which gives the root command a path that is not empty.
    if (words.size() >= 2) words.erase(words.begin());
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "/") + w;
    return out;
  }

  // The level may come from an ancestor. A value that can't be parsed is reported like a missing
  // one.
  std::optional<Risk> risk() const override {
    auto value = annotation("risk_level");
    if (!value) return std::nullopt;
    auto [risk, err] = parse_risk(*value);
    if (err || risk.empty()) return std::nullopt;
    return risk;
  }

 private:
  const WrappableCommand* command_;
};

// One object serves a whole run. Hooks see it through the const interface, while WrappedAction
// writes the public fields between phases, so that after observers can read the denial and the
// final error.
class InvocationImpl final : public Invocation {
 public:
  InvocationImpl(const WrappableCommand* command, std::vector<std::string> args)
      : view_(command), args_(std::move(args)), started_(std::chrono::system_clock::now()) {}
  std::vector<std::string> args() const override { return args_; }
  const CommandView& cmd() const override { return view_; }
  std::string denial_layer() const override { return layer_; }
  std::string denial_policy_source() const override { return source_; }
  bool denied_by_policy() const override { return denied_; }
  ErrorPtr err() const override { return err_; }
  std::chrono::system_clock::time_point started() const override { return started_; }

  CommandViewImpl view_;
  std::vector<std::string> args_;
  std::chrono::system_clock::time_point started_;
  ErrorPtr err_;
  bool denied_ = false;
  std::string layer_, source_;
};

// ---- Callback boundaries ----------------------------------------------------------------------

std::pair<bool, ErrorPtr> call_selector(const std::string& name, const Selector& selector,
                                        const CommandView& view) {
  // A missing selector is a failure, not a mismatch, which leaves it to the entry's failure policy
  // whether the run may go on.
  if (!selector.present()) {
    return {false,
            std::make_shared<RuntimeFailure>(name, "selector", make_error("selector is nil"))};
  }
  try {
    return {selector.matches(view), nullptr};
  } catch (...) {
    return {false, std::make_shared<RuntimeFailure>(name, "selector",
                                                    panic_cause(std::current_exception()))};
  }
}

ErrorPtr call_observer(const ContextPtr& ctx, const ObserverEntry& entry, const Invocation& inv) {
  if (!entry.observer) {
    return std::make_shared<RuntimeFailure>(entry.name, "observer",
                                            make_error("observer callback is nil"));
  }
  if (auto cause = catch_panic([&] { entry.observer(ctx, inv); })) {
    return std::make_shared<RuntimeFailure>(entry.name, "observer", cause);
  }
  return nullptr;
}

// One wrapper call's record of how it used next.
class Tracker {
 public:
  explicit Tracker(std::string hook) : hook_(std::move(hook)) {}

  ErrorPtr call(const ContextPtr& ctx, const Handler& next, const Invocation& inv) {
    {
      // The lock covers only the bookkeeping and is released before next runs. Held longer, it
      // would keep a second call from being refused until the command had ended.
      std::lock_guard lock(mu_);
      if (closed_ || called_) {
        auto misuse = std::make_shared<RuntimeFailure>(
            hook_, "wrapper", make_error("wrapper next must be called synchronously at most once"));
        // The first misuse is remembered, so a wrapper that ignores the returned error and reports
        // success still fails in close_and_wait.
        if (!violation_) violation_ = misuse;
        return misuse;
      }
      called_ = true;
      ++in_flight_;
    }
    // The bookkeeping runs also when next throws (the throw goes on to the wrapper's boundary).
    ErrorPtr e;
    try {
      e = next(ctx, inv);
    } catch (...) {
      // A throw leaves no error to record, but the in-flight count must still drop or
      // close_and_wait would wait forever.
      finish(nullptr);
      throw;
    }
    finish(e);
    return e;
  }

  void finish(const ErrorPtr& e) {
    std::lock_guard lock(mu_);
    if (e) errs_.push_back(e);
    --in_flight_;
    ready_.notify_all();
  }

  // Closing comes before waiting, so no new call can start while one on another thread finishes.
  // The result is, in this order, a recorded misuse, the error next returned, or a failure because
  // next was not called.
  ErrorPtr close_and_wait() {
    std::unique_lock lock(mu_);
    closed_ = true;
    ready_.wait(lock, [&] { return in_flight_ == 0; });
    if (violation_) return violation_;
    if (called_) return errs_.empty() ? nullptr : errs_.front();
    return std::make_shared<RuntimeFailure>(
        hook_, "wrapper",
        make_error("wrapper next must be called synchronously before returning success"));
  }

  // Finds the error from next that the wrapper's own error is or wraps, which tells a passed-on
  // command failure from one the wrapper made itself.
  ErrorPtr matching(const ErrorPtr& err) {
    if (!err) return nullptr;
    std::lock_guard lock(mu_);
    for (const auto& e : errs_) {
      if (net::safe_is(err, e)) return e;
    }
    return nullptr;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::string hook_;
  bool closed_ = false;
  bool called_ = false;
  int in_flight_ = 0;
  std::vector<ErrorPtr> errs_;
  ErrorPtr violation_;
};

std::pair<Handler, ErrorPtr> build_wrapper(const WrapperEntry& entry, Handler next) {
  if (!entry.wrapper) {
    return {nullptr, std::make_shared<RuntimeFailure>(entry.name, "wrapper",
                                                      make_error("wrapper factory is nil"))};
  }
  // Name and factory are copied into the handler, so it doesn't depend on the entry staying in
  // place.
  std::string name = entry.name;
  Wrapper factory = entry.wrapper;
  Handler h = [name, factory, next](const ContextPtr& ctx, const Invocation& inv) -> ErrorPtr {
    // A new tracker for each run, because the at-most-once rule applies per run. The tracked
    // handler shares it, so a wrapper that stores next and calls it later still reaches a closed
    // tracker and gets the misuse error.
    auto tracker = std::make_shared<Tracker>(name);
    Handler tracked = [tracker, next](const ContextPtr& c, const Invocation& i) {
      return tracker->call(c, next, i);
    };
    Handler handler;
    try {
      handler = factory(tracked);
    } catch (...) {
      return std::make_shared<RuntimeFailure>(name, "wrapper",
                                              panic_cause(std::current_exception()));
    }
    if (!handler) {
      return std::make_shared<RuntimeFailure>(name, "wrapper",
                                              make_error("wrapper factory returned nil"));
    }
    ErrorPtr result;
    try {
      result = handler(ctx, inv);
    } catch (...) {
      result =
          std::make_shared<RuntimeFailure>(name, "wrapper", panic_cause(std::current_exception()));
    }
    // Runs after a throw as well, and before the result is sorted, since matching needs the errors
    // of every call that was still running.
    ErrorPtr r = tracker->close_and_wait();
    // Success from the wrapper is not enough: if next returned an error and the wrapper returned
    // null, the error from next is the result.
    if (!result) return r;
    // Errors that came from next are recognised first, then the abort, denial and runtime failure
    // types. Each is paired with the wrapper's full error. Anything else is treated as a breakdown
    // of the wrapper itself.
    if (auto m = tracker->matching(result)) return std::make_shared<SafeDelegatedError>(m, result);
    if (auto e = net::safe_as<AbortError>(result))
      return std::make_shared<SafeDelegatedError>(e, result);
    if (auto e = net::safe_as<CommandDeniedError>(result))
      return std::make_shared<SafeDelegatedError>(e, result);
    if (auto e = net::safe_as<RuntimeFailure>(result))
      return std::make_shared<SafeDelegatedError>(e, result);
    return std::make_shared<RuntimeFailure>(name, "wrapper", result);
  };
  return {h, nullptr};
}

// Lists parents before their children and leaves out the root. Runtime::apply depends on that
// order when it walks the list backwards.
std::vector<WrappableCommand*> all_commands(WrappableCommand* root) {
  std::vector<WrappableCommand*> out;
  std::function<void(WrappableCommand*)> visit = [&](WrappableCommand* c) {
    for (auto* child : c->children()) {
      out.push_back(child);
      visit(child);
    }
  };
  visit(root);
  return out;
}

}  // namespace

std::unique_ptr<CommandView> make_command_view(const WrappableCommand* command) {
  return std::make_unique<CommandViewImpl>(command);
}

// The action that replaces a command's run action.
class WrappedAction {
 public:
  WrappedAction(RuntimePtr rt, WrappableCommand::RunAction previous)
      : rt_(std::move(rt)), previous_(std::move(previous)) {}

  ErrorPtr operator()(WrappableCommand& cmd, const std::vector<std::string>& args) const {
    InvocationImpl inv(&cmd, args);
    ContextPtr run_ctx = cmd.context() ? cmd.context() : net::Context::Background();
    // Stores the error before the after observers run, so they can see why the command ended. A
    // failure of their own is dropped here, as the earlier error is the one to report.
    auto end_early = [&](ErrorPtr e) {
      inv.err_ = e;
      (void)run_observers(run_ctx, When::kAfter, inv);
      return e;
    };
    if (auto e = run_observers(run_ctx, When::kBefore, inv)) return end_early(e);
    if (auto denied = rt_->denial(inv.view_)) {
      // The denial fields are filled in before end_early, because the after observers read them.
      // Wrappers and the command are not reached.
      inv.denied_ = true;
      inv.layer_ = denied->layer;
      inv.source_ = denied->policy_source;
      return end_early(denied);
    }
    std::string path = inv.view_.path();
    WrappableCommand::RunAction previous = previous_;
    WrappableCommand* command = &cmd;
    const std::vector<std::string>* run_args = &args;
    // The innermost handler, which runs the original action. It holds plain pointers to the
    // command and its arguments, valid only during this call; the trackers refuse a next that is
    // called after its wrapper has returned.
    Handler chain = [command, previous, path, run_ctx, run_args](const ContextPtr& ctx,
                                                                 const Invocation&) -> ErrorPtr {
      ContextPtr saved = command->context();
      // The action reads its context from the command, so a context changed by a wrapper has to be
      // placed there. The guard puts the earlier one back even if the action fails.
      command->set_context(ctx ? ctx : run_ctx);
      struct Restore {
        WrappableCommand* c;
        ContextPtr saved;
        ~Restore() {
          if (saved) c->set_context(saved);
        }
      } restore{command, saved};
      ErrorPtr result;
      // A throw from the command becomes an ordinary error here, so the wrappers around it see a
      // returned error and not an exception.
      if (auto cause =
              catch_panic([&] { result = previous ? previous(*command, *run_args) : nullptr; })) {
        return net::wrap_error("command " + net::quoted(path) + " panicked: " + cause->Error(),
                               cause);
      }
      return result;
    };
    const auto& wrappers = rt_->wrappers();
    // Building from last to first makes the first entry the outermost: with wrappers A and B the
    // call order is A, B, command.
    for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
      auto [selected, sel_err] = call_selector(it->name, it->selector, inv.view_);
      if (sel_err) {
        // With the fail-open policy only this wrapper is left out and the run goes on. With
        // another policy the run ends before the command has started.
        if (it->policy != FailurePolicy::kFailOpen) return end_early(sel_err);
        log_hook_failure(it->name, sel_err);
        continue;
      }
      if (!selected) continue;
      auto [wrapped, build_err] = build_wrapper(*it, chain);
      if (build_err) return end_early(build_err);
      chain = wrapped;
    }
    ErrorPtr err = chain(run_ctx, inv);
    inv.err_ = err;
    // The command's error has priority; a failing after observer only turns a success into an
    // error.
    if (auto after = run_observers(run_ctx, When::kAfter, inv); after && !err) err = after;
    return err;
  }

 private:
  // Runs the entries of one phase in their listed order. The first failure under a closed policy
  // ends the loop, so later observers are not called; fail-open failures are logged and skipped.
  ErrorPtr run_observers(const ContextPtr& ctx, When when, const Invocation& inv) const {
    for (const auto& entry : rt_->observers()) {
      if (entry.when != when) continue;
      bool closed = entry.policy != FailurePolicy::kFailOpen;
      auto [selected, err] = call_selector(entry.name, entry.selector, inv.cmd());
      // Selector and observer failures share one variable, so the same policy applies to both.
      if (!err && selected) err = call_observer(ctx, entry, inv);
      if (!err) continue;
      if (closed) return err;
      log_hook_failure(entry.name, err);
    }
    return nullptr;
  }

  RuntimePtr rt_;
  WrappableCommand::RunAction previous_;
};

void Runtime::apply(WrappableCommand* root) {
  if (!root) return;
  // Each wrapped action holds this pointer, which keeps the runtime alive as long as the commands.
  // It requires the runtime to be owned by a shared pointer already.
  RuntimePtr self = shared_from_this();
  auto commands = all_commands(root);
  std::vector<WrappableCommand*> targets{root};
  targets.insert(targets.end(), commands.begin(), commands.end());
  for (auto* cmd : targets) {
    auto previous = cmd->run_action();
    if (!previous) continue;
    // The mark stops a second apply on the same tree from wrapping an action twice, which would
    // run its observers and wrappers twice.
    if (cmd->annotation(kWrappedAnnotation) == std::optional<std::string>("1")) continue;
    cmd->set_annotation(kWrappedAnnotation, "1");
    cmd->set_run_action(WrappedAction(self, previous));
  }
  if (rules_.empty()) return;
  // The list leaves out the root, so the root stays visible even if it is denied. Hiding affects
  // only runnable commands here; groups follow below.
  for (auto* cmd : commands) {
    if (cmd->run_action() && denial(CommandViewImpl(cmd))) cmd->set_hidden(true);
  }
  // Going backwards reaches children before their parents, so one pass is enough: once the last
  // visible command of a nested group is hidden, the group is hidden and then the group above it.
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    WrappableCommand* cmd = *it;
    if (cmd->run_action()) continue;
    auto children = cmd->children();
    // all_of is true for an empty list, so without this line a command with no children would be
    // hidden.
    if (children.empty()) continue;
    if (std::all_of(children.begin(), children.end(),
                    [](WrappableCommand* c) { return c->hidden(); })) {
      cmd->set_hidden(true);
    }
  }
}

}  // namespace vossel::extension::runtime
