// Figure guard rows for plain language rows (arithmetic, recursion, objects, closures in loops),
// blocks and their declarations, fused runs, switches, finally blocks and handlers, throws out
// of blocks.
#include "figure_guard.hpp"

namespace quindle::vm::testing {
namespace {

// Returns through finally blocks from script calls, nested finally blocks, a builtin's
// callback and async calls, with throws caught in the same function.
constexpr const char* kReturnsThroughFinally =
    "let log = '';\n"
    "function plain(i) { try { if (i % 4 === 0) throw i; return 'p' + i; } catch (e) {\n"
    "  return 'c' + e; } finally { log = log + i; } }\n"
    "function nested(i) { try { try { return i; } finally { log = log + 'n'; } }\n"
    "  finally { if (i % 3 === 0) return -i; } }\n"
    "function mapped(xs) { return xs.map(x => { try { return x + 1; } finally { log = log + 'm'; "
    "} }); }\n"
    "async function later(i) { try { await null; return i * 2; } finally { log = log + 'a'; } }\n"
    "async function main() { let s = 0; for (let i = 0; i < 30; i++) {\n"
    "  s = s + await later(i) + nested(i); log = log + plain(i); }\n"
    "  return s + ':' + mapped([1, 2, 3]).join(); }\n"
    "main().then(v => log.length + ':' + v + ':' + log.slice(-20))";

// Throws through finally blocks taken by a catch or a running finally block of the same
// function, and one leaving it.
constexpr const char* kThrowsThroughFinally =
    "let log = '';\n"
    "function caught(i) { try { try { if (i % 2) throw 'o' + i; log = log + 'e'; }\n"
    "  finally { log = log + 'f'; } } catch (e) { return e.length; } return 0; }\n"
    "function replaced(i) { try { return i; } finally { try { throw 'r'; } finally { log = log + "
    "'x'; } } }\n"
    "let n = 0;\n"
    "for (let i = 0; i < 200; i++) { n = n + caught(i); try { replaced(i); } catch (e) {\n"
    "  n = n + e.length; } if (log.length > 300) log = ''; }\n"
    "n + ':' + log.length";

// Handlers and finally blocks inside blocks nested past the kept levels: throws, returns and
// finally completions leave blocks to targets taken from the frame.
const char* const kDeepHandlers =
    "let total = 0;\n"
    "const outer = 5;\n"
    "for (let a = 0; a < 40; a++) {\n"
    "const b1 = a + 1;\n"
    "{\n"
    "let b2 = b1 * 2;\n"
    "{\n"
    "let b3 = b2 + outer;\n"
    "{\n"
    "let b4 = b3 - 1;\n"
    "{\n"
    "let b5 = b4 + a;\n"
    "{\n"
    "let b6 = b5 % 7;\n"
    "{\n"
    "let b7 = b6 + b1;\n"
    "{\n"
    "let b8 = b7 * 3;\n"
    "{\n"
    "let b9 = b8 + b2;\n"
    "{\n"
    "let b10 = b9 - b3;\n"
    "for (let k = 0; k < 5; k++) {\n"
    "try {\n"
    "if ((k + a) % 3 === 0) throw k + b10;\n"
    "total = total + b10 + outer + b1 + k;\n"
    "} catch (e) {\n"
    "total = total - e;\n"
    "} finally {\n"
    "total = total + 1;\n"
    "b2 = b2 + 1;\n"
    "}\n"
    "}\n"
    "total = total + b10 + b9 + b8 + b7 + b6 + b5 + b4 + b3 + b2 + b1;\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "function f(n) {\n"
    "let s = 0;\n"
    "for (let i = 0; i < n; i++) {\n"
    "try {\n"
    "if (i === 3) return s + i;\n"
    "s = s + i;\n"
    "} finally {\n"
    "s = s * 2;\n"
    "}\n"
    "}\n"
    "return s;\n"
    "}\n"
    "total + f(10) + f(2)\n";

// Block declarations whose values own counted bytes (strings) or take the binding's name
// (closures), some of them kept.
constexpr const char* kBlockDeclarations =
    "const keep = []; let t = 0;\n"
    "for (let i = 0; i < 120; i++) {\n"
    "  const label = 'item-' + i; let f = () => label.length;\n"
    "  { const g = f; t = t + g(); }\n"
    "  if (i % 8 === 0) keep.push(f);\n"
    "}\n"
    "t + keep.length + keep[1].name";

// Fused runs with the instructions after them (a second operator, a branch, a store, a jump);
// the loop body is 86 instructions from the 443rd on (its sixth iteration), and the budgets of
// the rows below stop inside each of its fused runs.
constexpr const char* kFusedTails =
    "let s = 0; let u = 1; let t = 'a';\n"
    "for (let i = 0; i < 500; i++) {\n"
    "  s = s + i * 2;\n"
    "  u = u * 3 % 101;\n"
    "  if (i % 4 < 2) s = s - u; else t = t + i;\n"
    "  let w = i; while (w > i - 3) w--;\n"
    "}\n"
    "s + ':' + u + ':' + t.length";

// Calls and returns that switch among three functions, and a builtin calling one of them back.
constexpr const char* kSwitchingCalls =
    "function leaf(x) { return x * 2; }\n"
    "function mid(x) { return leaf(x) + leaf(x + 1); }\n"
    "function top(x) { return mid(x) + leaf(x) + [x, x + 1].map(leaf).length; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 60; i++) t = t + top(i) + mid(i);\n"
    "t";

// Slot reads and writes from blocks nested deeper than the levels a dispatch loop keeps, with
// blocks entered and left on every iteration.
constexpr const char* kDeepBlocks =
    "let total = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  let a = i;\n"
    "  { let b = a + 1; { let c = b + 1; { let d = c + 1; { let e = d + 1; { let f = e + 1;\n"
    "  { let g = f + 1; { let h = g + 1; { let k = h + 1;\n"
    "  { let m = k + i + total % 7; total = total + m + a; }\n"
    "  } } } } } } } }\n"
    "}\n"
    "total";

// Operand stacks: a call chain deeper than the stacks kept for reuse, a literal that grows its
// frame's stack past what is kept, values left on a stack across awaits, and callbacks whose
// builtins hold temporary roots on the caller's stack.
constexpr const char* kDeepOperandStacks =
    "function down(n) { if (n === 0) return 0; return 1 + down(n - 1); }\n"
    "function wide(a, b, c) { return [a, b, c, a + b, [c, [a, [b]]], 1, 2, 3, 4, 5, 6, 7, 8]; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 5; i++) { t = t + down(150 + i) + wide(i, 2, 3)[4][1][1][0]; }\n"
    "t";

// Blocks left by a throw to an outer handler, by continue and by break, with slots read after
// each.
constexpr const char* kBlocksLeftEarly =
    "let s = 0;\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  let x = i;\n"
    "  try {\n"
    "    { let y = x * 2; { let z = y + 1; if (z % 5 === 0) throw z; s = s + z; } }\n"
    "  } catch (e) { let w = e + x; s = s - w; }\n"
    "  { let q = s % 3; if (q === 1) continue; { let r = q + x; if (r > 50) break; s = s + r; } "
    "}\n"
    "}\n"
    "s";

// Throws, breaks, continues and finally completions out of nested blocks, caught in the loop that
// holds them and in a called function: the running environment after each is one the loop's
// chain held further up, or (where a general step started the chain inside a block) one it
// never held, and the bindings are read right after.
constexpr const char* kThrowsOutOfBlocks =
    "let log = 0;\n"
    "const shared = 7;\n"
    "function thrower(n) { { let t = n + shared; { const u = t * 2; if (n % 2) throw u; "
    "return u; } } }\n"
    "for (let i = 0; i < 24; i++) {\n"
    "  const outer = i * 3;\n"
    "  try { let a = i + 1; { let b = a * 2; { const c = b + outer; if (i % 3 === 0) throw c;\n"
    "    log = log + c; } log = log + b; } } catch (e) { log = log + e + outer + shared; }\n"
    "  for (let j = 0; j < 4; j++) {\n"
    "    const jj = j + i;\n"
    "    try { { let d = jj * 2; if (j === 2) continue; if (j === 3) break; log = log + d; } }\n"
    "    finally { log = log + jj + outer; }\n"
    "  }\n"
    "  try { log = log + thrower(i); } catch (e) { const caught = e + i; log = log + caught; }\n"
    "}\n"
    "log";

// Blocks that open with several declarations, in loop bodies and nested: numbers, texts,
// records, closures and hoisted names initialized after their declarations, a name that shadows
// one of the block around it, and the limits landing among the declarations.
constexpr const char* kDeclarationRuns =
    "const keys = ['alpha', 'beta', 'gamma', 'delta'];\n"
    "let s = 0;\n"
    "let out = '';\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  let a = i;\n"
    "  const b = a + 1;\n"
    "  const k = keys[i % 4];\n"
    "  const r = { x: a, y: b };\n"
    "  const f = () => r.x + b;\n"
    "  {\n"
    "    let a = k.length;\n"
    "    const c = a * 2;\n"
    "    let d;\n"
    "    s += a + c + f() + (d === undefined ? 1 : 0);\n"
    "  }\n"
    "  if (i % 9 === 0) out += k[0];\n"
    "  if (i % 2 === 0) kept.push(f);\n"
    "}\n"
    "for (const v of keys) { let w = v.length; const z = w + 1; s += z; }\n"
    "let j = 0;\n"
    "while (j < 30) { let p = j; let q = p + 1; let t = q * 2; const u = t - p; s += u; j++; }\n"
    "s + ':' + out + kept.length";

// for-of over arrays changed while iterated (grown, shrunk, holes made), Maps and Sets with
// deletes and additions during the loop, records destructured, and break, continue and throw
// out of the loop; run plainly and with the limits landing inside the loops.
constexpr const char* kForOfChanging =
    "const a = []; for (let i = 0; i < 120; i++) a.push(i % 5 ? i : 'x' + i);\n"
    "a[150] = 7; let s = 0;\n"
    "for (const v of a) { if (v === 40) a.length = 100; if (v === 10) a[130] = 'late';\n"
    "  s += typeof v === 'number' ? v : (v === undefined ? 1 : v.length); }\n"
    "const m = new Map(); for (let i = 0; i < 60; i++) m.set('k' + i, i);\n"
    "for (const [k, v] of m) { if (v % 4 === 0) m.delete('k' + (v + 1)); if (v === 30) "
    "m.set('new', 100); s += v + k.length; }\n"
    "const st = new Set(a.slice(0, 50));\n"
    "for (const v of st) { if (v === 20) { st.delete(21); st.add('added'); } if (v === 44) "
    "continue; if (v === 48) break; s += typeof v === 'number' ? v : 2; }\n"
    "const recs = []; for (let i = 0; i < 80; i++) recs.push({a: i, b: 'b' + i, c: [i]});\n"
    "for (const {a: x, b, c: [y]} of recs) { if (x % 9 === 0) continue; s += x + b.length + y; }\n"
    "for (const v of m.values()) { if (v > 50) break; s += v; }\n"
    "for (const k of m.keys()) s += k.length;\n"
    "let caught = 0;\n"
    "for (let r = 0; r < 30; r++) { try { for (const v of a) { if (v === r) throw 'at' + v; } } "
    "catch (e) { caught += e.length; } }\n"
    "s + ':' + caught";

// Gives both tests below the same table. A row is a name, a script, the recorded text and, where
// one is set, a limit; rows without the last field run with whatever FigureCase defaults to. The
// recorded text starts with the script's final value, or with a "Runtime:" or "Limit:" message and
// its traceback, followed by instr, heap, records and settled (bytes/records), then the named
// counters. A row with no counters to list still ends in " |", so that trailing bar belongs to the
// text. A promise as the final value shows what it resolved to: the row ending in main() records
// 127, which is 120 from outer(8) plus 7 from inner(3).
const std::vector<FigureCase>& language_cases() {
  // Built once, on the first call, and const from then on, so neither test can change rows the
  // other reads. Neighbouring string literals join, which is why a text may break in the middle of
  // a counter name; a comma lost between script and recorded text would join those two as well.
  // Ranges are half-open offsets into the script: in "thrown value" the throw statement starts
  // after 15 characters and is 14 long, giving [15..29], while f covers [0..31] and the whole
  // script [0..35]. Even a changed space in a script therefore moves the ranges recorded for it.
  static const std::vector<FigureCase> cases = {
      {"arithmetic loop",
       "let s = 0; for (let i = 0; i < 2000; i++) { s = (s + i * 3) % 1000003; } s",
       "996985 | instr=42015 heap=7885 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=192177 gc_reclaimed_allocations=2002"},
      {"calls with parameters",
       "function add(a, b, c) { return a + b + (c === undefined ? 0 : c); }\n"
       "let t = 0; for (let i = 0; i < 300; i++) { t = add(t, i) + add(1, 2, 3); } t",
       "46650 | instr=19521 heap=8358 records=31 settled=8358/31 | gc_collections=3 "
       "gc_reclaimed_bytes=455577 gc_reclaimed_allocations=5102 object_allocations=1"},
      {"default, rest and destructured parameters",
       "function f(a, b = a * 2, ...rest) { return a + b + rest.length; }\n"
       "function g({x, y = 1}, [p, q]) { return x + y + p + q; }\n"
       "let t = 0; for (let i = 0; i < 100; i++) { t += f(i) + f(i, 1, 2, 3) + g({x: i}, [1, 2]); "
       "} t",
       "25450 | instr=12227 heap=8819 records=34 settled=8819/34 | gc_collections=2 "
       "gc_reclaimed_bytes=341177 gc_reclaimed_allocations=3402 static_property_reads=400 "
       "object_allocations=102 array_allocations=300"},
      {"recursion", "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(15)",
       "610 | instr=30587 heap=8277 records=30 settled=8277/30 | gc_collections=4 "
       "gc_reclaimed_bytes=704361 gc_reclaimed_allocations=7892 object_allocations=1"},
      {"closures and captured loop bindings",
       "const fs = []; for (let i = 0; i < 50; i++) { fs.push(() => i * 2); }\n"
       "function counter() { let n = 0; return () => ++n; }\n"
       "const c = counter(); for (let i = 0; i < 100; i++) c();\n"
       "fs.reduce((a, f) => a + f(), 0) + c()",
       "5101 | instr=3500 heap=23555 records=139 settled=23555/139 | gc_collections=1 "
       "gc_reclaimed_bytes=54217 gc_reclaimed_allocations=605 static_property_reads=51 "
       "object_allocations=1 array_allocations=1"},
      {"block scopes and shadowing",
       "let x = 1; let y = 0; { let x = 2; { const x = 3; y = x; } y += x; } x + y",
       "6 | instr=26 heap=7966 records=29 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=354 gc_reclaimed_allocations=4"},
      {"object properties",
       "const pts = []; for (let i = 0; i < 200; i++) pts.push({x: i, y: i * 2, tag: 'p' + i});\n"
       "let s = 0; for (const p of pts) { s += p.x + p['y']; p.z = p.x; } s + pts[7].tag",
       "59700p7 | instr=8834 heap=94762 records=230 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=55008 gc_reclaimed_allocations=605 static_property_reads=601 "
       "computed_property_reads=201 object_allocations=200 array_allocations=1"},
      {"large array under collection",
       "const a = []; for (let i = 0; i < 3000; i++) a.push(i);\n"
       "const objs = []; for (let i = 0; i < 500; i++) objs.push({v: i});\n"
       "let s = 0; for (let i = 0; i < a.length; i++) s += a[i]; s + objs[499].v",
       "4498999 | instr=98046 heap=232758 records=532 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=531 gc_reclaimed_allocations=6 static_property_reads=6502 "
       "computed_property_reads=3001 object_allocations=500 array_allocations=2"},
      {"string building",
       "let s = ''; for (let i = 0; i < 2000; i++) { s += 'abcdefghijklmnopqrstuvwxyz'[i % 26]; }\n"
       "let t = 'x'; for (let i = 0; i < 50; i++) t = t + i + ',';\n"
       "s.length + ':' + s.slice(0, 30) + ':' + t.length + t.slice(-12)",
       "2000:abcdefghijklmnopqrstuvwxyzabcd:14146,47,48,49, | instr=42894 heap=10107 records=29 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=192354 gc_reclaimed_allocations=2004 "
       "static_property_reads=4 computed_property_reads=2000"},
      {"try, catch and finally",
       "let log = []; function f(i) { try { if (i % 3 == 0) throw new Error('e' + i); return i; }\n"
       " catch (e) { log.push(e.message); return -1; } finally { log.push('f'); } }\n"
       "let s = 0; for (let i = 0; i < 30; i++) s += f(i); s + ' ' + log.length + ' ' + log[0]",
       "290 40 e0 | instr=1474 heap=9875 records=33 settled=9875/33 | gc_collections=1 "
       "gc_reclaimed_bytes=22413 gc_reclaimed_allocations=222 static_property_reads=51 "
       "computed_property_reads=1 object_allocations=11 array_allocations=1"},
      {"uncaught error with traceback",
       "function inner(o) { return o.missing.deeper; }\nfunction outer() { return inner({}); "
       "}\nouter()",
       "Runtime: TypeError: cannot read properties of nullish value [0..93]\n  at inner [0..46]\n  "
       "at outer [47..85]\n  at <script> [0..93] | instr=22 heap=9815 records=41 settled=8762/33 | "
       "static_property_reads=2 object_allocations=4"},
      {"thrown value", "function f() { throw 'plain'; }\nf()",
       "Runtime: plain [15..29]\n  at f [0..31]\n  at <script> [0..35] | instr=10 heap=8451 "
       "records=32 settled=8271/30 | object_allocations=1"},
      {"destructuring and spread",
       "const {a, b: [c, d = 4], ...rest} = {a: 1, b: [2], e: 5, f: 6};\n"
       "const arr = [...[1, 2, 3], ...'ab'];\n"
       "a + c + d + Object.keys(rest).join() + arr.join('|')",
       "7e,f1|2|3|a|b | instr=80 heap=9609 records=39 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=452 gc_reclaimed_allocations=4 static_property_reads=5 "
       "object_allocations=2 array_allocations=4"},
      {"maps and sets",
       "const m = new Map(); const s = new Set();\n"
       "for (let i = 0; i < 200; i++) { m.set('k' + (i % 50), i); s.add(i % 7); }\n"
       "let t = 0; for (let i = 0; i < 50; i++) t += m.get('k' + i); t + ' ' + s.size + ' ' + "
       "s.has(3)",
       "8725 7 true | instr=6593 heap=13991 records=32 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=19554 gc_reclaimed_allocations=204 static_property_reads=452 "
       "map_get_calls=50 map_set_calls=200 set_add_calls=200 set_has_calls=1"},
      {"array builtins",
       "const a = []; for (let i = 0; i < 300; i++) a.push((i * 7919) % 1000);\n"
       "a.sort((x, y) => x - y); a.map(x => x * 2).filter(x => x % 3 == 0).slice(0, 5).join()",
       "0,6,12,18,24 | instr=37713 heap=17589 records=29 settled=7624/25 | gc_collections=9 "
       "gc_reclaimed_bytes=1504015 gc_reclaimed_allocations=16742 static_property_reads=305 "
       "array_allocations=4 comparator_sort_invocations=1"},
      {"async functions and promises",
       "async function f(x) { await null; return x * 2; }\n"
       "async function main() { let s = 0; for (let i = 0; i < 20; i++) s += await f(i); return s; "
       "}\n"
       "let out; main().then(v => { out = v; }); Promise.all([f(1), f(2)]).then(v => out += "
       "v.length); 0",
       "0 | instr=647 heap=8830 records=34 settled=8830/34 | gc_collections=1 "
       "gc_reclaimed_bytes=18918 gc_reclaimed_allocations=154 static_property_reads=4 "
       "object_allocations=2 array_allocations=2 queued_microtasks=46 executed_microtasks=46 "
       "peak_microtask_queue_len=3 queued_resume_async_microtasks=42 "
       "executed_resume_async_microtasks=42 queued_promise_reactions=2 "
       "executed_promise_reactions=2 queued_promise_combinators=2 executed_promise_combinators=2"},
      {"iteration over collections",
       "const m = new Map([['a', 1], ['b', 2]]); let s = 0;\n"
       "for (const [k, v] of m) s += v + k.length; for (const c of 'hello') s += c.length;\n"
       "for (const i in {p: 1, q: 2}) s += i.length; const [p, q] = [...m.keys()]; s + p + q",
       "12ab | instr=214 heap=8654 records=34 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=4046 gc_reclaimed_allocations=40 static_property_reads=11 "
       "object_allocations=1 array_allocations=7"},
      {"methods and this",
       "function make(x) { return {x, get() { return this.x; }, bump() { this.x++; return this; "
       "}}; }\n"
       "const ps = []; for (let i = 0; i < 100; i++) ps.push(make(i).bump());\n"
       "ps[99].get() + ps.length",
       "200 | instr=4229 heap=148066 records=932 settled=148066/932 | gc_collections=1 "
       "gc_reclaimed_bytes=38757 gc_reclaimed_allocations=404 static_property_reads=303 "
       "computed_property_reads=1 object_allocations=301 array_allocations=1"},
      {"heap limit reached",
       "const a = []; for (let i = 0; i < 100000; i++) a.push({i, s: 'xxxxxxxx' + i}); a.length",
       "Limit: heap limit exceeded [0..87]\n  at <script> [0..87] | instr=11228 heap=199806 "
       "records=621 settled=199806/621 | gc_collections=180 static_property_reads=591 "
       "object_allocations=591 array_allocations=1",
       small_heap()},
      {"allocation budget reached",
       "const a = []; for (let i = 0; i < 1000; i++) a.push([i]); a.length",
       "Limit: allocation budget exhausted [0..66]\n  at <script> [0..66] | instr=4319 heap=53358 "
       "records=300 settled=53358/300 | gc_collections=86 static_property_reads=270 "
       "array_allocations=271",
       few_allocations()},
      {"instruction budget reached", "let i = 0; while (true) { i++; }",
       "Limit: instruction budget exhausted [0..32]\n  at <script> [0..32] | instr=5001 heap=51469 "
       "records=482 settled=7885/28 |",
       few_instructions()},
      {"call depth reached", "function down(n) { return down(n + 1); } down(0)",
       "Limit: call depth limit exceeded [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n "
       " at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n "
       " at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at <script> "
       "[0..48] | instr=321 heap=22299 records=187 settled=22203/186 | object_allocations=1",
       shallow_calls()},
      {"calls through methods, arrows, call and apply",
       "const o = {k: 3, m(a, b) { return this.k + a + (b === undefined ? 10 : b); }};\n"
       "const inc = (x) => x + 1; function g(f, ...more) { return f.name.length + more.length; }\n"
       "let t = 0; for (let i = 0; i < 40; i++) { t += o.m(i, 1) + inc(i) + o.m.call({k: 1}, 2) "
       "+ o.m.apply(o, [4, 5]) + g(() => 1) + g(function named() {}, 1, 2); } t",
       "3040 | instr=5229 heap=9290 records=37 settled=9290/37 | gc_collections=1 "
       "gc_reclaimed_bytes=171577 gc_reclaimed_allocations=1682 static_property_reads=560 "
       "object_allocations=83 array_allocations=120"},
      {"heap limit reached while calls bind their parameters",
       "function grow(s, n) { const t = s + 'ab'; return n > 500 ? t.length : grow(t, n + 1); }\n"
       "grow('', 0)",
       "Limit: heap limit exceeded [0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at grow "
       "[0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at <script> [0..99] "
       "| instr=127 heap=11979 records=71 settled=11979/71 | gc_collections=20 "
       "object_allocations=1",
       tight_heap()},
      {"allocation budget reached while calls bind their parameters",
       "function deep(a, b, c) { return a > 100 ? b : deep(a + 1, [b], c); } deep(0, 1, 2)",
       "Limit: allocation budget exhausted [0..68]\n  at deep [0..68]\n  at deep [0..68]\n  at "
       "deep [0..68]\n  at <script> [0..82] | instr=77 heap=11097 records=60 settled=10685/56 | "
       "gc_collections=9 object_allocations=1 array_allocations=3",
       tight_allocations()},
      // An arrow made inside a block of a method captures the method's receiver; string
      // arguments grow their cells; the limit fires in the method's call.
      {"receivers captured through blocks, string arguments, at the heap limit",
       "const o = { k: 2, make(p) { { let b = p; return () => this.k + b; } } };\n"
       "function plain(s, t) { return s + t; }\n"
       "let r = 0;\n"
       "for (let i = 0; i < 60; i++) { r = r + o.make(i)() + plain('ab', 'cd' + i).length; }\n"
       "r",
       "Limit: heap limit exceeded [18..69]\n  at make [18..69]\n  at <script> [0..209] | "
       "instr=36 heap=9869 records=44 settled=9869/44 | gc_collections=15 "
       "static_property_reads=1 object_allocations=3",
       heap_of(10000)},
      {"receivers captured through blocks, string arguments",
       "const o = { k: 2, make(p) { { let b = p; return () => this.k + b; } } };\n"
       "function plain(s, t) { return s + t; }\n"
       "let r = 0;\n"
       "for (let i = 0; i < 60; i++) { r = r + o.make(i)() + plain('ab', 'cd' + i).length; }\n"
       "r",
       "2240 | instr=3086 heap=9062 records=35 settled=9062/35 | gc_collections=1 "
       "gc_reclaimed_bytes=91117 gc_reclaimed_allocations=962 static_property_reads=180 "
       "object_allocations=3"},
      // Calls made from inside blocks, and returns into them: the callee's frame and the caller's
      // block environments are taken up again after every call and return.
      {"calls from and returns into blocks",
       "function twice(x) { { let y = x; return y + y; } }\n"
       "function sum(a) { let t = 0; for (let i = 0; i < 20; i++) {\n"
       "  { let k = i; t = t + twice(k); } t = t + a; } return t; }\n"
       "let r = 0; for (let j = 0; j < 10; j++) { { let q = j; r = r + sum(q); } } r",
       "4700 | instr=8247 heap=8837 records=34 settled=8837/34 | gc_collections=1 "
       "gc_reclaimed_bytes=170457 gc_reclaimed_allocations=1902 object_allocations=2"},
      // A heap limit reached inside the calls, and the smallest allocation budget that holds
      // every declaration and one less: the limit fires at the same allocation as before.
      {"declarations at the heap limit",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "Limit: heap limit exceeded [0..71]\n  at f [0..71]\n  at <script> [0..161] | instr=40 "
       "heap=9368 records=42 settled=9368/42 | gc_collections=18 gc_reclaimed_bytes=357 "
       "gc_reclaimed_allocations=4 object_allocations=1",
       heap_of(9400)},
      {"declarations at the allocation budget",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "Limit: allocation budget exhausted [0..71]\n  at f [0..71]\n  at <script> [0..161] | "
       "instr=49 heap=9578 records=44 settled=9578/44 | gc_collections=12 gc_reclaimed_bytes=357 "
       "gc_reclaimed_allocations=4 object_allocations=1",
       allocations_of(44)},
      {"declarations within the allocation budget",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "930 | instr=1641 heap=8352 records=31 settled=8352/31 | gc_collections=390 "
       "gc_reclaimed_bytes=44787 gc_reclaimed_allocations=482 object_allocations=1",
       allocations_of(45)},
      {"type errors",
       "const o = null; let r = []; try { o.x; } catch (e) { r.push(e.message); }\n"
       "try { undefined(); } catch (e) { r.push(e.message); }\n"
       "try { notDefined; } catch (e) { r.push(e.message); }\n"
       "try { const k = 1; k = 2; } catch (e) { r.push(e.message); } r.join(' / ')",
       "cannot read properties of nullish value / value is not callable / `notDefined` is not "
       "defined / assignment to constant variable `k` | instr=75 heap=8320 records=30 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=2917 gc_reclaimed_allocations=21 "
       "static_property_reads=10 object_allocations=4 array_allocations=1"},
      {"plain property reads and writes at one site",
       "const objs = [{a: 1, b: 2}, {b: 3, a: 4}, {c: 5}, {a: 'long text', b: null}];\n"
       "let s = '';\n"
       "for (let r = 0; r < 3; r++) {\n"
       "  for (const o of objs) { s += o.a + ':' + o.b + ';'; o.a = r; o.b = 'v' + r; o.f = () => "
       "1; }\n"
       "}\n"
       "s + objs[2].a + objs[0].f.name + (objs[1].constructor === Object)",
       "1:2;4:3;undefined:undefined;long text:null;0:v0;0:v0;0:v0;0:v0;1:v1;1:v1;1:v1;1:v1;2ftrue "
       "| instr=503 heap=11945 records=56 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=4126 gc_reclaimed_allocations=40 static_property_reads=28 "
       "computed_property_reads=3 object_allocations=4 array_allocations=1"},
      {"shaped object reads at monomorphic and polymorphic sites",
       "const shapes = ['\"x\":1,\"y\":2', '\"y\":5,\"x\":6', '\"x\":7,\"y\":8,\"z\":9', "
       "'\"w\":0',\n"
       "  '\"v\":\"s\",\"x\":\"t\"'];\n"
       "const all = JSON.parse('[' + shapes.concat(shapes).map((t) => '{' + t + '}').join(',') + "
       "']');\n"
       "const two = "
       "JSON.parse('[{\"x\":1,\"y\":2},{\"x\":3,\"y\":4},{\"y\":1,\"x\":2},{\"y\":3,\"x\":4}]');\n"
       "const mono = JSON.parse('[{\"k\":1,\"m\":\"text\"},{\"k\":2,\"m\":\"more\"}]');\n"
       "let s = 0; let u = 0;\n"
       "for (let r = 0; r < 20; r++) {\n"
       "  for (const p of two) s += p.x * p.y;\n"
       "  for (const p of all) { const t = p.x; if (typeof t === 'number') s += t + (p.y ?? 0); }\n"
       "  for (const q of mono) u += q.k + q.m.length + (q.absent === undefined ? 1 : 0);\n"
       "}\n"
       "mono[0].k = 5;\n"
       "s + ' ' + u + ' ' + mono[0].k + mono[1].m",
       "1720 260 5more | instr=8627 heap=14473 records=58 settled=8394/30 | gc_collections=1 "
       "gc_reclaimed_bytes=113107 gc_reclaimed_allocations=1285 accounting_refreshes=1 "
       "static_property_reads=648 computed_property_reads=3 property_ic_hits=589 "
       "property_ic_misses=12 property_ic_deopts=1 object_allocations=16 array_allocations=6"},
      {"array element writes",
       "const a = []; for (let i = 0; i < 50; i++) a[i] = i;\n"
       "for (let i = 0; i < 50; i += 3) a[i] = 'x' + i;\n"
       "a[60] = 1; a[2] = 2.5;\n"
       "const fs = []; fs[0] = () => 2; fs[1] = {k: 1}; fs[fs.length] = [3];\n"
       "let s = 0; for (let i = 0; i < a.length; i++) s += typeof a[i] === 'number' ? a[i] : 0;\n"
       "s + ' ' + a.length + fs[0].name + fs[1].k + fs[2][0] + a[3]",
       "818.5 61013x3 | instr=2424 heap=10873 records=35 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=531 gc_reclaimed_allocations=6 static_property_reads=66 "
       "computed_property_reads=100 object_allocations=1 array_allocations=3"},
      {"element appends at the heap limit",
       "const a = []; for (let i = 0; i < 100000; i++) a[a.length] = i; a.length",
       "Limit: heap limit exceeded [0..72]\n  at <script> [0..72] | instr=89926 heap=199974 "
       "records=31 settled=199974/31 | gc_collections=808 static_property_reads=5995 "
       "array_allocations=1",
       small_heap()},
      // Calls and returns followed inside the loop: callbacks of builtins (whose frames return
      // to native code) calling script functions, throws caught frames below, async frames,
      // and limits that fire in a callee or just after a return.
      {"script functions called from builtin callbacks",
       "function add(a, b) { return a + b; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 20; i++) {\n"
       "  t += [1, 2, 3].map((v) => add(v, i)).reduce((s, v) => add(s, v), 0);\n"
       "  t += [3, 1, 2].sort((x, y) => add(x, -y))[0];\n"
       "}\n"
       "t",
       "710 | instr=5601 heap=8358 records=31 settled=8358/31 | gc_collections=2 "
       "gc_reclaimed_bytes=248037 gc_reclaimed_allocations=2662 static_property_reads=60 "
       "computed_property_reads=20 object_allocations=1 array_allocations=60 "
       "comparator_sort_invocations=20"},
      {"throws caught frames below the thrower",
       "function c(n) { if (n % 4 === 0) throw new Error('x' + n); return n; }\n"
       "function b(n) { return c(n) + 1; }\n"
       "function a(n) { try { return b(n); } catch (e) { return e.message.length; } }\n"
       "let s = 0;\n"
       "for (let i = 0; i < 30; i++) s += a(i);\n"
       "let caught = '';\n"
       "try { [1, 2, 3].forEach((v) => { if (v === 2) throw new Error('cb' + v); }); }\n"
       "catch (e) { caught = e.message; }\n"
       "s + caught",
       "366cb2 | instr=1556 heap=9375 records=38 settled=9375/38 | gc_collections=1 "
       "gc_reclaimed_bytes=41547 gc_reclaimed_allocations=439 static_property_reads=18 "
       "object_allocations=12 array_allocations=1"},
      {"async functions calling plain functions",
       "function sync(n) { return n * 2; }\n"
       "async function inner(n) { await null; return sync(n) + 1; }\n"
       "async function outer(n) { let s = 0; for (let i = 0; i < n; i++) s += await inner(i) + "
       "sync(i); return s; }\n"
       "async function main() { const p = await Promise.all([outer(8), inner(3)]); return p[0] + "
       "p[1]; }\n"
       "main()",
       "127 | instr=469 heap=24280 records=177 settled=9906/40 | static_property_reads=1 "
       "computed_property_reads=2 object_allocations=4 array_allocations=2 queued_microtasks=20 "
       "executed_microtasks=20 peak_microtask_queue_len=2 queued_resume_async_microtasks=18 "
       "executed_resume_async_microtasks=18 queued_promise_combinators=2 "
       "executed_promise_combinators=2"},
      {"instruction budget running out in a callee",
       "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(15)",
       "Limit: instruction budget exhausted [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib "
       "[0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib "
       "[0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at "
       "<script> [0..71] | instr=5001 heap=123945 records=1326 settled=12561/78 | "
       "object_allocations=1",
       few_instructions()},
      {"uncaught throw through several frames",
       "function a(n) { return b(n + 1); }\n"
       "function b(n) { return c(n * 2); }\n"
       "function c(n) { if (n > 5) throw new TypeError('too big ' + n); return n; }\n"
       "let s = 0;\n"
       "for (let i = 0; i < 10; i++) s += a(i);\n"
       "s",
       "Runtime: TypeError: too big 6 [97..133]\n  at c [70..145]\n  at b [35..69]\n  at a "
       "[0..34]\n  at <script> [0..198] | instr=154 heap=12994 records=76 settled=9463/39 | "
       "object_allocations=4"},
      {"recursion at the call depth limit", "function r(n) { return r(n + 1) + 1; } r(0)",
       "Limit: call depth limit exceeded [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n "
       " at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at <script> [0..43] | instr=321 heap=22290 "
       "records=187 settled=22194/186 | object_allocations=1",
       shallow_calls()},
      {"calls at the heap limit",
       "function add(a, b) { return a + b; }\n"
       "function twice(f, x) { return f(f(x, 1), 2); }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 200; i++) t = add(t, twice(add, i));\n"
       "t",
       "Limit: heap limit exceeded [37..83]\n  at twice [37..83]\n  at <script> [0..153] | "
       "instr=41 heap=9548 records=42 settled=9548/42 | gc_collections=14 object_allocations=2",
       heap_of(9600)},
      {"calls at the allocation budget",
       "function add(a, b) { return a + b; }\n"
       "function twice(f, x) { return f(f(x, 1), 2); }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 200; i++) t = add(t, twice(add, i));\n"
       "t",
       "Limit: allocation budget exhausted [37..83]\n  at twice [37..83]\n  at <script> [0..153] | "
       "instr=31 heap=9386 records=40 settled=9386/40 | gc_collections=5 object_allocations=2",
       allocations_of(40)},
      // String values stored into binding cells: the cell's accounting moves with each store
      // (growing, shrinking, kept stores, BigInts), and the heap limit fires at a store.
      {"string stores into bindings",
       "let a = 'short'; let b = 0; let c = 1n; let t = 0;\n"
       "for (let i = 0; i < 200; i++) {\n"
       "  b = a = i % 3 === 0 ? a + 'grow' + i : 'x' + i;\n"
       "  c = c * 3n; t = t + a.length + b.length;\n"
       "  if (i % 5 === 0) { a = 7; b = c; c = 1n; a = 'back'; }\n"
       "}\n"
       "t + ':' + a + ':' + b.length",
       "2264:x199:4 | instr=9073 heap=8137 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=23217 gc_reclaimed_allocations=242 static_property_reads=401"},
      {"string stores at the heap limit",
       "let s = ''; let n = 0;\n"
       "for (let i = 0; i < 3000; i++) { s = s + 'abcdefgh'; n = n + s.length; }\n"
       "n",
       "Limit: heap limit exceeded [0..97]\n  at <script> [0..97] | instr=30890 heap=19999 "
       "records=32 settled=19999/32 | gc_collections=371 gc_reclaimed_bytes=141120 "
       "gc_reclaimed_allocations=1470 static_property_reads=1470",
       heap_of(20000)},
      {"string stores under collection",
       "let s = ''; let n = 0;\n"
       "for (let i = 0; i < 3000; i++) { s = s + 'abcdefgh'; n = n + s.length; }\n"
       "n",
       "36012000 | instr=63018 heap=31966 records=29 settled=7624/25 | gc_collections=750 "
       "gc_reclaimed_bytes=288177 gc_reclaimed_allocations=3002 static_property_reads=3000",
       allocations_of(40)},
      // Completions through nested finally blocks (jumps, returns, throws inside finally
      // blocks, catches ending them) and the unary operators.
      {"finally completions and unary operators",
       "let log = 0; let out = '';\n"
       "function f(i) {\n"
       "  try {\n"
       "    try { if (i % 3 === 0) throw 'e' + i; if (i % 5 === 0) return -i; }\n"
       "    finally { log = log + 1; if (i % 7 === 0) throw typeof i; }\n"
       "    for (let k = 0; k < 3; k++) { try { if (k === 1) continue; if (k === 2) break; }\n"
       "      finally { log = log + k; } }\n"
       "  } catch (e) { try { return !e + e; } finally { log = -(-log); } }\n"
       "  finally { log = log + 3; }\n"
       "  return void i;\n"
       "}\n"
       "for (let i = 0; i < 120; i++) { try { out = out + f(i); } finally { if (i % 40 === 0) "
       "out = ''; } }\n"
       "out.length + ':' + log + ':' + out.slice(-24)",
       "330:642:e117undefinedfalsenumber | instr=17118 heap=8767 records=32 settled=8767/32 | "
       "gc_collections=2 gc_reclaimed_bytes=204263 gc_reclaimed_allocations=2176 "
       "static_property_reads=2 object_allocations=1"},
      {"finally completions at the heap limit",
       "let out = '';\n"
       "function f(i) { try { if (i % 2) throw 'odd' + i; return 'even' + i; } catch (e) {\n"
       "  return e; } finally { out = out + i; } }\n"
       "for (let i = 0; i < 2000; i++) { try { out = out + f(i); } finally { out = out + ';'; } }\n"
       "out.length",
       "Limit: heap limit exceeded [14..139]\n  at f [14..139]\n  at <script> [0..240] | "
       "instr=22978 heap=11906 records=41 settled=11906/41 | gc_collections=1790 "
       "gc_reclaimed_bytes=358277 gc_reclaimed_allocations=3853 object_allocations=1",
       heap_of(12000)},
      // In the ordinary run, and with the heap limit and the allocation budget reached inside
      // the loop.
      {"block declarations of strings and closures", kBlockDeclarations,
       "865f | instr=4900 heap=15180 records=92 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=88000 gc_reclaimed_allocations=900 static_property_reads=137 "
       "computed_property_reads=1 array_allocations=1"},
      {"block declarations of strings and closures at the heap limit", kBlockDeclarations,
       "Limit: heap limit exceeded [0..214]\n  at <script> [0..214] | instr=2020 heap=11912 "
       "records=64 settled=11912/64 | gc_collections=238 gc_reclaimed_bytes=35545 "
       "gc_reclaimed_allocations=364 static_property_reads=56 array_allocations=1",
       heap_of(12000)},
      {"block declarations of strings and closures at the allocation budget", kBlockDeclarations,
       "Limit: allocation budget exhausted [0..214]\n  at <script> [0..214] | instr=1695 "
       "heap=11450 records=60 settled=11450/60 | gc_collections=157 gc_reclaimed_bytes=29679 "
       "gc_reclaimed_allocations=304 static_property_reads=47 array_allocations=1",
       allocations_of(60)},
      {"bindings read before their declaration",
       "const r = [];\n"
       "for (let i = 0; i < 3; i++) { try { r.push(early + i); } catch (e) { r.push(e.message); }\n"
       "  let early = i; r.push(early); }\n"
       "{ try { r.push(late); } catch (e) { r.push(e.message); } const late = 'x'; r.push(late); "
       "}\n"
       "r.join()",
       "`early` accessed before initialization,0,`early` accessed before initialization,1,`early` "
       "accessed before initialization,2,`late` accessed before initialization,x | instr=153 "
       "heap=8397 records=29 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=3804 "
       "gc_reclaimed_allocations=30 static_property_reads=17 object_allocations=4 "
       "array_allocations=1"},
      // Pattern temporaries are hidden bindings read by name; visible bindings declared after
      // them are read by slot. Arrays and rest objects are made in place when they fit.
      {"destructuring with defaults, rest and swaps",
       "function split({a, b = 2, ...rest}) { return a + b + rest.c + Object.keys(rest).length; }\n"
       "function pick([x, y = x * 2, ...more], {k, ...others}, z = 5) {\n"
       "  return x + y + more.length + k + others.s.length + z; }\n"
       "let acc = 0; let p = 1; let q = 'two';\n"
       "for (let i = 0; i < 150; i++) {\n"
       "  const [u, v = 3, ...tail] = [i, undefined, 'x' + i, 2];\n"
       "  acc = acc + u + v + tail.length + split({a: i, c: 1, d: 'dd'});\n"
       "  acc = acc + pick([i], {k: 1, s: 'str' + i}) + pick([1, 2, 3, 4], {k: i, s: ''}, i);\n"
       "  [p, q] = [q, p];\n"
       "}\n"
       "acc + ' ' + p + q",
       "82165 1two | instr=38439 heap=9007 records=36 settled=9007/36 | gc_collections=5 "
       "gc_reclaimed_bytes=1094437 gc_reclaimed_allocations=9002 static_property_reads=2100 "
       "object_allocations=902 array_allocations=1200"},
      {"compound assignment to a member of null",
       "const o = {n: 1}; let z = o; let k = 'n';\n"
       "for (let i = 0; i < 3; i++) { z[k] += i; if (i === 1) z = null; }\nz",
       "Runtime: TypeError: cannot read properties of nullish value [0..109]\n  at <script> "
       "[0..109] | instr=77 heap=9086 records=37 settled=8546/34 | computed_property_reads=3 "
       "object_allocations=2"},
      {"destructuring at the heap limit",
       "let acc = 0; let p = 1; let q = 'two'; const kept = [];\n"
       "for (let i = 0; i < 5000; i++) {\n"
       "  const [u, v = 3, ...tail] = [i, undefined, 'x' + i, 2];\n"
       "  const {a, ...rest} = {a: u, b: 'long text ' + i};\n"
       "  kept.push(rest);\n"
       "  acc = acc + u + v + tail.length + a;\n"
       "  [p, q] = [q, p];\n"
       "}\n"
       "acc",
       "Limit: heap limit exceeded [0..281]\n  at <script> [0..281] | instr=16277 heap=59953 "
       "records=232 settled=59953/232 | gc_collections=705 gc_reclaimed_bytes=349822 "
       "gc_reclaimed_allocations=2760 static_property_reads=555 object_allocations=370 "
       "array_allocations=556",
       heap_of(60'000)},
      {"destructuring at the allocation budget",
       "let acc = 0; const kept = [];\n"
       "for (let i = 0; i < 5000; i++) {\n"
       "  const [u, ...tail] = [i, 'x' + i, 2];\n"
       "  const {a, ...rest} = {a: u, b: i};\n"
       "  kept.push(tail);\n"
       "  acc = acc + u + tail.length + a + rest.b;\n"
       "}\n"
       "acc",
       "Limit: allocation budget exhausted [0..208]\n  at <script> [0..208] | instr=25692 "
       "heap=102867 records=500 settled=102867/500 | gc_collections=1119 gc_reclaimed_bytes=616358 "
       "gc_reclaimed_allocations=4580 static_property_reads=1833 object_allocations=918 "
       "array_allocations=919",
       allocations_of(500)},
      {"for-of over arrays, Maps, Sets and records changed while iterated", kForOfChanging,
       "15274:88 | instr=40396 heap=64105 records=197 settled=7624/25 | gc_collections=3 "
       "gc_reclaimed_bytes=530448 gc_reclaimed_allocations=5765 static_property_reads=731 "
       "object_allocations=80 array_allocations=129 map_set_calls=61"},
      {"for-of changed while iterated at the instruction budget", kForOfChanging,
       "Limit: instruction budget exhausted [0..1067]\n  at <script> [0..1067] | instr=25001 "
       "heap=153458 records=1181 settled=64705/204 | gc_collections=1 "
       "gc_reclaimed_bytes=176177 gc_reclaimed_allocations=1869 static_property_reads=715 "
       "object_allocations=80 array_allocations=129 map_set_calls=61",
       instructions_of(25000)},
      {"for-of changed while iterated at the heap limit", kForOfChanging,
       "Limit: heap limit exceeded [0..1067]\n  at <script> [0..1067] | instr=12674 "
       "heap=29738 records=64 settled=29602/63 | gc_collections=48 gc_reclaimed_bytes=86579 "
       "gc_reclaimed_allocations=891 static_property_reads=281 object_allocations=13 "
       "array_allocations=62 map_set_calls=61", heap_of(30000)},
      {"for-of changed while iterated at the allocation budget", kForOfChanging,
       "Limit: allocation budget exhausted [0..1067]\n  at <script> [0..1067] | instr=13577 "
       "heap=51668 records=150 settled=51532/149 | gc_collections=62 gc_reclaimed_bytes=86579 "
       "gc_reclaimed_allocations=891 static_property_reads=324 object_allocations=56 "
       "array_allocations=105 map_set_calls=61",
       allocations_of(150)},
      // Array iterators step in place; other iterators and an array grown while iterated too.
      {"for-of over arrays, their keys and entries",
       "const a = []; for (let i = 0; i < 300; i++) a.push(i % 3 ? i : 'x' + i);\n"
       "a[400] = 1; let s = 0;\n"
       "for (const v of a) s = s + (typeof v === 'number' ? v : (v === undefined ? 1 : "
       "v.length));\n"
       "for (const k of a.keys()) s = s + k;\n"
       "for (const [i, v] of a.entries()) s = s + i;\n"
       "const grow = [1, 2];\n"
       "for (const v of grow) { if (grow.length < 50) grow.push(v + 1); s = s + v; }\n"
       "for (const c of 'hello') s = s + c.length;\n"
       "s",
       "191543 | instr=30439 heap=23052 records=32 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=371447 gc_reclaimed_allocations=3786 static_property_reads=505 "
       "array_allocations=403"},
      {"spread into objects and arrays",
       "const base = {a: 1, b: 'two', c: [3]}; let n = 0; const kept = [];\n"
       "for (let i = 0; i < 200; i++) {\n"
       "  const o = {...base, d: i, ...{e: 'x' + i}};\n"
       "  const arr = [...[1, 2, 3], i, ...o.c, ...'ab'];\n"
       "  const copy = {...arr};\n"
       "  kept.push(copy);\n"
       "  n = n + o.a + o.e.length + arr.length + copy[0];\n"
       "}\n"
       "n",
       "Limit: heap limit exceeded [0..293]\n  at <script> [0..293] | instr=10971 heap=89879 "
       "records=174 settled=89879/174 | gc_collections=455 gc_reclaimed_bytes=224436 "
       "gc_reclaimed_allocations=1468 static_property_reads=799 computed_property_reads=133 "
       "object_allocations=403 array_allocations=270",
       heap_of(90'000)},
      {"property and element writes",
       "const o = {a: 1, b: 'xy', c: [1]}; const arr = []; const kept = []; let t = 0;\n"
       "for (let i = 0; i < 150; i++) {\n"
       "  o.a = o.a + i; o.b = i % 3 == 0 ? 'ab' : 'abc'; o.c = [i];\n"
       "  const r = (o.a = i * 2);\n"
       "  arr[arr.length] = i; arr[i] = 'v' + i; arr[arr.length] = {k: i}; arr[i + 1] = arr[i];\n"
       "  const q = (arr[0] = i); kept[i] = arr.length;\n"
       "  t = t + r + q + o.a + arr.length + kept[i];\n"
       "}\n"
       "o.f = () => 2; arr[0] = () => 3; arr[400] = 1;\n"
       "t + o.f() + arr[0]() + o.f.name + arr[0].name + arr.length",
       "101180f0401 | instr=12412 heap=44197 records=112 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=76512 gc_reclaimed_allocations=681 static_property_reads=905 "
       "computed_property_reads=302 object_allocations=151 array_allocations=153"},
      {"property and element writes under a heap limit",
       "const o = {a: 1, b: 'xy'}; const arr = []; let t = 0;\n"
       "for (let i = 0; i < 400; i++) {\n"
       "  o.a = i; o.b = i % 2 == 0 ? 'ab' : 'cd'; arr[arr.length] = i; arr[i] = i + 1;\n"
       "  t = t + o.a + arr[i];\n"
       "}\n"
       "t",
       "Limit: heap limit exceeded [0..193]\n  at <script> [0..193] | instr=14999 heap=19974 "
       "records=35 settled=19974/35 | gc_collections=411 gc_reclaimed_bytes=33792 "
       "gc_reclaimed_allocations=352 static_property_reads=705 computed_property_reads=352 "
       "object_allocations=1 array_allocations=1",
       heap_of(20'000)},
      {"collection reads",
       "const m = new Map(); const s = new Set(); let t = 0;\n"
       "for (let i = 0; i < 40; i++) { m.set(i, 'v' + i); s.add('k' + i); m.set('s' + i, {i}); }\n"
       "for (let i = 0; i < 60; i++) {\n"
       "  const g = m.get(i); if (g !== undefined) t = t + g.length;\n"
       "  if (m.has(i)) t = t + 1; if (s.has('k' + i)) t = t + 2;\n"
       "  const o = m.get('s' + i); if (o) t = t + o.i;\n"
       "  t = t + (m.get() === undefined ? 1 : 0);\n"
       "}\n"
       "const fake = {get: m.get, has: s.has}; const r = [];\n"
       "try { fake.get(1); } catch (e) { r.push(e.message); }\n"
       "try { fake.has(1); } catch (e) { r.push(e.message); }\n"
       "t + ' ' + r.join(' / ') + ' ' + [1, 2].indexOf(2) + 'abc'.indexOf('c')",
       "1070 Map.prototype.get called on incompatible receiver / Set.prototype.has called on "
       "incompatible receiver 12 | instr=5615 heap=29754 records=76 settled=7624/25 | "
       "gc_collections=9 gc_reclaimed_bytes=21406 gc_reclaimed_allocations=235 "
       "static_property_reads=511 object_allocations=43 array_allocations=2 map_get_calls=180 "
       "map_set_calls=80 set_add_calls=40 set_has_calls=60 literal_string_searches=1",
       allocations_of(200)},
      {"object literals under an allocation budget",
       "const kept = []; let t = 0;\n"
       "for (let i = 0; i < 120; i++) {\n"
       "  const o = {a: i, b: 'x' + i, a: i + 1, c: {d: [i]}, 1: 'one', 'q r': null};\n"
       "  kept.push(o);\n"
       "  t = t + o.a + o.b.length + o.c.d[0] + (o[1] === 'one' ? 1 : 0);\n"
       "}\n"
       "t + Object.keys(kept[3]).join(',') + JSON.stringify(kept[7])",
       "Limit: allocation budget exhausted [0..282]\n  at <script> [0..282] | instr=837 heap=21363 "
       "records=80 settled=21227/79 | gc_collections=30 gc_reclaimed_bytes=2655 "
       "gc_reclaimed_allocations=30 static_property_reads=90 computed_property_reads=30 "
       "object_allocations=31 array_allocations=17",
       allocations_of(80)},
      {"calls switching among functions", kSwitchingCalls,
       "18060 | instr=7173 heap=9307 records=37 settled=9307/37 | gc_collections=2 "
       "gc_reclaimed_bytes=234537 gc_reclaimed_allocations=2522 static_property_reads=120 "
       "object_allocations=3 array_allocations=120"},
      {"calls switching among functions, the budget ending in a callee", kSwitchingCalls,
       "Limit: instruction budget exhausted [35..84]\n  at mid [35..84]\n  at top [85..159]\n  at "
       "<script> [0..226] | instr=1235 heap=49258 records=467 settled=10198/47 | "
       "static_property_reads=20 object_allocations=3 array_allocations=20",
       instructions_of(1'234)},
      {"calls switching among functions, at the heap limit", kSwitchingCalls,
       "Limit: heap limit exceeded [85..159]\n  at top [85..159]\n  at <script> [0..226] | "
       "instr=40 "
       "heap=9985 records=45 settled=9841/43 | gc_collections=15 object_allocations=3",
       heap_of(10'000)},
      {"calls switching among functions, at the allocation budget", kSwitchingCalls,
       "Limit: allocation budget exhausted [0..34]\n  at leaf [0..34]\n  at mid [35..84]\n  at top "
       "[85..159]\n  at <script> [0..226] | instr=47 heap=10474 records=50 settled=10474/50 | "
       "gc_collections=7 object_allocations=3",
       allocations_of(50)},
      {"destructuring failures",
       "let r = [];\n"
       "try { const [a] = null; r.push(a); } catch (e) { r.push(e.message); }\n"
       "try { const {b, ...c} = undefined; r.push(b); } catch (e) { r.push(e.message); }\n"
       "try { const [d] = 5; r.push(d); } catch (e) { r.push(e.message); }\n"
       "try { const [e1 = f1] = []; const f1 = 1; r.push(e1); } catch (e) { r.push(e.message); }\n"
       "const {length, ...chars} = 'abc'; const [...holes] = [1, , 3];\n"
       "r.join(' / ') + ' ' + Object.keys(chars).length + holes.length + (holes[1] === undefined)",
       " / cannot read properties of nullish value / value is not destructurable as an array / "
       "`f1` accessed before initialization 03true | instr=133 heap=9266 records=37 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=3464 gc_reclaimed_allocations=29 "
       "static_property_reads=13 computed_property_reads=1 object_allocations=4 "
       "array_allocations=5"},
      {"fused runs with tails", kFusedTails,
       "237885:1:697 | instr=42779 heap=8744 records=30 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=88677 gc_reclaimed_allocations=1002 static_property_reads=1"},
      {"fused runs with tails stopped at 453", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=454 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(453)},
      {"fused runs with tails stopped at 455", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=456 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(455)},
      {"fused runs with tails stopped at 461", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=462 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(461)},
      {"fused runs with tails stopped at 467", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=468 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(467)},
      {"fused runs with tails stopped at 468", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=469 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(468)},
      {"fused runs with tails stopped at 472", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=473 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(472)},
      {"fused runs with tails stopped at 480", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=481 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(480)},
      {"fused runs with tails stopped at 482", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=483 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(482)},
      {"fused runs with tails stopped at 488", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=489 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(488)},
      {"fused runs with tails stopped at 521", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=522 heap=9289 "
       "records=44 settled=8227/32 |",
       instructions_of(521)},
      {"fused runs with tails stopped at 528", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=529 heap=9289 "
       "records=44 settled=8227/32 |",
       instructions_of(528)},
      {"returns through finally blocks", kReturnsThroughFinally,
       "143:1035:2,3,4:26anp27anc28anp29mmm | instr=3586 heap=86151 records=794 settled=10655/44"
       " | static_property_reads=5 object_allocations=5 array_allocations=2 queued_microtasks=61"
       " executed_microtasks=61 peak_microtask_queue_len=1 queued_resume_async_microtasks=60 exe"
       "cuted_resume_async_microtasks=60 queued_promise_reactions=1 executed_promise_reactions=1"},
      {"returns through finally blocks under a small heap", kReturnsThroughFinally,
       "143:1035:2,3,4:26anp27anc28anp29mmm | instr=3586 heap=11855 records=54 settled=10655/44 "
       "| gc_collections=166 gc_reclaimed_bytes=74296 gc_reclaimed_allocations=740 static_proper"
       "ty_reads=5 object_allocations=5 array_allocations=2 queued_microtasks=61 executed_microt"
       "asks=61 peak_microtask_queue_len=1 queued_resume_async_microtasks=60 executed_resume_asy"
       "nc_microtasks=60 queued_promise_reactions=1 executed_promise_reactions=1",
       heap_of(14'000)},
      {"returns through finally blocks at the allocation budget", kReturnsThroughFinally,
       "Limit: allocation budget exhausted [365..455]\n  at later [365..455]\n  at main [456..63"
       "0]\n  at <script> [0..692] | instr=57 heap=11560 records=55 settled=11560/55 | gc_collec"
       "tions=8 object_allocations=5",
       allocations_of(55)},
      {"returns through finally blocks at the heap limit", kReturnsThroughFinally,
       "Limit: heap limit exceeded [0..692]\n  at <script> [0..692] | instr=62 heap=11872 record"
       "s=57 settled=11872/57 | gc_collections=14 static_property_reads=1 object_allocations=5 q"
       "ueued_microtasks=1 peak_microtask_queue_len=1 queued_resume_async_microtasks=1",
       heap_of(12'000)},
      {"returns through finally blocks stopped at 1500", kReturnsThroughFinally,
       "Limit: instruction budget exhausted [14..144]\n  at plain [14..144]\n  at main [456..630"
       "] | instr=1501 heap=42269 records=358 settled=11948/57 | static_property_reads=1 object_"
       "allocations=5 queued_microtasks=26 executed_microtasks=26 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=26 executed_resume_async_microtasks=26",
       instructions_of(1500)},
      {"returns through finally blocks stopped at 2900", kReturnsThroughFinally,
       "Limit: instruction budget exhausted [14..144]\n  at plain [14..144]\n  at main [456..630"
       "] | instr=2901 heap=71347 records=647 settled=12010/57 | static_property_reads=1 object_"
       "allocations=5 queued_microtasks=50 executed_microtasks=50 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=50 executed_resume_async_microtasks=50",
       instructions_of(2900)},
      {"throws through finally blocks", kThrowsThroughFinally,
       "545:197 | instr=19437 heap=9135 records=35 settled=9135/35 | gc_collections=3 gc_reclaim"
       "ed_bytes=398222 gc_reclaimed_allocations=4302 static_property_reads=501 object_allocatio"
       "ns=2"},
      {"throws through finally blocks at the allocation budget", kThrowsThroughFinally,
       "545:197 | instr=19437 heap=9135 records=35 settled=9135/35 | gc_collections=3000 gc_recl"
       "aimed_bytes=398222 gc_reclaimed_allocations=4302 static_property_reads=501 object_alloca"
       "tions=2",
       allocations_of(48)},
      {"throws through finally blocks stopped at 3000", kThrowsThroughFinally,
       "Limit: instruction budget exhausted [168..270]\n  at replaced [168..270]\n  at <script> "
       "[0..442] | instr=3001 heap=70465 records=699 settled=9933/45 | static_property_reads=75 "
       "object_allocations=2",
       instructions_of(3000)},
      {"slots of blocks nested deeper than the kept levels", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802"},
      {"slots of deep blocks under a tight heap", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=40 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802",
       heap_of(12'000)},
      {"slots of deep blocks at the allocation budget", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=26 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802",
       allocations_of(120)},
      {"slots of deep blocks at the instruction budget", kDeepBlocks,
       "Limit: instruction budget exhausted [0..280]\n  at <script> [0..280] | instr=2346 "
       "heap=54794 records=558 settled=8774/38 |",
       instructions_of(2'345)},
      {"slots after blocks left by throw, continue and break", kBlocksLeftEarly,
       "2436 | instr=3729 heap=7885 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=52251 gc_reclaimed_allocations=586"},
      {"operand stacks of deep calls and wide literals", kDeepOperandStacks,
       "770 | instr=12567 heap=8837 records=34 settled=8837/34 | gc_collections=2 "
       "gc_reclaimed_bytes=282277 gc_reclaimed_allocations=3127 computed_property_reads=20 "
       "object_allocations=2 array_allocations=20"},
      {"blocks left early under a tight heap", kBlocksLeftEarly,
       "2436 | instr=3729 heap=7885 records=28 settled=7624/25 | gc_collections=694 "
       "gc_reclaimed_bytes=52251 gc_reclaimed_allocations=586",
       heap_of(9'500)},
      {"handlers in deep blocks", kDeepHandlers,
       "27916 | instr=15123 heap=8441 records=32 settled=8441/32 | gc_collections=1 "
       "gc_reclaimed_bytes=157346 gc_reclaimed_allocations=1715 object_allocations=1"},
      {"handlers in deep blocks under a tight heap", kDeepHandlers,
       "27916 | instr=15123 heap=8441 records=32 settled=8441/32 | gc_collections=39 "
       "gc_reclaimed_bytes=157346 gc_reclaimed_allocations=1715 object_allocations=1",
       heap_of(20'000)},
      {"handlers in deep blocks at the instruction budget", kDeepHandlers,
       "Limit: instruction budget exhausted [0..700]\n  at <script> [0..700] | instr=2346 "
       "heap=34159 records=313 settled=10849/59 | object_allocations=1",
       instructions_of(2'345)},
      {"throws out of blocks", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=1 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1"},
      {"throws out of blocks under a small heap", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=1448 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1",
       heap_of(10'000)},
      {"throws out of blocks at a small allocation budget", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=96 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1",
       allocations_of(60)},
      {"throws out of blocks at the instruction budget", kThrowsOutOfBlocks,
       "Limit: instruction budget exhausted [0..642]\n  at <script> [0..642] | instr=2501 "
       "heap=43302 records=418 settled=9444/43 | object_allocations=1",
       instructions_of(2'500)},
      {"block declarations", kDeclarationRuns,
       "2728:abgda20 | instr=4690 heap=28374 records=196 settled=7624/25 | gc_collections=1 gc"
       "_reclaimed_bytes=54320 gc_reclaimed_allocations=573 static_property_reads=105 computed"
       "_property_reads=45 object_allocations=40 array_allocations=2"},
      {"block declarations at the allocation budget", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=2239 heap="
       "22630 records=150 settled=22630/150 | gc_collections=96 gc_reclaimed_bytes=24357 gc_re"
       "claimed_allocations=246 static_property_reads=63 computed_property_reads=29 object_all"
       "ocations=26 array_allocations=2",
       allocations_of(150)},
      {"block declarations at the allocation budget, later", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=2761 heap="
       "25237 records=171 settled=25237/171 | gc_collections=127 gc_reclaimed_bytes=30316 gc_r"
       "eclaimed_allocations=306 static_property_reads=78 computed_property_reads=36 object_al"
       "locations=32 array_allocations=2",
       allocations_of(171)},
      {"block declarations at the allocation budget, near the end", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=3126 heap="
       "27795 records=193 settled=27699/192 | gc_collections=125 gc_reclaimed_bytes=34289 gc_r"
       "eclaimed_allocations=346 static_property_reads=89 computed_property_reads=40 object_al"
       "locations=36 array_allocations=2",
       allocations_of(193)},
      {"block declarations at the instruction budget", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=704 heap="
       "20620 records=148 settled=13623/76 | static_property_reads=20 computed_property_reads="
       "9 object_allocations=8 array_allocations=2",
       instructions_of(703)},
      {"block declarations at the instruction budget, later", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=1503 heap"
       "=33991 records=274 settled=17580/108 | static_property_reads=43 computed_property_read"
       "s=19 object_allocations=17 array_allocations=2",
       instructions_of(1'502)},
      {"block declarations at the instruction budget, near the end", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=4402 heap"
       "=79334 records=729 settled=28374/196 | static_property_reads=104 computed_property_rea"
       "ds=45 object_allocations=40 array_allocations=2",
       instructions_of(4'401)},
      {"block declarations in a tight heap", kDeclarationRuns,
       "Limit: heap limit exceeded [0..611]\n  at <script> [0..611] | instr=337 heap=12000 rec"
       "ords=64 settled=12000/64 | gc_collections=47 gc_reclaimed_bytes=2505 gc_reclaimed_allo"
       "cations=26 static_property_reads=9 computed_property_reads=5 object_allocations=4 arra"
       "y_allocations=2",
       tight_heap()},
  };
  // The reference stays valid after the call because the vector has static storage, so callers can
  // read the rows without copying the table.
  return cases;
}

// Limits show up in the recorded numbers in their own ways. An instruction budget stops one past
// its value: instructions_of(453) records instr=454. An allocation budget bounds the records held
// at once, not all ever made: under allocations_of(40) the string store loop finishes although
// 3002 allocations were reclaimed, and a row stopped by allocations_of(44) records exactly 44.
// With 45 the same script completes with 930, the sum of 2i + 2 for i from 0 to 29. Changing what
// a call or block allocates can therefore move the stopping point and traceback of a limited row,
// not just its totals.
TEST(FigureGuardLanguage, FiguresStayAsRecorded) { expect_recorded_figures(language_cases()); }

// Takes the same table as the test above, rows with limits included, so a row added there is run
// by both tests and has to hold under both.
TEST(FigureGuardLanguage, CollectingAtEveryAllocationKeepsTheFigures) {
  // The table itself shows which figures depend on when collections happen. The script of "throws
  // out of blocks" records 1, 1448 and 96 collections with no limit, a small heap and a small
  // allocation budget, yet the same result, instr=7244 and reclaimed totals. Heap and records
  // before settling can differ: "returns through finally blocks" ends at 86151 bytes and 794
  // records with no collection, but at 11855 and 54 under heap_of(14'000). The gap of 74296 bytes
  // and 740 records is exactly what that row lists as reclaimed, and both settle at 10655/44.
  expect_figures_kept_when_collecting(language_cases());
}

}  // namespace
}  // namespace quindle::vm::testing
