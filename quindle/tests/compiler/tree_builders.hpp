// Small builders of engine syntax trees for compiler tests that do not go through the parser.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::compiler::testing {

using frontend::BinaryOperator;
using frontend::Pattern;
using frontend::PropertyName;
using frontend::UpdateOperator;

using namespace frontend;

// Builds syntax tree nodes from plain values, so that a test can write a program as nested calls
// that read much like the source. Children are taken by value and moved into their parent, which
// leaves every subtree with one owner; a tree needed twice has to be built twice or copied first.
// Most nodes get an empty span. Calls, for-of loops, break, continue, throw and functions carry
// fixed nonzero ones, which tests can then expect in listings, so changing those numbers changes
// expected text elsewhere.
inline Expr num(double value) { return Expr{Expr::Number{{}, value}}; }
inline Expr str(std::string value) { return Expr{Expr::String{{}, std::move(value)}}; }
inline Expr boolean(bool value) { return Expr{Expr::Bool{{}, value}}; }
inline Expr id(std::string name) { return Expr{Expr::Identifier{{}, std::move(name)}}; }
inline Expr undefined() { return Expr{Expr::Undefined{}}; }
inline Expr binary(BinaryOperator op, Expr left, Expr right) {
  return Expr{Expr::Binary{{}, op, std::move(left), std::move(right)}};
}
inline Expr logical(LogicalOperator op, Expr left, Expr right) {
  return Expr{Expr::Logical{{}, op, std::move(left), std::move(right)}};
}
inline PropertyName key(std::string name) {
  return PropertyName{PropertyName::Identifier{std::move(name)}};
}
// The name becomes a static key, so member(x, "f") stands for x.f. The form x["f"] is index(x,
// str("f")), a different tree even though it reads the same property.
inline Expr member(Expr object, std::string name, bool optional = false) {
  return Expr{Expr::Member{
      {}, std::move(object), PropertyKey{PropertyKey::Static{key(std::move(name))}}, optional}};
}
inline Expr index(Expr object, Expr property) {
  return Expr{Expr::Member{
      {}, std::move(object), PropertyKey{PropertyKey::Computed{std::move(property)}}, false}};
}
inline std::vector<CallArgument> args(std::vector<Expr> values) {
  std::vector<CallArgument> out;
  // The reference is non-const so that the expressions can be moved out of the local vector.
  for (Expr& value : values) out.push_back(CallArgument{CallArgument::Value{std::move(value)}});
  return out;
}
// The span 1..9 appears in listings of the compiled Call instruction.
inline Expr call(Expr callee, std::vector<Expr> arguments, bool optional = false) {
  return Expr{Expr::Call{{1, 9}, std::move(callee), args(std::move(arguments)), optional}};
}
inline Expr construct(std::string callee, std::vector<Expr> arguments = {}) {
  return Expr{Expr::New{{}, id(std::move(callee)), args(std::move(arguments))}};
}
inline Expr array(std::vector<ArrayElement> elements) {
  return Expr{Expr::Array{{}, std::move(elements)}};
}
inline ArrayElement element(Expr value) {
  return ArrayElement{ArrayElement::Value{std::move(value)}};
}
// A hole is an elided element, as in [1, , 2], and is not the same as an element holding
// undefined.
inline ArrayElement hole() { return ArrayElement{ArrayElement::Hole{}}; }
inline ArrayElement spread(Expr value) {
  return ArrayElement{ArrayElement::Spread{{}, std::move(value)}};
}
inline AssignTarget target(std::string name) {
  return AssignTarget{AssignTarget::Identifier{{}, std::move(name)}};
}
inline Expr assign(AssignTarget to, Expr value,
                   AssignmentOperator op = AssignmentOperator::Assign) {
  return Expr{Expr::Assignment{{}, std::move(to), op, std::move(value)}};
}
// With prefix false this is the postfix form, x++, whose value is the old one.
inline Expr update(AssignTarget to, bool prefix, UpdateOperator op = UpdateOperator::Increment) {
  return Expr{Expr::Update{{}, std::move(to), op, prefix}};
}
inline Pattern bind(std::string name) { return Pattern{Pattern::Identifier{{}, std::move(name)}}; }

inline Stmt expr(Expr e) { return Stmt{Stmt::Expression{{}, std::move(e)}}; }
// Makes a statement with exactly one declarator. An empty init gives a declaration without
// initializer, which let and const_ below cannot express.
inline Stmt declare(VariableKind kind, Pattern pattern, std::optional<Expr> init) {
  Stmt::VariableDecl d;
  d.kind = kind;
  d.declarators.push_back(Declarator{{}, std::move(pattern), std::move(init)});
  return Stmt{std::move(d)};
}
inline Stmt let(std::string name, Expr init) {
  return declare(VariableKind::Let, bind(std::move(name)), std::move(init));
}
inline Stmt const_(std::string name, Expr init) {
  return declare(VariableKind::Const, bind(std::move(name)), std::move(init));
}
inline Stmt block(std::vector<Stmt> body) { return Stmt{Stmt::Block{{}, std::move(body)}}; }
inline Stmt if_(Expr test, Stmt then, std::optional<Stmt> otherwise = std::nullopt) {
  Stmt::If s{{}, std::move(test), std::move(then), std::nullopt};
  // The alternate is boxed only when present, so an if without else keeps it empty.
  if (otherwise) s.alternate = Box<Stmt>(std::move(*otherwise));
  return Stmt{std::move(s)};
}
inline Stmt while_(Expr test, Stmt body) {
  return Stmt{Stmt::While{{}, std::move(test), std::move(body)}};
}
// All three header parts are absent, as in for (;;), so the loop ends only if its body leaves it.
inline Stmt for_ever(Stmt body) {
  return Stmt{Stmt::For{{}, std::nullopt, std::nullopt, std::nullopt, std::move(body)}};
}
inline Stmt for_of(VariableKind kind, std::string name, Expr iterable, Stmt body) {
  return Stmt{Stmt::ForOf{{4, 20},
                          false,
                          ForOfHead{ForOfHead::Binding{kind, bind(std::move(name))}},
                          std::move(iterable),
                          std::move(body)}};
}
inline Stmt break_() { return Stmt{Stmt::Break{{3, 9}}}; }
inline Stmt continue_() { return Stmt{Stmt::Continue{{3, 12}}}; }
inline Stmt return_(std::optional<Expr> value) { return Stmt{Stmt::Return{{}, std::move(value)}}; }
inline Stmt throw_(Expr value) { return Stmt{Stmt::Throw{{5, 12}, std::move(value)}}; }
// The outer optional of handler says whether there is a catch clause, the inner one whether it
// binds a value: an empty pattern gives catch {}. The combination is not checked here, so the
// caller must supply a handler or a finalizer for a legal try.
inline Stmt try_(Stmt body, std::optional<std::pair<std::optional<Pattern>, Stmt>> handler,
                 std::optional<Stmt> finalizer) {
  Stmt::Try s;
  s.body = std::move(body);
  if (handler) s.catch_ = CatchClause{{}, std::move(handler->first), std::move(handler->second)};
  if (finalizer) s.finally_ = Box<Stmt>(std::move(*finalizer));
  return Stmt{std::move(s)};
}
// An empty test makes the default clause.
inline SwitchCase case_(std::optional<Expr> test, std::vector<Stmt> body) {
  return SwitchCase{{}, std::move(test), std::move(body)};
}
inline Stmt switch_(Expr discriminant, std::vector<SwitchCase> cases) {
  return Stmt{Stmt::Switch{{}, std::move(discriminant), std::move(cases)}};
}
inline FunctionExpr function(std::optional<std::string> name, std::vector<std::string> params,
                             std::vector<Stmt> body) {
  FunctionExpr f;
  f.span = {0, 30};
  f.name = std::move(name);
  // The parameters are plain names without defaults or rest, so the function's length is simply
  // their count: {"a", "b"} gives 2.
  f.length = params.size();
  for (std::string& p : params) f.params.push_back(bind(std::move(p)));
  f.body = std::move(body);
  return f;
}
inline Stmt function_decl(FunctionExpr f) { return Stmt{Stmt::FunctionDecl{{}, std::move(f)}}; }
inline Expr function_expr(FunctionExpr f) { return Expr{Expr::Function{std::move(f)}}; }

}  // namespace quindle::compiler::testing
