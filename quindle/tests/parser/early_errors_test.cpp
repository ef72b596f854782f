// Early errors: each rule of the language that the grammar alone does not catch is reported
// with its offset, valid sources near each rule are accepted, and acorn agrees on both tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "parser/parser.hpp"

namespace {

using namespace quindle::parser;

// Runs two tables of JavaScript snippets through the parser, one it must reject and one of near
// neighbours it must accept, then asks acorn, run under node, for its verdict on the same
// snippets. The table tests go through errors_of, which parses each snippet in an arena of its
// own, while two further tests call the parser directly to look at recovery and at hoisting
// through deep blocks. The acorn test joins both tables into one JSON file, errors first, and
// relies on that order to match verdicts back to names.
struct EarlyError {
  const char* name;
  const char* source;
  // The goal can decide the outcome: "function f() {} var f;" is refused as a module, where
  // top-level functions are lexical, while the same pair of declarations is accepted in a script.
  Goal goal;
  // Compared as whole text, so a reworded parser message has to be changed here too.
  const char* message;  // the first error
  // Counted from 0. For a repeated name it is the place of the repeat: 11 in "let a; var a;". For
  // a bad jump it is the keyword and not the label: 12 in "while (1) { break b; }".
  uint32_t offset;      // where it is reported
  // Set where acorn accepts a source that the language refuses; none do today.
  bool acorn_accepts = false;
};

// Needs no message or offset, since acceptance means an empty error list. Acorn must accept each
// entry too; there is no flag here for an exception.
struct ValidSource {
  const char* name;
  // A line break inside the source can be the point of the entry: in "class A { get\n*m() {} }" it
  // makes get a field of its own and m a generator method.
  const char* source;
  Goal goal;
};

// clang-format off
const EarlyError early_errors[] = {
    {"let then var", "let a; var a;", Goal::Script, "Identifier 'a' has already been declared", 11},
    {"var then let", "var a; let a;", Goal::Script, "Identifier 'a' has already been declared", 11},
    {"let twice", "let a; let a;", Goal::Script, "Identifier 'a' has already been declared", 11},
    {"const then function", "const a = 1; function a() {}", Goal::Script, "Identifier 'a' has already been declared", 22},
    {"block function then let", "{ function f() {} let f; }", Goal::Script, "Identifier 'f' has already been declared", 22},
    {"block let then function", "{ let f; function f() {} }", Goal::Script, "Identifier 'f' has already been declared", 18},
    {"parameter and body let", "function g(a) { let a; }", Goal::Script, "Identifier 'a' has already been declared", 20},
    {"arrow parameter and body const", "(a) => { const a = 1; }", Goal::Script, "Identifier 'a' has already been declared", 15},
    {"catch parameter and let", "try {} catch (e) { let e; }", Goal::Script, "Identifier 'e' has already been declared", 23},
    {"catch pattern and var", "try {} catch ([e]) { var e; }", Goal::Script, "Identifier 'e' has already been declared", 25},
    {"catch pattern repeats", "try {} catch ([e, e]) {}", Goal::Script, "Identifier 'e' has already been declared", 18},
    {"class twice", "class C {} class C {}", Goal::Script, "Identifier 'C' has already been declared", 17},
    {"var hoisted into let", "let a; { var a; }", Goal::Script, "Identifier 'a' has already been declared", 13},
    {"var in loop body and let head", "for (let i;;) { var i; }", Goal::Script, "Identifier 'i' has already been declared", 20},
    {"switch cases share a scope", "switch (x) { case 1: let a; case 2: let a; }", Goal::Script, "Identifier 'a' has already been declared", 40},
    {"strict block functions", "'use strict'; { function f() {} function f() {} }", Goal::Script, "Identifier 'f' has already been declared", 41},
    {"async and plain block functions", "{ async function f() {} function f() {} }", Goal::Script, "Identifier 'f' has already been declared", 33},
    {"module functions are lexical", "function f() {} var f;", Goal::Module, "Identifier 'f' has already been declared", 20},
    {"import and let", "import a from 'x'; let a;", Goal::Module, "Identifier 'a' has already been declared", 23},
    {"destructuring repeats", "let [a, a] = x;", Goal::Script, "Identifier 'a' has already been declared", 8},
    {"strict function repeats parameters", "function f(a, a) { 'use strict'; }", Goal::Script, "Argument name clash", 14},
    {"arrow repeats parameters", "(a, a) => 1", Goal::Script, "Argument name clash", 4},
    {"method repeats parameters", "({ m(a, a) {} })", Goal::Script, "Argument name clash", 8},
    {"pattern parameters repeat", "function f(a, [a]) {}", Goal::Script, "Argument name clash", 15},
    {"rest pattern repeats", "function f(...[a, a]) {}", Goal::Script, "Argument name clash", 18},
    {"two constructors", "class A { constructor() {} constructor() {} }", Goal::Script, "Duplicate constructor in the same class", 27},
    {"undeclared private name in method", "class A { m() { this.#x; } }", Goal::Script, "Private field '#x' must be declared in an enclosing class", 21},
    {"private name outside classes", "this.#x", Goal::Script, "Private field '#x' must be declared in an enclosing class", 5},
    {"undeclared private name with in", "class A { #x; static { #y in this; } }", Goal::Script, "Private field '#y' must be declared in an enclosing class", 23},
    {"private name twice", "class A { #x; #x; }", Goal::Script, "Identifier '#x' has already been declared", 14},
    {"private getter twice", "class A { get #x() {} get #x() {} }", Goal::Script, "Identifier '#x' has already been declared", 26},
    {"private accessors of different placement", "class A { static get #x() {} set #x(v) {} }", Goal::Script, "Identifier '#x' has already been declared", 33},
    {"private method and getter", "class A { static async *#m() {} static get #m() {} }", Goal::Script, "Identifier '#m' has already been declared", 43},
    {"private constructor", "class A { #constructor; }", Goal::Script, "Classes can't have an element named '#constructor'", 10},
    {"static prototype", "class A { static prototype() {} }", Goal::Script, "Classes may not have a static property named prototype", 17},
    {"super call in base constructor", "class A { constructor() { super(); } }", Goal::Script, "super() call outside constructor of a subclass", 26},
    {"super call in method", "class A extends B { m() { super(); } }", Goal::Script, "super() call outside constructor of a subclass", 26},
    {"super call in field", "class A extends B { foo = super(); }", Goal::Script, "super() call outside constructor of a subclass", 26},
    {"super call in static block", "class A extends B { static { super(); } }", Goal::Script, "super() call outside constructor of a subclass", 29},
    {"super call in object getter", "({ get x() { super(); } })", Goal::Script, "super() call outside constructor of a subclass", 13},
    {"super property in function", "function f() { super.x; }", Goal::Script, "'super' keyword outside a method", 15},
    {"super property in function value", "({ f: function() { super.x; } })", Goal::Script, "'super' keyword outside a method", 19},
    {"super property in parameter default", "function f(a = super.x) {}", Goal::Script, "'super' keyword outside a method", 15},
    {"super property in computed key", "function f() { class A { [super.x]() {} } }", Goal::Script, "'super' keyword outside a method", 26},
    {"delete private field", "class A { #x; m() { delete this.#x; } }", Goal::Script, "Private fields can not be deleted", 20},
    {"arguments in field", "class A { x = arguments; }", Goal::Script, "Cannot use 'arguments' in class field initializer", 14},
    {"arguments in arrow in field", "class A { x = () => arguments; }", Goal::Script, "Cannot use 'arguments' in class field initializer", 20},
    {"arguments in static block", "class A { static { arguments; } }", Goal::Script, "Cannot use 'arguments' in class static initialization block", 19},
    {"arguments in nested class key", "class A { x = class { [arguments]; } }", Goal::Script, "Cannot use 'arguments' in class field initializer", 23},
    {"await in static block", "class A { static { await; } }", Goal::Script, "Cannot use await in class static initialization block", 19},
    {"await binding in static block", "class A { static { var await; } }", Goal::Script, "Cannot use await in class static initialization block", 23},
    {"return in static block", "class A { static { return; } }", Goal::Script, "'return' outside of function", 19},
    {"await arrow parameter in static block", "class A { static { (await) => 1; } }", Goal::Script, "Cannot use await in class static initialization block", 20},
    {"await function declaration in static block", "class A { static { function await() {} } }", Goal::Script, "Cannot use await in class static initialization block", 28},
    {"await catch parameter in static block", "class A { static { try {} catch (await) {} } }", Goal::Script, "Cannot use await in class static initialization block", 33},
    {"duplicate label", "a: a: ;", Goal::Script, "Label 'a' is already declared", 3},
    {"duplicate outer label", "label: label2: label: ;", Goal::Script, "Label 'label' is already declared", 15},
    {"undefined break label", "while (1) { break b; }", Goal::Script, "Unsyntactic break", 12},
    {"continue to a block", "a: { continue a; }", Goal::Script, "Unsyntactic continue", 5},
    {"break across a function", "a: { function f() { break a; } }", Goal::Script, "Unsyntactic break", 20},
    {"break outside loops", "function f() { break; }", Goal::Script, "Unsyntactic break", 15},
    {"new.target at top level", "new.target", Goal::Script, "'new.target' can only be used in functions and class static block", 0},
    {"new.target in top-level arrow", "() => new.target", Goal::Script, "'new.target' can only be used in functions and class static block", 6},
    {"await in nested arrow parameters", "async (a = (await) => {}) => {}", Goal::Script, "Cannot use 'await' as identifier inside an async function", 12},
    {"await parameter", "async (await) => {}", Goal::Script, "Cannot use 'await' as identifier inside an async function", 7},
    {"await in parameter pattern", "async ({await}) => 1", Goal::Script, "Cannot use 'await' as identifier inside an async function", 8},
    {"await single parameter", "async await => 1", Goal::Script, "Cannot use 'await' as identifier inside an async function", 6},
    {"await in nested async arrow", "(async (a = async (await) => 1) => 1)", Goal::Script, "Cannot use 'await' as identifier inside an async function", 19},
    {"await in computed key", "async (a = class { [await] = 1 }) => 1", Goal::Script, "Cannot use 'await' as identifier inside an async function", 20},
    {"await expression in async arrow parameters", "async (a = await 1) => {}", Goal::Module, "Await expression cannot be a default value", 11},
    {"yield in generator parameters", "function* g(a = yield) {}", Goal::Script, "Yield expression cannot be a default value", 16},
    {"yield in arrow parameters", "function* g() { (a = yield) => 1; }", Goal::Script, "Yield expression cannot be a default value", 21},
    {"await in async function parameters", "async function f(a = await 1) {}", Goal::Script, "Await expression cannot be a default value", 21},
    {"await in arrow parameters", "async function f() { (a = await 1) => 1; }", Goal::Script, "Await expression cannot be a default value", 26},
    {"setter rest parameter", "({ set a(...b) {} })", Goal::Script, "Setter cannot use rest params", 9},
    {"class setter rest parameter", "class A { set a(...b) {} }", Goal::Script, "Setter cannot use rest params", 16},
    {"async for-of target", "for (async of x);", Goal::Script, "The left-hand side of a for-of loop may not be 'async'", 5},
    {"undefined export", "export { a };", Goal::Module, "Export 'a' is not defined", 9},
    {"duplicate export", "export let a; export { a };", Goal::Module, "Duplicate export 'a'", 23},
    {"duplicate default export", "export default 1; export default 2;", Goal::Module, "Duplicate export 'default'", 25},
    {"typeof arrow", "typeof () => {}", Goal::Script, "An arrow function cannot be the operand of an operator", 7},
    {"typeof async arrow", "typeof async x => x", Goal::Script, "An arrow function cannot be the operand of an operator", 7},
    {"not arrow", "!x => x", Goal::Script, "An arrow function cannot be the operand of an operator", 1},
    {"void arrow", "void (a) => a", Goal::Script, "An arrow function cannot be the operand of an operator", 5},
    {"binary right arrow", "a + () => {}", Goal::Script, "An arrow function cannot be the operand of an operator", 4},
    {"logical right arrow", "a || (b) => 1", Goal::Script, "An arrow function cannot be the operand of an operator", 5},
    {"await arrow", "async function f() { await () => 1; }", Goal::Script, "An arrow function cannot be the operand of an operator", 27},
    {"new arrow", "new () => 1", Goal::Script, "An arrow function cannot be the operand of an operator", 4},
    {"string local export", "let x; export { 'x' };", Goal::Module, "A string literal cannot be used as an exported binding without `from`", 16},
};

// Entries sit just on the legal side of a rule. A var may repeat the plain parameter in "catch
// (e)", but the table above refuses the same var after "catch ([e])". Likewise "function f(a, a)
// {}" is accepted, while a 'use strict' body, an arrow or a method turns the repeated parameter
// into an error. When a rule changes, look for its entries in both tables.
const ValidSource valid_sources[] = {
    {"let then block after a line break", "if (false) let\n{}", Goal::Script},
    {"field get before generator", "class A { get\n*m() {} }", Goal::Script},
    {"field set before generator", "class A { set\n*m() {} }", Goal::Script},
    {"static field get before generator", "class A { static get\n*m() {} }", Goal::Script},
    {"for await async of", "async function f() { for await (async of x); }", Goal::Script},
    {"async of arrow", "async of => 1", Goal::Script},
    {"vars and functions repeat", "var a; var a; function f() {} var f;", Goal::Script},
    {"sloppy block functions repeat", "{ function f() {} function f() {} }", Goal::Script},
    {"sloppy switch functions repeat", "switch (x) { case 1: function f() {} case 2: function f() {} }", Goal::Script},
    {"var repeats plain catch parameter", "try {} catch (e) { var e; }", Goal::Script},
    {"sloppy parameters repeat", "function f(a, a) {}", Goal::Script},
    {"var and function repeat a parameter", "function f(a) { var a; function a() {} }", Goal::Script},
    {"inner let shadows", "let a; { let a; }", Goal::Script},
    {"inner block shadows catch parameter", "try {} catch (e) { { let e; } }", Goal::Script},
    {"loop body shadows head", "for (let i;;) { let i; }", Goal::Script},
    {"if-branch function has its own block", "let f; if (x) function f() {}", Goal::Script},
    {"function name apart from body", "function f() { let f; }", Goal::Script},
    {"expression name apart from parameters", "(function a(a) { let b; })", Goal::Script},
    {"pattern parameter and var", "({a}) => { var a; }", Goal::Script},
    {"private accessor pair", "class A { get #x() {} set #x(v) {} m() { return this.#x; } }", Goal::Script},
    {"private name declared later in outer class", "class A { m() { class B { n() { this.#x; } } } #x; }", Goal::Script},
    {"private name with in", "class A { #x; static m(o) { return #x in o; } }", Goal::Script},
    {"super call in derived constructor and arrow", "class A extends B { constructor() { super(); () => super(); } }", Goal::Script},
    {"super property in object method", "({ m() { super.x; } })", Goal::Script},
    {"super property in field", "class A extends B { x = super.y; }", Goal::Script},
    {"new.target in functions", "function f() { new.target; () => new.target; }", Goal::Script},
    {"new.target in field and static block", "class A { x = new.target; static { new.target; } }", Goal::Script},
    {"arguments in function in field", "class A { x = function() { arguments; }; }", Goal::Script},
    {"arguments in computed key", "class A { [arguments] = 1 }", Goal::Script},
    {"await in nested arrow body", "async (a = () => await) => {}", Goal::Script},
    {"await as function expression name", "async (a = function await() {}) => {}", Goal::Script},
    {"parenthesized arrows as operands", "typeof (() => {}); a + (x => x); !(async () => 1); new (() => 1)", Goal::Script},
    {"arrows where an expression may stand", "x ? () => 1 : y => 2; a = () => 1; f(() => 1, ...() => 2); `${() => 1}`", Goal::Script},
    {"await bindings in functions in static blocks", "class A { static { function f(await) { return await; } function g() { let await; } (function await() {}); } }", Goal::Script},
    {"await bindings in arrows in static blocks", "class A { static { () => { var await; }; x => { try {} catch (await) {} }; () => await; } }", Goal::Script},
    {"return in an arrow in a static block", "class A { static { () => { return 1; }; } }", Goal::Script},
    {"labels", "label: for (;;) { continue label; }", Goal::Script},
    {"labels end with their statement", "a: { b: { break a; } } a: ;", Goal::Script},
    {"exports", "let a; export { a as b, a as c }; export default function f() {}", Goal::Module},
};

// clang-format on

std::vector<ParseError> errors_of(const char* source, Goal goal) {
  // The arena is local, so the nodes made in it do not outlive the call and only a copy of the
  // errors goes back. A test that needs the tree must hold its own arena, as the recovery test
  // below does.
  Arena arena;
  ParseOptions options;
  options.goal = goal;
  ParseResult result = parse(arena, source, options);
  return result.errors;
}

TEST(ParserEarlyErrors, EachRuleIsReportedAtItsOffset) {
  for (const EarlyError& c : early_errors) {
    std::vector<ParseError> errors = errors_of(c.source, c.goal);
    // Ends the whole test at the first entry without an error, because errors[0] below would read
    // from an empty vector. A wrong message or offset is only noted, and the loop goes on.
    ASSERT_FALSE(errors.empty()) << c.name;
    EXPECT_EQ(errors[0].message, c.message) << c.name;
    EXPECT_EQ(errors[0].offset, c.offset) << c.name;
  }
}

TEST(ParserEarlyErrors, NearbyValidSourcesAreAccepted) {
  for (const ValidSource& c : valid_sources) {
    std::vector<ParseError> errors = errors_of(c.source, c.goal);
    EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0].message);
  }
}

TEST(ParserEarlyErrors, RecoverKeepingLaterErrorsInOrder) {
  Arena arena;
  // Holds three separate errors: the var that repeats let a, the second #x, and the second label
  // a. Going by the offsets the table gives for such cases, they fall at 11, 28 and 37. The label
  // does not clash with the variable a, as labels have names of their own.
  ParseResult result = parse(arena, "let a; var a; class A { #x; #x; } a: a: ;");
  EXPECT_FALSE(result.gave_up);
  // Must be an ASSERT, since the lines below index up to errors[2].
  ASSERT_EQ(result.errors.size(), 3u);
  EXPECT_LT(result.errors[0].offset, result.errors[1].offset);
  EXPECT_LT(result.errors[1].offset, result.errors[2].offset);
  // The tree keeps the statements that had errors: the let, the var, the class and the labelled
  // statement. The inner label is nested in the outer one and adds nothing to the count.
  EXPECT_EQ(result.program->body.size, 4u);
}

// A var hoisted out of many blocks still meets the lexical name it repeats, and
// the blocks' own names are gone once they close.
TEST(ParserEarlyErrors, VarHoistsThroughDeepBlocks) {
  const int depth = 400;
  // Gives "let a; {{...let b; var a;...}} let b;" with 400 braces on each side. The two b names
  // are in different scopes, so just the hoisted a clashes; a b left behind by a closed block
  // would add a second error.
  std::string inner =
      "let a; " + std::string(depth, '{') + "let b; var a;" + std::string(depth, '}') + " let b;";
  Arena arena;
  ParseResult result = parse(arena, inner);
  EXPECT_FALSE(result.gave_up);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message, "Identifier 'a' has already been declared");
  // Adding 4 skips "var " to reach the name. Here that is 7 for "let a; ", 400 braces, 7 for "let
  // b; " and 4, so 418.
  EXPECT_EQ(result.errors[0].offset, inner.find("var a") + 4);
}

// JSON text of a string, for the cases file.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where plain char is signed, a byte of 0x80 or above is negative and would wrongly pass the
    // test for control bytes below.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

TEST(ParserEarlyErrors, AcornAgreesOnBothTables) {
  // Holds the verdict wanted for each case, in the order the cases are written. Position is the
  // only link between a case and its verdict, so the lambda below adds to both lists together.
  std::vector<bool> expected;
  std::string cases = "[";
  auto add = [&](const char* source, Goal goal, bool accepted) {
    // An empty list marks the first case, which takes no comma. The push therefore has to come
    // last in the lambda.
    if (!expected.empty()) cases += ",";
    cases += "{\"source\":" + json_string(source) +
             ",\"module\":" + (goal == Goal::Module ? "true" : "false") + "}";
    expected.push_back(accepted);
  };
  // The rejected sources must go in first, because the loop at the end finds a case's name by
  // comparing its index with the size of this table.
  for (const EarlyError& c : early_errors) add(c.source, c.goal, c.acorn_accepts);
  for (const ValidSource& c : valid_sources) add(c.source, c.goal, true);
  cases += "]";
  const std::string cases_path = testing::TempDir() + "early_error_cases.json";
  // The temporary stream is flushed and closed at the end of this statement, so node reads a
  // complete file.
  std::ofstream(cases_path) << cases;

  const std::string js_dir = QUINDLE_TEST_DATA_DIR "/../js";
  // Passes the script the js directory and the cases file, in single quotes so that the shell
  // keeps paths with spaces whole. 2>&1 sends error output into the same pipe, so a failed run can
  // show its reason in the assertions below.
  std::string command = "node '" QUINDLE_TEST_DATA_DIR "/../parser/acorn_verdicts.mjs' '" + js_dir +
                        "' '" + cases_path + "' 2>&1";
  // popen starts a shell, so a null result means that the pipe or process could not be made. A
  // missing node shows up later, as a non-zero status from pclose.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  // The pipe is read to its end before pclose, since closing it early could cut the script off in
  // mid-output. A read may fill only part of the buffer, so n bytes are appended and no terminator
  // is needed.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // pclose waits for the command and returns its status. Anything but zero ends the test here,
  // before an error text could be taken for verdicts.
  ASSERT_EQ(pclose(pipe), 0) << output;

  std::vector<bool> verdicts;
  // Reads a list such as "[true,false]" without a JSON parser: it finds a t or an f, records it,
  // then moves to the next comma so that the same letter is not found again. In that example at
  // goes 1, 5, 6, and the search for another comma then fails and ends the loop. Any other text
  // with a t or an f in it would be counted as a verdict.
  for (size_t at = 0; (at = output.find_first_of("tf", at)) != std::string::npos;) {
    verdicts.push_back(output[at] == 't');
    at = output.find(',', at);
    if (at == std::string::npos) break;
  }
  // The lists are paired by index below, so a missing or extra verdict has to stop the test here;
  // otherwise names and verdicts would shift against each other or the read would run past the
  // end.
  ASSERT_EQ(verdicts.size(), expected.size()) << output;
  size_t errors = std::size(early_errors);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Indexes below errors belong to the first table and the rest to the second, counted again
    // from 0: with 3 errors, case 3 would be valid_sources[0].
    const char* name = i < errors ? early_errors[i].name : valid_sources[i - errors].name;
    EXPECT_EQ(verdicts[i], expected[i]) << name;
  }
}

}  // namespace
