// Functions, arrow functions, methods and classes.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

// FunctionDeclaration / FunctionExpression after `function` (and `async`).
Function* Parser::parse_function(uint32_t start, NodeKind kind, bool is_async, bool id_required) {
  // Counts one nesting level until the function returns. Past max_nesting_depth the parser gives
  // up, and the rest of the input then reads as its end.
  Depth depth(*this);
  auto* fn = start_node<Function>(kind, start);
  fn->is_async = is_async;
  if (eat(Tok::Star)) fn->generator = true;
  if (at(Tok::Name) && !(kind == NodeKind::FunctionExpression && false)) {
    // A function expression's own name follows its own yield and await rules;
    // a declaration's name those of the enclosing code.
    bool outer_async = in_async_, outer_generator = in_generator_;
    bool outer_static_block = in_static_block_;
    uint32_t outer_await_name = await_name_at_;
    // An expression's name is read under the function's own flags, so `yield` as the name of a
    // generator expression is judged as if inside that generator, even when the enclosing code is
    // not one.
    if (kind == NodeKind::FunctionExpression) {
      in_async_ = is_async;
      in_generator_ = fn->generator;
      in_static_block_ = false;
    }
    fn->id = parse_binding_identifier();
    in_async_ = outer_async;
    in_generator_ = outer_generator;
    in_static_block_ = outer_static_block;
    // A function expression called `await` must leave no mark on the enclosing code, because
    // end_arrow_params reports such marks when the surrounding parentheses turn out to be async
    // arrow parameters. A declaration's name keeps its mark.
    if (kind == NodeKind::FunctionExpression) await_name_at_ = outer_await_name;
    // Runs before the function's own scope is entered, so the name lands in the scope around the
    // declaration. An expression's name is not declared here.
    if (kind == NodeKind::FunctionDeclaration) declare_function_name(fn);
  } else if (id_required) {
    unexpected();
  }
  parse_function_params_and_body(fn, SuperUse::None, false);
  return finish(fn);
}

void Parser::parse_function_params_and_body(Function* fn, SuperUse super_use, bool unique_params) {
  // Saves the enclosing flags, `strict_` included, and restores them on return, so strictness
  // gained inside this function does not leak out.
  FunctionContext context(*this, fn->is_async, fn->generator, false, super_use);
  enter_scope(ScopeVar | ScopeFunctionsAsVar);
  expect(Tok::LParen);
  in_params_ = true;
  parse_formal_params(fn->params);
  in_params_ = false;
  // Here `strict_` is still the enclosing strictness, since the body's directives are unread. In
  // sloppy code `function f(a, a)` passes false and `function f(a, [b])` passes true;
  // check_use_strict_function looks at simple lists again once a directive is found.
  declare_params(fn->params, unique_params || strict_ || !is_simple_parameter_list(fn->params));
  parse_function_body(fn, false);
  exit_scope();
}

// FunctionBody : `{` Directives? Statements `}`, or an arrow's concise body.
void Parser::parse_function_body(Function* fn, bool arrow_expression) {
  // A concise body has no place for directives, so the arrow simply takes over the strictness
  // around it.
  if (arrow_expression) {
    fn->expression = true;
    fn->body = parse_assign();
    fn->strict = strict_;
    return;
  }
  // Created before the brace is checked, so that `fn->body` is a node, though an empty one, even
  // when the body is missing.
  auto* block = start_node<BlockStatement>(NodeKind::BlockStatement, tok_.start);
  if (!at(Tok::LBrace)) {
    unexpected();
    fn->body = block;
    return;
  }
  advance();
  bool outer_strict = strict_;
  // Passed by reference: it enters as the enclosing strictness and comes back as the function's
  // own. `outer_strict` keeps the earlier value for the check after the body.
  bool strict = strict_;
  parse_directives_and_body(fn->directives, block->body, Tok::RBrace, strict);
  fn->strict = strict;
  fn->body = finish(block);
  check_use_strict_function(fn, outer_strict);
}

namespace {

bool is_strict_reserved_name(std::string_view name) {
  static constexpr std::string_view words[] = {"implements", "interface", "let",
                                               "package",    "private",   "protected",
                                               "public",     "static",    "yield"};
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
  // Tested before the `outer_strict` return, because the directive is illegal with such a list
  // even where the code was strict already.
  bool simple = is_simple_parameter_list(fn->params);
  if (!simple)
    error("Illegal 'use strict' directive in function with non-simple parameter list",
          directive->span.start);
  // In code that was strict already, the name and parameters were read with `strict_` set, so only
  // a function that turns strict by its own directive needs the checks below.
  if (outer_strict) return;
  if (fn->id != nullptr && (fn->id->name == "eval" || fn->id->name == "arguments"))
    error("Binding " + std::string(fn->id->name) + " in strict mode", fn->id->span.start);
  // One parameter can bind several names: `({a, b}, ...c)` yields a, b and c.
  std::vector<const Identifier*> names;
  for (const Node* param : fn->params) collect_bound_names(param, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const Identifier* id = names[i];
    if (id->name == "eval" || id->name == "arguments")
      error("Binding " + std::string(id->name) + " in strict mode", id->span.start);
    else if (is_strict_reserved_name(id->name))
      error("The keyword '" + std::string(id->name) + "' is reserved", id->span.start);
    // Non-simple lists were already held to unique names.
    for (size_t j = 0; j < i && simple; ++j)
      if (names[j]->name == id->name) {
        // For `(a, b, a)` the third name (i = 2) matches j = 0 and is reported at its own offset.
        // The break keeps it to one error per repeated name, however many earlier ones match.
        error("Argument name clash", id->span.start);
        break;
      }
  }
}

// The function of a method: its span begins at `start` (key or modifier).
Function* Parser::parse_method(uint32_t start, bool is_async, bool generator, SuperUse super_use) {
  auto* fn = start_node<Function>(NodeKind::FunctionExpression, start);
  fn->is_async = is_async;
  fn->generator = generator;
  // Methods may not repeat a parameter name even in sloppy code, hence the fixed true.
  parse_function_params_and_body(fn, super_use, true);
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
    // Opened only now, so it covers the body but not the parameters, which the caller has already
    // read. Inherit leaves `super`, `new.target` and `arguments` as the enclosing code has them,
    // while `yield` and `await` follow the arrow itself.
    FunctionContext context(*this, is_async, false, false, SuperUse::Inherit);
    enter_scope(ScopeVar | ScopeFunctionsAsVar);
    declare_params(fn->params, true);
    // A `{` here always opens a block: `x => {}` has an empty body, and returning an object needs
    // `x => ({})`.
    parse_function_body(fn, !at(Tok::LBrace));
    exit_scope();
  }
  return finish(fn);
}

// ClassDeclaration / ClassExpression after `class`; class code is strict.
Class* Parser::parse_class(uint32_t start, NodeKind kind, bool id_required) {
  Depth depth(*this);
  auto* cls = start_node<Class>(kind, start);
  bool outer_strict = strict_;
  // Set before the name and the `extends` expression, which are class code too. This and
  // `class_derived_` are restored by hand below, so an early return added in between must restore
  // them as well.
  strict_ = true;
  // `extends` also arrives as a Name token; without this test `class extends B {}` would take it
  // for the class's name.
  if (at(Tok::Name) && tok_.keyword != Keyword::Extends) {
    cls->id = parse_binding_identifier();
    if (kind == NodeKind::ClassDeclaration)
      declare_name(cls->id->name, BindingKind::Lexical, cls->id->span.start);
  } else if (id_required) {
    unexpected();
  }
  if (eat_keyword(Keyword::Extends)) {
    uint32_t super_start = tok_.start;
    // Accepts a primary expression with its member accesses and calls, such as `a.b(c)`, but no
    // binary operators. It is read before `class_derived_` and the private names switch to this
    // class, so it still sees those of the enclosing one.
    cls->super_class = parse_subscripts(parse_primary(), super_start, false);
  }
  auto* body = start_node<ClassBody>(NodeKind::ClassBody, tok_.start);
  expect(Tok::LBrace);
  bool outer_derived = class_derived_;
  class_derived_ = cls->super_class != nullptr;
  enter_class_private_names();
  // Nested lists share the scratch stack. Each takes only what lies above its own mark, and
  // take_list cuts the stack back to it.
  size_t mark = scratch_.size();
  bool seen_constructor = false;
  while (!at_list_end(Tok::RBrace)) {
    if (eat(Tok::Semicolon)) continue;
    Node* member = parse_class_member();
    check_class_member(member, seen_constructor);
    scratch_.push_back(member);
  }
  exit_class_private_names();
  class_derived_ = outer_derived;
  body->body = take_list(mark);
  cls->body = finish(body);
  strict_ = outer_strict;
  return finish(cls);
}

// Early errors of one class element: a second constructor, a static
// `prototype`, and private names declared twice.
void Parser::check_class_member(const Node* member, bool& seen_constructor) {
  bool is_method = member->kind == NodeKind::MethodDefinition;
  // Static blocks have no key, so nothing below applies to them.
  if (!is_method && member->kind != NodeKind::PropertyDefinition) return;
  const Node* key;
  bool computed, is_static;
  MethodKind method_kind = MethodKind::Method;
  if (is_method) {
    auto* method = member->as<MethodDefinition>();
    key = method->key;
    computed = method->computed;
    is_static = method->is_static;
    method_kind = method->method_kind;
    if (method_kind == MethodKind::Constructor) {
      if (seen_constructor) error("Duplicate constructor in the same class", key->span.start);
      // Lives in parse_class and carries over from member to member, so each constructor after the
      // first is reported.
      seen_constructor = true;
    }
  } else {
    auto* field = member->as<PropertyDefinition>();
    key = field->key;
    computed = field->computed;
    is_static = field->is_static;
  }
  if (key->kind == NodeKind::PrivateIdentifier) {
    declare_private_name(key, method_kind, is_method, is_static);
    return;
  }
  // Catches `static prototype` and `static "prototype"`, as method or field. A computed `static
  // ["prototype"]` is let through, as its value is not known while parsing.
  if (is_static && !computed &&
      ((key->kind == NodeKind::Identifier && key->as<Identifier>()->name == "prototype") ||
       (key->kind == NodeKind::Literal && key->as<Literal>()->literal_kind == LiteralKind::String &&
        key->as<Literal>()->string == "prototype")))
    error("Classes may not have a static property named prototype", key->span.start);
}

// ClassElement : MethodDefinition | FieldDefinition `;` | ClassStaticBlock, each maybe `static`.
Node* Parser::parse_class_member() {
  Depth depth(*this);
  uint32_t start = tok_.start;
  // A modifier word is a key when what follows ends a member or opens its parameters.
  auto modifier_follows = [&](bool newline_ends) {
    Token next = peek();
    // For `async` a line break ends the modifier: `async`, newline, `f() {}` is a field named
    // async followed by a plain method.
    if (newline_ends && next.newline_before) return false;
    // So `static() {}`, `static = 1` and `static;` all define a member called static.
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
      FunctionContext context(*this, false, false, true, SuperUse::Property);
      // Both flags must be set after the context is built, because its constructor clears them;
      // its destructor brings the enclosing values back.
      in_static_block_ = true;
      arguments_in_static_block_ = true;
      // Without ScopeFunctionsAsVar, function declarations directly in a static block are not
      // var-like, unlike those in a function body.
      enter_scope(ScopeVar);
      size_t mark = scratch_.size();
      while (!at_list_end(Tok::RBrace))
        scratch_.push_back(parse_statement(StatementPosition::List));
      block->body = take_list(mark);
      exit_scope();
      return finish(block);
    }
  }
  // The member's node starts at `static`, its function after it: with `static async f() {}` at
  // offset 0, the method starts at 0 and the function at 7.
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
  // `get` and `set` before `*` are field names: no accessor key begins with `*`.
  if (!is_async && !generator && (at_keyword(Keyword::Get) || at_keyword(Keyword::Set)) &&
      modifier_follows(false) && peek().type != Tok::Star) {
    method_kind = at_keyword(Keyword::Get) ? MethodKind::Get : MethodKind::Set;
    advance();
  }
  bool computed = false;
  Node* key = parse_property_key(computed, true);
  // Once a modifier or `*` has been read the member can only be a method, so a missing `(` is left
  // for parse_method to report.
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
      // Set even after the error above, so `get constructor() {}` still counts towards the
      // duplicate check and skips the getter's parameter check. A static `constructor` stays an
      // ordinary method.
      method_kind = MethodKind::Constructor;
    }
    method->method_kind = method_kind;
    // `super()` is allowed only in the constructor of a class with `extends`; other members get
    // `super.x`. Nested classes restore `class_derived_`, so it describes this class here.
    method->value =
        parse_method(member_start, is_async, generator,
                     method_kind == MethodKind::Constructor && class_derived_ ? SuperUse::Call
                                                                              : SuperUse::Property);
    if (method_kind == MethodKind::Get && method->value->params.size != 0)
      error("getter should have no params", method->value->span.start);
    // `set x(...a)` has a size of 1 and passes this count, which is why the rest parameter needs
    // its own test.
    if (method_kind == MethodKind::Set && method->value->params.size != 1)
      error("setter should have exactly one param", method->value->span.start);
    else if (method_kind == MethodKind::Set &&
             method->value->params[0]->kind == NodeKind::RestElement)
      error("Setter cannot use rest params", method->value->params[0]->span.start);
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
    // The initializer runs as a function of its own: `arguments` is forbidden, and `await` or
    // `yield` of the enclosing function does not reach in. The key was read earlier, under the
    // enclosing rules.
    FunctionContext context(*this, false, false, true, SuperUse::Property);
    field->value = parse_assign();
  }
  consume_semicolon();
  return finish(field);
}

}  // namespace quindle::parser
