// Questions the compiler asks of the engine syntax tree.
#include "compiler/tree_queries.hpp"

#include <bit>
#include <cstdint>

#include "frontend/block_declarations.hpp"

namespace quindle::compiler {

using frontend::Pattern;
using frontend::PropertyName;

namespace {

using frontend::ArrayElement;
using frontend::CallArgument;
using frontend::ForInit;
using frontend::ForOfHead;
using frontend::ObjectProperty;
using frontend::PropertyKey;

// Stops at the first statement that awaits; an empty list gives false.
bool any_statement(const std::vector<Stmt>& list) {
  for (const Stmt& statement : list) {
    if (statement_contains_await(statement)) return true;
  }
  return false;
}

// Static keys hold no expression, so a computed key is the one form that can await, as in `o[await
// k()]`.
bool key_contains_await(const PropertyKey& key) {
  const auto* computed = std::get_if<PropertyKey::Computed>(&key.node);
  return computed != nullptr && expression_contains_await(*computed->value);
}

// The generic lambda works for each argument form because all of them keep their expression in
// `value`; plain and spread arguments are therefore treated alike.
bool arguments_contain_await(const std::vector<CallArgument>& arguments) {
  for (const CallArgument& argument : arguments) {
    bool found = std::visit([](const auto& a) { return expression_contains_await(*a.value); },
                            argument.node);
    if (found) return true;
  }
  return false;
}

// A declaring head can await inside the defaults of its pattern, and an assigning head inside its
// target, such as `o[await k()]`.
bool head_contains_await(const ForOfHead& head) {
  if (const auto* binding = std::get_if<ForOfHead::Binding>(&head.node)) {
    return pattern_contains_await(binding->pattern);
  }
  return target_contains_await(std::get<ForOfHead::Assignment>(head.node).target);
}

bool declarators_contain_await(const std::vector<frontend::Declarator>& declarators) {
  for (const auto& declarator : declarators) {
    // The pattern is checked apart from the initializer because defaults run code too: `let {a =
    // await f()} = o` awaits although `o` does not.
    if (pattern_contains_await(declarator.pattern)) return true;
    if (declarator.initializer && expression_contains_await(*declarator.initializer)) return true;
  }
  return false;
}

}  // namespace

// The result points into `key` and is valid only as long as the key is. Identifier and string
// forms both give their bare text, so a key written `a` and one written `"a"` compare equal.
const std::string* static_key_name(const PropertyKey& key) {
  const auto* fixed = std::get_if<PropertyKey::Static>(&key.node);
  if (fixed == nullptr) return nullptr;
  if (const auto* id = std::get_if<PropertyName::Identifier>(&fixed->value.node)) return &id->value;
  if (const auto* text = std::get_if<PropertyName::String>(&fixed->value.node)) return &text->value;
  return nullptr;
}

std::vector<std::string> pattern_names(const Pattern& pattern) {
  std::vector<std::string> out;
  // Keeps the order, and any repeats, of the list it walks. The names are moved out of the
  // entries, which are not used afterwards.
  for (frontend::BindingName& entry : frontend::pattern_binding_names(pattern)) {
    out.push_back(std::move(entry.name));
  }
  return out;
}

// Chooses a branch by node type at compile time and recurses through the other queries, stopping
// at the first `await`. Kinds without a branch end in the final `else` and count as free of
// `await`, so a new statement kind that holds expressions or statements needs its own branch; the
// compiler will not report its absence.
bool statement_contains_await(const Stmt& statement) {
  return std::visit(
      [](const auto& s) -> bool {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Stmt::Block>) {
          return any_statement(s.body);
        } else if constexpr (std::is_same_v<T, Stmt::VariableDecl>) {
          return declarators_contain_await(s.declarators);
        } else if constexpr (std::is_same_v<T, Stmt::Expression>) {
          return expression_contains_await(s.expression);
        } else if constexpr (std::is_same_v<T, Stmt::Throw>) {
          return expression_contains_await(s.value);
        } else if constexpr (std::is_same_v<T, Stmt::Return>) {
          return s.value && expression_contains_await(*s.value);
        } else if constexpr (std::is_same_v<T, Stmt::If>) {
          return expression_contains_await(s.test) || statement_contains_await(*s.consequent) ||
                 (s.alternate && statement_contains_await(**s.alternate));
        } else if constexpr (std::is_same_v<T, Stmt::While> || std::is_same_v<T, Stmt::DoWhile>) {
          return expression_contains_await(s.test) || statement_contains_await(*s.body);
        } else if constexpr (std::is_same_v<T, Stmt::For>) {
          if (s.init) {
            if (const auto* decl = std::get_if<ForInit::VariableDecl>(&s.init->node)) {
              if (declarators_contain_await(decl->declarators)) return true;
            } else if (expression_contains_await(
                           std::get<ForInit::Expression>(s.init->node).value)) {
              return true;
            }
          }
          return (s.test && expression_contains_await(*s.test)) ||
                 (s.update && expression_contains_await(*s.update)) ||
                 statement_contains_await(*s.body);
        } else if constexpr (std::is_same_v<T, Stmt::ForOf>) {
          // The flag alone is enough: `for await` suspends on each item even when head, iterable
          // and body contain no `await`.
          return s.await_each || head_contains_await(s.head) ||
                 expression_contains_await(s.iterable) || statement_contains_await(*s.body);
        } else if constexpr (std::is_same_v<T, Stmt::ForIn>) {
          return head_contains_await(s.head) || expression_contains_await(s.object) ||
                 statement_contains_await(*s.body);
        } else if constexpr (std::is_same_v<T, Stmt::Try>) {
          if (statement_contains_await(*s.body)) return true;
          if (s.catch_) {
            // The catch parameter is optional and may be a pattern, whose defaults can await just
            // as in a declaration.
            if (s.catch_->parameter && pattern_contains_await(*s.catch_->parameter)) return true;
            if (statement_contains_await(*s.catch_->body)) return true;
          }
          return s.finally_ && statement_contains_await(**s.finally_);
        } else if constexpr (std::is_same_v<T, Stmt::Switch>) {
          if (expression_contains_await(s.discriminant)) return true;
          for (const auto& c : s.cases) {
            // `default` has no test, so only its statements are examined.
            if (c.test && expression_contains_await(*c.test)) return true;
            if (any_statement(c.consequent)) return true;
          }
          return false;
        } else {
          return false;
        }
      },
      statement.node);
}

// Same scheme as the statement query. An `Await` node answers at once without a look at its
// operand. The final `else` takes the kinds that have no branch, and that is also what keeps the
// search out of nested functions: no branch here descends into a function body.
bool expression_contains_await(const Expr& expression) {
  return std::visit(
      [](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Expr::Await>) {
          return true;
        } else if constexpr (std::is_same_v<T, Expr::Array>) {
          // An element that is neither a value nor a spread matches neither test and is skipped,
          // since it has nothing to evaluate.
          for (const ArrayElement& element : e.elements) {
            if (const auto* value = std::get_if<ArrayElement::Value>(&element.node)) {
              if (expression_contains_await(*value->value)) return true;
            } else if (const auto* spread = std::get_if<ArrayElement::Spread>(&element.node)) {
              if (expression_contains_await(*spread->value)) return true;
            }
          }
          return false;
        } else if constexpr (std::is_same_v<T, Expr::Object>) {
          for (const ObjectProperty& property : e.properties) {
            if (const auto* p = std::get_if<ObjectProperty::Property>(&property.node)) {
              // Key and value are both evaluated when the object is built, so `{[await k()]: 1}`
              // counts as well as `{a: await v()}`.
              if (key_contains_await(p->key) || expression_contains_await(*p->value)) return true;
            } else if (expression_contains_await(
                           *std::get<ObjectProperty::Spread>(property.node).value)) {
              return true;
            }
          }
          return false;
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          return expression_contains_await(*e.argument);
        } else if constexpr (std::is_same_v<T, Expr::Binary> || std::is_same_v<T, Expr::Logical>) {
          // For logical operators the right side counts even though it may be skipped at run time;
          // the question is whether the code contains an `await`, not whether it will be reached.
          return expression_contains_await(*e.left) || expression_contains_await(*e.right);
        } else if constexpr (std::is_same_v<T, Expr::Sequence> ||
                             std::is_same_v<T, Expr::Template>) {
          // Sequences and templates share this branch because both keep their parts in
          // `expressions`.
          for (const Expr& part : e.expressions) {
            if (expression_contains_await(part)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, Expr::Conditional>) {
          return expression_contains_await(*e.test) || expression_contains_await(*e.consequent) ||
                 expression_contains_await(*e.alternate);
        } else if constexpr (std::is_same_v<T, Expr::Assignment>) {
          // The target can await by itself, as in `o[await k()] = 1`, where the assigned value
          // does not.
          return target_contains_await(*e.target) || expression_contains_await(*e.value);
        } else if constexpr (std::is_same_v<T, Expr::Update>) {
          return target_contains_await(*e.target);
        } else if constexpr (std::is_same_v<T, Expr::Member>) {
          return expression_contains_await(*e.object) || key_contains_await(e.property);
        } else if constexpr (std::is_same_v<T, Expr::Call> || std::is_same_v<T, Expr::New>) {
          return expression_contains_await(*e.callee) || arguments_contain_await(e.arguments);
        } else {
          return false;
        }
      },
      expression.node);
}

// Binding a plain name runs no code, so an `await` can come only from nested parts, in the end
// from a default value. Patterns nest, and the recursion follows them to any depth.
bool pattern_contains_await(const Pattern& pattern) {
  return std::visit(
      [](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Pattern::Identifier>) {
          return false;
        } else if constexpr (std::is_same_v<T, Pattern::Object>) {
          for (const auto& property : p.properties) {
            if (pattern_contains_await(property.value)) return true;
          }
          return p.rest && pattern_contains_await(**p.rest);
        } else if constexpr (std::is_same_v<T, Pattern::Array>) {
          for (const auto& element : p.elements) {
            // Elements are optional: in `[, a]` the first is empty and is passed over.
            if (element && pattern_contains_await(*element)) return true;
          }
          return p.rest && pattern_contains_await(**p.rest);
        } else {
          // What remains is a pattern with a default. Both sides matter, because in `{a = 1} =
          // await f()` the default awaits while in `{a = await f()} = {}` the inner pattern does.
          return pattern_contains_await(*p.target) || expression_contains_await(*p.default_value);
        }
      },
      pattern.node);
}

// Mirrors the pattern query for assignment without declaration. It adds the member form, where the
// object and a computed key are evaluated as ordinary expressions.
bool target_contains_await(const AssignTarget& target) {
  return std::visit(
      [](const auto& t) -> bool {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, AssignTarget::Identifier>) {
          return false;
        } else if constexpr (std::is_same_v<T, AssignTarget::Member>) {
          return expression_contains_await(*t.object) || key_contains_await(t.property);
        } else if constexpr (std::is_same_v<T, AssignTarget::Array>) {
          for (const auto& element : t.elements) {
            if (element && target_contains_await(*element)) return true;
          }
          return t.rest && target_contains_await(**t.rest);
        } else if constexpr (std::is_same_v<T, AssignTarget::Object>) {
          for (const auto& property : t.properties) {
            if (target_contains_await(property.value)) return true;
          }
          return t.rest && target_contains_await(**t.rest);
        } else {
          // A target with a default: `[o[await k()] = 1] = list` awaits in the inner target, `[x =
          // await f()] = list` in the default.
          return target_contains_await(*t.target) || expression_contains_await(*t.default_value);
        }
      },
      target.node);
}

bool same_simple_expression(const Expr& left, const Expr& right) {
  const Expr* a = &left;
  const Expr* b = &right;
  // Peels both chains from the outermost property inwards. Comparing `a.b.c` with `a.b.c` matches
  // `c`, then `b`, and leaves the two identifiers `a` for the check below; `a.b.c` against `a.b.d`
  // fails in the first round.
  while (const auto* member = std::get_if<Expr::Member>(&a->node)) {
    const auto* other = std::get_if<Expr::Member>(&b->node);
    if (other == nullptr || member->optional || other->optional) return false;
    const std::string* key_a = static_key_name(member->property);
    const std::string* key_b = static_key_name(other->property);
    // A null name means a computed or numeric key. Two such keys are treated as different even
    // when they are written the same way.
    if (key_a == nullptr || key_b == nullptr || *key_a != *key_b) return false;
    a = member->object.get();
    b = other->object.get();
  }
  // Covers chains of unequal length, such as `a` against `a.b`, where the loop never starts. It
  // also guarantees that the `std::get<T>` on `b` below finds the same alternative as `a` and
  // cannot throw.
  if (a->node.index() != b->node.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b->node);
        if constexpr (std::is_same_v<T, Expr::Undefined> || std::is_same_v<T, Expr::Null> ||
                      std::is_same_v<T, Expr::This>) {
          // These kinds carry no value to compare, so the equal variant index already settles it.
          return true;
        } else if constexpr (std::is_same_v<T, Expr::Bool>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, Expr::Number>) {
          // Compares bit patterns because `==` gives the wrong answer twice for this purpose: it
          // calls 0.0 and -0.0 equal although they are different literals, and it calls a NaN
          // unequal to an identical NaN.
          return std::bit_cast<uint64_t>(x.value) == std::bit_cast<uint64_t>(y.value);
        } else if constexpr (std::is_same_v<T, Expr::BigInt> || std::is_same_v<T, Expr::String>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, Expr::Identifier>) {
          return x.name == y.name;
        } else {
          // Calls, operators and other compound expressions are refused even when written
          // identically, so a true result is limited to the simple forms above.
          return false;
        }
      },
      a->node);
}

}  // namespace quindle::compiler
