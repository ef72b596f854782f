// The runtime over the command-line layer's real command tree, and the runner's lifecycle hooks.
#include <gtest/gtest.h>

#include <sstream>

#include "extension/runtime/cli_binding.hpp"
#include "extension/runtime/extension_command.hpp"
#include "fakes.hpp"
#include "framework/cli/command.hpp"

namespace vossel::extension {
namespace {

using framework::cli::Command;
using testing::make_plugin;

// A root that prints nothing of its own and writes into memory.
struct QuietRoot {
  // The constructor body runs after all members exist, so root can take the addresses of streams
  // declared after it. With errors and usage silenced, the tests judge a failure by what execute
  // returns.
  QuietRoot() {
    root.silence_errors = true;
    root.silence_usage = true;
    root.set_out(&out);
    root.set_err(&err);
  }
  Command root{"vossel"};
  std::ostringstream out, err;
};

TEST(CliBindingTest, EveryCommandOfARealTreeRunsInsideTheHooks) {
  QuietRoot q;
  Command& root = q.root;
  auto* group = root.add_command(std::make_unique<Command>("workitem"));
  auto* create = group->add_command(std::make_unique<Command>("create"));
  // This annotation is what Selector::ByWrite matches and what the observer reads back as the
  // command's risk.
  create->annotations["risk_level"] = "write";
  std::vector<std::string> ran;
  create->run = [&](Command& c, const std::vector<std::string>& args) {
    ran.push_back(c.command_path() + (args.empty() ? "" : " " + args[0]));
    return ErrorPtr();
  };
  auto* admin = root.add_command(std::make_unique<Command>("admin"));
  admin->add_command(std::make_unique<Command>("purge"))->run =
      [&](Command&, const std::vector<std::string>&) {
        ran.push_back("purge");
        return ErrorPtr();
      };
  std::vector<std::string> seen;
  auto plugin = make_plugin("acme", FailurePolicy::kFailClosed, [&](Registrar& r) {
    r.observe(When::kBefore, "audit", Selector::ByWrite(),
              [&](const ContextPtr&, const Invocation& inv) {
                seen.push_back(inv.cmd().path() + " " + inv.cmd().risk()->str());
              });
    Rule rule;
    rule.name = "no-admin";
    rule.deny = {"admin/**"};
    r.restrict(&rule);
    return ErrorPtr();
  });
  // Replaces the whole function set by make_plugin, so the failure policy has to be given again.
  // restricts is declared because the install function calls restrict.
  plugin->caps_fn = [] {
    Capabilities c;
    c.failure_policy = FailurePolicy::kFailClosed;
    c.restricts = true;
    return c;
  };
  auto [rt, install_err] = testing::install({plugin});
  ASSERT_EQ(install_err, nullptr);
  runtime::apply_to_cli_tree(rt, root);
  // Applying the runtime twice must not wrap twice. Otherwise the observer would run two times for
  // one command, and seen would hold two entries.
  runtime::apply_to_cli_tree(rt, root);
  // The rule denies the group's only child, and the group itself ends up hidden.
  EXPECT_TRUE(admin->hidden);
  EXPECT_EQ(create->annotations[runtime::kWrappedAnnotation], "1");

  root.set_args({"workitem", "create", "x"});
  EXPECT_EQ(root.execute(), nullptr);
  EXPECT_EQ(ran, std::vector<std::string>{"vossel workitem create x"});
  EXPECT_EQ(seen, std::vector<std::string>{"workitem/create write"});

  root.set_args({"admin", "purge"});
  auto denied = net::safe_as<CommandDeniedError>(root.execute());
  ASSERT_NE(denied, nullptr);
  EXPECT_EQ(denied->path, "admin/purge");
  // Still 1 from the first command: the denied action was never entered, and the denial came back
  // as the result of execute.
  EXPECT_EQ(ran.size(), 1u);
}

TEST(CliBindingTest, ShutdownHookCombinesWithTheRunsError) {
  auto shutdown_fails = make_plugin("acme", FailurePolicy::kFailClosed, [](Registrar& r) {
    r.on(LifecycleEvent::kShutdown, "flush",
         [](const ContextPtr&, LifecycleContext&) { return net::make_error("flush failed"); });
    return ErrorPtr();
  });
  auto [rt, err] = testing::install({shutdown_fails});
  ASSERT_EQ(err, nullptr);
  auto sentinel = net::make_error("first-run setup complete");
  auto hook = runtime::shutdown_lifecycle_hook(rt, sentinel);
  // Created after the install and clearing earlier lines, so the count of one below covers only
  // what the hook itself reports.
  testing::NoticeCapture notices;
  auto run_error = net::make_error("command failed");
  // The command's own error wins and is returned unchanged. The shutdown failure would be lost
  // that way, so it goes out as a notice.
  EXPECT_EQ(hook(nullptr, run_error), run_error);
  ASSERT_EQ(notices.taken().size(), 1u);
  EXPECT_EQ(notices.taken()[0],
            "[vossel] shutdown hook failed after command error: CLI extension hook \"acme.flush\" "
            "failed during "
            "lifecycle\n");
  auto after_success = hook(nullptr, nullptr);
  ASSERT_NE(after_success, nullptr);
  EXPECT_EQ(after_success->Error(), "CLI extension hook \"acme.flush\" failed during lifecycle");
  // The sentinel marks an ending that isn't a real failure, so the hook treats it like success:
  // the shutdown error takes its place instead of being reduced to a notice.
  auto after_sentinel = hook(nullptr, sentinel);
  ASSERT_NE(after_sentinel, nullptr);
  EXPECT_NE(after_sentinel, sentinel);
  // Without a runtime the startup hook can still be called, and it reports no error.
  EXPECT_EQ(runtime::startup_lifecycle_hook(nullptr)(nullptr), nullptr);
}

TEST(CliBindingTest, ExtensionCommandRunsWrappedAndPrintsToTheCommandsWriter) {
  QuietRoot q;
  Command& root = q.root;
  std::ostringstream& out = q.out;
  runtime::ExtensionCommandData data;
  data.transports = {{"built-in", "active", ""}};
  auto* ext = root.add_command(runtime::new_extension_command(data));
  EXPECT_EQ(ext->short_help, "Inspect compiled CLI extensions");
  // The parent only groups its subcommands and has no action of its own.
  EXPECT_FALSE(ext->run);
  std::vector<std::string> names;
  for (Command* c : ext->children()) {
    names.push_back(c->name());
    EXPECT_EQ(c->annotations["command_source"], "static");
    EXPECT_EQ(c->annotations["risk_level"], "read");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"doctor", "credentials", "transport", "plugins",
                                             "policy", "discovery"}));

  int observed = 0;
  auto plugin = make_plugin("acme", FailurePolicy::kFailOpen, [&](Registrar& r) {
    // Runs after the command and matches by domain, so one increment proves that the extension
    // command itself passes through the wrapped path.
    r.observe(When::kAfter, "count", Selector::ByDomain("extension"),
              [&](const ContextPtr&, const Invocation&) { ++observed; });
    return ErrorPtr();
  });
  auto [rt, install_err] = testing::install({plugin});
  ASSERT_EQ(install_err, nullptr);
  runtime::apply_to_cli_tree(rt, root);
  // The surplus arguments are ignored: the output is the same single line as without them. It
  // arrives in the root's stream, although a grandchild prints it.
  root.set_args({"extension", "transport", "extra", "args"});
  EXPECT_EQ(root.execute(), nullptr);
  EXPECT_EQ(out.str(), "transport: built-in status=active\n");
  EXPECT_EQ(observed, 1);
}

}  // namespace
}  // namespace vossel::extension
