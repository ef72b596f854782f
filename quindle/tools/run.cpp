// quindle-run: compiles a file, starts it on a fresh runtime and prints its result.
//
// Usage: quindle-run [--lenient] [--limit NAME=VALUE]... [--metrics] FILE
// Output: the root value's string conversion and a newline on standard output (exit 0), or
// the engine error text on standard error (exit 1). The run is driven as the async driver
// drives it: a root promise (an async root, or a script ending in a promise) prints its
// settled value, and a rejected one fails with the rejection as its error. A run that stops at a
// host call prints a line naming the capability on standard error (exit 1). With --metrics, the
// run's metrics follow on standard output, one NAME=VALUE line per counter in report order,
// whatever the run's end. Usage and file errors print one line on standard error (exit 2).
//
// The run is granted the console capabilities ("console.log", "console.warn",
// "console.error") and no other: a console call is the one host call a plain script can make,
// and it stops the run. Limit names are the five runtime limits; every limit left out keeps
// its default.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/engine_error.hpp"
#include "builtins/dispatch.hpp"
#include "compiler/compile.hpp"
#include "runtime/runtime.hpp"
#include "vm/allocation_failure.hpp"
#include "vm/conversions.hpp"
#include "vm/interpreter.hpp"

namespace {

using namespace quindle;

enum ExitCode : int { kExitCompleted = 0, kExitFailed = 1, kExitUsage = 2 };

constexpr std::string_view kUsage =
    "usage: quindle-run [--lenient] [--limit NAME=VALUE]... [--metrics] FILE";
constexpr std::string_view kToolName = "quindle-run: ";
constexpr std::string_view kUnknownLimit = "unknown limit ";
constexpr std::string_view kBadLimitValue = "limit value is not an unsigned 64-bit integer: ";
constexpr std::string_view kBadLimitArgument = "--limit takes NAME=VALUE, got ";
constexpr std::string_view kCannotRead = "cannot read ";
constexpr std::string_view kStoppedAtHostCall = "run stopped at a call of host capability ";
constexpr std::string_view kConsoleCapabilities[] = {"console.log", "console.warn",
                                                     "console.error"};

struct LimitField {
  std::string_view name;
  std::uint64_t runtime::RuntimeLimits::*field;
};
constexpr LimitField kLimitFields[] = {
    {"instruction_budget", &runtime::RuntimeLimits::instruction_budget},
    {"heap_limit_bytes", &runtime::RuntimeLimits::heap_limit_bytes},
    {"allocation_budget", &runtime::RuntimeLimits::allocation_budget},
    {"call_depth_limit", &runtime::RuntimeLimits::call_depth_limit},
    {"max_outstanding_host_calls", &runtime::RuntimeLimits::max_outstanding_host_calls},
};

struct Options {
  bool lenient = false;
  bool metrics = false;
  runtime::RuntimeLimits limits;
  const char* path = nullptr;
};

int usage_error(std::string_view detail) {
  std::cerr << kToolName << detail << "\n" << kUsage << "\n";
  return kExitUsage;
}

// Applies one NAME=VALUE; an error text, or empty on success.
std::string apply_limit(std::string_view argument, runtime::RuntimeLimits& limits) {
  auto equals = argument.find('=');
  if (equals == std::string_view::npos)
    return std::string(kBadLimitArgument) + std::string(argument);
  std::string_view name = argument.substr(0, equals);
  std::string_view text = argument.substr(equals + 1);
  for (const LimitField& limit : kLimitFields) {
    if (limit.name != name) continue;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::string(kBadLimitValue) + std::string(text);
    }
    limits.*limit.field = value;
    return {};
  }
  return std::string(kUnknownLimit) + std::string(name);
}

// Parses the command line; the exit code of a usage error, or -1 to go on.
int parse_arguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--lenient") {
      options.lenient = true;
    } else if (arg == "--metrics") {
      options.metrics = true;
    } else if (arg == "--limit" || arg.starts_with("--limit=")) {
      std::string_view value;
      if (arg == "--limit") {
        if (i + 1 >= argc) return usage_error("--limit needs NAME=VALUE");
        value = argv[++i];
      } else {
        value = arg.substr(std::string_view("--limit=").size());
      }
      std::string error = apply_limit(value, options.limits);
      if (!error.empty()) return usage_error(error);
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error("unknown option " + std::string(arg));
    } else if (options.path != nullptr) {
      return usage_error("only one FILE may be given");
    } else {
      options.path = argv[i];
    }
  }
  if (options.path == nullptr) return usage_error("no FILE given");
  return -1;
}

void print_metrics(const runtime::Runtime& runtime) {
  runtime::RuntimeMetrics metrics = runtime::collect_runtime_metrics(runtime);
  std::string out;
#define QUINDLE_PRINT_COUNTER(name) out += #name "=" + std::to_string(metrics.name) + "\n";
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_PRINT_COUNTER)
#undef QUINDLE_PRINT_COUNTER
  out += "collection_call_sites=" + std::to_string(metrics.collection_call_sites.size()) + "\n";
  for (const auto& site : metrics.collection_call_sites) {
    out += "collection_call_site=" + site.function_name.value_or("") + "@" +
           std::to_string(site.instruction_offset) + " [" + std::to_string(site.span.start) + ".." +
           std::to_string(site.span.end) + "] map_get_calls=" + std::to_string(site.map_get_calls) +
           " map_set_calls=" + std::to_string(site.map_set_calls) +
           " set_add_calls=" + std::to_string(site.set_add_calls) +
           " set_has_calls=" + std::to_string(site.set_has_calls) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int report_error(const base::EngineError& error) {
  std::cerr << base::format_engine_error(error) << "\n";
  return kExitFailed;
}

// Runs the compiled program; prints its result or its failure and, when asked, the metrics of
// the runtime that ran it (the stopped runtime when a host call stopped it).
int run_program(bytecode::ProgramRef program, const Options& options) {
  vm::StartOptions start;
  start.limits = options.limits;
  for (std::string_view name : kConsoleCapabilities) start.capabilities.emplace_back(name);
  auto instantiated = vm::instantiate_runtime(std::move(program), start);
  if (!instantiated) return report_error(instantiated.error());
  runtime::Runtime runtime = std::move(instantiated).value();
  runtime.profiling_enabled = options.metrics;

  auto outcome = vm::start_program_execution(runtime);
  const runtime::Runtime* measured = &runtime;
  int code = kExitCompleted;
  if (!outcome) {
    code = report_error(outcome.error());
  } else if (auto* suspended = std::get_if<vm::SuspendedOutcome>(&outcome.value())) {
    std::cerr << kToolName << kStoppedAtHostCall << suspended->execution->capability << "\n";
    measured = &suspended->execution->runtime;
    code = kExitFailed;
  } else {
    const auto& completed = std::get<vm::CompletedOutcome>(outcome.value());
    // The result's text is made outside the run: memory refused for it ends as in the run.
    auto text = vm::ending_failed_allocation(
        &runtime, [&] { return vm::coerce_to_string(runtime, completed.root_result); });
    if (!text) {
      code = report_error(text.error());
    } else {
      std::fwrite(text->data(), 1, text->size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (options.metrics) print_metrics(*measured);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  quindle::builtins::install_builtins();
  Options options;
  if (int code = parse_arguments(argc, argv, options); code >= 0) return code;

  std::ifstream file(options.path, std::ios::binary);
  if (!file) {
    std::cerr << kToolName << kCannotRead << options.path << "\n";
    return kExitUsage;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string source = contents.str();

  auto compiled = compiler::compile_source(source, options.lenient);
  if (!compiled) return report_error(compiled.error());
  auto program = std::make_shared<const bytecode::BytecodeProgram>(std::move(compiled).value());
  return run_program(std::move(program), options);
}
