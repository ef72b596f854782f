// Figure guard rows for the collector and the heap (counted cells, survivors among garbage, grown
// records, chains kept across steps), literals, texts, string keys and number texts.
#include "figure_guard.hpp"

namespace quindle::vm::testing {
namespace {

// Cells that own counted bytes (strings, BigInts) dying at every collection.
constexpr const char* kCountedCellsSwept =
    "let s = ''; let big = 1n; const keep = [];\n"
    "for (let i = 0; i < 400; i++) {\n"
    "  let t = 'x' + i; s = s + t;\n"
    "  if (i % 7 === 0) { big = big * 3n; keep.push(t); }\n"
    "  const f = (y) => t + y;\n"
    "  s = s.length > 900 ? f('!') : s;\n"
    "}\n"
    "s.length + ':' + keep.length + ':' + String(big).length";

// Live records left among dead ones at every collection point (kept closures, their
// environments and cells, and the arrays holding them), so that sweeps see tables whose records
// are all live, tables whose last records are dead, and both in between.
// Object and array literals made in place: string and number keys, a key named twice (the first
// position, the last value), literals of more than eight keys, closures as values, and rest
// objects and arrays of them, some kept.
constexpr const char* kLiterals =
    "const kept = [];\n"
    "let s = '';\n"
    "for (let i = 0; i < 200; i++) {\n"
    "  const o = {a: 'x' + i, b: i, 1: 'one', 'q r': [i, 'y'], a: 'dup' + i};\n"
    "  const {a, ...others} = o;\n"
    "  const big = {k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 'nine' + i, "
    "k10: [i]};\n"
    "  const {k9, ...bigRest} = big;\n"
    "  const fns = {f: (x) => x + 1, g: {h: 'deep' + i}};\n"
    "  if (i % 20 === 0) kept.push(others, bigRest, [o, ...[i, 'z' + i]]);\n"
    "  s = a + others.b + others['q r'][1] + k9 + Object.keys(bigRest).length + fns.f.name + "
    "fns.g.h;\n"
    "}\n"
    "s + kept.length";

// A pair is kept when i % 37 is 5, at i = 5, 42, 79 and so on up to 264, so eight closures stay
// live between dropped ones. f() runs after the push and reads keep.length at that moment. The
// lengths therefore add 37 * (1 + ... + 7) + 36 * 8 = 1324 to the 44850 from summing i. The final
// keep.length adds 8, giving 46182, and keep[3][1] is the text of the fourth pair, 'k116', which
// turns the sum into the string 46182k116. The nine array allocations in the rows are keep itself
// and the eight pairs.
constexpr const char* kLiveAmongGarbage =
    "const keep = []; let t = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  let a = i; const f = () => a + keep.length;\n"
    "  if (i % 37 === 5) keep.push([f, 'k' + i]);\n"
    "  t += f();\n"
    "}\n"
    "t + keep.length + keep[3][1]";

// Names a plain object does not hold, read at sites that also find present names: plain reads,
// optional reads, method reads and defaults of destructuring patterns, with strings whose
// storage the reads share.
constexpr const char* kAbsentNames =
    "const objs = [{a: 1, b: 'b'}, {a: 'x' + 2}, {c: 3}, {a: null, c: [4]}];\n"
    "let s = '';\n"
    "function pick({a, b = 'dflt', ...rest}) { return a + ':' + b + ':' + rest.c; }\n"
    "for (let r = 0; r < 25; r++) {\n"
    "  for (const o of objs) {\n"
    "    s = s + o.a + o.b + o?.c + pick(o) + (o.missing === undefined) + o.toString;\n"
    "    const {c = 'none'} = o;\n"
    "    s = s + c;\n"
    "  }\n"
    "  if (r % 12 === 0) { try { objs[2].nothing(); } catch (e) { s = s + e.message; } }\n"
    "}\n"
    "s.length + s.slice(0, 60)";

// Literals and index reads of strings: one-character and longer literals, ASCII and other
// characters read by index, concatenated with numbers.
constexpr const char* kStringPieces =
    "let s = ''; let t = 'caf\u00e9-\u00fc'; let n = 0;\n"
    "for (let i = 0; i < 120; i++) {\n"
    "  s = s + i + ',' + 'ab';\n"
    "  const c = s[i]; const d = t[i % 8];\n"
    "  if (c === ',') n = n + 1;\n"
    "  if (d !== undefined) s = s + d;\n"
    "}\n"
    "const parts = [s.length, n, s[3], t[3], t[4], s.slice(-10)];\n"
    "parts.join('|')";

// The literal in make has forty elements, all n, so forty values are in play before one array
// exists. Each call returns 40 + n: a[n] is in range because the loop stops at n = 29, and an n of
// 40 or more would read undefined and turn the sum into NaN. Thirty calls give 30 * 40 + 435 =
// 1635. Under the limit of 9'500 the script stops inside the first call of make, with one array
// allocation counted and no property read yet, so that row covers failure around the literal
// itself.
constexpr const char* kLongLiteral =
    "function make(n) { const a = [n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, "
    "n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n]; return a.length + a[n]; }\n"
    "let s = 0; for (let i = 0; i < 30; i++) { s = s + make(i); } s";

// Closures over string bindings, most dropped and every seventh kept, so that a collection frees
// environments and cells holding texts across many chunks of the environment table, live ones
// between them, and reuses the freed slots in free-list order.
constexpr const char* kSweptAcrossChunks =
    "const keep = []; let total = 0;\n"
    "for (let i = 0; i < 400; i++) {\n"
    "  let s = 'v' + i; const f = () => s.length + i;\n"
    "  if (i % 7 === 0) keep.push(f);\n"
    "  total = total + f();\n"
    "}\n"
    "total + ':' + keep.length + ':' + keep[3]() + ':' + keep[57]()";

// Numbers appended to strings across the digit counts that concatenation writes by hand (up to
// four digits) and past them, negative and fractional ones, and index reads of the result.
constexpr const char* kNumberTexts =
    "let s = ''; let c = 0;\n"
    "for (let i = -30; i < 12000; i = i + 37) { s = s + i + ','; if (s.length > 600) s = ''; }\n"
    "const nums = [0, -0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 1.5, -3, 2e21];\n"
    "let t = 'x'; for (let k = 0; k < nums.length; k++) t = t + nums[k] + '|';\n"
    "for (let i = 0; i < s.length; i++) { if (s[i] === ',') c = c + 1; }\n"
    "s.length + ':' + c + ':' + t + ':' + s[2] + t[1]";

// Fractional numbers as texts (concatenation, String, toFixed at several places, JSON) on both
// sides of the short decimal forms (ties, tiny, long and negative values), and error objects
// made with string, number and no messages, with and without options, thrown and caught.
constexpr const char* kShortNumbersAndErrors =
    "const xs = [0.5, -1.25, 12.34, 66.75, 0.07, 1e-6, 0.000125, 123456.789, 0.1 + 0.2, 1 / 3,\n"
    "  1e-7, 2.5, 0.125, 1.005, -0.0001];\n"
    "let s = ''; let fixed = ''; let errs = 0;\n"
    "for (let i = 0; i < xs.length; i++) {\n"
    "  const x = xs[i];\n"
    "  s = s + x + ',' + String(x * 3) + ';';\n"
    "  fixed = fixed + x.toFixed(2) + '/' + x.toFixed(0) + '/' + (x * 1000).toFixed(3) + ' ';\n"
    "  try { if (i % 2 === 0) throw new Error('bad ' + x); throw new RangeError(x, { cause: i "
    "}); }\n"
    "  catch (e) { errs = errs + e.message.length + (e.cause === undefined ? 0 : e.cause); }\n"
    "}\n"
    "const e2 = new TypeError(); const e3 = Error(undefined, {});\n"
    "s + '|' + fixed + '|' + JSON.stringify(xs) + '|' + errs + ':' + e2.message.length + ':' + "
    "('cause' in e3)";

// Objects that live through several collections and then die, and new ones taking their slots:
// a collection must find them dead although earlier collections marked them in the same slots.
constexpr const char* kSurvivorsThenGarbage =
    "let held = []; let s = 0;\n"
    "for (let i = 0; i < 40; i++) held.push({ v: i });\n"
    "for (let round = 0; round < 30; round++) {\n"
    "  for (let j = 0; j < 40; j++) { const t = { w: j }; s = s + t.w; }\n"
    "  if (round === 10) held = [];\n"
    "  if (round === 20) for (let i = 0; i < 40; i++) held.push({ v: i + round });\n"
    "}\n"
    "s + ':' + held.length + ':' + held[39].v";

// Reads through blocks nested in a loop at depths past the ones a call seeds, after calls that
// collect (the caller's chain is taken up again on return), after throws caught in the frame and
// through an arrow reading a block's bindings: the frame's chain is kept across each of them.
constexpr const char* kChainsKeptAcrossSteps =
    "let total = 0;\n"
    "const base = 3;\n"
    "function churn(n) { const a = []; for (let j = 0; j < n; j++) a.push([j]); return a.length; "
    "}\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const outer = i * 2;\n"
    "  {\n"
    "    let inner = outer + base;\n"
    "    {\n"
    "      const f = () => inner + outer + total;\n"
    "      total = total + churn(i % 5) + inner;\n"
    "      try { if (i % 7 === 0) throw i; total = total + f(); } catch (e) { total = total - e + "
    "base; }\n"
    "      total = total + outer + base;\n"
    "    }\n"
    "  }\n"
    "}\n"
    "total";

// Records grown by static writes: new names added one by one (past the size where a property
// map keeps an index), texts replaced by longer and shorter ones, records pushed and appended
// by index to arrays that are dropped now and then.
constexpr const char* kGrownRecords =
    "let kept = [];\n"
    "let total = 0;\n"
    "for (let i = 0; i < 90; i++) {\n"
    "  const r = {};\n"
    "  r.id = i; r.name = 'n' + i; r.qty = i % 5;\n"
    "  if (i % 2) { r.extra = { at: i }; r.name = r.name + '-with-a-longer-suffix'; }\n"
    "  else { r.name = 'x'; }\n"
    "  r.a = 1; r.b = 2; r.c = 3; r.d = 4; r.e = 5; r.f = r.a + r.e; r.g = r.name;\n"
    "  r.qty = r.qty + 1; r.g = i;\n"
    "  kept.push(r); kept[kept.length] = { of: r, tag: 'k' + i };\n"
    "  total = total + r.qty + r.f + r.name.length + kept.length;\n"
    "  if (i % 30 === 29) kept = [];\n"
    "}\n"
    "total + ':' + kept.length";

// Texts past the copy charge: long literals on either side of `+` (a fresh string per
// evaluation) and one literal's value copied whole again and again, numbers before long texts,
// template literals of several parts, a literal returned by a call and then appended to, and a
// long text built by appends past the short buffers.
constexpr const char* kLongTextCopies =
    "const L = 'a literal of thirty-two bytes, no less';\n"
    "let big = ''; for (let i = 0; i < 60; i++) big = big + 'abcdefghij';\n"
    "let keep = '';\n"
    "function lit(i) { const t = 'a returned literal text'; keep = t + big; return t; }\n"
    "let out = 0;\n"
    "for (let i = 0; i < 6; i++) {\n"
    "  const a = 'a left literal past sixteen ' + big;\n"
    "  const b = L + big;\n"
    "  const c = i + big;\n"
    "  const d = i + 'a right literal past sixteen';\n"
    "  const e = big + 'a tail literal past sixteen';\n"
    "  const f = `${i}:${big}:${L}:${i * 2}`;\n"
    "  const r = lit(i) + 'x';\n"
    "  const q = r + big + r;\n"
    "  out = out + a.length + b.length + c.length + d.length + e.length + f.length + q.length;\n"
    "}\n"
    "let g = '';\n"
    "for (let i = 0; i < 40; i++) g = g + 'x' + big.slice(0, 20) + i;\n"
    "const h = 'ab'.repeat(300) + big;\n"
    "out + ':' + g.length + ':' + h.length + g.slice(-8) + keep.length";

// A text of one-, two- and four-byte characters past a thousand bytes, read by index forwards
// and backwards and searched, cut, split, mapped and padded.
constexpr const char* kWideTexts =
    "let t = '';\n"
    "for (let i = 0; i < 900; i++) t = t + (i % 5 === 0 ? '\u00e9' : i % 7 === 0 ? "
    "'\U0001F600' : 'abcdefg'[i % 7]);\n"
    "let h = 0;\n"
    "for (let i = 0; i < t.length; i += 3) { if (t[i] === '\u00e9') h++; "
    "if (t.charAt(i) === '\U0001F600') h += 2; }\n"
    "for (let i = t.length - 1; i >= 0; i -= 5) { if (t.at(i) === 'a') h += 3; }\n"
    "const parts = [t.length, h, t.slice(10, 20), t.indexOf('\U0001F600'), "
    "t.lastIndexOf('\u00e9'),\n"
    "  t.substring(895, 900), t.split('\U0001F600').length, t.includes('\u00e9\U0001F600'),\n"
    "  t.toUpperCase().slice(0, 12), t.padStart(905, '\U0001F600').slice(0, 6), t.trim().length,\n"
    "  t.startsWith('\u00e9b'), t.slice(-3) < t.slice(-4), t === t.slice(0)];\n"
    "parts.join('|')";

// Strings as Map keys and property names, compared and equal, ASCII and not.
constexpr const char* kStringKeys =
    "const m = new Map(); const o = {};\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const k = 'key' + (i % 37);\n"
    "  m.set(k, (m.get(k) || 0) + i); o[k] = (o[k] || 0) + 1; o['\u00e9' + (i % 5)] = i;\n"
    "}\n"
    "let c = 0; const ks = [...m.keys()];\n"
    "for (let i = 1; i < ks.length; i++) { if (ks[i] < ks[i - 1]) c++; "
    "if (ks[i] === 'key3') c += 10; }\n"
    "c + ':' + m.size + ':' + Object.keys(o).join(',').length + ':' + JSON.stringify(o).length";

// A row holds a name, a script, the expected text and, for some, a limit. The text is the result
// or error with its trace, then the counters. An instruction budget stops one past its number:
// 2'000 gives instr=2001. An allocation budget bounds records held at once, not records ever made:
// with allocations_of(85) the literals script passes 900 object and array allocations before it
// stops at records=85. Spans are source offsets with the end excluded: pick starts at 84 in
// kAbsentNames and ends at 162, so even a changed space in a script can move the figures of its
// rows.
const std::vector<FigureCase>& heap_cases() {
  static const std::vector<FigureCase> cases = {
      {"object literals and rest objects", kLiterals,
       "dup199199ynine1999fdeep19930 | instr=22800 heap=28557 records=90 settled=7624/25 | "
       "gc_collections=4 gc_reclaimed_bytes=882477 gc_reclaimed_allocations=3972 "
       "static_property_reads=1811 computed_property_reads=400 object_allocations=1200 "
       "array_allocations=621"},
      {"object literals at the heap limit", kLiterals,
       "Limit: heap limit exceeded [0..529]\n  at <script> [0..529] | instr=9313 heap=21896 "
       "records=78 settled=21896/78 | gc_collections=223 gc_reclaimed_bytes=355641 "
       "gc_reclaimed_allocations=1605 static_property_reads=736 computed_property_reads=162 "
       "object_allocations=490 array_allocations=256",
       heap_of(22'000)},
      {"object literals at the allocation budget", kLiterals,
       "Limit: allocation budget exhausted [0..529]\n  at <script> [0..529] | instr=11595 "
       "heap=24112 records=85 settled=24112/85 | gc_collections=450 gc_reclaimed_bytes=443831 "
       "gc_reclaimed_allocations=2002 static_property_reads=917 computed_property_reads=202 "
       "object_allocations=611 array_allocations=318",
       allocations_of(85)},
      {"object literals stopped by the budget", kLiterals,
       "Limit: instruction budget exhausted [0..529]\n  at <script> [0..529] | instr=2001 "
       "heap=87591 records=389 settled=12914/52 | static_property_reads=155 "
       "computed_property_reads=34 object_allocations=105 array_allocations=56",
       instructions_of(2'000)},
      {"live records among garbage at every collection", kLiveAmongGarbage,
       "46182k116 | instr=10598 heap=13230 records=72 settled=7624/25 | gc_collections=57 "
       "gc_reclaimed_bytes=176348 gc_reclaimed_allocations=1768 static_property_reads=309 "
       "computed_property_reads=2 array_allocations=9",
       allocations_of(400)},
      {"live records among garbage under a small heap", kLiveAmongGarbage,
       "46182k116 | instr=10598 heap=13230 records=72 settled=7624/25 | gc_collections=44 "
       "gc_reclaimed_bytes=176348 gc_reclaimed_allocations=1768 static_property_reads=309 "
       "computed_property_reads=2 array_allocations=9",
       heap_of(30'000)},
      {"an operand stack grown by a long literal", kLongLiteral,
       "1635 | instr=2091 heap=8361 records=31 settled=8361/31 | gc_collections=1 "
       "gc_reclaimed_bytes=57717 gc_reclaimed_allocations=212 static_property_reads=30 "
       "computed_property_reads=30 object_allocations=1 array_allocations=30"},
      {"an operand stack grown by a long literal under a tight heap", kLongLiteral,
       "Limit: heap limit exceeded [0..176]\n  at make [0..176]\n  at <script> [0..239] | instr=68 "
       "heap=9072 records=39 settled=9072/39 | gc_collections=11 object_allocations=1 "
       "array_allocations=1",
       heap_of(9'500)},
      {"absent names of plain objects", kAbsentNames,
       "46981bundefined1:b:undefinedtrueundefinednonex2undefinedundefine | instr=9105 heap=14528 "
       "records=38 settled=14528/38 | gc_collections=1 gc_reclaimed_bytes=160847 "
       "gc_reclaimed_allocations=1620 static_property_reads=908 computed_property_reads=3 "
       "object_allocations=108 array_allocations=2"},
      {"absent names of plain objects under a tight heap", kAbsentNames,
       "Limit: heap limit exceeded [84..162]\n  at pick [84..162]\n  at <script> [0..459] | "
       "instr=710 heap=11793 records=56 settled=11793/56 | gc_collections=169 "
       "gc_reclaimed_bytes=11619 gc_reclaimed_allocations=115 static_property_reads=70 "
       "computed_property_reads=1 object_allocations=14 array_allocations=2",
       heap_of(12'000)},
      {"absent names of plain objects at the allocation budget", kAbsentNames,
       "46981bundefined1:b:undefinedtrueundefinednonex2undefinedundefine | instr=9105 heap=14528 "
       "records=38 settled=14528/38 | gc_collections=51 gc_reclaimed_bytes=160847 "
       "gc_reclaimed_allocations=1620 static_property_reads=908 computed_property_reads=3 "
       "object_allocations=108 array_allocations=2",
       allocations_of(300)},
      {"absent names of plain objects at the instruction budget", kAbsentNames,
       "Limit: instruction budget exhausted [0..459]\n  at <script> [0..459] | instr=1501 "
       "heap=37238 records=306 settled=11107/44 | static_property_reads=146 "
       "computed_property_reads=1 object_allocations=22 array_allocations=2",
       instructions_of(1'500)},
      {"string literals and index reads", kStringPieces,
       "700|22|b|é|-|8,ab119,ab | instr=5527 heap=9180 records=32 settled=7624/25 | "
       "gc_collections=1 gc_reclaimed_bytes=31383 gc_reclaimed_allocations=362 "
       "static_property_reads=3 computed_property_reads=243 array_allocations=1"},
      {"string literals and index reads under a tight heap", kStringPieces,
       "Limit: heap limit exceeded [0..279]\n  at <script> [0..279] | instr=3322 heap=8997 "
       "records=36 settled=8997/36 | gc_collections=373 gc_reclaimed_bytes=18724 "
       "gc_reclaimed_allocations=216 computed_property_reads=144",
       heap_of(9'000)},
      {"string literals and index reads at the instruction budget", kStringPieces,
       "Limit: instruction budget exhausted [0..279]\n  at <script> [0..279] | instr=1001 "
       "heap=14160 records=99 settled=8698/36 | computed_property_reads=43",
       instructions_of(1'000)},
      {"long text copies", kLongTextCopies,
       "22885:910:1200efghij39623 | instr=2450 heap=12141 records=36 settled=12141/36 | "
       "gc_collections=1 gc_reclaimed_bytes=30790 gc_reclaimed_allocations=90 "
       "static_property_reads=87 object_allocations=1"},
      {"long text copies under a tight heap", kLongTextCopies,
       "Limit: heap limit exceeded [0..811]\n  at <script> [0..811] | instr=989 heap=13495 "
       "records=47 settled=13495/47 | gc_collections=5 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 object_allocations=1",
       heap_of(13'500)},
      {"long text copies at the instruction budget", kLongTextCopies,
       "Limit: instruction budget exhausted [0..811]\n  at <script> [0..811] | instr=1501 "
       "heap=39996 records=124 settled=14143/47 | static_property_reads=35 object_allocations=1",
       instructions_of(1'500)},
      {"wide texts", kWideTexts,
       "900|128|éefg😀écdef|7|895|é😀bcd|104|true|ÉBCDEÉG😀BCÉE|😀😀😀😀😀é|900|true|true|true | "
       "instr=39181 heap=10056 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=51020 gc_reclaimed_allocations=487 static_property_reads=801 "
       "computed_property_reads=917 array_allocations=2 string_case_conversions=1 "
       "literal_string_searches=5"},
      {"wide texts under a tight heap", kWideTexts,
       "Limit: heap limit exceeded [0..629]\n  at <script> [0..629] | instr=38959 heap=9440 "
       "records=30 settled=9440/30 | gc_collections=962 gc_reclaimed_bytes=46611 "
       "gc_reclaimed_allocations=486 static_property_reads=788 computed_property_reads=917 "
       "literal_string_searches=3",
       heap_of(11'000)},
      {"wide texts at the instruction budget", kWideTexts,
       "Limit: instruction budget exhausted [0..629]\n  at <script> [0..629] | instr=9001 "
       "heap=8679 records=32 settled=8679/32 | computed_property_reads=201",
       instructions_of(9'000)},
      {"string keys", kStringKeys,
       "11:37:226:406 | instr=15112 heap=16620 records=34 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=60004 gc_reclaimed_allocations=642 static_property_reads=644 "
       "computed_property_reads=408 object_allocations=1 array_allocations=2 map_get_calls=300 "
       "map_set_calls=300"},
      {"string keys at the instruction budget", kStringKeys,
       "Limit: instruction budget exhausted [0..404]\n  at <script> [0..404] | instr=2001 "
       "heap=22782 records=117 settled=15515/37 | static_property_reads=82 "
       "computed_property_reads=41 object_allocations=1 map_get_calls=41 map_set_calls=41",
       instructions_of(2'000)},
      {"sweeps across environment chunks", kSweptAcrossChunks,
       "81290:58:403:404 | instr=15136 heap=34627 records=264 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=216933 gc_reclaimed_allocations=2172 static_property_reads=461 "
       "computed_property_reads=2 array_allocations=1"},
      {"sweeps across environment chunks under a tight heap", kSweptAcrossChunks,
       "Limit: heap limit exceeded [0..233]\n  at <script> [0..233] | instr=6401 heap=19874 "
       "records=135 settled=19874/135 | gc_collections=281 gc_reclaimed_bytes=91239 "
       "gc_reclaimed_allocations=914 static_property_reads=194 array_allocations=1",
       heap_of(20'000)},
      {"sweeps across environment chunks at the allocation budget", kSweptAcrossChunks,
       "Limit: allocation budget exhausted [0..233]\n  at <script> [0..233] | instr=7452 "
       "heap=21609 records=150 settled=21609/150 | gc_collections=281 gc_reclaimed_bytes=106431 "
       "gc_reclaimed_allocations=1066 static_property_reads=226 array_allocations=1",
       allocations_of(150)},
      {"numbers appended to strings", kNumberTexts,
       "444:78:x0|0|9|10|99|100|999|1000|9999|10000|1.5|-3|2e+21|:40 | instr=16185 heap=9145 "
       "records=32 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=74451 "
       "gc_reclaimed_allocations=776 static_property_reads=786 computed_property_reads=459 "
       "array_allocations=1"},
      {"numbers appended to strings under a tight heap", kNumberTexts,
       "Limit: heap limit exceeded [0..380]\n  at <script> [0..380] | instr=2900 heap=8997 "
       "records=34 settled=8997/34 | gc_collections=135 gc_reclaimed_bytes=12000 "
       "gc_reclaimed_allocations=125 static_property_reads=125",
       heap_of(9'000)},
      {"numbers appended to strings at the instruction budget", kNumberTexts,
       "Limit: instruction budget exhausted [0..380]\n  at <script> [0..380] | instr=2001 "
       "heap=17058 records=120 settled=8802/34 | static_property_reads=86",
       instructions_of(2'000)},
      {"short numbers and errors", kShortNumbersAndErrors,
       "0.5,1.5;-1.25,-3.75;12.34,37.019999999999996;66.75,200.25;0.07,0.21000000000000002;0."
       "000001,0.000003;0.000125,0.000375;123456.789,370370.367;0.30000000000000004,0."
       "9000000000000001;0.3333333333333333,1;0.0000001,0.0000003;2.5,7.5;0.125,0.375;1.005,3."
       "0149999999999997;-0.0001,-0.00030000000000000003;|0.50/0/500.000 -1.25/-1/-1250.000 "
       "12.34/12/12340.000 66.75/67/66750.000 0.07/0/70.000 0.00/0/0.001 0.00/0/0.125 "
       "123456.79/123457/123456789.000 0.30/0/300.000 0.33/0/333.333 0.00/0/0.000 2.50/2/2500.000 "
       "0.12/0/125.000 1.00/1/1005.000 -0.00/-0/-0.100 "
       "|[0.5,-1.25,12.34,66.75,0.07,0.000001,0.000125,123456.789,0.30000000000000004,0."
       "3333333333333333,1e-7,2.5,0.125,1.005,-0.0001]|195:0:true | instr=1441 heap=10102 "
       "records=36 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=15296 "
       "gc_reclaimed_allocations=115 static_property_reads=116 computed_property_reads=15 "
       "object_allocations=25 array_allocations=1"},
      {"short numbers and errors under a heap that just fits them", kShortNumbersAndErrors,
       "0.5,1.5;-1.25,-3.75;12.34,37.019999999999996;66.75,200.25;0.07,0.21000000000000002;0."
       "000001,0.000003;0.000125,0.000375;123456.789,370370.367;0.30000000000000004,0."
       "9000000000000001;0.3333333333333333,1;0.0000001,0.0000003;2.5,7.5;0.125,0.375;1.005,3."
       "0149999999999997;-0.0001,-0.00030000000000000003;|0.50/0/500.000 -1.25/-1/-1250.000 "
       "12.34/12/12340.000 66.75/67/66750.000 0.07/0/70.000 0.00/0/0.001 0.00/0/0.125 "
       "123456.79/123457/123456789.000 0.30/0/300.000 0.33/0/333.333 0.00/0/0.000 2.50/2/2500.000 "
       "0.12/0/125.000 1.00/1/1005.000 -0.00/-0/-0.100 "
       "|[0.5,-1.25,12.34,66.75,0.07,0.000001,0.000125,123456.789,0.30000000000000004,0."
       "3333333333333333,1e-7,2.5,0.125,1.005,-0.0001]|195:0:true | instr=1441 heap=10102 "
       "records=36 settled=7624/25 | gc_collections=19 gc_reclaimed_bytes=15296 "
       "gc_reclaimed_allocations=115 static_property_reads=116 computed_property_reads=15 "
       "object_allocations=25 array_allocations=1",
       heap_of(12'000)},
      {"short numbers and errors at the instruction budget", kShortNumbersAndErrors,
       "Limit: instruction budget exhausted [0..707]\n  at <script> [0..707] | instr=701 "
       "heap=16501 records=91 settled=9618/39 | static_property_reads=56 computed_property_reads=8 "
       "object_allocations=10 array_allocations=1",
       instructions_of(700)},
      {"counted cells swept", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1"},
      {"counted cells swept under a small heap", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=44 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1",
       heap_of(30'000)},
      {"counted cells swept at a small allocation budget", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=53 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1",
       allocations_of(200)},
      {"survivors then garbage", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2"},
      {"survivors then garbage at a small allocation budget", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=119 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       allocations_of(150)},
      {"survivors then garbage under a small heap", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=161 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       heap_of(25'000)},
      {"survivors then garbage at the heap limit", kSurvivorsThenGarbage,
       "Limit: heap limit exceeded [0..338]\n  at <script> [0..338] | instr=679 heap=18984 "
       "records=77 settled=18984/77 | gc_collections=28 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 static_property_reads=40 object_allocations=41 "
       "array_allocations=1",
       heap_of(19'000)},
      {"survivors then garbage just within the heap limit", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=3353 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       heap_of(19'500)},
      {"chains kept across steps", kChainsKeptAcrossSteps,
       "773740126606 | instr=4790 heap=8452 records=32 settled=8452/32 | gc_collections=1 "
       "gc_reclaimed_bytes=81975 gc_reclaimed_allocations=808 static_property_reads=120 "
       "object_allocations=1 array_allocations=120"},
      {"chains kept across steps under a small heap", kChainsKeptAcrossSteps,
       "Limit: heap limit exceeded [0..462]\n  at <script> [0..462] | instr=36 heap=9168 "
       "records=40 settled=9168/40 | gc_collections=18 object_allocations=1",
       heap_of(9'200)},
      {"chains kept across steps at a small allocation budget", kChainsKeptAcrossSteps,
       "Limit: allocation budget exhausted [31..124]\n  at churn [31..124]\n  at <script> "
       "[0..462] | instr=47 heap=9686 records=45 settled=9686/45 | gc_collections=8 "
       "object_allocations=1",
       allocations_of(45)},
      {"chains kept across steps at the instruction budget", kChainsKeptAcrossSteps,
       "Limit: instruction budget exhausted [0..462]\n  at <script> [0..462] | instr=2501 "
       "heap=51585 records=459 settled=8991/38 | static_property_reads=61 object_allocations=1 "
       "array_allocations=61",
       instructions_of(2'500)},
      {"grown records", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4"},
      {"grown records under a small heap", kGrownRecords,
       "Limit: heap limit exceeded [0..517]\n  at <script> [0..517] | instr=2622 heap=39909 "
       "records=97 settled=39909/97 | gc_collections=97 gc_reclaimed_bytes=6825 "
       "gc_reclaimed_allocations=75 static_property_reads=287 object_allocations=63 "
       "array_allocations=1",
       heap_of(40'000)},
      {"grown records under a heap that fits them", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=34 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4",
       heap_of(90'000)},
      {"grown records at a small allocation budget", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=16 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4",
       allocations_of(150)},
      {"grown records at the instruction budget", kGrownRecords,
       "Limit: instruction budget exhausted [0..517]\n  at <script> [0..517] | instr=1501 "
       "heap=30379 records=113 settled=26461/70 | static_property_reads=161 "
       "object_allocations=36 array_allocations=1",
       instructions_of(1'500)},
  };
  // The table is a function-local static, built on the first call and shared by reference, so both
  // tests read the same rows. Rows of one script that run to the end differ only in
  // gc_collections: the survivors script reclaims 501509 bytes in 3737 allocations whether it
  // collects 2, 119, 161 or 3353 times. A new limit for a script that still finishes should
  // therefore leave its other figures alone. Rows stopped by the heap limit or the allocation
  // budget show equal heap and settled figures, while an instruction stop can leave garbage
  // uncollected, as with 389 records against 52 settled.
  return cases;
}

// This test takes the rows as written, each with its own limit or none. The figures are exact, so
// a change in how instructions are counted, how bytes are charged or when a collection starts
// shows up here even if every script still returns the same value. Some limits sit close to a
// boundary on purpose of the row's name: the survivors script stops at 19'000 bytes and finishes
// at 19'500, so a small shift in the charge for one record can turn a result into a limit error or
// back.
TEST(FigureGuardHeap, FiguresStayAsRecorded) { expect_recorded_figures(heap_cases()); }

// The same rows serve a second time, now with collection at each allocation as the test name puts
// it. This is the harshest timing for values that are reachable only from a step in progress, such
// as the elements of a literal not yet stored or a caller's chain during a call: a root the
// collector misses is swept at once instead of only when a threshold happens to fall there. The
// recorded rows suggest why figures can hold under such timing, since counted cells reclaim 175194
// bytes and 1664 allocations in 1, 44 or 53 collections alike.
TEST(FigureGuardHeap, CollectingAtEveryAllocationKeepsTheFigures) {
  expect_figures_kept_when_collecting(heap_cases());
}

}  // namespace
}  // namespace quindle::vm::testing
