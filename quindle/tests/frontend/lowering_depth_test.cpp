// Deeply nested sources: everything up to the parser's nesting limit lowers, copies, renders and
// is released without running out of stack; past it the parse gives up and nothing is lowered.
#include <gtest/gtest.h>

#include "frontend/lowering_test_support.hpp"
#include "frontend/tree_debug.hpp"
#include "parser/parser.hpp"

namespace quindle::frontend {
namespace {

std::string repeat(const std::string& text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

TEST(LoweringDepth, DeepTreesWithinTheLimitLowerCopyAndRender) {
  if (!testing::parser_available()) GTEST_SKIP() << "parser not merged yet";
  // The parser counts a level per node of the chain; these stay just inside its limit.
  const size_t n = parser::max_nesting_depth - 10;
  const std::string sources[] = {
      repeat("[", n) + repeat("]", n) + ";",
      repeat("(", n) + "a" + repeat(")", n) + ";",
      "a" + repeat(" + a", n) + ";",
      repeat("{", n) + repeat("}", n),
      "let " + repeat("[", n) + "a" + repeat("]", n) + " = x;",
      repeat("[", n) + "a" + repeat("]", n) + " = x;",
      "x = " + repeat("{a: ", n / 2) + "1" + repeat("}", n / 2) + ";",
      repeat("if (a) ", n) + ";",
      "let f = " + repeat("() => ", n / 2 - 10) + "1;",
      repeat("function f() {", n / 2 - 10) + repeat("}", n / 2 - 10),
  };
  for (const std::string& source : sources) {
    LowerResult result = parse_and_lower(source, false);
    ASSERT_TRUE(result.ok()) << source.substr(0, 40) << "\n"
                             << format_diagnostics(result.diagnostics());
    std::vector<Stmt> copy = deep_copy(result.program().statements);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(debug_string(copy[0]), debug_string(result.program().statements[0]));
  }
}

TEST(LoweringDepth, PastTheLimitOnlyTheParseDiagnostic) {
  if (!testing::parser_available()) GTEST_SKIP() << "parser not merged yet";
  const size_t n = parser::max_nesting_depth * 2;
  LowerResult result = parse_and_lower(repeat("[", n) + repeat("]", n) + "; debugger;", false);
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.diagnostics().size(), 1u);
  EXPECT_EQ(result.diagnostics()[0].kind, DiagnosticKind::Parse);
  EXPECT_EQ(result.diagnostics()[0].message, parser::nesting_too_deep_message);
}

}  // namespace
}  // namespace quindle::frontend
