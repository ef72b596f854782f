// The program's road from start to exit code: build the application, run the command line,
// print what is still unprinted, choose the exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"

namespace vossel::cmd {

/// Runs `args` (after the program name) with the application of `version`; returns the exit
/// code. Never ends the process and never lets an exception escape.
int ExecuteWithVersion(const std::string& version, const std::vector<std::string>& args,
                       std::ostream& out, std::ostream& err);

/// The exit code of a finished run: 0 for success and the first-run sentinel, the code of a
/// status exit error (nothing printed), else `renderError`.
int exitCodeOfRun(const framework::errors::ErrorPtr& run_err, const std::vector<std::string>& args,
                  std::ostream& err);

/// Prints an error that has not been printed yet (an envelope for an explicit format, the
/// product error text, or the framework error text) on `err` and returns the exit code.
int renderError(const framework::errors::ErrorPtr& error, const std::vector<std::string>& args,
                std::ostream& err);

}  // namespace vossel::cmd
