// What the bytecode compiler asks of the tree: the names a pattern binds, what a statement list
// declares at its own level, and the binary operator of a compound assignment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::frontend {

/// One bound name. `mutable_` is true for `let` (and every entry of a pattern walk), false for
/// `const`.
struct BindingName {
  std::string name;
  bool mutable_ = true;
};

/// Appends every name the pattern binds, in walk order, duplicates kept: an identifier; an
/// object's property values then its rest; an array's present elements then its rest; a
/// default's target (never its default value).
void collect_pattern_binding_names(const Pattern& pattern, std::vector<BindingName>& out);
/// The same walk into a fresh list.
std::vector<BindingName> pattern_binding_names(const Pattern& pattern);

/// A named function declaration of a statement list, with a full copy of its function.
struct HoistedFunction {
  std::string name;
  FunctionExpr function;
};

struct BlockDeclarations {
  std::vector<BindingName> lexical_names;
  std::vector<HoistedFunction> hoisted_functions;
};

/// The `let`/`const` names and named function declarations of the list's own statements, in
/// order; nested statements are not entered.
BlockDeclarations collect_block_declarations(const std::vector<Stmt>& statements);

/// `Add` for `AddAssign` through `Pow` for `PowAssign`; nothing for `Assign` and the three
/// logical assignments, for which the caller reports a Runtime error with the text
/// `message::kInvalidCompoundAssignment` (frontend/diagnostics.hpp), without a span.
std::optional<BinaryOperator> compound_assignment_operator(AssignmentOperator op);

}  // namespace quindle::frontend
