// Questions the compiler asks of the engine syntax tree beyond those the front end answers: the
// names a pattern binds as texts, whether code awaits, and structural sameness of simple
// expressions. All are pure and read the tree only.
#pragma once

#include <string>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::compiler {

using frontend::Pattern;

using frontend::AssignTarget;
using frontend::Expr;
using frontend::FunctionExpr;
using frontend::Stmt;

/// Every name the pattern binds, in walk order, as plain texts.
std::vector<std::string> pattern_names(const Pattern& pattern);

/// Whether the code holds an `await` of the current function (never looking into nested
/// functions); a `for await` loop counts by itself.
bool statement_contains_await(const Stmt& statement);
bool expression_contains_await(const Expr& expression);
bool pattern_contains_await(const Pattern& pattern);
bool target_contains_await(const AssignTarget& target);

/// The text of a static identifier or string key; nothing for numeric and computed keys.
const std::string* static_key_name(const frontend::PropertyKey& key);

/// Structural sameness of literals, identifiers, `this` and non-optional static member chains;
/// everything else never matches.
bool same_simple_expression(const Expr& left, const Expr& right);

}  // namespace quindle::compiler
