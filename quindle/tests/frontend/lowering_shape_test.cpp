// Accepted constructs of the v1 subset and the engine tree they lower to (spans left out of the
// comparison unless the span is the point).
#include <gtest/gtest.h>

#include "frontend/block_declarations.hpp"
#include "frontend/lowering_test_support.hpp"
#include "frontend/tree_debug.hpp"

namespace quindle::frontend {
namespace {

using testing::lowered_shape;
using testing::without_spans;

// Lowers accepted JavaScript sources and compares the resulting tree with a written-out rendering,
// or reads single fields where the rendering would hide the point. Table tests go through
// lowered_shape, or expression_shape when the source is one expression statement, and their texts
// carry no spans. Tests about spans, names and function records take the tree from lower_ok and
// often reach the function through first_function. That tree owns everything found in it, so it
// has to stay alive while references into it are used. The last tests cover the helpers that
// collect declared names and split compound assignments.
struct ShapeCase {
  std::string source;
  std::string shape;
};

// The span-free rendering of the expression of the single expression statement `source`.
std::string expression_shape(const std::string& source) {
  // Lowers without lenient mode; the result is the rendering of a whole statement, from which the
  // wrapper is peeled below.
  std::string shape = lowered_shape(source);
  const std::string prefix = "Expression { expression: ";
  // Calling rfind with position 0 tests just the start of the string. Any other text is returned
  // whole, so that a mismatch shows what the source really lowered to instead of a cut-off piece.
  if (shape.rfind(prefix, 0) != 0) return shape;
  // The 2 is the closing ` }` of the wrapper. For `Expression { expression: Null }`, 31 characters
  // with a 25-character prefix, this keeps 31 - 25 - 2 = 4 characters, `Null`. With a second
  // statement in the source the cut would fall in the wrong place, hence the single-statement
  // rule.
  return shape.substr(prefix.size(), shape.size() - prefix.size() - 2);
}

// Gives tests the tree itself, for checks on fields. A rejected source is recorded as a failure
// with its diagnostics.
LoweredProgram lower_ok(const std::string& source, bool lenient = false) {
  LowerResult result = parse_and_lower(source, lenient);
  if (!result.ok()) {
    // ADD_FAILURE is used because the fatal gtest macros need a function returning void.
    ADD_FAILURE() << source << "\n" << format_diagnostics(result.diagnostics());
    // The caller goes on with a program that has no statements, so an access through `at(0)` then
    // throws instead of reading past the end.
    return {};
  }
  // Moves the tree out of the result, which is not used again after this.
  return std::move(result).program();
}

// Finds the function in the first statement, be it a function declaration, an expression statement
// or the initializer of a variable's first declarator. The reference points into `program`;
// passing a temporary is fine as long as the result is used within the same full expression.
const FunctionExpr& first_function(const LoweredProgram& program) {
  const Stmt& stmt = program.statements.at(0);
  if (const auto* decl = std::get_if<Stmt::FunctionDecl>(&stmt.node)) return *decl->function;
  // An expression statement must be the function itself, as in `(function () {});`. Any other
  // expression makes std::get throw.
  if (const auto* e = std::get_if<Stmt::Expression>(&stmt.node)) {
    return *std::get<Expr::Function>(e->expression.node).function;
  }
  // What is left has to be a declaration such as `let f = (x) => x;`, whose first declarator has a
  // function as its initializer.
  const auto& decl = std::get<Stmt::VariableDecl>(stmt.node);
  return *std::get<Expr::Function>(decl.declarators.at(0).initializer->node).function;
}

// The explicit length is needed because the prefix starts with a NUL, at which a plain literal
// conversion would stop and give an empty string: 1 NUL + 8 characters of `quindle_` = 9. A NUL
// cannot occur in a JavaScript identifier, so such names cannot clash with those in the source.
std::string hidden(const std::string& rest) { return std::string("\0quindle_", 9) + rest; }

// The left operand or target in the operator tables below.
const char* kA = R"(Identifier { name: "a" })";

// Values are normalised on the way: `1_000` becomes 1000, `0x1Fn` the decimal text 31 (1 * 16 +
// 15), and the flags `ysg` come out sorted as `gsy`. Property keys keep their written kind, so
// `a`, `'a'` and `1` give Identifier, String and Number. A minus sign is not folded into the
// number.
TEST(LoweringShape, Literals) {
  // The string literal stands in parentheses because a bare string at the start of a program is a
  // directive and yields no statement. `[,]` has one hole, since a trailing comma adds no element
  // after it. A template has one more quasi than it has expressions, which is why a lone `${x}`
  // sits between two empty strings.
  const std::vector<ShapeCase> cases = {
      {"null;", "Null"},
      {"true;", "Bool { value: true }"},
      {"1_000;", "Number { value: 1000.0 }"},
      {"0x1Fn;", R"(BigInt { value: "31" })"},
      {"('a\\tb');", R"(String { value: "a\tb" })"},
      {"/ab+c/gi;", R"(RegExp { pattern: "ab+c", flags: "gi" })"},
      {"/x/ysg;", R"(RegExp { pattern: "x", flags: "gsy" })"},
      {"this;", "This"},
      {"undefined;", "Undefined"},
      {"globalThis.undefined;",
       R"(Member { object: Identifier { name: "globalThis" }, property: Static(Identifier("undefined")), optional: false })"},
      {"-1;", "Unary { operator: Minus, argument: Number { value: 1.0 } }"},
      {"[1, , 3];",
       "Array { elements: [Value(Number { value: 1.0 }), Hole, Value(Number { value: 3.0 })] }"},
      {"[,];", "Array { elements: [Hole] }"},
      {"[];", "Array { elements: [] }"},
      {"[...a, b];",
       R"(Array { elements: [Spread { value: Identifier { name: "a" } }, Value(Identifier { name: "b" })] })"},
      {"`a${x}b`;", R"(Template { quasis: ["a", "b"], expressions: [Identifier { name: "x" }] })"},
      {"`${x}`;", R"(Template { quasis: ["", ""], expressions: [Identifier { name: "x" }] })"},
      {"`\\n`;", R"(Template { quasis: ["\n"], expressions: [] })"},
      {"({1: x});",
       R"(Object { properties: [Property { key: Static(Number(1.0)), value: Identifier { name: "x" } }] })"},
      {"({'a': x});",
       R"(Object { properties: [Property { key: Static(String("a")), value: Identifier { name: "x" } }] })"},
      {"({a: x});",
       R"(Object { properties: [Property { key: Static(Identifier("a")), value: Identifier { name: "x" } }] })"},
      {"({\"\\u0061\": x});",
       R"(Object { properties: [Property { key: Static(String("a")), value: Identifier { name: "x" } }] })"},
      {"({\"a b\": 1, 0.5: 2});",
       R"(Object { properties: [Property { key: Static(String("a b")), value: Number { value: 1.0 } }, Property { key: Static(Number(0.5)), value: Number { value: 2.0 } }] })"},
      {"({ a, ...rest });",
       R"(Object { properties: [Property { key: Static(Identifier("a")), value: Identifier { name: "a" } }, Spread { value: Identifier { name: "rest" } }] })"},
      {"({ [k]: 1 });",
       R"(Object { properties: [Property { key: Computed(Identifier { name: "k" }), value: Number { value: 1.0 } }] })"},
  };
  for (const auto& c : cases) EXPECT_EQ(expression_shape(c.source), c.shape) << c.source;
}

// Checks operator by operator that the spelling maps to the right enumerator, and that the
// operands stay in source order.
TEST(LoweringShape, Operators) {
  // `in` and `instanceof` belong to the same node type as the arithmetic and comparison operators.
  const std::pair<const char*, const char*> binary[] = {
      {"+", "Add"},      {"-", "Sub"},         {"*", "Mul"},         {"/", "Div"},
      {"%", "Rem"},      {"**", "Pow"},        {"in", "In"},         {"instanceof", "Instanceof"},
      {"==", "Eq"},      {"!=", "NotEq"},      {"===", "StrictEq"},  {"!==", "StrictNotEq"},
      {"<", "LessThan"}, {"<=", "LessThanEq"}, {">", "GreaterThan"}, {">=", "GreaterThanEq"},
  };
  for (const auto& [op, name] : binary) {
    // The spaces around the operator matter for the word operators: without them `a in b` would
    // read as the single identifier `ainb`.
    EXPECT_EQ(expression_shape(std::string("a ") + op + " b;"),
              std::string("Binary { operator: ") + name + ", left: " + kA +
                  R"(, right: Identifier { name: "b" } })");
  }
  // These get a node type of their own, Logical instead of Binary, as their right side is
  // evaluated conditionally.
  const std::pair<const char*, const char*> logical[] = {
      {"&&", "And"}, {"||", "Or"}, {"??", "NullishCoalesce"}};
  for (const auto& [op, name] : logical) {
    EXPECT_EQ(expression_shape(std::string("a ") + op + " b;"),
              std::string("Logical { operator: ") + name + ", left: " + kA +
                  R"(, right: Identifier { name: "b" } })");
  }
  // The word operators carry a trailing space because the operand is appended directly, giving
  // `typeof a;` and not `typeofa;`.
  const std::pair<const char*, const char*> unary[] = {
      {"+", "Plus"}, {"-", "Minus"}, {"!", "Not"}, {"typeof ", "Typeof"}, {"void ", "Void"}};
  for (const auto& [op, name] : unary) {
    EXPECT_EQ(expression_shape(std::string(op) + "a;"),
              std::string("Unary { operator: ") + name + ", argument: " + kA + " }");
  }
  // The backslash in the last entry keeps the two question marks and the equals sign from forming
  // a trigraph, which older C++ standards turn into `#`. The string's value is still the plain
  // operator.
  const std::pair<const char*, const char*> assignment[] = {
      {"=", "Assign"},      {"+=", "AddAssign"},     {"-=", "SubAssign"},  {"*=", "MulAssign"},
      {"/=", "DivAssign"},  {"%=", "RemAssign"},     {"**=", "PowAssign"}, {"||=", "OrAssign"},
      {"&&=", "AndAssign"}, {"?\?=", "NullishAssign"}};
  for (const auto& [op, name] : assignment) {
    EXPECT_EQ(expression_shape(std::string("a ") + op + " 1;"),
              std::string("Assignment { target: ") + kA + ", operator: " + name +
                  ", value: Number { value: 1.0 } }");
  }
  // The parentheses leave no node behind; the comma list becomes one flat Sequence.
  EXPECT_EQ(expression_shape("(a, b);"),
            R"(Sequence { expressions: [Identifier { name: "a" }, Identifier { name: "b" }] })");
  EXPECT_EQ(
      expression_shape("x ? y : z;"),
      R"(Conditional { test: Identifier { name: "x" }, consequent: Identifier { name: "y" }, alternate: Identifier { name: "z" } })");
  // An `await` outside a function is accepted here because the entry parses the source again as a
  // module.
  EXPECT_EQ(expression_shape("await x;"), R"(Await { value: Identifier { name: "x" } })");
}

// Pins how `optional` spreads along a chain. It is set on the link with `?.` and on the links
// after it, so in `a.b?.c.d` the flag is false for `.b` and true for `.c` and `.d`. For a call the
// chain's flag moves to the Call: in `a?.b.c()` the callee's `.c` has false, and the call itself
// has true.
TEST(LoweringShape, MembersCallsAndChains) {
  // The two renderings of `a.b` differ in their last flag alone and serve as building blocks for
  // the longer chains.
  const std::string a_b_opt =
      R"(Member { object: Identifier { name: "a" }, property: Static(Identifier("b")), optional: true })";
  const std::string a_b =
      R"(Member { object: Identifier { name: "a" }, property: Static(Identifier("b")), optional: false })";
  // Parentheses end a chain: `(a?.b).c` has false on `.c` where `a?.b.c` has true. Brackets give a
  // Computed property even for a literal, so `obj["key"]` is not turned into the static form. `new
  // Map` without parentheses lowers with an empty argument list.
  const std::vector<ShapeCase> cases = {
      {"a?.b;", a_b_opt},
      {"a.b;", a_b},
      {"a?.b.c;",
       "Member { object: " + a_b_opt + R"(, property: Static(Identifier("c")), optional: true })"},
      {"a.b?.c.d;",
       "Member { object: Member { object: " + a_b +
           R"(, property: Static(Identifier("c")), optional: true }, property: Static(Identifier("d")), optional: true })"},
      {"a?.b();", "Call { callee: " + a_b_opt + ", arguments: [], optional: true }"},
      {"a.b?.();", "Call { callee: " + a_b + ", arguments: [], optional: true }"},
      {"a.b();", "Call { callee: " + a_b + ", arguments: [], optional: false }"},
      {"a?.b.c();",
       "Call { callee: Member { object: " + a_b_opt +
           R"(, property: Static(Identifier("c")), optional: false }, arguments: [], optional: true })"},
      {"(a?.b).c;",
       "Member { object: " + a_b_opt + R"(, property: Static(Identifier("c")), optional: false })"},
      {"a?.[k];",
       R"(Member { object: Identifier { name: "a" }, property: Computed(Identifier { name: "k" }), optional: true })"},
      {"a.default;",
       R"(Member { object: Identifier { name: "a" }, property: Static(Identifier("default")), optional: false })"},
      {"obj[\"key\"];",
       R"(Member { object: Identifier { name: "obj" }, property: Computed(String { value: "key" }), optional: false })"},
      {"a[0];",
       R"(Member { object: Identifier { name: "a" }, property: Computed(Number { value: 0.0 }), optional: false })"},
      {"f(...xs, y);",
       R"(Call { callee: Identifier { name: "f" }, arguments: [Spread { value: Identifier { name: "xs" } }, Value(Identifier { name: "y" })], optional: false })"},
      {"f();", R"(Call { callee: Identifier { name: "f" }, arguments: [], optional: false })"},
      {"new Map;", R"(New { callee: Identifier { name: "Map" }, arguments: [] })"},
      {"new Map([[1, 2]]);",
       R"(New { callee: Identifier { name: "Map" }, arguments: [Value(Array { elements: [Value(Array { elements: [Value(Number { value: 1.0 }), Value(Number { value: 2.0 })] })] })] })"},
  };
  for (const auto& c : cases) EXPECT_EQ(expression_shape(c.source), c.shape) << c.source;
}

// What stands on the left of an assignment or under `++` and `--` lowers to a target, not to an
// expression. The difference shows with `undefined`, which is an Undefined node when read but an
// ordinary Identifier when written to.
TEST(LoweringShape, Targets) {
  // In a pattern a hole is None, an element is Some, and the rest target sits in its own field
  // instead of in the list. The shorthand `d = 2` has the key `d` and a Default around the target
  // `d`. A bracketed key is accepted if it is a literal: `["k"]` becomes String("k") and `[0]`
  // Number(0.0).
  const std::vector<ShapeCase> cases = {
      {"undefined = 1;",
       R"(Assignment { target: Identifier { name: "undefined" }, operator: Assign, value: Number { value: 1.0 } })"},
      {"(x) = 1;",
       R"(Assignment { target: Identifier { name: "x" }, operator: Assign, value: Number { value: 1.0 } })"},
      {"[a, , b] = xs;",
       R"(Assignment { target: Array { elements: [Some(Identifier { name: "a" }), None, Some(Identifier { name: "b" })], rest: None }, operator: Assign, value: Identifier { name: "xs" } })"},
      {"[a = 1, ...rest] = xs;",
       R"(Assignment { target: Array { elements: [Some(Default { target: Identifier { name: "a" }, default_value: Number { value: 1.0 } })], rest: Some(Identifier { name: "rest" }) }, operator: Assign, value: Identifier { name: "xs" } })"},
      {"({ a, b: c, d = 2, ...r } = o);",
       R"(Assignment { target: Object { properties: [AssignTargetProperty { key: Identifier("a"), value: Identifier { name: "a" } }, AssignTargetProperty { key: Identifier("b"), value: Identifier { name: "c" } }, AssignTargetProperty { key: Identifier("d"), value: Default { target: Identifier { name: "d" }, default_value: Number { value: 2.0 } } }], rest: Some(Identifier { name: "r" }) }, operator: Assign, value: Identifier { name: "o" } })"},
      {"({ [\"k\"]: x, [0]: y } = o);",
       R"(Assignment { target: Object { properties: [AssignTargetProperty { key: String("k"), value: Identifier { name: "x" } }, AssignTargetProperty { key: Number(0.0), value: Identifier { name: "y" } }], rest: None }, operator: Assign, value: Identifier { name: "o" } })"},
      {"a.b++;",
       R"(Update { target: Member { object: Identifier { name: "a" }, property: Static(Identifier("b")), optional: false }, operator: Increment, prefix: false })"},
      {"--a[i];",
       R"(Update { target: Member { object: Identifier { name: "a" }, property: Computed(Identifier { name: "i" }), optional: false }, operator: Decrement, prefix: true })"},
      {"x++;",
       R"(Update { target: Identifier { name: "x" }, operator: Increment, prefix: false })"},
  };
  for (const auto& c : cases) EXPECT_EQ(expression_shape(c.source), c.shape) << c.source;
}

// Covers the statement forms, including those where an absent part must show up as None: an `if`
// without `else`, the empty `for (;;)` head, a `catch` without a parameter and the `default` case
// of a switch.
TEST(LoweringShape, Statements) {
  // A source of blanks and comments lowers to no statements, and so does a directive such as "use
  // strict", leaving just the `1` of its row. A loop head that declares a name is a Binding, with
  // its kind; one that reuses a variable, member or pattern is an Assignment. `catch {}` gives a
  // CatchClause with no parameter, which is different from having no catch at all.
  const std::vector<ShapeCase> cases = {
      {"", ""},
      {"// only a comment\n  /* and another */ ", ""},
      {"\"use strict\"; 1;", "Expression { expression: Number { value: 1.0 } }"},
      {";", "Empty"},
      {"{}", "Block { body: [] }"},
      {"let x;",
       R"(VariableDecl { kind: Let, declarators: [Declarator { pattern: Identifier { name: "x" }, initializer: None }] })"},
      {"let [a, , b] = x;",
       R"(VariableDecl { kind: Let, declarators: [Declarator { pattern: Array { elements: [Some(Identifier { name: "a" }), None, Some(Identifier { name: "b" })], rest: None }, initializer: Some(Identifier { name: "x" }) }] })"},
      {"const { a: { b } = {}, ...r } = o;",
       R"(VariableDecl { kind: Const, declarators: [Declarator { pattern: Object { properties: [ObjectPatternProperty { key: Identifier("a"), value: Default { target: Object { properties: [ObjectPatternProperty { key: Identifier("b"), value: Identifier { name: "b" } }], rest: None }, default_value: Object { properties: [] } } }], rest: Some(Identifier { name: "r" }) }, initializer: Some(Identifier { name: "o" }) }] })"},
      {"let { [\"a\"]: v, 1: w } = o;",
       R"(VariableDecl { kind: Let, declarators: [Declarator { pattern: Object { properties: [ObjectPatternProperty { key: String("a"), value: Identifier { name: "v" } }, ObjectPatternProperty { key: Number(1.0), value: Identifier { name: "w" } }], rest: None }, initializer: Some(Identifier { name: "o" }) }] })"},
      {"if (x) a; else b;",
       R"(If { test: Identifier { name: "x" }, consequent: Expression { expression: Identifier { name: "a" } }, alternate: Some(Expression { expression: Identifier { name: "b" } }) })"},
      {"if (x) {}",
       R"(If { test: Identifier { name: "x" }, consequent: Block { body: [] }, alternate: None })"},
      {"while (x) ;", R"(While { test: Identifier { name: "x" }, body: Empty })"},
      {"do {} while (x);",
       R"(DoWhile { body: Block { body: [] }, test: Identifier { name: "x" } })"},
      {"for (;;) { break; continue; }",
       "For { init: None, test: None, update: None, body: Block { body: [Break, Continue] } }"},
      {"for (i = 0; i < 1; i++) {}",
       R"(For { init: Some(Expression(Assignment { target: Identifier { name: "i" }, operator: Assign, value: Number { value: 0.0 } })), test: Some(Binary { operator: LessThan, left: Identifier { name: "i" }, right: Number { value: 1.0 } }), update: Some(Update { target: Identifier { name: "i" }, operator: Increment, prefix: false }), body: Block { body: [] } })"},
      {"for (let i = 0, j = 1; i < j; i++) {}", R"(For { init: Some(VariableDecl { kind: Let, declarators: [Declarator { pattern: Identifier { name: "i" }, initializer: Some(Number { value: 0.0 }) }, Declarator { pattern: Identifier { name: "j" }, initializer: Some(Number { value: 1.0 }) }] }), test: Some(Binary { operator: LessThan, left: Identifier { name: "i" }, right: Identifier { name: "j" } }), update: Some(Update { target: Identifier { name: "i" }, operator: Increment, prefix: false }), body: Block { body: [] } })"},
      {"for (x in o) {}",
       R"(ForIn { head: Assignment { target: Identifier { name: "x" } }, object: Identifier { name: "o" }, body: Block { body: [] } })"},
      {"for (x of o) {}",
       R"(ForOf { await_each: false, head: Assignment { target: Identifier { name: "x" } }, iterable: Identifier { name: "o" }, body: Block { body: [] } })"},
      {"for (let x in o) {}",
       R"(ForIn { head: Binding { kind: Let, pattern: Identifier { name: "x" } }, object: Identifier { name: "o" }, body: Block { body: [] } })"},
      {"for (const [k, v] of m) { k; v; }",
       R"(ForOf { await_each: false, head: Binding { kind: Const, pattern: Array { elements: [Some(Identifier { name: "k" }), Some(Identifier { name: "v" })], rest: None } }, iterable: Identifier { name: "m" }, body: Block { body: [Expression { expression: Identifier { name: "k" } }, Expression { expression: Identifier { name: "v" } }] } })"},
      {"for (x.y of xs) {}",
       R"(ForOf { await_each: false, head: Assignment { target: Member { object: Identifier { name: "x" }, property: Static(Identifier("y")), optional: false } }, iterable: Identifier { name: "xs" }, body: Block { body: [] } })"},
      {"for (x[k] in o) {}",
       R"(ForIn { head: Assignment { target: Member { object: Identifier { name: "x" }, property: Computed(Identifier { name: "k" }), optional: false } }, object: Identifier { name: "o" }, body: Block { body: [] } })"},
      {"for ([a, b] of xs) {}",
       R"(ForOf { await_each: false, head: Assignment { target: Array { elements: [Some(Identifier { name: "a" }), Some(Identifier { name: "b" })], rest: None } }, iterable: Identifier { name: "xs" }, body: Block { body: [] } })"},
      {"throw x;", R"(Throw { value: Identifier { name: "x" } })"},
      {"try {} finally {}",
       "Try { body: Block { body: [] }, catch: None, finally: Some(Block { body: [] }) }"},
      {"try {} catch {}",
       "Try { body: Block { body: [] }, catch: Some(CatchClause { parameter: None, body: Block { "
       "body: [] } }), finally: None }"},
      {"try { a(); } catch ({ message }) { message; }",
       R"(Try { body: Block { body: [Expression { expression: Call { callee: Identifier { name: "a" }, arguments: [], optional: false } }] }, catch: Some(CatchClause { parameter: Some(Object { properties: [ObjectPatternProperty { key: Identifier("message"), value: Identifier { name: "message" } }], rest: None }), body: Block { body: [Expression { expression: Identifier { name: "message" } }] } }), finally: None })"},
      {"switch (x) { case 1: f(); default: }",
       R"(Switch { discriminant: Identifier { name: "x" }, cases: [SwitchCase { test: Some(Number { value: 1.0 }), consequent: [Expression { expression: Call { callee: Identifier { name: "f" }, arguments: [], optional: false } }] }, SwitchCase { test: None, consequent: [] }] })"},
  };
  for (const auto& c : cases) {
    // Compares whole statements, so the wrapper that expression_shape strips stays in the expected
    // text.
    EXPECT_EQ(lowered_shape(c.source), c.shape) << c.source;
  }
  // `for await` is tested through the fields, as it has to stand inside an async function, whose
  // full rendering would bury the one flag of interest.
  LoweredProgram program = lower_ok("async function f() { for await (const x of xs) {} }");
  // Refers into `program`, which is therefore kept in a named variable until the checks are done.
  const FunctionExpr& fn = first_function(program);
  // Must be fatal, because the next line indexes the body.
  ASSERT_EQ(fn.body.size(), 1u);
  EXPECT_TRUE(std::get<Stmt::ForOf>(fn.body[0].node).await_each);
  EXPECT_TRUE(fn.is_async);
}

// Spans are offsets into the source with an exclusive end. The source has 10 + 1 + 6 = 17
// characters, so the program spans 0..17.
TEST(LoweringShape, ProgramSpanAndStatementSpans) {
  const std::string source = "let a = 1;\n((a));";
  LoweredProgram program = lower_ok(source);
  EXPECT_EQ(program.span.start, 0u);
  EXPECT_EQ(program.span.end, source.size());
  ASSERT_EQ(program.statements.size(), 2u);
  // Parentheses are dropped; the identifier keeps its own span.
  const Expr& inner = std::get<Stmt::Expression>(program.statements[1].node).expression;
  // Searches for `a));` because a search for `a` would find the one in `let a`. The hit is at 13,
  // so the identifier must span 13..14, without its parentheses.
  EXPECT_EQ(span_of(inner).start, source.find("a));"));
  EXPECT_EQ(span_of(inner).end, source.find("a));") + 1);
}

// In lenient mode a final top-level `return` lowers to an expression statement holding its value,
// so that the program can end in a result.
TEST(LoweringShape, LenientFinalReturn) {
  const std::string sum = "let x = 1;\nreturn 1 + 2;";
  // The renderings of several statements are joined by a newline.
  EXPECT_EQ(
      lowered_shape(sum, true),
      R"(VariableDecl { kind: Let, declarators: [Declarator { pattern: Identifier { name: "x" }, initializer: Some(Number { value: 1.0 }) }] })"
      "\nExpression { expression: Binary { operator: Add, left: Number { value: 1.0 }, right: "
      "Number { value: 2.0 } } }");
  LoweredProgram program = lower_ok(sum, true);
  // The statement keeps the span of the whole `return`, keyword and semicolon included: 11..24
  // here, not the 18..23 of `1 + 2`.
  const SourceSpan span = span_of(program.statements.at(1));
  EXPECT_EQ(span.start, sum.find("return"));
  EXPECT_EQ(span.end, sum.size());

  // Without a value the statement becomes an Undefined expression. As there is no value in the
  // source to point at, that expression takes the span of the whole statement, 0..7.
  const std::string bare = "return;";
  program = lower_ok(bare, true);
  ASSERT_EQ(program.statements.size(), 1u);
  // Rendered with its spans, since they are what this check is about.
  EXPECT_EQ(debug_string(program.statements[0]),
            "Expression { span: SourceSpan { start: 0, end: 7 }, expression: Undefined { span: "
            "SourceSpan { start: 0, end: 7 } } }");
}

// Follows the JavaScript rule for a function's `length`: parameters are counted up to the first
// one with a default, and a rest parameter does not count. `(a, b = 1, c)` thus has length 1 with
// 3 parameters.
TEST(LoweringShape, FunctionLengthsRestAndHiddenNames) {
  // `params` leaves out the rest parameter, which the function stores separately; `rest` tells
  // whether there is one.
  struct Case {
    std::string source;
    uint64_t length;
    size_t params;
    bool rest;
  } cases[] = {
      {"function f() {}", 0, 0, false},          {"function f(a, b = 1, c) {}", 1, 3, false},
      {"function g(a, b, ...r) {}", 2, 2, true}, {"function f({ x } = {}, y) {}", 0, 2, false},
      {"function f(a, [b, c]) {}", 2, 2, false}, {"function f(...r) {}", 0, 0, true},
  };
  for (const auto& c : cases) {
    LoweredProgram program = lower_ok(c.source);
    const FunctionExpr& fn = first_function(program);
    EXPECT_EQ(fn.length, c.length) << c.source;
    EXPECT_EQ(fn.params.size(), c.params) << c.source;
    EXPECT_EQ(fn.rest.has_value(), c.rest) << c.source;
    // Every parameter has one initialising statement, plain names included, and the rest parameter
    // adds one: `(a, b, ...r)` gives 2 + 1 = 3.
    EXPECT_EQ(fn.param_init.size(), c.params + (c.rest ? 1 : 0)) << c.source;
  }

  // One counter numbers the hidden names for parameters and rest parameters alike and goes on from
  // function to function: 0 and 1 are used in `f`, so the parameter of `g` gets 2.
  LoweredProgram program = lower_ok("function f(a, ...r) {} function g(b) {}");
  const auto& f = *std::get<Stmt::FunctionDecl>(program.statements[0].node).function;
  const auto& g = *std::get<Stmt::FunctionDecl>(program.statements[1].node).function;
  EXPECT_EQ(std::get<Pattern::Identifier>(f.params[0].node).name, hidden("param_0"));
  // The rest parameter takes the next number from the same counter, but with a prefix of its own.
  EXPECT_EQ(std::get<Pattern::Identifier>(f.rest->node).name, hidden("rest_1"));
  EXPECT_EQ(std::get<Pattern::Identifier>(g.params[0].node).name, hidden("param_2"));
}

// A parameter is received under a hidden name, and a `let` in param_init then binds the written
// pattern from it. For `a = 1` the default belongs to that `let`, not to the parameter itself.
TEST(LoweringShape, ParameterWithDefaultBindsFromItsHiddenName) {
  const std::string source = "function f(a = 1) {}";
  LoweredProgram program = lower_ok(source);
  const FunctionExpr& fn = first_function(program);
  // Fatal, because the element is indexed below.
  ASSERT_EQ(fn.param_init.size(), 1u);
  // Every span is that of `a = 1` (11..16), except the target's, which is that of `a`.
  EXPECT_EQ(debug_string(fn.params[0]),
            R"(Identifier { span: SourceSpan { start: 11, end: 16 }, name: "\0quindle_param_0" })");
  // The doubled backslash matches the raw string above: in both, the expected text holds a
  // backslash and a zero, which is how the renderer prints the NUL of the hidden name.
  EXPECT_EQ(debug_string(fn.param_init[0]),
            "VariableDecl { span: SourceSpan { start: 11, end: 16 }, kind: Let, declarators: "
            "[Declarator { span: SourceSpan { start: 11, end: 16 }, pattern: Default { span: "
            "SourceSpan { start: 11, end: 16 }, target: Identifier { span: SourceSpan { start: 11, "
            "end: 12 }, name: \"a\" }, default_value: Number { span: SourceSpan { start: 15, end: "
            "16 }, value: 1.0 } }, initializer: Some(Identifier { span: SourceSpan { start: 11, "
            "end: 16 }, name: \"\\0quindle_param_0\" }) }] }");
}

// Looks at the flags, name, body and display text kept for a function, for arrows as well as for
// ordinary ones.
TEST(LoweringShape, FunctionRecords) {
  {
    // An arrow with an expression body gets a body of one Return, which has no text of its own in
    // the source and so borrows the span of the expression.
    LoweredProgram program = lower_ok("let f = (x) => x + 1;");
    const FunctionExpr& fn = first_function(program);
    EXPECT_TRUE(fn.is_arrow);
    EXPECT_FALSE(fn.is_async);
    // The variable's name is not passed on: a function initialising `let f` stays unnamed at this
    // stage.
    EXPECT_FALSE(fn.name.has_value());
    ASSERT_EQ(fn.body.size(), 1u);
    const auto& ret = std::get<Stmt::Return>(fn.body[0].node);
    EXPECT_EQ(ret.span.start, 15u);  // the span of `x + 1`
    EXPECT_EQ(ret.span.end, 20u);
    // The text runs from the parameter list to the end of the body, without `let f = ` before it
    // or the semicolon after it.
    EXPECT_EQ(fn.display_source, "(x) => x + 1");
  }
  // The temporary program lives until the end of this full expression, long enough for the flag to
  // be read.
  EXPECT_TRUE(first_function(lower_ok("let f = async (x) => x;")).is_async);
  {
    // A block body already has its own `return`, so it must be taken over as it is and not wrapped
    // in a second one.
    LoweredProgram program = lower_ok("let f = (x) => { return x; };");
    const FunctionExpr& fn = first_function(program);
    ASSERT_EQ(fn.body.size(), 1u);
    EXPECT_EQ(without_spans(debug_string(fn.body[0])),
              R"(Return { value: Some(Identifier { name: "x" }) })");
  }
  // An anonymous function expression is treated like the arrow above: the `const` does not name
  // it.
  EXPECT_FALSE(first_function(lower_ok("const f = function () {};")).name.has_value());
  // A declaration, by contrast, records its own name.
  EXPECT_EQ(first_function(lower_ok("function f() {}")).name, "f");
  EXPECT_EQ(first_function(lower_ok("function f() { return 1; }")).display_source,
            "function f() { return 1; }");
}

// The display text is cut out of the source by offsets, so this catches a mix-up of byte and
// character positions. The `é` before the function takes two bytes in UTF-8, which puts the word
// `function` at character 14 but byte 15.
TEST(LoweringShape, DisplaySourceOfNonAsciiFunction) {
  const std::string source = "let s = 'é'; (function ü() { return \"ö\"; });";
  LoweredProgram program = lower_ok(source);
  const auto& e = std::get<Stmt::Expression>(program.statements.at(1).node).expression;
  // The letters inside the function have to survive too, and the surrounding parentheses are not
  // part of the text.
  EXPECT_EQ(std::get<Expr::Function>(e.node).function->display_source,
            "function ü() { return \"ö\"; }");
}

// An anonymous function as a member's value is named after its static key, unlike one assigned to
// a variable. A name of its own wins, so `f: function g() {}` stays `g`, and a computed key gives
// no name because its value is not known when lowering.
TEST(LoweringShape, ObjectMemberFunctionNames) {
  struct Case {
    std::string source;
    // Empty means that the function must have no name, which is not the same as an empty name.
    std::optional<std::string> name;
  } cases[] = {
      {"({ f: function () {} });", "f"},  {"({ f: () => 1 });", "f"},
      {"({ f: function g() {} });", "g"}, {"({ [k]: () => 1 });", std::nullopt},
      {"({ 2: () => 1 });", "2"},         {"({ 1.5: () => 1 });", "1.5"},
      {"({ 'a b': () => 1 });", "a b"},   {"({ m() {} });", "m"},
  };
  for (const auto& c : cases) {
    LoweredProgram program = lower_ok(c.source);
    const auto& object = std::get<Expr::Object>(
        std::get<Stmt::Expression>(program.statements.at(0).node).expression.node);
    // Holds for plain members; a spread as the first entry would make std::get throw.
    const auto& property = std::get<ObjectProperty::Property>(object.properties.at(0).node);
    // Numeric keys appear in JavaScript's own number format, so the key `2` must give "2" and not
    // the "2.0" style of the tree rendering.
    EXPECT_EQ(std::get<Expr::Function>(property.value->node).function->name, c.name) << c.source;
  }
}

// Collects what a statement list declares directly. The `e` and `g` inside the `if` belong to the
// inner block and must not appear, and `c` is a property key, not a binding.
TEST(LoweringShape, BlockDeclarations) {
  LoweredProgram program = lower_ok(
      "let a = 1; const { b, c: [d] } = o; function f() {} if (x) { let e; function g() {} }");
  BlockDeclarations decls = collect_block_declarations(program.statements);
  // Names come in source order: `a` from the `let`, then `b` and `d` from the pattern. Fatal,
  // because the entries are indexed below.
  ASSERT_EQ(decls.lexical_names.size(), 3u);
  EXPECT_EQ(decls.lexical_names[0].name, "a");
  // `let` names are mutable and `const` names are not; names found inside a pattern take the kind
  // of their declaration.
  EXPECT_TRUE(decls.lexical_names[0].mutable_);
  EXPECT_EQ(decls.lexical_names[1].name, "b");
  EXPECT_FALSE(decls.lexical_names[1].mutable_);
  EXPECT_EQ(decls.lexical_names[2].name, "d");
  EXPECT_FALSE(decls.lexical_names[2].mutable_);
  // Functions are listed apart from the let and const names, so `f` is not among the three above.
  ASSERT_EQ(decls.hoisted_functions.size(), 1u);
  EXPECT_EQ(decls.hoisted_functions[0].name, "f");
  EXPECT_TRUE(collect_block_declarations({}).lexical_names.empty());

  // One pattern with a key, a hole, a default and a rest at both levels, so that the walk through
  // nested patterns is covered at once.
  LoweredProgram pattern_program = lower_ok("let { a, b: [c, , d = 1, ...e], ...f } = o;");
  const auto& declarator =
      std::get<Stmt::VariableDecl>(pattern_program.statements[0].node).declarators.at(0);
  std::string names;
  // Joining the names into one string checks order and number together. The key `b` and the hole
  // add nothing, the default `d = 1` adds its target, and both rest names are included, which
  // gives `acdef`.
  for (const BindingName& n : pattern_binding_names(declarator.pattern)) names += n.name;
  EXPECT_EQ(names, "acdef");
}

// An arithmetic compound assignment maps to the binary operator it applies before storing. Plain
// `=` has none, and the logical forms have none either, because they may skip the right side and
// the store altogether, which a binary operator cannot express.
TEST(LoweringShape, CompoundAssignmentOperator) {
  const std::pair<AssignmentOperator, std::optional<BinaryOperator>> cases[] = {
      {AssignmentOperator::AddAssign, BinaryOperator::Add},
      {AssignmentOperator::SubAssign, BinaryOperator::Sub},
      {AssignmentOperator::MulAssign, BinaryOperator::Mul},
      {AssignmentOperator::DivAssign, BinaryOperator::Div},
      {AssignmentOperator::RemAssign, BinaryOperator::Rem},
      {AssignmentOperator::PowAssign, BinaryOperator::Pow},
      {AssignmentOperator::Assign, std::nullopt},
      {AssignmentOperator::OrAssign, std::nullopt},
      {AssignmentOperator::AndAssign, std::nullopt},
      {AssignmentOperator::NullishAssign, std::nullopt},
  };
  for (const auto& [op, expected] : cases) {
    // Prints the operator's name, as the table is walked in a loop and the line number would not
    // tell which entry failed.
    EXPECT_EQ(compound_assignment_operator(op), expected) << operator_name(op);
  }
}

}  // namespace
}  // namespace quindle::frontend
