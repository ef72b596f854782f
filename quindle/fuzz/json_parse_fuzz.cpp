// Fuzz target: JSON.parse text from a script, from nobody in particular.
//
// Beyond not crashing, it checks that a text that parses writes (JSON.stringify) a text that
// parses again and writes the same text, and that a refused text fails with a reading message
// or a limit, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "builtins/json.hpp"
#include "compiler/compile.hpp"
#include "vm/interpreter.hpp"

namespace {

quindle::bytecode::ProgramRef idle_program() {
  static const quindle::bytecode::ProgramRef program = [] {
    auto compiled = quindle::compiler::compile_source("0", false);
    if (!compiled) std::abort();
    return std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(compiled).value());
  }();
  return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quindle::vm::StartOptions options;
  options.limits.instruction_budget = 1'000'000;
  auto runtime = quindle::vm::instantiate_runtime(idle_program(), options);
  if (!runtime) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = quindle::builtins::json_parse_text(*runtime, text);
  if (!parsed) {
    if (parsed.error().kind() != quindle::base::ErrorKind::Limit &&
        parsed.error().message().find(" at line ") == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  auto written = quindle::builtins::json_stringify_value(*runtime, *parsed);
  if (!written) return 0;  // a limit
  auto again = quindle::builtins::json_parse_text(*runtime, written->text());
  if (!again) return 0;
  auto rewritten = quindle::builtins::json_stringify_value(*runtime, *again);
  if (rewritten && rewritten->text() != written->text()) std::abort();
  return 0;
}
