// The input of one command line as the router executes it.
//
// The record is the framework's input record (arguments, environment, context, output mode,
// source, writers); the pipeline and the runner use the same type.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/context/context.hpp"

namespace vossel::framework::router {

/// Output mode: 0 normal (the only one the runner sets), 2 suppresses output; every value above
/// 1 sends the command-line layer's own writes nowhere.
using IOMode = unsigned;
inline constexpr IOMode kIOModeNormal = 0;
inline constexpr IOMode kIOModeSilent = 2;

/// Where the command came from.
struct InputSourceMeta {
  std::string Channel;  // "cli" for the command line
  std::string Command;  // the arguments joined by single spaces
  std::string Product;  // the application name
  std::string Version;  // the application version
};

struct RawInput {
  std::vector<std::string> Args;           // after the program name, after rewriting
  std::map<std::string, std::string> Env;  // the runner leaves it empty
  context::ContextPtr Context;             // the router swaps in the command's own
  ::vossel::framework::router::IOMode IOMode = kIOModeNormal;
  InputSourceMeta Source;
  std::ostream* Stdout = nullptr;  // none: standard output
  std::ostream* Stderr = nullptr;  // none: standard error
};

}  // namespace vossel::framework::router
