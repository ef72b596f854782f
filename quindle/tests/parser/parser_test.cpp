// The parser's contract: literal values, recoverable and fatal errors, directives, spans, nesting.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <string>
#include <vector>

#include "parser/parser.hpp"

namespace {

using namespace quindle::parser;

struct Parsed {
  Arena arena;
  ParseResult result;
  Parsed(std::string_view source, ParseOptions options = {}) {
    result = parse(arena, source, options);
  }
  Node* statement(uint32_t index = 0) const { return result.program->body[index]; }
  Node* expression(uint32_t index = 0) const {
    return statement(index)->as<ExpressionStatement>()->expression;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : result.errors) out.push_back(e.message);
    return out;
  }
};

std::string text_of(std::string_view source, Span span) {
  return std::string(source.substr(span.start, span.end - span.start));
}

TEST(ParserLiterals, NumbersAreCorrectlyRounded) {
  struct Case {
    const char* source;
    double value;
  } cases[] = {
      {"0", 0},
      {"1_000_000", 1000000},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0o17", 15},
      {"0b1010", 10},
      {"017", 15},
      {"089", 89},
      {"08.5", 8.5},
      {"1e3", 1000},
      {"1.5e-7", 1.5e-7},
      {".5", 0.5},
      {"5.", 5},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"9007199254740995", 9007199254740996.0},
      {"0x20000000000001", 9007199254740992.0},  // 2^53 + 1, ties to even
      {"0x20000000000003", 9007199254740996.0},
      {"0xFFFFFFFFFFFFFFFFF", 295147905179352825856.0},
      {"0b11111111111111111111111111111111111111111111111111111111111111111",
       36893488147419103232.0},
      {"1e400", HUGE_VAL},
      {"1e-400", 0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
  };
  for (const auto& c : cases) {
    std::string source = std::string(c.source) + ";";
    Parsed p(source);
    ASSERT_TRUE(p.result.errors.empty()) << c.source;
    auto* literal = p.expression()->as<Literal>();
    ASSERT_EQ(literal->literal_kind, LiteralKind::Number) << c.source;
    EXPECT_EQ(literal->number, c.value) << c.source;
  }
}

TEST(ParserLiterals, BigIntsAreBaseTenDigits) {
  struct Case {
    const char* source;
    const char* digits;
  } cases[] = {
      {"0n", "0"},
      {"123n", "123"},
      {"1_000n", "1000"},
      {"0x1Fn", "31"},
      {"0o777n", "511"},
      {"0b11n", "3"},
      {"0xFFFFFFFFFFFFFFFFFFFFn", "1208925819614629174706175"},
  };
  for (const auto& c : cases) {
    std::string source = std::string(c.source) + ";";
    Parsed p(source);
    ASSERT_TRUE(p.result.errors.empty()) << c.source;
    auto* literal = p.expression()->as<Literal>();
    ASSERT_EQ(literal->literal_kind, LiteralKind::BigInt) << c.source;
    EXPECT_EQ(literal->string, c.digits) << c.source;
  }
}

TEST(ParserLiterals, StringEscapesAreDecoded) {
  struct Case {
    const char* source;
    const char* value;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"('a\'b')", "a'b"},
      {R"("\x41\u0042\u{43}")", "ABC"},
      {R"("\u{1F600}")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // surrogate pair joined
      {R"("\uD800x")", "\xEF\xBF\xBDx"},          // lone high surrogate
      {R"("\uDC00")", "\xEF\xBF\xBD"},            // lone low surrogate
      {"\"a\\\nb\"", "ab"},                       // line continuation
      {"\"a\\\r\nb\"", "ab"},
      {R"("\101")", "A"},  // legacy octal escape
      {R"("\q")", "q"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // The tree's strings may view the source, so it must outlive the parse result.
    const std::string source = std::string("0;") + c.source + ";";
    Parsed p(source);
    ASSERT_TRUE(p.result.errors.empty()) << c.source;
    auto* literal = p.expression(1)->as<Literal>();
    ASSERT_EQ(literal->literal_kind, LiteralKind::String) << c.source;
    EXPECT_EQ(literal->string, c.value) << c.source;
  }
}

TEST(ParserLiterals, StringValuesExactly) {
  // Values with NUL bytes compared as whole texts.
  Parsed p(R"(0; "\n\t\r\b\f\v\0"; "\x41\u0042\u{43}"; "\uD83D\uDE00"; "\uD800x"; "a\
b"; '\101\q';)");
  ASSERT_TRUE(p.result.errors.empty());
  const std::string expected[] = {
      std::string("\n\t\r\b\f\v\0", 7), "ABC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBDx", "ab", "Aq"};
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(p.expression(i + 1)->as<Literal>()->string, expected[i]) << i;
}

TEST(ParserLiterals, TemplatesHaveCookedAndRawText) {
  std::string source = "`a\\n${x}b\r\nc\\u{41}`;";
  Parsed p(source);
  ASSERT_TRUE(p.result.errors.empty());
  auto* tmpl = p.expression()->as<TemplateLiteral>();
  ASSERT_EQ(tmpl->quasis.size, 2u);
  EXPECT_EQ(tmpl->quasis[0]->cooked, "a\n");
  EXPECT_EQ(tmpl->quasis[0]->raw, "a\\n");
  EXPECT_EQ(tmpl->quasis[1]->cooked, "b\ncA");
  EXPECT_EQ(tmpl->quasis[1]->raw, "b\nc\\u{41}");
  EXPECT_TRUE(tmpl->quasis[1]->tail);

  // A tagged template may hold an escape without a cooked value.
  Parsed tagged("tag`\\unicode`;");
  ASSERT_TRUE(tagged.result.errors.empty());
  auto* quasi = tagged.expression()->as<TaggedTemplateExpression>()->quasi;
  EXPECT_FALSE(quasi->quasis[0]->has_cooked);
  EXPECT_EQ(quasi->quasis[0]->raw, "\\unicode");
}

TEST(ParserLiterals, RegularExpressionsAreTextAndFlags) {
  Parsed p("x = /[/\\]]+\\//gu;");
  ASSERT_TRUE(p.result.errors.empty());
  auto* literal = p.expression()->as<AssignmentExpression>()->right->as<Literal>();
  ASSERT_EQ(literal->literal_kind, LiteralKind::RegExp);
  EXPECT_EQ(literal->regex_pattern, "[/\\]]+\\/");
  EXPECT_EQ(literal->regex_flags, "gu");
  // Not validated: an invalid pattern and unknown flags are kept as written.
  Parsed invalid("/(/zz;");
  EXPECT_TRUE(invalid.result.errors.empty());
}

TEST(ParserIdentifiers, EscapesAreResolvedAndUnicodeClassesApply) {
  Parsed p("\\u0061b\\u{63} + caf\xC3\xA9 + x\\u200C;");
  ASSERT_TRUE(p.result.errors.empty());
  auto* outer = p.expression()->as<BinaryExpression>();
  auto* inner = outer->left->as<BinaryExpression>();
  EXPECT_EQ(inner->left->as<Identifier>()->name, "abc");
  EXPECT_EQ(inner->right->as<Identifier>()->name, "caf\xC3\xA9");
  EXPECT_EQ(outer->right->as<Identifier>()->name, "x\xE2\x80\x8C");
  // A code point outside ID_Start cannot begin a name.
  Parsed bad("\xE2\x82\xAC = 1;");  // euro sign
  EXPECT_TRUE(bad.result.gave_up);
}

// Identifier characters follow Unicode 17.0, newer than the system's Unicode library.
TEST(ParserIdentifiers, CharacterClassesFollowUnicode17) {
  struct Case {
    const char* name;
    const char* source;
    bool valid;
  } cases[] = {
      {"ID_Start new in 16.0 (U+1C89)", "var \xE1\xB2\x89;", true},
      {"ID_Start new in 17.0 (U+088F)", "var \xE0\xA2\x8F;", true},
      {"ID_Start new in 17.0, escaped", "var \\u{88F};", true},
      {"ID_Continue only, new in 16.0 (U+0897)", "var a\xE0\xA2\x97;", true},
      {"ID_Continue only, new in 17.0 (U+1ACF)", "var a\xE1\xAB\x8F;", true},
      {"ID_Continue only cannot start (U+1ACF)", "var \xE1\xAB\x8F;", false},
      // A modifier letter that is Pattern_Syntax, and so no ID_Start.
      {"vertical tilde (U+2E2F)", "var \xE2\xB8\xAF;", false},
      {"vertical tilde, escaped", "var \\u2E2F;", false},
      {"astral ID_Start (U+31350)", "var \xF0\xB1\x8D\x90;", true},
  };
  for (const Case& c : cases) {
    Parsed p(c.source);
    EXPECT_EQ(p.result.errors.empty(), c.valid) << c.name;
  }
}

// Errors after which the parser goes on, keeping what the source holds.
TEST(ParserErrors, RecoverableErrorsKeepTheTree) {
  struct Case {
    const char* name;
    const char* source;
    Goal goal;
    std::vector<std::string> messages;
    NodeKind first_statement;
  } cases[] = {
      {"await in script",
       "await x;",
       Goal::Script,
       {std::string(await_outside_async_message)},
       NodeKind::ExpressionStatement},
      {"await in plain function",
       "function f() { await x; }",
       Goal::Script,
       {std::string(await_outside_async_message)},
       NodeKind::FunctionDeclaration},
      {"for await in script",
       "for await (const x of xs) {}",
       Goal::Script,
       {std::string(await_outside_async_message)},
       NodeKind::ForOfStatement},
      {"await in module is fine", "await x;", Goal::Module, {}, NodeKind::ExpressionStatement},
      {"return outside function",
       "return 1;",
       Goal::Script,
       {"'return' outside of function"},
       NodeKind::ReturnStatement},
      {"for-of initializer",
       "for (let a = 1 of xs) {}",
       Goal::Script,
       {"for-of loop variable declaration may not have an initializer"},
       NodeKind::ForOfStatement},
      {"for-of two bindings",
       "for (let a, b of xs) {}",
       Goal::Script,
       {"Must have a single binding in for-of"},
       NodeKind::ForOfStatement},
      {"with in module",
       "with (o) {}",
       Goal::Module,
       {"'with' in strict mode"},
       NodeKind::WithStatement},
      {"use strict octal",
       "'use strict'; 017;",
       Goal::Script,
       {"Octal literal in strict mode"},
       NodeKind::ExpressionStatement},
      {"import in script",
       "import x from 'y';",
       Goal::Script,
       {"'import' and 'export' may appear only with 'sourceType: module'"},
       NodeKind::ImportDeclaration},
      {"escaped keyword",
       "var \\u0069f = 1; a.\\u0069f;",
       Goal::Script,
       {"Escape sequence in keyword if"},
       NodeKind::VariableDeclaration},
      {"break outside loop",
       "break;",
       Goal::Script,
       {"Unsyntactic break"},
       NodeKind::BreakStatement},
      {"continue to a block label",
       "a: { continue a; }",
       Goal::Script,
       {"Unsyntactic continue"},
       NodeKind::LabeledStatement},
      {"labels across loops",
       "a: b: for (;;) { switch (x) { case 1: break; default: continue a; } }",
       Goal::Script,
       {},
       NodeKind::LabeledStatement},
      {"redeclaration, and sloppy parameters that repeat",
       "let a; let a; function f(b, b) {}",
       Goal::Script,
       {"Identifier 'a' has already been declared"},
       NodeKind::VariableDeclaration},
  };
  for (const auto& c : cases) {
    ParseOptions options;
    options.goal = c.goal;
    Parsed p(c.source, options);
    EXPECT_FALSE(p.result.gave_up) << c.name;
    EXPECT_EQ(p.messages(), c.messages) << c.name;
    ASSERT_GT(p.result.program->body.size, 0u) << c.name;
    EXPECT_EQ(p.statement()->kind, c.first_statement) << c.name;
  }
}

TEST(ParserErrors, MisplacedAwaitStillBuildsTheAwaitExpression) {
  Parsed p("await fetchThing(1);");
  auto* await = p.expression()->as<AwaitExpression>();
  ASSERT_EQ(await->kind, NodeKind::AwaitExpression);
  EXPECT_EQ(await->argument->kind, NodeKind::CallExpression);
  // In a script `await` stays a name where an identifier fits.
  Parsed name("await(1); await = 2;");
  EXPECT_TRUE(name.result.errors.empty());
  EXPECT_EQ(name.expression()->kind, NodeKind::CallExpression);
}

TEST(ParserErrors, ForHeadsKeepWhatTheyHold) {
  Parsed init("for (let a = 1 of xs) {}");
  auto* loop = init.statement()->as<ForEachStatement>();
  auto* decl = loop->left->as<VariableDeclaration>();
  ASSERT_EQ(decl->declarations.size, 1u);
  ASSERT_NE(decl->declarations[0]->init, nullptr);
  EXPECT_EQ(text_of("for (let a = 1 of xs) {}", decl->declarations[0]->span), "a = 1");

  Parsed two("for (let a, b of xs) {}");
  EXPECT_EQ(
      two.statement()->as<ForEachStatement>()->left->as<VariableDeclaration>()->declarations.size,
      2u);
}

TEST(ParserErrors, ReturnSwitchAcceptsTopLevelReturn) {
  ParseOptions options;
  options.allow_return_outside_function = true;
  Parsed p("return 1 + 2;", options);
  EXPECT_TRUE(p.result.errors.empty());
  EXPECT_EQ(p.statement()->kind, NodeKind::ReturnStatement);
}

TEST(ParserErrors, SyntaxErrorsGiveUp) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"a +;", "Unexpected token `;`"},
      {"let x = 'open", "Unterminated string constant"},
      {"/* open", "Unterminated comment"},
      {"`open ${x}", "Unterminated template"},
      {"x = /open", "Unterminated regular expression"},
      {"f(", "Unexpected end of input"},
      {"3in x", "Identifier directly after number"},
      {"1__0", "Invalid numeric separator"},
      {"({a = 1});", "Shorthand property assignments are valid only in destructuring patterns"},
      {"1 = 2;", "Invalid assignment target"},
      {"throw\nx;", "Illegal newline after throw"},
      {"try {}", "Missing catch or finally clause"},
      {"'\xC3('", "Invalid UTF-8 in source"},
      {"// \xED\xA0\x80 encoded surrogate", "Invalid UTF-8 in source"},
      {"x = '\xC0\xAF'", "Invalid UTF-8 in source"},
  };
  for (const auto& c : cases) {
    Parsed p(c.source);
    EXPECT_TRUE(p.result.gave_up) << c.source;
    ASSERT_FALSE(p.result.errors.empty()) << c.source;
    EXPECT_EQ(p.result.errors.back().message, c.message) << c.source;
    EXPECT_EQ(p.result.program->span.end, std::string_view(c.source).size()) << c.source;
  }
}

TEST(ParserProgram, DirectivePrologueIsApartFromTheBody) {
  struct Case {
    const char* source;
    uint32_t directives;
    uint32_t body;
    bool strict;
  } cases[] = {
      {"", 0, 0, false},
      {"// only a comment\n/* and another */", 0, 0, false},
      {"'use strict'; 'other'; a;", 2, 1, true},
      {"'x'", 1, 0, false},
      {"('use strict'); a;", 0, 2, false},
      {"'a' + b;", 0, 1, false},
      {"a; 'use strict';", 0, 2, false},
  };
  for (const auto& c : cases) {
    Parsed p(c.source);
    EXPECT_TRUE(p.result.errors.empty()) << c.source;
    EXPECT_EQ(p.result.program->directives.size, c.directives) << c.source;
    EXPECT_EQ(p.result.program->body.size, c.body) << c.source;
    EXPECT_EQ(p.result.program->strict, c.strict) << c.source;
    EXPECT_EQ(p.result.program->span.start, 0u);
    EXPECT_EQ(p.result.program->span.end, std::string_view(c.source).size());
  }
  Parsed fn("function f() { 'use strict'; return 1; }");
  auto* f = fn.statement()->as<Function>();
  EXPECT_EQ(f->directives.size, 1u);
  EXPECT_EQ(f->body->as<BlockStatement>()->body.size, 1u);
  EXPECT_TRUE(f->strict);
}

TEST(ParserProgram, CommentsAndHashbang) {
  Parsed hashbang("#!/usr/bin/env node\nx;");
  EXPECT_TRUE(hashbang.result.errors.empty());
  EXPECT_EQ(hashbang.result.program->body.size, 1u);
  // HTML-like comments exist in scripts only.
  Parsed script("x; <!-- comment\n--> also a comment\ny;");
  EXPECT_TRUE(script.result.errors.empty());
  EXPECT_EQ(script.result.program->body.size, 2u);
  ParseOptions module;
  module.goal = Goal::Module;
  Parsed in_module("x; <!-- y;", module);
  EXPECT_TRUE(in_module.result.gave_up);
}

TEST(ParserSpans, FixedSpanDecisions) {
  std::string source =
      "[a, , b]; ({ async *m(x) {}, get g() { return 1; }, [k + 1]: 2 }); "
      "class C { static async n() {} }; (x);";
  Parsed p(source);
  ASSERT_TRUE(p.result.errors.empty());
  // An elision is zero-length at the comma that closes it.
  auto* array = p.expression(0)->as<ArrayExpression>();
  ASSERT_EQ(array->elements[1]->kind, NodeKind::Elision);
  EXPECT_EQ(array->elements[1]->span.start, 4u);
  EXPECT_EQ(array->elements[1]->span.end, 4u);
  // A method's function spans the member from its modifier or key.
  auto* object = p.expression(1)->as<ParenthesizedExpression>()->expression->as<ObjectExpression>();
  auto* method = object->properties[0]->as<Property>();
  EXPECT_EQ(text_of(source, method->value->span), "async *m(x) {}");
  EXPECT_EQ(text_of(source, object->properties[1]->as<Property>()->value->span),
            "get g() { return 1; }");
  // A computed key is the inner expression.
  auto* computed = object->properties[2]->as<Property>();
  EXPECT_TRUE(computed->computed);
  EXPECT_EQ(text_of(source, computed->key->span), "k + 1");
  EXPECT_EQ(text_of(source, computed->span), "[k + 1]: 2");
  // `static` belongs to the member, not to its function.
  auto* cls = p.statement(2)->as<Class>();
  auto* member = cls->body->body[0]->as<MethodDefinition>();
  EXPECT_EQ(text_of(source, member->span), "static async n() {}");
  EXPECT_EQ(text_of(source, member->value->span), "async n() {}");
  // Parentheses are nodes of their own.
  auto* paren = p.expression(4)->as<ParenthesizedExpression>();
  EXPECT_EQ(text_of(source, paren->span), "(x)");
  EXPECT_EQ(text_of(source, paren->expression->span), "x");
}

TEST(ParserSpans, SpansAreUtf8ByteOffsets) {
  std::string source = "'\xC3\xA9\xF0\x9F\x98\x80' + x;";
  Parsed p(source);
  auto* binary = p.expression()->as<BinaryExpression>();
  EXPECT_EQ(binary->left->span.end, 8u);
  EXPECT_EQ(binary->right->span.start, 11u);
}

// The nesting limit: the deepest accepted tree is bounded so that later
// recursive stages cannot overflow the native stack.
TEST(ParserNesting, GivesUpPastTheDepthLimit) {
  auto repeat = [](std::string_view piece, uint32_t times) {
    std::string out;
    for (uint32_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string source;
    bool gives_up;
  } cases[] = {
      {"arrays within", repeat("[", 900) + repeat("]", 900), false},
      {"arrays past", repeat("[", 1100) + repeat("]", 1100), true},
      {"parens past", repeat("(", 1100) + "x" + repeat(")", 1100), true},
      {"blocks past", repeat("{", 1100) + repeat("}", 1100), true},
      {"unary past", repeat("!", 1100) + "x", true},
      {"sum within", "x" + repeat(" + x", 900), false},
      {"sum past", "x" + repeat(" + x", 5000), true},
      {"member chain past", "x" + repeat(".y", 5000), true},
      {"call chain past", "f" + repeat("()", 5000), true},
      {"arrow chain past", repeat("x => ", 1100) + "x", true},
      {"objects past", repeat("({a:", 1100) + repeat("})", 1100), true},
      {"pattern past", "let " + repeat("[", 1100) + "x" + repeat("]", 1100) + " = y;", true},
      {"far past", repeat("[", 200000), true},
  };
  for (const auto& c : cases) {
    Parsed p(c.source);
    EXPECT_EQ(p.result.gave_up, c.gives_up) << c.name;
    if (c.gives_up) {
      EXPECT_EQ(p.result.errors.back().message, nesting_too_deep_message) << c.name;
    } else {
      EXPECT_TRUE(p.result.errors.empty()) << c.name;
    }
  }
}

// The deepest sources the limit accepts parse within half of the 8 MiB
// stack that the limit is chosen for (with room for sanitizer builds), leaving
// the rest to the later stages.
TEST(ParserNesting, DeepestAcceptedSourcesFitInHalfTheStack) {
  auto repeat = [](std::string_view piece, uint32_t times) {
    std::string out;
    for (uint32_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const uint32_t n = max_nesting_depth - 5;
  static std::vector<std::string> sources;
  sources = {
      repeat("(", n) + "x" + repeat(")", n),
      repeat("[", n) + repeat("]", n),
      "x = " + repeat("`${", n - 5) + "1" + repeat("}`", n - 5),
      "x = " + repeat("a ? b : ", n - 5) + "c",
      repeat("if (x) ", n - 5) + ";",
      repeat("function f() {", n / 2 - 5) + repeat("}", n / 2 - 5),
      "x = " + repeat("!", n - 5) + "y",
  };
  static std::vector<int> outcomes;
  outcomes.assign(sources.size(), -1);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 4 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    for (size_t i = 0; i < sources.size(); ++i) {
      Arena arena;
      ParseResult result = parse(arena, sources[i]);
      outcomes[i] = result.errors.empty() ? 1 : 0;
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, nullptr), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(outcomes[i], 1) << sources[i].substr(0, 30);
}

}  // namespace
