// Fuzz target: JavaScript source text as `compileProgram` receives it, through the parser (both
// goals), the lowering and the bytecode compiler, and then as a script that runs.
//
// Beyond not crashing or running out of stack (deep nesting, long chains, ill-formed UTF-8 and
// huge literals must end in diagnostics), it checks the parser's contract: every error offset
// and every top-level span lies within the source, and a parse that gave up says so with an
// error.
//
// A program that compiles runs with the call depth and the heap limit raised far above their
// defaults, so that only the engine's own bounds (native nesting, the instruction budget) stand
// between a script and the host's stack and thread. A watchdog reports every run that takes
// over a second: it prints the input's length on standard error, writes the input to
// slow-input-<n>.js in the working directory and cancels the run.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "builtins/dispatch.hpp"
#include "compiler/compile.hpp"
#include "parser/parser.hpp"
#include "vm/interpreter.hpp"

namespace parser = quindle::parser;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlowRun = std::chrono::seconds(1);

// One thread for the process, watching the run in progress.
class RunWatchdog {
 public:
  RunWatchdog() {
    std::thread([this] { watch(); }).detach();
  }

  void begin(std::string_view source, quindle::runtime::CancellationToken token) {
    std::lock_guard lock(mutex_);
    source_.assign(source);
    token_ = std::move(token);
    started_ = Clock::now();
    watching_ = true;
  }
  void end() {
    std::lock_guard lock(mutex_);
    watching_ = false;
    token_.reset();
  }

 private:
  [[noreturn]] void watch() {
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(mutex_);
      if (!watching_ || Clock::now() - started_ < kSlowRun) continue;
      watching_ = false;
      const std::string name = "slow-input-" + std::to_string(++reported_) + ".js";
      std::ofstream(name, std::ios::binary)
          .write(source_.data(), static_cast<std::streamsize>(source_.size()));
      std::fprintf(stderr, "source-text fuzz: a run took over 1 s (%zu bytes), written to %s\n",
                   source_.size(), name.c_str());
      if (token_) token_->store(true);
    }
  }

  std::mutex mutex_;
  std::string source_;
  quindle::runtime::CancellationToken token_;
  Clock::time_point started_;
  bool watching_ = false;
  unsigned reported_ = 0;
};

void run_program(std::string_view source, quindle::bytecode::BytecodeProgram program) {
  static const bool installed = (quindle::builtins::install_builtins(), true);
  (void)installed;
  // Never destroyed: its thread runs until the process ends.
  static RunWatchdog& watchdog = *new RunWatchdog;
  quindle::vm::StartOptions options;
  options.limits.call_depth_limit = 1'000'000;
  options.limits.heap_limit_bytes = std::uint64_t{256} << 20;
  options.limits.allocation_budget = 4'000'000;
  options.cancellation = std::make_shared<std::atomic<bool>>(false);
  watchdog.begin(source, options.cancellation);
  auto runtime = quindle::vm::instantiate_runtime(
      std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(program)), options);
  if (runtime) (void)quindle::vm::start_program_execution(*runtime);
  watchdog.end();
}

void check_parse(std::string_view source, parser::Goal goal) {
  parser::Arena arena;
  parser::ParseOptions options;
  options.goal = goal;
  parser::ParseResult result = parser::parse(arena, source, options);
  if (result.program == nullptr) std::abort();
  if (result.gave_up && result.errors.empty()) std::abort();
  for (const parser::ParseError& error : result.errors)
    if (error.offset > source.size() || error.message.empty()) std::abort();
  if (result.program->span.start != 0 || result.program->span.end != source.size()) std::abort();
  if (result.gave_up) return;
  uint32_t previous_end = 0;
  for (const parser::Node* statement : result.program->body) {
    if (statement->span.start > statement->span.end || statement->span.end > source.size() ||
        statement->span.start < previous_end)
      std::abort();
    previous_end = statement->span.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  check_parse(source, parser::Goal::Script);
  check_parse(source, parser::Goal::Module);
  // Lowering and compiling, in both modes; the result only has to be a program or diagnostics.
  auto compiled = quindle::compiler::compile_source(source, false);
  (void)quindle::compiler::compile_source(source, true);
  if (compiled) run_program(source, std::move(compiled).value());
  return 0;
}
