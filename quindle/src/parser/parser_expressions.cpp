// Expressions: assignment, conditional, operators, unary and update, calls and members, primaries.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

namespace {

// Binary operator precedence of a token (0: not a binary operator).
// Logical operators come first in the ladder: ?? 1, || 2, && 3.
int binary_precedence(const Token& tok, bool no_in) {
  // Larger numbers bind tighter, and parse_binary_ops compares them with its floor. Other code
  // leans on the values: 3 and below means a logical operator there, and `**` passes 11 as the
  // floor for its right operand, one below its own 12. Renumbering the ladder means changing those
  // places too.
  switch (tok.type) {
    case Tok::QuestionQuestion:
      return 1;
    case Tok::PipePipe:
      return 2;
    case Tok::AmpAmp:
      return 3;
    case Tok::Pipe:
      return 4;
    case Tok::Caret:
      return 5;
    case Tok::Amp:
      return 6;
    case Tok::EqEq:
    case Tok::NotEq:
    case Tok::EqEqEq:
    case Tok::NotEqEq:
      return 7;
    case Tok::Less:
    case Tok::Greater:
    case Tok::LessEq:
    case Tok::GreaterEq:
      return 8;
    // `in` and `instanceof` arrive as name tokens, so the keyword decides. With no_in set, `in`
    // counts as no operator and the expression ends before it, which leaves the word to the
    // caller, as the head of a `for (x in obj)` loop needs.
    case Tok::Name:
      if (tok.keyword == Keyword::Instanceof) return 8;
      if (tok.keyword == Keyword::In && !no_in) return 8;
      return 0;
    case Tok::ShiftLeft:
    case Tok::ShiftRight:
    case Tok::ShiftRightUnsigned:
      return 9;
    case Tok::Plus:
    case Tok::Minus:
      return 10;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent:
      return 11;
    case Tok::StarStar:
      return 12;
    default:
      return 0;
  }
}

// Expects a token that binary_precedence has already accepted. The logical operators have no case
// here because parse_binary_ops builds a LogicalExpression for them, and the default branch takes
// whatever is left for a keyword operator: `in`, or else `instanceof`.
BinaryOperator binary_operator(const Token& tok) {
  switch (tok.type) {
    case Tok::Pipe:
      return BinaryOperator::BitOr;
    case Tok::Caret:
      return BinaryOperator::BitXor;
    case Tok::Amp:
      return BinaryOperator::BitAnd;
    case Tok::EqEq:
      return BinaryOperator::Eq;
    case Tok::NotEq:
      return BinaryOperator::NotEq;
    case Tok::EqEqEq:
      return BinaryOperator::StrictEq;
    case Tok::NotEqEq:
      return BinaryOperator::StrictNotEq;
    case Tok::Less:
      return BinaryOperator::LessThan;
    case Tok::Greater:
      return BinaryOperator::GreaterThan;
    case Tok::LessEq:
      return BinaryOperator::LessThanEq;
    case Tok::GreaterEq:
      return BinaryOperator::GreaterThanEq;
    case Tok::ShiftLeft:
      return BinaryOperator::ShiftLeft;
    case Tok::ShiftRight:
      return BinaryOperator::ShiftRight;
    case Tok::ShiftRightUnsigned:
      return BinaryOperator::ShiftRightUnsigned;
    case Tok::Plus:
      return BinaryOperator::Add;
    case Tok::Minus:
      return BinaryOperator::Sub;
    case Tok::Star:
      return BinaryOperator::Mul;
    case Tok::Slash:
      return BinaryOperator::Div;
    case Tok::Percent:
      return BinaryOperator::Rem;
    case Tok::StarStar:
      return BinaryOperator::Pow;
    default:
      return tok.keyword == Keyword::In ? BinaryOperator::In : BinaryOperator::Instanceof;
  }
}

// Returns true and fills `op` for an assignment token. On false `op` is left untouched, so it may
// be read only after a true result. parse_yield uses the result alone, to see that a token cannot
// begin an operand.
bool assignment_operator(Tok type, AssignmentOperator& op) {
  switch (type) {
    case Tok::Eq:
      op = AssignmentOperator::Assign;
      return true;
    case Tok::PlusEq:
      op = AssignmentOperator::AddAssign;
      return true;
    case Tok::MinusEq:
      op = AssignmentOperator::SubAssign;
      return true;
    case Tok::StarEq:
      op = AssignmentOperator::MulAssign;
      return true;
    case Tok::SlashEq:
      op = AssignmentOperator::DivAssign;
      return true;
    case Tok::PercentEq:
      op = AssignmentOperator::RemAssign;
      return true;
    case Tok::StarStarEq:
      op = AssignmentOperator::PowAssign;
      return true;
    case Tok::ShiftLeftEq:
      op = AssignmentOperator::ShiftLeftAssign;
      return true;
    case Tok::ShiftRightEq:
      op = AssignmentOperator::ShiftRightAssign;
      return true;
    case Tok::ShiftRightUnsignedEq:
      op = AssignmentOperator::ShiftRightUnsignedAssign;
      return true;
    case Tok::PipeEq:
      op = AssignmentOperator::BitOrAssign;
      return true;
    case Tok::CaretEq:
      op = AssignmentOperator::BitXorAssign;
      return true;
    case Tok::AmpEq:
      op = AssignmentOperator::BitAndAssign;
      return true;
    case Tok::PipePipeEq:
      op = AssignmentOperator::OrAssign;
      return true;
    case Tok::AmpAmpEq:
      op = AssignmentOperator::AndAssign;
      return true;
    case Tok::QuestionQuestionEq:
      op = AssignmentOperator::NullishAssign;
      return true;
    default:
      return false;
  }
}

// An arrow function ranks as low as an assignment, yet parse_primary returns it from the bottom of
// the operator ladder. The levels above test for it so that a bare arrow takes no operators, `?`,
// subscripts or postfix `++`. One in parentheses is a ParenthesizedExpression and passes as an
// ordinary operand.
bool is_arrow(const Node* node) { return node->kind == NodeKind::ArrowFunctionExpression; }

}  // namespace

// Expression : AssignmentExpression (`,` AssignmentExpression)*
Node* Parser::parse_expression(bool no_in) {
  uint32_t start = tok_.start;
  Node* first = parse_assign(no_in);
  // Without a comma the expression is returned unwrapped, so a SequenceExpression built here has
  // at least two items.
  if (!at(Tok::Comma)) return first;
  // scratch_ is one stack shared by all lists under construction. The mark remembers where this
  // list begins, so that nested lists can grow and be taken off above it.
  size_t mark = scratch_.size();
  scratch_.push_back(first);
  while (eat(Tok::Comma)) scratch_.push_back(parse_assign(no_in));
  auto* seq = start_node<SequenceExpression>(NodeKind::SequenceExpression, start);
  seq->expressions = take_list(mark);
  return finish(seq);
}

// AssignmentExpression : ConditionalExpression | YieldExpression | ArrowFunction
//   | AsyncArrowFunction | LeftHandSideExpression AssignmentOperator AssignmentExpression
Node* Parser::parse_assign(bool no_in, bool allow_cover) {
  Depth depth(*this);
  uint32_t start = tok_.start;
  // Outside generators `yield` falls through to the ordinary path, where
  // parse_identifier_reference decides whether it may serve as a name.
  if (at_keyword(Keyword::Yield) && in_generator_) return parse_yield(start);
  // A literal such as `{a = 1}` is valid only if it later becomes a pattern, so its problems are
  // queued in cover_inits_ instead of being raised at once. This mark separates the ones found in
  // the left side from older entries that an enclosing parse still has to judge.
  size_t cover_mark = cover_inits_.size();
  Node* left = parse_conditional(no_in);
  AssignmentOperator op;
  if (assignment_operator(tok_.type, op)) {
    // Only plain `=` can destructure. The left side of `[a, b] = c` has been read as an array
    // literal by now and is converted afterwards, while `+=` and the other operators need a simple
    // target.
    if (op == AssignmentOperator::Assign &&
        (left->kind == NodeKind::ObjectExpression || left->kind == NodeKind::ArrayExpression)) {
      to_pattern(left, false);
      // The literal has become a pattern, so the problems queued for it no longer count: `({a = 1}
      // = obj)` is valid.
      cover_inits_.resize(cover_mark);
    } else if (!is_simple_target(left)) {
      fail("Invalid assignment target", left->span.start);
    } else {
      check_target_name(left);
    }
    advance();
    auto* assign = start_node<AssignmentExpression>(NodeKind::AssignmentExpression, start);
    assign->op = op;
    assign->left = left;
    // Recursing for the right side makes assignment group to the right: `a = b = c` is read as `a
    // = (b = c)`.
    assign->right = parse_assign(no_in);
    return finish(assign);
  }
  // With allow_cover the entries stay queued, because the caller may still turn the surrounding
  // literal or list into a pattern, as in `[{a = 1}] = x`. Without it no pattern can follow, so
  // they are reported now.
  if (!allow_cover) report_cover(cover_mark);
  return left;
}

// ConditionalExpression : ShortCircuitExpression (`?` AssignmentExpression `:`
// AssignmentExpression)?
Node* Parser::parse_conditional(bool no_in) {
  uint32_t start = tok_.start;
  Node* test = parse_binary(no_in);
  // An arrow function without parentheses cannot be the test of a conditional. It is returned as
  // it is and the `?` is left for the caller to deal with.
  if (!at(Tok::Question) || is_arrow(test)) return test;
  advance();
  auto* cond = start_node<ConditionalExpression>(NodeKind::ConditionalExpression, start);
  cond->test = test;
  // The middle part is enclosed by `?` and `:`, so `in` is allowed there even when no_in is set.
  // The last part has no closing token and keeps the caller's no_in.
  cond->consequent = parse_assign(false);
  expect(Tok::Colon);
  cond->alternate = parse_assign(no_in);
  return finish(cond);
}

Node* Parser::parse_binary(bool no_in) {
  // peak_ starts again from the current depth, so that the levels added per operator are counted
  // for this expression alone. At the end the larger of the old and new values is kept; otherwise
  // a shallow later operand could hide a deep earlier one from the enclosing expression.
  uint32_t saved_peak = peak_;
  peak_ = depth_;
  uint32_t start = tok_.start;
  Node* left;
  bool left_is_unary = false;
  if (at(Tok::PrivateName)) {
    // `#x in obj`: a private name stands alone only before `in`.
    auto* id = start_node<Identifier>(NodeKind::PrivateIdentifier, start);
    id->name = tok_.text;
    advance();
    left = finish(id);
    if (!at_keyword(Keyword::In)) unexpected();
    use_private_name(id);
  } else {
    // This is noted from the first token, before parse_unary consumes it. It tells `-a ** b`,
    // which is refused, from `(-a) ** b`, which begins with a parenthesis and is allowed. `++` and
    // `--` are left out on purpose of the grammar: `++a ** 2` is valid.
    left_is_unary = at(Tok::Plus) || at(Tok::Minus) || at(Tok::Bang) || at(Tok::Tilde) ||
                    at_keyword(Keyword::Typeof) || at_keyword(Keyword::Void) ||
                    at_keyword(Keyword::Delete) ||
                    (at_keyword(Keyword::Await) && await_is_operator_here());
    left = parse_unary();
  }
  if (!is_arrow(left)) left = parse_binary_ops(left, 0, no_in, left_is_unary);
  if (saved_peak > peak_) peak_ = saved_peak;
  return left;
}

// Operator-precedence climbing over the binary and logical operators; `**` is
// right-associative and may not take a unary operand on its left.
Node* Parser::parse_binary_ops(Node* left, int min_precedence, bool no_in, bool& left_is_unary) {
  for (;;) {
    int precedence = binary_precedence(tok_, no_in);
    // An operator is taken only if it binds tighter than the floor. In `a + b * c` the inner call
    // gets floor 10 and takes `*` (11), giving `a + (b * c)`. In `a - b - c` the inner call leaves
    // the second `-` (10 is not above 10), so this loop builds `(a - b) - c`.
    if (precedence == 0 || precedence <= min_precedence) return left;
    // A copy is needed because advance() replaces tok_, while the operator is still used below to
    // choose the node and to place errors.
    Token op_token = tok_;
    // The flag describes the operand directly to the left. In `a * -b ** c` the inner call
    // receives it for `-b` through right_is_unary and gives up there, although `a` itself is no
    // unary expression.
    if (op_token.type == Tok::StarStar && left_is_unary)
      fail("Unary operator used immediately before exponentiation expression", op_token.start);
    advance();
    uint32_t right_start = tok_.start;
    bool right_is_unary = at(Tok::Plus) || at(Tok::Minus) || at(Tok::Bang) || at(Tok::Tilde) ||
                          at_keyword(Keyword::Typeof) || at_keyword(Keyword::Void) ||
                          at_keyword(Keyword::Delete) ||
                          (at_keyword(Keyword::Await) && await_is_operator_here());
    Node* right;
    if (at(Tok::PrivateName)) {
      unexpected();
      right = left;
    } else {
      right = parse_unary();
      refuse_arrow_operand(right);
    }
    (void)right_start;
    {
      // For `**` the floor is 11, so a second `**` (12) is taken by the inner call: `2 ** 3 ** 2`
      // becomes `2 ** (3 ** 2)`, which is 512 and not 64. The recursion counts as one nesting
      // level.
      Depth depth(*this);
      // The right operand takes every operator that binds tighter (for `**`, itself too).
      right = parse_binary_ops(right, op_token.type == Tok::StarStar ? 11 : precedence, no_in,
                               right_is_unary);
    }
    Node* combined;
    // Precedences 1 to 3 are the operators that may skip their right side, and they get a node
    // type of their own.
    if (precedence <= 3) {
      auto* logical = start_node<LogicalExpression>(NodeKind::LogicalExpression, left->span.start);
      logical->op = op_token.type == Tok::QuestionQuestion ? LogicalOperator::NullishCoalesce
                    : op_token.type == Tok::PipePipe       ? LogicalOperator::Or
                                                           : LogicalOperator::And;
      // `??` does not mix with `||` or `&&` without parentheses.
      auto mixes = [&](const Node* side) {
        if (side->kind != NodeKind::LogicalExpression) return false;
        bool side_nullish = side->as<LogicalExpression>()->op == LogicalOperator::NullishCoalesce;
        return side_nullish != (logical->op == LogicalOperator::NullishCoalesce);
      };
      if (mixes(left) || mixes(right))
        error(
            "Logical expressions and coalesce expressions cannot be mixed. Wrap either by "
            "parentheses",
            op_token.start);
      logical->left = left;
      logical->right = right;
      combined = logical;
    } else {
      auto* binary = start_node<BinaryExpression>(NodeKind::BinaryExpression, left->span.start);
      binary->op = binary_operator(op_token);
      binary->left = left;
      binary->right = right;
      combined = binary;
    }
    combined->span.end = prev_end_;
    left = combined;
    // What stands on the left is now a whole operator expression, so a following operator must not
    // see the flag of the first operand.
    left_is_unary = false;
    // This loop makes the tree deeper on its left side without recursing, so Depth alone would not
    // notice it. A chain such as `a + b + c + d` adds three levels, which must count toward
    // max_nesting_depth because later stages recurse once per tree level.
    ++peak_;
    chain_levels(0);
  }
}

// UnaryExpression : UpdateExpression | (delete|void|typeof|+|-|~|!) UnaryExpression |
// AwaitExpression
Node* Parser::parse_unary() {
  uint32_t start = tok_.start;
  UnaryOperator op;
  // The cases that leave the switch by `break` have set `op`; whatever is not a prefix operator
  // returns from inside it. A new case must do one or the other, or the code below would read `op`
  // unset.
  switch (tok_.type) {
    case Tok::Plus:
      op = UnaryOperator::Plus;
      break;
    case Tok::Minus:
      op = UnaryOperator::Minus;
      break;
    case Tok::Bang:
      op = UnaryOperator::Not;
      break;
    case Tok::Tilde:
      op = UnaryOperator::BitNot;
      break;
    case Tok::Name:
      if (tok_.keyword == Keyword::Typeof) {
        op = UnaryOperator::Typeof;
        break;
      }
      if (tok_.keyword == Keyword::Void) {
        op = UnaryOperator::Void;
        break;
      }
      if (tok_.keyword == Keyword::Delete) {
        op = UnaryOperator::Delete;
        break;
      }
      if (tok_.keyword == Keyword::Await && await_is_operator_here()) return parse_await(start);
      return parse_update();
    default:
      return parse_update();
  }
  // The level is taken only after a prefix operator has been found, so a plain operand costs
  // nothing here, while `!!!x` recurses and counts three.
  Depth depth(*this);
  advance();
  auto* unary = start_node<UnaryExpression>(NodeKind::UnaryExpression, start);
  unary->op = op;
  unary->argument = parse_unary();
  // `!x => x` would otherwise be accepted, because parse_primary reads the whole arrow function as
  // the operand.
  refuse_arrow_operand(unary->argument);
  if (op == UnaryOperator::Delete) {
    const Node* target = unary->argument;
    if (strict_ && target->kind == NodeKind::Identifier)
      error("Deleting local variable in strict mode", start);
    // An optional chain is wrapped in a ChainExpression. The wrapper is opened first so that
    // `delete a?.#x` is reported just like `delete a.#x`.
    if (target->kind == NodeKind::ChainExpression)
      target = target->as<ChainExpression>()->expression;
    if (target->kind == NodeKind::MemberExpression &&
        target->as<MemberExpression>()->property->kind == NodeKind::PrivateIdentifier)
      error("Private fields can not be deleted", start);
  }
  return finish(unary);
}

// UpdateExpression : (++|--) UnaryExpression | LeftHandSideExpression (++|--)?
Node* Parser::parse_update() {
  uint32_t start = tok_.start;
  if (at(Tok::PlusPlus) || at(Tok::MinusMinus)) {
    Depth depth(*this);
    UpdateOperator op = at(Tok::PlusPlus) ? UpdateOperator::Increment : UpdateOperator::Decrement;
    advance();
    auto* update = start_node<UpdateExpression>(NodeKind::UpdateExpression, start);
    update->op = op;
    update->prefix = true;
    update->argument = parse_unary();
    // The operand is read as a full unary expression and judged afterwards: `++a.b` is a valid
    // target, while `++-a` gives up with the offset of the operand and not of the operator.
    if (!is_simple_target(update->argument))
      fail("Invalid left-hand side in prefix operation", update->argument->span.start);
    else
      check_target_name(update->argument);
    return finish(update);
  }
  Node* expr = parse_subscripts(parse_primary(), start, false);
  // A line break before `++` or `--` ends the expression. In `a` followed by `++b` on the next
  // line, the operator belongs to `b`.
  if ((at(Tok::PlusPlus) || at(Tok::MinusMinus)) && !tok_.newline_before && !is_arrow(expr)) {
    if (!is_simple_target(expr))
      fail("Invalid left-hand side in postfix operation", expr->span.start);
    else
      check_target_name(expr);
    auto* update = start_node<UpdateExpression>(NodeKind::UpdateExpression, start);
    update->op = at(Tok::PlusPlus) ? UpdateOperator::Increment : UpdateOperator::Decrement;
    update->prefix = false;
    update->argument = expr;
    advance();
    // The postfix operator wraps a node that is already parsed, without any recursion, so its
    // level is added by hand as in the loop of parse_binary_ops.
    ++peak_;
    chain_levels(0);
    return finish(update);
  }
  return expr;
}

// Member accesses, calls, optional chains and tagged templates after `base`.
// With `no_call` (the callee of `new`) calls end the chain.
Node* Parser::parse_subscripts(Node* base, uint32_t start, bool no_call) {
  // An arrow function written without parentheses takes no subscripts.
  if (is_arrow(base)) return base;
  // Once `?.` has been seen this stays set to the end of the loop, so `a?.b.c` gets one
  // ChainExpression around the whole run. That wrapper marks how far evaluation is skipped when
  // `a` is null or undefined.
  bool in_chain = false;
  // True if the base is the bare word `async` and the next token is on the same line, so that a
  // `(` may open the parameters of an async arrow. The source text is compared as well as the
  // name, which rules out a spelling with an escape in it.
  bool maybe_async_arrow = base->kind == NodeKind::Identifier &&
                           base->as<Identifier>()->name == "async" && prev_end_ == base->span.end &&
                           !tok_.newline_before && source_.substr(base->span.start, 5) == "async";
  for (;;) {
    Node* next = nullptr;
    if (at(Tok::Dot) || at(Tok::QuestionDot)) {
      bool optional = at(Tok::QuestionDot);
      advance();
      if (optional && no_call)
        fail("Optional chaining cannot appear in the callee of new expressions", prev_end_);
      if (optional) in_chain = true;
      if (optional && at(Tok::LParen)) {
        auto* call = start_node<CallExpression>(NodeKind::CallExpression, start);
        call->callee = base;
        call->optional = true;
        advance();
        // `async?.(...)` cannot head an arrow function, so the arguments are read without cover
        // and a stray `{a = 1}` among them is reported at once.
        parse_arguments(call->arguments, false);
        next = finish(call);
      } else if (optional && at(Tok::LBracket)) {
        advance();
        auto* member = start_node<MemberExpression>(NodeKind::MemberExpression, start);
        member->object = base;
        member->computed = true;
        member->optional = true;
        member->property = parse_expression();
        expect(Tok::RBracket);
        next = finish(member);
      } else if (optional && at(Tok::Template)) {
        fail("Optional chaining cannot appear in the tag of tagged template expressions",
             tok_.start);
        return base;
      } else {
        auto* member = start_node<MemberExpression>(NodeKind::MemberExpression, start);
        member->object = base;
        member->optional = optional;
        if (at(Tok::PrivateName)) {
          auto* id = start_node<Identifier>(NodeKind::PrivateIdentifier, tok_.start);
          id->name = tok_.text;
          advance();
          member->property = finish(id);
          use_private_name(id);
        } else {
          member->property = parse_identifier_name();
        }
        next = finish(member);
      }
    } else if (at(Tok::LBracket)) {
      advance();
      auto* member = start_node<MemberExpression>(NodeKind::MemberExpression, start);
      member->object = base;
      member->computed = true;
      member->property = parse_expression();
      expect(Tok::RBracket);
      next = finish(member);
    } else if (at(Tok::LParen) && !no_call) {
      advance();
      auto* call = start_node<CallExpression>(NodeKind::CallExpression, start);
      call->callee = base;
      // `async(a, b)` may be a call or the head of an async arrow, and only the token after `)`
      // tells. The arguments are therefore read once, with cover problems held back, and then
      // treated as one or the other.
      size_t cover_mark = cover_inits_.size();
      AwaitMarks outer_await;
      if (maybe_async_arrow) outer_await = begin_arrow_params();
      parse_arguments(call->arguments, maybe_async_arrow);
      finish(call);
      bool async_arrow = maybe_async_arrow && at(Tok::Arrow) && !tok_.newline_before;
      // Closes what begin_arrow_params opened, whichever way the decision fell. It has to come
      // after `async_arrow` is known and before either branch goes on.
      if (maybe_async_arrow) end_arrow_params(outer_await, async_arrow, true);
      if (async_arrow) {
        // async (a, b) => ...: the arguments were the parameters.
        cover_inits_.resize(cover_mark);
        // to_pattern may put another node in place of the argument, so it is given a reference to
        // the slot itself. The const_cast makes the finished list writable for that.
        for (uint32_t i = 0; i < call->arguments.size; ++i) {
          Node*& param = const_cast<Node*&>(call->arguments.items[i]);
          to_pattern(param, true);
        }
        // Returns straight out of the loop, since an arrow function takes no further calls or
        // member accesses.
        return parse_arrow(start, call->arguments, true);
      }
      // It was a call after all, so problems held back from the arguments are real: `async({a =
      // 1})` is an error.
      report_cover(cover_mark);
      next = call;
    } else if (at(Tok::Template)) {
      if (in_chain)
        fail("Optional chaining cannot appear in the tag of tagged template expressions",
             tok_.start);
      auto* tagged =
          start_node<TaggedTemplateExpression>(NodeKind::TaggedTemplateExpression, start);
      tagged->tag = base;
      // The flag says that the template has a tag, which makes invalid escapes in it acceptable.
      tagged->quasi = parse_template(true);
      next = finish(tagged);
    } else {
      break;
    }
    // Only a `(` directly after `async` can open arrow parameters. Without this reset the argument
    // list in `async.x(a)` would be taken for possible parameters too.
    maybe_async_arrow = false;
    base = next;
    // In `a.b.c` the node for `.c` holds the one for `.b`, so a long chain is as deep as it is
    // long. Every link is counted here, since the loop itself does not recurse.
    ++peak_;
    chain_levels(0);
  }
  if (in_chain) {
    auto* chain = start_node<ChainExpression>(NodeKind::ChainExpression, start);
    chain->expression = base;
    chain->span.end = base->span.end;
    return chain;
  }
  return base;
}

// A trailing comma is accepted: in `f(a,)` the loop meets `)` right after the comma and stops with
// one argument. An empty place as in `f(,)` is not, because parse_assign then finds no operand.
// allow_cover is passed on for arguments that may turn out to be parameters.
void Parser::parse_arguments(NodeList& out, bool allow_cover) {
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RParen)) {
    if (at(Tok::Ellipsis)) {
      uint32_t start = tok_.start;
      advance();
      auto* spread = start_node<SpreadElement>(NodeKind::SpreadElement, start);
      spread->argument = parse_assign(false, allow_cover);
      scratch_.push_back(finish(spread));
    } else {
      scratch_.push_back(parse_assign(false, allow_cover));
    }
    if (!at(Tok::RParen)) expect(Tok::Comma);
  }
  out = take_list(mark);
}

// Takes any name token, reserved words included, because `a.class` and `{if: 1}` are valid.
// parse_new and the import parser also use it to consume their own keyword. On another token it
// still returns a node, with no name set, so callers do not have to test for null.
Identifier* Parser::parse_identifier_name() {
  auto* id = start_node<Identifier>(NodeKind::Identifier, tok_.start);
  if (!at(Tok::Name)) {
    unexpected();
    return finish(id);
  }
  id->name = tok_.text;
  advance();
  return finish(id);
}

Node* Parser::parse_identifier_reference() {
  auto* id = start_node<Identifier>(NodeKind::Identifier, tok_.start);
  if (!at(Tok::Name)) {
    unexpected();
    return finish(id);
  }
  // Words that are reserved everywhere are refused outright. The checks after this one concern
  // words that are reserved only in some contexts; they report an error, and the identifier is
  // kept in the tree.
  if (is_reserved_word(tok_.keyword)) {
    unexpected();
    return finish(id);
  }
  if (strict_ && is_strict_reserved_word(tok_.keyword))
    error("The keyword '" + std::string(tok_.text) + "' is reserved", tok_.start);
  check_escaped_keyword();
  if (tok_.keyword == Keyword::Yield && in_generator_) error("Cannot use yield here", tok_.start);
  if (tok_.keyword == Keyword::Await && (in_async_ || module_))
    error("Cannot use keyword 'await' outside an async function", tok_.start);
  // The place is noted even where `await` is a legal name, and an escaped spelling counts as well.
  if (tok_.keyword == Keyword::Await || tok_.escaped_keyword == Keyword::Await)
    note_await_name(tok_.start);
  if (arguments_forbidden_ && tok_.text == "arguments")
    error(arguments_in_static_block_ ? "Cannot use 'arguments' in class static initialization block"
                                     : "Cannot use 'arguments' in class field initializer",
          tok_.start);
  if (in_static_block_ && tok_.keyword == Keyword::Await)
    error("Cannot use await in class static initialization block", tok_.start);
  id->name = tok_.text;
  advance();
  return finish(id);
}

// Expects a number, BigInt or string token, or one that parse_primary has just rescanned as a
// regular expression. The default branch relies on this and takes everything else for a regular
// expression.
Node* Parser::parse_literal_token() {
  auto* literal = start_node<Literal>(NodeKind::Literal, tok_.start);
  // The raw text is cut from the source, so the spelling survives beside the value: `0x10` keeps
  // its four characters while the number is 16.
  literal->raw = source_.substr(tok_.start, tok_.end - tok_.start);
  switch (tok_.type) {
    case Tok::Number:
      literal->literal_kind = LiteralKind::Number;
      literal->number = tok_.number;
      break;
    case Tok::BigInt:
      literal->literal_kind = LiteralKind::BigInt;
      literal->string = tok_.text;
      break;
    case Tok::String:
      literal->literal_kind = LiteralKind::String;
      literal->string = tok_.text;
      break;
    default:
      literal->literal_kind = LiteralKind::RegExp;
      literal->regex_pattern = tok_.raw;
      literal->regex_flags = tok_.flags;
      break;
  }
  advance();
  return finish(literal);
}

// PrimaryExpression
Node* Parser::parse_primary() {
  uint32_t start = tok_.start;
  switch (tok_.type) {
    case Tok::Number:
    case Tok::BigInt:
    case Tok::String:
      return parse_literal_token();
    case Tok::Slash:
    case Tok::SlashEq:
      // A slash where an operand is expected begins a regular expression and is no division, which
      // the lexer cannot know by itself. The token is therefore read again in place. `/=` needs
      // the same, since `/=a/` is a regular expression too.
      lexer_.rescan_regex(tok_);
      if (!lexer_.problems().empty()) take_lexer_problems();
      return parse_literal_token();
    case Tok::Template:
      return parse_template(false);
    case Tok::LParen:
      return parse_paren_or_arrow();
    case Tok::LBracket:
      return parse_array_literal();
    case Tok::LBrace:
      return parse_object_literal();
    case Tok::Hash:
    case Tok::PrivateName:
      unexpected();
      return start_node<Node>(NodeKind::Elision, start);
    case Tok::Name:
      break;
    default: {
      unexpected();
      auto* id = start_node<Identifier>(NodeKind::Identifier, start);
      return id;
    }
  }
  switch (tok_.keyword) {
    case Keyword::This: {
      auto* node = start_node<Node>(NodeKind::ThisExpression, start);
      advance();
      return finish(node);
    }
    case Keyword::Null:
    case Keyword::True:
    case Keyword::False: {
      auto* literal = start_node<Literal>(NodeKind::Literal, start);
      literal->raw = tok_.text;
      literal->literal_kind =
          tok_.keyword == Keyword::Null ? LiteralKind::Null : LiteralKind::Boolean;
      literal->boolean = tok_.keyword == Keyword::True;
      advance();
      return finish(literal);
    }
    case Keyword::Function:
      // The keyword is consumed here, and its offset is handed on so that the function's span
      // begins at `function`. The async form below hands on the offset of `async` in the same way.
      advance();
      return parse_function(start, NodeKind::FunctionExpression, false, false);
    case Keyword::Class:
      advance();
      return parse_class(start, NodeKind::ClassExpression, false);
    case Keyword::New:
      return parse_new();
    case Keyword::Super: {
      auto* node = start_node<Node>(NodeKind::Super, start);
      advance();
      finish(node);
      // `super` has no value of its own, so it must be followed by a call or a property access.
      // The two have separate permissions, because a method may use `super.x` without being
      // allowed to call `super()`.
      if (at(Tok::LParen)) {
        if (!super_call_allowed_) error("super() call outside constructor of a subclass", start);
      } else if (at(Tok::Dot) || at(Tok::LBracket)) {
        if (!super_property_allowed_) error("'super' keyword outside a method", start);
      } else {
        unexpected();
      }
      return node;
    }
    case Keyword::Import:
      return parse_import_expression_or_meta(start);
    case Keyword::Async: {
      // `async` is special only by what follows on the same line: `function`, or a parameter name.
      // In other cases the switch is left and it is read as an ordinary identifier. The form
      // `async (a) => ...` also goes that way and is recognised later in parse_subscripts.
      Token next = peek();
      if (next.newline_before) break;
      if (next.type == Tok::Name && next.keyword == Keyword::Function) {
        advance();
        advance();
        return parse_function(start, NodeKind::FunctionExpression, true, false);
      }
      // `async of` begins an arrow only when `=>` follows; `for await (async of x)`
      // reads `async` as the loop's target.
      if (next.type == Tok::Name && !is_reserved_word(next.keyword) &&
          (next.keyword != Keyword::Of || second_token_is_arrow())) {
        // async x => ...
        advance();
        uint32_t param_start = tok_.start;
        // The parameter belongs to the async arrow, so `await` is refused as its name even where
        // the surrounding code could use it as one.
        if (tok_.keyword == Keyword::Await || tok_.escaped_keyword == Keyword::Await)
          error("Cannot use 'await' as identifier inside an async function", tok_.start);
        Identifier* param = parse_binding_identifier();
        (void)param_start;
        if (!at(Tok::Arrow) || tok_.newline_before) {
          unexpected();
          return param;
        }
        size_t mark = scratch_.size();
        scratch_.push_back(param);
        return parse_arrow(start, take_list(mark), true);
      }
      break;
    }
    default:
      break;
  }
  // Identifier reference, possibly the parameter of an arrow `x => ...`.
  Node* id = parse_identifier_reference();
  if (at(Tok::Arrow) && !tok_.newline_before) {
    // The name was read as a reference and becomes a parameter only now that `=>` is seen, so the
    // rules for declared names have to be applied afterwards.
    check_binding_name(id->as<Identifier>());
    size_t mark = scratch_.size();
    scratch_.push_back(id);
    return parse_arrow(start, take_list(mark), false);
  }
  return id;
}

// `new` MemberExpression Arguments? | `new.target`
Node* Parser::parse_new() {
  // `new new a` comes back here through parse_primary, so each `new` has to count as a level.
  Depth depth(*this);
  uint32_t start = tok_.start;
  // Reads the word `new` itself. The node is used only if a dot follows and this turns out to be
  // `new.target`.
  Identifier* meta = parse_identifier_name();
  if (eat(Tok::Dot)) {
    auto* node = start_node<MetaProperty>(NodeKind::MetaProperty, start);
    node->meta = meta;
    node->property = parse_identifier_name();
    if (node->property->name != "target" || tok_.escaped)
      error("The only valid meta property for new is 'new.target'", node->property->span.start);
    else if (!new_target_allowed_)
      error("'new.target' can only be used in functions and class static block", start);
    return finish(node);
  }
  auto* expr = start_node<NewExpression>(NodeKind::NewExpression, start);
  uint32_t callee_start = tok_.start;
  if (at_keyword(Keyword::Import)) fail("Cannot use new with import()", callee_start);
  Node* callee = parse_primary();
  refuse_arrow_operand(callee);
  // With no_call set, the callee stops at the first `(`, which belongs to `new`. In `new a.b(c).d`
  // the callee is `a.b`, the arguments are `(c)`, and `.d` is added to the finished node by the
  // parse_subscripts call in parse_update.
  expr->callee = parse_subscripts(callee, callee_start, true);
  // The argument list is optional: `new A` is complete without it.
  if (eat(Tok::LParen)) parse_arguments(expr->arguments, false);
  return finish(expr);
}

// `import(x)`, `import(x, options)`, `import.meta`
Node* Parser::parse_import_expression_or_meta(uint32_t start) {
  Identifier* meta = parse_identifier_name();
  if (eat(Tok::Dot)) {
    auto* node = start_node<MetaProperty>(NodeKind::MetaProperty, start);
    node->meta = meta;
    node->property = parse_identifier_name();
    if (node->property->name != "meta")
      error("The only valid meta property for import is 'import.meta'", node->property->span.start);
    if (!module_) error("Cannot use 'import.meta' outside a module", start);
    return finish(node);
  }
  if (!at(Tok::LParen)) {
    unexpected();
    return meta;
  }
  advance();
  auto* node = start_node<ImportExpression>(NodeKind::ImportExpression, start);
  node->source = parse_assign();
  // A comma may end the list after either argument: `import(x,)` has no options, and the second
  // `eat` accepts `import(x, y,)`.
  if (eat(Tok::Comma) && !at(Tok::RParen)) {
    node->options = parse_assign();
    eat(Tok::Comma);
  }
  expect(Tok::RParen);
  return finish(node);
}

// `(` Expression `)` or the parameters of an arrow function.
Node* Parser::parse_paren_or_arrow() {
  uint32_t start = tok_.start;
  advance();
  uint32_t inner_start = tok_.start;
  size_t mark = scratch_.size();
  size_t cover_mark = cover_inits_.size();
  uint32_t trailing_comma = 0;
  uint32_t rest_at = 0;
  // The contents are read once, before it is known whether they are an expression or parameters.
  // Nodes wait on scratch_ and problems in cover_inits_ until the token after `)` decides.
  AwaitMarks outer_await = begin_arrow_params();
  while (!at(Tok::RParen) && !at(Tok::Eof)) {
    if (at(Tok::Ellipsis)) {
      uint32_t rest_start = tok_.start;
      // Stored plus one, so that zero can mean that no rest element was seen.
      rest_at = rest_start + 1;
      advance();
      auto* rest = start_node<RestElement>(NodeKind::RestElement, rest_start);
      // A rest element makes sense only in a parameter list, so it is read as a binding target
      // from the start and needs no conversion later. It must also come last, hence the check for
      // a comma below.
      rest->argument = parse_binding_target();
      if (at(Tok::Eq)) fail("Rest elements cannot have a default value", tok_.start);
      scratch_.push_back(finish(rest));
      if (at(Tok::Comma)) fail("Comma is not permitted after the rest element", tok_.start);
      break;
    }
    scratch_.push_back(parse_assign(false, true));
    if (!at(Tok::RParen)) {
      expect(Tok::Comma);
      if (at(Tok::RParen)) trailing_comma = prev_end_;
    }
  }
  // Taken before `)` is consumed, so that the span of a sequence does not include the parenthesis.
  uint32_t inner_end = prev_end_;
  expect(Tok::RParen);
  bool arrow = at(Tok::Arrow) && !tok_.newline_before;
  end_arrow_params(outer_await, arrow, false);
  if (arrow) {
    // As parameters, `({a = 1}) => a` is valid, so the problems queued since the opening
    // parenthesis are dropped.
    cover_inits_.resize(cover_mark);
    NodeList params = take_list(mark);
    for (uint32_t i = 0; i < params.size; ++i) {
      Node*& param = const_cast<Node*&>(params.items[i]);
      if (param->kind != NodeKind::RestElement) to_pattern(param, true);
    }
    return parse_arrow(start, params, false);
  }
  report_cover(cover_mark);
  // With no arrow after them, `()`, `(...a)` and `(a,)` mean nothing as expressions. scratch_ is
  // cut back to the mark so that the leftover items do not end up in an enclosing list.
  if (scratch_.size() == mark || rest_at != 0 || trailing_comma != 0) {
    unexpected();
    scratch_.resize(mark);
    auto* paren = start_node<ParenthesizedExpression>(NodeKind::ParenthesizedExpression, start);
    paren->expression = start_node<Identifier>(NodeKind::Identifier, inner_start);
    return finish(paren);
  }
  Node* inner;
  if (scratch_.size() - mark == 1) {
    inner = scratch_.back();
    scratch_.pop_back();
  } else {
    auto* seq = start_node<SequenceExpression>(NodeKind::SequenceExpression, inner_start);
    seq->expressions = take_list(mark);
    seq->span.end = inner_end;
    inner = seq;
  }
  // The parentheses are kept as a node because checks by node kind depend on them. `(x => x)(1)`
  // may be called since the callee is no longer an arrow, and `({a}) = b` is not turned into a
  // pattern.
  auto* paren = start_node<ParenthesizedExpression>(NodeKind::ParenthesizedExpression, start);
  paren->expression = inner;
  return finish(paren);
}

// ArrayLiteral : `[` (AssignmentExpression | SpreadElement | Elision) , ... `]`
Node* Parser::parse_array_literal() {
  uint32_t start = tok_.start;
  advance();
  size_t mark = scratch_.size();
  while (!at_list_end(Tok::RBracket)) {
    // A comma here has no element before it. In `[a, , b]` the first comma is consumed after `a`,
    // the second makes a hole, and the array has three elements. `[a,]` has one, because its only
    // comma belongs to `a`.
    if (at(Tok::Comma)) {
      // An elision: zero-length at the comma that closes it.
      auto* hole = start_node<Node>(NodeKind::Elision, tok_.start);
      scratch_.push_back(hole);
      advance();
      continue;
    }
    if (at(Tok::Ellipsis)) {
      uint32_t spread_start = tok_.start;
      advance();
      auto* spread = start_node<SpreadElement>(NodeKind::SpreadElement, spread_start);
      // Cover is allowed because the whole array may still become a pattern, as in `[...{a = 1}] =
      // x`; the caller of this literal settles it.
      spread->argument = parse_assign(false, true);
      scratch_.push_back(finish(spread));
    } else {
      scratch_.push_back(parse_assign(false, true));
    }
    if (!at(Tok::RBracket)) expect(Tok::Comma);
  }
  auto* array = start_node<ArrayExpression>(NodeKind::ArrayExpression, start);
  array->elements = take_list(mark);
  return finish(array);
}

// ObjectLiteral : `{` PropertyDefinition , ... `}`
namespace {

// Only `__proto__: v` and `"__proto__": v` set the prototype. Computed, shorthand and method forms
// define an ordinary property of that name, so they may occur more than once.
bool is_proto_setter(const Node* member) {
  if (member->kind != NodeKind::Property) return false;
  auto* prop = member->as<Property>();
  if (prop->computed || prop->shorthand || prop->method ||
      prop->property_kind != PropertyKind::Init)
    return false;
  if (prop->key->kind == NodeKind::Identifier)
    return prop->key->as<Identifier>()->name == "__proto__";
  return prop->key->kind == NodeKind::Literal &&
         prop->key->as<Literal>()->literal_kind == LiteralKind::String &&
         prop->key->as<Literal>()->string == "__proto__";
}

}  // namespace

// Problems of the cover grammar since `mark` stand now that no pattern came of it.
void Parser::report_cover(size_t mark) {
  // A repeated `__proto__` is reported and the loop goes on, while a shorthand with a value ends
  // the parse, so nothing after it is looked at.
  for (size_t i = mark; i < cover_inits_.size(); ++i) {
    if (cover_inits_[i].duplicate_proto) {
      error("Redefinition of __proto__ property", cover_inits_[i].offset);
      continue;
    }
    fail("Shorthand property assignments are valid only in destructuring patterns",
         cover_inits_[i].offset);
    break;
  }
  // The entries are settled and must go, or an enclosing literal would report them a second time.
  cover_inits_.resize(mark);
}

Node* Parser::parse_object_literal() {
  uint32_t start = tok_.start;
  advance();
  size_t mark = scratch_.size();
  bool seen_proto = false;
  while (!at_list_end(Tok::RBrace)) {
    Node* member = parse_object_member();
    // A second `__proto__: value` is an error unless the object becomes a pattern.
    if (is_proto_setter(member)) {
      // The first setter only sets the flag. The second and later ones queue an entry at their own
      // start, which report_cover raises unless the object becomes a pattern.
      if (seen_proto) cover_inits_.push_back({member->span.start, true});
      seen_proto = true;
    }
    scratch_.push_back(member);
    if (!at(Tok::RBrace)) expect(Tok::Comma);
  }
  auto* object = start_node<ObjectExpression>(NodeKind::ObjectExpression, start);
  object->properties = take_list(mark);
  return finish(object);
}

Node* Parser::parse_object_member() {
  Depth depth(*this);
  uint32_t start = tok_.start;
  if (at(Tok::Ellipsis)) {
    advance();
    auto* spread = start_node<SpreadElement>(NodeKind::SpreadElement, start);
    spread->argument = parse_assign(false, true);
    return finish(spread);
  }
  auto* prop = start_node<Property>(NodeKind::Property, start);
  bool is_async = false, generator = false;
  PropertyKind accessor = PropertyKind::Init;
  // Modifiers: a name followed by something other than ( : , } = is a modifier.
  if (at(Tok::Name) && (tok_.keyword == Keyword::Async || tok_.keyword == Keyword::Get ||
                        tok_.keyword == Keyword::Set)) {
    Token next = peek();
    bool modifier = next.type != Tok::LParen && next.type != Tok::Colon &&
                    next.type != Tok::Comma && next.type != Tok::RBrace && next.type != Tok::Eq;
    // `async` must stand on the same line as the key it modifies; `get` and `set` may be followed
    // by a line break.
    if (modifier && tok_.keyword == Keyword::Async && next.newline_before) modifier = false;
    if (modifier) {
      if (tok_.keyword == Keyword::Async)
        is_async = true;
      else
        accessor = tok_.keyword == Keyword::Get ? PropertyKind::Get : PropertyKind::Set;
      advance();
    }
  }
  // A star may follow `async` but not `get` or `set`. After those it is left in place, and
  // parse_property_key refuses it.
  if (at(Tok::Star) && accessor == PropertyKind::Init) {
    generator = true;
    advance();
  }
  bool computed = false;
  uint32_t key_token_start = tok_.start;
  // The key is consumed before it is known to be a shorthand, and the checks for that need its
  // type, keyword and escape information afterwards.
  Token key_token = tok_;
  prop->key = parse_property_key(computed, false);
  prop->computed = computed;
  if (is_async || generator || accessor != PropertyKind::Init || at(Tok::LParen)) {
    // `method` is set for plain, async and generator methods. Getters and setters are told apart
    // by property_kind instead.
    prop->method = accessor == PropertyKind::Init;
    prop->property_kind = accessor;
    prop->value = parse_method(start, is_async, generator, SuperUse::Property);
    Function* fn = prop->value->as<Function>();
    if (accessor == PropertyKind::Get && fn->params.size != 0)
      error("getter should have no params", fn->span.start);
    // The branch after this one reads params[0] only when there is exactly one parameter, so the
    // order of the two tests matters.
    if (accessor == PropertyKind::Set && fn->params.size != 1)
      error("setter should have exactly one param", fn->span.start);
    else if (accessor == PropertyKind::Set && fn->params[0]->kind == NodeKind::RestElement)
      error("Setter cannot use rest params", fn->params[0]->span.start);
    return finish(prop);
  }
  if (eat(Tok::Colon)) {
    // The value may be part of a pattern, as in `({a: {b = 1}} = x)`, so its cover problems are
    // left for the outer parse.
    prop->value = parse_assign(false, true);
    return finish(prop);
  }
  // Shorthand `a` or cover-initialised `a = 1`.
  if (computed || key_token.type != Tok::Name || is_reserved_word(key_token.keyword)) {
    // `{1}`, `{"a"}`, `{[k]}` and `{if}` name no variable and cannot be shorthand. The key is
    // reused as the value so that the property does not stay without one.
    unexpected();
    prop->value = prop->key;
    return finish(prop);
  }
  // parse_property_key accepts any name without these checks. A shorthand also refers to a
  // variable of that name, so the rules for references are applied here from the saved token.
  if (strict_ && is_strict_reserved_word(key_token.keyword))
    error("The keyword '" + std::string(key_token.text) + "' is reserved", key_token_start);
  if (key_token.keyword == Keyword::Await && (in_async_ || module_))
    error("Cannot use keyword 'await' outside an async function", key_token_start);
  if (key_token.keyword == Keyword::Await || key_token.escaped_keyword == Keyword::Await)
    note_await_name(key_token_start);
  prop->shorthand = true;
  if (at(Tok::Eq)) {
    // Queued before the default value is parsed. parse_assign takes its own mark after this entry,
    // so reporting problems inside the default leaves it in place for the enclosing parse to raise
    // or drop.
    cover_inits_.push_back({tok_.start, false});
    advance();
    auto* pattern = start_node<AssignmentPattern>(NodeKind::AssignmentPattern, start);
    pattern->left = prop->key;
    pattern->right = parse_assign();
    prop->value = finish(pattern);
  } else {
    prop->value = prop->key;
  }
  return finish(prop);
}

// PropertyName : IdentifierName | StringLiteral | NumericLiteral | `[` AssignmentExpression `]`
// (and PrivateIdentifier in classes).
Node* Parser::parse_property_key(bool& computed, bool allow_private) {
  computed = false;
  switch (tok_.type) {
    case Tok::Name:
      return parse_identifier_name();
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
      return parse_literal_token();
    case Tok::LBracket: {
      advance();
      // The caller needs this flag because the node alone does not tell: the keys of `{[a]: 1}`
      // and `{a: 1}` are both identifiers.
      computed = true;
      Node* key = parse_assign();
      expect(Tok::RBracket);
      return key;
    }
    case Tok::PrivateName: {
      if (!allow_private) unexpected();
      auto* id = start_node<Identifier>(NodeKind::PrivateIdentifier, tok_.start);
      id->name = tok_.text;
      advance();
      return finish(id);
    }
    default: {
      unexpected();
      return start_node<Identifier>(NodeKind::Identifier, tok_.start);
    }
  }
}

// Template literal: the current token is its first part.
TemplateLiteral* Parser::parse_template(bool tagged) {
  auto* tmpl = start_node<TemplateLiteral>(NodeKind::TemplateLiteral, tok_.start);
  // Parts and expressions alternate on the scratch stack: q0 e0 q1 e1 ... qn.
  size_t mark = scratch_.size();
  for (;;) {
    if (!at(Tok::Template)) {
      unexpected();
      break;
    }
    // The span covers the text without its delimiters: one character at the front, and one (the
    // closing backtick) or two (`${`) at the end. If a first part holds `ab` before `${` and its
    // token runs from 0 to 5, the element runs from 1 to 3.
    auto* element = start_node<TemplateElement>(NodeKind::TemplateElement, tok_.start + 1);
    element->tail = tok_.template_tail;
    element->span.end = tok_.end - (tok_.template_tail ? 1 : 2);
    element->raw = tok_.raw;
    element->cooked = tok_.text;
    // An invalid escape leaves the part without a cooked value. That is legal under a tag, which
    // can still read the raw text, and an error otherwise.
    element->has_cooked = !tok_.template_invalid;
    if (tok_.template_invalid && !tagged)
      error("Bad escape sequence in untagged template literal", tok_.invalid_escape_at);
    scratch_.push_back(element);
    // Saved because advance() replaces the token that holds it.
    bool tail = tok_.template_tail;
    advance();
    if (tail) break;
    scratch_.push_back(parse_expression());
    if (!at(Tok::RBrace)) {
      unexpected();
      break;
    }
    // The `}` was read as an ordinary brace. Here it closes the substitution, so the lexer goes
    // back to it and reads on as template text up to the next `${` or the end.
    lexer_.rescan_template_continuation(tok_);
    if (!lexer_.problems().empty()) take_lexer_problems();
  }
  // Parts have even positions and expressions odd ones, so with q0 e0 q1 the count 3 gives (3 + 1)
  // / 2 = 2 parts and 3 / 2 = 1 expression. The rounding also fits a list broken off after an
  // expression: 2 gives one of each.
  size_t count = scratch_.size() - mark;
  uint32_t quasis = static_cast<uint32_t>((count + 1) / 2);
  uint32_t expressions = static_cast<uint32_t>(count / 2);
  // The extra slot keeps the requested size above zero when there are no expressions.
  auto** quasi_items = static_cast<TemplateElement**>(
      arena_.allocate(sizeof(TemplateElement*) * (quasis + 1), alignof(TemplateElement*)));
  auto** expression_items =
      static_cast<Node**>(arena_.allocate(sizeof(Node*) * (expressions + 1), alignof(Node*)));
  for (size_t i = 0; i < count; ++i) {
    if (i % 2 == 0)
      quasi_items[i / 2] = scratch_[mark + i]->as<TemplateElement>();
    else
      expression_items[i / 2] = scratch_[mark + i];
  }
  scratch_.resize(mark);
  tmpl->quasis = {quasi_items, quasis};
  tmpl->expressions = {expression_items, expressions};
  return finish(tmpl);
}

bool Parser::await_is_operator_here() const {
  // In an async function or at the top level of a module, `await` is the operator except in a
  // class field initializer. There it is read as a name, which parse_identifier_reference then
  // reports. Elsewhere the next token decides.
  if (in_async_ || (module_ && !in_function_)) return !in_class_field_;
  return script_await_starts_operand();
}

// In a script outside async functions `await` is an identifier; `await x`
// (an operand on the same line that cannot continue an identifier expression)
// is read as a misplaced await expression, reported, and kept.
bool Parser::script_await_starts_operand() const {
  if (tok_.escaped) return false;
  Token next = const_cast<Parser*>(this)->peek();
  if (next.newline_before) return false;
  // Tokens that could carry on an expression after a name fall to the default. `await(x)`,
  // `await[0]` and `await + 1` therefore stay ordinary uses of a variable called `await`, while
  // `await x` or `await 1` could not be one.
  switch (next.type) {
    case Tok::Name:
      return next.keyword != Keyword::In && next.keyword != Keyword::Instanceof &&
             next.keyword != Keyword::Of;
    case Tok::Number:
    case Tok::BigInt:
    case Tok::String:
    case Tok::LBrace:
    case Tok::Bang:
    case Tok::Tilde:
    case Tok::PrivateName:
      return true;
    default:
      return false;
  }
}

Node* Parser::parse_await(uint32_t start) {
  Depth depth(*this);
  // The misplaced `await` is reported but still parsed as an expression. The message must be the
  // shared constant, because the front end compares the text to decide on a retry with the module
  // goal.
  if (!in_async_ && !(module_ && !in_function_))
    error(std::string(await_outside_async_message), start);
  else if (in_class_field_)
    error("Cannot use await in class field initializer", start);
  // Keeps the first place only; later ones do not overwrite it.
  if (await_expression_at_ == no_offset) await_expression_at_ = start;
  if (in_params_) error("Await expression cannot be a default value", start);
  advance();
  auto* node = start_node<AwaitExpression>(NodeKind::AwaitExpression, start);
  // The operand is a unary expression, so `await a + b` is read as `(await a) + b`.
  node->argument = parse_unary();
  refuse_arrow_operand(node->argument);
  return finish(node);
}

Node* Parser::parse_yield(uint32_t start) {
  if (in_params_) error("Yield expression cannot be a default value", start);
  if (yield_expression_at_ == no_offset) yield_expression_at_ = start;
  advance();
  auto* node = start_node<YieldExpression>(NodeKind::YieldExpression, start);
  // A line break after `yield` ends it without an operand, and what follows is parsed separately.
  if (!tok_.newline_before) {
    // After `yield*` an operand is required, so it is parsed without the checks that follow for a
    // plain `yield`.
    if (eat(Tok::Star)) {
      node->delegate = true;
      node->argument = parse_assign();
    } else {
      // The operand of a plain `yield` is optional. These tokens close or continue the surrounding
      // construct and cannot begin one, as in `[yield, 1]` or `a ? yield : b`.
      switch (tok_.type) {
        case Tok::Eof:
        case Tok::RParen:
        case Tok::RBracket:
        case Tok::RBrace:
        case Tok::Comma:
        case Tok::Semicolon:
        case Tok::Colon:
        case Tok::Question:
        case Tok::Arrow:
          break;
        case Tok::Name:
          if (tok_.keyword == Keyword::In || tok_.keyword == Keyword::Of ||
              tok_.keyword == Keyword::Instanceof)
            break;
          node->argument = parse_assign();
          break;
        default:
          // A binary operator cannot begin an operand, with three exceptions: `+` and `-` are also
          // prefix operators, and `/` may open a regular expression.
          if (binary_precedence(tok_, false) != 0 && !at(Tok::Plus) && !at(Tok::Minus) &&
              !at(Tok::Slash))
            break;
          {
            AssignmentOperator op;
            // The same holds for assignment operators, except that `/=` may be the start of a
            // regular expression such as `/=a/`.
            if (assignment_operator(tok_.type, op) && !at(Tok::SlashEq)) break;
          }
          node->argument = parse_assign();
          break;
      }
    }
  }
  return finish(node);
}

}  // namespace quindle::parser
