// Expression lowering: literals, identifiers with the forbidden ambient globals, operators,
// member access, calls, `new`, optional chains, and array, object and template literals.
#include <charconv>
#include <cmath>
#include <string>

#include "base/native_stack.hpp"
#include "frontend/lowering.hpp"
#include "parser/parser.hpp"

namespace quindle::frontend {

namespace {

using parser::NodeKind;

// Gives the refusal and the empty result in one expression, so a caller can write `return
// reject(...)`. The diagnostic covers the whole span of `node`, so the node passed decides how
// much source is marked.
std::optional<Expr> reject(LoweringContext& ctx, std::string_view text, const parser::Node* node) {
  push_diagnostic(ctx, text, span_of(node));
  return std::nullopt;
}

// Compares exact, case-sensitive names and knows nothing of scopes. The caller has to test for a
// binding first, or a script's own variable of the same name would be refused too.
bool is_forbidden_global(std::string_view name) {
  for (std::string_view forbidden : kForbiddenAmbientGlobals) {
    if (name == forbidden) return true;
  }
  return false;
}

// Lowers a name that is read as a value. Names after a dot and plain property keys do not come
// through here: they are copied as text, so `x.name` is not held against the forbidden list.
[[gnu::noinline]] std::optional<Expr> lower_identifier(LoweringContext& ctx,
                                                       const parser::Identifier* id) {
  const SourceSpan span = span_of(id);
  // `undefined` always reads the Undefined literal, even where a script declares the name.
  if (id->name == "undefined") return Expr{Expr::Undefined{span}};
  // Only a free reference is refused; a parameter or variable that shadows a forbidden name is
  // ordinary. This works because the enclosing scope's names are declared before its body is
  // lowered, as with_function_scope does for functions, so a use above its declaration counts as
  // bound.
  if (!is_bound(ctx, id->name) && is_forbidden_global(id->name)) {
    std::string text(message::kForbiddenGlobalPrefix);
    text += id->name;
    text += message::kForbiddenGlobalSuffix;
    // The message is put together here for this one name, so the string itself is handed over
    // instead of a view, which would outlive `text`.
    push_diagnostic_owned(ctx, std::move(text), span);
    return std::nullopt;
  }
  // The name is copied, so the lowered tree holds its own text and not a view of the parser's.
  return Expr{Expr::Identifier{span, std::string(id->name)}};
}

// Flag letters in the fixed order d, g, i, m, s, u, v, y; letters outside that set are kept
// after them as written, so that compiling the expression at run time rejects them.
std::string order_regexp_flags(std::string_view flags) {
  // Looping over kOrder instead of the input is what sorts the flags: "yig" finds g, then i, then
  // y, and gives "giy". A known letter comes out at most once, since only its presence is tested.
  static constexpr std::string_view kOrder = "dgimsuvy";
  std::string out;
  for (char letter : kOrder) {
    if (flags.find(letter) != std::string_view::npos) out += letter;
  }
  // Second pass for the letters the first one skipped: "gxi" has given "gi" so far, and x is added
  // here for "gix".
  for (char letter : flags) {
    if (kOrder.find(letter) == std::string_view::npos) out += letter;
  }
  return out;
}

// Takes no context because it has nothing to report: each literal kind handled here has a direct
// counterpart. Text is copied into the new node. A BigInt stays as text, since a double could not
// hold its digits exactly.
[[gnu::noinline]] std::optional<Expr> lower_literal(const parser::Literal* lit) {
  const SourceSpan span = span_of(lit);
  switch (lit->literal_kind) {
    case parser::LiteralKind::Null:
      return Expr{Expr::Null{span}};
    case parser::LiteralKind::Boolean:
      return Expr{Expr::Bool{span, lit->boolean}};
    case parser::LiteralKind::Number:
      return Expr{Expr::Number{span, lit->number}};
    case parser::LiteralKind::String:
      return Expr{Expr::String{span, std::string(lit->string)}};
    case parser::LiteralKind::BigInt:
      return Expr{Expr::BigInt{span, std::string(lit->string)}};
    case parser::LiteralKind::RegExp:
      return Expr{Expr::RegExp{span, std::string(lit->regex_pattern),
                               order_regexp_flags(lit->regex_flags)}};
  }
  // Each case above returns, so control gets here only for a kind that has no case.
  return std::nullopt;
}

// Returns nullopt for an operator the engine's tree has no counterpart for and reports nothing
// itself; lower_unary turns that into a diagnostic, because it has the node and its span. Delete
// also ends in the default here, but lower_unary catches it earlier with a message of its own.
std::optional<UnaryOperator> map_unary(parser::UnaryOperator op) {
  switch (op) {
    case parser::UnaryOperator::Plus:
      return UnaryOperator::Plus;
    case parser::UnaryOperator::Minus:
      return UnaryOperator::Minus;
    case parser::UnaryOperator::Not:
      return UnaryOperator::Not;
    case parser::UnaryOperator::Typeof:
      return UnaryOperator::Typeof;
    case parser::UnaryOperator::Void:
      return UnaryOperator::Void;
    default:
      return std::nullopt;
  }
}

// Works like map_unary: a pure translation whose nullopt lower_binary reports. An operator added
// to the parser is refused through the default until it gets a case here.
std::optional<BinaryOperator> map_binary(parser::BinaryOperator op) {
  using P = parser::BinaryOperator;
  switch (op) {
    case P::Add:
      return BinaryOperator::Add;
    case P::Sub:
      return BinaryOperator::Sub;
    case P::Mul:
      return BinaryOperator::Mul;
    case P::Div:
      return BinaryOperator::Div;
    case P::Rem:
      return BinaryOperator::Rem;
    case P::Pow:
      return BinaryOperator::Pow;
    case P::In:
      return BinaryOperator::In;
    case P::Instanceof:
      return BinaryOperator::Instanceof;
    case P::Eq:
      return BinaryOperator::Eq;
    case P::NotEq:
      return BinaryOperator::NotEq;
    case P::StrictEq:
      return BinaryOperator::StrictEq;
    case P::StrictNotEq:
      return BinaryOperator::StrictNotEq;
    case P::LessThan:
      return BinaryOperator::LessThan;
    case P::LessThanEq:
      return BinaryOperator::LessThanEq;
    case P::GreaterThan:
      return BinaryOperator::GreaterThan;
    case P::GreaterThanEq:
      return BinaryOperator::GreaterThanEq;
    default:
      return std::nullopt;
  }
}

// Returns a plain value, not an optional, as the three logical operators named here are supported.
// With no default in the switch, the compiler can warn when the parser's enum gains an enumerator.
LogicalOperator map_logical(parser::LogicalOperator op) {
  switch (op) {
    case parser::LogicalOperator::And:
      return LogicalOperator::And;
    case parser::LogicalOperator::Or:
      return LogicalOperator::Or;
    case parser::LogicalOperator::NullishCoalesce:
      break;
  }
  return LogicalOperator::NullishCoalesce;
}

// ---- members, calls and chains ----------------------------------------------------------------

[[gnu::noinline]] std::optional<Expr> lower_member(LoweringContext& ctx,
                                                   const parser::MemberExpression* member,
                                                   bool force_optional) {
  // Tested before the object is lowered, so `a.#x` reports this one message and nothing about `a`.
  // It also ensures that the dotted branch below does not read a private name as a plain
  // Identifier node.
  if (!member->computed && member->property->kind == NodeKind::PrivateIdentifier) {
    return reject(ctx, message::kPrivateFields, member);
  }
  std::optional<Expr> object = lower_expression(ctx, member->object);
  if (!object) return std::nullopt;
  PropertyKey property;
  // In `a[b]` the key is an expression, so `b` is resolved like any other name. In `a.b` the key
  // is only text, and `b` is not looked up in a scope.
  if (member->computed) {
    std::optional<Expr> key = lower_expression(ctx, member->property);
    if (!key) return std::nullopt;
    property = PropertyKey{PropertyKey::Computed{std::move(*key)}};
  } else {
    property = PropertyKey{PropertyKey::Static{PropertyName{
        PropertyName::Identifier{std::string(member->property->as<parser::Identifier>()->name)}}}};
  }
  // `force_optional` is true only when lower_chain calls; a member reached through
  // lower_expression passes false and keeps its own flag.
  return Expr{Expr::Member{span_of(member), std::move(*object), std::move(property),
                           force_optional || member->optional}};
}

// Lowers the callee before the arguments, so diagnostics follow source order. A failed callee ends
// the call at once, and problems in its arguments are then not reported.
[[gnu::noinline]] std::optional<Expr> lower_call(LoweringContext& ctx,
                                                 const parser::CallExpression* call,
                                                 bool force_optional) {
  std::optional<Expr> callee = lower_expression(ctx, call->callee);
  if (!callee) return std::nullopt;
  std::optional<std::vector<CallArgument>> args = lower_call_arguments(ctx, call->arguments);
  if (!args) return std::nullopt;
  return Expr{Expr::Call{span_of(call), std::move(*callee), std::move(*args),
                         force_optional || call->optional}};
}

// The chain node is replaced by its top element, which is optional whatever its own flag.
[[gnu::noinline]] std::optional<Expr> lower_chain(LoweringContext& ctx,
                                                  const parser::ChainExpression* chain) {
  // Only the outermost link is forced. In `a?.b.c` the top is `.c`, whose own flag is false, and
  // it comes out optional; its object `a?.b` goes through lower_expression and is optional by its
  // own flag. Calling the helpers directly is necessary, because lower_expression would pass false
  // for the top as well.
  const parser::Node* top = chain->expression;
  if (top->kind == NodeKind::CallExpression) {
    return lower_call(ctx, top->as<parser::CallExpression>(), true);
  }
  if (top->kind == NodeKind::MemberExpression) {
    return lower_member(ctx, top->as<parser::MemberExpression>(), true);
  }
  return lower_expression(ctx, top);
}

// ---- aggregate literals -----------------------------------------------------------------------

[[gnu::noinline]] std::optional<Expr> lower_array(LoweringContext& ctx,
                                                  const parser::ArrayExpression* array) {
  std::vector<ArrayElement> elements;
  // Each source element gives exactly one output element, so this is the final size unless an
  // element fails.
  elements.reserve(array->elements.size);
  for (const parser::Node* element : array->elements) {
    // A hole is kept as an element of its own, so later elements keep their positions: `[1, , 2]`
    // gives Value, Hole, Value. Reading it as `undefined` would lose the difference JavaScript
    // makes between a missing element and an undefined one.
    if (element->kind == NodeKind::Elision) {
      elements.push_back(ArrayElement{ArrayElement::Hole{span_of(element)}});
    } else if (element->kind == NodeKind::SpreadElement) {
      // The first element that fails gives up the whole array. What was lowered before it is
      // dropped, but diagnostics already pushed stay in the context.
      std::optional<Expr> value =
          lower_expression(ctx, element->as<parser::SpreadElement>()->argument);
      if (!value) return std::nullopt;
      elements.push_back(ArrayElement{ArrayElement::Spread{span_of(element), std::move(*value)}});
    } else {
      std::optional<Expr> value = lower_expression(ctx, element);
      if (!value) return std::nullopt;
      elements.push_back(ArrayElement{ArrayElement::Value{std::move(*value)}});
    }
  }
  return Expr{Expr::Array{span_of(array), std::move(elements)}};
}

// The key's text as an anonymous function value's name: numbers in plain decimal notation.
std::string property_name_text(const PropertyName& name) {
  if (const auto* id = std::get_if<PropertyName::Identifier>(&name.node)) return id->value;
  if (const auto* str = std::get_if<PropertyName::String>(&name.node)) return str->value;
  const double value = std::get<PropertyName::Number>(name.node).value;
  // NaN and the infinities are spelled as JavaScript spells them; std::to_chars would write "nan"
  // and "inf". A literal too large for a double, such as 1e999, is Infinity in JavaScript.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Large enough for any finite double in fixed notation: the greatest has 309 digits, and the
  // smallest need about 326 characters, as in "0." followed by over 300 zeros and the digits. The
  // conversion therefore cannot run out of room, and its error code is not read.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Lowers one member of an object literal, either a spread or a key with its value. Each nullopt
// comes with a diagnostic from here or from a function called here, because lower_object adds none
// when it skips the member. The key goes first, and if it fails the value is not looked at.
std::optional<ObjectProperty> lower_object_property(LoweringContext& ctx,
                                                    const parser::Node* member) {
  if (member->kind == NodeKind::SpreadElement) {
    std::optional<Expr> value =
        lower_expression(ctx, member->as<parser::SpreadElement>()->argument);
    if (!value) return std::nullopt;
    return ObjectProperty{ObjectProperty::Spread{span_of(member), std::move(*value)}};
  }
  const auto* prop = member->as<parser::Property>();
  // Getters and setters are refused before their key or body is lowered, so one accessor gives one
  // diagnostic.
  if (prop->property_kind != parser::PropertyKind::Init) {
    push_diagnostic(ctx, message::kAccessors, span_of(prop));
    return std::nullopt;
  }
  PropertyKey key;
  if (prop->computed) {
    std::optional<Expr> expr = lower_expression(ctx, prop->key);
    if (!expr) return std::nullopt;
    key = PropertyKey{PropertyKey::Computed{std::move(*expr)}};
  } else {
    // The flag is false because computed keys took the branch above; an identifier key is
    // therefore taken as its text.
    std::optional<PropertyName> name = lower_property_name(ctx, prop->key, false);
    if (!name) return std::nullopt;
    key = PropertyKey{PropertyKey::Static{std::move(*name)}};
  }
  std::optional<Expr> value = lower_expression(ctx, prop->value);
  if (!value) return std::nullopt;
  // An anonymous function takes the name of its key: `{f: () => 1}` names the arrow "f", while
  // `{f: function g() {}}` keeps "g". A computed key has no text until run time, so such a
  // function stays unnamed here. `fn` points into `value`, so the name has to be set before
  // `value` is moved into the property below.
  if (auto* fn = std::get_if<Expr::Function>(&value->node)) {
    const auto* static_key = std::get_if<PropertyKey::Static>(&key.node);
    if (static_key != nullptr && !fn->function->name) {
      fn->function->name = property_name_text(static_key->value);
    }
  }
  return ObjectProperty{ObjectProperty::Property{span_of(prop), std::move(key), std::move(*value)}};
}

// Failed members are left out and the others still lowered, so each reports its diagnostics.
[[gnu::noinline]] Expr lower_object(LoweringContext& ctx, const parser::ObjectExpression* object) {
  // The result is a plain Expr, so the enclosing expression carries on even after a member failed,
  // and only the diagnostics in the context tell of it. For `{get a() {}, b: delete c}` both the
  // accessor and the `delete` are reported; stopping at the first would hide the second.
  std::vector<ObjectProperty> properties;
  properties.reserve(object->properties.size);
  for (const parser::Node* member : object->properties) {
    if (std::optional<ObjectProperty> p = lower_object_property(ctx, member)) {
      properties.push_back(std::move(*p));
    }
  }
  return Expr{Expr::Object{span_of(object), std::move(properties)}};
}

// Like lower_object, skips what fails and goes on, so several bad substitutions are reported in
// one compile. For `a${x}b` the quasis are "a" and "b" around the single expression x. The two
// lists match up by position, with one more quasi than expressions; a skipped expression breaks
// that count, but then a diagnostic has been pushed.
[[gnu::noinline]] Expr lower_template(LoweringContext& ctx, const parser::TemplateLiteral* tpl) {
  std::vector<std::string> quasis;
  quasis.reserve(tpl->quasis.size);
  for (const parser::TemplateElement* part : tpl->quasis) {
    // The cooked text has its escapes resolved, so a written backslash and n become one newline;
    // the raw text keeps both characters.
    quasis.emplace_back(part->has_cooked ? part->cooked : part->raw);
  }
  std::vector<Expr> expressions;
  expressions.reserve(tpl->expressions.size);
  for (const parser::Node* e : tpl->expressions) {
    if (std::optional<Expr> lowered = lower_expression(ctx, e)) {
      expressions.push_back(std::move(*lowered));
    }
  }
  return Expr{Expr::Template{span_of(tpl), std::move(quasis), std::move(expressions)}};
}

// ---- operators --------------------------------------------------------------------------------

[[gnu::noinline]] std::optional<Expr> lower_unary(LoweringContext& ctx,
                                                  const parser::UnaryExpression* unary) {
  // Comes before map_unary, which would refuse `delete` as well, but under the general operator
  // message.
  if (unary->op == parser::UnaryOperator::Delete) return reject(ctx, message::kDelete, unary);
  std::optional<UnaryOperator> op = map_unary(unary->op);
  // The operator is judged before the operand is lowered, so an unsupported operator gives one
  // diagnostic and none for its operand.
  if (!op) return reject(ctx, message::kUnaryOperator, unary);
  std::optional<Expr> argument = lower_expression(ctx, unary->argument);
  if (!argument) return std::nullopt;
  return Expr{Expr::Unary{span_of(unary), *op, std::move(*argument)}};
}

// Both refusals come before either operand is lowered. A long sum such as `a + b + c` nests to the
// left, so each further term makes the recursion through lower_expression deeper.
[[gnu::noinline]] std::optional<Expr> lower_binary(LoweringContext& ctx,
                                                   const parser::BinaryExpression* binary) {
  std::optional<BinaryOperator> op = map_binary(binary->op);
  if (!op) return reject(ctx, message::kBinaryOperator, binary);
  // This is the form `#x in obj`, whose operator map_binary accepts. Left to lower_expression,
  // `#x` would get the same message from its default case, but marked at `#x` alone instead of at
  // the whole test.
  if (binary->left->kind == NodeKind::PrivateIdentifier) {
    return reject(ctx, message::kUnsupportedExpression, binary);
  }
  std::optional<Expr> left = lower_expression(ctx, binary->left);
  if (!left) return std::nullopt;
  std::optional<Expr> right = lower_expression(ctx, binary->right);
  if (!right) return std::nullopt;
  return Expr{Expr::Binary{span_of(binary), *op, std::move(*left), std::move(*right)}};
}

// Works in the order target, operator, value and stops at the first failure, so one assignment
// reports only its earliest problem part. The span is taken up front because the operator has no
// node of its own, and its diagnostic marks the whole assignment.
[[gnu::noinline]] std::optional<Expr> lower_assignment(LoweringContext& ctx,
                                                       const parser::AssignmentExpression* assign) {
  const SourceSpan span = span_of(assign);
  std::optional<AssignTarget> target = lower_assignment_target(ctx, assign->left);
  if (!target) return std::nullopt;
  std::optional<AssignmentOperator> op = lower_assignment_operator(ctx, assign->op, span);
  if (!op) return std::nullopt;
  std::optional<Expr> value = lower_expression(ctx, assign->right);
  if (!value) return std::nullopt;
  return Expr{Expr::Assignment{span, std::move(*target), *op, std::move(*value)}};
}

// The operand is lowered as a target, not as a value, since it is written as well as read.
// `prefix` is carried along because it decides the result: with a at 1, `++a` gives 2 and `a++`
// gives 1.
[[gnu::noinline]] std::optional<Expr> lower_update(LoweringContext& ctx,
                                                   const parser::UpdateExpression* update) {
  std::optional<AssignTarget> target = lower_update_target(ctx, update->argument);
  if (!target) return std::nullopt;
  const UpdateOperator op = update->op == parser::UpdateOperator::Increment
                                ? UpdateOperator::Increment
                                : UpdateOperator::Decrement;
  return Expr{Expr::Update{span_of(update), std::move(*target), op, update->prefix}};
}

// Both function forms arrive as the same parser node type, so the caller says which one it has.
// The choice matters: lower_function refuses a body that is not a block, while
// lower_arrow_function accepts an expression and wraps it in a Return. No span is passed on,
// because the FunctionExpr carries its own.
[[gnu::noinline]] std::optional<Expr> lower_function_value(LoweringContext& ctx,
                                                           const parser::Function* node,
                                                           bool is_arrow) {
  std::optional<FunctionExpr> fn =
      is_arrow ? lower_arrow_function(ctx, node) : lower_function(ctx, node);
  if (!fn) return std::nullopt;
  return Expr{Expr::Function{std::move(*fn)}};
}

// Kept apart from lower_binary because the right operand may not be evaluated at run time. It is
// still lowered here, so an unsupported form there is refused even if it would not be reached.
[[gnu::noinline]] std::optional<Expr> lower_logical(LoweringContext& ctx,
                                                    const parser::LogicalExpression* logical) {
  std::optional<Expr> left = lower_expression(ctx, logical->left);
  if (!left) return std::nullopt;
  std::optional<Expr> right = lower_expression(ctx, logical->right);
  if (!right) return std::nullopt;
  return Expr{Expr::Logical{span_of(logical), map_logical(logical->op), std::move(*left),
                            std::move(*right)}};
}

// Both branches are lowered although only one runs, so `true ? 1 : delete x` is refused.
[[gnu::noinline]] std::optional<Expr> lower_conditional(LoweringContext& ctx,
                                                        const parser::ConditionalExpression* cond) {
  std::optional<Expr> test = lower_expression(ctx, cond->test);
  if (!test) return std::nullopt;
  std::optional<Expr> consequent = lower_expression(ctx, cond->consequent);
  if (!consequent) return std::nullopt;
  std::optional<Expr> alternate = lower_expression(ctx, cond->alternate);
  if (!alternate) return std::nullopt;
  return Expr{Expr::Conditional{span_of(cond), std::move(*test), std::move(*consequent),
                                std::move(*alternate)}};
}

// Every expression must lower, unlike in an object literal: the last one gives the value of the
// sequence and the earlier ones run for their effects, so a failure gives up the whole node.
[[gnu::noinline]] std::optional<Expr> lower_sequence(LoweringContext& ctx,
                                                     const parser::SequenceExpression* seq) {
  std::vector<Expr> expressions;
  expressions.reserve(seq->expressions.size);
  for (const parser::Node* e : seq->expressions) {
    std::optional<Expr> lowered = lower_expression(ctx, e);
    if (!lowered) return std::nullopt;
    expressions.push_back(std::move(*lowered));
  }
  return Expr{Expr::Sequence{span_of(seq), std::move(expressions)}};
}

// The same steps as lower_call, but without an optional flag, since JavaScript has no optional
// form of `new`.
[[gnu::noinline]] std::optional<Expr> lower_new(LoweringContext& ctx,
                                                const parser::NewExpression* call) {
  std::optional<Expr> callee = lower_expression(ctx, call->callee);
  if (!callee) return std::nullopt;
  std::optional<std::vector<CallArgument>> args = lower_call_arguments(ctx, call->arguments);
  if (!args) return std::nullopt;
  return Expr{Expr::New{span_of(call), std::move(*callee), std::move(*args)}};
}

// Makes no check of where the `await` stands; that belongs to the parser, whose script parse
// reports a top-level one.
[[gnu::noinline]] std::optional<Expr> lower_await(LoweringContext& ctx,
                                                  const parser::AwaitExpression* await) {
  std::optional<Expr> value = lower_expression(ctx, await->argument);
  if (!value) return std::nullopt;
  return Expr{Expr::Await{span_of(await), std::move(*value)}};
}

}  // namespace

// Lowers any expression by handing it to the helper for its kind, which comes back here for its
// operands. Callers test only for nullopt and add no message, because the code that refuses a node
// pushes it. The helpers are kept out of line so that their locals do not enlarge the frame of
// this function, which is on the stack once for each level being lowered.
std::optional<Expr> lower_expression(LoweringContext& ctx, const parser::Node* expr) {
  // Lowering goes one native frame deeper per tree level. The parser's nesting bound is deeper
  // than a small host stack allows, so a tree that would use up the stack is refused as one
  // nested too deep.
  if (!base::native_stack_room_left()) return reject(ctx, parser::nesting_too_deep_message, expr);
  const SourceSpan span = span_of(expr);
  switch (expr->kind) {
    case NodeKind::Literal:
      return lower_literal(expr->as<parser::Literal>());
    case NodeKind::Identifier:
      return lower_identifier(ctx, expr->as<parser::Identifier>());
    case NodeKind::ThisExpression:
      return Expr{Expr::This{span}};
    // Reached as the object of `super.x` or the callee of `super()`, both of which are lowered
    // through here.
    case NodeKind::Super:
      return reject(ctx, message::kSuper, expr);
    case NodeKind::ArrayExpression:
      return lower_array(ctx, expr->as<parser::ArrayExpression>());
    // lower_object and lower_template return a plain Expr, so these two cases give a value even
    // when a part inside was refused.
    case NodeKind::ObjectExpression:
      return lower_object(ctx, expr->as<parser::ObjectExpression>());
    case NodeKind::TemplateLiteral:
      return lower_template(ctx, expr->as<parser::TemplateLiteral>());
    case NodeKind::FunctionExpression:
      return lower_function_value(ctx, expr->as<parser::Function>(), false);
    case NodeKind::ArrowFunctionExpression:
      return lower_function_value(ctx, expr->as<parser::Function>(), true);
    case NodeKind::ClassExpression:
      return reject(ctx, message::kClasses, expr);
    case NodeKind::UnaryExpression:
      return lower_unary(ctx, expr->as<parser::UnaryExpression>());
    case NodeKind::UpdateExpression:
      return lower_update(ctx, expr->as<parser::UpdateExpression>());
    case NodeKind::BinaryExpression:
      return lower_binary(ctx, expr->as<parser::BinaryExpression>());
    case NodeKind::LogicalExpression:
      return lower_logical(ctx, expr->as<parser::LogicalExpression>());
    case NodeKind::AssignmentExpression:
      return lower_assignment(ctx, expr->as<parser::AssignmentExpression>());
    case NodeKind::ConditionalExpression:
      return lower_conditional(ctx, expr->as<parser::ConditionalExpression>());
    case NodeKind::SequenceExpression:
      return lower_sequence(ctx, expr->as<parser::SequenceExpression>());
    case NodeKind::CallExpression:
      return lower_call(ctx, expr->as<parser::CallExpression>(), false);
    case NodeKind::NewExpression:
      return lower_new(ctx, expr->as<parser::NewExpression>());
    case NodeKind::MemberExpression:
      return lower_member(ctx, expr->as<parser::MemberExpression>(), false);
    case NodeKind::ChainExpression:
      return lower_chain(ctx, expr->as<parser::ChainExpression>());
    case NodeKind::TaggedTemplateExpression:
      return reject(ctx, message::kTaggedTemplate, expr);
    case NodeKind::MetaProperty:
      return reject(ctx, message::kMetaProperty, expr);
    case NodeKind::YieldExpression:
      return reject(ctx, message::kYield, expr);
    case NodeKind::AwaitExpression:
      return lower_await(ctx, expr->as<parser::AwaitExpression>());
    case NodeKind::ImportExpression:
      return reject(ctx, message::kDynamicImport, expr);
    // Parentheses leave no node behind: `(a)` becomes the node of `a`, with the span of `a` alone.
    // Each pair still costs one level of recursion and meets the stack check again.
    case NodeKind::ParenthesizedExpression:
      return lower_expression(ctx, expr->as<parser::ParenthesizedExpression>()->expression);
    // Takes the kinds that have no case, such as a private name standing alone, so a kind added to
    // the parser is refused with a message and not silently dropped.
    default:
      return reject(ctx, message::kUnsupportedExpression, expr);
  }
}

// Turns a key that is known at compile time into a PropertyName. Object literals call it for plain
// keys only, while object patterns pass their own `computed` flag and so rely on it to refuse keys
// that need evaluating.
std::optional<PropertyName> lower_property_name(LoweringContext& ctx, const parser::Node* key,
                                                bool computed) {
  // In the pattern `{a: x}` the key is the text "a", but in `{[a]: x}` it is the value of a
  // variable, which is not known here, so the computed one falls through to the diagnostic.
  if (key->kind == NodeKind::Identifier && !computed) {
    return PropertyName{PropertyName::Identifier{std::string(key->as<parser::Identifier>()->name)}};
  }
  // A string or number literal is constant even in brackets, so `{["a"]: x}` is accepted just as
  // `{"a": x}` is. Other literals, such as the BigInt in `{1n: x}`, go on to the diagnostic.
  if (key->kind == NodeKind::Literal) {
    const auto* lit = key->as<parser::Literal>();
    if (lit->literal_kind == parser::LiteralKind::String) {
      return PropertyName{PropertyName::String{std::string(lit->string)}};
    }
    if (lit->literal_kind == parser::LiteralKind::Number) {
      return PropertyName{PropertyName::Number{lit->number}};
    }
  }
  push_diagnostic(ctx, message::kPropertyKey, span_of(key));
  return std::nullopt;
}

// Shared by calls and `new`. An empty list gives an empty vector, which is a success and differs
// from the nullopt of a failed argument, so callers must test the optional and not the size.
std::optional<std::vector<CallArgument>> lower_call_arguments(LoweringContext& ctx,
                                                              const parser::NodeList& arguments) {
  std::vector<CallArgument> out;
  out.reserve(arguments.size);
  for (const parser::Node* arg : arguments) {
    // Spreads have to be picked out here, because lower_expression has no case for them and would
    // refuse the node. `f(a, ...b)` gives Value, then Spread, in source order.
    if (arg->kind == NodeKind::SpreadElement) {
      std::optional<Expr> value = lower_expression(ctx, arg->as<parser::SpreadElement>()->argument);
      if (!value) return std::nullopt;
      out.push_back(CallArgument{CallArgument::Spread{span_of(arg), std::move(*value)}});
    } else {
      std::optional<Expr> value = lower_expression(ctx, arg);
      if (!value) return std::nullopt;
      out.push_back(CallArgument{CallArgument::Value{std::move(*value)}});
    }
  }
  return out;
}

// Has no node to take a position from, only the operator, so the caller supplies the span to mark.
// Unlike map_binary it pushes the diagnostic itself, and callers just pass the nullopt on.
std::optional<AssignmentOperator> lower_assignment_operator(LoweringContext& ctx,
                                                            parser::AssignmentOperator op,
                                                            SourceSpan span) {
  using P = parser::AssignmentOperator;
  switch (op) {
    case P::Assign:
      return AssignmentOperator::Assign;
    case P::AddAssign:
      return AssignmentOperator::AddAssign;
    case P::SubAssign:
      return AssignmentOperator::SubAssign;
    case P::MulAssign:
      return AssignmentOperator::MulAssign;
    case P::DivAssign:
      return AssignmentOperator::DivAssign;
    case P::RemAssign:
      return AssignmentOperator::RemAssign;
    case P::PowAssign:
      return AssignmentOperator::PowAssign;
    case P::OrAssign:
      return AssignmentOperator::OrAssign;
    case P::AndAssign:
      return AssignmentOperator::AndAssign;
    case P::NullishAssign:
      return AssignmentOperator::NullishAssign;
    default:
      push_diagnostic(ctx, message::kAssignmentOperator, span);
      return std::nullopt;
  }
}

}  // namespace quindle::frontend
