// Function lowering: declarations, function expressions and arrow functions, each with its own
// scope, its parameters, its body and its exact source text.
#include <string>

#include "frontend/lowering.hpp"

namespace quindle::frontend {

namespace {

using parser::NodeKind;

bool is_char_boundary(std::string_view source, uint32_t offset) {
  if (offset == source.size()) return true;
  if (offset > source.size()) return false;
  return (static_cast<unsigned char>(source[offset]) & 0xC0) != 0x80;
}

std::string display_source(const LoweringContext& ctx, SourceSpan span) {
  if (span.start > span.end || !is_char_boundary(ctx.source, span.start) ||
      !is_char_boundary(ctx.source, span.end)) {
    return std::string();
  }
  return std::string(ctx.source.substr(span.start, span.end - span.start));
}

// Raises the function depth for the body and restores it on every way out.
class FunctionDepthGuard {
 public:
  explicit FunctionDepthGuard(LoweringContext& ctx) : ctx_(ctx) { ++ctx_.function_depth; }
  FunctionDepthGuard(const FunctionDepthGuard&) = delete;
  FunctionDepthGuard& operator=(const FunctionDepthGuard&) = delete;
  ~FunctionDepthGuard() { --ctx_.function_depth; }

 private:
  LoweringContext& ctx_;
};

// The parameters, lowered while their own names are in scope: default values may refer to
// earlier parameters (and to later ones, which then fail at run time as in JavaScript), so a
// parameter named like a forbidden global still resolves to the parameter there. The names are
// declared again, with the duplicate check, in the function's own scope afterwards.
std::optional<LoweredParameters> lower_parameters_in_scope(LoweringContext& ctx,
                                                           const parser::Function* fn) {
  ScopeGuard parameter_scope(ctx);
  for (const parser::Node* param : fn->params) bind_binding_names_quietly(ctx, param);
  return lower_formal_parameters(ctx, fn->params);
}

// Steps shared by functions and arrows once the parameters are lowered: the function's scope,
// the parameter names, the body's pre-pass; then `lower_body` inside it.
template <class LowerBody>
auto with_function_scope(LoweringContext& ctx, const LoweredParameters& params,
                         const parser::NodeList& body, LowerBody&& lower_body) {
  ScopeGuard scope(ctx);
  FunctionDepthGuard depth(ctx);
  for (const Stmt& init : params.param_init) {
    for (const Declarator& d : std::get<Stmt::VariableDecl>(init.node).declarators) {
      declare_pattern_names(ctx, d.pattern);
    }
  }
  declare_hoisted_names(ctx, body);
  return lower_body();
}

FunctionExpr assemble(const LoweringContext& ctx, const parser::Function* fn,
                      LoweredParameters params, std::vector<Stmt> body, bool is_arrow) {
  FunctionExpr out;
  out.span = span_of(fn);
  if (!is_arrow && fn->id != nullptr) out.name = std::string(fn->id->name);
  out.length = params.length;
  out.display_source = display_source(ctx, out.span);
  out.params = std::move(params.params);
  out.rest = std::move(params.rest);
  out.param_init = std::move(params.param_init);
  out.body = std::move(body);
  out.is_async = fn->is_async;
  out.is_arrow = is_arrow;
  return out;
}

const parser::NodeList kNoStatements{};

}  // namespace

std::optional<FunctionExpr> lower_function(LoweringContext& ctx, const parser::Function* fn) {
  if (fn->generator) {
    push_diagnostic(ctx, message::kGenerators, span_of(fn));
    return std::nullopt;
  }
  if (fn->body == nullptr || fn->body->kind != NodeKind::BlockStatement) {
    push_diagnostic(ctx, message::kNoBody, span_of(fn));
    return std::nullopt;
  }
  // A named function expression's own name is bound in a scope of its own around the function
  // (a declaration's name is declared by the enclosing statement list).
  std::optional<ScopeGuard> name_scope;
  if (fn->kind == NodeKind::FunctionExpression && fn->id != nullptr) {
    name_scope.emplace(ctx);
    bind_name_quietly(ctx, fn->id->name);
  }
  std::optional<LoweredParameters> params = lower_parameters_in_scope(ctx, fn);
  if (!params) return std::nullopt;
  const parser::NodeList& statements = fn->body->as<parser::BlockStatement>()->body;
  std::vector<Stmt> body = with_function_scope(
      ctx, *params, statements, [&] { return lower_statement_list(ctx, statements); });
  return assemble(ctx, fn, std::move(*params), std::move(body), false);
}

std::optional<FunctionExpr> lower_arrow_function(LoweringContext& ctx, const parser::Function* fn) {
  std::optional<LoweredParameters> params = lower_parameters_in_scope(ctx, fn);
  if (!params) return std::nullopt;
  if (fn->expression) {
    // An expression body: one `Return` of the expression, spanning the expression.
    std::optional<Expr> value = with_function_scope(
        ctx, *params, kNoStatements, [&] { return lower_expression(ctx, fn->body); });
    if (!value) return std::nullopt;
    std::vector<Stmt> body;
    body.push_back(Stmt{Stmt::Return{span_of(fn->body), std::move(*value)}});
    return assemble(ctx, fn, std::move(*params), std::move(body), true);
  }
  const parser::NodeList& statements = fn->body->as<parser::BlockStatement>()->body;
  std::vector<Stmt> body = with_function_scope(
      ctx, *params, statements, [&] { return lower_statement_list(ctx, statements); });
  return assemble(ctx, fn, std::move(*params), std::move(body), true);
}

}  // namespace quindle::frontend
