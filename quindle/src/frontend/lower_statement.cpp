// Statement lowering: blocks, declarations, control flow, loops with their heads, try and switch.
#include <string>

#include "frontend/lowering.hpp"

namespace quindle::frontend {

namespace {

using parser::NodeKind;

// Maps the parser's declaration kind to the engine's, which here has results for `let` and `const`
// alone. Every other kind lands in the default branch, so `var` is reported against the whole
// declaration and the caller gets nothing back.
std::optional<VariableKind> lower_variable_kind(LoweringContext& ctx, parser::VariableKind kind,
                                                SourceSpan declaration_span) {
  switch (kind) {
    case parser::VariableKind::Let:
      return VariableKind::Let;
    case parser::VariableKind::Const:
      return VariableKind::Const;
    default:
      push_diagnostic(ctx, message::kOnlyLetConst, declaration_span);
      return std::nullopt;
  }
}

// A declarator whose binding fails is left out (its initializer is not lowered); a failed
// initializer leaves the declarator without one.
std::vector<Declarator> lower_declarators(LoweringContext& ctx,
                                          const parser::VariableDeclaration* decl) {
  // The reserved size is an upper bound: `let a = 1, b = 2` reserves two slots, but a declarator
  // with a failed pattern takes none. Positions in the result therefore need not match positions
  // in the source.
  std::vector<Declarator> out;
  out.reserve(decl->declarations.size);
  for (const parser::VariableDeclarator* d : decl->declarations) {
    std::optional<Pattern> pattern = lower_binding_pattern(ctx, d->id);
    if (!pattern) continue;
    std::optional<Expr> init;
    // A missing initializer and a failed one both leave `init` empty. They differ only in that the
    // failed one has already recorded a diagnostic, on which the compile fails.
    if (d->init != nullptr) init = lower_expression(ctx, d->init);
    out.push_back(Declarator{span_of(d), std::move(*pattern), std::move(init)});
  }
  return out;
}

// Lowers what stands left of `in` or `of`. A declaration becomes a Binding and must pass four
// checks in turn: one declarator, no initializer, an accepted kind, a pattern that lowers. The
// first failure ends the work, so one bad head gives one of these messages at a time. Anything
// else is treated as an assignment to an existing target, as in `for (a.b of xs)`. No names are
// declared here; lower_loop_body does that later.
std::optional<ForOfHead> lower_for_each_head(LoweringContext& ctx, const parser::Node* left,
                                             std::string_view construct) {
  if (left->kind == NodeKind::VariableDeclaration) {
    const auto* decl = left->as<parser::VariableDeclaration>();
    if (decl->declarations.size != 1) {
      // `construct` is the loop's name as handed in by lower_for_each, so both loop forms share
      // one message tail. The text is put together at run time, hence the diagnostic call that
      // takes over a finished string.
      push_diagnostic_owned(ctx, std::string(construct) + std::string(message::kLoopHeadOneBinding),
                            span_of(decl));
      return std::nullopt;
    }
    // Index 0 exists because the size check above turned away every count but one, zero included.
    const parser::VariableDeclarator* d = decl->declarations[0];
    if (d->init != nullptr) {
      push_diagnostic_owned(
          ctx, std::string(construct) + std::string(message::kLoopHeadInitializer), span_of(d));
      return std::nullopt;
    }
    std::optional<VariableKind> kind = lower_variable_kind(ctx, decl->variable_kind, span_of(decl));
    if (!kind) return std::nullopt;
    std::optional<Pattern> pattern = lower_binding_pattern(ctx, d->id);
    if (!pattern) return std::nullopt;
    return ForOfHead{ForOfHead::Binding{*kind, std::move(*pattern)}};
  }
  std::optional<AssignTarget> target = lower_assignment_target(ctx, left);
  if (!target) return std::nullopt;
  return ForOfHead{ForOfHead::Assignment{std::move(*target)}};
}

// Lowers the body of a for-in or for-of loop; a binding head's names are declared in a scope
// around the body.
[[gnu::noinline]] std::optional<Stmt> lower_loop_body(LoweringContext& ctx, const ForOfHead& head,
                                                      const parser::Node* body) {
  if (const auto* binding = std::get_if<ForOfHead::Binding>(&head.node)) {
    // This scope holds only the head's names. A block body opens another scope of its own in
    // lower_block, so `for (const x of xs) { let x = 1; }` shadows `x` and is not a duplicate.
    ScopeGuard scope(ctx);
    declare_pattern_names(ctx, binding->pattern);
    return lower_statement(ctx, body);
  }
  // An assignment head introduces no names, so the body is lowered in the surrounding scope.
  return lower_statement(ctx, body);
}

// Lowers a three-part `for`, where each part of the head may be absent. A rejected declaration
// kind, a failed initializer expression or a failed body gives up the whole loop, while a failed
// test or update only leaves its field empty.
[[gnu::noinline]] std::optional<Stmt> lower_for(LoweringContext& ctx,
                                                const parser::ForStatement* loop) {
  // The names that a `let` or `const` initializer declares belong to the loop: they are in scope
  // for the test, the update and the body.
  std::optional<ScopeGuard> loop_scope;
  std::optional<ForInit> init;
  if (loop->init != nullptr) {
    if (loop->init->kind == NodeKind::VariableDeclaration) {
      const auto* decl = loop->init->as<parser::VariableDeclaration>();
      std::optional<VariableKind> kind =
          lower_variable_kind(ctx, decl->variable_kind, span_of(decl));
      if (!kind) return std::nullopt;
      // The scope is opened only for a declaration, and after the kind check, so a rejected `var`
      // never gets one. Being held in an optional at function level, it outlives this branch and
      // lasts until the loop is fully lowered.
      loop_scope.emplace(ctx);
      // All names are entered before any initializer is lowered, so in `for (let i = 0, n = i;
      // ...)` the initializer of `n` finds `i` bound. Swapping this with the next line would lower
      // the initializers without the loop's names.
      for (const auto* d : decl->declarations) declare_binding_names(ctx, d->id);
      init = ForInit{ForInit::VariableDecl{*kind, lower_declarators(ctx, decl)}};
    } else {
      std::optional<Expr> expr = lower_expression(ctx, loop->init);
      if (!expr) return std::nullopt;
      init = ForInit{ForInit::Expression{std::move(*expr)}};
    }
  }
  std::optional<Expr> test;
  // A null test is legal, as in `for (;;)`, and gives an empty field. A test that fails to lower
  // looks the same in the tree, but its recorded diagnostic makes the compile fail.
  if (loop->test != nullptr) test = lower_expression(ctx, loop->test);
  std::optional<Expr> update;
  if (loop->update != nullptr) update = lower_expression(ctx, loop->update);
  std::optional<Stmt> body = lower_statement(ctx, loop->body);
  if (!body) return std::nullopt;
  return Stmt{Stmt::For{span_of(loop), std::move(init), std::move(test), std::move(update),
                        std::move(*body)}};
}

// Handles for-in and for-of together, since they share one parser node type and differ in the node
// kind. The `await` flag is passed on for for-of alone.
[[gnu::noinline]] std::optional<Stmt> lower_for_each(LoweringContext& ctx,
                                                     const parser::ForEachStatement* loop) {
  const bool is_of = loop->kind == NodeKind::ForOfStatement;
  std::optional<ForOfHead> head =
      lower_for_each_head(ctx, loop->left, is_of ? message::kForOfName : message::kForInName);
  if (!head) return std::nullopt;
  // The iterated expression is lowered before lower_loop_body declares the head's names. In `for
  // (const x of x)` the right-hand `x` is thus looked up in the enclosing scopes and not in the
  // loop's own.
  std::optional<Expr> right = lower_expression(ctx, loop->right);
  if (!right) return std::nullopt;
  // The head is lent to the body's lowering by reference and moved into the statement only
  // afterwards; moving it earlier would leave no pattern to declare names from.
  std::optional<Stmt> body = lower_loop_body(ctx, *head, loop->body);
  if (!body) return std::nullopt;
  if (is_of) {
    return Stmt{Stmt::ForOf{span_of(loop), loop->is_await, std::move(*head), std::move(*right),
                            std::move(*body)}};
  }
  return Stmt{Stmt::ForIn{span_of(loop), std::move(*head), std::move(*right), std::move(*body)}};
}

// Always yields a statement, because lower_block does too. Problems inside the three parts show up
// as diagnostics and left-out pieces, not as a missing `try`.
[[gnu::noinline]] Stmt lower_try(LoweringContext& ctx, const parser::TryStatement* stmt) {
  Stmt body = lower_block(ctx, stmt->block);
  std::optional<CatchClause> handler;
  if (const parser::CatchClause* clause = stmt->handler) {
    ScopeGuard catch_scope(ctx);
    if (clause->param != nullptr) declare_binding_names(ctx, clause->param);
    // The body's own declarations are entered beside the parameter's names, so `catch (e) { let e;
    // }` meets `e` twice in one scope and is reported as a duplicate. Without this line the clash
    // would go unnoticed, since lower_block declares the body's names in a fresh inner scope.
    declare_hoisted_names(ctx, clause->body->body);
    std::optional<Pattern> parameter;
    // A clause without a parameter, `catch { ... }`, leaves this empty. So does a parameter whose
    // pattern fails, and the body is still lowered to collect its diagnostics.
    if (clause->param != nullptr) parameter = lower_binding_pattern(ctx, clause->param);
    Stmt catch_body = lower_block(ctx, clause->body);
    handler = CatchClause{span_of(clause), std::move(parameter), std::move(catch_body)};
  }
  std::optional<Box<Stmt>> finalizer;
  if (stmt->finalizer != nullptr) finalizer = Box<Stmt>(lower_block(ctx, stmt->finalizer));
  return Stmt{Stmt::Try{span_of(stmt), std::move(body), std::move(handler), std::move(finalizer)}};
}

[[gnu::noinline]] std::optional<Stmt> lower_switch(LoweringContext& ctx,
                                                   const parser::SwitchStatement* stmt) {
  // Lowered before the clause scope opens, so the names declared in the clauses do not apply to
  // the discriminant: in `switch (x) { case 1: let x; }` the first `x` belongs to an outer scope.
  std::optional<Expr> discriminant = lower_expression(ctx, stmt->discriminant);
  if (!discriminant) return std::nullopt;
  // The clauses share one block scope, as in JavaScript: their declarations are entered before
  // any clause is lowered, so a case sees its own `let` and `const` names and those of the others.
  // A `var` in a clause is left to the statement's own lowering, which reports it once.
  ScopeGuard cases_scope(ctx);
  for (const parser::SwitchCase* c : stmt->cases) declare_case_names(ctx, c->consequent);
  std::vector<SwitchCase> cases;
  cases.reserve(stmt->cases.size);
  for (const parser::SwitchCase* c : stmt->cases) {
    std::optional<Expr> test;
    // The `default` clause has no test in the parser's tree, so an empty test marks it. Clauses
    // keep their source order and none is left out.
    if (c->test != nullptr) test = lower_expression(ctx, c->test);
    // The statements go through lower_statement_list and not lower_block, which would open a
    // separate scope per clause and break the sharing set up above.
    cases.push_back(
        SwitchCase{span_of(c), std::move(test), lower_statement_list(ctx, c->consequent)});
  }
  return Stmt{Stmt::Switch{span_of(stmt), std::move(*discriminant), std::move(cases)}};
}

// Records a fixed message over the node's span and returns nothing, so that a caller can refuse a
// construct in a single return statement.
std::optional<Stmt> reject(LoweringContext& ctx, std::string_view text, const parser::Node* node) {
  push_diagnostic(ctx, text, span_of(node));
  return std::nullopt;
}

// The body comes before the test here, the reverse of lower_while. Both follow source order, so
// diagnostics are recorded in the order the reader meets the mistakes. If the first part fails,
// the second is not lowered and adds no diagnostics.
[[gnu::noinline]] std::optional<Stmt> lower_do_while(LoweringContext& ctx,
                                                     const parser::DoWhileStatement* loop) {
  std::optional<Stmt> body = lower_statement(ctx, loop->body);
  if (!body) return std::nullopt;
  std::optional<Expr> test = lower_expression(ctx, loop->test);
  if (!test) return std::nullopt;
  return Stmt{Stmt::DoWhile{span_of(loop), std::move(*body), std::move(*test)}};
}

[[gnu::noinline]] std::optional<Stmt> lower_while(LoweringContext& ctx,
                                                  const parser::WhileStatement* loop) {
  std::optional<Expr> test = lower_expression(ctx, loop->test);
  if (!test) return std::nullopt;
  std::optional<Stmt> body = lower_statement(ctx, loop->body);
  if (!body) return std::nullopt;
  return Stmt{Stmt::While{span_of(loop), std::move(*test), std::move(*body)}};
}

// A failed test or consequent drops the whole statement, but a failed `else` drops just that
// branch. The remaining `if` then looks as if it had no `else`; the diagnostic already recorded
// for the branch is what stops the compile.
[[gnu::noinline]] std::optional<Stmt> lower_if(LoweringContext& ctx, const parser::IfStatement* s) {
  std::optional<Expr> test = lower_expression(ctx, s->test);
  if (!test) return std::nullopt;
  std::optional<Stmt> consequent = lower_statement(ctx, s->consequent);
  if (!consequent) return std::nullopt;
  std::optional<Box<Stmt>> alternate;
  if (s->alternate != nullptr) {
    if (std::optional<Stmt> alt = lower_statement(ctx, s->alternate)) {
      alternate = Box<Stmt>(std::move(*alt));
    }
  }
  return Stmt{Stmt::If{span_of(s), std::move(*test), std::move(*consequent), std::move(alternate)}};
}

[[gnu::noinline]] std::optional<Stmt> lower_expression_statement(
    LoweringContext& ctx, const parser::ExpressionStatement* stmt) {
  std::optional<Expr> expr = lower_expression(ctx, stmt->expression);
  if (!expr) return std::nullopt;
  return Stmt{Stmt::Expression{span_of(stmt), std::move(*expr)}};
}

[[gnu::noinline]] std::optional<Stmt> lower_return(LoweringContext& ctx,
                                                   const parser::ReturnStatement* stmt) {
  // Depth zero means no enclosing function. The final top-level return of lenient mode does not
  // come this way, as lower_top_level_statements turns it into an expression first; a return
  // nested in a top-level block or `if` does, and is rejected.
  if (ctx.function_depth == 0) return reject(ctx, message::kReturnOutsideFunction, stmt);
  std::optional<Expr> value;
  if (stmt->argument != nullptr) value = lower_expression(ctx, stmt->argument);
  return Stmt{Stmt::Return{span_of(stmt), std::move(value)}};
}

[[gnu::noinline]] std::optional<Stmt> lower_throw(LoweringContext& ctx,
                                                  const parser::ThrowStatement* stmt) {
  std::optional<Expr> value = lower_expression(ctx, stmt->argument);
  if (!value) return std::nullopt;
  return Stmt{Stmt::Throw{span_of(stmt), std::move(*value)}};
}

// Declares no names itself. They must already be in the current scope, entered by the pre-pass
// over the enclosing statement list, which is why an initializer can refer to names declared
// further down.
[[gnu::noinline]] std::optional<Stmt> lower_variable_declaration(
    LoweringContext& ctx, const parser::VariableDeclaration* decl) {
  std::optional<VariableKind> kind = lower_variable_kind(ctx, decl->variable_kind, span_of(decl));
  if (!kind) return std::nullopt;
  return Stmt{Stmt::VariableDecl{span_of(decl), *kind, lower_declarators(ctx, decl)}};
}

// As with variables, the function's name was entered by the pre-pass, so calls placed above the
// declaration in the same block find it bound.
[[gnu::noinline]] std::optional<Stmt> lower_function_declaration(LoweringContext& ctx,
                                                                 const parser::Function* node) {
  std::optional<FunctionExpr> fn = lower_function(ctx, node);
  if (!fn) return std::nullopt;
  return Stmt{Stmt::FunctionDecl{span_of(node), std::move(*fn)}};
}

// Fallback for statement kinds without a case in lower_statement. The message carries the parser's
// name for the kind, so a newly parsed construct is refused by name and not skipped silently.
[[gnu::noinline]] std::optional<Stmt> lower_unsupported_statement(LoweringContext& ctx,
                                                                  const parser::Node* stmt) {
  push_diagnostic_owned(ctx,
                        std::string(message::kUnsupportedStatementPrefix) +
                            std::string(parser::node_kind_name(stmt->kind)),
                        span_of(stmt));
  return std::nullopt;
}

}  // namespace

// Opens a scope, enters every name declared directly in the block, then lowers the statements. The
// names must go in first: a function early in the block may mention a `let` or function that comes
// later.
[[gnu::noinline]] Stmt lower_block(LoweringContext& ctx, const parser::BlockStatement* block) {
  ScopeGuard scope(ctx);
  declare_hoisted_names(ctx, block->body);
  return Stmt{Stmt::Block{span_of(block), lower_statement_list(ctx, block->body)}};
}

// Lowers statements in order and leaves out those that fail, carrying on so that one pass gathers
// diagnostics from the whole list. It opens no scope and declares nothing; callers such as
// lower_block and lower_switch do that beforehand.
std::vector<Stmt> lower_statement_list(LoweringContext& ctx, const parser::NodeList& statements) {
  std::vector<Stmt> out;
  out.reserve(statements.size);
  for (const parser::Node* stmt : statements) {
    if (std::optional<Stmt> lowered = lower_statement(ctx, stmt))
      out.push_back(std::move(*lowered));
  }
  return out;
}

// Dispatches on the node kind and is re-entered for each nested statement. The longer cases live
// in noinline routines, which keeps their locals out of this frame and so limits the stack used
// per nesting level.
std::optional<Stmt> lower_statement(LoweringContext& ctx, const parser::Node* stmt) {
  const SourceSpan span = span_of(stmt);
  switch (stmt->kind) {
    case NodeKind::BlockStatement:
      return lower_block(ctx, stmt->as<parser::BlockStatement>());
    case NodeKind::BreakStatement:
      // Break and continue carry just their span. Labeled statements are rejected below, so there
      // is no label to record.
      return Stmt{Stmt::Break{span}};
    case NodeKind::ContinueStatement:
      return Stmt{Stmt::Continue{span}};
    case NodeKind::DebuggerStatement:
      return reject(ctx, message::kDebugger, stmt);
    case NodeKind::DoWhileStatement:
      return lower_do_while(ctx, stmt->as<parser::DoWhileStatement>());
    case NodeKind::EmptyStatement:
      return Stmt{Stmt::Empty{span}};
    case NodeKind::ExpressionStatement:
      return lower_expression_statement(ctx, stmt->as<parser::ExpressionStatement>());
    case NodeKind::ForInStatement:
    case NodeKind::ForOfStatement:
      return lower_for_each(ctx, stmt->as<parser::ForEachStatement>());
    case NodeKind::ForStatement:
      return lower_for(ctx, stmt->as<parser::ForStatement>());
    case NodeKind::IfStatement:
      return lower_if(ctx, stmt->as<parser::IfStatement>());
    case NodeKind::LabeledStatement:
      return reject(ctx, message::kLabeled, stmt);
    case NodeKind::ReturnStatement:
      return lower_return(ctx, stmt->as<parser::ReturnStatement>());
    case NodeKind::SwitchStatement:
      return lower_switch(ctx, stmt->as<parser::SwitchStatement>());
    case NodeKind::ThrowStatement:
      return lower_throw(ctx, stmt->as<parser::ThrowStatement>());
    case NodeKind::TryStatement:
      return lower_try(ctx, stmt->as<parser::TryStatement>());
    case NodeKind::WhileStatement:
      return lower_while(ctx, stmt->as<parser::WhileStatement>());
    case NodeKind::WithStatement:
      return reject(ctx, message::kWith, stmt);
    case NodeKind::VariableDeclaration:
      return lower_variable_declaration(ctx, stmt->as<parser::VariableDeclaration>());
    case NodeKind::FunctionDeclaration:
      return lower_function_declaration(ctx, stmt->as<parser::Function>());
    case NodeKind::ClassDeclaration:
      return reject(ctx, message::kClasses, stmt);
    case NodeKind::ImportDeclaration:
    case NodeKind::ExportAllDeclaration:
    case NodeKind::ExportDefaultDeclaration:
    case NodeKind::ExportNamedDeclaration:
      return reject(ctx, message::kModuleSyntax, stmt);
    default:
      return lower_unsupported_statement(ctx, stmt);
  }
}

// Differs from lower_statement_list only in how it treats a last `return` in lenient mode. It
// neither opens a scope nor declares names, so a caller that wants top-level names bound must do
// both first.
std::vector<Stmt> lower_top_level_statements(LoweringContext& ctx, const parser::Program* program) {
  std::vector<Stmt> out;
  const parser::NodeList& body = program->body;
  out.reserve(body.size);
  for (uint32_t i = 0; i < body.size; ++i) {
    const parser::Node* stmt = body[i];
    // For `let a = 2; return a;` the size is 2, so the test holds at i = 1 and the return becomes
    // the expression statement `a`. Earlier returns, and every return when lenient mode is off,
    // take the ordinary path and are refused outside a function.
    if (i + 1 == body.size && ctx.lenient_mode && stmt->kind == NodeKind::ReturnStatement) {
      // The final top-level return gives the program's value.
      const SourceSpan span = span_of(stmt);
      std::optional<Expr> value;
      if (const parser::Node* arg = stmt->as<parser::ReturnStatement>()->argument) {
        value = lower_expression(ctx, arg);
      }
      // Covers a bare `return;` as well as an argument that failed to lower, so the statement
      // always has a value to give.
      if (!value) value = Expr{Expr::Undefined{span}};
      out.push_back(Stmt{Stmt::Expression{span, std::move(*value)}});
      continue;
    }
    if (std::optional<Stmt> lowered = lower_statement(ctx, stmt))
      out.push_back(std::move(*lowered));
  }
  return out;
}

}  // namespace quindle::frontend
