// Fuzz target: JavaScript source text as `compileProgram` receives it, through the parser (both
// goals), the lowering and the bytecode compiler.
//
// Beyond not crashing or running out of stack (deep nesting, long chains, ill-formed UTF-8 and
// huge literals must end in diagnostics), it checks the parser's contract: every error offset
// and every top-level span lies within the source, and a parse that gave up says so with an
// error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/compile.hpp"
#include "parser/parser.hpp"

namespace parser = quindle::parser;

namespace {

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
  (void)quindle::compiler::compile_source(source, false);
  (void)quindle::compiler::compile_source(source, true);
  return 0;
}
