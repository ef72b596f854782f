// Binding patterns, formal parameters, and the conversion of cover-grammar expressions to patterns.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

// BindingIdentifier
Identifier* Parser::parse_binding_identifier() {
  auto* id = start_node<Identifier>(NodeKind::Identifier, tok_.start);
  if (!at(Tok::Name) || is_reserved_word(tok_.keyword)) {
    unexpected();
    return finish(id);
  }
  // At most one of these errors is reported for a token, and none of them stops the parse: the
  // word is still consumed below and becomes the name, so callers get a usable node.
  if (strict_ && is_strict_reserved_word(tok_.keyword))
    error("The keyword '" + std::string(tok_.text) + "' is reserved", tok_.start);
  else if (tok_.keyword == Keyword::Yield && in_generator_)
    error("Cannot use 'yield' as identifier inside a generator", tok_.start);
  else if (tok_.keyword == Keyword::Await && (in_async_ || module_))
    error("Cannot use 'await' as an identifier here", tok_.start);
  else if (tok_.keyword == Keyword::Await && in_static_block_)
    error("Cannot use await in class static initialization block", tok_.start);
  // This and the await note read `tok_`, so both have to run before advance() moves to the next
  // token.
  check_escaped_keyword();
  if (tok_.keyword == Keyword::Await || tok_.escaped_keyword == Keyword::Await)
    note_await_name(tok_.start);
  id->name = tok_.text;
  advance();
  finish(id);
  // The check reads `id->name` and the span, so it comes after both are set.
  check_binding_name(id);
  return id;
}

// A reserved word written with escapes is still reserved where a name stands.
void Parser::check_escaped_keyword() {
  Keyword kw = tok_.escaped_keyword;
  if (kw == Keyword::None) return;
  // Contextual words count here under the parser's current state: `yield` inside a generator,
  // `await` in async code or a module, and the strict words while `strict_` is set. Elsewhere the
  // escaped spelling passes as an ordinary name.
  if (is_reserved_word(kw) || (strict_ && is_strict_reserved_word(kw)) ||
      (kw == Keyword::Await && (in_async_ || module_)) || (kw == Keyword::Yield && in_generator_))
    error("Escape sequence in keyword " + std::string(tok_.text), tok_.start);
}

void Parser::check_binding_name(const Identifier* id) {
  if (strict_ && (id->name == "eval" || id->name == "arguments"))
    error("Binding " + std::string(id->name) + " in strict mode", id->span.start);
}

// `eval` and `arguments`, parenthesized or not, are no assignment targets in strict code.
void Parser::check_target_name(const Node* node) {
  // Strips nested parentheses, so `((eval))` is treated like `eval`. Targets of other kinds, such
  // as `eval.x`, pass without a check because they assign to no name.
  while (node->kind == NodeKind::ParenthesizedExpression)
    node = node->as<ParenthesizedExpression>()->expression;
  if (node->kind == NodeKind::Identifier) check_binding_name(node->as<Identifier>());
}

// BindingPattern | BindingIdentifier
Node* Parser::parse_binding_target() {
  // Nested patterns come back through this function by way of the array and object parsers, so
  // holding the guard here counts one level for each nested pattern.
  Depth depth(*this);
  if (at(Tok::LBracket)) return parse_array_pattern();
  if (at(Tok::LBrace)) return parse_object_pattern();
  return parse_binding_identifier();
}

// BindingElement : target Initializer?
Node* Parser::parse_binding_element() {
  // The start is saved before the target is parsed, because the wrapping AssignmentPattern is
  // created later but has to begin where its target begins. Without `=` the target is returned
  // unwrapped.
  uint32_t start = tok_.start;
  Node* target = parse_binding_target();
  if (!at(Tok::Eq)) return target;
  advance();
  auto* pattern = start_node<AssignmentPattern>(NodeKind::AssignmentPattern, start);
  pattern->left = target;
  pattern->right = parse_assign();
  return finish(pattern);
}

Node* Parser::parse_array_pattern() {
  uint32_t start = tok_.start;
  advance();
  // `scratch_` is a stack shared by nested lists. An inner pattern pushes above this mark and
  // takes its entries off again, so at the end the entries from the mark up belong to this pattern
  // alone.
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBracket)) {
    // The comma after an element is eaten at the bottom of the loop, so a comma seen here stands
    // for a hole. `[a, , b]` gives a, Elision, b, while `[a,]` gives just a.
    if (at(Tok::Comma)) {
      scratch_.push_back(start_node<Node>(NodeKind::Elision, tok_.start));
      advance();
      continue;
    }
    if (at(Tok::Ellipsis)) {
      uint32_t rest_start = tok_.start;
      advance();
      auto* rest = start_node<RestElement>(NodeKind::RestElement, rest_start);
      rest->argument = parse_binding_target();
      scratch_.push_back(finish(rest));
      // The rest element has to be followed directly by `]`, so even the trailing comma in
      // `[...a,]` is reported.
      if (!at(Tok::RBracket)) fail("Comma is not permitted after the rest element", tok_.start);
      continue;
    }
    scratch_.push_back(parse_binding_element());
    if (!at(Tok::RBracket)) expect(Tok::Comma);
  }
  auto* pattern = start_node<ArrayPattern>(NodeKind::ArrayPattern, start);
  pattern->elements = take_list(mark);
  return finish(pattern);
}

Node* Parser::parse_object_pattern() {
  uint32_t start = tok_.start;
  advance();
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBrace)) {
    uint32_t prop_start = tok_.start;
    if (at(Tok::Ellipsis)) {
      advance();
      auto* rest = start_node<RestElement>(NodeKind::RestElement, prop_start);
      // Unlike the rest element of an array, which takes a whole binding target, the one of an
      // object accepts a plain name and no nested pattern.
      rest->argument = parse_binding_identifier();
      scratch_.push_back(finish(rest));
      if (!at(Tok::RBrace)) fail("Comma is not permitted after the rest element", tok_.start);
      continue;
    }
    auto* prop = start_node<Property>(NodeKind::Property, prop_start);
    // Parsing the key moves past its token, but the shorthand checks below still need the token's
    // type, keyword and text, so a copy is kept.
    Token key_token = tok_;
    bool computed = false;
    prop->key = parse_property_key(computed, false);
    prop->computed = computed;
    if (eat(Tok::Colon)) {
      prop->value = parse_binding_element();
    } else {
      // Without a colon the key also serves as the bound name, which rules out `{ "a" }`, `{ 1 }`,
      // `{ [k] }` and `{ if }`. The value is still set to the key, so later walks find a node
      // there.
      if (computed || key_token.type != Tok::Name || is_reserved_word(key_token.keyword)) {
        unexpected();
        prop->value = prop->key;
      } else {
        if (strict_ && is_strict_reserved_word(key_token.keyword))
          error("The keyword '" + std::string(key_token.text) + "' is reserved", key_token.start);
        check_binding_name(prop->key->as<Identifier>());
        prop->shorthand = true;
        // Key and value are the same node in a shorthand property, so changing one in place
        // changes the other. `{ a = 1 }` keeps `a` as key and gets an AssignmentPattern as value,
        // whose left side is that same `a` node.
        prop->value = prop->key;
        if (at(Tok::Eq)) {
          advance();
          auto* pattern = start_node<AssignmentPattern>(NodeKind::AssignmentPattern, prop_start);
          pattern->left = prop->key;
          pattern->right = parse_assign();
          prop->value = finish(pattern);
        }
      }
    }
    scratch_.push_back(finish(prop));
    if (!at(Tok::RBrace)) expect(Tok::Comma);
  }
  auto* pattern = start_node<ObjectPattern>(NodeKind::ObjectPattern, start);
  pattern->properties = take_list(mark);
  return finish(pattern);
}

// FormalParameters after `(`, through `)`.
void Parser::parse_formal_params(NodeList& out) {
  // Parameters are collected here but not declared; declare_params() does that from the finished
  // list. `out` is replaced, not appended to.
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RParen)) {
    if (at(Tok::Ellipsis)) {
      uint32_t rest_start = tok_.start;
      advance();
      auto* rest = start_node<RestElement>(NodeKind::RestElement, rest_start);
      rest->argument = parse_binding_target();
      scratch_.push_back(finish(rest));
      // Tested before the comma check so that `...a = 1` gets the more exact message.
      if (at(Tok::Eq)) fail("Rest elements cannot have a default value", tok_.start);
      if (!at(Tok::RParen)) fail("Comma is not permitted after the rest element", tok_.start);
      continue;
    }
    scratch_.push_back(parse_binding_element());
    if (!at(Tok::RParen)) expect(Tok::Comma);
  }
  out = take_list(mark);
}

bool Parser::is_simple_target(const Node* node) const {
  // Parentheses are looked through at whatever depth: `((a.b))` is simple, `({a})` is not.
  switch (node->kind) {
    case NodeKind::Identifier:
    case NodeKind::MemberExpression:
      return true;
    case NodeKind::ParenthesizedExpression:
      return is_simple_target(node->as<ParenthesizedExpression>()->expression);
    default:
      return false;
  }
}

// Rewrites an expression of the cover grammar into a pattern in place. The
// expression and pattern structs of objects, arrays and spreads share their
// layout, so only the kind changes; an assignment becomes an AssignmentPattern.
// Recursion follows the tree, whose height the parse has already bounded.
bool Parser::to_pattern(Node*& node, bool binding) {
  // With `binding` set the names are being declared, so member expressions and parentheses are
  // refused; without it they are assignment targets. On a false result an error has been reported
  // and part of the tree may already be rewritten, so it can no longer be used as an expression.
  switch (node->kind) {
    case NodeKind::Identifier:
      check_binding_name(node->as<Identifier>());
      return true;
    case NodeKind::MemberExpression:
      if (!binding) return true;
      break;
    case NodeKind::ParenthesizedExpression:
      if (!binding && is_simple_target(node)) {
        check_target_name(node);
        return true;
      }
      break;
    case NodeKind::ObjectExpression:
    case NodeKind::ObjectPattern: {
      // Nodes that are already patterns are accepted and walked again, which applies the rules of
      // the present `binding` value to their contents.
      node->kind = NodeKind::ObjectPattern;
      NodeList& props = node->as<ObjectPattern>()->properties;
      for (uint32_t i = 0; i < props.size; ++i) {
        Node*& prop = const_cast<Node*&>(props.items[i]);
        if (prop->kind == NodeKind::SpreadElement || prop->kind == NodeKind::RestElement) {
          prop->kind = NodeKind::RestElement;
          if (i + 1 != props.size) {
            fail("Comma is not permitted after the rest element", prop->span.end);
            return false;
          }
          Node*& argument = prop->as<RestElement>()->argument;
          if (argument->kind != NodeKind::Identifier &&
              !(argument->kind == NodeKind::MemberExpression && !binding)) {
            fail("Invalid rest element", argument->span.start);
            return false;
          }
          if (!to_pattern(argument, binding)) return false;
          continue;
        }
        auto* property = prop->as<Property>();
        if (property->method || property->property_kind != PropertyKind::Init) {
          fail("Object pattern can't contain getter or setter", property->span.start);
          return false;
        }
        if (!to_pattern(property->value, binding)) return false;
      }
      return true;
    }
    case NodeKind::ArrayExpression:
    case NodeKind::ArrayPattern: {
      node->kind = NodeKind::ArrayPattern;
      NodeList& elements = node->as<ArrayPattern>()->elements;
      for (uint32_t i = 0; i < elements.size; ++i) {
        // This must be a reference to the list slot, not a copy of the pointer: for `[a = 1]` the
        // call below replaces the assignment by a new node and writes it back through the
        // reference.
        Node*& element = const_cast<Node*&>(elements.items[i]);
        if (element->kind == NodeKind::Elision) continue;
        if (element->kind == NodeKind::SpreadElement || element->kind == NodeKind::RestElement) {
          element->kind = NodeKind::RestElement;
          bool trailing =
              i + 1 == elements.size && node->span.end >= 2 &&
              source_.substr(element->span.end, node->span.end - element->span.end).find(',') !=
                  std::string_view::npos;
          if (i + 1 != elements.size || trailing) {
            fail("Comma is not permitted after the rest element", element->span.end);
            return false;
          }
          Node*& argument = element->as<RestElement>()->argument;
          // `[...a = 1]` reads as a spread of an assignment. It is refused here because the
          // recursive call would accept the assignment as a target with a default.
          if (argument->kind == NodeKind::AssignmentExpression) {
            fail("Rest elements cannot have a default value", argument->span.start);
            return false;
          }
          if (!to_pattern(argument, binding)) return false;
          continue;
        }
        if (!to_pattern(element, binding)) return false;
      }
      return true;
    }
    case NodeKind::AssignmentExpression: {
      auto* assign = node->as<AssignmentExpression>();
      // A compound assignment such as `a += 1` has no pattern form and drops to the error at the
      // end.
      if (assign->op != AssignmentOperator::Assign) break;
      // An assignment does not share its layout with the pattern, so a new node is made with the
      // old span and put in the caller's slot. Conversion goes on into the left side; the right
      // side stays an expression.
      auto* pattern = arena_.make<AssignmentPattern>();
      pattern->kind = NodeKind::AssignmentPattern;
      pattern->span = assign->span;
      pattern->left = assign->left;
      pattern->right = assign->right;
      node = pattern;
      return to_pattern(pattern->left, binding);
    }
    case NodeKind::AssignmentPattern:
      return to_pattern(node->as<AssignmentPattern>()->left, binding);
    case NodeKind::RestElement:
      return to_pattern(node->as<RestElement>()->argument, binding);
    default:
      break;
  }
  fail(binding ? "Invalid binding pattern" : "Invalid destructuring assignment target",
       node->span.start);
  return false;
}

}  // namespace quindle::parser
