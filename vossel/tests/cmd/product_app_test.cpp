// The product application: its name, version and tree, and lifecycle handlers whose failures,
// exceptions and overruns end up as the run's error and exit code.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cmd/execute.hpp"
#include "framework/context/context.hpp"
#include "product/app/app.hpp"

namespace {

namespace app = vossel::product::app;
namespace fe = vossel::framework::errors;
using fe::ErrorPtr;
using vossel::framework::context::Context;
using namespace std::chrono_literals;

// The exit code comes with both streams, because the rows check where a text is printed as well as
// what it says.
struct AppRun {
  int exit_code;
  std::string out, err;
};

// The streams are declared before the application, which is given their addresses, so they are
// destroyed after it. A new application is built for each call, so nothing registered for one row
// is present in the next.
AppRun run_with(std::vector<app::LifecycleHandler> handlers, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  app::AppOptions options;
  options.Stdout = &out;
  options.Stderr = &err;
  options.Handlers = std::move(handlers);
  // Both limits are short so that the row with the overrunning handler ends after about 50 ms. The
  // other handlers return at once and stay well below that.
  options.HandlerLimit = 50ms;
  options.ShutdownLimit = 50ms;
  auto made = app::NewCLIApp("1.2.3", {}, options);
  EXPECT_TRUE(made);
  // A fatal assertion cannot be used in a function that returns a value, so a failed build returns
  // -1, an exit code that no row expects.
  if (!made) return {-1, "", ""};
  ErrorPtr run_err = (*made)->Execute(Context::Background(), args);
  // The final error is printed to the same stream the application used for its own messages, so
  // err holds both in the order they were written.
  int code = vossel::cmd::exitCodeOfRun(run_err, args, err);
  return {code, out.str(), err.str()};
}

// The handler is called for both phases but runs its body only in the chosen one and reports
// success in the other. A row can thus fail startup or shutdown alone.
app::LifecycleHandler on(app::LifecycleEvent when, std::string name,
                         std::function<ErrorPtr()> body) {
  return {std::move(name),
          [when, body](const app::ContextPtr&, app::LifecycleEvent event,
                       const ErrorPtr&) -> ErrorPtr { return event == when ? body() : nullptr; }};
}

// The tree is inspected first and the version is run afterwards on the same application, which
// shows that the registry is already filled before any command is executed.
TEST(ProductApp, NameVersionAndTree) {
  std::ostringstream out, err;
  app::AppOptions options;
  options.Stdout = &out;
  options.Stderr = &err;
  auto made = app::NewCLIApp("1.2.3", {}, options);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->config().AppName, "vossel");
  auto registry = (*made)->manager()->Current();
  ASSERT_TRUE(registry);
  // The tree has a version of its own, separate from the 1.2.3 given to the application, which is
  // what --version prints below.
  EXPECT_EQ(registry->tree()->Version, "vossel-local-v1");
  for (const char* path :
       {"ai-handoff.availability", "ai-handoff.create-link", "preference.handoff.auto",
        "preference.handoff.ask", "preference.handoff.off"}) {
    const auto* node = registry->Lookup(path);
    // The node is asserted because the next lines dereference it; the path is added so that a
    // failure tells which of the entries is absent.
    ASSERT_TRUE(node) << path;
    EXPECT_EQ(node->Tag("executor_kind"), "cliapi");
    EXPECT_EQ(node->Meta.Source, "static");
    // Only the availability query counts as read; creating a link and the preference settings are
    // marked write.
    EXPECT_EQ(node->Meta.Risk, std::string(path) == "ai-handoff.availability" ? "read" : "write");
  }
  EXPECT_FALSE((*made)->Execute(Context::Background(), {"--version"}));
  EXPECT_EQ(out.str(), "1.2.3\n");
}

TEST(ProductApp, LifecycleFailuresSetTheExitCode) {
  // The overrunning handler copies this pointer, so the flag stays valid for as long as that
  // handler polls it, even after its application is gone.
  auto release = std::make_shared<std::atomic<bool>>(false);
  struct Row {
    const char* name;
    std::vector<app::LifecycleHandler> handlers;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The three kinds of startup failure print this same line. The cause, such as the thrown boom,
  // is not shown to the user.
  const std::string failed = "CLI extension hook \"guard\" failed during lifecycle\n";
  // Standard output shows how far each run got. A startup failure leaves it empty because the
  // command never ran, while a shutdown failure comes after 1.2.3 was printed and still turns exit
  // code 0 into 1. If the command had already failed, its own error stays the result and the
  // shutdown failure is only an extra line before it.
  const Row rows[] = {
      {"startup handler fails: the command does not run",
       {on(app::LifecycleEvent::Startup, "guard", [] { return fe::Plain("no"); })},
       {"version"},
       1,
       "",
       failed},
      {"startup handler throws",
       {on(app::LifecycleEvent::Startup, "guard",
           []() -> ErrorPtr { throw std::runtime_error("boom"); })},
       {"version"},
       1,
       "",
       failed},
      {"startup handler overruns its limit",
       {on(app::LifecycleEvent::Startup, "guard",
           [release]() -> ErrorPtr {
             while (!*release) std::this_thread::sleep_for(1ms);
             return nullptr;
           })},
       {"version"},
       1,
       "",
       failed},
      {"shutdown failure after success becomes the error",
       {on(app::LifecycleEvent::Shutdown, "guard", [] { return fe::Plain("no"); })},
       {"version"},
       1,
       "1.2.3\n",
       failed},
      {"shutdown failure after a failed command is reported, the command's error stays",
       {on(app::LifecycleEvent::Shutdown, "guard", [] { return fe::Plain("no"); })},
       {"nope"},
       1,
       "",
       "[vossel] shutdown hook failed after command error: CLI extension hook \"guard\" failed "
       "during lifecycle\nunknown command \"nope\" for \"vossel\"\n"},
      {"handlers that succeed",
       {on(app::LifecycleEvent::Startup, "guard", [] { return nullptr; })},
       {"version"},
       0,
       "1.2.3\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppRun run = run_with(row.handlers, row.args);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
  *release = true;
}

}  // namespace
