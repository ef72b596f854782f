// Engine syntax tree: variant order, deep copy, debug rendering and the span's byte form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "frontend/syntax_tree.hpp"
#include "frontend/tree_debug.hpp"

namespace quindle::frontend {
namespace {

// Checks the engine's syntax tree: variant positions and enum values, deep_copy, the byte form of
// a span, and the debug text. Small helpers build single nodes, and sample_function assembles a
// function expression that both the copy test and the golden test use. The text from debug_string
// serves two ends, as the thing under test and as a way to compare whole trees. The golden test
// can also rewrite its own file when an environment variable is set.
SourceSpan sp(uint32_t start, uint32_t end) { return SourceSpan{start, end}; }
Expr ident(std::string name, SourceSpan span) {
  return Expr{Expr::Identifier{span, std::move(name)}};
}
Expr number(double value, SourceSpan span) { return Expr{Expr::Number{span, value}}; }

// The numbers are positions within each variant, so inserting or reordering an alternative before
// a listed one moves it and fails here, while appending one at the end does not.
TEST(SyntaxTree, VariantIndexesFollowTheByteFormat) {
  EXPECT_EQ(Expr{Expr::Number{}}.node.index(), 3u);
  EXPECT_EQ(Expr{Expr::Function{}}.node.index(), 11u);
  EXPECT_EQ(Expr{Expr::Await{}}.node.index(), 23u);
  EXPECT_EQ(Stmt{Stmt::DoWhile{}}.node.index(), 6u);
  EXPECT_EQ(Stmt{Stmt::Empty{}}.node.index(), 16u);
  EXPECT_EQ(Pattern{Pattern::Object{}}.node.index(), 1u);
  EXPECT_EQ(Pattern{Pattern::Array{}}.node.index(), 2u);
  EXPECT_EQ(AssignTarget{AssignTarget::Array{}}.node.index(), 2u);
  EXPECT_EQ(AssignTarget{AssignTarget::Object{}}.node.index(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(AssignmentOperator::OrAssign), 7u);
  EXPECT_EQ(static_cast<uint32_t>(LogicalOperator::Or), 1u);
}

TEST(SyntaxTree, SpanBytesAreLittleEndianStartThenEnd) {
  std::vector<uint8_t> out = {0xAA};
  append_span_bytes(sp(1, 258), out);
  // 258 is 0x0102, so its low byte 2 comes before 1. The leading 0xAA shows that the span is added
  // after bytes already in the buffer.
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 1, 0, 0, 0, 2, 1, 0, 0}));
}

// The parameter is split in two: params binds a placeholder name, and param_init declares a with
// let from that placeholder. This gives the copy test nested data in params, param_init and body.
FunctionExpr sample_function() {
  FunctionExpr fn;
  fn.span = sp(0, 30);
  fn.name = "f";
  fn.length = 1;
  fn.display_source = "function f(a) { return a; }";
  // The length 16 must be given because the name starts with a NUL byte, where a string built from
  // the bare literal would stop and come out empty.
  fn.params.push_back(
      Pattern{Pattern::Identifier{sp(11, 12), std::string("\0quindle_param_0", 16)}});
  Declarator decl{sp(11, 12), Pattern{Pattern::Identifier{sp(11, 12), "a"}},
                  ident(std::string("\0quindle_param_0", 16), sp(11, 12))};
  // Filled with push_back because a braced list would copy the declarator, while this can move it.
  std::vector<Declarator> decls;
  decls.push_back(std::move(decl));
  fn.param_init.push_back(
      Stmt{Stmt::VariableDecl{sp(11, 12), VariableKind::Let, std::move(decls)}});
  fn.body.push_back(Stmt{Stmt::Return{sp(16, 25), ident("a", sp(23, 24))}});
  return fn;
}

TEST(SyntaxTree, CopyOfFunctionIsIndependent) {
  // Held on the heap so that it can be destroyed while the copy is still in use, which a child
  // shared between the two would not survive.
  auto original = std::make_unique<FunctionExpr>(sample_function());
  FunctionExpr copy = deep_copy(*original);
  std::string before = debug_string(*original);
  // Change the original, then destroy it: the copy keeps its own parameters, init and body.
  std::get<Pattern::Identifier>(original->params[0].node).name = "changed";
  original->body.clear();
  // Proves that the edits do show in the rendering; without this, the final comparison could pass
  // for the wrong reason.
  EXPECT_NE(debug_string(*original), before);
  original.reset();
  EXPECT_EQ(debug_string(copy), before);
  ASSERT_EQ(copy.param_init.size(), 1u);
  ASSERT_EQ(copy.body.size(), 1u);
}

TEST(SyntaxTree, CopyKeepsExactNumberBitsAndHoles) {
  // Both values are compared as 64-bit integers below, because == on doubles treats -0.0 and 0.0
  // as equal and a NaN as unequal to itself.
  const double quiet_nan_with_payload = std::bit_cast<double>(uint64_t{0x7ff8000000000123});
  for (double value : {-0.0, quiet_nan_with_payload}) {
    Expr copy = deep_copy(number(value, sp(0, 1)));
    EXPECT_EQ(std::bit_cast<uint64_t>(std::get<Expr::Number>(copy.node).value),
              std::bit_cast<uint64_t>(value));
    PropertyName key_copy = deep_copy(PropertyName{PropertyName::Number{value}});
    EXPECT_EQ(std::bit_cast<uint64_t>(std::get<PropertyName::Number>(key_copy.node).value),
              std::bit_cast<uint64_t>(value));
  }
  Expr::Array array{sp(0, 9), {}};
  array.elements.push_back(ArrayElement{ArrayElement::Value{number(1, sp(1, 2))}});
  array.elements.push_back(ArrayElement{ArrayElement::Hole{sp(3, 4)}});
  array.elements.push_back(ArrayElement{ArrayElement::Value{number(3, sp(6, 7))}});
  Expr copy = deep_copy(Expr{std::move(array)});
  const auto& elements = std::get<Expr::Array>(copy.node).elements;
  ASSERT_EQ(elements.size(), 3u);
  // std::get throws if the element is not a Hole, so this checks its kind and its place in the
  // middle as well as its span.
  EXPECT_EQ(std::get<ArrayElement::Hole>(elements[1].node).span.end, 4u);
}

// The table fixes where the form changes: 1e15 is written out in full and 1e16 takes an exponent,
// while 0.0001 stays plain and 0.00001 becomes 1e-5. A whole number in plain form keeps its ".0".
TEST(SyntaxTree, FloatRendering) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {0.00001, "1e-5"},
      {0.0001, "0.0001"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_float(c.value), c.text) << c.text;
}

TEST(SyntaxTree, TextRendering) {
  struct Case {
    std::string text;
    const char* rendered;
  } cases[] = {
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0x", 2), R"("\0x")"},
      {"\x01", R"("\u{1}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"e\xCC\x81", R"("e\u{301}")"},     // combining acute accent
      {"\xC2\xA0", R"("\u{a0}")"},        // no-break space
      {"\xE2\x80\xA8", R"("\u{2028}")"},  // line separator
      {"a b", R"("a b")"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_text(c.text, out);
    EXPECT_EQ(out, c.rendered);
  }
}

TEST(SyntaxTree, RenderingOfSmallNodes) {
  Expr sum{Expr::Binary{sp(0, 5), BinaryOperator::Add, ident("a", sp(0, 1)), number(1, sp(4, 5))}};
  EXPECT_EQ(debug_string(sum),
            "Binary { span: SourceSpan { start: 0, end: 5 }, operator: Add, left: Identifier { "
            "span: SourceSpan { start: 0, end: 1 }, name: \"a\" }, right: Number { span: "
            "SourceSpan { start: 4, end: 5 }, value: 1.0 } }");
  EXPECT_EQ(debug_string(Expr{Expr::Object{sp(2, 4), {}}}),
            "Object { span: SourceSpan { start: 2, end: 4 }, properties: [] }");
  // An absent optional renders as None; a present one is wrapped in Some(...).
  EXPECT_EQ(debug_string(Stmt{Stmt::Return{sp(0, 7), std::nullopt}}),
            "Return { span: SourceSpan { start: 0, end: 7 }, value: None }");
  EXPECT_EQ(debug_string(Stmt{Stmt::Return{sp(0, 9), ident("x", sp(7, 8))}}),
            "Return { span: SourceSpan { start: 0, end: 9 }, value: Some(Identifier { span: "
            "SourceSpan { start: 7, end: 8 }, name: \"x\" }) }");
  EXPECT_EQ(
      debug_string(PropertyKey{PropertyKey::Static{PropertyName{PropertyName::Identifier{"a"}}}}),
      "Static(Identifier(\"a\"))");
}

// The golden file holds the rendering of a function expression with every field, a statement
// mix and patterns; it fixes names, field order and the unnamed-value form.
TEST(SyntaxTree, RenderingMatchesGoldenText) {
  std::string actual;
  FunctionExpr fn = sample_function();
  fn.name.reset();
  actual += debug_string(Expr{Expr::Function{std::move(fn)}}) + "\n";

  Stmt::Try try_stmt{sp(0, 40), Stmt{Stmt::Block{sp(4, 6), {}}},
                     CatchClause{sp(7, 20), std::nullopt, Stmt{Stmt::Block{sp(13, 20), {}}}},
                     std::nullopt};
  actual += debug_string(Stmt{std::move(try_stmt)}) + "\n";

  // Stands for the pattern [a, , b = 2, ...r], where nullopt in the element list is the hole.
  Pattern::Array arr{sp(4, 20), {}, std::nullopt};
  arr.elements.push_back(Pattern{Pattern::Identifier{sp(5, 6), "a"}});
  arr.elements.push_back(std::nullopt);
  arr.elements.push_back(Pattern{Pattern::Default{
      sp(10, 15), Pattern{Pattern::Identifier{sp(10, 11), "b"}}, number(2, sp(14, 15))}});
  arr.rest = Box<Pattern>(Pattern{Pattern::Identifier{sp(20, 21), "r"}});
  actual += debug_string(Pattern{std::move(arr)}) + "\n";

  std::vector<Stmt> body;
  body.push_back(Stmt{Stmt::Break{sp(12, 18)}});
  // Stands for "for (;;) { break; }", with all three parts of the head absent.
  Stmt::For loop{sp(0, 20), std::nullopt, std::nullopt, std::nullopt,
                 Stmt{Stmt::Block{sp(10, 20), std::move(body)}}};
  actual += debug_string(Stmt{std::move(loop)}) + "\n";

  AssignTarget::Object obj{sp(1, 12), {}, std::nullopt};
  obj.properties.push_back(AssignTargetProperty{
      sp(3, 4), PropertyName{PropertyName::String{"k"}},
      AssignTarget{AssignTarget::Member{sp(3, 6), ident("o", sp(3, 4)),
                                        PropertyKey{PropertyKey::Computed{number(0.5, sp(5, 6))}},
                                        true}}});
  actual += debug_string(Expr{Expr::Assignment{sp(0, 16), AssignTarget{std::move(obj)},
                                               AssignmentOperator::NullishAssign,
                                               Expr{Expr::Template{sp(13, 16), {"x", ""}, {}}}}}) +
            "\n";

  const std::string path = std::string(QUINDLE_TEST_DATA_DIR) + "/frontend/tree_debug.golden";
  // With this variable set, the current rendering replaces the golden file before the comparison,
  // which then passes whatever the renderer produced. Read the changed file before keeping it.
  if (std::getenv("QUINDLE_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of the statement, so the text is on file before it is
    // read back.
    std::ofstream(path) << actual;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str());
}

}  // namespace
}  // namespace quindle::frontend
