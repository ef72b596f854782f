// Rejections that no JavaScript source reaches with our parser (it refuses or reshapes those
// forms itself), checked on hand-built parser nodes so that their texts and spans still hold.
#include <gtest/gtest.h>

#include "frontend/lowering.hpp"
#include "parser/arena.hpp"

namespace quindle::frontend {
namespace {

using parser::NodeKind;

// Builds parser nodes by hand in an arena and passes them straight to lower_expression or
// lower_statement, with no source text and no parse. Each test expects an empty result together
// with exactly one diagnostic, whose bracketed span shows which node was blamed. The node helper
// sets just the kind and span, so a test fills in the other fields it relies on, and fresh_context
// gives lowering one open scope.
template <class T>
T* node(parser::Arena& arena, NodeKind kind, uint32_t start, uint32_t end) {
  T* n = arena.make<T>();
  n->kind = kind;
  n->span = {start, end};
  return n;
}

// Any other count comes back as text, such as "diagnostics: 0", so the caller's comparison fails
// and shows it.
std::string only_diagnostic(const LoweringContext& ctx) {
  if (ctx.diagnostics.size() != 1) return "diagnostics: " + std::to_string(ctx.diagnostics.size());
  return format_diagnostics(ctx.diagnostics);
}

LoweringContext fresh_context() {
  LoweringContext ctx;
  ctx.scopes.emplace_back();
  return ctx;
}

TEST(LoweringUnreachable, YieldExpression) {
  parser::Arena arena;
  auto* yield = node<parser::YieldExpression>(arena, NodeKind::YieldExpression, 2, 9);
  LoweringContext ctx = fresh_context();
  EXPECT_FALSE(lower_expression(ctx, yield).has_value());
  EXPECT_EQ(only_diagnostic(ctx), "Validation: yield is not supported in v1 [2..9]");
}

TEST(LoweringUnreachable, FunctionWithoutBody) {
  parser::Arena arena;
  auto* fn = node<parser::Function>(arena, NodeKind::FunctionExpression, 0, 14);
  LoweringContext ctx = fresh_context();
  EXPECT_FALSE(lower_expression(ctx, fn).has_value());
  EXPECT_EQ(only_diagnostic(ctx), "Validation: functions without bodies are not supported [0..14]");
}

TEST(LoweringUnreachable, CallAsAssignmentTarget) {
  parser::Arena arena;
  auto* callee = node<parser::Identifier>(arena, NodeKind::Identifier, 0, 1);
  callee->name = "f";
  auto* call = node<parser::CallExpression>(arena, NodeKind::CallExpression, 0, 3);
  call->callee = callee;
  auto* one = node<parser::Literal>(arena, NodeKind::Literal, 6, 7);
  one->literal_kind = parser::LiteralKind::Number;
  one->number = 1;
  auto* assign = node<parser::AssignmentExpression>(arena, NodeKind::AssignmentExpression, 0, 7);
  assign->op = parser::AssignmentOperator::Assign;
  assign->left = call;
  assign->right = one;
  LoweringContext ctx = fresh_context();
  EXPECT_FALSE(lower_expression(ctx, assign).has_value());
  // The span 0..3 is that of the call, not of the whole assignment at 0..7, so the target itself
  // is blamed.
  EXPECT_EQ(only_diagnostic(ctx), "Validation: unsupported assignment target in v1 [0..3]");

  auto* update = node<parser::UpdateExpression>(arena, NodeKind::UpdateExpression, 0, 5);
  update->op = parser::UpdateOperator::Increment;
  update->argument = call;
  // A second context keeps the first diagnostic out of the count; the call node can be reused
  // because the arena still owns it.
  LoweringContext ctx2 = fresh_context();
  EXPECT_FALSE(lower_expression(ctx2, update).has_value());
  EXPECT_EQ(only_diagnostic(ctx2), "Validation: unsupported assignment target in v1 [0..3]");
}

TEST(LoweringUnreachable, UnknownStatementKind) {
  parser::Arena arena;
  auto* body = node<parser::ClassBody>(arena, NodeKind::ClassBody, 4, 6);
  LoweringContext ctx = fresh_context();
  EXPECT_FALSE(lower_statement(ctx, body).has_value());
  EXPECT_EQ(only_diagnostic(ctx), "Validation: unsupported statement form: ClassBody [4..6]");
}

}  // namespace
}  // namespace quindle::frontend
