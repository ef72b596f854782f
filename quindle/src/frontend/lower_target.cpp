// Assignment and update targets: names, members and destructuring assignment patterns.
#include <string>

#include "frontend/lowering.hpp"

namespace quindle::frontend {

namespace {

using parser::NodeKind;

// Parentheses around a simple target, as in `(x) = 1` or `(a.b)++`, change nothing.
const parser::Node* strip_parentheses(const parser::Node* node) {
  // A loop, since parentheses can be nested: `((x))` takes two steps to reach `x`.
  while (node->kind == NodeKind::ParenthesizedExpression) {
    node = node->as<parser::ParenthesizedExpression>()->expression;
  }
  return node;
}

// A name or a member; anything else gives the unsupported-target diagnostic.
[[gnu::noinline]] std::optional<AssignTarget> lower_simple_target(LoweringContext& ctx,
                                                                  const parser::Node* node) {
  // Stripping comes before the span is taken, so for `(x) = 1` the target's span covers `x`
  // without its parentheses.
  node = strip_parentheses(node);
  const SourceSpan span = span_of(node);
  if (node->kind == NodeKind::Identifier) {
    // Targets are never resolved nor checked against the forbidden globals.
    return AssignTarget{
        AssignTarget::Identifier{span, std::string(node->as<parser::Identifier>()->name)}};
  }
  if (node->kind == NodeKind::MemberExpression) {
    const auto* member = node->as<parser::MemberExpression>();
    // The private form is caught before the object is lowered, and the non-computed branch below
    // relies on it: that branch reads the property as an Identifier without looking at its kind
    // again.
    if (!member->computed && member->property->kind == NodeKind::PrivateIdentifier) {
      push_diagnostic(ctx, message::kPrivateFields, span);
      return std::nullopt;
    }
    // Object first, then a computed key, matching the order in the source. If the object fails,
    // the key is not lowered and adds no diagnostics.
    std::optional<Expr> object = lower_expression(ctx, member->object);
    if (!object) return std::nullopt;
    PropertyKey property;
    if (member->computed) {
      std::optional<Expr> key = lower_expression(ctx, member->property);
      if (!key) return std::nullopt;
      property = PropertyKey{PropertyKey::Computed{std::move(*key)}};
    } else {
      // In `a.b` the name is stored as a static key and never passed to lower_expression, so `b`
      // is not taken for a variable reference.
      property = PropertyKey{PropertyKey::Static{PropertyName{PropertyName::Identifier{
          std::string(member->property->as<parser::Identifier>()->name)}}}};
    }
    return AssignTarget{
        AssignTarget::Member{span, std::move(*object), std::move(property), member->optional}};
  }
  // Patterns arrive here too when they are parenthesized, as lower_assignment_target checks for
  // patterns before any parentheses are removed, or when they are the target of an update.
  push_diagnostic(ctx, message::kUnsupportedTarget, span);
  return std::nullopt;
}

// Adds the default form, as in `[a = 1] = xs`, to what lower_assignment_target accepts. The left
// side goes back through that function, so it may itself be a nested pattern, as in `[[a, b] =
// pair] = xs`. If either side fails, the whole element fails.
[[gnu::noinline]] std::optional<AssignTarget> lower_assignment_target_element(
    LoweringContext& ctx, const parser::Node* element) {
  if (element->kind == NodeKind::AssignmentPattern) {
    const auto* pattern = element->as<parser::AssignmentPattern>();
    std::optional<AssignTarget> target = lower_assignment_target(ctx, pattern->left);
    if (!target) return std::nullopt;
    std::optional<Expr> value = lower_expression(ctx, pattern->right);
    if (!value) return std::nullopt;
    return AssignTarget{
        AssignTarget::Default{span_of(element), std::move(*target), std::move(*value)}};
  }
  return lower_assignment_target(ctx, element);
}

// Shared by array and object patterns. On failure the empty result goes straight into the
// pattern's `rest` field, which then reads as if no rest had been written.
std::optional<Box<AssignTarget>> lower_rest_target(LoweringContext& ctx,
                                                   const parser::RestElement* rest) {
  if (std::optional<AssignTarget> target = lower_assignment_target(ctx, rest->argument)) {
    return Box<AssignTarget>(std::move(*target));
  }
  return std::nullopt;
}

// Failed elements become holes and a failed rest is dropped; the pattern itself never fails.
[[gnu::noinline]] AssignTarget lower_array_assignment_target(LoweringContext& ctx,
                                                             const parser::ArrayPattern* pattern) {
  AssignTarget::Array out{span_of(pattern), {}, std::nullopt};
  out.elements.reserve(pattern->elements.size);
  for (const parser::Node* element : pattern->elements) {
    if (element->kind == NodeKind::RestElement) {
      // The rest target has its own field and does not count as an element: `[a, ...r]` gives one
      // element and a rest.
      out.rest = lower_rest_target(ctx, element->as<parser::RestElement>());
    } else if (element->kind == NodeKind::Elision) {
      // An elision must keep its slot, since elements are matched by position. `[a, , b]` gives
      // three entries with the middle one empty, so `b` stays at index 2.
      out.elements.emplace_back(std::nullopt);
    } else {
      // The optional is stored as it comes back, so a failed element still occupies its index and
      // those after it do not shift.
      out.elements.push_back(lower_assignment_target_element(ctx, element));
    }
  }
  return AssignTarget{std::move(out)};
}

// Turns one `key: target` entry into a key and a target. Shorthand is handled apart because a
// single identifier supplies both; the other forms lower the key and the value separately, and
// either failure drops the property.
[[gnu::noinline]] std::optional<AssignTargetProperty> lower_assignment_target_property(
    LoweringContext& ctx, const parser::Property* prop) {
  const SourceSpan span = span_of(prop);
  if (prop->shorthand && prop->key->kind == NodeKind::Identifier) {
    std::string name(prop->key->as<parser::Identifier>()->name);
    // The key takes a copy of the name and the target then takes the string itself. With these two
    // lines exchanged, the key would be built from a moved-from string.
    PropertyName key{PropertyName::Identifier{name}};
    AssignTarget target{AssignTarget::Identifier{span, std::move(name)}};
    // `{x = 1}` stores its default in an AssignmentPattern under the value. Only the right side is
    // needed from it, the name being known from the key; the identifier target built above is then
    // wrapped in a Default.
    if (prop->value->kind == NodeKind::AssignmentPattern) {
      std::optional<Expr> value =
          lower_expression(ctx, prop->value->as<parser::AssignmentPattern>()->right);
      if (!value) return std::nullopt;
      target = AssignTarget{AssignTarget::Default{span, std::move(target), std::move(*value)}};
    }
    return AssignTargetProperty{span, std::move(key), std::move(target)};
  }
  std::optional<PropertyName> key = lower_property_name(ctx, prop->key, prop->computed);
  if (!key) return std::nullopt;
  // The value may be any element form, so `{a: b.c = 1}` gives the key `a` with a Default around
  // the member target `b.c`.
  std::optional<AssignTarget> value = lower_assignment_target_element(ctx, prop->value);
  if (!value) return std::nullopt;
  return AssignTargetProperty{span, std::move(*key), std::move(*value)};
}

// Failed properties are left out and a failed rest is dropped; the pattern never fails.
[[gnu::noinline]] AssignTarget lower_object_assignment_target(
    LoweringContext& ctx, const parser::ObjectPattern* pattern) {
  AssignTarget::Object out{span_of(pattern), {}, std::nullopt};
  out.properties.reserve(pattern->properties.size);
  for (const parser::Node* member : pattern->properties) {
    if (member->kind == NodeKind::RestElement) {
      // Every member that is not a rest element is read as a Property, so the parser's object
      // pattern must hold no other kinds.
      out.rest = lower_rest_target(ctx, member->as<parser::RestElement>());
    } else if (std::optional<AssignTargetProperty> p =
                   lower_assignment_target_property(ctx, member->as<parser::Property>())) {
      out.properties.push_back(std::move(*p));
    }
  }
  return AssignTarget{std::move(out)};
}

}  // namespace

// Entry for assignments and for heads of for-in and for-of loops. It and the pattern routines
// above call each other, one round per level of nested destructuring.
std::optional<AssignTarget> lower_assignment_target(LoweringContext& ctx,
                                                    const parser::Node* target) {
  if (target->kind == NodeKind::ArrayPattern) {
    return lower_array_assignment_target(ctx, target->as<parser::ArrayPattern>());
  }
  if (target->kind == NodeKind::ObjectPattern) {
    return lower_object_assignment_target(ctx, target->as<parser::ObjectPattern>());
  }
  return lower_simple_target(ctx, target);
}

// Goes directly to the simple form, because `++` and `--` work on one name or member. A
// destructuring pattern passed here ends in the unsupported-target diagnostic.
std::optional<AssignTarget> lower_update_target(LoweringContext& ctx, const parser::Node* target) {
  return lower_simple_target(ctx, target);
}

}  // namespace quindle::frontend
