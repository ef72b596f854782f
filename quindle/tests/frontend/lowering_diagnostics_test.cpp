// Every rejection of the lowering: its exact text, the rejected node's span, and the order and
// keep-going rules, as the host sees the diagnostics ("Validation: <text> [start..end]").
#include <gtest/gtest.h>

#include "frontend/diagnostics.hpp"
#include "frontend/lowering_test_support.hpp"

namespace quindle::frontend {
namespace {

using testing::actual_text;
using testing::any_parse_error;
using testing::Expected;
using testing::expected_text;

// Feeds small JavaScript sources to parse_and_lower and checks which diagnostics come back, and in
// what order. A row pairs a source with the messages and source excerpts it must report; an empty
// list means the source must be accepted. run() renders the actual and the expected diagnostics to
// text and compares the two strings, so an extra, absent or reordered diagnostic fails the row
// just as a changed message does. Sources that break JavaScript's own syntax list their parse
// errors ahead of the validation ones. The last two tests also read the result or the formatter
// directly.
struct Case {
  // The row keeps a bare pointer, so the text must outlive it: pass a string literal, not the
  // c_str() of a temporary.
  const char* name;
  std::string source;
  // An entry holds the message, the excerpt its span covers and, if that excerpt occurs earlier
  // too, which occurrence is meant, counted from zero. In `let x = 1; let x = 2;` the entry `x`, 1
  // is the second `x`, at offset 15.
  std::vector<Expected> expected;
  // Rows that leave this out run in strict mode of the entry; the few that need a final top-level
  // `return` rule tested pass true as their last value.
  bool lenient = false;
};

// The message is the same for let, function and parameter clashes, so one helper serves them all;
// the span, given in the row, tells which declaration is blamed.
std::string dup(const std::string& name) {
  return "SyntaxError: Identifier `" + name + "` has already been declared";
}
// Builds the message for a free read of a forbidden name; a binding of that name in scope prevents
// it.
std::string forbidden(const std::string& name) {
  return "free reference to forbidden ambient global `" + name + "`";
}
// Shared by several tests, with and without lenient mode, because the wording is the same whether
// the mode is off or the `return` is merely not in final position.
const std::string kReturn =
    "`return` outside a function body is only supported as the final top-level statement when "
    "lenientMode is enabled";

// Uses a non-fatal expectation, so one failing row does not hide the rows after it. The row's name
// and source are added to the failure because the line number is the same for the whole table.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    LowerResult result = parse_and_lower(c.source, c.lenient);
    // The expected side needs the source as well, since rows give excerpts and the rendered spans
    // are offsets into that source.
    EXPECT_EQ(actual_text(result), expected_text(c.source, c.expected))
        << c.name << "\nsource: " << c.source;
  }
}

// How far the lowering goes on after a rejection depends on the statement. A rejected label,
// `with` or class is not entered, so a `debugger` inside stays unreported, and a failing `while`
// test skips the body. Statement lists and the two branches of an `if` carry on, so both of their
// errors appear.
TEST(LoweringDiagnostics, StatementTexts) {
  // In `return 1;;` the second semicolon is an empty statement, which makes the `return` the last
  // but one and so rejected even in lenient mode. The rows starting with `await 0;` use the await
  // to force the module retry: there `import` and `export` parse, and the rejection comes from the
  // lowering, with no parse entry.
  run({
      {"debugger", "debugger;", {{"debugger statements are not supported", "debugger;"}}},
      {"debugger inside a function rejects only that statement",
       "function f() { debugger; with (o) {} }",
       {{"debugger statements are not supported", "debugger;"},
        {"with is not supported", "with (o) {}"}}},
      {"label, loop inside not looked at",
       "outer: for (;;) { break outer; debugger; }",
       {{"labeled statements are not supported in v1",
         "outer: for (;;) { break outer; debugger; }"}}},
      {"labeled function is not lowered",
       "label: function f() { debugger; }",
       {{"labeled statements are not supported in v1", "label: function f() { debugger; }"}}},
      {"with, nothing inside lowered",
       "with (o) { f(); debugger; }",
       {{"with is not supported", "with (o) { f(); debugger; }"}}},
      {"class declaration", "class A {}", {{"classes are not supported in v1", "class A {}"}}},
      {"class expression", "let a = class {};", {{"classes are not supported in v1", "class {}"}}},
      {"while test fails, body not lowered",
       "while (class {}) { debugger; }",
       {{"classes are not supported in v1", "class {}"}}},
      {"module syntax after the module retry",
       "await 0;\nexport const a = 1;",
       {{"module syntax is not supported", "export const a = 1;"}}},
      {"import declaration after the module retry",
       "await 0;\nimport x from \"y\";",
       {{"module syntax is not supported", "import x from \"y\";"}}},
      {"return outside a function",
       "if (x) { return 1; }",
       {any_parse_error(), {kReturn, "return 1;"}}},
      {"return inside a function is fine", "function f() { return 1; }", {}},
      {"return not last with lenient mode", "return 1;;", {{kReturn, "return 1;"}}, true},
      {"return inside a top-level block with lenient mode",
       "{ return 1; }",
       {{kReturn, "return 1;"}},
       true},
      {"if branches both lowered",
       "if (x) { debugger; } else { with (o) {} }",
       {{"debugger statements are not supported", "debugger;"},
        {"with is not supported", "with (o) {}"}}},
      {"return keeps going without its value",
       "function f() { return f(class {}); }",
       {{"classes are not supported in v1", "class {}"}}},
  });
}

// The number of repeated entries is part of what is pinned. A `var` is reported by its own
// statement and once more by each declaration pre-pass over its list: a top-level or block `var`
// gives 1 + 1 = 2, one in a catch body 2 + 1 = 3, and one in a `for` head or a switch case just 1.
// A duplicate name comes from the pre-pass alone, so it appears once, or twice in a catch body.
TEST(LoweringDiagnostics, DeclarationTexts) {
  run({
      {"var at top level: pre-pass and statement",
       "var x = 1;",
       {{"only let and const are supported", "var x = 1;"},
        {"only let and const are supported", "var x = 1;"}}},
      {"var in a for head: no pre-pass",
       "for (var i = 0; i < 3; i++) {}",
       {{"only let and const are supported", "var i = 0"}}},
      {"var in a catch body: two pre-passes and the statement",
       "try {} catch { var v; }",
       {{"only let and const are supported", "var v;"},
        {"only let and const are supported", "var v;"},
        {"only let and const are supported", "var v;"}}},
      // The lowering checks declarations itself: the parser's own redeclaration errors stay off,
      // so each duplicate is one Validation diagnostic and no Parse one.
      {"duplicate let", "let x = 1; let x = 2;", {{dup("x"), "x", 1}}},
      {"let then function of the same name", "let g = 1; function g() {}", {{dup("g"), "g", 1}}},
      {"catch parameter redeclared in its body",
       "try {} catch (q) { let q; }",
       {{dup("q"), "q", 1}}},
      {"duplicate in a catch body: once per pre-pass",
       "try {} catch { let z; let z; }",
       {{dup("z"), "z", 1}, {dup("z"), "z", 1}}},
      {"duplicate parameters", "function f(a, a) {}", {{dup("a"), "a", 1}}},
      {"parameter redeclared in the body", "function f(a) { let a; }", {{dup("a"), "a", 1}}},
      {"duplicate in a block", "{ const q = 1; function q() {} }", {{dup("q"), "q", 1}}},
      {"var in a switch case: once, by the statement",
       "switch (x) { case 1: var v = 1; }",
       {{"only let and const are supported", "var v = 1;"}}},
      {"var in a block: pre-pass and statement",
       "{ var v; }",
       {{"only let and const are supported", "var v;"},
        {"only let and const are supported", "var v;"}}},
  });
}

// `for (var k in o)` is valid JavaScript, so it yields the validation entry alone, while an
// initializer or a second binding in such a head is also a syntax error and has a parse entry
// first. The spans cover the declaration or declarator, without `of xs` or `in o`.
TEST(LoweringDiagnostics, LoopHeadTexts) {
  run({
      {"for-of binding initializer",
       "for (let a = 1 of xs) {}",
       {any_parse_error(), {"for...of binding initializers are not supported", "a = 1"}}},
      {"for-in with var", "for (var k in o) {}", {{"only let and const are supported", "var k"}}},
      {"for-of with two bindings",
       "for (let a, b of xs) {}",
       {any_parse_error(),
        {"for...of currently requires exactly one let or const binding", "let a, b"}}},
      {"for-in with two bindings",
       "for (let a, b in o) {}",
       {any_parse_error(),
        {"for...in currently requires exactly one let or const binding", "let a, b"}}},
  });
}

// Pins which parts of an expression are still lowered after a failure. Arguments, array elements
// and parameters stop at the first one; template parts, object members and array-pattern elements
// go on and report all of theirs. A rejected operator is reported before its operands are looked
// at, so `a << require` says nothing about `require`.
TEST(LoweringDiagnostics, ExpressionTexts) {
  // An undeclared private name costs one parse error per use, whatever the lowering visits:
  // `f(a.#p, b.#q)` has two parse entries but one validation entry, since arguments stop at the
  // first failure. A failing `case` test, unlike a failing `while` test, still has its statements
  // lowered, so the `debugger` after it is reported too.
  run({
      {"delete", "delete obj.x;", {{"delete is not supported in v1", "delete obj.x"}}},
      {"bitwise not", "~a;", {{"unsupported unary operator in v1", "~a"}}},
      {"shift, operands not looked at",
       "a << require;",
       {{"unsupported binary operator in v1", "a << require"}}},
      {"bitwise or", "a | b;", {{"unsupported binary operator in v1", "a | b"}}},
      {"shift assignment", "x <<= 1;", {{"unsupported assignment operator in v1", "x <<= 1"}}},
      {"bitwise-or assignment", "x |= 1;", {{"unsupported assignment operator in v1", "x |= 1"}}},
      {"value fails after the target and operator",
       "x = y << 1;",
       {{"unsupported binary operator in v1", "y << 1"}}},
      {"new.target",
       "function f() { return new.target; }",
       {{"meta properties are not supported", "new.target"}}},
      {"import.meta",
       "await 0; import.meta;",
       {{"meta properties are not supported", "import.meta"}}},
      {"super in an object method",
       "({ m() { return super.x; } });",
       {{"super is not supported in v1", "super"}}},
      {"dynamic import",
       "import(\"x\");",
       {{"dynamic import() is not supported", "import(\"x\")"}}},
      {"tagged template", "tag`x`;", {{"tagged templates are not supported in v1", "tag`x`"}}},
      {"accessor and a later member both report",
       "({ get a() { return 1; }, b: delete c.d });",
       {{"object literal accessors are not supported in v1", "get a() { return 1; }"},
        {"delete is not supported in v1", "delete c.d"}}},
      {"BigInt key", "({ 1n: x });", {{"unsupported property key in v1", "1n"}}},
      {"computed key in a binding pattern",
       "let { [k]: v } = o;",
       {{"unsupported property key in v1", "k"}}},
      {"computed key in an assignment pattern",
       "({ [k]: x } = o);",
       {{"unsupported property key in v1", "k"}}},
      {"private member",
       "this.#p;",
       {any_parse_error(), {"private fields are not supported in v1", "this.#p"}}},
      {"private member in a for-of head",
       "for (this.#p of xs) {}",
       {any_parse_error(), {"private fields are not supported in v1", "this.#p"}}},
      {"private update target",
       "a.#x++;",
       {any_parse_error(), {"private fields are not supported in v1", "a.#x"}}},
      {"private chain top",
       "a?.#x;",
       {any_parse_error(), {"private fields are not supported in v1", "a?.#x"}}},
      {"private targets in a pattern all report",
       "[a.#x, b.#y] = xs;",
       {any_parse_error(),
        any_parse_error(),
        {"private fields are not supported in v1", "a.#x"},
        {"private fields are not supported in v1", "b.#y"}}},
      {"private rest target",
       "[...c.#z] = xs;",
       {any_parse_error(), {"private fields are not supported in v1", "c.#z"}}},
      {"first private argument only",
       "f(a.#p, b.#q);",
       {any_parse_error(), any_parse_error(), {"private fields are not supported in v1", "a.#p"}}},
      {"private name in",
       "#x in o;",
       {any_parse_error(), {"unsupported expression form in v1", "#x in o"}}},
      {"generator declaration",
       "function* g() { debugger; }",
       {{"generators are not supported in v1", "function* g() { debugger; }"}}},
      {"async generator",
       "async function* g() {}",
       {{"generators are not supported in v1", "async function* g() {}"}}},
      {"every failing template part reports",
       "`${delete a.b}${delete c.d}`;",
       {{"delete is not supported in v1", "delete a.b"},
        {"delete is not supported in v1", "delete c.d"}}},
      {"only the first failing argument reports",
       "f(delete o.p, delete o.q);",
       {{"delete is not supported in v1", "delete o.p"}}},
      {"array fails at its first element",
       "[delete a.b, delete c.d];",
       {{"delete is not supported in v1", "delete a.b"}}},
      {"failing array-pattern elements all report",
       "[a = delete o.p, b = delete o.q] = xs;",
       {{"delete is not supported in v1", "delete o.p"},
        {"delete is not supported in v1", "delete o.q"}}},
      {"binding default rejected",
       "let [a = delete o.p] = xs;",
       {{"delete is not supported in v1", "delete o.p"}}},
      {"parameters stop at the first failure",
       "function f(a = delete o.p, [b = delete o.q]) {}",
       {{"delete is not supported in v1", "delete o.p"}}},
      {"failing switch test keeps the case",
       "switch (x) { case delete o.p: debugger; }",
       {{"delete is not supported in v1", "delete o.p"},
        {"debugger statements are not supported", "debugger;"}}},
      {"arrow expression body fails",
       "let f = () => delete o.p;",
       {{"delete is not supported in v1", "delete o.p"}}},
  });
}

// Takes the names from the lowering's own list, so a name added there is covered here without a
// new row.
TEST(LoweringDiagnostics, ForbiddenAmbientGlobals) {
  std::vector<Case> cases;
  for (std::string_view name : kForbiddenAmbientGlobals) {
    // A string_view cannot be joined to a literal with `+` in the standards before C++26, hence
    // the copy.
    std::string n(name);
    // These rows share one label; the source printed on failure tells them apart. The span must be
    // the name by itself, not the call `name(1)`.
    cases.push_back({"free forbidden name", n + "(1);", {{forbidden(n), n}}});
  }
  // In JavaScript `typeof` on an undeclared name does not throw, but the usual feature probe is
  // still a free reference here and is rejected.
  cases.push_back(
      {"under typeof", "typeof fetch === \"undefined\";", {{forbidden("fetch"), "fetch"}}});
  // A shorthand member is a key and a read of the variable at once; the read is what gets
  // reported.
  cases.push_back({"shorthand member", "({ fetch });", {{forbidden("fetch"), "fetch"}}});
  // JavaScript binds `arguments` implicitly in such a function, yet the lowering treats it as a
  // free name.
  cases.push_back({"arguments inside a function",
                   "function f() { return arguments[0]; }",
                   {{forbidden("arguments"), "arguments"}}});
  // The excerpt is `require`, 0..7, rather than the whole call.
  cases.push_back(
      {"span of the name only", "require(\"x\");", {{forbidden("require"), "require"}}});
  run(cases);
}

// The other side of the forbidden-name rule: each source must give no diagnostics. A declaration
// counts for its whole scope, so `fetch(); let fetch = 1;` passes although the use stands before
// the `let`.
TEST(LoweringDiagnostics, AcceptedNames) {
  run({
      {"assignment targets are not checked", "process = 1; eval = f; undefined = 1;", {}},
      {"local binding shadows", "let fetch = f; fetch();", {}},
      {"parameter shadows", "function f(require) { return require(\"x\"); }", {}},
      {"declared later at top level", "fetch(); let fetch = 1;", {}},
      {"ordinary globals", "globalThis; console.log(Math, JSON, NaN, Infinity, Promise);", {}},
  });
}

// Regression tests: bindings that JavaScript puts in a scope of their own were entered in none,
// so valid code using a forbidden global's name as a local was rejected.
TEST(LoweringDiagnostics, ForLetHeadNamesAreInScope) {
  // The head's names must be visible in the test, the update and the body as well as in later
  // declarators; the first row reads `process` in all three places.
  run({{"for let head", "for (let process = 0; process < 1; process++) { process; }", {}},
       {"for let head, several declarators",
        "for (let i = 0, require = 1; i < require; i++) {}",
        {}}});
}

TEST(LoweringDiagnostics, SwitchCaseDeclarationsAreInScope) {
  // All cases share one scope: the `let fetch` of case 1 also covers the `default` branch, and for
  // the same reason a second `let z` in another case is a duplicate, blamed on the second `z`.
  run({{"let in a case", "switch (x) { case 1: let fetch = 1; fetch; break; default: fetch; }", {}},
       {"one scope for all cases",
        "switch (x) { case 0: let z; break; case 1: let z; }",
        {{dup("z"), "z", 1}}}});
}

TEST(LoweringDiagnostics, ParametersAreInScopeForTheirDefaults) {
  // A default may read an earlier parameter, directly or from a nested arrow, so the parameters
  // have to be in scope before the defaults are lowered.
  run({{"function", "function f(process, x = process) { return x; }", {}},
       {"arrow", "let g = (require, y = () => require) => y;", {}}});
}

TEST(LoweringDiagnostics, NamedFunctionExpressionSeesItsOwnName) {
  // The name of a function expression is bound inside the function alone. In the second row
  // occurrence 0 is that name and occurrence 1, after the semicolon, is the free use to be
  // rejected.
  run({{"own name", "let g = function require() { return require; };", {}},
       {"not visible outside",
        "let g = function require() {}; require;",
        {{forbidden("require"), "require", 1}}}});
}

TEST(LoweringDiagnostics, ParseErrorsComeFirst) {
  // Non-lenient top-level return: the parser reports it and keeps it, and the lowering rejects it.
  run({{"parse then validation",
        "return 1; debugger;",
        {any_parse_error(),
         {kReturn, "return 1;"},
         {"debugger statements are not supported", "debugger;"}}}});
}

// The entry's rules: parse diagnostics first and without span, the module retry, and nothing
// lowered after an unrecoverable parse.
TEST(LoweringDiagnostics, EntryRules) {
  // A module is strict code, where `with` is a syntax error. The second row therefore gets a parse
  // entry from the retry and, because that error still leaves a tree, a validation entry from the
  // lowering. `let x = ;` leaves no tree to lower, so its `debugger` goes unreported.
  run({
      {"top-level await retries as a module", "await x;", {}},
      {"module parse errors replace the await error",
       "await x; with (o) {}",
       {any_parse_error(), {"with is not supported", "with (o) {}"}}},
      {"unrecoverable parse: nothing lowered", "let x = ; debugger;", {any_parse_error()}},
      {"recoverable parse error and a rejection",
       "return 1; debugger;",
       {any_parse_error(),
        {kReturn, "return 1;"},
        {"debugger statements are not supported", "debugger;"}}},
  });
  // The table accepts any parse error at that position, so the source is run again to look at the
  // message itself.
  LowerResult retried = parse_and_lower("await x; with (o) {}", false);
  // Fatal on purpose: the lines below read the first diagnostic, which an accepted source would
  // not have.
  ASSERT_FALSE(retried.ok());
  // Finding this text would mean that the script parse's complaint about `await` was kept instead
  // of being replaced by the module parse's errors.
  EXPECT_EQ(retried.diagnostics().front().message.find("`await` is only allowed"),
            std::string::npos);
  EXPECT_FALSE(retried.diagnostics().front().span.has_value());
}

TEST(LoweringDiagnostics, DisplayFormat) {
  // Built by hand, so the format is tested apart from the parser and the lowering, with one entry
  // lacking a span and one having it.
  std::vector<Diagnostic> list = {
      {DiagnosticKind::Parse, "Unexpected token", std::nullopt},
      {DiagnosticKind::Validation, "with is not supported", SourceSpan{3, 17}},
  };
  // Entries are separated by a newline with none at the end, and the bracketed part is left out
  // when there is no span.
  EXPECT_EQ(format_diagnostics(list),
            "Parse: Unexpected token\nValidation: with is not supported [3..17]");
  EXPECT_EQ(format_diagnostics({}), "");
}

}  // namespace
}  // namespace quindle::frontend
