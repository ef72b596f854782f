// Functions, arrow functions, methods and classes.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

// FunctionDeclaration / FunctionExpression after `function` (and `async`).
Function* Parser::parse_function(uint32_t start, NodeKind kind, bool is_async, bool id_required) {
  Depth depth(*this);
  auto* fn = start_node<Function>(kind, start);
  fn->is_async = is_async;
  if (eat(Tok::Star)) fn->generator = true;
  if (at(Tok::Name) && !(kind == NodeKind::FunctionExpression && false)) {
    // A function expression's own name follows its own yield and await rules;
    // a declaration's name those of the enclosing code.
    bool outer_async = in_async_, outer_generator = in_generator_;
    if (kind == NodeKind::FunctionExpression) {
      in_async_ = is_async;
      in_generator_ = fn->generator;
    }
    fn->id = parse_binding_identifier();
    in_async_ = outer_async;
    in_generator_ = outer_generator;
  } else if (id_required) {
    unexpected();
  }
  parse_function_params_and_body(fn);
  return finish(fn);
}

void Parser::parse_function_params_and_body(Function* fn) {
  FunctionContext context(*this, fn->is_async, fn->generator, false);
  expect(Tok::LParen);
  parse_formal_params(fn->params);
  parse_function_body(fn, false);
}

// FunctionBody : `{` Directives? Statements `}`, or an arrow's concise body.
void Parser::parse_function_body(Function* fn, bool arrow_expression) {
  if (arrow_expression) {
    fn->expression = true;
    fn->body = parse_assign();
    fn->strict = strict_;
    return;
  }
  auto* block = start_node<BlockStatement>(NodeKind::BlockStatement, tok_.start);
  if (!at(Tok::LBrace)) {
    unexpected();
    fn->body = block;
    return;
  }
  advance();
  bool outer_strict = strict_;
  bool strict = strict_;
  parse_directives_and_body(fn->directives, block->body, Tok::RBrace, strict);
  fn->strict = strict;
  fn->body = finish(block);
  check_use_strict_function(fn, outer_strict);
}

namespace {

bool is_simple_parameter_list(const NodeList& params) {
  for (const Node* param : params)
    if (param->kind != NodeKind::Identifier) return false;
  return true;
}

// Binding names of a parameter list, patterns included.
void collect_bound_names(const Node* node, std::vector<const Identifier*>& out) {
  switch (node->kind) {
    case NodeKind::Identifier:
      out.push_back(node->as<Identifier>());
      break;
    case NodeKind::AssignmentPattern:
      collect_bound_names(node->as<AssignmentPattern>()->left, out);
      break;
    case NodeKind::RestElement:
      collect_bound_names(node->as<RestElement>()->argument, out);
      break;
    case NodeKind::ArrayPattern:
      for (const Node* element : node->as<ArrayPattern>()->elements)
        if (element != nullptr) collect_bound_names(element, out);
      break;
    case NodeKind::ObjectPattern:
      for (const Node* prop : node->as<ObjectPattern>()->properties)
        collect_bound_names(prop->kind == NodeKind::Property ? prop->as<Property>()->value : prop,
                            out);
      break;
    default:
      break;
  }
}

bool is_strict_reserved_name(std::string_view name) {
  static constexpr std::string_view words[] = {"implements", "interface", "let",    "package",
                                               "private",    "protected", "public", "static",
                                               "yield"};
  for (std::string_view word : words)
    if (word == name) return true;
  return false;
}

}  // namespace

// A "use strict" directive applies to the function's name and parameters,
// which were read before it, and is not allowed with non-simple parameters.
void Parser::check_use_strict_function(const Function* fn, bool outer_strict) {
  const ExpressionStatement* directive = nullptr;
  for (const Node* statement : fn->directives) {
    auto* expression = statement->as<ExpressionStatement>();
    if (expression->directive == "use strict") {
      directive = expression;
      break;
    }
  }
  if (directive == nullptr) return;
  if (!is_simple_parameter_list(fn->params))
    error("Illegal 'use strict' directive in function with non-simple parameter list",
          directive->span.start);
  if (outer_strict) return;
  if (fn->id != nullptr && (fn->id->name == "eval" || fn->id->name == "arguments"))
    error("Binding " + std::string(fn->id->name) + " in strict mode", fn->id->span.start);
  std::vector<const Identifier*> names;
  for (const Node* param : fn->params) collect_bound_names(param, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const Identifier* id = names[i];
    if (id->name == "eval" || id->name == "arguments")
      error("Binding " + std::string(id->name) + " in strict mode", id->span.start);
    else if (is_strict_reserved_name(id->name))
      error("The keyword '" + std::string(id->name) + "' is reserved", id->span.start);
    for (size_t j = 0; j < i; ++j)
      if (names[j]->name == id->name) {
        error("Argument name clash", id->span.start);
        break;
      }
  }
}

// The function of a method: its span begins at `start` (key or modifier).
Function* Parser::parse_method(uint32_t start, bool is_async, bool generator,
                               bool is_getter_or_setter) {
  auto* fn = start_node<Function>(NodeKind::FunctionExpression, start);
  fn->is_async = is_async;
  fn->generator = generator;
  (void)is_getter_or_setter;
  parse_function_params_and_body(fn);
  return finish(fn);
}

// ArrowFunction : ArrowParameters `=>` ConciseBody; the current token is `=>`.
Function* Parser::parse_arrow(uint32_t start, NodeList params, bool is_async) {
  Depth depth(*this);
  expect(Tok::Arrow);
  auto* fn = start_node<Function>(NodeKind::ArrowFunctionExpression, start);
  fn->is_async = is_async;
  fn->params = params;
  {
    FunctionContext context(*this, is_async, false, false);
    parse_function_body(fn, !at(Tok::LBrace));
  }
  return finish(fn);
}

// ClassDeclaration / ClassExpression after `class`; class code is strict.
Class* Parser::parse_class(uint32_t start, NodeKind kind, bool id_required) {
  Depth depth(*this);
  auto* cls = start_node<Class>(kind, start);
  bool outer_strict = strict_;
  strict_ = true;
  if (at(Tok::Name) && tok_.keyword != Keyword::Extends) {
    cls->id = parse_binding_identifier();
  } else if (id_required) {
    unexpected();
  }
  if (eat_keyword(Keyword::Extends)) {
    uint32_t super_start = tok_.start;
    cls->super_class = parse_subscripts(parse_primary(), super_start, false);
  }
  auto* body = start_node<ClassBody>(NodeKind::ClassBody, tok_.start);
  expect(Tok::LBrace);
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBrace)) {
    if (eat(Tok::Semicolon)) continue;
    scratch_.push_back(parse_class_member());
  }
  body->body = take_list(mark);
  cls->body = finish(body);
  strict_ = outer_strict;
  return finish(cls);
}

// ClassElement : MethodDefinition | FieldDefinition `;` | ClassStaticBlock, each maybe `static`.
Node* Parser::parse_class_member() {
  Depth depth(*this);
  uint32_t start = tok_.start;
  // A modifier word is a key when what follows ends a member or opens its parameters.
  auto modifier_follows = [&](bool newline_ends) {
    Token next = peek();
    if (newline_ends && next.newline_before) return false;
    return next.type != Tok::LParen && next.type != Tok::Eq && next.type != Tok::Semicolon &&
           next.type != Tok::RBrace && next.type != Tok::Eof;
  };
  bool is_static = false;
  if (at_keyword(Keyword::Static) && modifier_follows(false)) {
    advance();
    is_static = true;
    if (at(Tok::LBrace)) {
      auto* block = start_node<StaticBlock>(NodeKind::StaticBlock, start);
      advance();
      FunctionContext context(*this, false, false, true);
      size_t mark = scratch_.size();
      while (!at_list_end(Tok::RBrace)) scratch_.push_back(parse_statement(StatementPosition::List));
      block->body = take_list(mark);
      return finish(block);
    }
  }
  uint32_t member_start = tok_.start;
  bool is_async = false, generator = false;
  MethodKind method_kind = MethodKind::Method;
  if (at_keyword(Keyword::Async) && modifier_follows(true)) {
    advance();
    is_async = true;
  }
  if (at(Tok::Star)) {
    advance();
    generator = true;
  }
  if (!is_async && !generator && (at_keyword(Keyword::Get) || at_keyword(Keyword::Set)) &&
      modifier_follows(false)) {
    method_kind = at_keyword(Keyword::Get) ? MethodKind::Get : MethodKind::Set;
    advance();
  }
  bool computed = false;
  Node* key = parse_property_key(computed, true);
  if (at(Tok::LParen) || is_async || generator || method_kind != MethodKind::Method) {
    auto* method = start_node<MethodDefinition>(NodeKind::MethodDefinition, start);
    method->key = key;
    method->computed = computed;
    method->is_static = is_static;
    bool named_constructor =
        !computed &&
        ((key->kind == NodeKind::Identifier && key->as<Identifier>()->name == "constructor") ||
         (key->kind == NodeKind::Literal &&
          key->as<Literal>()->literal_kind == LiteralKind::String &&
          key->as<Literal>()->string == "constructor"));
    if (named_constructor && !is_static) {
      if (method_kind != MethodKind::Method || is_async || generator)
        error("Constructor can't be a special method", key->span.start);
      method_kind = MethodKind::Constructor;
    }
    method->method_kind = method_kind;
    method->value = parse_method(member_start, is_async, generator, false);
    if (method_kind == MethodKind::Get && method->value->params.size != 0)
      error("getter should have no params", method->value->span.start);
    if (method_kind == MethodKind::Set && method->value->params.size != 1)
      error("setter should have exactly one param", method->value->span.start);
    return finish(method);
  }
  auto* field = start_node<PropertyDefinition>(NodeKind::PropertyDefinition, start);
  field->key = key;
  field->computed = computed;
  field->is_static = is_static;
  if (!computed && key->kind == NodeKind::Identifier &&
      key->as<Identifier>()->name == "constructor")
    error("Classes can't have a field named 'constructor'", key->span.start);
  if (eat(Tok::Eq)) {
    FunctionContext context(*this, false, false, true);
    field->value = parse_assign();
  }
  consume_semicolon();
  return finish(field);
}

}  // namespace quindle::parser
