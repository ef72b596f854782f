// Golden instruction listings, one small program per construct family, compiled from hand-built
// trees with the peephole passes off.
#include <gtest/gtest.h>

#include "compiler_test_support.hpp"
#include "tree_builders.hpp"

namespace quindle::compiler::testing {

using base::SourceSpan;
using frontend::BinaryOperator;
using frontend::Pattern;
using frontend::PropertyName;

// Pairs small syntax trees with the exact instruction text they must compile to, and checks the
// compiler against those pairs. Every case holds a name, a program built bottom-up from moved
// vectors, and a listing. The first test compiles each program, compares the text and validates
// the bytecode; the second looks up some cases by name and compares source spans. In these
// listings conditional jumps leave the tested value on the stack, and StoreSlot and property
// writes leave the assigned value. A program ending in an expression statement returns that value;
// otherwise PushUndefined supplies one.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  // Return needs a value on the stack even when there are no statements, so PushUndefined is part
  // of the smallest possible listing. The root is function 0 here because no nested function has
  // taken a number before it.
  cases.push_back({"empty program",
                   {},
                   "function 0 (root)\n"
                   "0: PushUndefined\n"
                   "1: Return\n"});
  {
    // Source form: let a = 1; { let b = a; b; }.
    std::vector<Stmt> p;
    p.push_back(let("a", num(1)));
    std::vector<Stmt> inner;
    inner.push_back(let("b", id("a")));
    inner.push_back(expr(id("b")));
    p.push_back(block(std::move(inner)));
    // Depth counts environments outwards from the current one, and slot indexes into the one
    // reached. Reading a inside the block gives depth=1 slot=1, since the first binding at
    // function level sits at slot 1 in these listings; b is the block's first binding and gets
    // depth=0 slot=0. The value of b is popped because the expression is nested in a block, so the
    // program still returns undefined.
    cases.push_back({"scopes: block bindings by slot", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"a\" mutable=true\n"
                     "1: PushNumber value=1\n"
                     "2: InitializePattern pattern=Identifier(\"a\")\n"
                     "3: PushEnv\n"
                     "4: DeclareName name=\"b\" mutable=true\n"
                     "5: LoadSlot depth=1 slot=1\n"
                     "6: InitializePattern pattern=Identifier(\"b\")\n"
                     "7: LoadSlot depth=0 slot=0\n"
                     "8: Pop\n"
                     "9: PopEnv\n"
                     "10: PushUndefined\n"
                     "11: Return\n"});
  }
  {
    // Neither c nor a is declared in this tree, so both are read by name with LoadGlobal instead
    // of by slot.
    std::vector<Stmt> p;
    p.push_back(if_(id("c"), expr(call(id("a"), {}))));
    p.push_back(if_(id("c"), expr(num(1)), expr(num(2))));
    // Both ways out of a test need their own Pop for the condition. In the first if, a false c
    // goes from 1 to 7 and pops there; a true c pops at 2, makes the call, and must jump from 6 to
    // 8, because running through 7 would pop once too often. With an else, the same shape holds
    // and the else arm follows the false-side Pop at 14. The span 1..9 on the call comes from the
    // call helper.
    cases.push_back({"if with and without else", std::move(p),
                     "function 0 (root)\n"
                     "0: LoadGlobal name=\"c\"\n"
                     "1: JumpIfFalse target=7\n"
                     "2: Pop\n"
                     "3: LoadGlobal name=\"a\"\n"
                     "4: Call name=- argc=0 with_this=false optional=false span=1..9\n"
                     "5: Pop\n"
                     "6: Jump target=8\n"
                     "7: Pop\n"
                     "8: LoadGlobal name=\"c\"\n"
                     "9: JumpIfFalse target=14\n"
                     "10: Pop\n"
                     "11: PushNumber value=1\n"
                     "12: Pop\n"
                     "13: Jump target=17\n"
                     "14: Pop\n"
                     "15: PushNumber value=2\n"
                     "16: Pop\n"
                     "17: PushUndefined\n"
                     "18: Return\n"});
  }
  {
    std::vector<Stmt> p;
    std::vector<Stmt> body;
    // The false argument selects the postfix form, i++. The operator is left to its default, which
    // the listing shows to be Increment.
    body.push_back(expr(update(target("i"), false)));
    p.push_back(let("i", num(0)));
    p.push_back(while_(binary(BinaryOperator::LessThan, id("i"), num(3)), block(std::move(body))));
    // The postfix update keeps the old value as its result. With i at 0 the stack goes [0] after
    // the load, [0, 0] after Dup, [0, 1] after Update, and StoreSlot writes 1 and leaves it there.
    // The Pop at 13 drops the new value and the Pop at 14 drops the unused old one. The body block
    // has its own environment, so i is depth=0 in the condition but depth=1 in the body. The back
    // jump goes to 3, so the condition is evaluated again on every pass.
    cases.push_back({"while loop with postfix update", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"i\" mutable=true\n"
                     "1: PushNumber value=0\n"
                     "2: InitializePattern pattern=Identifier(\"i\")\n"
                     "3: LoadSlot depth=0 slot=1\n"
                     "4: PushNumber value=3\n"
                     "5: Binary op=LessThan\n"
                     "6: JumpIfFalse target=17\n"
                     "7: Pop\n"
                     "8: PushEnv\n"
                     "9: LoadSlot depth=1 slot=1\n"
                     "10: Dup\n"
                     "11: Update op=Increment\n"
                     "12: StoreSlot depth=1 slot=1\n"
                     "13: Pop\n"
                     "14: Pop\n"
                     "15: PopEnv\n"
                     "16: Jump target=3\n"
                     "17: Pop\n"
                     "18: PushUndefined\n"
                     "19: Return\n"});
  }
  {
    std::vector<Stmt> p;
    std::vector<Stmt> body;
    body.push_back(break_());
    // With no condition there is no test and no conditional jump, so the break is the way out of
    // the loop.
    p.push_back(for_ever(block(std::move(body))));
    // A break must unwind the scopes it leaves before it jumps. Instruction 0 opens the loop's
    // environment and 1 the body's; the break closes the body's at 2 and jumps to 6, where the
    // loop's is closed. Instructions 4 and 5 are the ordinary end of the body and the back jump.
    // They are never reached in this program, yet they stay in the listing and must be counted
    // when working out targets.
    cases.push_back({"for (;;) { break }", std::move(p),
                     "function 0 (root)\n"
                     "0: PushEnv\n"
                     "1: PushEnv\n"
                     "2: PopEnv\n"
                     "3: Jump target=6\n"
                     "4: PopEnv\n"
                     "5: Jump target=1\n"
                     "6: PopEnv\n"
                     "7: PushUndefined\n"
                     "8: Return\n"});
  }
  {
    std::vector<Stmt> p;
    std::vector<Stmt> body;
    body.push_back(expr(call(id("f"), {id("x")})));
    // Source form: for (const x of xs) { f(x); }. The constant head shows up as mutable=false on
    // x.
    p.push_back(for_of(VariableKind::Const, "x", id("xs"), block(std::move(body))));
    // The iterator lives in a hidden binding at slot 0 of the loop's environment, under a name
    // starting with NUL, which no source identifier can contain; the listing prints that character
    // as a backslash and a zero. IteratorNext leaves the value with the done flag on top. While
    // values remain, 8 pops the flag and 11 consumes the value; at the end 20 and 21 pop both. The
    // environment opened at 9 gives each iteration a new x, and the body's block adds another, so
    // x is read at depth=1.
    cases.push_back({"for...of with a const head", std::move(p),
                     "function 0 (root)\n"
                     "0: PushEnv\n"
                     "1: DeclareName name=\"\\0quindle_iter_0\" mutable=false\n"
                     "2: LoadGlobal name=\"xs\"\n"
                     "3: CreateIterator\n"
                     "4: InitializePattern pattern=Identifier(\"\\0quindle_iter_0\")\n"
                     "5: LoadSlot depth=0 slot=0\n"
                     "6: IteratorNext\n"
                     "7: JumpIfTrue target=20\n"
                     "8: Pop\n"
                     "9: PushEnv\n"
                     "10: DeclareName name=\"x\" mutable=false\n"
                     "11: InitializePattern pattern=Identifier(\"x\")\n"
                     "12: PushEnv\n"
                     "13: LoadGlobal name=\"f\"\n"
                     "14: LoadSlot depth=1 slot=0\n"
                     "15: Call name=- argc=1 with_this=false optional=false span=1..9\n"
                     "16: Pop\n"
                     "17: PopEnv\n"
                     "18: PopEnv\n"
                     "19: Jump target=5\n"
                     "20: Pop\n"
                     "21: Pop\n"
                     "22: PopEnv\n"
                     "23: PushUndefined\n"
                     "24: Return\n"});
  }
  {
    // The clauses are pushed in source order as case 1, default, case 2. Only the last one breaks,
    // so the listing also pins down fall-through.
    std::vector<Stmt> p;
    std::vector<SwitchCase> cs;
    std::vector<Stmt> a;
    a.push_back(expr(id("a")));
    cs.push_back(case_(num(1), std::move(a)));
    std::vector<Stmt> d;
    d.push_back(expr(id("d")));
    // An empty optional in place of the test marks the default clause.
    cs.push_back(case_(std::nullopt, std::move(d)));
    std::vector<Stmt> b;
    b.push_back(expr(id("b")));
    b.push_back(break_());
    cs.push_back(case_(num(2), std::move(b)));
    p.push_back(switch_(id("x"), std::move(cs)));
    // Tests come first and skip the default, then the bodies follow in source order. For x equal
    // to 3, both comparisons fail, 16 and 17 drop the flag and the switch value, and 18 jumps to
    // the default body at 21, which falls through into b at 23. For x equal to 1, control enters
    // at 19 and runs all three bodies. Each path pops the flag and the switch value before it
    // enters a body, so the bodies start with the same stack depth. The break at 25 targets the
    // very next instruction, and that jump is kept.
    cases.push_back({"switch with default in the middle", std::move(p),
                     "function 0 (root)\n"
                     "0: LoadGlobal name=\"x\"\n"
                     "1: Dup\n"
                     "2: PushNumber value=1\n"
                     "3: Binary op=StrictEq\n"
                     "4: JumpIfFalse target=8\n"
                     "5: Pop\n"
                     "6: Pop\n"
                     "7: Jump target=19\n"
                     "8: Pop\n"
                     "9: Dup\n"
                     "10: PushNumber value=2\n"
                     "11: Binary op=StrictEq\n"
                     "12: JumpIfFalse target=16\n"
                     "13: Pop\n"
                     "14: Pop\n"
                     "15: Jump target=23\n"
                     "16: Pop\n"
                     "17: Pop\n"
                     "18: Jump target=21\n"
                     "19: LoadGlobal name=\"a\"\n"
                     "20: Pop\n"
                     "21: LoadGlobal name=\"d\"\n"
                     "22: Pop\n"
                     "23: LoadGlobal name=\"b\"\n"
                     "24: Pop\n"
                     "25: Jump target=26\n"
                     "26: PushUndefined\n"
                     "27: Return\n"});
  }
  {
    // Source form: try { throw 1; } catch (e) { e; }. The pair holds the optional catch parameter
    // and the handler block, and the last argument is the absent finally block.
    std::vector<Stmt> p;
    std::vector<Stmt> body;
    body.push_back(throw_(num(1)));
    std::vector<Stmt> handler;
    handler.push_back(expr(id("e")));
    p.push_back(try_(block(std::move(body)),
                     std::make_pair(std::optional<Pattern>(bind("e")), block(std::move(handler))),
                     std::nullopt));
    // Instructions 4 to 6 are the normal exit of the try block: close its scope, remove the
    // handler, jump past the catch. They are emitted although the throw makes them unreachable.
    // The catch side opens an environment for e before BeginCatch supplies the thrown value, which
    // InitializePattern then stores. The handler's block opens a second environment, so e is read
    // at depth=1 slot=0, and 14 and 15 close the two in turn.
    cases.push_back({"try/catch with a parameter", std::move(p),
                     "function 0 (root)\n"
                     "0: PushHandler catch=7 finally=-\n"
                     "1: PushEnv\n"
                     "2: PushNumber value=1\n"
                     "3: Throw span=5..12\n"
                     "4: PopEnv\n"
                     "5: PopHandler\n"
                     "6: Jump target=16\n"
                     "7: PushEnv\n"
                     "8: DeclareName name=\"e\" mutable=true\n"
                     "9: BeginCatch\n"
                     "10: InitializePattern pattern=Identifier(\"e\")\n"
                     "11: PushEnv\n"
                     "12: LoadSlot depth=1 slot=0\n"
                     "13: Pop\n"
                     "14: PopEnv\n"
                     "15: PopEnv\n"
                     "16: PushUndefined\n"
                     "17: Return\n"});
  }
  {
    // The return sits inside a function because the case needs a return statement: function g() {
    // try { return 1; } finally { f(); } }.
    std::vector<Stmt> inner;
    inner.push_back(return_(num(1)));
    std::vector<Stmt> fin;
    fin.push_back(expr(call(id("f"), {})));
    std::vector<Stmt> body;
    body.push_back(try_(block(std::move(inner)), std::nullopt, block(std::move(fin))));
    std::vector<Stmt> p;
    p.push_back(function_decl(function("g", {}, std::move(body))));
    // The finally body is emitted once and every way out of the try block leads to 11. The return
    // first closes its scope and handler, then records itself with PushPendingReturn, so 1 is what
    // ContinuePending returns after f has run. The normal exit records a jump to 18 instead; its
    // two zero depths say that 18 lies outside the handler and the block scope. Nested functions
    // are numbered before the one that contains them, so g is 0 and the root is 1.
    cases.push_back({"return through finally", std::move(p),
                     "function 0 g\n"
                     "0: PushHandler catch=- finally=11\n"
                     "1: PushEnv\n"
                     "2: PushNumber value=1\n"
                     "3: PopEnv\n"
                     "4: PopHandler\n"
                     "5: PushPendingReturn\n"
                     "6: Jump target=11\n"
                     "7: PopEnv\n"
                     "8: PopHandler\n"
                     "9: PushPendingJump target=18 target_handler_depth=0 target_scope_depth=0\n"
                     "10: Jump target=11\n"
                     "11: EnterFinally exit=17\n"
                     "12: PushEnv\n"
                     "13: LoadGlobal name=\"f\"\n"
                     "14: Call name=- argc=0 with_this=false optional=false span=1..9\n"
                     "15: Pop\n"
                     "16: PopEnv\n"
                     "17: ContinuePending\n"
                     "18: PushUndefined\n"
                     "19: Return\n"
                     "function 1 (root)\n"
                     "0: DeclareName name=\"g\" mutable=false\n"
                     "1: MakeClosure function_id=0\n"
                     "2: InitializePattern pattern=Identifier(\"g\")\n"
                     "3: LoadGlobalObject\n"
                     "4: LoadSlot depth=0 slot=1\n"
                     "5: SetPropStatic name=\"g\"\n"
                     "6: Pop\n"
                     "7: PushUndefined\n"
                     "8: Return\n"});
  }
  {
    std::vector<Stmt> body;
    body.push_back(expr(num(1)));
    // The handler is left empty on purpose to show what a catch without statements still costs:
    // its block keeps a PushEnv and PopEnv pair, at 12 and 13.
    std::vector<Stmt> handler;
    std::vector<Stmt> fin;
    fin.push_back(expr(num(2)));
    std::vector<Stmt> p;
    // The empty optional stands for a catch without a parameter, while the outer pair still says
    // that a catch exists.
    p.push_back(try_(block(std::move(body)),
                     std::make_pair(std::optional<Pattern>(), block(std::move(handler))),
                     block(std::move(fin))));
    // The catch side installs a second handler at 8, with no catch but the same finally, so that
    // an exception raised in the catch block still passes through 18. Without a parameter the
    // value supplied by BeginCatch has no binding to go to and is popped at 11. The try block and
    // the catch block each record their own pending jump to 24 before jumping to the shared
    // finally body, and ContinuePending at 23 carries it out.
    cases.push_back({"try/catch/finally", std::move(p),
                     "function 0 (root)\n"
                     "0: PushHandler catch=8 finally=18\n"
                     "1: PushEnv\n"
                     "2: PushNumber value=1\n"
                     "3: Pop\n"
                     "4: PopEnv\n"
                     "5: PopHandler\n"
                     "6: PushPendingJump target=24 target_handler_depth=0 target_scope_depth=0\n"
                     "7: Jump target=18\n"
                     "8: PushHandler catch=- finally=18\n"
                     "9: PushEnv\n"
                     "10: BeginCatch\n"
                     "11: Pop\n"
                     "12: PushEnv\n"
                     "13: PopEnv\n"
                     "14: PopEnv\n"
                     "15: PopHandler\n"
                     "16: PushPendingJump target=24 target_handler_depth=0 target_scope_depth=0\n"
                     "17: Jump target=18\n"
                     "18: EnterFinally exit=23\n"
                     "19: PushEnv\n"
                     "20: PushNumber value=2\n"
                     "21: Pop\n"
                     "22: PopEnv\n"
                     "23: ContinuePending\n"
                     "24: PushUndefined\n"
                     "25: Return\n"});
  }
  {
    std::vector<Stmt> p;
    // The two literals are [1, 2] and [...xs, , 1]. The second has both a spread and a hole, so
    // its final length and layout cannot be given by a plain element count.
    std::vector<ArrayElement> dense;
    dense.push_back(element(num(1)));
    dense.push_back(element(num(2)));
    std::vector<ArrayElement> sparse;
    sparse.push_back(spread(id("xs")));
    sparse.push_back(hole());
    sparse.push_back(element(num(1)));
    p.push_back(expr(array(std::move(dense))));
    p.push_back(expr(array(std::move(sparse))));
    // The dense form pushes its values and collects them with MakeArray count=2. The general form
    // starts from an empty array that stays on the stack while each element is added in source
    // order. The hole has an instruction of its own instead of pushing undefined, because in
    // JavaScript a hole is a missing element and not one that holds undefined. The second literal
    // is the last statement, so no Pop follows it and the array is what Return gives back.
    cases.push_back({"array literals dense and general", std::move(p),
                     "function 0 (root)\n"
                     "0: PushNumber value=1\n"
                     "1: PushNumber value=2\n"
                     "2: MakeArray count=2\n"
                     "3: Pop\n"
                     "4: MakeArray count=0\n"
                     "5: LoadGlobal name=\"xs\"\n"
                     "6: ArrayExtend\n"
                     "7: ArrayPushHole\n"
                     "8: PushNumber value=1\n"
                     "9: ArrayPush\n"
                     "10: Return\n"});
  }
  {
    std::vector<Stmt> p;
    // Source form of the two literals: ({a: 1, 1.5: 2}) and ({a: 1, 1.5: 2, [k]: 3, ...o}).
    Expr::Object fixed;
    fixed.properties.push_back(ObjectProperty{
        ObjectProperty::Property{{}, PropertyKey{PropertyKey::Static{key("a")}}, num(1)}});
    fixed.properties.push_back(ObjectProperty{ObjectProperty::Property{
        {}, PropertyKey{PropertyKey::Static{PropertyName{PropertyName::Number{1.5}}}}, num(2)}});
    // The general literal starts as a copy of the fixed one, so the listing can show the same two
    // properties in both forms. The copy has to be taken before fixed is moved into the first
    // statement.
    Expr::Object general = fixed;
    general.properties.push_back(ObjectProperty{
        ObjectProperty::Property{{}, PropertyKey{PropertyKey::Computed{id("k")}}, num(3)}});
    general.properties.push_back(ObjectProperty{ObjectProperty::Spread{{}, id("o")}});
    p.push_back(expr(Expr{std::move(fixed)}));
    p.push_back(expr(Expr{std::move(general)}));
    // One computed key or spread switches the whole literal to the stepwise form, including the
    // static properties before it. Each step duplicates the object, pushes the value, sets the
    // property and pops the value that the set leaves, so the object alone remains. The key 1.5 is
    // a number in the MakeObject key list but becomes the string "1.5" in SetPropStatic.
    // CopyDataProperties at 19 has no Dup before it and leaves the object for Return.
    cases.push_back({"object literals static and general", std::move(p),
                     "function 0 (root)\n"
                     "0: PushNumber value=1\n"
                     "1: PushNumber value=2\n"
                     "2: MakeObject keys=[\"a\", 1.5]\n"
                     "3: Pop\n"
                     "4: MakeObject keys=[]\n"
                     "5: Dup\n"
                     "6: PushNumber value=1\n"
                     "7: SetPropStatic name=\"a\"\n"
                     "8: Pop\n"
                     "9: Dup\n"
                     "10: PushNumber value=2\n"
                     "11: SetPropStatic name=\"1.5\"\n"
                     "12: Pop\n"
                     "13: Dup\n"
                     "14: LoadGlobal name=\"k\"\n"
                     "15: PushNumber value=3\n"
                     "16: SetPropComputed\n"
                     "17: Pop\n"
                     "18: LoadGlobal name=\"o\"\n"
                     "19: CopyDataProperties\n"
                     "20: Return\n"});
  }
  {
    std::vector<Stmt> p;
    Expr::Template t;
    // A template holds one more quasi than it has expressions: here three quasis surround a and b.
    t.quasis = {"", "-", ""};
    t.expressions.push_back(id("a"));
    t.expressions.push_back(id("b"));
    p.push_back(expr(Expr{std::move(t)}));
    p.push_back(expr(logical(LogicalOperator::NullishCoalesce, id("a"), id("b"))));
    p.push_back(expr(logical(LogicalOperator::And, id("a"), id("b"))));
    cases.push_back({"template and logical", std::move(p),
                     "function 0 (root)\n"
                     "0: PushString value=\"\"\n"
                     "1: LoadGlobal name=\"a\"\n"
                     "2: Binary op=Add\n"
                     "3: PushString value=\"-\"\n"
                     "4: Binary op=Add\n"
                     "5: LoadGlobal name=\"b\"\n"
                     "6: Binary op=Add\n"
                     "7: Pop\n"
                     "8: LoadGlobal name=\"a\"\n"
                     "9: JumpIfNullish target=11\n"
                     "10: Jump target=13\n"
                     "11: Pop\n"
                     "12: LoadGlobal name=\"b\"\n"
                     "13: Pop\n"
                     "14: LoadGlobal name=\"a\"\n"
                     "15: JumpIfFalse target=18\n"
                     "16: Pop\n"
                     "17: LoadGlobal name=\"b\"\n"
                     "18: Return\n"});
  }
  {
    std::vector<Stmt> p;
    p.push_back(expr(call(member(id("o"), "m"), {num(1)})));
    // Built by hand to carry a spread argument and the span 2..8. As this differs from the
    // helper's 1..9, the listing proves that the span comes from the tree and not from a fixed
    // value.
    Expr::Call spread_call{{2, 8}, member(id("o"), "m"), {}, false};
    spread_call.arguments.push_back(CallArgument{CallArgument::Spread{{}, id("xs")}});
    p.push_back(expr(Expr{std::move(spread_call)}));
    // The first true makes the property access optional and the second makes the call optional, as
    // in o?.m?.(). They reach two different instructions, GetPropStatic and Call.
    p.push_back(expr(call(member(id("o"), "m", true), {}, true)));
    p.push_back(expr(construct("Map", {id("xs")})));
    // A method call duplicates o before reading m, so that one copy remains below the function as
    // the receiver; this is what with_this=true tells the call to use. With a spread, the argument
    // count is not known at compile time, so the arguments are gathered into an array and
    // CallWithArray replaces Call. The optional forms add no jumps to the listing, just flags on
    // the instructions. The new expression passes no receiver.
    cases.push_back({"calls, spread, optional and new", std::move(p),
                     "function 0 (root)\n"
                     "0: LoadGlobal name=\"o\"\n"
                     "1: Dup\n"
                     "2: GetPropStatic name=\"m\" optional=false\n"
                     "3: PushNumber value=1\n"
                     "4: Call name=\"m\" argc=1 with_this=true optional=false span=1..9\n"
                     "5: Pop\n"
                     "6: LoadGlobal name=\"o\"\n"
                     "7: Dup\n"
                     "8: GetPropStatic name=\"m\" optional=false\n"
                     "9: MakeArray count=0\n"
                     "10: LoadGlobal name=\"xs\"\n"
                     "11: ArrayExtend\n"
                     "12: CallWithArray name=\"m\" with_this=true optional=false span=2..8\n"
                     "13: Pop\n"
                     "14: LoadGlobal name=\"o\"\n"
                     "15: Dup\n"
                     "16: GetPropStatic name=\"m\" optional=true\n"
                     "17: Call name=\"m\" argc=0 with_this=true optional=true span=1..9\n"
                     "18: Pop\n"
                     "19: LoadGlobal name=\"Map\"\n"
                     "20: LoadGlobal name=\"xs\"\n"
                     "21: Construct argc=1\n"
                     "22: Return\n"});
  }
  {
    std::vector<Stmt> p;
    p.push_back(let("x", num(1)));
    p.push_back(expr(assign(target("x"), num(2), AssignmentOperator::AddAssign)));
    p.push_back(expr(assign(target("x"), num(3), AssignmentOperator::OrAssign)));
    // A member target, unlike x, has an object expression that the read and the write both need.
    AssignTarget m{
        AssignTarget::Member{{}, id("o"), PropertyKey{PropertyKey::Static{key("p")}}, false}};
    p.push_back(expr(assign(m, id("v"), AssignmentOperator::NullishAssign)));
    cases.push_back({"compound and logical assignments", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"x\" mutable=true\n"
                     "1: PushNumber value=1\n"
                     "2: InitializePattern pattern=Identifier(\"x\")\n"
                     "3: LoadSlot depth=0 slot=1\n"
                     "4: PushNumber value=2\n"
                     "5: Binary op=Add\n"
                     "6: StoreSlot depth=0 slot=1\n"
                     "7: Pop\n"
                     "8: LoadSlot depth=0 slot=1\n"
                     "9: Dup\n"
                     "10: JumpIfFalse target=13\n"
                     "11: Pop\n"
                     "12: Jump target=17\n"
                     "13: Pop\n"
                     "14: Pop\n"
                     "15: PushNumber value=3\n"
                     "16: StoreSlot depth=0 slot=1\n"
                     "17: Pop\n"
                     "18: DeclareName name=\"\\0quindle_assign_obj_0\" mutable=false\n"
                     "19: LoadGlobal name=\"o\"\n"
                     "20: InitializePattern pattern=Identifier(\"\\0quindle_assign_obj_0\")\n"
                     "21: LoadName name=\"\\0quindle_assign_obj_0\"\n"
                     "22: GetPropStatic name=\"p\" optional=false\n"
                     "23: Dup\n"
                     "24: JumpIfNullish target=27\n"
                     "25: Pop\n"
                     "26: Jump target=32\n"
                     "27: Pop\n"
                     "28: Pop\n"
                     "29: LoadName name=\"\\0quindle_assign_obj_0\"\n"
                     "30: LoadGlobal name=\"v\"\n"
                     "31: SetPropStatic name=\"p\"\n"
                     "32: Return\n"});
  }
  {
    // Source form: [a, , ...r] = v; const {a = 1, ...r2} = w. The second statement declares the a
    // that the first one assigns.
    std::vector<Stmt> p;
    AssignTarget::Array a;
    a.elements.push_back(target("a"));
    // An absent element is a hole in the target. It emits no code but still takes up a position,
    // so the rest below starts at index 2.
    a.elements.push_back(std::nullopt);
    a.rest = Box<AssignTarget>(target("r"));
    p.push_back(expr(assign(AssignTarget{std::move(a)}, id("v"))));
    Pattern::Object o;
    o.properties.push_back(
        ObjectPatternProperty{{}, key("a"), Pattern{Pattern::Default{{}, bind("a"), num(1)}}});
    o.rest = Box<Pattern>(bind("r2"));
    p.push_back(declare(VariableKind::Const, Pattern{std::move(o)}, id("w")));
    // The const names are declared at 0 and 1, ahead of the first statement, so its a resolves to
    // slot 1 while the undeclared r is stored as a global. The right-hand side is kept in a result
    // temporary because the assignment expression yields v itself, reloaded at 14, not the last
    // element stored. A single counter numbers temporaries of all kinds, 0 to 3 here. The default
    // at 23 to 31 compares strictly with undefined, so a null property keeps its value instead of
    // becoming 1.
    cases.push_back({"destructuring assignment and declaration", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"a\" mutable=false\n"
                     "1: DeclareName name=\"r2\" mutable=false\n"
                     "2: LoadGlobal name=\"v\"\n"
                     "3: DeclareName name=\"\\0quindle_assign_result_0\" mutable=true\n"
                     "4: InitializePattern pattern=Identifier(\"\\0quindle_assign_result_0\")\n"
                     "5: LoadName name=\"\\0quindle_assign_result_0\"\n"
                     "6: DeclareName name=\"\\0quindle_assign_array_1\" mutable=true\n"
                     "7: InitializePattern pattern=Identifier(\"\\0quindle_assign_array_1\")\n"
                     "8: LoadName name=\"\\0quindle_assign_array_1\"\n"
                     "9: PatternArrayIndex index=0\n"
                     "10: StoreSlotDiscard depth=0 slot=1\n"
                     "11: LoadName name=\"\\0quindle_assign_array_1\"\n"
                     "12: PatternArrayRest start=2\n"
                     "13: StoreGlobalDiscard name=\"r\"\n"
                     "14: LoadName name=\"\\0quindle_assign_result_0\"\n"
                     "15: Pop\n"
                     "16: LoadGlobal name=\"w\"\n"
                     "17: DeclareName name=\"\\0quindle_pattern_object_2\" mutable=true\n"
                     "18: InitializePattern pattern=Identifier(\"\\0quindle_pattern_object_2\")\n"
                     "19: LoadName name=\"\\0quindle_pattern_object_2\"\n"
                     "20: GetPropStatic name=\"a\" optional=false\n"
                     "21: DeclareName name=\"\\0quindle_pattern_default_3\" mutable=true\n"
                     "22: InitializePattern pattern=Identifier(\"\\0quindle_pattern_default_3\")\n"
                     "23: LoadName name=\"\\0quindle_pattern_default_3\"\n"
                     "24: PushUndefined\n"
                     "25: Binary op=StrictEq\n"
                     "26: JumpIfFalse target=30\n"
                     "27: Pop\n"
                     "28: PushNumber value=1\n"
                     "29: Jump target=32\n"
                     "30: Pop\n"
                     "31: LoadName name=\"\\0quindle_pattern_default_3\"\n"
                     "32: InitializePattern pattern=Identifier(\"a\")\n"
                     "33: LoadName name=\"\\0quindle_pattern_object_2\"\n"
                     "34: PatternObjectRest excluded=[\"a\"]\n"
                     "35: InitializePattern pattern=Identifier(\"r2\")\n"
                     "36: PushUndefined\n"
                     "37: Return\n"});
  }
  {
    // The key is a call, f(), because a second evaluation would then show up in the listing as a
    // second Call.
    std::vector<Stmt> p;
    AssignTarget m{AssignTarget::Member{
        {}, id("o"), PropertyKey{PropertyKey::Computed{call(id("f"), {})}}, false}};
    p.push_back(expr(update(m, false)));
    // Object and key are saved in temporaries in source order, so o and f() are each evaluated
    // once although the get and the set both use them. Dup at 10 keeps the old value below as the
    // postfix result. The new value moves to its own temporary because SetPropComputed needs
    // object, key and value in that order on top of the stack. After the set, 18 pops the new
    // value and Return gives back the old one.
    cases.push_back({"postfix update of a computed member", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"\\0quindle_update_obj_0\" mutable=true\n"
                     "1: LoadGlobal name=\"o\"\n"
                     "2: InitializePattern pattern=Identifier(\"\\0quindle_update_obj_0\")\n"
                     "3: DeclareName name=\"\\0quindle_update_key_1\" mutable=true\n"
                     "4: LoadGlobal name=\"f\"\n"
                     "5: Call name=- argc=0 with_this=false optional=false span=1..9\n"
                     "6: InitializePattern pattern=Identifier(\"\\0quindle_update_key_1\")\n"
                     "7: LoadName name=\"\\0quindle_update_obj_0\"\n"
                     "8: LoadName name=\"\\0quindle_update_key_1\"\n"
                     "9: GetPropComputed optional=false\n"
                     "10: Dup\n"
                     "11: Update op=Increment\n"
                     "12: DeclareName name=\"\\0quindle_update_value_2\" mutable=true\n"
                     "13: InitializePattern pattern=Identifier(\"\\0quindle_update_value_2\")\n"
                     "14: LoadName name=\"\\0quindle_update_obj_0\"\n"
                     "15: LoadName name=\"\\0quindle_update_key_1\"\n"
                     "16: LoadName name=\"\\0quindle_update_value_2\"\n"
                     "17: SetPropComputed\n"
                     "18: Pop\n"
                     "19: Return\n"});
  }
  {
    // Source form: function f(a) { return a; } followed by (function () {}).
    std::vector<Stmt> body;
    body.push_back(return_(id("a")));
    std::vector<Stmt> p;
    p.push_back(function_decl(function("f", {"a"}, std::move(body))));
    p.push_back(expr(function_expr(function(std::nullopt, {}, {}))));
    // A parameter takes slot 1 just like the first local of the root. Every function body ends
    // with PushUndefined and Return, even when a return statement makes them unreachable, as at 2
    // and 3 of f. The declaration is bound as a name and also stored as a property of the global
    // object, where the expression only leaves its closure on the stack. A function without a name
    // is listed by its number alone.
    cases.push_back({"function declaration at root and expression", std::move(p),
                     "function 0 f\n"
                     "0: LoadSlot depth=0 slot=1\n"
                     "1: Return\n"
                     "2: PushUndefined\n"
                     "3: Return\n"
                     "function 1\n"
                     "0: PushUndefined\n"
                     "1: Return\n"
                     "function 2 (root)\n"
                     "0: DeclareName name=\"f\" mutable=false\n"
                     "1: MakeClosure function_id=0\n"
                     "2: InitializePattern pattern=Identifier(\"f\")\n"
                     "3: LoadGlobalObject\n"
                     "4: LoadSlot depth=0 slot=1\n"
                     "5: SetPropStatic name=\"f\"\n"
                     "6: Pop\n"
                     "7: MakeClosure function_id=1\n"
                     "8: Return\n"});
  }
  {
    // Hidden temporaries of updates: their kinds, numbers and (empty) spans, per key form.
    std::vector<Stmt> p;
    // Builds o[key] or o.key with empty spans, so that the three updates differ only in key form,
    // operator and prefix or postfix.
    auto member_target = [](PropertyKey key) {
      return AssignTarget{AssignTarget::Member{{}, id("o"), std::move(key), false}};
    };
    // In the order pushed, the statements are ++o.p, o[1]-- and ++o[k]; the true argument asks for
    // the prefix form.
    p.push_back(expr(update(member_target(PropertyKey{PropertyKey::Static{key("p")}}), true)));
    p.push_back(expr(update(
        member_target(PropertyKey{PropertyKey::Static{PropertyName{PropertyName::Number{1}}}}),
        false, UpdateOperator::Decrement)));
    p.push_back(expr(update(member_target(PropertyKey{PropertyKey::Computed{id("k")}}), true)));
    // The numeric key 1 compiles like a name, as "1", and needs no key temporary; the computed k
    // does, which is why the last update uses three temporaries, 4 to 6, where the others use two.
    // The prefix forms have no Dup, because the value left by the property write is already the
    // result. The postfix form ends with two Pops: 24 drops the written value and 25 the old value
    // that the statement does not use. The name must match its entry in the span test.
    cases.push_back({"member updates: static, numeric and computed keys", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"\\0quindle_update_obj_0\" mutable=true\n"
                     "1: LoadGlobal name=\"o\"\n"
                     "2: InitializePattern pattern=Identifier(\"\\0quindle_update_obj_0\")\n"
                     "3: LoadName name=\"\\0quindle_update_obj_0\"\n"
                     "4: GetPropStatic name=\"p\" optional=false\n"
                     "5: Update op=Increment\n"
                     "6: DeclareName name=\"\\0quindle_update_value_1\" mutable=true\n"
                     "7: InitializePattern pattern=Identifier(\"\\0quindle_update_value_1\")\n"
                     "8: LoadName name=\"\\0quindle_update_obj_0\"\n"
                     "9: LoadName name=\"\\0quindle_update_value_1\"\n"
                     "10: SetPropStatic name=\"p\"\n"
                     "11: Pop\n"
                     "12: DeclareName name=\"\\0quindle_update_obj_2\" mutable=true\n"
                     "13: LoadGlobal name=\"o\"\n"
                     "14: InitializePattern pattern=Identifier(\"\\0quindle_update_obj_2\")\n"
                     "15: LoadName name=\"\\0quindle_update_obj_2\"\n"
                     "16: GetPropStatic name=\"1\" optional=false\n"
                     "17: Dup\n"
                     "18: Update op=Decrement\n"
                     "19: DeclareName name=\"\\0quindle_update_value_3\" mutable=true\n"
                     "20: InitializePattern pattern=Identifier(\"\\0quindle_update_value_3\")\n"
                     "21: LoadName name=\"\\0quindle_update_obj_2\"\n"
                     "22: LoadName name=\"\\0quindle_update_value_3\"\n"
                     "23: SetPropStatic name=\"1\"\n"
                     "24: Pop\n"
                     "25: Pop\n"
                     "26: DeclareName name=\"\\0quindle_update_obj_4\" mutable=true\n"
                     "27: LoadGlobal name=\"o\"\n"
                     "28: InitializePattern pattern=Identifier(\"\\0quindle_update_obj_4\")\n"
                     "29: DeclareName name=\"\\0quindle_update_key_5\" mutable=true\n"
                     "30: LoadGlobal name=\"k\"\n"
                     "31: InitializePattern pattern=Identifier(\"\\0quindle_update_key_5\")\n"
                     "32: LoadName name=\"\\0quindle_update_obj_4\"\n"
                     "33: LoadName name=\"\\0quindle_update_key_5\"\n"
                     "34: GetPropComputed optional=false\n"
                     "35: Update op=Increment\n"
                     "36: DeclareName name=\"\\0quindle_update_value_6\" mutable=true\n"
                     "37: InitializePattern pattern=Identifier(\"\\0quindle_update_value_6\")\n"
                     "38: LoadName name=\"\\0quindle_update_obj_4\"\n"
                     "39: LoadName name=\"\\0quindle_update_key_5\"\n"
                     "40: LoadName name=\"\\0quindle_update_value_6\"\n"
                     "41: SetPropComputed\n"
                     "42: Return\n"});
  }
  {
    // Source form: o[k] ||= v; o[k] *= 2.
    std::vector<Stmt> p;
    AssignTarget m{
        AssignTarget::Member{{}, id("o"), PropertyKey{PropertyKey::Computed{id("k")}}, false}};
    // The same target is used twice, so it is passed unmoved here and moved only in the next
    // statement, its last use.
    p.push_back(expr(assign(m, id("v"), AssignmentOperator::OrAssign)));
    p.push_back(expr(assign(std::move(m), num(2), AssignmentOperator::MulAssign)));
    // The logical form saves object and key in temporaries, both declared before either is
    // evaluated, because the write happens on just one path. For a true o[k], control jumps from
    // 12 to 19 and v is never loaded. The compound form writes on its only path and needs no
    // temporaries: Dup2 copies object and key, the get consumes the copies, and the originals wait
    // below for the set at 26. These assignment temporaries are declared mutable=false, while
    // those of updates are mutable=true.
    cases.push_back({"computed member logical and compound assignment", std::move(p),
                     "function 0 (root)\n"
                     "0: DeclareName name=\"\\0quindle_assign_obj_0\" mutable=false\n"
                     "1: DeclareName name=\"\\0quindle_assign_key_1\" mutable=false\n"
                     "2: LoadGlobal name=\"o\"\n"
                     "3: InitializePattern pattern=Identifier(\"\\0quindle_assign_obj_0\")\n"
                     "4: LoadGlobal name=\"k\"\n"
                     "5: InitializePattern pattern=Identifier(\"\\0quindle_assign_key_1\")\n"
                     "6: LoadName name=\"\\0quindle_assign_obj_0\"\n"
                     "7: LoadName name=\"\\0quindle_assign_key_1\"\n"
                     "8: GetPropComputed optional=false\n"
                     "9: Dup\n"
                     "10: JumpIfFalse target=13\n"
                     "11: Pop\n"
                     "12: Jump target=19\n"
                     "13: Pop\n"
                     "14: Pop\n"
                     "15: LoadName name=\"\\0quindle_assign_obj_0\"\n"
                     "16: LoadName name=\"\\0quindle_assign_key_1\"\n"
                     "17: LoadGlobal name=\"v\"\n"
                     "18: SetPropComputed\n"
                     "19: Pop\n"
                     "20: LoadGlobal name=\"o\"\n"
                     "21: LoadGlobal name=\"k\"\n"
                     "22: Dup2\n"
                     "23: GetPropComputed optional=false\n"
                     "24: PushNumber value=2\n"
                     "25: Binary op=Mul\n"
                     "26: SetPropComputed\n"
                     "27: Return\n"});
  }
  {
    // ({a, b: y = 2, ...r} = v) and [x = 1, o.p] = w: the object rest's key list, the Default
    // targets' temporaries with their spans, and a member element assigned through its own.
    std::vector<Stmt> p;
    AssignTarget::Object object;
    // The spans on the patterns and defaults in this program all differ, so the span test can tell
    // which tree node each temporary took its span from.
    object.span = {1, 20};
    object.properties.push_back(AssignTargetProperty{{}, key("a"), target("a")});
    object.properties.push_back(AssignTargetProperty{
        {}, key("b"), AssignTarget{AssignTarget::Default{{6, 11}, target("y"), num(2)}}});
    object.rest = Box<AssignTarget>(target("r"));
    p.push_back(expr(assign(AssignTarget{std::move(object)}, id("v"))));
    AssignTarget::Array array;
    array.span = {30, 44};
    array.elements.push_back(AssignTarget{AssignTarget::Default{{31, 36}, target("x"), num(1)}});
    array.elements.push_back(AssignTarget{
        AssignTarget::Member{{}, id("o"), PropertyKey{PropertyKey::Static{key("p")}}, false}});
    p.push_back(expr(assign(AssignTarget{std::move(array)}, id("w"))));
    // The excluded keys are the property names read, "a" and "b", not the targets: b is stored in
    // y, yet "b" is what the rest must leave out. Element 1 of the array, o.p, needs a temporary
    // because its value is on the stack before o is loaded, and SetPropStatic wants the object
    // below the value. Each of the two assignments has its own result temporary, 0 and 3; the
    // second is reloaded at 56 as the program's value.
    cases.push_back({"object rest and default assignment targets", std::move(p),
                     "function 0 (root)\n"
                     "0: LoadGlobal name=\"v\"\n"
                     "1: DeclareName name=\"\\0quindle_assign_result_0\" mutable=true\n"
                     "2: InitializePattern pattern=Identifier(\"\\0quindle_assign_result_0\")\n"
                     "3: LoadName name=\"\\0quindle_assign_result_0\"\n"
                     "4: DeclareName name=\"\\0quindle_assign_object_1\" mutable=true\n"
                     "5: InitializePattern pattern=Identifier(\"\\0quindle_assign_object_1\")\n"
                     "6: LoadName name=\"\\0quindle_assign_object_1\"\n"
                     "7: GetPropStatic name=\"a\" optional=false\n"
                     "8: StoreGlobalDiscard name=\"a\"\n"
                     "9: LoadName name=\"\\0quindle_assign_object_1\"\n"
                     "10: GetPropStatic name=\"b\" optional=false\n"
                     "11: DeclareName name=\"\\0quindle_assign_default_2\" mutable=true\n"
                     "12: InitializePattern pattern=Identifier(\"\\0quindle_assign_default_2\")\n"
                     "13: LoadName name=\"\\0quindle_assign_default_2\"\n"
                     "14: PushUndefined\n"
                     "15: Binary op=StrictEq\n"
                     "16: JumpIfFalse target=20\n"
                     "17: Pop\n"
                     "18: PushNumber value=2\n"
                     "19: Jump target=22\n"
                     "20: Pop\n"
                     "21: LoadName name=\"\\0quindle_assign_default_2\"\n"
                     "22: StoreGlobalDiscard name=\"y\"\n"
                     "23: LoadName name=\"\\0quindle_assign_object_1\"\n"
                     "24: PatternObjectRest excluded=[\"a\", \"b\"]\n"
                     "25: StoreGlobalDiscard name=\"r\"\n"
                     "26: LoadName name=\"\\0quindle_assign_result_0\"\n"
                     "27: Pop\n"
                     "28: LoadGlobal name=\"w\"\n"
                     "29: DeclareName name=\"\\0quindle_assign_result_3\" mutable=true\n"
                     "30: InitializePattern pattern=Identifier(\"\\0quindle_assign_result_3\")\n"
                     "31: LoadName name=\"\\0quindle_assign_result_3\"\n"
                     "32: DeclareName name=\"\\0quindle_assign_array_4\" mutable=true\n"
                     "33: InitializePattern pattern=Identifier(\"\\0quindle_assign_array_4\")\n"
                     "34: LoadName name=\"\\0quindle_assign_array_4\"\n"
                     "35: PatternArrayIndex index=0\n"
                     "36: DeclareName name=\"\\0quindle_assign_default_5\" mutable=true\n"
                     "37: InitializePattern pattern=Identifier(\"\\0quindle_assign_default_5\")\n"
                     "38: LoadName name=\"\\0quindle_assign_default_5\"\n"
                     "39: PushUndefined\n"
                     "40: Binary op=StrictEq\n"
                     "41: JumpIfFalse target=45\n"
                     "42: Pop\n"
                     "43: PushNumber value=1\n"
                     "44: Jump target=47\n"
                     "45: Pop\n"
                     "46: LoadName name=\"\\0quindle_assign_default_5\"\n"
                     "47: StoreGlobalDiscard name=\"x\"\n"
                     "48: LoadName name=\"\\0quindle_assign_array_4\"\n"
                     "49: PatternArrayIndex index=1\n"
                     "50: DeclareName name=\"\\0quindle_assign_value_6\" mutable=true\n"
                     "51: InitializePattern pattern=Identifier(\"\\0quindle_assign_value_6\")\n"
                     "52: LoadGlobal name=\"o\"\n"
                     "53: LoadName name=\"\\0quindle_assign_value_6\"\n"
                     "54: SetPropStatic name=\"p\"\n"
                     "55: Pop\n"
                     "56: LoadName name=\"\\0quindle_assign_result_3\"\n"
                     "57: Return\n"});
  }
  {
    // for (const [k, v] of m) and for (o.p of xs): a destructuring declaration head, and an
    // assignment head whose member target is written through a temporary.
    std::vector<Stmt> p;
    Pattern::Array pair;
    pair.span = {11, 17};
    pair.elements.push_back(bind("k"));
    pair.elements.push_back(bind("v"));
    std::vector<Stmt> body;
    body.push_back(expr(id("k")));
    // Built without the for_of helper, since that one is given a variable name, and this head is a
    // pattern. Writing the node out also sets the loop's span, 0..30, which the iterator temporary
    // is expected to carry.
    p.push_back(Stmt{
        Stmt::ForOf{{0, 30},
                    false,
                    ForOfHead{ForOfHead::Binding{VariableKind::Const, Pattern{std::move(pair)}}},
                    id("m"),
                    block(std::move(body))}});
    // The head assigns to an existing property instead of declaring a name. The target's span,
    // 36..39, is not passed on: its temporary is expected to have the empty span.
    p.push_back(Stmt{
        Stmt::ForOf{{31, 50},
                    false,
                    ForOfHead{ForOfHead::Assignment{AssignTarget{AssignTarget::Member{
                        {36, 39}, id("o"), PropertyKey{PropertyKey::Static{key("p")}}, false}}}},
                    id("xs"),
                    block({})}});
    // In the first loop k and v are declared before the pattern's temporary, which leaves them at
    // slots 0 and 1 of the iteration's environment, so the body reads k at depth=1 slot=0. The
    // second loop declares no names and opens no environment per iteration; the value temporary
    // goes into the loop's own environment, after the iterator at slot 0. The empty body still
    // opens and closes its block, at 44 and 45. Both loops leave by popping the done flag and the
    // value.
    cases.push_back({"for...of heads: destructuring declaration and member target", std::move(p),
                     "function 0 (root)\n"
                     "0: PushEnv\n"
                     "1: DeclareName name=\"\\0quindle_iter_0\" mutable=false\n"
                     "2: LoadGlobal name=\"m\"\n"
                     "3: CreateIterator\n"
                     "4: InitializePattern pattern=Identifier(\"\\0quindle_iter_0\")\n"
                     "5: LoadSlot depth=0 slot=0\n"
                     "6: IteratorNext\n"
                     "7: JumpIfTrue target=26\n"
                     "8: Pop\n"
                     "9: PushEnv\n"
                     "10: DeclareName name=\"k\" mutable=false\n"
                     "11: DeclareName name=\"v\" mutable=false\n"
                     "12: DeclareName name=\"\\0quindle_pattern_array_1\" mutable=true\n"
                     "13: InitializePattern pattern=Identifier(\"\\0quindle_pattern_array_1\")\n"
                     "14: LoadName name=\"\\0quindle_pattern_array_1\"\n"
                     "15: PatternArrayIndex index=0\n"
                     "16: InitializePattern pattern=Identifier(\"k\")\n"
                     "17: LoadName name=\"\\0quindle_pattern_array_1\"\n"
                     "18: PatternArrayIndex index=1\n"
                     "19: InitializePattern pattern=Identifier(\"v\")\n"
                     "20: PushEnv\n"
                     "21: LoadSlot depth=1 slot=0\n"
                     "22: Pop\n"
                     "23: PopEnv\n"
                     "24: PopEnv\n"
                     "25: Jump target=5\n"
                     "26: Pop\n"
                     "27: Pop\n"
                     "28: PopEnv\n"
                     "29: PushEnv\n"
                     "30: DeclareName name=\"\\0quindle_iter_2\" mutable=false\n"
                     "31: LoadGlobal name=\"xs\"\n"
                     "32: CreateIterator\n"
                     "33: InitializePattern pattern=Identifier(\"\\0quindle_iter_2\")\n"
                     "34: LoadSlot depth=0 slot=0\n"
                     "35: IteratorNext\n"
                     "36: JumpIfTrue target=47\n"
                     "37: Pop\n"
                     "38: DeclareName name=\"\\0quindle_assign_value_3\" mutable=true\n"
                     "39: InitializePattern pattern=Identifier(\"\\0quindle_assign_value_3\")\n"
                     "40: LoadGlobal name=\"o\"\n"
                     "41: LoadName name=\"\\0quindle_assign_value_3\"\n"
                     "42: SetPropStatic name=\"p\"\n"
                     "43: Pop\n"
                     "44: PushEnv\n"
                     "45: PopEnv\n"
                     "46: Jump target=34\n"
                     "47: Pop\n"
                     "48: Pop\n"
                     "49: PopEnv\n"
                     "50: PushUndefined\n"
                     "51: Return\n"});
  }
  return cases;
}

}  // namespace quindle::compiler::testing

namespace quindle::compiler {
namespace {

using namespace testing;

TEST(CompilerGolden, ListingsPerConstructFamily) {
  // Kept in a named local so that the returned object lives until the test ends; a bare call would
  // destroy it at once. The second test does the same.
  auto off = passes_off();
  for (const GoldenCase& c : golden_cases()) {
    auto result = compile_to_bytecode(c.program, SourceSpan{0, 100});
    // The whole result is passed, not its value, so this line also runs when compilation fails.
    // EXPECT lets the loop go on to the remaining cases, and the case name in the message shows
    // which listing differs.
    EXPECT_EQ(listing_of(result), c.listing) << c.name;
    if (result) {
      // A check apart from the text: a listing can match and still describe bytecode that the
      // validator rejects. The test on result above is needed because there is no program to
      // validate after a failed compile.
      EXPECT_FALSE(find_validation_failure(result.value()).has_value()) << c.name;
    }
  }
}

// The stores of compiler-made temporaries in the root, with the spans their identifier patterns
// carry (the listings do not show spans): "name start..end" per store, the NUL left out.
std::string temporary_stores(const BytecodeProgram& program) {
  std::string out;
  // Only the root function's code is walked, in instruction order, so the output lists stores in
  // the order they appear there and leaves out temporaries made inside nested functions.
  for (const bytecode::Instruction& instruction : program.functions[program.root].code) {
    const auto* store = instruction.get_if<bytecode::ins::InitializePattern>();
    if (store == nullptr) continue;
    const auto* name = std::get_if<frontend::Pattern::Identifier>(&store->pattern.node);
    // The check for an empty name has to come before the look at the first character. For an empty
    // std::string, index 0 yields NUL, so the name would pass as a temporary and substr(1) below
    // would throw std::out_of_range.
    if (name == nullptr || name->name.empty() || name->name[0] != '\0') continue;
    // The leading NUL is dropped because the expected text is held as plain C strings, which end
    // at the first NUL. For the iterator of the first for...of loop this gives the line
    // "quindle_iter_0 0..30".
    out += name->name.substr(1) + " " + std::to_string(name->span.start) + ".." +
           std::to_string(name->span.end) + "\n";
  }
  return out;
}

TEST(CompilerGolden, TemporaryStoresCarryTheirSpans) {
  auto off = passes_off();
  // Destructured targets and patterns give their temporaries their own spans, the iterator the
  // loop's; results, values, objects, keys and update temporaries carry the empty span.
  const std::pair<const char*, const char*> expected[] = {
      {"member updates: static, numeric and computed keys",
       "quindle_update_obj_0 0..0\nquindle_update_value_1 0..0\nquindle_update_obj_2 0..0\n"
       "quindle_update_value_3 0..0\nquindle_update_obj_4 0..0\nquindle_update_key_5 0..0\n"
       "quindle_update_value_6 0..0\n"},
      {"computed member logical and compound assignment",
       "quindle_assign_obj_0 0..0\nquindle_assign_key_1 0..0\n"},
      {"object rest and default assignment targets",
       "quindle_assign_result_0 0..0\nquindle_assign_object_1 1..20\n"
       "quindle_assign_default_2 6..11\nquindle_assign_result_3 0..0\n"
       "quindle_assign_array_4 30..44\nquindle_assign_default_5 31..36\n"
       "quindle_assign_value_6 0..0\n"},
      {"for...of heads: destructuring declaration and member target",
       "quindle_iter_0 0..30\nquindle_pattern_array_1 11..17\nquindle_iter_2 31..50\n"
       "quindle_assign_value_3 0..0\n"},
  };
  // Counts matched entries, because a name in the table that fits no case would otherwise just be
  // passed over and the test would succeed without comparing anything.
  std::size_t checked = 0;
  for (const GoldenCase& c : golden_cases()) {
    // The table is searched for every case, so its order does not matter; cases without an entry
    // are skipped before they are compiled.
    for (const auto& [name, stores] : expected) {
      // The string_view makes this a comparison of characters. Two plain C string pointers would
      // be compared by address.
      if (std::string_view(c.name) != name) continue;
      auto result = compile_to_bytecode(c.program, SourceSpan{0, 100});
      // ASSERT and not EXPECT, since the next line dereferences the result and the test has to
      // stop if there is none.
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(temporary_stores(*result), stores) << c.name;
      ++checked;
    }
  }
  // Holds only if the number of matches equals the number of table entries. Renaming one of the
  // four cases in golden_cases without changing the table gives 3 against 4 and fails here.
  EXPECT_EQ(checked, std::size(expected));
}

}  // namespace
}  // namespace quindle::compiler
