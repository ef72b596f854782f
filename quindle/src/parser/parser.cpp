// The parser's entry, token handling, error recording and the nesting guard.
#include "parser/parser.hpp"

#include "parser/parser_impl.hpp"

#include <algorithm>

namespace quindle::parser {

// The tree's texts can be views into `source` and the arena, so both must outlive the returned
// result.
ParseResult parse(Arena& arena, std::string_view source, const ParseOptions& options) {
  Parser parser(arena, source, options);
  return parser.run();
}

// Module code is strict from its first token, hence strict_ starts as module_. Members initialise
// in declaration order, so module_ has to be declared ahead of strict_.
Parser::Parser(Arena& arena, std::string_view source, const ParseOptions& options)
    : arena_(arena),
      source_(source),
      options_(options),
      lexer_(arena, source, options.goal == Goal::Module),
      module_(options.goal == Goal::Module),
      strict_(module_) {
  scratch_.reserve(256);
}

ParseResult Parser::run() {
  auto* program = start_node<Program>(NodeKind::Program, 0);
  program->is_module = module_;
  // Every text of the tree is a view into the source or decoded from it, so the
  // source is checked once here and the tree only ever holds well-formed UTF-8.
  uint32_t invalid = first_invalid_utf8(source_);
  // fail() does not leave run(): the advance() below then yields Eof, so the body parses as empty
  // and the result still carries a program node.
  if (invalid != source_.size()) fail("Invalid UTF-8 in source", invalid);
  advance();
  bool strict = strict_;
  // At a script's top level functions behave like `var`, so `var f; function f() {}` is legal
  // there but a redeclaration in a module.
  enter_scope(module_ ? ScopeVar : ScopeVar | ScopeFunctionsAsVar);
  parse_directives_and_body(program->directives, program->body, Tok::Eof, strict);
  // Runs once the whole body is parsed, since an export may precede its declaration, and before
  // the program's scope is closed.
  if (module_) check_local_exports();
  exit_scope();
  program->strict = strict;
  program->span = {0, static_cast<uint32_t>(source_.size())};
  ParseResult result;
  result.program = program;
  result.errors = std::move(errors_);
  result.gave_up = gave_up_;
  return result;
}

// ---- tokens ------------------------------------------------------------------

void Parser::advance() {
  // Saved first, because the scan below overwrites tok_.
  prev_end_ = tok_.end;
  if (gave_up_) {
    tok_.type = Tok::Eof;
    tok_.start = tok_.end = static_cast<uint32_t>(source_.size());
    return;
  }
  lexer_.next(tok_);
  if (!lexer_.problems().empty()) take_lexer_problems();
  // The type test also skips a token that a fatal lexer problem has just turned into Eof, as its
  // legacy_octal flag may still be set.
  if (tok_.legacy_octal && strict_ && (tok_.type == Tok::Number || tok_.type == Tok::String))
    error(tok_.type == Tok::Number ? "Octal literal in strict mode"
                                   : "Octal escape sequences are not allowed in strict mode",
          tok_.type == Tok::Number ? tok_.start : tok_.invalid_escape_at);
}

// Problems are passed on in order; after a fatal one, error() and fail() drop the rest.
void Parser::take_lexer_problems() {
  for (auto& problem : lexer_.problems()) {
    if (problem.fatal) {
      fail(std::move(problem.message), problem.offset);
    } else {
      error(std::move(problem.message), problem.offset);
    }
  }
  lexer_.problems().clear();
}

// Scans into a local token and rewinds, leaving tok_ alone. Problems found on the way are cut off
// again, because advance() will rescan the same text and report them then.
Token Parser::peek() {
  LexerState saved = lexer_.state();
  size_t problems = lexer_.problems().size();
  Token next;
  lexer_.next(next);
  lexer_.problems().resize(problems);
  lexer_.restore(saved);
  return next;
}

// Looks two tokens past tok_: with tok_ at `async` in `async x => x`, the first scan reads `x` and
// the second `=>`.
bool Parser::second_token_is_arrow() {
  LexerState saved = lexer_.state();
  size_t problems = lexer_.problems().size();
  Token next;
  lexer_.next(next);
  lexer_.next(next);
  lexer_.problems().resize(problems);
  lexer_.restore(saved);
  return next.type == Tok::Arrow;
}

bool Parser::eat(Tok type) {
  if (tok_.type != type) return false;
  advance();
  return true;
}

bool Parser::eat_keyword(Keyword kw) {
  if (!at_keyword(kw)) return false;
  advance();
  return true;
}

void Parser::expect(Tok type) {
  if (!eat(type)) unexpected();
}

void Parser::expect_keyword(Keyword kw) {
  if (!eat_keyword(kw)) unexpected();
}

bool Parser::can_insert_semicolon() const {
  return tok_.type == Tok::Eof || tok_.type == Tok::RBrace || tok_.newline_before;
}

// An inserted semicolon consumes nothing, so a closing `}` is left for the caller.
void Parser::consume_semicolon() {
  if (eat(Tok::Semicolon)) return;
  if (!can_insert_semicolon()) unexpected();
}

bool Parser::at_list_end(Tok close) {
  if (tok_.type == close) {
    advance();
    return true;
  }
  // End of input also counts as the list's end, after failing, so that a caller's loop stops.
  if (tok_.type == Tok::Eof) {
    unexpected();
    return true;
  }
  return false;
}

void Parser::error(std::string message, uint32_t offset) {
  if (gave_up_) return;
  errors_.push_back({std::move(message), offset});
}

// Only the first fatal error is recorded, and it stays the last in the list. Parsing unwinds
// without exceptions: the current token becomes Eof, and advance() keeps returning Eof from then
// on.
void Parser::fail(std::string message, uint32_t offset) {
  if (!gave_up_) {
    errors_.push_back({std::move(message), offset});
    gave_up_ = true;
  }
  tok_.type = Tok::Eof;
  // Cleared here because advance() no longer touches the keyword after giving up.
  tok_.keyword = Keyword::None;
  tok_.start = tok_.end = static_cast<uint32_t>(source_.size());
}

void Parser::unexpected() {
  if (gave_up_) return;
  if (tok_.type == Tok::Eof) {
    fail("Unexpected end of input", tok_.start);
  } else {
    std::string text(source_.substr(tok_.start, tok_.end - tok_.start));
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    fail("Unexpected token `" + text + "`", tok_.start);
  }
}

void Parser::refuse_arrow_operand(const Node* operand) {
  if (operand->kind == NodeKind::ArrowFunctionExpression)
    fail("An arrow function cannot be the operand of an operator", operand->span.start);
}

// Settles the await and yield offsets noted while reading what might be arrow parameters. If it
// was an arrow, a noted offset is an error and the saved outer mark returns; otherwise the earlier
// offset is kept for an enclosing candidate, so 12 inside and 5 saved leaves 5. The minimum relies
// on no_offset being larger than any real offset.
void Parser::end_arrow_params(const AwaitMarks& saved, bool arrow, bool is_async) {
  if (arrow && is_async && await_name_at_ != no_offset) {
    error("Cannot use 'await' as identifier inside an async function", await_name_at_);
    await_name_at_ = saved.name;
  } else {
    // The parameters of a plain arrow may still be part of an async arrow's.
    await_name_at_ = std::min(await_name_at_, saved.name);
  }
  if (arrow && await_expression_at_ != no_offset) {
    error("Await expression cannot be a default value", await_expression_at_);
    await_expression_at_ = saved.expression;
  } else {
    await_expression_at_ = std::min(await_expression_at_, saved.expression);
  }
  if (arrow && yield_expression_at_ != no_offset) {
    error("Yield expression cannot be a default value", yield_expression_at_);
    yield_expression_at_ = saved.yield;
  } else {
    yield_expression_at_ = std::min(yield_expression_at_, saved.yield);
  }
}

// ---- nesting -----------------------------------------------------------------

void Parser::too_deep() { fail(std::string(nesting_too_deep_message), tok_.start); }

// Only checks, leaving peak_ unchanged; a sum exactly equal to max_nesting_depth is still
// accepted.
void Parser::chain_levels(uint32_t levels) {
  if (peak_ + levels > max_nesting_depth) too_deep();
}

}  // namespace quindle::parser
