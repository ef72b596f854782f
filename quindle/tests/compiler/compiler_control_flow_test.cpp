// Control flow: statements inside finally bodies, `continue` through a `switch`, declarations in
// case clauses, and the `break`/`continue` misuse errors.
#include <gtest/gtest.h>

#include "compiler_test_support.hpp"
#include "tree_builders.hpp"

namespace quindle::compiler {

using base::SourceSpan;
using frontend::BinaryOperator;
using frontend::Pattern;
namespace {

using namespace testing;

// Builds small syntax trees by hand, compiles them, and compares the complete bytecode listing, or
// the error text, with what is expected. The helpers wrap statements into lists and try/finally
// trees; flow_cases pairs such trees with listings, and one test walks them all and also runs the
// bytecode validator on the result. Further tests cover break and continue with no loop to act on,
// and a function name declared twice in a block. Jump targets in a listing are instruction
// numbers, so an instruction added or dropped by the compiler shifts the ones after it.
std::vector<Stmt> one(Stmt statement) {
  std::vector<Stmt> list;
  list.push_back(std::move(statement));
  return list;
}

// Takes the statements by value and moves them in, which a braced initializer list could not do,
// as its elements can only be copied. The fold over the comma operator runs left to right, so the
// list keeps source order.
template <class... S>
std::vector<Stmt> list_of(S... statements) {
  std::vector<Stmt> list;
  (list.push_back(std::move(statements)), ...);
  return list;
}

// try {} finally { <body> }
Stmt try_finally(std::vector<Stmt> finally_body) {
  // The empty try block always compiles to the same six instructions, 0 to 5, so in the cases
  // built with this helper the finally body is entered at 6. The nullopt is the absent catch
  // clause, which the listings show as "catch=-".
  return try_(block({}), std::nullopt, block(std::move(finally_body)));
}

// One program and its full listing; the name is printed when a comparison fails, to tell which
// tree was compiled.
struct FlowCase {
  const char* name;
  std::vector<Stmt> program;
  const char* listing;
};

// Two numbers help when reading the finally listings. The exit of EnterFinally is the index of the
// ContinuePending that closes the body, and when the try block ends normally the PushPendingJump
// ahead of it targets the instruction right after that one. In the first case these are 22 and 23.
// If a body grows by one instruction, both move.
std::vector<FlowCase> flow_cases() {
  // In the first case the throw at 11 lies inside the handler pushed at 8, whose catch is 15, so
  // nothing pending is needed. The catch has no parameter and the thrown value is dropped by the
  // Pop at 17. The loop case works alike: its break leaves the block's environment at 10 and jumps
  // to 14, and its continue pops at 19 and jumps back to the condition at 15, as neither leaves
  // the finally body.
  std::vector<FlowCase> cases;
  // A try/catch inside a finally body reaches its own catch: a plain Throw.
  cases.push_back({"try_catch_inside_finally_reaches_its_own_catch",
                   one(try_finally(one(try_(block(one(throw_(num(1)))),
                                            std::make_pair(std::optional<Pattern>(), block({})),
                                            std::nullopt)))),
                   "function 0 (root)\n"
                   "0: PushHandler catch=- finally=6\n"
                   "1: PushEnv\n"
                   "2: PopEnv\n"
                   "3: PopHandler\n"
                   "4: PushPendingJump target=23 target_handler_depth=0 target_scope_depth=0\n"
                   "5: Jump target=6\n"
                   "6: EnterFinally exit=22\n"
                   "7: PushEnv\n"
                   "8: PushHandler catch=15 finally=-\n"
                   "9: PushEnv\n"
                   "10: PushNumber value=1\n"
                   "11: Throw span=5..12\n"
                   "12: PopEnv\n"
                   "13: PopHandler\n"
                   "14: Jump target=21\n"
                   "15: PushEnv\n"
                   "16: BeginCatch\n"
                   "17: Pop\n"
                   "18: PushEnv\n"
                   "19: PopEnv\n"
                   "20: PopEnv\n"
                   "21: PopEnv\n"
                   "22: ContinuePending\n"
                   "23: PushUndefined\n"
                   "24: Return\n"});
  // Loops inside a finally body break and continue with plain jumps.
  cases.push_back({"loops_inside_finally_break_and_continue",
                   one(try_finally(list_of(for_ever(block(one(break_()))),
                                           while_(id("x"), block(one(continue_())))))),
                   "function 0 (root)\n"
                   "0: PushHandler catch=- finally=6\n"
                   "1: PushEnv\n"
                   "2: PopEnv\n"
                   "3: PopHandler\n"
                   "4: PushPendingJump target=26 target_handler_depth=0 target_scope_depth=0\n"
                   "5: Jump target=6\n"
                   "6: EnterFinally exit=25\n"
                   "7: PushEnv\n"
                   "8: PushEnv\n"
                   "9: PushEnv\n"
                   "10: PopEnv\n"
                   "11: Jump target=14\n"
                   "12: PopEnv\n"
                   "13: Jump target=9\n"
                   "14: PopEnv\n"
                   "15: LoadGlobal name=\"x\"\n"
                   "16: JumpIfFalse target=23\n"
                   "17: Pop\n"
                   "18: PushEnv\n"
                   "19: PopEnv\n"
                   "20: Jump target=15\n"
                   "21: PopEnv\n"
                   "22: Jump target=15\n"
                   "23: Pop\n"
                   "24: PopEnv\n"
                   "25: ContinuePending\n"
                   "26: PushUndefined\n"
                   "27: Return\n"});
  // A return inside a finally body replaces the block's completion and is carried out at once.
  {
    // The returned 2 is pushed at 8 while the finally scope is still open, so the expression can
    // see that scope's names; PopEnv then closes it, and 10 and 11 record the return and carry it
    // out. Instructions 12 and 13 are the body's ordinary end, still emitted after the return, and
    // 13 is the one that EnterFinally names as its exit.
    FunctionExpr f = function("f", {}, one(try_finally(one(return_(num(2))))));
    // A nested function is listed before the root that creates it, so f is function 0. At the top
    // level the root binds f and then also stores it on the global object, at 3 to 6; the same
    // declaration inside a block has no such store.
    cases.push_back({"return_inside_finally_validates", one(function_decl(std::move(f))),
                     "function 0 f\n"
                     "0: PushHandler catch=- finally=6\n"
                     "1: PushEnv\n"
                     "2: PopEnv\n"
                     "3: PopHandler\n"
                     "4: PushPendingJump target=14 target_handler_depth=0 target_scope_depth=0\n"
                     "5: Jump target=6\n"
                     "6: EnterFinally exit=13\n"
                     "7: PushEnv\n"
                     "8: PushNumber value=2\n"
                     "9: PopEnv\n"
                     "10: PushPendingReturn\n"
                     "11: ContinuePending\n"
                     "12: PopEnv\n"
                     "13: ContinuePending\n"
                     "14: PushUndefined\n"
                     "15: Return\n"
                     "function 1 (root)\n"
                     "0: DeclareName name=\"f\" mutable=false\n"
                     "1: MakeClosure function_id=0\n"
                     "2: InitializePattern pattern=Identifier(\"f\")\n"
                     "3: LoadGlobalObject\n"
                     "4: LoadSlot depth=0 slot=1\n"
                     "5: SetPropStatic name=\"f\"\n"
                     "6: Pop\n"
                     "7: PushUndefined\n"
                     "8: Return\n"});
  }
  // No handler inside the finally body can take this throw, so it becomes PushPendingThrow
  // followed by ContinuePending, where the first case had a plain Throw. The layout matches the
  // return case: value at 8, scope closed at 9, pending completion at 10.
  cases.push_back({"throw_inside_finally_replaces_the_completion",
                   one(try_finally(one(throw_(num(1))))),
                   "function 0 (root)\n"
                   "0: PushHandler catch=- finally=6\n"
                   "1: PushEnv\n"
                   "2: PopEnv\n"
                   "3: PopHandler\n"
                   "4: PushPendingJump target=14 target_handler_depth=0 target_scope_depth=0\n"
                   "5: Jump target=6\n"
                   "6: EnterFinally exit=13\n"
                   "7: PushEnv\n"
                   "8: PushNumber value=1\n"
                   "9: PopEnv\n"
                   "10: PushPendingThrow\n"
                   "11: ContinuePending\n"
                   "12: PopEnv\n"
                   "13: ContinuePending\n"
                   "14: PushUndefined\n"
                   "15: Return\n"});
  // continue inside a switch inside a loop goes to the loop.
  {
    // Clauses are gathered in a named vector and moved into the switch, because a braced list
    // would have to copy them.
    std::vector<SwitchCase> cs;
    cs.push_back(case_(num(1), one(continue_())));
    // The continue is at 15 and 16: it pops the loop body's environment and jumps to the condition
    // at 0. A switch without declarations has no environment of its own, so one PopEnv is enough.
    // Dup at 5 keeps y for further clause tests, and both ways out of the test pop twice, once for
    // the comparison and once for y, so the stack is level at 15 and at 17.
    cases.push_back({"continue_inside_switch_goes_to_the_loop",
                     one(while_(id("x"), block(one(switch_(id("y"), std::move(cs)))))),
                     "function 0 (root)\n"
                     "0: LoadGlobal name=\"x\"\n"
                     "1: JumpIfFalse target=19\n"
                     "2: Pop\n"
                     "3: PushEnv\n"
                     "4: LoadGlobal name=\"y\"\n"
                     "5: Dup\n"
                     "6: PushNumber value=1\n"
                     "7: Binary op=StrictEq\n"
                     "8: JumpIfFalse target=12\n"
                     "9: Pop\n"
                     "10: Pop\n"
                     "11: Jump target=15\n"
                     "12: Pop\n"
                     "13: Pop\n"
                     "14: Jump target=17\n"
                     "15: PopEnv\n"
                     "16: Jump target=0\n"
                     "17: PopEnv\n"
                     "18: Jump target=0\n"
                     "19: Pop\n"
                     "20: PushUndefined\n"
                     "21: Return\n"});
  }
  // let/const and function declarations in case clauses get one environment for the cases.
  {
    std::vector<SwitchCase> cs;
    // The let and the function stand in the first clause and are used in the default one, so both
    // names must live in a scope that spans the clauses.
    cs.push_back(case_(num(1), list_of(let("a", num(1)), function_decl(function("g", {}, {})))));
    cs.push_back(case_(std::nullopt, one(expr(binary(BinaryOperator::Add, id("a"), id("g"))))));
    // The switch value is loaded before the environment is pushed, so x is looked up outside the
    // scope of the clauses. Both names are declared ahead of the tests, and g is bound at 4 and 5,
    // so it has its value even when the first clause is skipped. The variable a gets its value at
    // 16 and 17, inside that clause. A match enters at 16 and falls through to the default at 18;
    // without one, 15 jumps straight to 18.
    cases.push_back({"declarations_in_case_clauses_compile", one(switch_(id("x"), std::move(cs))),
                     "function 0 g\n"
                     "0: PushUndefined\n"
                     "1: Return\n"
                     "function 1 (root)\n"
                     "0: LoadGlobal name=\"x\"\n"
                     "1: PushEnv\n"
                     "2: DeclareName name=\"a\" mutable=true\n"
                     "3: DeclareName name=\"g\" mutable=false\n"
                     "4: MakeClosure function_id=0\n"
                     "5: InitializePattern pattern=Identifier(\"g\")\n"
                     "6: Dup\n"
                     "7: PushNumber value=1\n"
                     "8: Binary op=StrictEq\n"
                     "9: JumpIfFalse target=13\n"
                     "10: Pop\n"
                     "11: Pop\n"
                     "12: Jump target=16\n"
                     "13: Pop\n"
                     "14: Pop\n"
                     "15: Jump target=18\n"
                     "16: PushNumber value=1\n"
                     "17: InitializePattern pattern=Identifier(\"a\")\n"
                     "18: LoadSlot depth=0 slot=0\n"
                     "19: LoadSlot depth=0 slot=1\n"
                     "20: Binary op=Add\n"
                     "21: Pop\n"
                     "22: PopEnv\n"
                     "23: PushUndefined\n"
                     "24: Return\n"});
  }
  // A break from a switch with declarations leaves its environment at the end.
  {
    std::vector<SwitchCase> cs;
    cs.push_back(case_(num(1), list_of(const_("c", num(1)), break_())));
    // The break at 17 and the failed match at 14 both go to 18, where the switch's environment is
    // popped, so it is left exactly once on either path. Then 19 pops the loop body's environment
    // and 20 starts the next round at 1. The break belongs to the switch and not to the loop, so
    // no jump leads to 21. The jump at 17 to the very next instruction stays because the passes
    // are off.
    cases.push_back({"break_out_of_switch_with_declarations",
                     one(for_ever(block(one(switch_(id("x"), std::move(cs)))))),
                     "function 0 (root)\n"
                     "0: PushEnv\n"
                     "1: PushEnv\n"
                     "2: LoadGlobal name=\"x\"\n"
                     "3: PushEnv\n"
                     "4: DeclareName name=\"c\" mutable=false\n"
                     "5: Dup\n"
                     "6: PushNumber value=1\n"
                     "7: Binary op=StrictEq\n"
                     "8: JumpIfFalse target=12\n"
                     "9: Pop\n"
                     "10: Pop\n"
                     "11: Jump target=15\n"
                     "12: Pop\n"
                     "13: Pop\n"
                     "14: Jump target=18\n"
                     "15: PushNumber value=1\n"
                     "16: InitializePattern pattern=Identifier(\"c\")\n"
                     "17: Jump target=18\n"
                     "18: PopEnv\n"
                     "19: PopEnv\n"
                     "20: Jump target=1\n"
                     "21: PopEnv\n"
                     "22: PushUndefined\n"
                     "23: Return\n"});
  }
  // break out of two nested try/finally statements inside a loop.
  {
    // The two finally blocks call different names, g inside and h outside, so that the listing
    // shows which body is which.
    Stmt inner = try_(block(one(break_())), std::nullopt, block(one(expr(call(id("g"), {})))));
    Stmt outer =
        try_(block(one(std::move(inner))), std::nullopt, block(one(expr(call(id("h"), {})))));
    // The break pops its block and inner handler, then records one pending jump to 34 with handler
    // depth 0 before it enters the inner finally at 14. Normal completion records target 21 with
    // handler depth 1, as the outer handler is still in force there. Scope depths count the
    // environments open at the target: 1 at 34 (the loop's), 3 at 21 (the loop's, its body's and
    // the outer try block's) and 2 at 32. A wrong depth would leave the environments unbalanced
    // after the finally bodies have run.
    cases.push_back({"break_through_two_finally_blocks",
                     one(for_ever(block(one(std::move(outer))))),
                     "function 0 (root)\n"
                     "0: PushEnv\n"
                     "1: PushEnv\n"
                     "2: PushHandler catch=- finally=25\n"
                     "3: PushEnv\n"
                     "4: PushHandler catch=- finally=14\n"
                     "5: PushEnv\n"
                     "6: PopEnv\n"
                     "7: PopHandler\n"
                     "8: PushPendingJump target=34 target_handler_depth=0 target_scope_depth=1\n"
                     "9: Jump target=14\n"
                     "10: PopEnv\n"
                     "11: PopHandler\n"
                     "12: PushPendingJump target=21 target_handler_depth=1 target_scope_depth=3\n"
                     "13: Jump target=14\n"
                     "14: EnterFinally exit=20\n"
                     "15: PushEnv\n"
                     "16: LoadGlobal name=\"g\"\n"
                     "17: Call name=- argc=0 with_this=false optional=false span=1..9\n"
                     "18: Pop\n"
                     "19: PopEnv\n"
                     "20: ContinuePending\n"
                     "21: PopEnv\n"
                     "22: PopHandler\n"
                     "23: PushPendingJump target=32 target_handler_depth=0 target_scope_depth=2\n"
                     "24: Jump target=25\n"
                     "25: EnterFinally exit=31\n"
                     "26: PushEnv\n"
                     "27: LoadGlobal name=\"h\"\n"
                     "28: Call name=- argc=0 with_this=false optional=false span=1..9\n"
                     "29: Pop\n"
                     "30: PopEnv\n"
                     "31: ContinuePending\n"
                     "32: PopEnv\n"
                     "33: Jump target=1\n"
                     "34: PopEnv\n"
                     "35: PushUndefined\n"
                     "36: Return\n"});
  }
  return cases;
}

TEST(CompilerControlFlow, FinallyBodiesSwitchesAndCaseDeclarations) {
  // The listings describe output with the passes off, down to jumps that go to the next
  // instruction. The result is held in a local for the whole test, so it outlives all the
  // compilations in the loop.
  auto off = passes_off();
  for (const FlowCase& c : flow_cases()) {
    auto result = compile_to_bytecode(c.program, SourceSpan{0, 50});
    // A failed compilation is also turned into text, beginning with "error: ", so it shows up here
    // as a mismatch instead of stopping the loop.
    EXPECT_EQ(listing_of(result), c.listing) << c.name;
    // The value exists only if the compilation succeeded, so a failure must not reach value(). The
    // validator checks the same bytecode by its own rules, so a listing copied from wrong output
    // can still be caught here.
    if (result) {
      EXPECT_FALSE(find_validation_failure(result.value()).has_value()) << c.name;
    }
  }
}

// The expected texts carry the span of the offending statement, such as [3..9] for a break, and
// not the 0..50 passed for the whole program, so the message points at the statement even when it
// is nested in a switch or a function.
TEST(CompilerControlFlow, BreakAndContinueOutsideLoopsAreErrors) {
  struct Case {
    const char* name;
    std::vector<Stmt> program;
    const char* text;
  };
  std::vector<SwitchCase> cs;
  // A switch is a place that break can leave, but continue needs a loop, so this continue must
  // pass over the switch, find nothing around it and be reported.
  cs.push_back(case_(num(1), one(continue_())));
  std::vector<Case> cases;
  cases.push_back(
      {"break at top level", one(break_()), "Runtime: `break` used outside of a loop [3..9]"});
  cases.push_back({"continue at top level", one(continue_()),
                   "Runtime: `continue` used outside of a loop [3..12]"});
  cases.push_back({"continue in a switch outside loops", one(switch_(id("x"), std::move(cs))),
                   "Runtime: `continue` used outside of a loop [3..12]"});
  // The loop surrounds the function expression but not its body's own control flow: the function
  // is compiled as a separate body, so a break in it must not find the outer loop's exit.
  cases.push_back(
      {"break inside a function body does not see the caller's loop",
       one(for_ever(block(one(expr(function_expr(function(std::nullopt, {}, one(break_())))))))),
       "Runtime: `break` used outside of a loop [3..9]"});
  for (const Case& c : cases) {
    // The "error: " prefix comes from listing_of; a program that compiled by mistake would give
    // its listing instead and fail the comparison with that text in view.
    EXPECT_EQ(listing_of(compile_to_bytecode(c.program, SourceSpan{0, 50})),
              std::string("error: ") + c.text)
        << c.name;
  }
}

}  // namespace
}  // namespace quindle::compiler

namespace quindle::compiler {
namespace {

using namespace testing;

// Two declarations of one function name in one block: one DeclareName, two prototypes, and two
// closures bound in source order.
TEST(CompilerHoisting, RepeatedFunctionNameDeclaresOnceAndBindsTwice) {
  std::vector<Stmt> body;
  body.push_back(function_decl(function("f", {}, {})));
  // The second f takes a parameter so that the two declarations differ, though their bodies are
  // both empty and their listings look alike.
  body.push_back(function_decl(function("f", {"a"}, {})));
  std::vector<Stmt> program;
  // Wrapping the pair in a block keeps the name out of the top level, so the root has no store to
  // the global object after the closures are bound.
  program.push_back(block(std::move(body)));
  auto off = passes_off();
  // The name is declared once at 1, as immutable, and is still bound twice: both closures go in
  // through InitializePattern, not through an assignment. Function 0 is bound at 3 and function 1
  // at 5, so the later declaration is the one the name keeps. Swapping these pairs would leave the
  // name with the first function.
  EXPECT_EQ(listing_of(compile_to_bytecode(program, {0, 40})),
            "function 0 f\n0: PushUndefined\n1: Return\n"
            "function 1 f\n0: PushUndefined\n1: Return\n"
            "function 2 (root)\n"
            "0: PushEnv\n"
            "1: DeclareName name=\"f\" mutable=false\n"
            "2: MakeClosure function_id=0\n"
            "3: InitializePattern pattern=Identifier(\"f\")\n"
            "4: MakeClosure function_id=1\n"
            "5: InitializePattern pattern=Identifier(\"f\")\n"
            "6: PopEnv\n"
            "7: PushUndefined\n"
            "8: Return\n");
}

}  // namespace
}  // namespace quindle::compiler
