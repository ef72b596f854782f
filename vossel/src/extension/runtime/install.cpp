// Plugin installation: metadata read on bounded tasks, name/version/compatibility checks,
// registration on a staging registrar, and the failure policy deciding skip or fail.
#include <set>

#include "extension/runtime/bounded_task.hpp"
#include "extension/runtime/runtime.hpp"

namespace vossel::extension::runtime {

using net::make_error;
using net::quoted;
using net::wrap_error;

// ---- Staging registrar ------------------------------------------------------------------------

class StagingRegistrar final : public Registrar {
 public:
  // Holds one plugin's registrations apart from the Runtime, so a plugin that fails halfway leaves
  // nothing behind there. The four registering methods return nothing: a bad call adds to `errs_`,
  // which install_one joins into one error after the plugin's install has ended.
  StagingRegistrar(std::string plugin, FailurePolicy policy)
      : plugin_(std::move(plugin)), policy_(policy) {}

  void observe(When when, const std::string& name, Selector selector, Observer observer) override {
    Session s(*this);
    // A call arriving after `freeze` is dropped without an error, because by then the installer
    // reads the lists without the lock.
    if (!s.open) return;
    if (!validate_hook(name, selector.present(), observer != nullptr)) return;
    // An enum can hold a value outside its named ones, so the timing is checked here;
    // active_plugin_diagnostic relies on this when it shows whatever is not kAfter as "before".
    if (when != When::kBefore && when != When::kAfter) {
      errs_.push_back(make_error("observer " + quoted(name) + " has invalid timing"));
      return;
    }
    observers_.push_back({full(name), when, std::move(selector), std::move(observer), policy_});
  }

  void on(LifecycleEvent event, const std::string& name, LifecycleHandler handler) override {
    Session s(*this);
    if (!s.open) return;
    if (!validate_hook(name, true, handler != nullptr)) return;
    if (event != LifecycleEvent::kStartup && event != LifecycleEvent::kShutdown) {
      errs_.push_back(make_error("lifecycle " + quoted(name) + " has invalid event"));
      return;
    }
    lifecycles_.push_back({full(name), event, std::move(handler), policy_});
  }

  void wrap(const std::string& name, Selector selector, Wrapper wrapper) override {
    Session s(*this);
    if (!s.open) return;
    if (!validate_hook(name, selector.present(), wrapper != nullptr)) return;
    wrappers_.push_back({full(name), std::move(selector), std::move(wrapper), policy_});
  }

  void restrict(const Rule* rule) override {
    Session s(*this);
    if (!s.open) return;
    if (!rule) {
      errs_.push_back(make_error("restriction rule must not be nil"));
      return;
    }
    if (!valid_extension_name(rule->name)) {
      errs_.push_back(make_error("invalid restriction rule name " + quoted(rule->name)));
      return;
    }
    // An empty maximum means no risk limit and is not parsed. A text that does not parse is
    // refused here, since evaluate_rule later compares ranks without looking for a parse error.
    if (!rule->max_risk.empty()) {
      if (auto [risk, err] = parse_risk(rule->max_risk.str()); err) {
        errs_.push_back(wrap_error("rule " + quoted(rule->name) + ": " + err->Error(), err));
        return;
      }
    }
    for (const auto* list : {&rule->allow, &rule->deny}) {
      for (const auto& pattern : *list) {
        size_t start = 0;
        while (true) {
          size_t slash = pattern.find('/', start);
          std::string_view seg = std::string_view(pattern).substr(
              start, slash == std::string::npos ? std::string::npos : slash - start);
          // "**" is accepted only as a whole segment; one that merely contains it, such as "a**",
          // goes to valid_glob like the others.
          if (seg != "**" && !valid_glob(seg)) {
            auto glob_err = make_error("syntax error in pattern");
            errs_.push_back(wrap_error("rule " + quoted(rule->name) + " has invalid path pattern " +
                                           quoted(pattern) + ": " + glob_err->Error(),
                                       glob_err));
            return;
          }
          // No further slash means the segment just checked was the last one; a pattern without a
          // slash ends here after one round.
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
      }
    }
    // The rule is copied because the caller keeps ownership of the pointer; changes it makes to
    // its own Rule afterwards do not reach the policy.
    rules_.push_back({plugin_, std::make_shared<const Rule>(*rule)});
  }

  // Takes the same lock as the registering methods, so it waits for a call in progress and turns
  // away those that follow. Calling it twice does no harm.
  void freeze() {
    std::lock_guard lock(mu_);
    frozen_ = true;
  }

  // Read only after `freeze`, so no lock is needed by the installer.
  std::vector<ObserverEntry> observers_;
  std::vector<WrapperEntry> wrappers_;
  std::vector<LifecycleEntry> lifecycles_;
  std::vector<RuleEntry> rules_;
  std::vector<ErrorPtr> errs_;

 private:
  // beginRegistration/endRegistration: the lock is held for the whole call, also on an early
  // return or a throw.
  struct Session {
    // Members are initialised in declaration order, so the lock is held before `frozen_` is read.
    // Declaring `open` ahead of `lock` would make that read unguarded.
    explicit Session(StagingRegistrar& r) : lock(r.mu_), open(!r.frozen_) {}
    std::unique_lock<std::mutex> lock;
    bool open;
  };

  std::string full(const std::string& hook) const { return plugin_ + "." + hook; }

  // Reports every fault of a hook instead of stopping at the first, so one call can add up to four
  // errors. The caller must hold the session lock.
  bool validate_hook(const std::string& name, bool selector_present, bool callback_present) {
    bool ok = true;
    if (!valid_extension_name(name)) {
      errs_.push_back(make_error("invalid hook name " + quoted(name)));
      ok = false;
    }
    // Observers, wrappers and lifecycle handlers share this one set, so an observer and a wrapper
    // of the same plugin cannot both be called "audit".
    if (hook_names_.count(name)) {
      errs_.push_back(make_error("hook name " + quoted(name) + " already used"));
      ok = false;
    }
    if (!selector_present) {
      errs_.push_back(make_error("hook " + quoted(name) + " selector must not be nil"));
      ok = false;
    }
    if (!callback_present) {
      errs_.push_back(make_error("hook " + quoted(name) + " callback must not be nil"));
      ok = false;
    }
    // The name is taken even when the hook was refused, so a second try under the same name is
    // also reported as already used.
    hook_names_.insert(name);
    return ok;
  }

  std::mutex mu_;
  bool frozen_ = false;
  std::string plugin_;
  FailurePolicy policy_;
  std::set<std::string> hook_names_;
};

// ---- Diagnostics of an installed plugin ------------------------------------------------------

namespace {

// Builds the record from the staged lists, so it must run after `freeze` and while `reg` still
// holds its entries.
PluginDiagnostic active_plugin_diagnostic(const std::string& name, const std::string& version,
                                          bool restricts, FailurePolicy policy,
                                          const StagingRegistrar& reg) {
  PluginDiagnostic d;
  d.status = "active";
  d.name = name;
  d.version = version;
  d.failure_policy = std::string(failure_policy_text(policy));
  d.restricts = restricts;
  for (const auto& o : reg.observers_) {
    d.hooks.push_back({o.name, "observer", o.when == When::kAfter ? "after" : "before",
                       selector_name(o.selector)});
  }
  for (const auto& w : reg.wrappers_)
    d.hooks.push_back({w.name, "wrapper", "", selector_name(w.selector)});
  for (const auto& l : reg.lifecycles_) {
    d.hooks.push_back({l.name, "lifecycle",
                       l.event == LifecycleEvent::kShutdown ? "shutdown" : "startup", "n/a"});
  }
  for (const auto& r : reg.rules_) {
    // The rule appears twice in the record: its name alone in `rules`, its full content in
    // `rule_details`.
    d.rules.push_back(r.rule->name);
    RuleDiagnostic rd{r.rule->name, r.rule->allow,
                      r.rule->deny, r.rule->max_risk.str(),
                      {},           r.rule->allow_unannotated};
    for (const auto& id : r.rule->identities) rd.identities.push_back(id);
    d.rule_details.push_back(std::move(rd));
  }
  return d;
}

// Pairs a metadata value with its error. When `err` is set, `value` is just a default-made T and
// must not be used.
template <class T>
struct MetadataResult {
  T value{};
  ErrorPtr err;
};

// callPluginMetadataBounded / callPluginMetadata.
template <class T, class Call>
MetadataResult<T> call_metadata_bounded(const net::ContextPtr& ctx, const std::string& label,
                                        Call call) {
  // The label becomes part of the stage, so a failing "version" call is reported under hook
  // "plugin-metadata" at stage "metadata-version".
  std::string stage = "metadata-" + label;
  // The task owns its callable and stage by value, so it refers to nothing on this stack frame if
  // it is still running once the wait is over.
  auto answer = run_bounded<MetadataResult<T>>(ctx, [call = std::move(call), stage]() mutable {
    MetadataResult<T> r;
    // A throw is turned into an error inside the task, which leaves the empty answer below to mean
    // that the call gave no result under `ctx`.
    try {
      r.value = call();
    } catch (...) {
      r.err = std::make_shared<RuntimeFailure>("plugin-metadata", stage,
                                               panic_cause(std::current_exception()));
    }
    return r;
  });
  if (answer) return std::move(*answer);
  MetadataResult<T> r;
  r.err = std::make_shared<RuntimeFailure>("plugin-metadata", stage, ctx->Err());
  return r;
}

ErrorPtr install_plugin_bounded(const net::ContextPtr& ctx, const std::string& name,
                                const PluginPtr& plugin,
                                const std::shared_ptr<StagingRegistrar>& reg) {
  // `plugin` and `reg` are captured as shared pointers, so both outlive the caller if the install
  // call runs on after its limit.
  auto answer = run_bounded<ErrorPtr>(ctx, [plugin, reg, name]() -> ErrorPtr {
    try {
      ErrorPtr err = plugin->install(*reg);
      if (!err) return nullptr;
      auto guarded = net::guard_cause(err);
      return wrap_error("plugin " + quoted(name) + " install failed: " + guarded->Error(), guarded);
    } catch (...) {
      auto cause = panic_cause(std::current_exception());
      return wrap_error("plugin " + quoted(name) + " install panicked: " + cause->Error(), cause);
    }
  });
  if (answer) return *answer;
  // Without an answer the plugin may still be registering. Freezing makes its later calls do
  // nothing, and the reported cause is the context's own error.
  reg->freeze();
  return std::make_shared<RuntimeFailure>(name, "install", ctx->Err());
}

}  // namespace

struct Installer {
  Runtime& rt;
  std::set<std::string>& seen;
  const std::string& cli_version;

  // Gives null both for a plugin that was installed and for one that was skipped; an error ends
  // the whole installation. Capabilities are read first because they carry the failure policy, so
  // a failure up to that point is returned whatever the plugin would have chosen.
  ErrorPtr install_one(const net::ContextPtr& ctx, const PluginPtr& plugin) {
    if (!plugin) return make_error("platform plugin is nil");
    auto caps = call_metadata_bounded<Capabilities>(ctx, "capabilities",
                                                    [plugin] { return plugin->capabilities(); });
    if (caps.err) return caps.err;
    // Compared as a number because a plugin can return an enum value outside the named ones; 2,
    // for example, is rejected here before `closed` is worked out from it.
    int policy_value = static_cast<int>(caps.value.failure_policy);
    if (policy_value != 0 && policy_value != 1) {
      return make_error("plugin has invalid failure policy " + std::to_string(policy_value));
    }
    bool closed = caps.value.failure_policy == FailurePolicy::kFailClosed;
    // Skipping a plugin also drops its rules, so a restricting plugin that was fail-open could
    // lose its restrictions on a mere failure.
    if (caps.value.restricts && !closed)
      return make_error("restricting platform plugin must be fail-closed");

    PluginDiagnostic diag;
    diag.failure_policy = std::string(failure_policy_text(caps.value.failure_policy));
    // Settles a failure by policy: fail-closed passes the error on, fail-open records the plugin
    // as skipped and lets the next one go ahead. `diag` is held by reference, so the record
    // contains what has been filled in by the time of the call.
    auto skip = [&](const std::string& stage, ErrorPtr err) -> ErrorPtr {
      if (closed) return err;
      diag.status = "skipped";
      diag.failure_stage = stage;
      rt.plugin_diagnostics_.push_back(diag);
      return nullptr;
    };

    auto name =
        call_metadata_bounded<std::string>(ctx, "name", [plugin] { return plugin->name(); });
    if (name.err) {
      if (closed) return name.err;
      log_hook_failure("plugin-metadata", name.err);
      // No name was obtained, so a placeholder stands in the diagnostics. This plugin also never
      // reaches `seen`, and so cannot clash with another.
      diag.name = "<unavailable>";
      diag.status = "skipped";
      diag.failure_stage = "metadata-name";
      rt.plugin_diagnostics_.push_back(diag);
      return nullptr;
    }
    diag.name = name.value;
    auto version =
        call_metadata_bounded<std::string>(ctx, "version", [plugin] { return plugin->version(); });
    if (version.err) {
      if (closed) return version.err;
      log_hook_failure(name.value, version.err);
      diag.status = "skipped";
      diag.failure_stage = "metadata-version";
      rt.plugin_diagnostics_.push_back(diag);
      return nullptr;
    }
    diag.version = version.value;
    diag.restricts = caps.value.restricts;

    // A repeated name fails the installation even for a fail-open plugin, as this return does not
    // go through `skip`.
    if (seen.count(name.value)) {
      return make_error("platform plugin name " + quoted(name.value) +
                        " is registered more than once");
    }
    // Entered before the checks below, so a plugin skipped by them still holds its name: if the
    // first "audit" is skipped for its version, a second "audit" is still a duplicate.
    seen.insert(name.value);
    if (!valid_extension_name(name.value)) {
      return skip("validation-name",
                  make_error("invalid platform plugin name " + quoted(name.value)));
    }
    if (auto [v, err] = parse_semantic_version(version.value); err) {
      return skip("validation-version",
                  wrap_error("plugin " + quoted(name.value) + " has invalid version " +
                                 quoted(version.value) + ": " + err->Error(),
                             err));
    }
    if (auto err = check_cli_version(caps.value.required_cli_version, cli_version)) {
      return skip(
          "compatibility",
          wrap_error("plugin " + quoted(name.value) + " is incompatible: " + err->Error(), err));
    }

    auto reg = std::make_shared<StagingRegistrar>(name.value, caps.value.failure_policy);
    ErrorPtr err = install_plugin_bounded(ctx, name.value, plugin, reg);
    // Needed on the answered path too: a plugin may have kept the registrar or started a thread
    // that uses it, and the lists are read without the lock from here on.
    reg->freeze();
    if (!err) {
      // The checks run from registration errors to declaration to conflict, and the first that
      // fails gives the error. The declaration must match both ways: declaring `restricts` without
      // a rule is refused, and so is a rule without the declaration.
      bool has_rules = !reg->rules_.empty();
      if (!reg->errs_.empty()) {
        auto joined = net::join_errors(reg->errs_);
        err = wrap_error(
            "plugin " + quoted(name.value) + " registration is invalid: " + joined->Error(),
            joined);
      } else if (caps.value.restricts != has_rules) {
        err = make_error("plugin " + quoted(name.value) +
                         " restricts declaration does not match Install");
      } else if (has_rules && !rt.restrictor_.empty()) {
        // Reached only with `restricts` declared, hence fail-closed, so a second restricting
        // plugin ends the installation. One plugin may still register several rules.
        err = make_error("plugins " + quoted(rt.restrictor_) + " and " + quoted(name.value) +
                         " both register Restrict");
      }
    }
    // Nothing has been added to the Runtime's hooks or rules yet, so a skip here needs no undoing.
    if (err) return skip("install", err);

    if (!reg->rules_.empty()) rt.restrictor_ = name.value;
    // Copies the entries instead of moving them, because active_plugin_diagnostic reads the same
    // staged lists afterwards.
    auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(rt.observers_, reg->observers_);
    append(rt.wrappers_, reg->wrappers_);
    append(rt.lifecycles_, reg->lifecycles_);
    append(rt.rules_, reg->rules_);
    rt.plugin_diagnostics_.push_back(active_plugin_diagnostic(
        name.value, version.value, caps.value.restricts, caps.value.failure_policy, *reg));
    return nullptr;
  }
};

std::pair<std::shared_ptr<Runtime>, ErrorPtr> Runtime::install_plugins_with_timeout(
    const std::string& cli_version, const std::vector<PluginPtr>& plugins,
    std::chrono::milliseconds per_plugin) {
  auto rt = std::make_shared<Runtime>();
  std::set<std::string> seen;
  Installer installer{*rt, seen, cli_version};
  for (const auto& plugin : plugins) {
    // Each plugin gets a new context, so one that uses up its time takes none from the next.
    auto [ctx, cancel] = net::Context::WithTimeout(net::Context::Background(), per_plugin);
    ErrorPtr err = installer.install_one(ctx, plugin);
    cancel();
    // The partly filled Runtime is given up: callers get either a complete one or an error, never
    // both.
    if (err) return {nullptr, err};
  }
  return {rt, nullptr};
}

std::pair<std::shared_ptr<Runtime>, ErrorPtr> Runtime::install(const std::string& cli_version) {
  return install_plugins_with_timeout(cli_version, registered_plugins(), std::chrono::seconds(2));
}

}  // namespace vossel::extension::runtime
