// Scope and diagnostic services of the lowering context, and the declaration pre-pass.
#include "frontend/lowering_context.hpp"

namespace quindle::frontend {

namespace {

// Calls `on_name` for every identifier that a parser binding pattern binds, in source order.
// Recursion follows the pattern's nesting, which the parser bounds.
template <class F>
void walk_binding_names(const parser::Node* node, F&& on_name) {
  using parser::NodeKind;
  // A null pattern binds nothing, which lets the wrappers below be called without a check of their
  // own.
  if (node == nullptr) return;
  switch (node->kind) {
    case NodeKind::Identifier:
      on_name(node->as<parser::Identifier>());
      break;
    case NodeKind::ObjectPattern:
      for (const parser::Node* prop : node->as<parser::ObjectPattern>()->properties) {
        if (prop->kind == NodeKind::Property) {
          // Follows the value and not the key, since `{a: b}` binds `b`. For `{a, b: [c = d],
          // ...e}` the names reported are `a`, `c` and `e`.
          walk_binding_names(prop->as<parser::Property>()->value, on_name);
        } else if (prop->kind == NodeKind::RestElement) {
          walk_binding_names(prop->as<parser::RestElement>()->argument, on_name);
        }
      }
      break;
    case NodeKind::ArrayPattern:
      for (const parser::Node* element : node->as<parser::ArrayPattern>()->elements) {
        if (element->kind == NodeKind::Elision) continue;
        if (element->kind == NodeKind::RestElement) {
          walk_binding_names(element->as<parser::RestElement>()->argument, on_name);
        } else {
          walk_binding_names(element, on_name);
        }
      }
      break;
    case NodeKind::AssignmentPattern:
      // Only the left side binds. The default on the right is an expression, and names inside it
      // are uses.
      walk_binding_names(node->as<parser::AssignmentPattern>()->left, on_name);
      break;
    case NodeKind::RestElement:
      walk_binding_names(node->as<parser::RestElement>()->argument, on_name);
      break;
    default:
      break;
  }
}

}  // namespace

// Copies the text into the diagnostic, so it suits the fixed message constants. Messages assembled
// at run time go through push_diagnostic_owned, which moves the string and saves the copy.
void push_diagnostic(LoweringContext& ctx, std::string_view text, SourceSpan span) {
  ctx.diagnostics.push_back(Diagnostic{DiagnosticKind::Validation, std::string(text), span});
}

void push_diagnostic_owned(LoweringContext& ctx, std::string message, SourceSpan span) {
  ctx.diagnostics.push_back(Diagnostic{DiagnosticKind::Validation, std::move(message), span});
}

void push_scope(LoweringContext& ctx) { ctx.scopes.emplace_back(); }

void pop_scope(LoweringContext& ctx) {
  // With no scope open this does nothing, since pop_back on an empty vector is undefined
  // behaviour.
  if (!ctx.scopes.empty()) ctx.scopes.pop_back();
}

// Enters a name in the innermost scope and reports it if that scope already has it. Outer scopes
// are not consulted, so shadowing is allowed: `let a; { let a; }` passes, `let a; let a;` gives
// one diagnostic at the second name. With no scope open, nothing is recorded or checked.
void declare_name(LoweringContext& ctx, std::string_view name, SourceSpan span) {
  if (ctx.scopes.empty()) return;
  if (!ctx.scopes.back().emplace(name).second) {
    std::string text(message::kDuplicatePrefix);
    text += name;
    text += message::kDuplicateSuffix;
    push_diagnostic_owned(ctx, std::move(text), span);
  }
}

// Like declare_name, except that a repeated name is accepted without a diagnostic and simply stays
// bound once.
void bind_name_quietly(LoweringContext& ctx, std::string_view name) {
  if (!ctx.scopes.empty()) ctx.scopes.back().emplace(name);
}

// Searches from the innermost scope outwards and answers yes or no, without telling which scope
// matched. The key string is built once, and empty scopes are passed over without a lookup.
bool is_bound(const LoweringContext& ctx, std::string_view name) {
  const std::string key(name);
  for (auto it = ctx.scopes.rbegin(); it != ctx.scopes.rend(); ++it) {
    if (!it->empty() && it->count(key) != 0) return true;
  }
  return false;
}

void declare_binding_names(LoweringContext& ctx, const parser::Node* pattern) {
  walk_binding_names(
      pattern, [&ctx](const parser::Identifier* id) { declare_name(ctx, id->name, span_of(id)); });
}

void bind_binding_names_quietly(LoweringContext& ctx, const parser::Node* pattern) {
  walk_binding_names(pattern,
                     [&ctx](const parser::Identifier* id) { bind_name_quietly(ctx, id->name); });
}

// Does for the engine's lowered Pattern what declare_binding_names does for parser nodes.
// lower_loop_body uses it because its head has already been lowered; parts that were dropped on
// the way are no longer there to declare.
void declare_pattern_names(LoweringContext& ctx, const Pattern& pattern) {
  std::visit(
      [&ctx](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Pattern::Identifier>) {
          declare_name(ctx, p.name, p.span);
        } else if constexpr (std::is_same_v<P, Pattern::Object>) {
          for (const auto& prop : p.properties) declare_pattern_names(ctx, prop.value);
          // Two dereferences: one for the optional, one for the box around the nested pattern.
          if (p.rest) declare_pattern_names(ctx, **p.rest);
        } else if constexpr (std::is_same_v<P, Pattern::Array>) {
          for (const auto& element : p.elements) {
            // Holes in an array pattern are empty entries and bind nothing.
            if (element) declare_pattern_names(ctx, *element);
          }
          if (p.rest) declare_pattern_names(ctx, **p.rest);
        } else {
          // The remaining case wraps another pattern in `target`, and only that part binds names.
          // An alternative added to Pattern without such a member would fail to compile here.
          declare_pattern_names(ctx, *p.target);
        }
      },
      pattern.node);
}

namespace {

// The pre-pass over one statement list. It looks at the direct statements only, because nested
// blocks run it for themselves when they are lowered. Functions, `let` and `const` share the
// scope, so a function and a `let` with the same name count as duplicates.
void declare_statement_names(LoweringContext& ctx, const parser::NodeList& statements,
                             bool report_var) {
  using parser::NodeKind;
  for (const parser::Node* stmt : statements) {
    if (stmt->kind == NodeKind::FunctionDeclaration) {
      const auto* fn = stmt->as<parser::Function>();
      // A declaration without a name has nothing to enter and is passed over.
      if (fn->id != nullptr) declare_name(ctx, fn->id->name, span_of(fn->id));
    } else if (stmt->kind == NodeKind::VariableDeclaration) {
      const auto* decl = stmt->as<parser::VariableDeclaration>();
      if (decl->variable_kind == parser::VariableKind::Let ||
          decl->variable_kind == parser::VariableKind::Const) {
        for (const auto* declarator : decl->declarations)
          declare_binding_names(ctx, declarator->id);
      } else if (report_var) {
        push_diagnostic(ctx, message::kOnlyLetConst, span_of(stmt));
      }
    }
  }
}

}  // namespace

void declare_hoisted_names(LoweringContext& ctx, const parser::NodeList& statements) {
  declare_statement_names(ctx, statements, true);
}

// For the clauses of a switch. Called once per clause on the same scope, so the same `let` name in
// two clauses is reported as a duplicate.
void declare_case_names(LoweringContext& ctx, const parser::NodeList& statements) {
  declare_statement_names(ctx, statements, false);
}

}  // namespace quindle::frontend
