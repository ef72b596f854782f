// Figure guard rows for calls and their environments, parameters and leading declarations, arrows
// and closures, callbacks run by builtins, rest parameters, spread calls, call and apply, and
// built-in constructors.
#include "figure_guard.hpp"

namespace quindle::vm::testing {
namespace {

// Calls and returns between two script functions, each switching frames in the loop itself:
// budgets that stop at a Call, within a callee's opening declarations, at a Return and at the
// first instruction after one.
constexpr const char* kNestedCalls =
    "function inc(a) { return a + 1; }\n"
    "function two(a) { return inc(inc(a)); }\n"
    "let t = 0; for (let i = 0; i < 5; i++) t = two(t); t";

// Closure calls whose records are charged together after one look ahead of the collection
// trigger, with strings and a thrown error among them; the kept closures end at the limits.
constexpr const char* kCallsUnderTheTrigger =
    "function mk(n) { let c = 0; return (x) => { c = c + x + n; return c; }; }\n"
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
    "let total = 0; const kept = [];\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const g = mk(i);\n"
    "  total = total + g(1) + g('ab'.length) + fib(4);\n"
    "  if (i % 3 === 0) kept.push(g);\n"
    "  try { if (i % 97 === 0) throw new Error('e' + i); } catch (e) { total = total + "
    "e.message.length; } finally { total = total + 1; }\n"
    "}\n"
    "total + kept.length";

// Calls whose parameters are declared again under their names at entry: numbers, strings,
// missing arguments, more parameters than the inline ones, a callee calling back; arrows made
// in callees and loops, anonymous and named, capturing receivers.
constexpr const char* kEntryDeclarations =
    "function two(a, b) { return b === undefined ? a : a + b; }\n"
    "function label(s, n) { const t = s + n; return t.length; }\n"
    "function ten(a, b, c, d, e, f, g, h, i, j) { return a + b + c + d + e + f + g + h + i + "
    "(j === undefined ? 0 : j); }\n"
    "function adder(base) { let calls = 0; return (x) => { calls = calls + 1; return base + x + "
    "calls; }; }\n"
    "const o = { k: 4, m(p) { const f = () => this.k + p; return f(); } };\n"
    "let t = 0; const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const add = adder(i);\n"
    "  t = t + two(i) + two(i, 1) + label('ab', i) + ten(1, 2, 3, 4, 5, 6, 7, 8, 9, i) + ten(i, 0, "
    "0, 0, 0, 0, 0, 0, 0);\n"
    "  t = t + add(1) + add(2) + o.m(i) + (t === t ? 1 : 0);\n"
    "  if (i % 10 === 0) kept.push(add, () => i);\n"
    "}\n"
    "t + ' ' + kept.length + ' ' + kept[0].name.length";

// Calls whose parameters are declared again at entry, with string arguments (counted bytes),
// missing arguments and recursion, so that collections and limits fall on and among the
// records a call and its opening declarations make.
constexpr const char* kEntryCharges =
    "function greet(name, times) { let s = ''; for (let i = 0; i < times; i++) s = s + name; "
    "return s.length; }\n"
    "function rec(n, tag) { return n === 0 ? tag.length : rec(n - 1, tag + 'x') + 1; }\n"
    "function three(a, b, c) { return c === undefined ? a + b : a + b + c; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 50; i++) {\n"
    "  t = t + greet('ab' + i, 2) + rec(i % 12, 's') + three(i, 2) + three('q', i, 'r').length;\n"
    "}\n"
    "t";

// Calls and returns among closures made at different depths: a callee made in its caller's
// environment, siblings, recursion, closures called where they were not made, blocks inside
// callees, functions nested deeper than the levels a dispatch loop keeps, and a throw leaving
// a callee.
constexpr const char* kCallsAmongEnvironments =
    "let g = 1;\n"
    "function outer(a) {\n"
    "  let o = a * 2;\n"
    "  function sib(c) { return c + o; }\n"
    "  function inner(b) { let q = b + o + g; { let blk = q + 1; q = blk + sib(b); } return q; }\n"
    "  let r = 0;\n"
    "  for (let i = 0; i < 3; i++) { const k = i; r = r + inner(k) + (() => k + o + a)(); }\n"
    "  return r;\n"
    "}\n"
    "function deep(n) { return n === 0 ? g : deep(n - 1) + n; }\n"
    "function maker(x) { return function (y) { return function (z) { return x + y + z + g; }; }; "
    "}\n"
    "function l1(a) { function l2() { function l3() { function l4() { function l5() { function "
    "l6() { function l7() { function l8() { function l9() { function l10() { return a + g; } "
    "return l10() + a; } return l9(); } return l8(); } return l7(); } return l6(); } return l5(); "
    "} return l4(); } return l3(); } return l2(); }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  { let w = i; { let v = w + 1; { let u = v + 1; t = t + outer(u) + deep(i % 12) + "
    "maker(i)(w)(v) + l1(i); } } }\n"
    "  try { (function (k) { if (k % 4 === 0) throw k; return k; })(i); } catch (e) { t = t + e; "
    "}\n"
    "  g = g + 1;\n"
    "}\n"
    "t";

// Callbacks that allocate while the array being walked has no name in the script: the results of
// the first map and of filter, and the copy that sort orders, are held by the running calls alone,
// so a collection falling inside a callback must still find them there. The answer can be worked
// out: s is 780 from the values 0 to 39 plus 110 from the key lengths (10 keys of 2, 30 of 3), so
// 890; b keeps the 34 even values; a sums to 8 * 21 + 6 = 174; the last spread joins 60 + 34 = 94
// elements.
constexpr const char* kCallbackRoots =
    "const m = new Map(); for (let i = 0; i < 40; i++) m.set('k' + i, i);\n"
    "let s = 0; m.forEach((v, k) => { s = s + v + k.length; });\n"
    "const a = []; for (let i = 0; i < 60; i++) a.push(i % 7);\n"
    "const b = a.map((x) => [x, x + 1]).filter((p) => p[0] % 2 === 0).map((p) => p[0] + p[1]);\n"
    "const c = a.slice().sort((x, y) => y - x);\n"
    "[s, b.length, c[0], a.reduce((acc, x) => acc + x, 0), [...a, ...b].length].join()";

// Callbacks whose bound values count bytes: text elements, a text receiver, a text accumulator,
// comparators over texts, Map entries of texts and BigInts, beside callbacks over numbers and
// records.
constexpr const char* kCountedCallbacks =
    "const words = [];\n"
    "for (let i = 0; i < 30; i++) words.push('w' + i + (i % 3 === 0 ? 'xyz' : ''));\n"
    "const tagged = words.map(function (w, i) { return this + w + i; }, 'tag-');\n"
    "const long = words.filter((w) => w.length > 3);\n"
    "const joined = words.reduce((acc, w) => acc + w.length + w, '');\n"
    "const sorted = words.slice().sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));\n"
    "const m = new Map(); words.forEach((w) => m.set(w, w + w));\n"
    "let t = 0; m.forEach((v, k) => { t += v.length + k.length; });\n"
    "const big = [1n, 2n, 3n].map((b) => b * 100000000000000000000n);\n"
    "const recs = words.map((w, i) => ({ w, i })).filter((r) => r.i % 2 === 0);\n"
    "[tagged[4], long.length, joined.length, sorted[0], t, big[2], recs.length].join()";

// Parameters declared again by the callee's opening instructions and then read, written and
// captured: with more parameters than arguments, more than an environment keeps inside itself,
// string arguments that own counted bytes, and closures that read the cells after their call
// returned and collections ran.
constexpr const char* kRedeclaredParameters =
    "function wide(a, b, c, d, e, f, g, h, i, j) {\n"
    "  a = a + 1; return (j === undefined ? 1 : j) + a + b + (c || '') + d + e + f + g + h + i; }\n"
    "function keep(s, n) { return () => { n = n + s.length; return n; }; }\n"
    "let t = ''; const kept = [];\n"
    "for (let k = 0; k < 120; k++) {\n"
    "  t = wide(k, 'x' + k, undefined, 1, 2, 3, 4, 5, 6).length + ':' + wide(1, 2);\n"
    "  kept[k % 40] = keep('ab' + k, k);\n"
    "}\n"
    "t + ':' + kept.reduce((s, f) => s + f() + f(), 0)";

// Arrow closures made in loops: named and unnamed ones, a name past the short-string size,
// receivers captured from a method call and from the script, most dropped and some kept, so
// that the limits stop at a closure's creation and collections free closures among live ones.
constexpr const char* kArrowsMade =
    "const o = { k: 3, make(n) { const namedArrow = (x) => x + this.k + n; return namedArrow; } "
    "};\n"
    "const kept = []; let total = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const f = o.make(i);\n"
    "  const anArrowWithAVeryLongName = (y) => y * 2 + (this === undefined ? 0 : 1);\n"
    "  total = total + f(1) + anArrowWithAVeryLongName(i) + ((z) => z)(i);\n"
    "  if (i % 40 === 0) kept.push(f, anArrowWithAVeryLongName);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[3](0) + ':' + kept[4].name + kept[5].name";

// Arrows made nine blocks below their method's call, past the levels a frame's chain keeps, and
// arrows made in arrows and at the top of the script: each captures the receiver a search by
// name finds, the method's own for every caller, and the closures are named as they are bound.
constexpr const char* kReceiversFarUp =
    "const top = () => typeof this;\n"
    "const o = { tag: 'o', m(n) {\n"
    "  let r = '';\n"
    "  { let a = 1; { let b = 2; { let c = 3; { let d = 4; { let e = 5; { let f = 6;\n"
    "  { let g = 7; { let h = 8; { let k = 9;\n"
    "    const deep = () => () => this.tag + a + k + n;\n"
    "    r = deep()() + deep.name + b + c + d + e + f + g + h;\n"
    "  } } } } } } } } }\n"
    "  const near = () => this.tag;\n"
    "  return r + near() + near.name; } };\n"
    "let t = '';\n"
    "for (let i = 0; i < 30; i++) { const p = { tag: 'p' + i, m: o.m }; t = p.m(i) + o.m(i); }\n"
    "t + ':' + top() + top.name";

// Parameters with defaults, patterns and rests; declarations in function bodies and blocks;
// destructuring declarations with defaults and rests; optional reads; the errors of patterns
// over missing values; closures passed as arguments and kept.
constexpr const char* kParameterShapes =
    "function withDefault(a, b = a + 1, c = 'k' + a) { return a + b + c.length; }\n"
    "const pick = ({ x, y = 2, z: { w = 'w' } = {} }) => x + y + w.length;\n"
    "const pair = ([p, q = 5, ...more]) => p + q + more.length;\n"
    "const gather = (first, ...rest) => first + rest.length;\n"
    "function body(n, g) {\n"
    "  const a = n * 2; let b = 'v' + n; const f = () => a; let c; c = b.length;\n"
    "  return a + c + f() + g();\n"
    "}\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  total += withDefault(i) + withDefault(i, 1) + withDefault(i, undefined, 'xyz');\n"
    "  total += pick({ x: i }) + pick({ x: 1, y: i, z: { w: 'long text ' + i } });\n"
    "  total += pair([i]) + pair([1, 2, 3, 4, i]);\n"
    "  total += gather(i) + gather(i, 'a', 'b', () => 1);\n"
    "  total += body(i, () => i);\n"
    "  { const { a, b = 3, ...others } = { a: i, c: 'c' + i, d: i };\n"
    "    total += a + b + Object.keys(others).length; }\n"
    "  { const [x, , y = 9, ...tail] = [i, 0, undefined, i, 'e']; let s = 'q' + x;\n"
    "    total += x + y + tail.length + s.length; }\n"
    "  const o = i % 3 ? { p: { q: i } } : null;\n"
    "  total += o?.p?.q ?? -1;\n"
    "  if (i % 9 === 0) kept.push((a = 1) => a, function named(...r) { return r; });\n"
    "}\n"
    "function missing({ m }) { return m; }\n"
    "try { missing(); } catch (e) { kept.push(e.message); }\n"
    "try { const [z] = undefined; } catch (e) { kept.push(e.message); }\n"
    "try { const { z } = null; } catch (e) { kept.push(e.message); }\n"
    "try { (([u]) => u)(5); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept.length + ':' + kept.slice(14).join('|') + ':' + kept[0].name +\n"
    "  kept[1].name + kept[0]() + kept[1](1, 2).length";

// Functions whose bodies open with declarations after their parameters': let and const names,
// a nested function, a name read before its declaration runs, a const written again, more names
// than a call's environment keeps inline, text and missing arguments, arrow and callback
// functions, closures kept over the declared names. A pass of the loop is 386 instructions; the
// budgets of the rows below stop inside the opening steps of calls in its third pass.
constexpr const char* kLeadingDeclarations =
    "function sum3(a, b) { const x = a * 2; let y = b + 1; const z = x + y; return z; }\n"
    "function early(n) { let t; const k = n; function inner() { return k + 1; } t = inner();\n"
    "  return t; }\n"
    "function tdz(n) { if (n % 7 === 0) { try { return before; } catch (e) {\n"
    "  return e.message.length; } } let before = n; return before; }\n"
    "function words(s) { const head = s + '!'; let tail = head.length; return tail; }\n"
    "function many(a) { let p = a, q = 1, r = 2, s = 3, t = 4, u = 5, v = 6, w = 7;\n"
    "  return p + q + r + s + t + u + v + w; }\n"
    "function noargs() { const one = 1; let two = 2; return one + two; }\n"
    "function fixedConst(n) { const c = n; try { c = 1; } catch (e) {\n"
    "  return e.message.length + c; } return -1; }\n"
    "const arrow = (m) => { const sq = m * m; return () => sq; };\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  total += sum3(i, 2) + early(i) + tdz(i) + words('w' + i) + many(i) + noargs() +\n"
    "    fixedConst(i);\n"
    "  total += String(sum3('s', i)).length + (sum3(i) || 0);\n"
    "  const f = arrow(i);\n"
    "  total += f();\n"
    "  if (i % 8 === 0) kept.push(f);\n"
    "  total += [1, 2, 3].map((v) => { const d = v * i; let e = d + 1; return e; })\n"
    "    .reduce((a, b) => { const c = a + b; return c; }, 0);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[3]() + ':' + kept[4].name";

// ---- Call forms: rest parameters, spread calls, call and apply, built-in constructors ----

// Rest parameters taking none, one and many arguments of every kind (numbers, texts, closures,
// null and undefined, BigInts, records); spread calls of closures, of Math functions and of
// push; a rest whose callee throws; a rest and a spread that recurse.
constexpr const char* kRestAndSpreadCalls =
    "function tail(first, ...rest) { return rest.length ? rest[rest.length - 1] : first; }\n"
    "function count(...all) { return all.length; }\n"
    "const both = (a, b, ...more) => a + b + more.length;\n"
    "function labels(n, ...names) { let s = 'n' + n; for (const x of names) s += x; return s; }\n"
    "function thrower(a, ...rest) { if (rest.length > 2) throw new Error('too many ' + a);\n"
    "  return a; }\n"
    "function nested(...xs) { return xs.length < 3 ? nested(...xs, xs.length) : count(...xs); }\n"
    "function parts(...[p, q = 'q']) { return p + q; }\n"
    "const args = [1, 'two', () => 3, null, undefined, 2n, { k: 1 }, [4]];\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 50; i++) {\n"
    "  total += count() + count(i) + count(i, 'x' + i, () => i) + both(i, 1) +\n"
    "    both(i, 2, 3, 'four');\n"
    "  kept[i % 4] = tail(i, 'text ' + i, () => i);\n"
    "  total += labels(i, 'a', 'bb' + i).length + nested(i) + parts('p' + i).length;\n"
    "  total += count(...args) + both(...[i, 2]) + Math.max(...[i, 9, 4]) + Math.min(...[i, 3]);\n"
    "  const out = [i];\n"
    "  out.push(...args, ...'xy');\n"
    "  total += out.length + count(...out, ...out);\n"
    "  try { thrower(i, 1, 2, 3); } catch (e) { kept.push(e.message); }\n"
    "  total += thrower(...[i, 1]);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[0]() + kept[1]() + ':' + kept.slice(4, 7).join('|')";

// `new` of the built-in constructors in a loop: Maps and Sets empty and filled from arrays and
// texts, errors with and without a message, arrays by length and by elements, dates by time and
// by text, wrapper objects; then constructions that fail, a script function's among them.
constexpr const char* kConstructedBuiltins =
    "const xs = [1, 2, 2, 'three', null];\n"
    "function plain() { return 1; }\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const m = new Map();\n"
    "  m.set(i, 'v' + i);\n"
    "  const m2 = new Map([[i, 1], ['k' + i, 2]]);\n"
    "  const s = new Set(xs), s2 = new Set('abca'), s3 = new Set();\n"
    "  const e = new Error('bad ' + i), t = new TypeError('type ' + i), r = new RangeError();\n"
    "  const a = new Array(i % 5), a2 = new Array(1, 'b', i), a3 = new Array();\n"
    "  const d = new Date(1000 * i), d2 = new Date('2020-01-0' + (1 + i % 9) + 'T00:00:00Z');\n"
    "  const o = new Object(), n = new Number(i), str = new String('s' + i);\n"
    "  const b = new Boolean(i % 2);\n"
    "  total += m.size + m2.size + s.size + s2.size + s3.size + e.message.length +\n"
    "    t.message.length + r.message.length + a.length + a2.length + a3.length +\n"
    "    d.getTime() / 1000 + (d2.getTime() > 0 ? 1 : 0) + (b ? 1 : 0);\n"
    "  kept[i % 3] = [m, s, e, a2, d, str, o, n];\n"
    "}\n"
    "try { new Array(-1); } catch (err) { kept.push(err.message); }\n"
    "try { new Map([1]); } catch (err) { kept.push(err.message); }\n"
    "try { new Date(1, 2); } catch (err) { kept.push(err.message); }\n"
    "try { new Set(5); } catch (err) { kept.push(err.message); }\n"
    "try { new plain(); } catch (err) { kept.push(err.message); }\n"
    "total + ':' + kept.slice(3).join('|') + ':' + kept[0][2].message + kept[1][3].join()";

// call and apply of script functions (with and without a receiver, a rest parameter, arrows,
// extra and missing arguments), of builtins and of bound functions; call of call; a callee
// that throws; an apply of no list and of a value that is not one; a call with no receiver.
constexpr const char* kCallsAndApplies =
    "function area(w, h) { return this.scale * w * h; }\n"
    "function greet(name, ...rest) { return this.prefix + name + rest.length; }\n"
    "const arrow = (a, b) => a + b;\n"
    "function fail(x) { throw new Error('fail ' + x + this.scale); }\n"
    "const box = { scale: 2, prefix: 'hi ' };\n"
    "const bound = area.bind(box, 3);\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  total += area.call(box, i, 2) + area.apply(box, [i, 3]) + area.apply(box, [i, 2, 'x']);\n"
    "  total += arrow.call(null, i, 1) + arrow.apply(undefined, [i, 2]) + bound(i) +\n"
    "    bound.call(null, 2) + bound.apply(null, [i]);\n"
    "  kept[i % 3] = greet.call(box, 'n' + i, 1, 2) + greet.apply(box, ['m', 'x', () => i]);\n"
    "  total += Math.max.apply(null, [i, 5, 2]) + Math.max.call(null, i, 8) +\n"
    "    [].concat.call([i], [1]).length + area.call.call(area, box, 1, i);\n"
    "  try { fail.call(box, i); } catch (e) { kept.push(e.message); }\n"
    "  try { fail.apply(box, ['a' + i]); } catch (e) { kept.push(e.message); }\n"
    "  total += area.apply(box) ? 1 : 0;\n"
    "}\n"
    "try { area.apply(box, 5); } catch (e) { kept.push(e.message); }\n"
    "try { const c = area.call; c(box); } catch (e) { kept.push(e.message); }\n"
    "try { ({}).x.call(); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept.slice(0, 5).join('|') + ':' + kept.slice(-4).join('|')";

// Recursion through a rest parameter, a spread call, call and apply, to the call depth limit.
constexpr const char* kDeepCallForms =
    "function viaRest(n, ...r) { return n <= 0 ? r.length : viaRest(n - 1, n, ...r.slice(0, 2)); "
    "}\n"
    "function viaSpread(n) { return n <= 0 ? 0 : 1 + viaSpread(...[n - 1]); }\n"
    "function viaCall(n) { return n <= 0 ? 0 : 1 + viaCall.call(null, n - 1); }\n"
    "function viaApply(n) { return n <= 0 ? 0 : 1 + viaApply.apply(null, [n - 1]); }\n"
    "let total = 0;\n"
    "for (let i = 0; i < 4; i++) {\n"
    "  total += viaApply(12 + i) + viaCall(12 + i) + viaSpread(12 + i) + viaRest(12 + i);\n"
    "}\n"
    "total";

// The edges of the call forms: apply of lists with holes and of many elements, call and apply
// of async functions, of functions with a rest parameter and of arrows (whose receiver is their
// own), spreads into them, Math functions given texts, a receiver that is a text, and
// constructions from iterators of Maps and Sets.
constexpr const char* kCallFormEdges =
    "const count = (...xs) => xs.length;\n"
    "function gather(a, ...rest) { return a + ':' + rest.length + ':' + rest.join(); }\n"
    "async function later(x, y) { return x + y; }\n"
    "function whose() { return typeof this === 'string' ? this.length : -1; }\n"
    "const obj = { k: 5, m() { const inner = (...a) => this.k + a.length; return inner(...[1, 2]); "
    "} };\n"
    "const many = [];\n"
    "for (let i = 0; i < 200; i++) many.push(i % 7 ? i : 'v' + i);\n"
    "let total = 0;\n"
    "let text = '';\n"
    "const kept = [];\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  total += count.apply(null, [1, , 3]) + count.call(null) + count.apply(null) +\n"
    "    count.apply(null, null) + count.apply(null, many) + count(...many);\n"
    "  text = gather.call(null, i, 'a', 'b' + i) + gather.apply(null, [i]) + "
    "gather(...many.slice(0, 3));\n"
    "  kept[i % 2] = later.call(null, i, 1);\n"
    "  kept[2 + (i % 2)] = later.apply(null, ['t', i]);\n"
    "  total += obj.m() + obj.m.call({ k: i }) + whose.call('abc' + i) + whose.apply(7);\n"
    "  total += Math.max.apply(null, ['3', 2, i]) + Math.min(...['8', i]) + Math.max(...[]);\n"
    "  const m = new Map([['a', i], ['b', 2]]);\n"
    "  const s = new Set(m.keys());\n"
    "  const s2 = new Set(new Set([i, i, 'x']).values());\n"
    "  total += new Map(m.entries()).size + s.size + s2.size;\n"
    "}\n"
    "Promise.all(kept).then((vs) => { text += vs.join(); });\n"
    "total + ':' + text";

// Callbacks with a rest parameter, called from native code: element callbacks, comparators and
// reducers taking their arguments as a rest, with texts and closures among them, and one that
// throws.
constexpr const char* kRestCallbacks =
    "const words = ['pear', 'fig', 'apple', 'kiwi'];\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 25; i++) {\n"
    "  total += words.map((...xs) => xs.length + xs[0].length).reduce((a, ...r) => a + r[0], 0);\n"
    "  const sorted = words.slice().sort((...p) => p[0].length - p[1].length || (p[0] < p[1] ? -1 "
    ": 1));\n"
    "  words.forEach(function (w, ...r) { total += r[0] + (this === undefined ? 1 : 0); });\n"
    "  kept[i % 3] = sorted.join() + [() => i].map((f, ...r) => f() + r.length)[0];\n"
    "  try { words.some((...a) => { if (a[1] === 2) throw new Error('at ' + a[0] + i); }); }\n"
    "  catch (e) { kept.push(e.message); }\n"
    "}\n"
    "total + ':' + kept.slice(0, 3).join('|') + ':' + kept.slice(-2).join('|')";

// Comparators and element callbacks run by the array builtins: numbers and records compared,
// an answer that is no number, a comparator that changes the array it sorts and one that
// throws (caught around the sort), reducers and element callbacks using the index, with
// records made in each call, so that budgets, limits and collections fall among the calls.
constexpr const char* kBuiltinCallbacks =
    "function tag(v, i) { return v + ':' + i; }\n"
    "const nums = []; const recs = [];\n"
    "for (let i = 0; i < 60; i++) { nums.push((i * 37) % 61); recs.push({ k: (i * 11) % 13, i }); "
    "}\n"
    "let t = 0; const log = [];\n"
    "for (let r = 0; r < 4; r++) {\n"
    "  const a = nums.slice().sort((x, y) => x - y);\n"
    "  const b = recs.slice().sort(function (x, y) { return x.k - y.k || y.i - x.i; });\n"
    "  const c = nums.slice(0, 20).sort((x, y) => (x < y ? 'a' : x > y ? '1' : null));\n"
    "  const d = nums.slice(0, 12);\n"
    "  d.sort((x, y) => { if (d.length < 16) d.push(x + y); return y - x; });\n"
    "  try { nums.slice(0, 9).sort((x, y) => { if (r % 2 === 1 && (x === 13 || y === 13)) throw "
    "new Error('cmp ' + x + y); "
    "return x - y; }); } catch (e) { log.push(e.message); }\n"
    "  t += a[0] + a[59] + b[0].i + b[59].i + c[0] + d.length + d[0];\n"
    "  t += nums.reduce((acc, v, i) => acc + v * i, 0);\n"
    "  t += nums.map((v, i) => ({ v, i })).filter((o, i) => o.v > i).length;\n"
    "  nums.forEach((v, i) => { if (i % 20 === 0) log.push(tag(v, i)); });\n"
    "}\n"
    "t + ' ' + log.length + ' ' + log.slice(0, 4).join('|')";

// A row is a name, a script, its recorded text and, for some rows, one limit. The text holds the
// script's value, or the limit error with its frames from the innermost out, and then the counts.
// Ranges are offsets into the script's text with the end excluded: the first line of
// kEntryDeclarations is 58 characters and a newline, so label is [59..117] and ten starts at 118.
// Editing a script, even its spacing, therefore moves the ranges in its rows, and a change in its
// instructions moves the step at which a budget stops.
const std::vector<FigureCase>& calls_cases() {
  // Built at the first call and shared by later ones. Instruction budgets are picked for the exact
  // step they end on, and a row stopped by one records the budget plus one. For the nested calls,
  // 33 ends in two with 40 records; 34 ends in inc, after 3 more records and 276 more bytes; 35
  // adds one record of 81 bytes; 41 is back in two, 42 is in the second inc, 49 is in two again
  // and 50 is in the script. If the instructions emitted for a call change, these budgets must be
  // picked again to keep hitting the same steps.
  static const std::vector<FigureCase> cases = {
      {"parameters declared again at entry", kEntryDeclarations,
       "7890 8 3 | instr=11603 heap=14894 records=84 settled=14894/84 | gc_collections=2 "
       "gc_reclaimed_bytes=312158 gc_reclaimed_allocations=3448 static_property_reads=127 "
       "computed_property_reads=1 object_allocations=6 array_allocations=1"},
      {"parameters declared again at entry, at the heap limit", kEntryDeclarations,
       "Limit: heap limit exceeded [118..234]\n  at ten [118..234]\n  at <script> [0..759] | "
       "instr=146 heap=13264 records=74 settled=13264/74 | gc_collections=31 "
       "gc_reclaimed_bytes=1690 gc_reclaimed_allocations=19 static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       heap_of(13'300)},
      {"parameters declared again at entry, at the allocation budget", kEntryDeclarations,
       "Limit: allocation budget exhausted [118..234]\n  at ten [118..234]\n  at <script> [0..759] "
       "| instr=3335 heap=15531 records=95 settled=15531/95 | gc_collections=257 "
       "gc_reclaimed_bytes=86818 gc_reclaimed_allocations=960 static_property_reads=36 "
       "object_allocations=6 array_allocations=1",
       allocations_of(95)},
      {"parameters declared again at entry, the budget ending before a declaration",
       kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=139 heap=14792 records=91 settled=13102/72 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(138)},
      {"parameters declared again at entry, the budget ending before a load", kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=140 heap=14792 records=91 settled=13102/72 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(139)},
      {"parameters declared again at entry, the budget ending before an initialization",
       kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=141 heap=14873 records=92 settled=13183/73 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(140)},
      {"parameters declared again at entry, the budget ending later", kEntryDeclarations,
       "Limit: instruction budget exhausted [59..117]\n  at label [59..117]\n  at <script> "
       "[0..759] | instr=3000 heap=92369 records=946 settled=13269/72 | static_property_reads=32 "
       "object_allocations=6 array_allocations=1",
       instructions_of(2'999)},
      {"entry declarations with counted arguments", kEntryCharges,
       "2475 | instr=13113 heap=9316 records=37 settled=9316/37 | gc_collections=2 "
       "gc_reclaimed_bytes=288747 gc_reclaimed_allocations=3192 static_property_reads=150 "
       "object_allocations=3"},
      {"entry declarations with counted arguments, at the heap limit", kEntryCharges,
       "Limit: heap limit exceeded [0..397]\n  at <script> [0..397] | instr=15 heap=8922 "
       "records=35 settled=8922/35 | gc_collections=11 object_allocations=2",
       heap_of(9'000)},
      {"entry declarations with counted arguments, collecting at calls", kEntryCharges,
       "Limit: heap limit exceeded [107..188]\n  at rec [107..188]\n  at <script> [0..397] | "
       "instr=260 heap=10499 records=50 settled=10127/46 | gc_collections=54 "
       "gc_reclaimed_bytes=3682 gc_reclaimed_allocations=41 static_property_reads=4 "
       "object_allocations=3",
       heap_of(10'500)},
      {"entry declarations with counted arguments, at the allocation budget", kEntryCharges,
       "Limit: allocation budget exhausted [0..106]\n  at greet [0..106]\n  at <script> [0..397] | "
       "instr=42 heap=10051 records=45 settled=10051/45 | gc_collections=7 object_allocations=3",
       allocations_of(45)},
      {"entry declarations with counted arguments, few allocations", kEntryCharges,
       "Limit: allocation budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  "
       "at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at <script> [0..397] | "
       "instr=1136 heap=12299 records=70 settled=12299/70 | gc_collections=38 "
       "gc_reclaimed_bytes=20586 gc_reclaimed_allocations=229 static_property_reads=16 "
       "object_allocations=3",
       allocations_of(70)},
      {"entry declarations with counted arguments, the budget ending at entry", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at <script> [0..397] | instr=2002 heap=52408 records=515 "
       "settled=13397/82 | static_property_reads=25 object_allocations=3",
       instructions_of(2'001)},
      {"entry declarations with counted arguments, the budget ending two later", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at <script> [0..397] | instr=2004 heap=52408 records=515 "
       "settled=13397/82 | static_property_reads=25 object_allocations=3",
       instructions_of(2'003)},
      {"entry declarations with counted arguments, the budget ending four later", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at rec [107..188]\n  at <script> [0..397] | instr=2006 heap=52788 "
       "records=519 settled=13777/86 | static_property_reads=25 object_allocations=3",
       instructions_of(2'005)},
      {"entry declarations with counted arguments, calls too deep", kEntryCharges,
       "Limit: call depth limit exceeded [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  "
       "at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec "
       "[107..188]\n  at <script> [0..397] | instr=1706 heap=45811 records=442 settled=13397/82 | "
       "static_property_reads=22 object_allocations=3",
       calls_of_depth(8)},
      {"calls among environments", kCallsAmongEnvironments,
       "16469 | instr=14270 heap=9870 records=41 settled=9870/41 | gc_collections=3 "
       "gc_reclaimed_bytes=510240 gc_reclaimed_allocations=4964 object_allocations=424"},
      {"calls among environments, at the heap limit", kCallsAmongEnvironments,
       "Limit: heap limit exceeded [11..289]\n  at outer [11..289]\n  at <script> [0..1026] | "
       "instr=70 heap=11857 records=61 settled=11692/60 | gc_collections=13 object_allocations=6",
       heap_of(12'000)},
      {"calls among environments, at the allocation budget", kCallsAmongEnvironments,
       "Limit: allocation budget exhausted [524..685]\n  at l6 [524..685]\n  at l5 [508..700]\n  "
       "at l4 [492..715]\n  at l3 [476..730]\n  at l2 [460..745]\n  at l1 [443..760]\n  at "
       "<script> [0..1026] | instr=358 heap=14073 records=80 settled=14073/80 | gc_collections=46 "
       "gc_reclaimed_bytes=8085 gc_reclaimed_allocations=82 object_allocations=13",
       allocations_of(80)},
      {"calls among environments, the budget ending in a callee", kCallsAmongEnvironments,
       "Limit: instruction budget exhausted [290..348]\n  at deep [290..348]\n  at deep "
       "[290..348]\n  at deep [290..348]\n  at <script> [0..1026] | instr=3001 heap=116155 "
       "records=1076 settled=11745/62 | object_allocations=90",
       instructions_of(3'000)},
      {"callbacks holding roots on the caller's stack", kCallbackRoots,
       "890,34,6,174,94 | instr=8468 heap=17949 records=36 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=297130 gc_reclaimed_allocations=3206 static_property_reads=150 "
       "computed_property_reads=129 array_allocations=67 map_set_calls=40 "
       "comparator_sort_invocations=1"},
      {"callbacks holding roots on the caller's stack under a tight heap", kCallbackRoots,
       "Limit: heap limit exceeded [0..400]\n  at <script> [0..400] | instr=581 heap=10573 "
       "records=35 settled=10573/35 | gc_collections=3 static_property_reads=32 map_set_calls=32",
       heap_of(12'000)},
      {"callbacks binding values that count bytes", kCountedCallbacks,
       "tag-w44,10,140,w0xyz,330,300000000000000000000,15 | instr=4726 heap=20338 records=58 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=151480 "
       "gc_reclaimed_allocations=1566 static_property_reads=224 computed_property_reads=3 "
       "object_allocations=31 array_allocations=9 map_set_calls=30 comparator_sort_invocations=1"},
      {"callbacks binding values that count bytes under a tight heap", kCountedCallbacks,
       "Limit: heap limit exceeded [0..705]\n  at <script> [0..705] | instr=1850 heap=13032 "
       "records=41 settled=11698/39 | gc_collections=150 gc_reclaimed_bytes=48335 "
       "gc_reclaimed_allocations=486 static_property_reads=95 object_allocations=1 "
       "array_allocations=4 comparator_sort_invocations=1",
       heap_of(14'000)},
      {"callbacks binding values that count bytes at the instruction budget", kCountedCallbacks,
       "Limit: instruction budget exhausted [0..705]\n  at <script> [0..705] | instr=2001 "
       "heap=65028 records=567 settled=11698/39 | static_property_reads=95 object_allocations=1 "
       "array_allocations=4 comparator_sort_invocations=1",
       instructions_of(2'000)},
      {"calls under the trigger", kCallsUnderTheTrigger,
       "137063 | instr=68404 heap=72120 records=636 settled=72120/636 | gc_collections=8 "
       "gc_reclaimed_bytes=1411086 gc_reclaimed_allocations=15618 static_property_reads=409 "
       "object_allocations=6 array_allocations=1"},
      {"calls under the trigger at a small allocation budget", kCallsUnderTheTrigger,
       "137063 | instr=68404 heap=72120 records=636 settled=72120/636 | gc_collections=1421 "
       "gc_reclaimed_bytes=1411086 gc_reclaimed_allocations=15618 static_property_reads=409 "
       "object_allocations=6 array_allocations=1",
       allocations_of(700)},
      {"calls under the trigger under a small heap", kCallsUnderTheTrigger,
       "Limit: heap limit exceeded [74..137]\n  at fib [74..137]\n  at fib [74..137]\n  at fib "
       "[74..137]\n  at <script> [0..458] | instr=31105 heap=39989 records=333 settled=39989/333 | "
       "gc_collections=1087 gc_reclaimed_bytes=640033 gc_reclaimed_allocations=7084 "
       "static_property_reads=187 object_allocations=4 array_allocations=1",
       heap_of(40'000)},
      {"calls under the trigger at the allocation budget", kCallsUnderTheTrigger,
       "Limit: allocation budget exhausted [74..137]\n  at fib [74..137]\n  at fib [74..137]\n  at "
       "fib [74..137]\n  at <script> [0..458] | instr=9926 heap=20689 records=150 "
       "settled=20509/148 | gc_collections=314 gc_reclaimed_bytes=202790 "
       "gc_reclaimed_allocations=2244 static_property_reads=61 object_allocations=3 "
       "array_allocations=1",
       allocations_of(150)},
      {"redeclared parameters", kRedeclaredParameters,
       "13:5undefinedundefinedundefinedundefinedundefinedundefined:8500 | instr=22717 heap=38633 "
       "records=316 settled=38633/316 | gc_collections=4 gc_reclaimed_bytes=572877 "
       "gc_reclaimed_allocations=6363 static_property_reads=201 object_allocations=2 "
       "array_allocations=1"},
      {"redeclared parameters under a small heap", kRedeclaredParameters,
       "Limit: heap limit exceeded [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=249 heap=11963 records=67 settled=11963/67 | gc_collections=60 "
       "gc_reclaimed_bytes=4000 gc_reclaimed_allocations=45 static_property_reads=1 "
       "object_allocations=2 array_allocations=1",
       heap_of(12'000)},
      {"redeclared parameters at an allocation budget", kRedeclaredParameters,
       "Limit: allocation budget exhausted [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=6354 heap=36626 records=300 settled=36626/300 | gc_collections=307 "
       "gc_reclaimed_bytes=140050 gc_reclaimed_allocations=1575 static_property_reads=35 "
       "object_allocations=2 array_allocations=1",
       allocations_of(300)},
      {"redeclared parameters at an instruction budget", kRedeclaredParameters,
       "Limit: instruction budget exhausted [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=3002 heap=88566 records=909 settled=22598/167 | static_property_reads=17 "
       "object_allocations=2 array_allocations=1",
       instructions_of(3'001)},
      {"nested calls at an instruction budget of 33", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=34 heap=9365 records=40 settled=9365/40 | object_allocations=2",
       instructions_of(33)},
      {"nested calls at an instruction budget of 34", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=35 heap=9641 records=43 settled=9641/43 | object_allocations=2",
       instructions_of(34)},
      {"nested calls at an instruction budget of 35", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=36 heap=9722 records=44 settled=9722/44 | object_allocations=2",
       instructions_of(35)},
      {"nested calls at an instruction budget of 40", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=41 heap=9722 records=44 settled=9722/44 | object_allocations=2",
       instructions_of(40)},
      {"nested calls at an instruction budget of 41", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=42 heap=9722 records=44 settled=9365/40 | object_allocations=2",
       instructions_of(41)},
      {"nested calls at an instruction budget of 42", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=43 heap=9998 records=47 settled=9641/43 | object_allocations=2",
       instructions_of(42)},
      {"nested calls at an instruction budget of 49", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=50 heap=10079 records=48 settled=9365/40 | object_allocations=2",
       instructions_of(49)},
      {"nested calls at an instruction budget of 50", kNestedCalls,
       "Limit: instruction budget exhausted [0..126]\n  at <script> [0..126] | instr=51 heap=10079 "
       "records=48 settled=9008/36 | object_allocations=2",
       instructions_of(50)},
      {"nested calls", kNestedCalls,
       "10 | instr=217 heap=8831 records=34 settled=8831/34 | gc_collections=1 "
       "gc_reclaimed_bytes=5532 gc_reclaimed_allocations=62 object_allocations=2"},
      {"nested calls at the heap limit", kNestedCalls,
       "Limit: heap limit exceeded [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at <script> "
       "[0..126] | instr=35 heap=9689 records=44 settled=9689/44 | gc_collections=12 "
       "object_allocations=2",
       heap_of(9'700)},
      {"nested calls near the heap limit", kNestedCalls,
       "10 | instr=217 heap=8831 records=34 settled=8831/34 | gc_collections=52 "
       "gc_reclaimed_bytes=5532 gc_reclaimed_allocations=62 object_allocations=2",
       heap_of(9'900)},
      {"nested calls at the allocation budget in the caller", kNestedCalls,
       "Limit: allocation budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=34 heap=9365 records=40 settled=9365/40 | gc_collections=7 object_allocations=2",
       allocations_of(40)},
      {"nested calls at the allocation budget in the callee", kNestedCalls,
       "Limit: allocation budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=35 heap=9641 records=43 settled=9641/43 | gc_collections=5 "
       "object_allocations=2",
       allocations_of(43)},
      {"receivers captured far up", kReceiversFarUp,
       "p291929deep2345678p29nearo1929deep2345678onear:objecttop | instr=6633 heap=8872 "
       "records=34 settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=208877 "
       "gc_reclaimed_allocations=2134 static_property_reads=331 object_allocations=32"},
      {"receivers captured far up under a small heap", kReceiversFarUp,
       "p291929deep2345678p29nearo1929deep2345678onear:objecttop | instr=6633 heap=8872 "
       "records=34 settled=7624/25 | gc_collections=51 gc_reclaimed_bytes=208877 "
       "gc_reclaimed_allocations=2134 static_property_reads=331 object_allocations=32",
       heap_of(20'000)},
      {"arrow closures made in loops", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=4 gc_reclaimed_bytes=685601 gc_reclaimed_allocations=6824 "
       "static_property_reads=611 computed_property_reads=3 object_allocations=2 "
       "array_allocations=1"},
      {"arrow closures made in loops at the heap limit", kArrowsMade,
       "Limit: heap limit exceeded [0..473]\n  at <script> [0..473] | instr=18876 heap=17872 "
       "records=115 settled=17872/115 | gc_collections=1503 gc_reclaimed_bytes=549859 "
       "gc_reclaimed_allocations=5473 static_property_reads=490 object_allocations=2 "
       "array_allocations=1",
       heap_of(18'000)},
      {"arrow closures made in loops at a tighter heap limit", kArrowsMade,
       "Limit: heap limit exceeded [0..473]\n  at <script> [0..473] | instr=12629 heap=15992 "
       "records=99 settled=15764/96 | gc_collections=967 gc_reclaimed_bytes=366983 "
       "gc_reclaimed_allocations=3653 static_property_reads=328 object_allocations=2 "
       "array_allocations=1",
       heap_of(16'000)},
      {"arrow closures made in loops under a small heap", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=167 gc_reclaimed_bytes=685601 "
       "gc_reclaimed_allocations=6824 static_property_reads=611 computed_property_reads=3 "
       "object_allocations=2 array_allocations=1",
       heap_of(30'000)},
      {"arrow closures made in loops at the allocation budget", kArrowsMade,
       "Limit: allocation budget exhausted [0..473]\n  at <script> [0..473] | instr=21992 "
       "heap=18497 records=120 settled=18401/119 | gc_collections=1696 gc_reclaimed_bytes=641297 "
       "gc_reclaimed_allocations=6383 static_property_reads=571 object_allocations=2 "
       "array_allocations=1",
       allocations_of(120)},
      {"arrow closures made in loops at a small allocation budget", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=215 gc_reclaimed_bytes=685601 "
       "gc_reclaimed_allocations=6824 static_property_reads=611 computed_property_reads=3 "
       "object_allocations=2 array_allocations=1",
       allocations_of(400)},
      {"arrow closures made in loops at the instruction budget", kArrowsMade,
       "Limit: instruction budget exhausted [18..90]\n  at make [18..90]\n  at <script> [0..473] | "
       "instr=3002 heap=97798 records=919 settled=10986/55 | static_property_reads=78 "
       "object_allocations=2 array_allocations=1",
       instructions_of(3'001)},
      {"parameter shapes", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=4 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543"},
      {"parameter shapes under a small heap", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=203 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543",
       heap_of(120'000)},
      {"parameter shapes under a tight heap", kParameterShapes,
       "Limit: heap limit exceeded [90..145]\n  at <script> [90..145]\n  at <script> [0..1549] | "
       "instr=10131 heap=13900 records=74 settled=13900/74 | gc_collections=2019 "
       "gc_reclaimed_bytes=268376 gc_reclaimed_allocations=2461 static_property_reads=503 "
       "object_allocations=146 array_allocations=172",
       heap_of(14'000)},
      {"parameter shapes at a small allocation budget", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=1913 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543",
       allocations_of(100)},
      {"parameter shapes at a tight allocation budget", kParameterShapes,
       "Limit: allocation budget exhausted [90..145]\n  at <script> [90..145]\n  at <script> "
       "[0..1549] | instr=5432 heap=13334 records=70 settled=13334/70 | gc_collections=998 "
       "gc_reclaimed_bytes=142310 gc_reclaimed_allocations=1308 static_property_reads=268 "
       "object_allocations=79 array_allocations=91",
       allocations_of(70)},
      {"parameter shapes at calls two deep", kParameterShapes,
       "Limit: call depth limit exceeded [262..389]\n  at body [262..389]\n  at <script> "
       "[0..1549] | instr=426 heap=21495 records=153 settled=11818/61 | static_property_reads=18 "
       "object_allocations=7 array_allocations=7",
       calls_of_depth(2)},
      {"parameter shapes at the instruction budget", kParameterShapes,
       "Limit: instruction budget exhausted [90..145]\n  at <script> [90..145]\n  at <script> "
       "[0..1549] | instr=701 heap=28357 records=215 settled=12034/60 | static_property_reads=30 "
       "object_allocations=11 array_allocations=10",
       instructions_of(700)},
      {"parameter shapes at a later instruction budget", kParameterShapes,
       "Limit: instruction budget exhausted [0..1549]\n  at <script> [0..1549] | instr=1614 "
       "heap=53071 records=435 settled=11194/52 | static_property_reads=79 object_allocations=26 "
       "array_allocations=28",
       instructions_of(1'613)},
      {"parameter shapes at a budget in the loop", kParameterShapes,
       "Limit: instruction budget exhausted [262..389]\n  at body [262..389]\n  at <script> "
       "[0..1549] | instr=4058 heap=119214 records=1046 settled=11984/60 | "
       "static_property_reads=200 object_allocations=58 array_allocations=70",
       instructions_of(4'057)},
      {"parameter shapes at a budget past the loop", kParameterShapes,
       "Limit: instruction budget exhausted [0..1549]\n  at <script> [0..1549] | instr=31401 "
       "heap=191062 records=1683 settled=16219/86 | gc_collections=3 gc_reclaimed_bytes=666007 "
       "gc_reclaimed_allocations=6095 static_property_reads=1568 object_allocations=451 "
       "array_allocations=541",
       instructions_of(31'400)},
      {"leading declarations", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=3 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81"},
      {"leading declarations under a small heap", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=116 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81",
       heap_of(40'000)},
      {"leading declarations under a tight heap", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | "
       "gc_collections=2834 gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 "
       "static_property_reads=259 computed_property_reads=2 object_allocations=93 "
       "array_allocations=81",
       heap_of(17'000)},
      {"leading declarations past the heap limit", kLeadingDeclarations,
       "Limit: heap limit exceeded [0..1258]\n  at <script> [0..1258] | instr=6944 heap=15453 "
       "records=88 settled=14536/81 | gc_collections=1780 gc_reclaimed_bytes=211953 "
       "gc_reclaimed_allocations=2253 static_property_reads=116 object_allocations=46 "
       "array_allocations=37",
       heap_of(15'500)},
      {"leading declarations at a small allocation budget", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=161 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81",
       allocations_of(150)},
      {"leading declarations at a tight allocation budget", kLeadingDeclarations,
       "Limit: allocation budget exhausted [0..1258]\n  at <script> [0..1258] | instr=10046 "
       "heap=16166 records=95 settled=15168/87 | gc_collections=1110 gc_reclaimed_bytes=308272 "
       "gc_reclaimed_allocations=3277 static_property_reads=167 object_allocations=63 "
       "array_allocations=53",
       allocations_of(95)},
      {"leading declarations at calls two deep", kLeadingDeclarations,
       "Limit: call depth limit exceeded [83..184]\n  at early [83..184]\n  at <script> "
       "[0..1258] | instr=107 heap=13850 records=76 settled=12977/66 | object_allocations=8 "
       "array_allocations=1",
       calls_of_depth(2)},
      {"leading declarations at a budget in the opening steps", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1240 heap=49375 records=452 settled=13125/68 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'239)},
      {"leading declarations at a budget in the declarations", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1245 heap=49456 records=453 settled=13206/69 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'244)},
      {"leading declarations at a budget after the declarations", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1248 heap=49699 records=456 settled=13449/72 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'247)},
      {"leading declarations at a budget in a nested function's call", kLeadingDeclarations,
       "Limit: instruction budget exhausted [83..184]\n  at early [83..184]\n  at <script> "
       "[0..1258] | instr=1267 heap=50056 records=460 settled=13029/67 | "
       "static_property_reads=21 object_allocations=14 array_allocations=7",
       instructions_of(1'266)},
      {"leading declarations at a budget in a call of no argument", kLeadingDeclarations,
       "Limit: instruction budget exhausted [523..590]\n  at noargs [523..590]\n  at <script> "
       "[0..1258] | instr=1375 heap=53059 records=493 settled=12935/66 | "
       "static_property_reads=22 object_allocations=15 array_allocations=7",
       instructions_of(1'374)},
      {"rest and spread calls", kRestAndSpreadCalls,
       "9634:51:5050:too many 3|too many 4|too many 5 | instr=23805 heap=17704 records=73 sett"
       "led=17704/73 | gc_collections=4 gc_reclaimed_bytes=901792 gc_reclaimed_allocations=758"
       "9 static_property_reads=1303 computed_property_reads=52 object_allocations=57 array_al"
       "locations=1604"},
      {"rest and spread calls under a small heap", kRestAndSpreadCalls,
       "9634:51:5050:too many 3|too many 4|too many 5 | instr=23805 heap=17704 records=73 sett"
       "led=17704/73 | gc_collections=202 gc_reclaimed_bytes=901792 gc_reclaimed_allocations=7"
       "589 static_property_reads=1303 computed_property_reads=52 object_allocations=57 array_"
       "allocations=1604",
       heap_of(60'000)},
      {"rest and spread calls at the heap limit in a rest", kRestAndSpreadCalls,
       "Limit: heap limit exceeded [376..466]\n  at nested [376..466]\n  at nested [376..466]"
       "\n  at <script> [0..1256] | instr=268 heap=13974 records=73 settled=13746/70 | gc_coll"
       "ections=68 gc_reclaimed_bytes=5925 gc_reclaimed_allocations=60 static_property_reads=1"
       "2 computed_property_reads=1 object_allocations=7 array_allocations=14",
       heap_of(14'000)},
      {"rest and spread calls at the heap limit in a spread", kRestAndSpreadCalls,
       "Limit: heap limit exceeded [86..131]\n  at count [86..131]\n  at nested [376..466]\n  "
       "at nested [376..466]\n  at nested [376..466]\n  at <script> [0..1256] | instr=8818 hea"
       "p=17967 records=92 settled=17967/92 | gc_collections=2014 gc_reclaimed_bytes=329295 gc"
       "_reclaimed_allocations=2786 static_property_reads=481 computed_property_reads=19 objec"
       "t_allocations=25 array_allocations=593",
       heap_of(18'000)},
      {"rest and spread calls at the allocation budget in a rest", kRestAndSpreadCalls,
       "Limit: allocation budget exhausted [185..275]\n  at labels [185..275]\n  at <script> ["
       "0..1256] | instr=194 heap=13709 records=70 settled=13709/70 | gc_collections=39 gc_rec"
       "laimed_bytes=4092 gc_reclaimed_allocations=41 static_property_reads=7 computed_propert"
       "y_reads=1 object_allocations=7 array_allocations=10",
       allocations_of(70)},
      {"rest and spread calls at the allocation budget in a spread", kRestAndSpreadCalls,
       "Limit: allocation budget exhausted [376..466]\n  at nested [376..466]\n  at nested [37"
       "6..466]\n  at nested [376..466]\n  at <script> [0..1256] | instr=754 heap=15242 record"
       "s=80 settled=15138/79 | gc_collections=87 gc_reclaimed_bytes=23204 gc_reclaimed_alloca"
       "tions=208 static_property_reads=39 computed_property_reads=2 object_allocations=8 arra"
       "y_allocations=48",
       allocations_of(80)},
      {"rest and spread calls at a budget in the loop", kRestAndSpreadCalls,
       "Limit: instruction budget exhausted [0..85]\n  at tail [0..85]\n  at <script> [0..1256"
       "] | instr=3002 heap=125441 records=1012 settled=16785/82 | static_property_reads=161 c"
       "omputed_property_reads=6 object_allocations=13 array_allocations=201",
       instructions_of(3'001)},
      {"rest and spread calls at a budget in a callee", kRestAndSpreadCalls,
       "Limit: instruction budget exhausted [376..466]\n  at nested [376..466]\n  at nested [3"
       "76..466]\n  at <script> [0..1256] | instr=1208 heap=55657 records=432 settled=15414/78"
       " | static_property_reads=63 computed_property_reads=3 object_allocations=9 array_alloc"
       "ations=77",
       instructions_of(1'207)},
      {"constructed builtins", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=1 gc_reclaimed"
       "_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_propert"
       "y_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40"},
      {"constructed builtins under a small heap", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=59 gc_reclaime"
       "d_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_proper"
       "ty_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40",
       heap_of(40'000)},
      {"constructed builtins at the heap limit", kConstructedBuiltins,
       "Limit: heap limit exceeded [0..1304]\n  at <script> [0..1304] | instr=491 heap=16918 r"
       "ecords=83 settled=16918/83 | gc_collections=43 gc_reclaimed_bytes=8402 gc_reclaimed_al"
       "locations=72 static_property_reads=35 object_allocations=22 array_allocations=22 map_s"
       "et_calls=3",
       heap_of(17'000)},
      {"constructed builtins at the allocation budget", kConstructedBuiltins,
       "Limit: allocation budget exhausted [0..1304]\n  at <script> [0..1304] | instr=337 heap"
       "=15820 records=80 settled=15820/80 | gc_collections=37 gc_reclaimed_bytes=4500 gc_recl"
       "aimed_allocations=39 static_property_reads=18 object_allocations=19 array_allocations="
       "15 map_set_calls=2",
       allocations_of(80)},
      {"constructed builtins under few allocations", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=54 gc_reclaime"
       "d_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_proper"
       "ty_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40",
       allocations_of(300)},
      {"constructed builtins at a budget in the loop", kConstructedBuiltins,
       "Limit: instruction budget exhausted [0..1304]\n  at <script> [0..1304] | instr=2004 he"
       "ap=72085 records=488 settled=18254/89 | static_property_reads=171 object_allocations=9"
       "3 array_allocations=75 map_set_calls=11",
       instructions_of(2'003)},
      {"calls and applies", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=3 gc_reclaim"
       "ed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_alloca"
       "tions=89 array_allocations=523"},
      {"calls and applies under a small heap", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=105 gc_recla"
       "imed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_allo"
       "cations=89 array_allocations=523",
       heap_of(40'000)},
      {"calls and applies at the heap limit", kCallsAndApplies,
       "Limit: heap limit exceeded [51..125]\n  at greet [51..125]\n  at <script> [0..1256] | "
       "instr=10551 heap=13991 records=55 settled=13991/55 | gc_collections=1881 gc_reclaimed_"
       "bytes=342264 gc_reclaimed_allocations=3315 static_property_reads=1227 object_allocatio"
       "ns=67 array_allocations=411",
       heap_of(14'000)},
      {"calls and applies at the allocation budget", kCallsAndApplies,
       "Limit: allocation budget exhausted [0..1256]\n  at <script> [0..1256] | instr=39 heap="
       "10388 records=45 settled=10388/45 | gc_collections=14 static_property_reads=1 object_a"
       "llocations=5 array_allocations=1",
       allocations_of(45)},
      {"calls and applies under few allocations", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=130 gc_recla"
       "imed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_allo"
       "cations=89 array_allocations=523",
       allocations_of(250)},
      {"calls and applies at a budget in the loop", kCallsAndApplies,
       "Limit: instruction budget exhausted [0..50]\n  at area [0..50]\n  at <script> [0..1256"
       "] | instr=2502 heap=91468 records=828 settled=11798/54 | static_property_reads=285 obj"
       "ect_allocations=19 array_allocations=95",
       instructions_of(2'501)},
      {"calls and applies at a budget in a callee", kCallsAndApplies,
       "Limit: instruction budget exhausted [140..155]\n  at <script> [140..155]\n  at <script"
       "> [0..1256] | instr=1114 heap=45913 records=388 settled=11401/53 | static_property_rea"
       "ds=125 object_allocations=11 array_allocations=42",
       instructions_of(1'113)},
      {"call form edges", kCallFormEdges,
       "-inf:29:2:a,b2929:0:v0:2:1,2 | instr=21115 heap=18170 records=52 settled=18170/52 | gc"
       "_collections=4 gc_reclaimed_bytes=1011220 gc_reclaimed_allocations=3879 static_propert"
       "y_reads=1463 object_allocations=35 array_allocations=963 queued_microtasks=5 executed_"
       "microtasks=5 peak_microtask_queue_len=4 queued_promise_reactions=1 executed_promise_re"
       "actions=1 queued_promise_combinators=4 executed_promise_combinators=4"},
      {"call form edges under a small heap", kCallFormEdges,
       "-inf:29:2:a,b2929:0:v0:2:1,2 | instr=21115 heap=18170 records=52 settled=18170/52 | gc"
       "_collections=213 gc_reclaimed_bytes=1011220 gc_reclaimed_allocations=3879 static_prope"
       "rty_reads=1463 object_allocations=35 array_allocations=963 queued_microtasks=5 execute"
       "d_microtasks=5 peak_microtask_queue_len=4 queued_promise_reactions=1 executed_promise_"
       "reactions=1 queued_promise_combinators=4 executed_promise_combinators=4",
       heap_of(30'000)},
      {"call form edges at the heap limit", kCallFormEdges,
       "Limit: heap limit exceeded [0..1268]\n  at <script> [0..1268] | instr=4337 heap=18024 "
       "records=57 settled=17749/54 | gc_collections=24 gc_reclaimed_bytes=2317 gc_reclaimed_a"
       "llocations=23 static_property_reads=209 object_allocations=5 array_allocations=8",
       heap_of(20'000)},
      {"call form edges at a budget in an apply", kCallFormEdges,
       "Limit: instruction budget exhausted [0..1268]\n  at <script> [0..1268] | instr=4442 he"
       "ap=30218 records=84 settled=17749/54 | static_property_reads=210 object_allocations=5 "
       "array_allocations=9",
       instructions_of(4'441)},
      {"call form edges at a budget in the loop", kCallFormEdges,
       "Limit: instruction budget exhausted [0..1268]\n  at <script> [0..1268] | instr=9002 he"
       "ap=51501 records=187 settled=18669/58 | gc_collections=1 gc_reclaimed_bytes=250908 gc_"
       "reclaimed_allocations=929 static_property_reads=546 object_allocations=13 array_alloca"
       "tions=265",
       instructions_of(9'001)},
      {"rest callbacks", kRestCallbacks,
       "950:fig,kiwi,pear,apple26|fig,kiwi,pear,apple24|fig,kiwi,pear,apple25:at apple23|at ap"
       "ple24 | instr=11725 heap=9527 records=32 settled=7624/25 | gc_collections=2 gc_reclaim"
       "ed_bytes=443893 gc_reclaimed_allocations=3979 static_property_reads=879 computed_prope"
       "rty_reads=925 object_allocations=50 array_allocations=704 comparator_sort_invocations="
       "25"},
      {"rest callbacks under a small heap", kRestCallbacks,
       "950:fig,kiwi,pear,apple26|fig,kiwi,pear,apple24|fig,kiwi,pear,apple25:at apple23|at ap"
       "ple24 | instr=11725 heap=9527 records=32 settled=7624/25 | gc_collections=1172 gc_recl"
       "aimed_bytes=443893 gc_reclaimed_allocations=3979 static_property_reads=879 computed_pr"
       "operty_reads=925 object_allocations=50 array_allocations=704 comparator_sort_invocatio"
       "ns=25",
       heap_of(12'000)},
      {"rest callbacks at the heap limit", kRestCallbacks,
       "Limit: heap limit exceeded [0..670]\n  at <script> [0..670] | instr=11146 heap=11487 r"
       "ecords=50 settled=10050/37 | gc_collections=1693 gc_reclaimed_bytes=421111 gc_reclaime"
       "d_allocations=3779 static_property_reads=836 computed_property_reads=883 object_alloca"
       "tions=47 array_allocations=671 comparator_sort_invocations=24",
       heap_of(11'500)},
      {"rest callbacks at the allocation budget", kRestCallbacks,
       "Limit: allocation budget exhausted [0..670]\n  at <script> [0..670] | instr=293 heap=9"
       "973 records=45 settled=9017/37 | gc_collections=61 gc_reclaimed_bytes=10144 gc_reclaim"
       "ed_allocations=92 static_property_reads=29 computed_property_reads=28 object_allocatio"
       "ns=1 array_allocations=21 comparator_sort_invocations=1",
       allocations_of(45)},
      {"rest callbacks at a budget in the loop", kRestCallbacks,
       "Limit: instruction budget exhausted [0..670]\n  at <script> [0..670] | instr=2223 heap"
       "=92774 records=788 settled=9255/37 | static_property_reads=169 computed_property_reads"
       "=179 object_allocations=9 array_allocations=135 comparator_sort_invocations=5",
       instructions_of(2'222)},
      {"deep call forms", kDeepCallForms,
       "174 | instr=4961 heap=9838 records=40 settled=9838/40 | gc_collections=1 gc_reclaimed_"
       "bytes=151609 gc_reclaimed_allocations=1486 static_property_reads=166 object_allocation"
       "s=4 array_allocations=328"},
      {"deep call forms at the depth limit", kDeepCallForms,
       "Limit: call depth limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply ["
       "242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321"
       "]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at "
       "viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply"
       " [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at <script> [0..459"
       "] | instr=2558 heap=87441 records=804 settled=15109/99 | static_property_reads=91 obje"
       "ct_allocations=4 array_allocations=166",
       calls_of_depth(15)},
      {"deep call forms at a deeper limit", kDeepCallForms,
       "Limit: call depth limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply ["
       "242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321"
       "]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at "
       "viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply"
       " [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..3"
       "21]\n  at <script> [0..459] | instr=3847 heap=127138 records=1193 settled=15466/103 | "
       "static_property_reads=135 object_allocations=4 array_allocations=252",
       calls_of_depth(16)},
      {"deep call forms at the heap limit in an apply", kDeepCallForms,
       "Limit: heap limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply [242..3"
       "21]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  a"
       "t viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApp"
       "ly [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at <script> [0..4"
       "59] | instr=204 heap=13957 records=86 settled=13957/86 | gc_collections=24 gc_reclaime"
       "d_bytes=1360 gc_reclaimed_allocations=10 static_property_reads=10 object_allocations=4"
       " array_allocations=10",
       heap_of(14'000)},
      {"deep call forms at the heap limit in a rest", kDeepCallForms,
       "Limit: heap limit exceeded [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at v"
       "iaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at"
       " viaRest [0..93]\n  at viaRest [0..93]\n  at <script> [0..459] | instr=981 heap=15951 "
       "records=100 settled=15951/100 | gc_collections=71 gc_reclaimed_bytes=22187 gc_reclaime"
       "d_allocations=225 static_property_reads=32 object_allocations=4 array_allocations=60",
       heap_of(16'000)},
      {"deep call forms at the allocation budget", kDeepCallForms,
       "Limit: allocation budget exhausted [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]"
       "\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..9"
       "3]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0."
       ".93]\n  at viaRest [0..93]\n  at <script> [0..459] | instr=1055 heap=17982 records=120"
       " settled=17982/120 | gc_collections=37 gc_reclaimed_bytes=23507 gc_reclaimed_allocatio"
       "ns=234 static_property_reads=34 object_allocations=4 array_allocations=68",
       allocations_of(120)},
      {"deep call forms at a budget", kDeepCallForms,
       "Limit: instruction budget exhausted [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93"
       "]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0.."
       "93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at <script> ["
       "0..459] | instr=1000 heap=39247 records=335 settled=16620/107 | static_property_reads="
       "32 object_allocations=4 array_allocations=62",
       instructions_of(999)},
      {"callbacks of the array builtins", kBuiltinCallbacks,
       "222272 14 0:0|8:20|16:40|cmp 5013 | instr=52822 heap=30193 records=97 settled=30193/97 | "
       "gc_collections=12 gc_reclaimed_bytes=2258826 gc_reclaimed_allocations=24417 "
       "static_property_reads=3779 computed_property_reads=24 object_allocations=307 "
       "array_allocations=32 comparator_sort_invocations=20"},
      {"callbacks of the array builtins, at a budget", kBuiltinCallbacks,
       "Limit: instruction budget exhausted [0..1033]\n  at <script> [0..1033] | instr=4001 "
       "heap=137189 records=1278 settled=30278/104 | static_property_reads=122 "
       "object_allocations=61 array_allocations=4 comparator_sort_invocations=1",
       instructions_of(4'000)},
      {"callbacks of the array builtins, at a budget in a comparator", kBuiltinCallbacks,
       "Limit: instruction budget exhausted [0..1033]\n  at <script> [0..1033] | instr=1235 "
       "heap=26328 records=117 settled=22584/78 | static_property_reads=79 object_allocations=40 "
       "array_allocations=2",
       instructions_of(1'234)},
      {"callbacks of the array builtins, at the heap limit", kBuiltinCallbacks,
       "Limit: heap limit exceeded [0..1033]\n  at <script> [0..1033] | instr=1899 heap=29954 "
       "records=100 settled=29954/100 | gc_collections=56 gc_reclaimed_bytes=5937 "
       "gc_reclaimed_allocations=62 static_property_reads=120 object_allocations=61 "
       "array_allocations=3",
       heap_of(30'000)},
      {"callbacks of the array builtins, at the allocation budget", kBuiltinCallbacks,
       "Limit: allocation budget exhausted [0..1033]\n  at <script> [0..1033] | instr=1899 "
       "heap=29954 records=100 settled=29954/100 | gc_collections=65 gc_reclaimed_bytes=5937 "
       "gc_reclaimed_allocations=62 static_property_reads=120 object_allocations=61 "
       "array_allocations=3",
       allocations_of(100)},
      {"callbacks of the array builtins, at the depth limit", kBuiltinCallbacks,
       "Limit: call depth limit exceeded [0..1033]\n  at <script> [0..1033] | instr=13794 "
       "heap=213648 records=1928 settled=35686/108 | gc_collections=2 gc_reclaimed_bytes=357469 "
       "gc_reclaimed_allocations=4011 static_property_reads=1031 computed_property_reads=6 "
       "object_allocations=122 array_allocations=10 comparator_sort_invocations=5",
       calls_of_depth(2)},
  };
  // The reference stays valid because the table is static. When adding a row, note what the limits
  // count. An allocation budget bounds the records alive, not those ever made: the calls under the
  // trigger finish at a budget of 700 although 15618 records are reclaimed on the way. Call depth
  // includes the script itself: viaApply(12 + i) makes 13 + i nested calls, so it needs a depth of
  // 14 + i; a limit of 15 therefore stops the third pass, with 14 viaApply frames above the
  // script, and 16 stops the fourth.
  return cases;
}

// The recorded values follow from the scripts, so a new value means changed behaviour, while new
// counts can come from a change in what a step costs. For the deep call forms, viaApply, viaCall
// and viaSpread each add 12 + 13 + 14 + 15 = 54, and viaRest adds its 3 rest elements in each of 4
// passes: 162 + 12 = 174. A callback run by a builtin is missing from the frames: at depth two the
// array builtins stop where the forEach callback calls tag, with the script and the callback
// already on the stack, yet the trace lists the script alone.
TEST(FigureGuardCalls, FiguresStayAsRecorded) { expect_recorded_figures(calls_cases()); }

// A value the collector fails to see as live does harm just when a collection falls in the short
// span where nothing else holds it, so the rows have to bear collections at many different steps.
// The table already shows how far the number can move without touching the outcome: the nested
// calls collect once with no limit given and 52 times under a heap of 9900 bytes, and the leading
// declarations 3 times and 2834 times under 17000, with the same values and instruction counts.
TEST(FigureGuardCalls, CollectingAtEveryAllocationKeepsTheFigures) {
  // Takes the same table, so a row added for the recorded figures is run here too. Where a script
  // finishes under several limits, its rows differ in gc_collections alone; reclaimed bytes and
  // records agree as well. Rows stopped part way differ more, since garbage not yet collected
  // still counts in heap and records: the entry declarations stopped at 138 instructions hold
  // 14792 bytes in 91 records but settle at 13102 in 72, and the gap of 1690 bytes and 19 records
  // is just what the row at the heap limit reports as reclaimed.
  expect_figures_kept_when_collecting(calls_cases());
}

}  // namespace
}  // namespace quindle::vm::testing
