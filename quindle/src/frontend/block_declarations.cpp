// Pattern name walks, block declaration scans and the compound-assignment mapping.
#include "frontend/block_declarations.hpp"

#include <type_traits>

namespace quindle::frontend {

// Gathers declared names by recursing through nested patterns and appending to one shared list, so
// `{ a, b: [c] }` yields a and c. The block scan runs this walk on each declarator and then sets
// mutability from the declaration kind, which the walk cannot know. The operator mapping at the
// end is independent of both.
void collect_pattern_binding_names(const Pattern& pattern, std::vector<BindingName>& out) {
  std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Pattern::Identifier>) {
          out.push_back(BindingName{p.name, true});
        } else if constexpr (std::is_same_v<P, Pattern::Object>) {
          for (const auto& prop : p.properties) collect_pattern_binding_names(prop.value, out);
          if (p.rest) collect_pattern_binding_names(**p.rest, out);
        } else if constexpr (std::is_same_v<P, Pattern::Array>) {
          for (const auto& element : p.elements) {
            // Array holes are empty elements and bind nothing.
            if (element) collect_pattern_binding_names(*element, out);
          }
          if (p.rest) collect_pattern_binding_names(**p.rest, out);
        } else {
          collect_pattern_binding_names(*p.target, out);
        }
      },
      pattern.node);
}

std::vector<BindingName> pattern_binding_names(const Pattern& pattern) {
  std::vector<BindingName> out;
  collect_pattern_binding_names(pattern, out);
  return out;
}

BlockDeclarations collect_block_declarations(const std::vector<Stmt>& statements) {
  BlockDeclarations out;
  for (const Stmt& stmt : statements) {
    if (const auto* decl = std::get_if<Stmt::VariableDecl>(&stmt.node)) {
      const bool is_let = decl->kind == VariableKind::Let;
      for (const Declarator& d : decl->declarators) {
        for (BindingName& name : pattern_binding_names(d.pattern)) {
          // Overwrites the walk's default of true: `const [a, b]` gives two immutable names.
          name.mutable_ = is_let;
          out.lexical_names.push_back(std::move(name));
        }
      }
    } else if (const auto* fn = std::get_if<Stmt::FunctionDecl>(&stmt.node)) {
      // A function without a name adds nothing to the block.
      if (fn->function->name) {
        // The deep copy keeps the result independent of the statement list it was read from.
        out.hoisted_functions.push_back(
            HoistedFunction{*fn->function->name, deep_copy(*fn->function)});
      }
    }
  }
  return out;
}

std::optional<BinaryOperator> compound_assignment_operator(AssignmentOperator op) {
  switch (op) {
    case AssignmentOperator::AddAssign:
      return BinaryOperator::Add;
    case AssignmentOperator::SubAssign:
      return BinaryOperator::Sub;
    case AssignmentOperator::MulAssign:
      return BinaryOperator::Mul;
    case AssignmentOperator::DivAssign:
      return BinaryOperator::Div;
    case AssignmentOperator::RemAssign:
      return BinaryOperator::Rem;
    case AssignmentOperator::PowAssign:
      return BinaryOperator::Pow;
    // An operator added to the enum without a case lands here too, with no compile error.
    default:
      return std::nullopt;
  }
}

}  // namespace quindle::frontend
