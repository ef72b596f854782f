// Questions the compiler asks of the engine syntax tree: the names a pattern binds, the
// declarations of a statement list, whether code awaits, and structural sameness of simple
// expressions. All are pure and read the tree only.
#pragma once

#include <string>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::compiler {

using frontend::AssignTarget;
using frontend::Expr;
using frontend::FunctionExpr;
using frontend::Pattern;
using frontend::Stmt;

/// Every name the pattern binds, in walk order: an identifier its name; an object pattern its
/// property values then its rest; an array pattern its elements (holes skipped) then its rest; a
/// default its target.
std::vector<std::string> pattern_binding_names(const Pattern& pattern);

/// One `let`/`const` name declared directly in a statement list.
struct LexicalDeclaration {
  std::string name;
  bool mutable_ = true;
};

/// One named function declared directly in a statement list.
struct FunctionDeclaration {
  std::string name;
  const FunctionExpr* function = nullptr;
};

/// The declarations of a list's own statements (never inside nested statements), in source
/// order; duplicates stay.
struct BlockDeclarations {
  std::vector<LexicalDeclaration> lexical;
  std::vector<FunctionDeclaration> functions;
};
BlockDeclarations collect_block_declarations(const std::vector<Stmt>& statements);

/// Whether the code holds an `await` of the current function (never looking into nested
/// functions); a `for await` loop counts by itself.
bool statement_contains_await(const Stmt& statement);
bool expression_contains_await(const Expr& expression);
bool pattern_contains_await(const Pattern& pattern);
bool target_contains_await(const AssignTarget& target);

/// Structural sameness of literals, identifiers, `this` and non-optional static member chains;
/// everything else never matches.
bool same_simple_expression(const Expr& left, const Expr& right);

}  // namespace quindle::compiler
