// The input record of one command line as the pipeline sees it: the router's input record.
#pragma once

#include "framework/router/input.hpp"

namespace vossel::framework::adapter {

using router::InputSourceMeta;
using router::IOMode;
using router::RawInput;

/// The channel of commands given on the command line.
inline constexpr const char* kChannelCLI = "cli";

}  // namespace vossel::framework::adapter
