// The front end's entry: the parse (with the single retry from the script goal to the module
// goal), parse diagnostics, and the lowering of the top-level program.
#include "frontend/front_end.hpp"

#include "frontend/lowering.hpp"
#include "parser/parser.hpp"

namespace quindle::frontend {

namespace {

// The parser's text for a top-level `await` in a script; a message equal to it, or containing
// it, asks for the module goal.
bool reports_top_level_await(const parser::ParseResult& parse) {
  for (const parser::ParseError& error : parse.errors) {
    if (error.message.find(parser::await_outside_async_message) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

LowerResult parse_and_lower(std::string_view source, bool lenient_mode) {
  // Both parses allocate into this arena; nothing of the engine tree points into it, and it is
  // released on every way out when it goes out of scope.
  parser::Arena arena;
  parser::ParseOptions options;
  options.goal = parser::Goal::Script;
  options.allow_return_outside_function = lenient_mode;
  // Declarations are checked by the lowering's own rules (its duplicate-declaration diagnostic
  // and its refusal of `var`), so the parser's redeclaration errors would report them twice.
  options.report_redeclarations = false;
  parser::ParseResult parse = parser::parse(arena, source, options);
  if (!parse.gave_up && reports_top_level_await(parse)) {
    options.goal = parser::Goal::Module;
    parser::ParseResult module_parse = parser::parse(arena, source, options);
    if (!module_parse.gave_up) parse = std::move(module_parse);
  }

  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(parse.errors.size());
  for (parser::ParseError& error : parse.errors) {
    diagnostics.push_back(
        Diagnostic{DiagnosticKind::Parse, std::move(error.message), std::nullopt});
  }
  if (parse.gave_up) return LowerResult(std::move(diagnostics));

  LoweringContext ctx;
  ctx.scopes.emplace_back();
  ctx.source = source;
  ctx.lenient_mode = lenient_mode;
  declare_hoisted_names(ctx, parse.program->body);
  std::vector<Stmt> statements = lower_top_level_statements(ctx, parse.program);

  for (Diagnostic& d : ctx.diagnostics) diagnostics.push_back(std::move(d));
  if (!diagnostics.empty()) return LowerResult(std::move(diagnostics));
  return LowerResult(LoweredProgram{std::move(statements), span_of(parse.program)});
}

LowerResult parse_and_lower_strict(std::string_view source) {
  return parse_and_lower(source, false);
}

}  // namespace quindle::frontend
