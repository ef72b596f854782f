// Binding patterns and function parameters. Parameters are bound to hidden names, and the
// source's own parameter patterns become `let` declarations that read them.
#include <string>

#include "frontend/lowering.hpp"

namespace quindle::frontend {

namespace {

using parser::NodeKind;

[[gnu::noinline]] std::optional<Box<Pattern>> lower_rest_pattern(LoweringContext& ctx,
                                                                 const parser::RestElement* rest) {
  if (std::optional<Pattern> p = lower_binding_pattern(ctx, rest->argument)) {
    return Box<Pattern>(std::move(*p));
  }
  return std::nullopt;
}

[[gnu::noinline]] std::optional<ObjectPatternProperty> lower_object_pattern_property(
    LoweringContext& ctx, const parser::Property* prop) {
  std::optional<PropertyName> key = lower_property_name(ctx, prop->key, prop->computed);
  if (!key) return std::nullopt;
  std::optional<Pattern> value = lower_binding_pattern(ctx, prop->value);
  if (!value) return std::nullopt;
  return ObjectPatternProperty{span_of(prop), std::move(*key), std::move(*value)};
}

// Failed properties are left out and a failed rest is dropped; the form itself never fails.
[[gnu::noinline]] Pattern lower_object_pattern(LoweringContext& ctx,
                                               const parser::ObjectPattern* pattern) {
  Pattern::Object out{span_of(pattern), {}, std::nullopt};
  for (const parser::Node* member : pattern->properties) {
    if (member->kind == NodeKind::RestElement) {
      out.rest = lower_rest_pattern(ctx, member->as<parser::RestElement>());
    } else if (std::optional<ObjectPatternProperty> p =
                   lower_object_pattern_property(ctx, member->as<parser::Property>())) {
      out.properties.push_back(std::move(*p));
    }
  }
  return Pattern{std::move(out)};
}

// Failed elements become holes and a failed rest is dropped; the form itself never fails.
[[gnu::noinline]] Pattern lower_array_pattern(LoweringContext& ctx,
                                              const parser::ArrayPattern* pattern) {
  Pattern::Array out{span_of(pattern), {}, std::nullopt};
  for (const parser::Node* element : pattern->elements) {
    if (element->kind == NodeKind::RestElement) {
      out.rest = lower_rest_pattern(ctx, element->as<parser::RestElement>());
    } else if (element->kind == NodeKind::Elision) {
      out.elements.emplace_back(std::nullopt);
    } else {
      out.elements.push_back(lower_binding_pattern(ctx, element));
    }
  }
  return Pattern{std::move(out)};
}

// "\0quindle_<kind>_<n>": a name no script can write, so it never collides with a script's.
std::string make_hidden_name(LoweringContext& ctx, std::string_view kind) {
  std::string name("\0quindle_", 9);
  name += kind;
  name += "_";
  name += std::to_string(ctx.hidden_name_counter++);
  return name;
}

// let <pattern> = <hidden name>; every span is the source parameter's.
Stmt parameter_binding(Pattern pattern, const std::string& hidden, SourceSpan span) {
  std::vector<Declarator> declarators;
  declarators.push_back(Declarator{span, std::move(pattern), Expr{Expr::Identifier{span, hidden}}});
  return Stmt{Stmt::VariableDecl{span, VariableKind::Let, std::move(declarators)}};
}

}  // namespace

std::optional<Pattern> lower_binding_pattern(LoweringContext& ctx, const parser::Node* pattern) {
  const SourceSpan span = span_of(pattern);
  switch (pattern->kind) {
    case NodeKind::Identifier:
      return Pattern{
          Pattern::Identifier{span, std::string(pattern->as<parser::Identifier>()->name)}};
    case NodeKind::ObjectPattern:
      return lower_object_pattern(ctx, pattern->as<parser::ObjectPattern>());
    case NodeKind::ArrayPattern:
      return lower_array_pattern(ctx, pattern->as<parser::ArrayPattern>());
    case NodeKind::AssignmentPattern: {
      const auto* assign = pattern->as<parser::AssignmentPattern>();
      std::optional<Pattern> target = lower_binding_pattern(ctx, assign->left);
      if (!target) return std::nullopt;
      std::optional<Expr> value = lower_expression(ctx, assign->right);
      if (!value) return std::nullopt;
      return Pattern{Pattern::Default{span, std::move(*target), std::move(*value)}};
    }
    default:
      // A parsed binding position holds nothing else; a failure must still say why.
      push_diagnostic(ctx, message::kUnsupportedTarget, span);
      return std::nullopt;
  }
}

std::optional<LoweredParameters> lower_formal_parameters(LoweringContext& ctx,
                                                         const parser::NodeList& params) {
  LoweredParameters out;
  out.params.reserve(params.size);
  bool counting = true;
  for (const parser::Node* param : params) {
    const SourceSpan span = span_of(param);
    if (param->kind == NodeKind::RestElement) {
      std::string hidden = make_hidden_name(ctx, "rest");
      std::optional<Pattern> pattern =
          lower_binding_pattern(ctx, param->as<parser::RestElement>()->argument);
      if (!pattern) return std::nullopt;
      out.param_init.push_back(parameter_binding(std::move(*pattern), hidden, span));
      out.rest = Pattern{Pattern::Identifier{span, std::move(hidden)}};
      break;  // the rest parameter is the last one
    }
    // A parameter with a default value arrives as an AssignmentPattern spanning `a = 1`; its
    // lowering gives Default {that span, the target, the default value}.
    if (counting && param->kind == NodeKind::AssignmentPattern) counting = false;
    if (counting) ++out.length;
    std::string hidden = make_hidden_name(ctx, "param");
    out.params.push_back(Pattern{Pattern::Identifier{span, hidden}});
    std::optional<Pattern> pattern = lower_binding_pattern(ctx, param);
    if (!pattern) return std::nullopt;
    out.param_init.push_back(parameter_binding(std::move(*pattern), hidden, span));
  }
  return out;
}

}  // namespace quindle::frontend
