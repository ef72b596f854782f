// The entry's last word on an error: what it prints, where, and the exit code.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/execute.hpp"
#include "framework/errors/cli_error.hpp"
#include "product/app/app.hpp"
#include "product/errors/errors.hpp"
#include "runtime/cliapp/run_errors.hpp"

namespace {

namespace fe = vossel::framework::errors;
namespace pe = vossel::product::errors;
namespace cliapp = vossel::runtime::cliapp;
using Args = std::vector<std::string>;

// The exit code and the printed form depend on both the error and the arguments. The same token
// error exits 2 as plain text but 1 as an envelope, so a change to how the format is detected also
// changes exit codes.
TEST(Entry, ExitCodesAndPrintedTexts) {
  struct Row {
    const char* name;
    fe::ErrorPtr err;
    Args args;
    int exit_code;
    std::string printed;  // on standard error; "{" marks an envelope
  };
  // The blanks around the message are there on purpose: the printed text is trimmed, and the
  // suggestion follows after an empty line.
  auto token = pe::NewServerError("TOKEN_EXCHANGE_FAILED", " token endpoint failed ")
                   ->WithSuggestion("retry later");
  auto config = fe::New(fe::CategoryConfig, "CONFIG_INVALID", "router is not built");
  auto internal = fe::New(fe::CategoryInternal, "INTERNAL", "  ");
  // An envelope needs a product error and a known format before the terminator; with xml, or a
  // lone -o, the text form is used. The framework error prints text even with -o json. Where a
  // product error wraps the config error, text gives the product error's 1, while the envelope
  // gives 4, the code the config error has by itself.
  const Row rows[] = {
      {"success", nullptr, {}, 0, ""},
      {"first-run sentinel", fe::Wrap("w", vossel::product::app::ErrFirstRunComplete()), {}, 0, ""},
      {"status exit", std::make_shared<vossel::product::app::StatusExitError>(2), {}, 2, ""},
      {"other success sentinel", cliapp::SuccessfulExit(fe::Plain("x")), {}, 0, ""},
      {"already rendered", std::make_shared<cliapp::AlreadyRenderedError>(token), {}, 1, ""},
      {"product error as text",
       token,
       {"auth", "login"},
       2,
       "token endpoint failed\n\nretry later\n"},
      {"product error with explicit format", token, {"auth", "login", "--format", "json"}, 1, "{"},
      {"format only after terminator",
       token,
       {"--", "--format", "json"},
       2,
       "token endpoint failed\n\nretry later\n"},
      {"format the renderer does not know",
       token,
       {"-o", "xml"},
       2,
       "token endpoint failed\n\nretry later\n"},
      {"format as the last word", token, {"-o"}, 2, "token endpoint failed\n\nretry later\n"},
      {"framework error", config, {"-o", "json"}, 4, "router is not built\n"},
      {"blank framework message", internal, {}, 5, "unexpected error\n"},
      {"plain error", fe::Plain("boom"), {}, 1, "boom\n"},
      {"product error over a framework error, as text",
       pe::NewClientError("C", "m")->WithCause(config),
       {},
       1,
       "m\n"},
      {"product error over a framework error, as envelope",
       pe::NewClientError("C", "m")->WithCause(config),
       {"-o=ndjson"},
       4,
       "{"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream err;
    EXPECT_EQ(vossel::cmd::exitCodeOfRun(row.err, row.args, err), row.exit_code);
    // An envelope is checked only by its ends: it must start with a brace and finish with a line
    // feed. Other rows compare the whole text, so an empty string there means that nothing may be
    // printed.
    if (row.printed == "{") {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(err.str().rfind("{", 0), 0u) << err.str();
      EXPECT_EQ(err.str().back(), '\n');
    } else {
      EXPECT_EQ(err.str(), row.printed);
    }
  }
}

}  // namespace
