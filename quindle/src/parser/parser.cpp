// Placeholder entry until the recursive-descent parser lands: an empty Program.
#include "parser/parser.hpp"

namespace quindle::parser {

ParseResult parse(Arena& arena, std::string_view source, const ParseOptions& options) {
  ParseResult result;
  auto* program = arena.make<Program>();
  program->kind = NodeKind::Program;
  program->span = {0, static_cast<uint32_t>(source.size())};
  program->is_module = options.goal == Goal::Module;
  program->strict = program->is_module;
  result.program = program;
  result.errors.push_back({"parser not implemented yet", 0});
  result.gave_up = true;
  return result;
}

}  // namespace quindle::parser
