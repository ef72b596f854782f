// Runs one static command under a root that has the program's persistent --profile flag, with
// its output and error streams captured.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cli/command.hpp"
#include "framework/context/context.hpp"

namespace vossel::product::testing {

struct StaticRun {
  framework::errors::ErrorPtr err;
  std::string out;
  std::string err_text;
};

inline StaticRun RunStatic(std::unique_ptr<framework::cli::Command> cmd,
                           std::vector<std::string> args) {
  framework::cli::Command root("vossel");
  root.persistent_flags().add_string("profile", "", "", "Profile");
  root.silence_errors = true;
  root.silence_usage = true;
  root.add_command(std::move(cmd));
  std::ostringstream out, err;
  root.set_out(&out);
  root.set_err(&err);
  root.set_context(framework::context::Context::Background());
  root.set_args(std::move(args));
  StaticRun run;
  run.err = root.execute();
  run.out = out.str();
  run.err_text = err.str();
  return run;
}

}  // namespace vossel::product::testing
