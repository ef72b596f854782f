// Whole programs through compile, start and the interpreter loop: results, script errors,
// exceptions with finally completions, and calls.
#include <gtest/gtest.h>

#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

using testing::ProgramCase;

// Object literals whose keys are texts, numbers or both, with and without repeats, and spreads
// of objects and arrays: each key once, in its first position with its last value, index keys
// first when the keys are listed.
TEST(InterpreterRun, ObjectLiteralsAndSpreadsKeepKeysOnceInOrder) {
  // Expected texts join the key list with values read afterwards. In the ten-entry literal k3 is
  // written twice, so nine keys remain and k3 reads 9: "9", ":", then 9 and k8's 8 give "9:98".
  // Only canonical integer keys move to the front, in ascending order: 10 and 2 list as 2,10,
  // while '01' and 0.5 stay among the text keys in insertion order. In the loop of paired spreads,
  // m.r + m.t is a numeric sum before the text joins it: 3 + 10 gives "13slow", then 3 + 1 gives
  // "4fast" and 3 + 2 gives "5fast".
  const ProgramCase cases[] = {
      {"text keys", "const o = { b: 1, a: 2, c: 3 }; Object.keys(o) + ':' + (o.a + o.b + o.c)",
       "b,a,c:6"},
      {"a string key naming an identifier key",
       "const o = { a: 1, 'a': 2, b: 3 }; Object.keys(o) + ':' + o.a", "a,b:2"},
      {"a number key naming a string key",
       "const o = { 1: 'x', '1': 'y', z: 0 }; Object.keys(o) + o[1]", "1,zy"},
      {"number keys listed first", "Object.keys({ b: 1, 2: 2, 0.5: 3, 1: 4 }) + ''", "1,2,b,0.5"},
      {"many keys, one repeated",
       "const o = { k0: 0, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k3: 9 };"
       " Object.keys(o).length + ':' + o.k3 + o.k8",
       "9:98"},
      {"a literal made again keeps its values apart",
       "const make = (i) => ({ i, j: i * 2 }); const a = make(1); const b = make(2);"
       " '' + a.i + a.j + b.i + b.j",
       "1224"},
      {"spread of index and text keys",
       "Object.keys({ ...{ b: 1, 10: 2, a: 3, 2: 4, '01': 5 } }) + ''", "2,10,b,a,01"},
      {"spread then a key written again",
       "const o = { ...{ a: 1, b: 2 }, a: 3 }; Object.keys(o) + ':' + o.a + o.b", "a,b:32"},
      {"spread of an array", "const o = { ...['x', 'y'], n: 1 }; Object.keys(o) + o[1]", "0,1,ny"},
      {"spread of a closure-valued property names nothing",
       "const o = { ...{ f: () => 1 } }; o.f.name + o.f()", "f1"},
      {"spread of an anonymous function names it by its key",
       "const src = {}; src.g = function () { return 2; }; src.n = 1;"
       " const o = { ...src }; o.g.name + o.g() + o.n",
       "g21"},
      {"spread of a parsed object keeps its order",
       "const o = { z: 0, ...JSON.parse('{\"b\":1,\"a\":\"x\",\"z\":9}'), c: 3 };"
       " Object.keys(o) + ':' + o.z + o.a",
       "z,a,b,c:9x"},
      {"spread over keys already held, of other sizes",
       "const o = { a: 'x', b: 1, ...{ b: 'longer', a: 2, c: 'c' } };"
       " Object.keys(o) + ':' + o.a + o.b + o.c",
       "a,b,c:2longerc"},
      {"spreads one after another",
       "const d = { r: 3, t: 10, m: 'fast' }; let s = '';"
       " for (let i = 0; i < 3; i++) { const m = { ...d, ...(i ? { t: i } : { m: 'slow' }) };"
       " s += m.r + m.t + m.m; }"
       " s",
       "13slow4fast5fast"},
  };
  testing::expect_programs(cases);
}

// Spreads into objects that already hold some of the keys, with values growing and shrinking,
// leave every record at its size formula.
TEST(InterpreterRun, SpreadsKeepTheAccountingExact) {
  // Each source overwrites held values with ones of another size or kind, so a charge for the old
  // value that is not given back would show. In the loop, every pass copies o, lays base over it
  // and then writes one key: pass 2 turns k2 from the number 3 into 'v2', and pass 3 puts the 3
  // back while k3 becomes 'v3'. The index i % 9 wraps, so k0 is written at pass 0 and again at
  // passes 9 and 18, and from pass 10 the written text is three characters long instead of two.
  // The last source replaces a parsed text with a number beside a nested array.
  const char* sources[] = {
      "const o = { a: 'x', b: 1, ...{ b: 'longer', a: 2, c: 'c' } }; o",
      "const base = { k0: 'a', k1: 'bb', k2: 3, k3: 4, k4: 5, k5: 6, k6: 7, k7: 8, k8: 'nine' };"
      " let o = {}; for (let i = 0; i < 20; i++) o = { ...o, ...base, ['k' + (i % 9)]: 'v' + i }; o",
      "({ ...JSON.parse('{\"p\":\"text\",\"q\":[1]}'), p: 1 })",
  };
  for (const char* source : sources) {
    auto run = run_source(source);
    // The heap is examined after the run, so the program has to finish first. A failed ASSERT
    // returns from the test before the runtime is dereferenced below, and the message carries the
    // source and the run's summary, which tell a broken program apart from a broken account.
    ASSERT_TRUE(run.completed()) << source << ": " << run.summary();
    // An empty optional means the verifier found no record that disagrees with its formula. Being
    // an EXPECT, a mismatch is reported with its source and the remaining programs are still
    // checked.
    EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << source;
  }
}

// Method reads of arrays and strings at one site: an array that holds an own property of the
// method's name, or gains one, answers with it; the others with the method.
TEST(InterpreterRun, ArrayAndStringMethodReadsAtOneSite) {
  // A site is one place in the program text, so the rows use a loop or a shared function to send
  // different receivers through the same read; writing the read out once per receiver would test
  // separate sites. Visiting a, b and then a again checks both directions: b's own join must be
  // found after a plain array, and must not stick when a returns, hence "1+2 own 1+2 ". In the tag
  // row the array gains its property in the second pass, before that pass reads join, and all
  // three passes still give "12".
  const ProgramCase cases[] = {
      {"method of arrays read at one site",
       "const rows = [[3, 1], [2]]; let s = ''; for (const r of rows) s += r.join('-') + ';'; s",
       "3-1;2;"},
      {"an own property of the name read at the same site",
       "const a = [1, 2]; const b = [3]; b.join = () => 'own'; let s = '';"
       " for (const r of [a, b, a]) s += r.join('+') + ' '; s",
       "1+2 own 1+2 "},
      {"an array gaining another own property still reads the method",
       "const a = [1, 2]; let s = ''; for (let i = 0; i < 3; i++) { if (i === 1) a.tag = 't';"
       " s += a.join(''); } s",
       "121212"},
      {"a name that is no method, an index or the constructor",
       "const a = [7, 8]; const read = (r) => '' + r.nothing + r.constructor.name; "
       "read(a) + read([9])",
       "undefinedArrayundefinedArray"},
      {"the same site reading a Map, then an array",
       "const xs = [new Map([[1, 2]]), [4, 5]]; let s = '';"
       " for (const x of xs) s += typeof x.forEach + x.size + ';'; s",
       "function1;functionundefined;"},
      {"string methods, length, index and absent names at one site each",
       "const words = ['alpha', 'beta']; let s = '';"
       " for (const w of words) s += w.toUpperCase() + w.charAt(1) + w.length + typeof w.nothing"
       " + (w.constructor === String) + w[0] + ';'; s",
       "ALPHAl5undefinedtruea;BETAe4undefinedtrueb;"},
      {"one site reading a string, an array and a Set",
       "let s = ''; for (const m of ['ab', [1, 2], new Set([3])]) s += typeof m.includes"
       " + typeof m.has + ','; s",
       "functionundefined,functionundefined,undefinedfunction,"},
  };
  testing::expect_programs(cases);
}

// Math and JSON read their own properties at static read sites shared with Ordinary objects:
// absent names are undefined, "constructor" is Object, a written property is read back.
TEST(InterpreterRun, MathAndJsonReadOwnPropertiesAtSharedSites) {
  // The plain object { PI: 1 } goes through the same reads as Math and JSON, so an answer
  // remembered for one receiver would show up in the text of the next. In the written-property row
  // the leading '' makes the sum a concatenation: 5, 6 and undefined give "56undefined", where a
  // numeric sum would hide which read gave what. The arithmetic row adds the roots of 0, 1, 4 and
  // 9, which is 0 + 1 + 2 + 3 = 6.
  const ProgramCase cases[] = {
      {"members, absent names and the constructor at one site",
       "const xs = [Math, JSON, { PI: 1 }]; let s = '';"
       " for (const x of xs) s += typeof x.PI + typeof x.parse + (x.constructor === Object) + ',';"
       " s",
       "numberundefinedtrue,undefinedfunctiontrue,numberundefinedtrue,"},
      {"a property written to Math is read back",
       "Math.extra = 5; const r = (o) => o.extra; '' + r(Math) + r({ extra: 6 }) + r(JSON)",
       "56undefined"},
      {"members used in arithmetic", "let t = 0; for (let i = 0; i < 4; i++) t += Math.sqrt(i * i); t",
       "6"},
  };
  testing::expect_programs(cases);
}

// One table covers the language broadly, each row comparing a program's final value as text, or
// its error with a "<Runtime>" prefix when nothing catches it. Several expectations belong to this
// engine and differ from standard JavaScript, so they must not be adjusted to what a browser
// prints: == converts nothing, which makes both 1 == '1' and null == undefined false, infinity is
// written "inf", and an array pattern over null binds undefined and an empty rest. Reading an
// absent string member gives undefined, as the method-read test above shows, while calling one is
// a TypeError naming the member.
TEST(InterpreterRun, ProgramsGiveTheirResults) {
  // Some totals are easier to change with their sums at hand. The nested loops run their body six
  // times (three values of a, two of b): 600 from v * 100, 60 from o.a * 10, 6 from a and 3 from b
  // make 669, and 1269 for v = 2. The replaced Math.floor gives 1, 1 and then 10, since the swap
  // comes after the second read. In the number-first row, 1 + w is 506 characters and the appended
  // '!' makes 507. The backslash in `?\?=` keeps the C++ compiler from seeing a trigraph, which
  // would turn those three characters into '#'.
  const ProgramCase cases[] = {
      {"arithmetic", "1 + 2 * 3", "7"},
      {"string concatenation", "'a' + 1 + 2", "a12"},
      {"number comparison with NaN", "(0 / 0) < 1", "false"},
      {"loose equality is strict", "1 == '1'", "false"},
      {"let and loops", "let s = 0; for (let i = 0; i < 10; i++) { s += i; } s", "45"},
      {"while with break and continue",
       "let i = 0, n = 0; while (true) { i++; if (i % 2) continue; if (i > 8) break; n += i; } n",
       "20"},
      {"function call", "function add(a, b) { return a + b } add(2, 3)", "5"},
      {"missing arguments are undefined", "function f(a, b) { return b } f(1)", "undefined"},
      {"rest parameter", "function f(a, ...r) { return r.length } f(1, 2, 3)", "2"},
      {"closures keep their environment",
       "function counter() { let n = 0; return () => ++n } const c = counter(); c(); c(); c()",
       "3"},
      {"recursion", "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } fib(15)",
       "610"},
      {"objects and arrays", "const o = { a: 1, b: [1, 2, 3] }; o.b[2] + o.a + o.b.length", "7"},
      {"object literal repeated key", "const o = { a: 1, b: 2, a: 3 }; o.a", "3"},
      {"property write", "const o = {}; o.x = 4; o['y'] = 5; o.x * o.y", "20"},
      {"array write grows", "const a = []; a[3] = 1; a.length", "4"},
      {"array to text", "'' + [1, [2, 3], null, 4]", "1,2,3,,4"},
      {"typeof", "typeof 1 + typeof 'a' + typeof undefined + typeof null + typeof (() => 1)",
       "numberstringundefinedobjectfunction"},
      {"bigint", "2n ** 64n + 1n", "18446744073709551617"},
      {"bigint mixing fails", "1n + 1",
       "<Runtime> TypeError: cannot mix BigInt and Number values in arithmetic"},
      {"destructuring",
       "const [a, , b = 5] = [1, 2]; const { x, ...rest } = { x: 1, y: 2 }; a + b + rest.y", "8"},
      {"array pattern over holes and past the end",
       "const [a, , b, c = 9, d] = [1, , 3]; '' + a + b + c + d", "139undefined"},
      {"array rest from past the end and over holes",
       "const [x, ...r] = [1]; const [m, ...n] = [, , 5]; '' + r.length + m + n.length + n[0] + "
       "n[1]",
       "0undefined2undefined5"},
      {"array pattern of a non-array", "const [e] = 'ab'",
       "<Runtime> Error: value is not destructurable as an array"},
      {"array pattern of null", "const [u, ...v] = null; '' + u + v.length", "undefined0"},
      // The compiler's temporaries hold the computed keys (texts) and are read by name at every
      // pass, once the site's hint knows where.
      {"temporaries holding texts read by name in a loop",
       "const o = { a0: 1, a1: 2 }; let s = ''; for (let i = 0; i < 4; i++) { "
       "const k = 'a' + (i % 2); o[k + '']++; [o['b' + i], s] = ['t' + i, s + k]; } "
       "s + o.a0 + o.a1 + o.b3",
       "a0a1a0a134t3"},
      {"object rest keeps the other keys in order",
       "const { b: b1, ...rest } = { a: 1, b: 2, c: 3 }; '' + b1 + Object.keys(rest)", "2a,c"},
      {"string concatenation with numbers and itself",
       "let s = 'x' + -0 + NaN + 1e21 + 0.1; s = s + s; s + 1.5 + s.length",
       "x0NaN1e+210.1x0NaN1e+210.11.526"},
      // A number first: short and long number texts, texts of other characters, and a result
      // at and past the free copy (512 bytes); each result then grows by an append.
      {"concatenation onto a number",
       "const w = 'x'.repeat(505); let r = [-0 + '', 7 + ',', -12 + 'é', 0.1 + '', NaN + 'a',"
       " -Infinity + 'b', 1e21 + 'c', 123456789012 + 'd', (0.1 + 0.2) + '' + 1e-7, 1 + w, 12 + w,"
       " -1.5 + w]; r = r.map((t) => t + '!'); r.slice(0, 9).join(' ') + ' ' +"
       " r.slice(9).map((t) => t.length + t.slice(0, 3))",
       "0! 7,! -12é! 0.1! NaNa! -infb! 1e+21c! 123456789012d! 0.300000000000000040.0000001! "
       "5071xx,50812x,510-1."},
      {"concatenation of other values", "'a' + [1, 2] + null + undefined + true + {}",
       "a1,2nullundefinedtrue[object Object]"},
      {"equality of every kind",
       "'' + [1 === 1, 'a' === 'a', 'a' !== 'b', NaN === NaN, 0 === -0, null == undefined, "
       "'b' != 'b', 1n === 1n, 1 == '1', [] === []]",
       "true,true,true,false,true,false,false,true,false,false"},
      {"spread into arrays and calls",
       "function f(a, b, c) { return a + b + c } const xs = [1, 2]; f(...[...xs, 3])", "6"},
      {"for of over a string", "let s = ''; for (const c of 'abc') s = c + s; s", "cba"},
      {"try catch", "let r; try { null.x } catch (e) { r = e.message } r",
       "cannot read properties of nullish value"},
      {"catch of a thrown value", "let r; try { throw 5 } catch (e) { r = e + 1 } r", "6"},
      {"error name of a script error", "let r; try { null.x } catch (e) { r = e.name } r",
       "TypeError"},
      {"throw caught in the caller",
       "function f() { throw 'x' } function g() { try { f() } catch (e) { return e + 'y' } } g()",
       "xy"},
      {"finally overrides return", "function f() { try { return 1 } finally { return 2 } } f()",
       "2"},
      {"finally throw replaces the pending throw",
       "let r; try { try { throw 'a' } finally { throw 'b' } } catch (e) { r = e } r", "b"},
      {"break through two finally blocks",
       "let log = ''; for (;;) { try { try { break } finally { log += 'i' } } finally { log += 'o' "
       "} } log",
       "io"},
      {"return through finally runs it",
       "let log = ''; function f() { try { return 'r' } finally { log += 'f' } } f() + log", "rf"},
      {"call and apply",
       "function f(a, b) { return this.k + a + b } f.call({ k: 1 }, 2, 3) + f.apply({ k: 1 }, [2, "
       "3])",
       "12"},
      {"bind keeps this and arguments",
       "function f(a, b) { return this.k + a + b } const g = f.bind({ k: 1 }, 2); g.call({ k: 100 "
       "}, 3)",
       "6"},
      {"arrow keeps the captured this",
       "const o = { k: 7, m: function () { return (() => this.k).call({ k: 1 }) } }; o.m()", "7"},
      {"plain call has undefined this", "function f() { return this } f()", "undefined"},
      {"call of a non-callable", "let r; try { (5)() } catch (e) { r = e.message } r",
       "value is not callable"},
      {"call receiver check",
       "let r; try { (() => 1).call.call(5) } catch (e) { r = e.name + ':' + e.message } r",
       "TypeError:Function.prototype.call called on incompatible receiver"},
      {"apply argument list check", "function f() {} f.apply(null, 'ab')",
       "<Runtime> TypeError: Function.prototype.apply expects an array or undefined argument list "
       "in the supported surface"},
      {"uncaught throw", "throw 1", "<Runtime> 1"},
      {"uncaught script error", "null.x",
       "<Runtime> TypeError: cannot read properties of nullish value"},
      {"new of a closure", "new (function () {})()",
       "<Runtime> Error: only conservative built-in constructors are supported in v1"},
      {"new Error", "const e = new TypeError('bad'); e.name + ' ' + e.message", "TypeError bad"},
      {"unsupported member call", "'abc'.foo()",
       "<Runtime> TypeError: String.prototype.foo is not supported"},
      {"optional call of null", "const o = {}; o.f?.()", "undefined"},
      // Reads of a builtin global, repeated, see the global object as it is now.
      {"builtin global replaced through globalThis between reads",
       "let r = 0; for (let i = 0; i < 3; i++) { r += Math.floor(1.5); "
       "if (i === 1) globalThis.Math = { floor: (x) => 10 }; } r",
       "12"},
      {"builtin global read again after a new global property",
       "function f() { return Infinity } const a = f(); globalThis.zz = 1; "
       "globalThis.Infinity = 3; a + ' ' + f() + ' ' + zz",
       "inf 3 1"},
      {"global binding shadowing a builtin global is read as the binding",
       "function f() { return typeof JSON } const a = f(); const JSON = 1; a",
       "<Runtime> ReferenceError: `JSON` accessed before initialization"},
      // Bindings read from loop bodies nested deeper than the dispatch loop keeps levels of its
      // environment chain, from fresh iteration environments and from two closures.
      {"bindings read from loops nested ten deep",
       "function make(v) { return () => { let r = 0; "
       "for (let a = 0; a < 3; a++) for (let b = 0; b < 2; b++) for (let c = 0; c < 1; c++) "
       "for (let d = 0; d < 1; d++) for (let e = 0; e < 1; e++) for (let f = 0; f < 1; f++) "
       "for (let g = 0; g < 1; g++) for (let h = 0; h < 1; h++) for (let i = 0; i < 1; i++) "
       "{ const o = { a }; r += v * 100 + o.a * 10 + a + b; } return r; }; } "
       "const f1 = make(1), f2 = make(2); f1() + ' ' + f2() + ' ' + f1()",
       "669 1269 669"},
      // Only undefined and null take the right side, in an expression and in an assignment.
      {"nullish coalescing over every kind of value",
       "const vs = [undefined, null, 0, '', false, 0 / 0, 'x', [], {}]; let s = ''; "
       "for (const v of vs) { const w = v ?? 'd'; s += (typeof w === 'object' ? 'o' : w) + ','; } "
       "for (let v of vs) { v ?\?= 'e'; s += typeof v; } s",
       "d,d,0,,false,NaN,x,o,o,stringstringnumberstringbooleannumberstringobjectobject"},
      // Computed reads of plain objects: own properties, then what an ordinary object answers.
      {"computed reads of a dictionary object",
       "const d = {}; d['k' + 1] = 2; const keys = ['k1', 'k2', 'constructor']; "
       "keys.map((k) => typeof d[k]).join(' ') + ' ' + d.k1",
       "number undefined function 2"},
  };
  testing::expect_programs(cases);
}

// The traceback is that of the frames the throw leaves: taken where it leaves the first one,
// again where a finally block or a catch below throws it on, never from a throw a frame below
// took.
TEST(InterpreterRun, UncaughtThrowCarriesTracebackInnermostFirst) {
  // This table needs its own row type because the result under test is a list of frames, not a
  // summary text. The sources contain line breaks between their functions, but the comparison is
  // by function name, so moving a function to another line does not change what is expected.
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> frames;  // innermost first; "" for the script
  };
  // In the finally row, inner's frame is already gone when mid's finally block throws the value
  // on, so the list starts at mid. In the third row inner(3) throws four calls deep and is caught;
  // inner(1) then throws from inner(0), leaving exactly two inner frames above mid. Four of them
  // would mean that the traceback of the caught throw had been kept. In the last row the throw
  // crosses forEach and the callback before outer catches it, and the second throw leaves from
  // outer, so neither inner nor mid appears.
  const std::vector<Case> cases = {
      {"through two calls", "function inner() { throw 'x' }\nfunction outer() { inner() }\nouter()",
       {"inner", "outer", ""}},
      {"thrown on by a finally block in a caller",
       "function inner() { throw 'x' }\nfunction mid() { try { inner() } finally { } }\n"
       "function outer() { mid() }\nouter()",
       {"mid", "outer", ""}},
      {"caught below, then another throw deeper",
       "function inner(n) { if (n === 0) throw 'x'; return inner(n - 1) }\n"
       "function mid() { try { inner(3) } catch (e) { } inner(1) }\nmid()",
       {"inner", "inner", "mid", ""}},
      {"thrown on from a catch through a callback's caller",
       "function inner() { throw 'x' }\nfunction mid() { [1].forEach(() => inner()) }\n"
       "function outer() { try { mid() } catch (e) { throw e } }\nouter()",
       {"outer", ""}},
  };
  for (const Case& c : cases) {
    auto run = run_source(c.source);
    // Every source here has to end in an error, and the error is read right after this line, so a
    // missing outcome or a successful run must end the test first.
    ASSERT_TRUE(run.outcome && !run.outcome->ok()) << c.name;
    const auto& error = run.outcome->error().as_message();
    std::vector<std::string> frames;
    // A frame without a function name becomes "", which is how the script's own frame appears at
    // the end of each expected list. An unnamed function would look the same, so the functions
    // that stay in the expected tracebacks are named ones.
    for (const auto& frame : error.traceback) frames.push_back(frame.function_name.value_or(""));
    EXPECT_EQ(frames, c.frames) << c.name;
    // The error must also carry a source position; which position it is goes unchecked.
    EXPECT_TRUE(error.span.has_value()) << c.name;
  }
}

// A return or a throw through finally blocks: into the next enclosing finally block or catch of
// the same frame, or out of the frame once the last one has run, whatever called the frame (a
// script call, a builtin's callback, an async call).
TEST(InterpreterRun, CompletionsThroughFinallyBlocks) {
  // Rows written as f() + log rely on left-to-right evaluation: the call finishes, finally blocks
  // included, before log is read. So 'r' followed by the inner 'i' and the outer 'o' gives "rio",
  // while log + f() would read the text too early. In f(1) + f(2) + log the catch returns 2 and 3,
  // which add up to 5 before "ff" is appended. The loop row returns at i = 3, where j is 6, after
  // three passes that leave the finally block normally. In "1iy" the throw is caught inside the
  // finally block, so the pending return of 1 survives it.
  const ProgramCase cases[] = {
      {"return through two finally blocks",
       "let log = ''; function f() { try { try { return 'r' } finally { log += 'i' } } finally { "
       "log += 'o' } } f() + log",
       "rio"},
      {"outer finally overrides an inner return",
       "function f() { try { try { return 1 } finally { } } finally { return 2 } } f()", "2"},
      {"return from a catch through the finally block",
       "let log = ''; function f(x) { try { throw x } catch (e) { const k = e + 1; return k } "
       "finally { log += 'f' } } f(1) + f(2) + log",
       "5ff"},
      {"return through finally inside a loop and a block",
       "function f() { for (let i = 0; i < 5; i++) { const j = i * 2; try { if (j > 4) return j "
       "} finally { } } } f()",
       "6"},
      {"return through finally in a callback",
       "let log = ''; [1, 2, 3].map(x => { try { return x * 2 } finally { log += x } }).join() + "
       "log",
       "2,4,6123"},
      {"return through finally in a sort comparator",
       "[3, 1, 2].sort((a, b) => { try { return a - b } finally { } }).join()", "1,2,3"},
      {"return through finally in an async call",
       "let log = ''; async function f(x) { try { await null; return x + 1 } finally { log += 'f' "
       "} } f(1).then(v => v + log)",
       "2f"},
      {"throw from the finally block after a return",
       "function f() { try { return 1 } finally { null.x } } let r; try { f() } catch (e) { r = "
       "e.name } r",
       "TypeError"},
      {"uncaught throw replacing a return",
       "function f() { try { return 1 } finally { throw 'late' } } f()", "<Runtime> late"},
      {"throw through finally to a catch of the same function",
       "function f() { let log = ''; try { try { throw 'x' } finally { log += 'f' } } catch (e) { "
       "log += e } return log } f()",
       "fx"},
      {"throw through two finally blocks to a catch",
       "function f() { let log = ''; try { try { try { throw 'x' } finally { log += 'i' } } "
       "finally { log += 'o' } } catch (e) { log += e } return log } f()",
       "iox"},
      {"throw through finally caught inside a running finally block",
       "let log = ''; function f() { try { return 1 } finally { try { try { throw 'y' } finally { "
       "log += 'i' } } catch (e) { log += e } } } f() + log",
       "1iy"},
      {"throw through finally replacing the return of the enclosing finally block",
       "function f() { try { return 1 } finally { try { throw 'z' } finally { } } } let r; try { "
       "f() } catch (e) { r = e } r",
       "z"},
      {"throw through finally leaving the function",
       "function f() { try { throw 'w' } finally { } } function g() { try { f() } catch (e) { "
       "return e + 'g' } } g()",
       "wg"},
  };
  testing::expect_programs(cases);
}

// A try statement nested in a running finally block records its own completion: it must not
// replace the completion the enclosing block is finishing.
TEST(InterpreterRun, NestedTryInFinallyKeepsTheOuterCompletion) {
  // In g the value goes from 1 to 2 in the nested try and to 12 in the nested finally, and the
  // return after the statement reads it. In the throw row null.x is caught inside the finally
  // block, so 'a' is still pending and is what the outer catch receives, not the TypeError. A
  // return, break or continue written in the finally block itself does the opposite and discards
  // the completion in progress. The break row depends on that: x stays 1, so if the break were
  // lost the while loop would not end by its own condition.
  const ProgramCase cases[] = {
      {"return survives a nested try/finally",
       "function f() { try { return 1 } finally { try {} finally {} } } f()", "1"},
      {"both nested blocks run",
       "function g() { let r = 0; try { r = 1 } finally { try { r = r + 1 } finally { r = r + 10 "
       "} } return r } g()",
       "12"},
      {"throw survives a nested try/catch",
       "let r; try { try { throw 'a' } finally { try { null.x } catch (e) {} } } catch (e) { r = e "
       "} r",
       "a"},
      {"continue inside finally",
       "let n = 0; for (let i = 0; i < 3; i++) { try { n++ } finally { "
       "continue } } n",
       "3"},
      {"break inside finally", "let x = 1; while (x) { try {} finally { break } } x", "1"},
      {"return inside finally overrides",
       "function f() { try { return 1 } finally { return 2 } } f()", "2"},
  };
  testing::expect_programs(cases);
}

// An outer catch taking an exception raised inside a running finally block must end that
// block's state, or later try/finally statements find a stale running block.
TEST(InterpreterRun, OuterCatchOfFinallyThrowResetsFinallyState) {
  // The fault appears only in try statements that run after the catch, which is why the first two
  // rows go on with two more of them. In f the throw from the finally block discards the pending
  // return of 1; the function then carries on, and the two statements raise n four times, so 4 is
  // right and 1 would mean that the old return came back. The last row guards the other direction:
  // a catch that lies inside the finally block must leave that block running, so 'f' is still
  // appended after 'c'.
  const ProgramCase cases[] = {
      {"two later try/finally",
       "try { try {} finally { null.x } } catch (e) {} "
       "try {} finally {} try {} finally {} 'done'",
       "done"},
      {"inside a function",
       "function f() { try { try { return 1 } finally { null.x } } catch (e) {} "
       "let n = 0; try { n++ } finally { n++ } try { n++ } finally { n++ } return n } f()",
       "4"},
      {"catch inside the finally block keeps it running",
       "let log = ''; try { log += 'a' } finally { try { null.x } catch (e) { log += 'c' } log += "
       "'f' } log",
       "acf"},
  };
  testing::expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
