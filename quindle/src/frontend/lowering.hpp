// The lowering routines that turn the parser's tree into the engine's tree. Folder-internal:
// only the front end's entry and its own files use them.
//
// Every routine returns its result or nothing; before returning nothing it has recorded the
// diagnostics of what it rejected, and its callers record nothing more for that failure. A
// routine that "never fails" may still have recorded diagnostics for parts it left out; the
// compile then fails on them. Recursion follows the nesting of the parser's tree, which the
// parser bounds (it gives up past its nesting limit, and nothing is lowered then).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "frontend/lowering_context.hpp"
#include "frontend/syntax_tree.hpp"
#include "parser/ast.hpp"

namespace quindle::frontend {

// ---- statements -------------------------------------------------------------------------------
std::optional<Stmt> lower_statement(LoweringContext& ctx, const parser::Node* stmt);
std::vector<Stmt> lower_statement_list(LoweringContext& ctx, const parser::NodeList& statements);
Stmt lower_block(LoweringContext& ctx, const parser::BlockStatement* block);
std::vector<Stmt> lower_top_level_statements(LoweringContext& ctx, const parser::Program* program);

// ---- expressions ------------------------------------------------------------------------------
std::optional<Expr> lower_expression(LoweringContext& ctx, const parser::Node* expr);
/// A key known without evaluation; the Identifier form counts only when not computed.
std::optional<PropertyName> lower_property_name(LoweringContext& ctx, const parser::Node* key,
                                                bool computed);
std::optional<std::vector<CallArgument>> lower_call_arguments(LoweringContext& ctx,
                                                              const parser::NodeList& arguments);
std::optional<AssignmentOperator> lower_assignment_operator(LoweringContext& ctx,
                                                            parser::AssignmentOperator op,
                                                            SourceSpan span);

// ---- targets ----------------------------------------------------------------------------------
std::optional<AssignTarget> lower_assignment_target(LoweringContext& ctx,
                                                    const parser::Node* target);
std::optional<AssignTarget> lower_update_target(LoweringContext& ctx, const parser::Node* target);

// ---- patterns and parameters ------------------------------------------------------------------
std::optional<Pattern> lower_binding_pattern(LoweringContext& ctx, const parser::Node* pattern);

struct LoweredParameters {
  std::vector<Pattern> params;
  std::vector<Stmt> param_init;
  std::optional<Pattern> rest;
  uint64_t length = 0;
};
std::optional<LoweredParameters> lower_formal_parameters(LoweringContext& ctx,
                                                         const parser::NodeList& params);

// ---- functions --------------------------------------------------------------------------------
std::optional<FunctionExpr> lower_function(LoweringContext& ctx, const parser::Function* fn);
std::optional<FunctionExpr> lower_arrow_function(LoweringContext& ctx, const parser::Function* fn);

}  // namespace quindle::frontend
