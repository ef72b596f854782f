// Statements, declarations, directive prologues, and module import and export.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

namespace {

bool is_string_literal(const Node* node) {
  return node->kind == NodeKind::Literal &&
         node->as<Literal>()->literal_kind == LiteralKind::String;
}

// True when a string literal's source holds a legacy octal escape (`\1`, `\08`) or `\8`/`\9`.
bool has_legacy_octal_escape(std::string_view raw) {
  for (size_t i = 0; i + 1 < raw.size(); ++i) {
    if (raw[i] != '\\') continue;
    char c = raw[i + 1];
    if (c >= '1' && c <= '9') return true;
    // A lone `\0` is a legal escape; it counts as octal when another digit follows, as in `\08`.
    if (c == '0' && i + 2 < raw.size() && raw[i + 2] >= '0' && raw[i + 2] <= '9') return true;
    // Steps over the escaped character, so in `\\1` the second backslash does not start an escape
    // and the 1 is plain text.
    ++i;
  }
  return false;
}

}  // namespace

// Directive prologue, then statements, up to `close` (eaten).
void Parser::parse_directives_and_body(NodeList& directives, NodeList& body, Tok close,
                                       bool& strict) {
  // Directives and body use the same mark one after the other: the directives are taken off the
  // stack when the prologue ends, and the body then collects from the same place.
  size_t mark = scratch_.size();
  bool prologue = true;
  // A directive before "use strict" with an octal escape becomes an error once strict.
  const Literal* octal_directive = nullptr;
  while (!(close == Tok::Eof ? at(Tok::Eof) : at_list_end(close))) {
    // A directive has to begin with a string token, so another token ends the prologue before its
    // statement is parsed.
    if (prologue && !at(Tok::String)) {
      directives = take_list(mark);
      prologue = false;
    }
    Node* statement = parse_statement(StatementPosition::List);
    if (prologue) {
      // A statement such as `"a".length` begins with a string but is not a bare literal, so it is
      // no directive.
      if (statement->kind == NodeKind::ExpressionStatement &&
          is_string_literal(statement->as<ExpressionStatement>()->expression)) {
        auto* expression = statement->as<ExpressionStatement>();
        auto* literal = expression->expression->as<Literal>();
        // Cuts the quotes from the source text, which is compared without decoding escapes. `"use
        // strict"` is 12 characters raw and 10 after the cut; a spelling with an escape in it does
        // not match.
        expression->directive = literal->raw.substr(1, literal->raw.size() - 2);
        if (expression->directive == "use strict") {
          if (!strict_ && octal_directive != nullptr)
            error("Octal escape sequences are not allowed in strict mode",
                  octal_directive->span.start);
          // `strict_` changes the parser from here on, while `strict` tells the caller that this
          // body has its own directive. The latter is not set to false here, so the caller has to
          // initialize it.
          strict_ = true;
          strict = true;
          // The token after the directive was read before strictness began.
          if (tok_.legacy_octal && (tok_.type == Tok::Number || tok_.type == Tok::String))
            error(tok_.type == Tok::Number
                      ? "Octal literal in strict mode"
                      : "Octal escape sequences are not allowed in strict mode",
                  tok_.start);
        } else if (octal_directive == nullptr && has_legacy_octal_escape(literal->raw)) {
          // The first such directive is remembered, for a single error if "use strict" follows
          // later.
          octal_directive = literal;
        }
      } else {
        // The first statement that is not a directive ends the prologue.
        directives = take_list(mark);
        prologue = false;
        scratch_.push_back(statement);
        continue;
      }
    }
    scratch_.push_back(statement);
  }
  // Reached with `prologue` still set when the code is empty or holds nothing but directives; the
  // body is then empty.
  if (prologue) {
    directives = take_list(mark);
  }
  body = take_list(mark);
}

Node* Parser::parse_statement(StatementPosition position) {
  // Counts one level for each nested statement. The import and export parsers compare `depth_`
  // with 1 to tell whether they stand at the top level.
  Depth depth(*this);
  return parse_statement_inner(position);
}

void Parser::check_declaration_position(StatementPosition position, bool plain_function,
                                        uint32_t start) {
  if (position == StatementPosition::List) return;
  bool sloppy_function_allowed =
      position == StatementPosition::IfBranch || position == StatementPosition::LabelInList;
  // Sloppy code may write `if (x) function f() {}` or, in a statement list, `a: function f() {}`.
  // The caller sets `plain_function` to false for async functions and generators, which get no
  // such exception.
  if (plain_function && sloppy_function_allowed) {
    if (strict_)
      error("In strict mode code, functions can only be declared at top level or inside a block",
            start);
    return;
  }
  error(plain_function ? "Function declaration cannot appear in a single-statement context"
                       : "Lexical declaration cannot appear in a single-statement context",
        start);
}

Node* Parser::parse_statement_inner(StatementPosition position) {
  uint32_t start = tok_.start;
  // Cases that `break` out of this switch or the next one have found a word used as part of an
  // expression or as a label; both end up in the call at the bottom.
  switch (tok_.type) {
    case Tok::LBrace:
      return parse_block();
    case Tok::Semicolon: {
      auto* node = start_node<Node>(NodeKind::EmptyStatement, start);
      advance();
      return finish(node);
    }
    case Tok::Name:
      break;
    default:
      return parse_expression_or_labeled_statement(position);
  }
  switch (tok_.keyword) {
    case Keyword::Var:
      advance();
      return parse_variable_statement(VariableKind::Var, start);
    case Keyword::Const:
      check_declaration_position(position, false, start);
      advance();
      return parse_variable_statement(VariableKind::Const, start);
    case Keyword::Let:
      if (!at_let_declaration(position == StatementPosition::List)) break;
      check_declaration_position(position, false, start);
      advance();
      return parse_variable_statement(VariableKind::Let, start);
    case Keyword::Using:
      if (!at_using_declaration()) break;
      check_declaration_position(position, false, start);
      advance();
      return parse_variable_statement(VariableKind::Using, start);
    case Keyword::Await:
      if (!at_await_using_declaration()) break;
      check_declaration_position(position, false, start);
      // The two calls eat `await` and `using`, which the lookahead has already confirmed.
      advance();
      advance();
      return parse_variable_statement(VariableKind::AwaitUsing, start);
    case Keyword::Function:
      // The `*` of a generator is looked for before the keyword is consumed, since a generator is
      // not a plain function for the position check.
      check_declaration_position(position, peek().type != Tok::Star, start);
      advance();
      return parse_function(start, NodeKind::FunctionDeclaration, false, true);
    case Keyword::Async: {
      Token next = peek();
      // After a line break `async` is an ordinary identifier that forms a statement of its own.
      if (next.type == Tok::Name && next.keyword == Keyword::Function && !next.newline_before) {
        check_declaration_position(position, false, start);
        advance();
        advance();
        return parse_function(start, NodeKind::FunctionDeclaration, true, true);
      }
      break;
    }
    case Keyword::Class:
      check_declaration_position(position, false, start);
      advance();
      return parse_class(start, NodeKind::ClassDeclaration, true);
    case Keyword::If:
      return parse_if();
    case Keyword::For:
      return parse_for();
    case Keyword::While:
      return parse_while();
    case Keyword::Do:
      return parse_do_while();
    case Keyword::Return:
      return parse_return();
    case Keyword::Break:
      return parse_jump(true);
    case Keyword::Continue:
      return parse_jump(false);
    case Keyword::Throw:
      return parse_throw();
    case Keyword::Try:
      return parse_try();
    case Keyword::Switch:
      return parse_switch();
    case Keyword::With:
      return parse_with();
    case Keyword::Debugger: {
      auto* node = start_node<Node>(NodeKind::DebuggerStatement, start);
      advance();
      consume_semicolon();
      return finish(node);
    }
    case Keyword::Import: {
      Token next = peek();
      // `import(...)` and `import.meta` are expressions, not declarations.
      if (next.type == Tok::LParen || next.type == Tok::Dot) break;
      return parse_import_declaration();
    }
    case Keyword::Export:
      return parse_export_declaration();
    default:
      break;
  }
  return parse_expression_or_labeled_statement(position);
}

// In a statement list `let` followed by a name, `[` or `{` declares. Where only a
// statement may stand, `let [` still begins a (misplaced) declaration, but a line
// break before a name or `{` makes `let` an identifier ended by a semicolon.
bool Parser::at_let_declaration(bool in_statement_list) {
  if (!at_keyword(Keyword::Let)) return false;
  Token next = peek();
  if (next.type == Tok::LBracket) return true;
  if (!in_statement_list && next.newline_before) return false;
  if (next.type == Tok::LBrace) return true;
  // In `let in o` and `let instanceof C` the word `let` is an operand, so no declaration begins.
  return next.type == Tok::Name && next.keyword != Keyword::In &&
         next.keyword != Keyword::Instanceof && !(next.keyword == Keyword::Of && false);
}

bool Parser::at_using_declaration() {
  if (!at_keyword(Keyword::Using)) return false;
  Token next = peek();
  // `using` declares when a name follows on the same line. Excluding `of` leaves `using` as the
  // loop target in `for (using of xs)`, and `using[0]` remains an index expression.
  return next.type == Tok::Name && !next.newline_before && next.keyword != Keyword::In &&
         next.keyword != Keyword::Instanceof && next.keyword != Keyword::Of;
}

bool Parser::at_await_using_declaration() {
  // `await using` can declare where `await` is an operator: in async code, or in a module outside
  // functions.
  if (!at_keyword(Keyword::Await) || !(in_async_ || (module_ && !in_function_))) return false;
  // Two tokens of lookahead are needed, so the lexer is run ahead into local tokens and then put
  // back. `tok_` is untouched, and the list of problems is cut to its old length so that those
  // tokens do not leave their problems behind twice.
  LexerState saved = lexer_.state();
  size_t problems = lexer_.problems().size();
  Token using_token, name_token;
  lexer_.next(using_token);
  lexer_.next(name_token);
  lexer_.problems().resize(problems);
  lexer_.restore(saved);
  return using_token.type == Tok::Name && using_token.keyword == Keyword::Using &&
         !using_token.newline_before && name_token.type == Tok::Name &&
         !name_token.newline_before && name_token.keyword != Keyword::In &&
         name_token.keyword != Keyword::Instanceof;
}

BlockStatement* Parser::parse_block(bool new_scope) {
  auto* block = start_node<BlockStatement>(NodeKind::BlockStatement, tok_.start);
  expect(Tok::LBrace);
  // parse_try() passes false because it has already opened the scope that the catch parameter and
  // the body share.
  if (new_scope) enter_scope(0);
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBrace)) scratch_.push_back(parse_statement(StatementPosition::List));
  block->body = take_list(mark);
  if (new_scope) exit_scope();
  return finish(block);
}

Node* Parser::parse_variable_statement(VariableKind kind, uint32_t start) {
  VariableDeclaration* declaration = parse_variable_declaration(kind, start, false, false);
  consume_semicolon();
  // parse_variable_declaration() has already finished the node; it is finished again so that its
  // span takes in the semicolon.
  return finish(declaration);
}

// VariableDeclarationList after the kind keyword(s).
VariableDeclaration* Parser::parse_variable_declaration(VariableKind kind, uint32_t start,
                                                        bool no_in, bool in_for) {
  auto* declaration = start_node<VariableDeclaration>(NodeKind::VariableDeclaration, start);
  declaration->variable_kind = kind;
  size_t mark = scratch_.size();
  do {
    auto* declarator = start_node<VariableDeclarator>(NodeKind::VariableDeclarator, tok_.start);
    if ((kind == VariableKind::Let || kind == VariableKind::Const) && at_keyword(Keyword::Let))
      error("let is disallowed as a lexically bound name", tok_.start);
    // The two `using` forms take a plain name, while the others also accept array and object
    // patterns.
    declarator->id = (kind == VariableKind::Using || kind == VariableKind::AwaitUsing)
                         ? parse_binding_identifier()
                         : parse_binding_target();
    // The names are declared before the initializer is parsed, in whichever scope is innermost at
    // the time. For a loop head that is the scope opened by parse_for().
    declare_pattern(declarator->id,
                    kind == VariableKind::Var ? BindingKind::Var : BindingKind::Lexical);
    if (eat(Tok::Eq)) {
      declarator->init = parse_assign(no_in);
    } else if (!in_for || !(at_keyword(Keyword::In) || at_keyword(Keyword::Of))) {
      // In a loop head the initializer may be missing if `in` or `of` follows: `for (const x of
      // xs)` passes, `for (const x;;)` is reported. Elsewhere `let x;` is fine, but `const x;` and
      // `let {a};` are not.
      if (kind == VariableKind::Const || kind == VariableKind::Using ||
          kind == VariableKind::AwaitUsing)
        error("Missing initializer in " + std::string(variable_kind_text(kind)) + " declaration",
              prev_end_);
      else if (declarator->id->kind != NodeKind::Identifier)
        error("Complex binding patterns require an initialization value", prev_end_);
    }
    scratch_.push_back(finish(declarator));
  } while (eat(Tok::Comma));
  declaration->declarations = take_list<VariableDeclarator>(mark);
  return finish(declaration);
}

Node* Parser::parse_if() {
  auto* node = start_node<IfStatement>(NodeKind::IfStatement, tok_.start);
  advance();
  expect(Tok::LParen);
  node->test = parse_expression();
  expect(Tok::RParen);
  // A function declaration as a branch stands in a block of its own.
  auto branch = [&] {
    if (!at_keyword(Keyword::Function)) return parse_statement(StatementPosition::IfBranch);
    // The extra scope keeps the names of the two branches apart, so the same function name may be
    // declared in both `if` and `else`.
    enter_scope(0);
    Node* statement = parse_statement(StatementPosition::IfBranch);
    exit_scope();
    return statement;
  };
  node->consequent = branch();
  // An inner `if` has already looked for its own `else` by the time control gets here, so a
  // dangling `else` goes to the nearest `if`.
  if (eat_keyword(Keyword::Else)) node->alternate = branch();
  return finish(node);
}

// The names that a loop head declares belong to a scope around the loop.
Node* Parser::parse_for() {
  enter_scope(0);
  // The loop is parsed in a separate function because that one returns from several places; this
  // way the scope is closed after each of them.
  Node* loop = parse_for_in_scope();
  exit_scope();
  return loop;
}

// for (init; test; update) | for (left in right) | for [await] (left of right)
Node* Parser::parse_for_in_scope() {
  uint32_t start = tok_.start;
  advance();
  bool is_await = false;
  if (at_keyword(Keyword::Await)) {
    is_await = true;
    // Outside async code `for await` is allowed just at the top level of a module, where `await`
    // also works.
    if (!in_async_ && !(module_ && !in_function_))
      error(std::string(await_outside_async_message), tok_.start);
    advance();
  }
  expect(Tok::LParen);
  Node* init = nullptr;
  // Shared end of for-in and for-of loops. It is called with `in` or `of` as the current token,
  // which its advance() eats.
  auto finish_each = [&](Node* left, bool of) -> Node* {
    auto* node = start_node<ForEachStatement>(
        of ? NodeKind::ForOfStatement : NodeKind::ForInStatement, start);
    node->left = left;
    node->is_await = is_await;
    // `for await` exists with `of` but not with `in`.
    if (is_await && !of) unexpected();
    advance();
    // `of` takes a single assignment expression, whereas `in` takes a full expression with commas.
    node->right = of ? parse_assign() : parse_expression();
    expect(Tok::RParen);
    // parse_jump() reads this count to decide whether a `break` or `continue` without a label has
    // a target, so it is raised just while the body is parsed.
    ++jumps_.loops;
    node->body = parse_statement(StatementPosition::Body);
    --jumps_.loops;
    return finish(node);
  };
  if (at(Tok::Semicolon)) {
    // no init
  } else {
    uint32_t init_start = tok_.start;
    VariableKind kind;
    bool declaration = true;
    if (at_keyword(Keyword::Var)) {
      kind = VariableKind::Var;
      advance();
    } else if (at_keyword(Keyword::Const)) {
      kind = VariableKind::Const;
      advance();
    } else if (at_let_declaration()) {
      // `let`, `using` and `await` can also begin an expression, so they go through a lookahead,
      // unlike `var` and `const` above.
      kind = VariableKind::Let;
      advance();
    } else if (at_using_declaration()) {
      kind = VariableKind::Using;
      advance();
    } else if (at_await_using_declaration()) {
      kind = VariableKind::AwaitUsing;
      advance();
      advance();
    } else {
      declaration = false;
    }
    if (declaration) {
      // The third argument keeps an initializer from taking `in` as an operator, so that the `in`
      // of the loop is still there to be found below.
      VariableDeclaration* decl = parse_variable_declaration(kind, init_start, true, true);
      bool of = at_keyword(Keyword::Of);
      if (of || at_keyword(Keyword::In)) {
        if (decl->declarations.size != 1)
          error(
              of ? "Must have a single binding in for-of" : "Must have a single binding in for-in",
              decl->span.start);
        for (VariableDeclarator* declarator : decl->declarations) {
          if (declarator->init == nullptr) continue;
          // Annex B keeps `for (var x = 1 in o)` in sloppy scripts.
          bool legacy = !of && !strict_ && kind == VariableKind::Var &&
                        declarator->id->kind == NodeKind::Identifier;
          if (!legacy)
            error(of ? "for-of loop variable declaration may not have an initializer"
                     : "for-in loop variable declaration may not have an initializer",
                  declarator->span.start);
        }
        return finish_each(decl, of);
      }
      init = decl;
    } else {
      // An object such as `{a = 1}` is valid as a pattern but not as an expression, and which one
      // it is depends on the token after it. Records made from this mark on are dropped when `in`
      // or `of` follows and reported otherwise.
      size_t cover_mark = cover_inits_.size();
      // Both flags are read now because `tok_` will have moved on once the expression is parsed.
      bool starts_with_let = at_keyword(Keyword::Let);
      bool starts_with_async = at_keyword(Keyword::Async) && !tok_.escaped;
      Node* expr = parse_assign(true, true);
      bool of = at_keyword(Keyword::Of);
      if (of || at_keyword(Keyword::In)) {
        if (of && starts_with_let)
          error("The left-hand side of a for-of loop may not be 'let'", init_start);
        // The restriction covers `async` alone as the target: `for (async.x of xs)`, an escaped
        // spelling and `for await (async of xs)` all pass.
        if (of && starts_with_async && !is_await && expr->kind == NodeKind::Identifier)
          error("The left-hand side of a for-of loop may not be 'async'", init_start);
        cover_inits_.resize(cover_mark);
        if (expr->kind == NodeKind::ObjectExpression || expr->kind == NodeKind::ArrayExpression) {
          // Converted as an assignment target, not a binding, so member expressions are allowed
          // inside: `for ([a.b] of xs)`. to_pattern() reports its own failures.
          to_pattern(expr, false);
        } else if (!is_simple_target(expr)) {
          fail("Invalid left-hand side in for-loop", expr->span.start);
        } else {
          check_target_name(expr);
        }
        return finish_each(expr, of);
      }
      report_cover(cover_mark);
      // The first expression was parsed alone because the left side of for-in and for-of cannot
      // hold a comma. For an init such as `i = 0, j = 1` the sequence is put together here, again
      // without `in` as an operator.
      if (at(Tok::Comma)) {
        size_t mark = scratch_.size();
        scratch_.push_back(expr);
        while (eat(Tok::Comma)) scratch_.push_back(parse_assign(true));
        auto* seq = start_node<SequenceExpression>(NodeKind::SequenceExpression, init_start);
        seq->expressions = take_list(mark);
        expr = finish(seq);
      }
      init = expr;
    }
  }
  // Control gets here for the three-part loop alone, which has no `await` form.
  if (is_await) unexpected();
  auto* node = start_node<ForStatement>(NodeKind::ForStatement, start);
  node->init = init;
  expect(Tok::Semicolon);
  // Test and update are both optional; in `for (;;)` neither field is assigned.
  if (!at(Tok::Semicolon)) node->test = parse_expression();
  expect(Tok::Semicolon);
  if (!at(Tok::RParen)) node->update = parse_expression();
  expect(Tok::RParen);
  ++jumps_.loops;
  node->body = parse_statement(StatementPosition::Body);
  --jumps_.loops;
  return finish(node);
}

Node* Parser::parse_while() {
  auto* node = start_node<WhileStatement>(NodeKind::WhileStatement, tok_.start);
  advance();
  expect(Tok::LParen);
  node->test = parse_expression();
  expect(Tok::RParen);
  ++jumps_.loops;
  node->body = parse_statement(StatementPosition::Body);
  --jumps_.loops;
  return finish(node);
}

Node* Parser::parse_do_while() {
  auto* node = start_node<DoWhileStatement>(NodeKind::DoWhileStatement, tok_.start);
  advance();
  ++jumps_.loops;
  node->body = parse_statement(StatementPosition::Body);
  // Lowered before the condition is parsed, since the condition is not part of the loop body.
  --jumps_.loops;
  expect_keyword(Keyword::While);
  expect(Tok::LParen);
  node->test = parse_expression();
  expect(Tok::RParen);
  // The semicolon after do-while is optional even on the same line.
  eat(Tok::Semicolon);
  return finish(node);
}

Node* Parser::parse_return() {
  auto* node = start_node<ReturnStatement>(NodeKind::ReturnStatement, tok_.start);
  // In a static block `return` is an error even when the option allows it outside functions.
  if (in_static_block_ || (!in_function_ && !options_.allow_return_outside_function))
    error("'return' outside of function", tok_.start);
  advance();
  // A line break ends the statement, so `return` followed by `x` on the next line has no argument.
  if (!at(Tok::Semicolon) && !can_insert_semicolon()) node->argument = parse_expression();
  consume_semicolon();
  return finish(node);
}

Node* Parser::parse_jump(bool is_break) {
  auto* node = start_node<JumpStatement>(
      is_break ? NodeKind::BreakStatement : NodeKind::ContinueStatement, tok_.start);
  advance();
  // The label has to stand on the same line; a name on the next line begins a new statement.
  if (at(Tok::Name) && !tok_.newline_before && !is_reserved_word(tok_.keyword))
    node->label = parse_identifier_name();
  bool reachable = false;
  if (node->label != nullptr) {
    // `break` may leave any enclosing labelled statement, but `continue` needs a label marked as a
    // loop: `a: { break a; }` passes and `a: { continue a; }` does not.
    for (const Label& label : jumps_.labels)
      if (label.name == node->label->name && (is_break || label.loop)) reachable = true;
  } else {
    // Without a label, a switch is a target for `break` but not for `continue`.
    reachable = jumps_.loops > 0 || (is_break && jumps_.switches > 0);
  }
  if (!reachable) error(is_break ? "Unsyntactic break" : "Unsyntactic continue", node->span.start);
  consume_semicolon();
  return finish(node);
}

Node* Parser::parse_throw() {
  auto* node = start_node<ThrowStatement>(NodeKind::ThrowStatement, tok_.start);
  advance();
  // `throw` needs an operand, so a line break cannot end the statement as it does after `return`.
  // The error is placed at the end of the keyword.
  if (tok_.newline_before) fail("Illegal newline after throw", prev_end_);
  node->argument = parse_expression();
  consume_semicolon();
  return finish(node);
}

Node* Parser::parse_try() {
  auto* node = start_node<TryStatement>(NodeKind::TryStatement, tok_.start);
  advance();
  node->block = parse_block();
  if (at_keyword(Keyword::Catch)) {
    auto* clause = start_node<CatchClause>(NodeKind::CatchClause, tok_.start);
    advance();
    // The parameter and the body's declarations share one scope.
    if (eat(Tok::LParen)) {
      clause->param = parse_binding_target();
      expect(Tok::RParen);
      bool simple = clause->param->kind == NodeKind::Identifier;
      // Scope flag and binding kind work together in declare_name(): `catch (e) { var e; }` is
      // accepted, but with a pattern as in `catch ({e}) { var e; }` the names are ordinary lexical
      // ones and the var clashes.
      enter_scope(simple ? ScopeSimpleCatch : 0);
      declare_pattern(clause->param, simple ? BindingKind::SimpleCatch : BindingKind::Lexical);
    } else {
      enter_scope(0);
    }
    // No second scope is opened here; otherwise `catch (e) { let e; }` would count as shadowing
    // and not as a redeclaration.
    clause->body = parse_block(false);
    exit_scope();
    node->handler = finish(clause);
  }
  if (eat_keyword(Keyword::Finally)) node->finalizer = parse_block();
  if (node->handler == nullptr && node->finalizer == nullptr)
    fail("Missing catch or finally clause", prev_end_);
  return finish(node);
}

Node* Parser::parse_switch() {
  auto* node = start_node<SwitchStatement>(NodeKind::SwitchStatement, tok_.start);
  advance();
  expect(Tok::LParen);
  node->discriminant = parse_expression();
  expect(Tok::RParen);
  expect(Tok::LBrace);
  // Opened after the discriminant and shared by the whole case block, so `case 1: let x; case 2:
  // let x;` is a redeclaration.
  enter_scope(0);
  ++jumps_.switches;
  size_t cases_mark = scratch_.size();
  bool seen_default = false;
  while (!at_list_end(Tok::RBrace)) {
    auto* clause = start_node<SwitchCase>(NodeKind::SwitchCase, tok_.start);
    if (eat_keyword(Keyword::Case)) {
      clause->test = parse_expression();
    } else if (at_keyword(Keyword::Default)) {
      if (seen_default) error("Multiple default clauses", tok_.start);
      seen_default = true;
      advance();
    } else {
      unexpected();
      // Leaves the loop on a token that begins no clause; the count and the scope are still
      // restored below, and the clauses read so far are kept.
      break;
    }
    expect(Tok::Colon);
    size_t mark = scratch_.size();
    // The closing brace is tested without being eaten, because the outer loop still needs it to
    // see the end of the switch.
    while (!at(Tok::RBrace) && !at(Tok::Eof) && !at_keyword(Keyword::Case) &&
           !at_keyword(Keyword::Default))
      scratch_.push_back(parse_statement(StatementPosition::List));
    clause->consequent = take_list(mark);
    // The consequent is taken off the scratch stack, so the cases stay contiguous.
    scratch_.push_back(finish(clause));
  }
  --jumps_.switches;
  exit_scope();
  node->cases = take_list<SwitchCase>(cases_mark);
  return finish(node);
}

Node* Parser::parse_with() {
  auto* node = start_node<WithStatement>(NodeKind::WithStatement, tok_.start);
  // The error does not end the parse, so the statement still gets its node.
  if (strict_) error("'with' in strict mode", tok_.start);
  advance();
  expect(Tok::LParen);
  node->object = parse_expression();
  expect(Tok::RParen);
  node->body = parse_statement(StatementPosition::Body);
  return finish(node);
}

// ExpressionStatement, or LabeledStatement when an identifier is followed by `:`.
Node* Parser::parse_expression_or_labeled_statement(StatementPosition position) {
  uint32_t start = tok_.start;
  bool plain_name = at(Tok::Name);
  Node* expr = parse_expression();
  // A label is first read as an expression and recognized afterwards. It has to be a bare name
  // followed by a colon: `a.b:` does not qualify, nor does `(a):`, which does not begin with a
  // name.
  if (plain_name && expr->kind == NodeKind::Identifier && at(Tok::Colon)) {
    advance();
    auto* node = start_node<LabeledStatement>(NodeKind::LabeledStatement, start);
    node->label = expr->as<Identifier>();
    // The list holds the labels around this point, as each is removed after its body. Nested
    // repeats are therefore errors, while `a: x; a: y;` is fine.
    for (const Label& label : jumps_.labels)
      if (label.name == node->label->name)
        error("Label '" + std::string(label.name) + "' is already declared", start);
    // A label before another label may name the loop that the chain labels.
    bool loop = at_keyword(Keyword::For) || at_keyword(Keyword::While) || at_keyword(Keyword::Do) ||
                (at(Tok::Name) && peek().type == Tok::Colon);
    jumps_.labels.push_back({node->label->name, loop});
    // Chained labels carry the position along: in a list, `a: b: function f() {}` stays allowed in
    // sloppy code, whereas below `while (x)` or an `if` branch a labelled function is refused.
    bool in_list =
        position == StatementPosition::List || position == StatementPosition::LabelInList;
    node->body =
        parse_statement(in_list ? StatementPosition::LabelInList : StatementPosition::LabelInBody);
    jumps_.labels.pop_back();
    return finish(node);
  }
  auto* node = start_node<ExpressionStatement>(NodeKind::ExpressionStatement, start);
  node->expression = expr;
  consume_semicolon();
  return finish(node);
}

// ---- modules -----------------------------------------------------------------

Literal* Parser::parse_string_literal() {
  if (!at(Tok::String)) {
    unexpected();
    // A string node is returned even when the token is something else, so `source` and attribute
    // values get a node. The offending token is not consumed here.
    auto* literal = start_node<Literal>(NodeKind::Literal, tok_.start);
    literal->literal_kind = LiteralKind::String;
    return literal;
  }
  return parse_literal_token()->as<Literal>();
}

// ModuleExportName : IdentifierName | StringLiteral
Node* Parser::parse_module_export_name() {
  if (at(Tok::String)) return parse_literal_token();
  return parse_identifier_name();
}

// WithClause : `with` `{` (AttributeKey `:` StringLiteral),* `}`
NodeList Parser::parse_import_attributes() {
  NodeList list;
  if (!at_keyword(Keyword::With) || tok_.newline_before) {
    if (!(at_keyword(Keyword::With))) return list;
  }
  advance();
  // Once `with` has been read the braces are required, though they may be empty.
  expect(Tok::LBrace);
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBrace)) {
    auto* attribute = start_node<ImportAttribute>(NodeKind::ImportAttribute, tok_.start);
    attribute->key = at(Tok::String) ? parse_literal_token() : parse_identifier_name();
    expect(Tok::Colon);
    attribute->value = parse_string_literal();
    scratch_.push_back(finish(attribute));
    if (!at(Tok::RBrace)) expect(Tok::Comma);
  }
  return take_list(mark);
}

Node* Parser::parse_import_declaration() {
  auto* node = start_node<ImportDeclaration>(NodeKind::ImportDeclaration, tok_.start);
  // The module test comes first so that one misplaced declaration gets one error, and parsing then
  // continues as if it were allowed.
  if (!module_)
    error("'import' and 'export' may appear only with 'sourceType: module'", tok_.start);
  else if (in_function_ || depth_ > 1)
    error("'import' and 'export' may only appear at the top level", tok_.start);
  advance();
  size_t mark = scratch_.size();
  // `import "x"` has neither specifiers nor `from`, so everything up to the source is skipped.
  if (!at(Tok::String)) {
    if (at(Tok::Name) && !at_keyword(Keyword::Default)) {
      auto* specifier =
          start_node<ImportDefaultSpecifier>(NodeKind::ImportDefaultSpecifier, tok_.start);
      specifier->local = parse_binding_identifier();
      // Imported names are lexical, so a top-level `var` or `let` of the same name clashes with
      // them.
      declare_name(specifier->local->name, BindingKind::Lexical, specifier->local->span.start);
      scratch_.push_back(finish(specifier));
      if (!at_keyword(Keyword::From)) expect(Tok::Comma);
    }
    if (at(Tok::Star)) {
      // A namespace import uses the struct of the default import with another kind, so the two
      // have to be told apart by kind and not by type.
      auto* specifier =
          start_node<ImportDefaultSpecifier>(NodeKind::ImportNamespaceSpecifier, tok_.start);
      advance();
      expect_keyword(Keyword::As);
      specifier->local = parse_binding_identifier();
      declare_name(specifier->local->name, BindingKind::Lexical, specifier->local->span.start);
      scratch_.push_back(finish(specifier));
    } else if (at(Tok::LBrace)) {
      advance();
      while (!at_list_end(Tok::RBrace)) {
        auto* specifier = start_node<ImportSpecifier>(NodeKind::ImportSpecifier, tok_.start);
        // Noted before the token is consumed. A reserved word may be imported under another name,
        // as in `{ default as d }`, but cannot serve as the local name itself.
        bool reserved = at(Tok::Name) && is_reserved_word(tok_.keyword);
        specifier->imported = parse_module_export_name();
        if (eat_keyword(Keyword::As)) {
          specifier->local = parse_binding_identifier();
        } else {
          if (specifier->imported->kind != NodeKind::Identifier || reserved) unexpected();
          specifier->local = specifier->imported->as<Identifier>();
          check_binding_name(specifier->local);
        }
        declare_name(specifier->local->name, BindingKind::Lexical, specifier->local->span.start);
        scratch_.push_back(finish(specifier));
        if (!at(Tok::RBrace)) expect(Tok::Comma);
      }
    }
    expect_keyword(Keyword::From);
  }
  node->specifiers = take_list(mark);
  node->source = parse_string_literal();
  node->attributes = parse_import_attributes();
  consume_semicolon();
  return finish(node);
}

Node* Parser::parse_export_declaration() {
  uint32_t start = tok_.start;
  if (!module_)
    error("'import' and 'export' may appear only with 'sourceType: module'", start);
  else if (in_function_ || depth_ > 1)
    error("'import' and 'export' may only appear at the top level", start);
  advance();
  if (at(Tok::Star)) {
    auto* node = start_node<ExportAllDeclaration>(NodeKind::ExportAllDeclaration, start);
    advance();
    if (eat_keyword(Keyword::As)) {
      node->exported = parse_module_export_name();
      // `export * as ns` adds one name to the duplicate check. A plain `export *` adds none, since
      // the names of the other module are not known here.
      export_name(node->exported);
    }
    expect_keyword(Keyword::From);
    node->source = parse_string_literal();
    node->attributes = parse_import_attributes();
    consume_semicolon();
    return finish(node);
  }
  if (at_keyword(Keyword::Default)) {
    auto* node = start_node<ExportDefaultDeclaration>(NodeKind::ExportDefaultDeclaration, start);
    // Recording it as a name makes a second `export default`, or `export { a as default }`, a
    // duplicate.
    export_name(parse_identifier_name());  // the `default` keyword names the export
    uint32_t decl_start = tok_.start;
    if (at_keyword(Keyword::Function)) {
      advance();
      // The name of the function may be left out in this place, and as a declaration it takes no
      // semicolon, unlike the expression case below.
      node->declaration = parse_function(decl_start, NodeKind::FunctionDeclaration, false, false);
    } else if (at_keyword(Keyword::Async) && peek().keyword == Keyword::Function &&
               !peek().newline_before) {
      advance();
      advance();
      node->declaration = parse_function(decl_start, NodeKind::FunctionDeclaration, true, false);
    } else if (at_keyword(Keyword::Class)) {
      advance();
      node->declaration = parse_class(decl_start, NodeKind::ClassDeclaration, false);
    } else {
      node->declaration = parse_assign();
      consume_semicolon();
    }
    return finish(node);
  }
  auto* node = start_node<ExportNamedDeclaration>(NodeKind::ExportNamedDeclaration, start);
  if (at(Tok::LBrace)) {
    advance();
    size_t mark = scratch_.size();
    while (!at_list_end(Tok::RBrace)) {
      auto* specifier = start_node<ExportSpecifier>(NodeKind::ExportSpecifier, tok_.start);
      // Strings and reserved words are accepted for now, because whether they are legal depends on
      // a `from` that can come after the closing brace.
      specifier->local = parse_module_export_name();
      // Without `as` both fields point to the same node.
      specifier->exported =
          eat_keyword(Keyword::As) ? parse_module_export_name() : specifier->local;
      scratch_.push_back(finish(specifier));
      if (!at(Tok::RBrace)) expect(Tok::Comma);
    }
    node->specifiers = take_list<ExportSpecifier>(mark);
    if (eat_keyword(Keyword::From)) {
      node->source = parse_string_literal();
      node->attributes = parse_import_attributes();
    }
    // Runs after `from` has been looked for. With a source the local names belong to the other
    // module and are not checked; without one they are queued for check_local_exports(), since
    // their declarations may come later.
    for (const ExportSpecifier* specifier : node->specifiers) {
      export_name(specifier->exported);
      if (node->source != nullptr) continue;
      if (specifier->local->kind != NodeKind::Identifier)
        error("A string literal cannot be used as an exported binding without `from`",
              specifier->local->span.start);
      else
        local_exports_.push_back(specifier->local->as<Identifier>());
    }
    consume_semicolon();
    return finish(node);
  }
  // export var / let / const / function / async function / class
  bool declaration = at_keyword(Keyword::Var) || at_keyword(Keyword::Const) ||
                     at_keyword(Keyword::Let) || at_keyword(Keyword::Function) ||
                     at_keyword(Keyword::Class) || at_keyword(Keyword::Using) ||
                     (at_keyword(Keyword::Async) && peek().keyword == Keyword::Function);
  if (!declaration) {
    unexpected();
    return finish(node);
  }
  // The ordinary statement parser handles the declaration, including the declaring of variable
  // names, so what remains here is to record the exported names.
  node->declaration = parse_statement(StatementPosition::List);
  const Node* declared = node->declaration;
  if (declared->kind == NodeKind::VariableDeclaration) {
    for (const VariableDeclarator* declarator : declared->as<VariableDeclaration>()->declarations) {
      size_t names = bound_names_.size();
      // A pattern exports each name it binds: `export const {a, b: [c]} = o` exports a and c. The
      // mark keeps entries of an outer user of `bound_names_` intact.
      collect_bound_names(declarator->id, bound_names_);
      for (size_t i = names; i < bound_names_.size(); ++i) export_name(bound_names_[i]);
      bound_names_.resize(names);
    }
  } else if (declared->kind == NodeKind::FunctionDeclaration) {
    if (declared->as<Function>()->id != nullptr) export_name(declared->as<Function>()->id);
  } else if (declared->kind == NodeKind::ClassDeclaration) {
    if (declared->as<Class>()->id != nullptr) export_name(declared->as<Class>()->id);
  }
  return finish(node);
}

}  // namespace quindle::parser
