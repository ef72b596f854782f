// Figure guard rows for property reads and writes, member and element updates, builtin members
// and calls, global reads, spreads, destructuring, sorts and fills, and JSON.parse.
#include "figure_guard.hpp"

namespace quindle::vm::testing {
namespace {

// Compound assignments to array elements and to object members named by text.
constexpr const char* kCompoundMembers =
    "const grid = [[1, 2, 3], [4, 5, 6]]; const o = {a: 'x', n: 1}; const keys = ['a', 'n', 'm'];\n"
    "let acc = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const row = grid[i % 2]; row[i % 3] -= i * 0.5; row[(i + 1) % 3] *= 1.5;\n"
    "  o[keys[i % 3]] += i; acc += row[0];\n"
    "}\n"
    "acc + ' ' + o.a.length + ' ' + o.n + ' ' + o.m + ' ' + grid.join(';')";

// Static reads and writes at sites that see plain objects holding their names at other
// positions, names of one length that differ, a name one object lacks, and writes that replace
// strings by strings of the same and of other lengths and by numbers.
constexpr const char* kPlainSitePositions =
    "const objs = [{ab: 1, cd: 'xy', ef: 0}, {cd: 'zw', ab: 2}, {ef: 'q', cd: 3, ab: 'long'}, "
    "{ab: 4}];\n"
    "let s = 0; let t = '';\n"
    "for (let r = 0; r < 40; r++) {\n"
    "  for (let k = 0; k < objs.length; k++) {\n"
    "    const o = objs[k];\n"
    "    o.ab = o.cd; o.cd = 'v' + (r % 10); o.ef = r;\n"
    "    t = t + o.ab + o.cd;\n"
    "    s = s + o.ef + (o.gh === undefined ? 1 : 0);\n"
    "    if (t.length > 200) t = t.slice(100);\n"
    "  }\n"
    "}\n"
    "s + ':' + t.length + ':' + t.slice(0, 24) + objs[3].cd";

// Destructuring whose names are eight bytes and longer, read through hidden pattern bindings,
// and member and method reads of plain objects, arrays and maps.
constexpr const char* kLongNamesAndMembers =
    "function f({ abcdefgh, abcdefghi = 2, abcdefghij_k, ...rest }, [p1, p2 = 5, ...more]) {\n"
    "  return abcdefgh + abcdefghi + (abcdefghij_k || 0) + rest.zz + p1 + p2 + more.length;\n"
    "}\n"
    "const m = new Map(); let t = 0;\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  const o = { abcdefgh: i, abcdefghij_k: 1, zz: 3, abcd: 4 };\n"
    "  t = t + f(o, [i, undefined, 7, 8]) + o.abcd + (o.nope === undefined ? 1 : 0);\n"
    "  m.set(i, o); t = t + m.size + m.get(i).zz;\n"
    "}\n"
    "t";

// Method reads at one call site of a Promise, RegExp objects (one with an own member), a plain
// object and a string, and method reads of a RegExp object and a Promise at their own sites.
constexpr const char* kKindMethodReads =
    "const re = /a(b)/g;\n"
    "re.then = (f) => f(7);\n"
    "const out = [];\n"
    "let n = 0;\n"
    "const p = Promise.resolve(2);\n"
    "const things = [p, re, { then: (f) => f(3) }, 'str', /x/, p];\n"
    "for (let i = 0; i < 18; i++) {\n"
    "  const t = things[i % things.length];\n"
    "  try { t.then((v) => { n = n + v; }); out.push('ok'); } catch (e) { out.push(e.message); }\n"
    "  p.then((v) => { n = n + v; });\n"
    "  if (re.test('xab')) n = n + re.lastIndex;\n"
    "  const m = re.exec('abab');\n"
    "  n = n + (m === null ? 0 : m.length);\n"
    "  try { n = n + re.exec.length + t.exec('ab').length; } catch (e) { out.push(e.message); }\n"
    "}\n"
    "n + ':' + out.join('|')";

// Static methods of builtin functions read at their sites and at one site for several owners,
// until a builtin function is given an own property.
constexpr const char* kBuiltinMethodReads =
    "const out = [];\n"
    "const owners = [Object, Array, Number, String, Promise];\n"
    "let n = 0;\n"
    "for (let i = 0; i < 15; i++) {\n"
    "  const o = { a: i, b: 2 };\n"
    "  n = n + Object.keys(o).length + (Array.isArray(o) ? 1 : 0);\n"
    "  n = n + (Number.isInteger(i / 2) ? 1 : 0);\n"
    "  out.push(String.raw === undefined ? 'u' : 'r');\n"
    "  const f = owners[i % owners.length];\n"
    "  try { out.push(String(f.isArray([]))); } catch (e) { out.push(e.message); }\n"
    "  n = n + Math.max.call(null, i, 3) + Object.keys.call(null, o).length;\n"
    "  if (i === 9) Object.extra = (x) => x * 2;\n"
    "  if (i > 9) n = n + Object.extra(i);\n"
    "}\n"
    "n + ':' + out.join('|')";

// Builtin globals read by name in a loop and in a function, builtins called by name (one that
// throws, one refusing its receiver), a global added and then changed through globalThis, and
// Math replaced by a plain object while its sites have been read.
constexpr const char* kGlobalReads =
    "const out = [];\n"
    "let n = 0;\n"
    "const half = (x) => Math.floor(x / 2) + Number.MAX_SAFE_INTEGER * 0;\n"
    "for (let i = 0; i < 14; i++) {\n"
    "  n = n + Math.max(i, 3) + half(i) + (Number.isInteger(i / 3) ? 1 : 0);\n"
    "  n = n + (Array.isArray(out) ? 1 : 0) + (Boolean(i % 2) ? 1 : 0) + Object.keys(out).length;\n"
    "  out.push(JSON.stringify(i === Infinity ? NaN : i));\n"
    "  try { n = n + Math.abs(i === 5 ? 7n : -i); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + Object.keys(i === 6 ? null : {}).length; } catch (e) { out.push(e.message); "
    "}\n"
    "  try { n = n + later; } catch (e) { out.push(e.message); }\n"
    "  if (i === 4) globalThis.later = 10;\n"
    "  if (i === 8) globalThis.Math = { max: (a, b) => a * b, floor: (x) => -x, abs: (x) => 0 };\n"
    "  if (i === 10) globalThis.later = 'text';\n"
    "}\n"
    "n + ':' + out.join('|')";

// Dictionaries written by text keys: counts of new and seen keys, texts of changing sizes, a
// closure (which takes the key as its name), an index-like key and a RegExp receiver.
constexpr const char* kTextKeyWrites =
    "const re = /q/;\n"
    "const dicts = [];\n"
    "let total = 0;\n"
    "for (let r = 0; r < 40; r++) {\n"
    "  const counts = {};\n"
    "  const words = ['ab', 'cd', 'ab', 'e' + (r % 3), '7', 'cd', 'ab', 'k' + r];\n"
    "  for (let i = 0; i < words.length; i++) {\n"
    "    const w = words[i];\n"
    "    counts[w] = (counts[w] || 0) + 1;\n"
    "    counts['t' + (i % 9)] = w + (r % 2 ? 'longer text' : '');\n"
    "  }\n"
    "  counts[r % 4 === 0 ? 'f' : 'g'] = () => r;\n"
    "  re[r % 2 ? 'lastIndex' : 'own'] = r;\n"
    "  dicts[r % 5] = counts;\n"
    "  total = total + (dicts[r % 5] = counts)['ab'] + re.lastIndex;\n"
    "  for (const k in counts) total = total + k.length;\n"
    "}\n"
    "total + ':' + Object.keys(dicts[2]).join() + ':' + (dicts[0]"
    ".f || dicts[0].g).name + ':' + String(re.own)";

// Object spreads: plain, shaped and nested sources, texts of changing sizes over existing
// names, nullish and empty sources, a function value, an index-like name and an array source.
constexpr const char* kObjectSpreads =
    "function u_name() { return kept[2][1].f.name; }\n"
    "const parsed = JSON.parse('{\"a\":1,\"b\":\"two\",\"c\":[3]}');\n"
    "const base = { a: 0, b: 'x', d: null };\n"
    "const withFn = { f: () => 1, g: 2 };\n"
    "const indexed = { 1: 'one', z: 26 };\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  const t = { ...base, ...parsed, b: 'b' + i, ...(i % 3 ? null : undefined), ...{ b: "
    "'long text ' + i } };\n"
    "  const u = { ...t, ...withFn };\n"
    "  const v = { ...indexed, ...[i, i + 1] };\n"
    "  const w = { ...(i % 2 ? base : parsed), extra: i, ...{} };\n"
    "  const x = { ...{ ...{ deep: i } } };\n"
    "  kept[i % 7] = [t, u, v, w, x];\n"
    "  total = total + t.b.length + u.f() + v[1] + Object.keys(w).length + x.deep + "
    "Object.keys(v).length;\n"
    "}\n"
    "try { const bad = { ...new Map() }; } catch (e) { total = total + e.message.length; }\n"
    "total + ':' + Object.keys(kept[3][1]).join() + ':' + u_name()";

// Spreads of a record of forty names (past the map's index) into small and large targets
// that hold some of them, with texts of other sizes.
constexpr const char* kLargeSpreads =
    "const big = {};\n"
    "for (let i = 0; i < 40; i++) big['k' + 'abcdefghij'[i % 10] + i] = i % 3 ? 'v' + i : i;\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let r = 0; r < 30; r++) {\n"
    "  const small = { ka0: 'changed text ' + r, extra: r };\n"
    "  const a = { ...small, ...big };\n"
    "  const b = { ...big, ...small, ...a };\n"
    "  kept[r % 4] = b;\n"
    "  total = total + Object.keys(a).length + Object.keys(b).length + String(b.ka0).length "
    "+ String(a.kb1).length;\n"
    "}\n"
    "total";

// Array spreads of arrays (holes, texts, empty, nested, the target's own elements), of strings,
// Sets and Map keys, into literals, calls, pushes and Math.max; spreads of values that are not
// iterable; rest parameters taking none, one and many arguments, texts and closures among them.
constexpr const char* kArraySpreads =
    "const words = ['a', 'bb', 'long text ' + 'here'];\n"
    "const holes = [1, , 3];\n"
    "const set = new Set([4, 'five', 6]);\n"
    "const map = new Map([['k1', 1], ['k2', 2]]);\n"
    "function sum3(a, b, c) { return a + b + c; }\n"
    "function gather(first, ...rest) { return first + rest.length; }\n"
    "const all = (...xs) => xs;\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const a = [...words, i, ...holes];\n"
    "  const b = [...[], ...a, ...'xy', ...set, ...map.keys()];\n"
    "  const c = [i, ...b.slice(0, 2), 'w' + i];\n"
    "  c.push(...words, ...c);\n"
    "  const d = all(...a, () => i, 'text ' + i);\n"
    "  kept[i % 5] = [a, b, c, d, all()];\n"
    "  total += a.length + b.length + c.length + d.length + sum3(...[i, 2, 3]) +\n"
    "    Math.max(...[i, 7, 3]) + gather(...holes) + gather(i) + all(i, i).length +\n"
    "    String(a[4]).length + d[d.length - 2]();\n"
    "}\n"
    "try { const bad = [...5]; } catch (e) { kept.push(e.message); }\n"
    "try { sum3(...null); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept[2][1].join() + ':' + kept[4][3].length + ':' + kept.slice(5).join('|')";

// Destructuring: for-of heads of array and nested object patterns, swaps of bindings and of
// array elements, holes and defaults, texts and closures bound, and a property that is missing.
constexpr const char* kDestructuring =
    "const pairs = [];\n"
    "for (let i = 0; i < 20; i++) pairs.push([i, 'v' + i, { x: i, y: 'w' + i }]);\n"
    "let p = 1, q = 2, total = 0, text = '';\n"
    "const h = [5, 6, 7];\n"
    "const kept = [];\n"
    "for (const [k, v, { x, y }] of pairs) {\n"
    "  [p, q] = [q, p + k];\n"
    "  [h[0], h[2]] = [h[2], h[0]];\n"
    "  const [a, , c = 9] = [k, v];\n"
    "  const { x: ox, y: oy, missing } = { x, y };\n"
    "  total += p + q + a + c + ox + h[0] + (missing === undefined);\n"
    "  text = text + v + oy;\n"
    "  if (k % 7 === 0) kept.push([v, y], () => k);\n"
    "}\n"
    "const [f1, f2] = [function () { return 1; }, () => 2];\n"
    "total + ':' + text.length + ':' + kept.length + ':' + f1.name + f2.name";

// Sorts without a comparator over texts, numbers and values whose texts are made (arrays,
// objects, undefined, holes), key lists sorted, sorts with comparators, fills of holes and
// values over whole and partial ranges, and replacements by callbacks.
constexpr const char* kSortsAndFills =
    "const words = ['pear', 'Apple', 'fig', 'apple', '\u00e9clair', 'banana', 'fig', 'z', '', "
    "'Zoo'];\n"
    "const mixed = [10, 9, 1, undefined, 'b', null, true, [2, 1], { a: 1 }, -0, 1e21, 'a', , "
    "3.5];\n"
    "let keys = '';\n"
    "for (let i = 0; i < 40; i++) keys = Object.keys({ r: i, k: 1, a: 2, m: 3 }).sort().join('');\n"
    "const nums = []; for (let i = 0; i < 60; i++) nums.push((i * 37) % 23);\n"
    "const byText = nums.slice().sort(); const byValue = nums.slice().sort((a, b) => a - b);\n"
    "const objs = nums.map((n, i) => ({ n, i })).sort((a, b) => b.n - a.n || a.i - b.i);\n"
    "let filled = 0;\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  const row = new Array(20 + i); row.fill(i % 3 ? 0 : 'x', i % 5, 15);\n"
    "  row.fill([i], -3); filled += row.length + (row[16] === undefined ? 1 : 0);\n"
    "}\n"
    "const some = [1, 2, 3, 4, 5].fill({ n: 1 }, 1, -1);\n"
    "let s = '';\n"
    "for (let i = 0; i < 20; i++) s = s + 'ab{{k}}c{{v}}'.replace(/\\{\\{(\\w+)\\}\\}/g, (m, k) => "
    "k + i);\n"
    "words.sort().join('|') + ':' + mixed.sort().length + ':' + String(mixed.slice(0, 12)) + ':' "
    "+\n"
    "  keys + ':' + byText.join('') + ':' + byValue[30] + objs[7].i + ':' + filled + ':' +\n"
    "  some[1].n + some[4] + ':' + s.length + s.slice(0, 12)";

// Builtin calls in a loop: methods read from numbers and booleans (one that is missing), string
// and static methods of primitives and of records, calls that throw and are caught, a text
// search whose charge runs past a budget, a replacement made by a function, and records made
// by builtins while their arguments are only on the stack.
constexpr const char* kBuiltinCalls =
    "const out = [];\n"
    "let n = 0;\n"
    "const long = 'ab'.repeat(3000);\n"
    "const list = [3, 1, 2];\n"
    "for (let i = 0; i < 12; i++) {\n"
    "  const x = i / 4;\n"
    "  out.push(x.toFixed(2) + (i % 2 === 0).toString() + x.toString().length);\n"
    "  n = n + 'abc'.indexOf('c') + Object.keys({ a: i, b: 2 }).length + parseInt('1' + i, 10);\n"
    "  n = n + Math.max('4', i) + list.slice(1).length + list.join('-').length;\n"
    "  out.push(JSON.stringify({ k: [i, 'v' + i] }) + String(list));\n"
    "  try { out.push('x'.repeat(i - 6).length); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + x.missing(); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + Object.keys(i === 7 ? null : list).length; } catch (e) { out.push(e.name); }\n"
    "  n = n + long.indexOf('ba' + 'x'.repeat(i % 3));\n"
    "  out.push('q-w'.replace('-', (m) => m + i));\n"
    "}\n"
    "n + ':' + out.join('|')";

// JSON texts parsed into records: objects of more than eight members in an order other than
// their names', duplicate names, arrays of objects with one key list (shared shape) and mixed
// arrays, escapes, nesting and an object of twenty members; the budgets of the rows below stop
// in the reading and in the conversion of the first text, and in the later texts.
constexpr const char* kJsonParseTrees =
    "const recs = [];\n"
    "for (let i = 0; i < 12; i++) recs.push({ zeta: i, alpha: 'a' + i, mid: [i, { q: i % 2 ? "
    "null : true }], beta: i % 3 ? 'x\\n\"y\"' : -i / 4, k1: 1, k2: 2, k3: [], k4: {}, k5: i "
    "});\n"
    "const text = JSON.stringify({ list: recs, odd: [1, 'two', [[]], {}], e: 1e21 });\n"
    "const parsed = JSON.parse(text);\n"
    "const extra = JSON.parse(' "
    "{\"b\":1,\"a\":[true,false,null],\"b\":\"\\\\u00e9\\\\n\",\"c\":{\"y\":1,\"x\":2},"
    "\"d\":[{\"y\":1,\"x\":2},{\"x\":3,\"y\":4},{\"x\":5},7]} "
    "');\n"
    "const parts = [];\n"
    "for (let i = 0; i < 20; i++) parts.push('\"k' + ((19 - i) % 13) + '\":' + i);\n"
    "const wide = JSON.parse('{' + parts.join(',') + '}');\n"
    "let s = '';\n"
    "for (const r of parsed.list) s += Object.keys(r).join('') + r.zeta + r.beta + "
    "r.mid[1].q + ';';\n"
    "s.length + ':' + s.slice(0, 60) + ':' + Object.keys(extra).join() + "
    "JSON.stringify(extra) + parsed.odd.length + parsed.e + JSON.stringify(wide)";

// A JSON text of records whose names and strings are mostly plain (no escape), some with spaces
// before the colon and some with escapes, about 3 KB long: the budgets of the rows below stop the
// reading at several of its settlements and in the conversion after it.
constexpr const char* kJsonPlainStrings =
    "const rows = [];\n"
    "for (let i = 0; i < 40; i++) rows.push('{\"name\":\"n' + i + '\", \"note\" : \"' + "
    "'x'.repeat(i * 7 % 50) + '\",\"tag\":\"\\\\u0041' + i + '\",\"k\\\\\"q\":' + i + '}');\n"
    "const t = '[' + rows.join(',') + ']';\n"
    "const v = JSON.parse(t);\n"
    "v.length + ':' + v[39].note.length + v[5].tag + Object.keys(v[0]).join() + v[3]['k\"q']";

// A JSON text of numbers: whole numbers of one to sixteen digits, negative ones, zeros and
// negative zeros, fractions and exponents, in an array and in an object; the budgets of the rows
// below stop the reading and the conversion.
constexpr const char* kJsonNumbers =
    "const nums = [];\n"
    "for (let i = 0; i < 60; i++) nums.push(i % 5 === 0 ? '-' + i * 37 : i % 7 === 0 ? '0' : "
    "i % 11 === 0 ? '-0' : String(10 ** (i % 17) + i));\n"
    "const t = '[' + nums.join(',') + "
    "',1.5,-2.25e3,7E-2,123456789012345,1234567890123456,-999999999999999,{\"n\":42,\"m\":-0}"
    "]';\n"
    "const v = JSON.parse(t);\n"
    "let s = 0;\n"
    "for (let i = 0; i < 60; i++) s += v[i];\n"
    "s + ':' + v.length + ':' + (1 / v[11]) + ':' + v[63] + ':' + v[64] + ':' + (1 / "
    "v[66].m) + ':' + v[65]";

// Updates of members and elements: `o.n++`, `++o.n`, compound assignments of members and
// elements, counters kept by text keys, nested elements, `this.count++` in a method, text
// appends; arrays in and past their length and at keys that are not indexes; receivers that are
// strings, numbers, nullish, Maps, Promises, functions, RegExp objects, globalThis and Math;
// values that are texts, BigInts and absent; and the loop of them at budget, heap and
// allocation limits.
constexpr const char* kObjectUpdates =
    "const o = {n: 0, total: 100, s: \"\", f: 0.5, t: \"5\", b: 10n};\n"
    "const counter = {count: 0, bump() { this.count++; return this.count; }, drop() { return "
    "--this.count; }};\n"
    "let log = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  o.n++; ++o.n; log += o.n-- + ++o.f; o.total -= i % 7; o.s += \"ab\";\n"
    "  if (o.s.length > 40) o.s = \"\";\n"
    "  counter.bump(); if (i % 3 === 0) log += counter.drop();\n"
    "}\n"
    "const t0 = o.t++; const u = {}; const v = u.m++; const w = ++u.q; o.b++;\n"
    "function f() {} f.count = 0; f.count++; const r = /a/g; r.lastIndex++;\n"
    "const arr = [1, 2, 3]; arr.length--; arr.length++; globalThis.g = 1; globalThis.g++; "
    "Math.PI--;\n"
    "[o.n, o.total, o.s.length, o.f, log, counter.count, t0, typeof t0, o.t, v, w, u.m, o.b, "
    "f.count,\n"
    " r.lastIndex, arr.length, arr.join(), g, Math.PI].join()";

// The loop makes the totals easy to check by hand. Each slot of `a` is raised 50 times by one and
// lowered 50 times by one, so only the sum of its `i` values stays: slot 0 gets 0 + 4 + ... + 196
// = 4900, slot 1 gets 4950. `(i * 7) % 3` equals `i % 3`, so both grid writes hit the diagonal, 2
// per pass: 134, 134 and 132. Key "a" stands twice in `keys`, hence 160 against 80. After the
// loop, `b[2]++` and `b[5]++` start from undefined, store NaN and grow `b` to 6, while the keys -1
// and 1.5 leave that length alone.
constexpr const char* kElementUpdates =
    "const a = [0, 0, 0, 0]; const grid = [[0, 0, 0], [0, 0, 0], [0, 0, 0]]; const counts = {};\n"
    "const keys = [\"a\", \"b\", \"c\", \"a\", \"d\"];\n"
    "for (let i = 0; i < 200; i++) {\n"
    "  a[i % 4]++; a[i % 4] += i; --a[(i + 1) % 4];\n"
    "  grid[i % 3][(i * 7) % 3]++; grid[i % 3][i % 3] = grid[i % 3][i % 3] + 1;\n"
    "  const k = keys[i % 5]; counts[k] = (counts[k] || 0) + 1; counts[k]++;\n"
    "}\n"
    "const b = [1, 2]; b[2]++; b[5]++; const h = b[0]--; b[\"1\"]++; b[-1]++; b[1.5] += 2;\n"
    "const strs = [\"x\", \"y\"]; strs[0] += \"z\"; strs[3] += \"w\"; let m = {}; m[\"k\"]++; "
    "m[7]++;\n"
    "[a.join(), grid.join(\"|\"), JSON.stringify(counts), b.length, String(b[2]), String(b[5]), h, "
    "b[1],\n"
    " String(b[-1]), String(b[1.5]), strs.join(), String(m.k), String(m[7])].join(\";\")";

// Each closure makes one update, and each is caught on its own, so a throw can't hide the
// receivers after it. The messages are joined in the order of `tries`: undefined, a number, a
// string's length, a string's element, a Map, null, a Promise, and undefined by index. The
// recorded row holds eight messages and no "ok", so even `s.length++` and `s[0]++` must throw
// instead of being dropped in silence. The three nullish receivers fail as reads, the number, both
// string cases and the Promise as "value is not an object", and the Map with its own message.
// Reordering the closures reorders the row.
constexpr const char* kUpdateReceivers =
    "const out = [];\n"
    "const tries = [() => { let u; u.n++; }, () => { let n = 5; n.x++; }, () => { const s = "
    "\"abc\"; s.length++; },\n"
    "  () => { const s = \"abc\"; s[0]++; }, () => { const m = new Map(); m.size++; }, () => { let "
    "z = null; z[0]++; },\n"
    "  () => { const p = Promise.resolve(1); p.x += 1; }, () => { let u; u[1] += 2; }];\n"
    "for (const t of tries) { try { t(); out.push(\"ok\"); } catch (e) { out.push(e.message); } }\n"
    "out.join(\"|\")";

// A short mix of member, element, nested and text-key updates that the rows below stop at many
// points. Over 60 passes each of `a[0]` to `a[2]` is visited 20 times and gains 3 per visit,
// giving 60; the four cells of `rows` and each key of `c` get 15. `a[3 + i % 2]--` first meets an
// absent element, so slots 3 and 4 become NaN and `a` grows to five elements in the first two
// passes. `o.s += "q"` makes a longer text each pass. The budgets 600, 633 and 667 are tuned to
// stop in different updates, so any edit here moves those stops.
constexpr const char* kUpdateLoop =
    "const o = {n: 0, s: \"\"}; const a = [0, 0, 0]; const rows = [[0, 0], [0, 0]]; const c = {};\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  o.n++; a[i % 3] += 2; ++a[i % 3]; o.s += \"q\"; rows[i % 2][Math.floor(i / 2) % 2]++;\n"
    "  const k = \"k\" + i % 4; c[k] = (c[k] || 0) + 1; a[3 + i % 2]--;\n"
    "}\n"
    "[o.n, a.join(), o.s.length, rows.join(\"|\"), c.k0, c.k3].join()";

// No try surrounds the loop, so the error leaves the script and the row records the runtime error
// with its trace in place of a value. The same `x.n++` site sees the object in passes 0 to 3; pass
// 3 then clears `x`, and pass 4 fails on undefined after the site has already worked four times.
// The row counts 5 static property reads, so the failing read is counted too. The span [0..95] in
// the message and in the trace is the whole length of this text, so adding even a space changes
// the row.
constexpr const char* kUpdateOfUndefined =
    "const o = {n: 1}; let x = o;\n"
    "for (let i = 0; i < 5; i++) { x.n++; if (i === 3) x = undefined; }";

// Reads and writes by a text key: counts kept in a plain object, index-like keys ("1", "01",
// "-0"), absent keys, text keys on arrays and strings, keys of other types, and the members of
// function values (their metadata, call/apply, own properties set on them).
constexpr const char* kTextKeys =
    "const words = ['a', 'bb', '1', '01', '-0', 'length', 'a', 'x'];\n"
    "const counts = {}; const index = {}; let s = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const k = words[i % 8];\n"
    "  counts[k] = (counts[k] || 0) + 1;\n"
    "  index[k] = index[k] || [];\n"
    "  index[k].push(i);\n"
    "  if (counts['zz' + k] === undefined) s += 1;\n"
    "  s += [3, 4][k] === undefined ? 1 : 2;\n"
    "  s += 'abc'[k] === undefined ? 1 : 3;\n"
    "}\n"
    "let keys = '';\n"
    "for (const k in counts) keys += k + counts[k] + index[k].length + ';';\n"
    "const n = {}; n[1] = 5; n[true] = 6; n[null] = 7;\n"
    "keys + s + n['1'] + n['true'] + n['null']";

// Each pass adds 1 through `call`, 2 through `apply`, and 2 + 1 from the two `length` reads, so
// `s` ends at 30 * 6 = 180, with nothing from `c === a`, since `call` and `apply` are different
// functions. The two writes in pass 10 come before the text is built, so from that pass on
// `add.tag` reads 'T' and `g.call` reads the number 5 instead of the builtin. The last 20 passes
// append 26 characters each, 520 in all, and the first ten 680. `s + text.length` is added as
// numbers before any text joins, which gives the leading 1380.
constexpr const char* kFunctionMembers =
    "function add(a, b) { return a + b; }\n"
    "const arrow = (x) => x;\n"
    "function g() { return 0; }\n"
    "let s = 0; let text = '';\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  s = add.call(null, s, 1);\n"
    "  s = add.apply(null, [s, 2]);\n"
    "  s += add.length + arrow.length;\n"
    "  const c = add.call; const a = arrow.apply;\n"
    "  if (c === a) s += 1;\n"
    "  if (i === 10) { add.tag = 'T'; g.call = 5; }\n"
    "  text += add.name + arrow.name + add.tag + (typeof g.call) + g.call + (add.prototype === "
    "undefined);\n"
    "  text += add['name'] + add['length'] + add['bind'].length;\n"
    "}\n"
    "s + text.length + text.slice(0, 40) + text.slice(-40)";

// A row gives a label, a script, the recorded text and, where wanted, one limit on instructions,
// heap or allocations. The recorded text starts with the script's value or its error and trace,
// then the run's totals, then the counters; a counter with nothing to report is left out, as
// `gc_collections` is in many stopped rows. A stopped run can report more instructions than its
// budget: 301 stops at 302, but 600 in the builtin calls stops at 799, because a long text search
// is charged in one large step. Editing a script changes the figures of every row that uses it, so
// record them together.
const std::vector<FigureCase>& members_cases() {
  static const std::vector<FigureCase> cases = {
      // Compound assignments to computed members keep the object and key for the write.
      {"compound assignments to computed members", kCompoundMembers,
       "-1793.765625 25 248 NaN -209.4609375,-161.203125,-149.03125;-153.7265625,-165.24609375,"
       "-108.4453125 | instr=2418 heap=9271 records=36 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=7337 gc_reclaimed_allocations=82 static_property_reads=5 "
       "computed_property_reads=240 object_allocations=1 array_allocations=4"},
      {"compound assignments to computed members, the budget ending in one", kCompoundMembers,
       "Limit: instruction budget exhausted [0..321]\n  at <script> [0..321] | instr=302 "
       "heap=10321 records=48 settled=9605/40 | computed_property_reads=27 object_allocations=1 "
       "array_allocations=4",
       instructions_of(301)},
      {"plain objects at one site holding names at other positions", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=1 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1"},
      {"plain objects at one site under a tight heap", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=1133 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1",
       heap_of(10'600)},
      {"plain objects at one site at the allocation budget", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=15 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1",
       allocations_of(300)},
      {"plain objects at one site at the instruction budget", kPlainSitePositions,
       "Limit: instruction budget exhausted [0..444]\n  at <script> [0..444] | instr=1501 "
       "heap=16462 records=110 settled=10399/42 | static_property_reads=185 "
       "computed_property_reads=26 object_allocations=4 array_allocations=1",
       instructions_of(1'500)},
      {"long destructured names and member reads", kLongNamesAndMembers,
       "6630 | instr=7345 heap=39873 records=93 settled=39873/93 | gc_collections=1 "
       "gc_reclaimed_bytes=135597 gc_reclaimed_allocations=1202 static_property_reads=660 "
       "object_allocations=121 array_allocations=120 map_get_calls=60 map_set_calls=60"},
      {"long destructured names and member reads under a tight heap", kLongNamesAndMembers,
       "Limit: heap limit exceeded [0..176]\n  at f [0..176]\n  at <script> [0..430] | instr=804 "
       "heap=13967 records=60 settled=13967/60 | gc_collections=76 gc_reclaimed_bytes=13542 "
       "gc_reclaimed_allocations=120 static_property_reads=69 object_allocations=15 "
       "array_allocations=13 map_get_calls=6 map_set_calls=6",
       heap_of(14'000)},
      {"long destructured names and member reads at the allocation budget", kLongNamesAndMembers,
       "6630 | instr=7345 heap=39873 records=93 settled=39873/93 | gc_collections=40 "
       "gc_reclaimed_bytes=135597 gc_reclaimed_allocations=1202 static_property_reads=660 "
       "object_allocations=121 array_allocations=120 map_get_calls=60 map_set_calls=60",
       allocations_of(200)},
      {"method reads of kinds", kKindMethodReads,
       "80:ok|Promise.prototype.exec is not supported|ok|ok|Object.prototype.exec is not "
       "supported|String.prototype.then is not supported|String.prototype.exec is not "
       "supported|RegExp.prototype.then is not supported|cannot read properties of nullish "
       "value|ok|Promise.prototype.exec is not supported|ok|Promise.prototype.exec is not "
       "supported|ok|cannot read properties of nullish value|ok|Object.prototype.exec is "
       "not supported|String.prototype.then is not supported|String.prototype.exec is not "
       "supported|RegExp.prototype.then is not supported|cannot read properties of nullish "
       "value|ok|Promise.prototype.exec is not supported|ok|Promise.prototype.exec is not "
       "supported|ok|ok|Object.prototype.exec is not supported|String.prototype.then is not "
       "supported|String.prototype.exec is not supported|RegExp.prototype.then is not "
       "supported|cannot read properties of nullish value|ok|Promise.prototype.exec is not "
       "supported | instr=1826 heap=11728 records=40 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=48716 gc_reclaimed_allocations=396 static_property_reads=226 "
       "computed_property_reads=18 object_allocations=25 array_allocations=14 "
       "regex_search_or_replacements=42 queued_microtasks=24 executed_microtasks=24 "
       "peak_microtask_queue_len=24 queued_promise_reactions=24 "
       "executed_promise_reactions=24"},
      {"method reads of kinds at the instruction budget", kKindMethodReads,
       "Limit: instruction budget exhausted [0..585]\n  at <script> [0..585] | instr=701 "
       "heap=28865 records=176 settled=18795/97 | static_property_reads=100 "
       "computed_property_reads=8 object_allocations=12 array_allocations=9 "
       "regex_search_or_replacements=19 queued_microtasks=11 peak_microtask_queue_len=11 "
       "queued_promise_reactions=11",
       instructions_of(700)},
      {"method reads of builtin functions", kBuiltinMethodReads,
       "299:u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not "
       "supported|u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not "
       "supported|u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not supported | "
       "instr=1844 heap=10895 records=40 settled=10895/40 | gc_collections=1 "
       "gc_reclaimed_bytes=24804 gc_reclaimed_allocations=184 static_property_reads=240 "
       "computed_property_reads=15 object_allocations=28 array_allocations=47"},
      {"global reads of builtins", kGlobalReads,
       "368text36-61101900text39-6.50112000text:0|`later` is not defined|1|`later` is not "
       "defined|2|`later` is not defined|3|`later` is not defined|4|`later` is not defined|5|"
       "cannot coerce BigInt values to numbers|6|Object helpers currently only support plain "
       "objects and arrays|7|8|9|10|11|12|13 | instr=2483 heap=8586 records=38 "
       "settled=8586/38 | gc_collections=1 gc_reclaimed_bytes=33057 "
       "gc_reclaimed_allocations=250 static_property_reads=182 object_allocations=21 "
       "array_allocations=28"},
      {"global reads of builtins at the instruction budget", kGlobalReads,
       "Limit: instruction budget exhausted [0..780]\n  at <script> [0..780] | instr=1201 "
       "heap=22945 records=142 settled=9319/35 | static_property_reads=101 "
       "object_allocations=13 array_allocations=14",
       instructions_of(1'200)},
      {"text-key writes", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82"},
      {"text-key writes under a small heap", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=66 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82",
       heap_of(30'000)},
      {"text-key writes under a tight heap", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=3664 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82",
       heap_of(20'000)},
      {"text-key writes at the instruction budget", kTextKeyWrites,
       "Limit: instruction budget exhausted [0..681]\n  at <script> [0..681] | instr=3001 "
       "heap=41771 records=306 settled=18690/68 | static_property_reads=121 "
       "computed_property_reads=85 object_allocations=6 array_allocations=11",
       instructions_of(3'000)},
      {"object spreads", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=2 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243"},
      {"object spreads under a small heap", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=62 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243",
       heap_of(40'000)},
      {"object spreads under a tight heap", kObjectSpreads,
       "Limit: heap limit exceeded [0..848]\n  at <script> [0..848] | instr=620 heap=19994 "
       "records=76 settled=19898/75 | gc_collections=49 gc_reclaimed_bytes=7484 "
       "gc_reclaimed_allocations=50 static_property_reads=28 computed_property_reads=3 "
       "object_allocations=41 array_allocations=16",
       heap_of(20'000)},
      {"object spreads at a small allocation budget", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=2181 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243",
       allocations_of(100)},
      {"object spreads at the instruction budget", kObjectSpreads,
       "Limit: instruction budget exhausted [0..848]\n  at <script> [0..848] | instr=2002 "
       "heap=67769 records=325 settled=26484/93 | static_property_reads=105 "
       "computed_property_reads=13 object_allocations=123 array_allocations=54",
       instructions_of(2'000)},
      {"large spreads", kLargeSpreads,
       "2550 | instr=9419 heap=21682 records=36 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=264680 gc_reclaimed_allocations=270 static_property_reads=240 "
       "computed_property_reads=40 object_allocations=91 array_allocations=61"},
      {"large spreads under a heap that fits them", kLargeSpreads,
       "2550 | instr=9419 heap=21682 records=36 settled=7624/25 | gc_collections=61 "
       "gc_reclaimed_bytes=264680 gc_reclaimed_allocations=270 static_property_reads=240 "
       "computed_property_reads=40 object_allocations=91 array_allocations=61",
       heap_of(40'000)},
      {"large spreads at the instruction budget", kLargeSpreads,
       "Limit: instruction budget exhausted [0..434]\n  at <script> [0..434] | instr=3012 "
       "heap=72327 records=97 settled=25195/44 | static_property_reads=48 "
       "computed_property_reads=40 object_allocations=22 array_allocations=13",
       instructions_of(3'000)},
      {"builtin calls", kBuiltinCalls,
       "603:0.00true1|{\"k\":[0,\"v0\"]}3,1,2|Invalid count value|Number.prototype.missing is not "
       "supported|q-0w|0.25false4|{\"k\":[1,\"v1\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-1w|0.50true3|{\"k\":[2,\"v2\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-2w|0.75false4|{\"k\":[3,\"v3\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-3w|1.00true1|{\"k\":[4,\"v4\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-4w|1.25false4|{\"k\":[5,\"v5\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-5w|1.50true3|{\"k\":[6,\"v6\"]}3,1,2|0|Number.prototype.missing is not "
       "supported|q-6w|1.75false4|{\"k\":[7,\"v7\"]}3,1,2|1|Number.prototype.missing is not "
       "supported|TypeError|q-7w|2.00true1|{\"k\":[8,\"v8\"]}3,1,2|2|Number.prototype.missing is "
       "not supported|q-8w|2.25false4|{\"k\":[9,\"v9\"]}3,1,2|3|Number.prototype.missing is not "
       "supported|q-9w|2.50true3|{\"k\":[10,\"v10\"]}3,1,2|4|Number.prototype.missing is not "
       "supported|q-10w|2.75false4|{\"k\":[11,\"v11\"]}3,1,2|5|Number.prototype.missing is not "
       "supported|q-11w | instr=5392 heap=17403 records=33 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=38138 gc_reclaimed_allocations=269 static_property_reads=333 "
       "object_allocations=43 array_allocations=49 literal_string_searches=36"},
      {"builtin calls under a small heap", kBuiltinCalls,
       "603:0.00true1|{\"k\":[0,\"v0\"]}3,1,2|Invalid count value|Number.prototype.missing is not "
       "supported|q-0w|0.25false4|{\"k\":[1,\"v1\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-1w|0.50true3|{\"k\":[2,\"v2\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-2w|0.75false4|{\"k\":[3,\"v3\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-3w|1.00true1|{\"k\":[4,\"v4\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-4w|1.25false4|{\"k\":[5,\"v5\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-5w|1.50true3|{\"k\":[6,\"v6\"]}3,1,2|0|Number.prototype.missing is not "
       "supported|q-6w|1.75false4|{\"k\":[7,\"v7\"]}3,1,2|1|Number.prototype.missing is not "
       "supported|TypeError|q-7w|2.00true1|{\"k\":[8,\"v8\"]}3,1,2|2|Number.prototype.missing is "
       "not supported|q-8w|2.25false4|{\"k\":[9,\"v9\"]}3,1,2|3|Number.prototype.missing is not "
       "supported|q-9w|2.50true3|{\"k\":[10,\"v10\"]}3,1,2|4|Number.prototype.missing is not "
       "supported|q-10w|2.75false4|{\"k\":[11,\"v11\"]}3,1,2|5|Number.prototype.missing is not "
       "supported|q-11w | instr=5392 heap=17403 records=33 settled=7624/25 | gc_collections=103 "
       "gc_reclaimed_bytes=38138 gc_reclaimed_allocations=269 static_property_reads=333 "
       "object_allocations=43 array_allocations=49 literal_string_searches=36",
       heap_of(20'000)},
      {"builtin calls at a budget within a charged search", kBuiltinCalls,
       "Limit: instruction budget exhausted [0..799]\n  at <script> [0..799] | instr=799 "
       "heap=21423 records=78 settled=15263/37 | static_property_reads=55 object_allocations=8 "
       "array_allocations=10 literal_string_searches=5",
       instructions_of(600)},
      {"builtin calls at a budget in the loop", kBuiltinCalls,
       "Limit: instruction budget exhausted [0..799]\n  at <script> [0..799] | instr=2676 "
       "heap=36145 records=174 settled=16273/37 | static_property_reads=167 object_allocations=24 "
       "array_allocations=26 literal_string_searches=17",
       instructions_of(2'500)},
      {"array spreads", kArraySpreads,
       "5228:a,bb,long text here,37,1,,3,x,y,4,five,6,k1,k2:9:value is not iterable in the "
       "supported surface|value is not iterable in the supported surface | instr=10306 heap=24864 "
       "records=108 settled=24864/108 | gc_collections=2 gc_reclaimed_bytes=343236 "
       "gc_reclaimed_allocations=2840 static_property_reads=528 computed_property_reads=84 "
       "object_allocations=4 array_allocations=730"},
      {"array spreads under a small heap", kArraySpreads,
       "5228:a,bb,long text here,37,1,,3,x,y,4,five,6,k1,k2:9:value is not iterable in the "
       "supported surface|value is not iterable in the supported surface | instr=10306 heap=24864 "
       "records=108 settled=24864/108 | gc_collections=82 gc_reclaimed_bytes=343236 "
       "gc_reclaimed_allocations=2840 static_property_reads=528 computed_property_reads=84 "
       "object_allocations=4 array_allocations=730",
       heap_of(40'000)},
      {"array spreads at a tight allocation budget", kArraySpreads,
       "Limit: allocation budget exhausted [156..200]\n  at sum3 [156..200]\n  at <script> "
       "[0..1017] | instr=725 heap=19638 records=90 settled=19638/90 | gc_collections=70 "
       "gc_reclaimed_bytes=15596 gc_reclaimed_allocations=152 static_property_reads=33 "
       "computed_property_reads=4 object_allocations=2 array_allocations=55",
       allocations_of(90)},
      {"array spreads at the instruction budget", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=701 "
       "heap=34213 records=233 settled=19057/84 | static_property_reads=29 "
       "computed_property_reads=4 object_allocations=2 array_allocations=53",
       instructions_of(700)},
      {"array spreads at a budget in a spread", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2346 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'345)},
      {"array spreads at the next budget", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2347 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'346)},
      {"array spreads at a budget two further", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2349 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'348)},
      {"destructuring", kDestructuring,
       "2090:100:6:f1f2 | instr=3598 heap=30241 records=171 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=49029 gc_reclaimed_allocations=444 static_property_reads=127 "
       "computed_property_reads=60 object_allocations=41 array_allocations=87"},
      {"destructuring under a small heap", kDestructuring,
       "Limit: heap limit exceeded [0..607]\n  at <script> [0..607] | instr=2830 heap=29973 "
       "records=172 settled=29973/172 | gc_collections=355 gc_reclaimed_bytes=34649 "
       "gc_reclaimed_allocations=314 static_property_reads=98 computed_property_reads=45 "
       "object_allocations=35 array_allocations=71",
       heap_of(30'000)},
      {"destructuring at a tight allocation budget", kDestructuring,
       "Limit: allocation budget exhausted [0..607]\n  at <script> [0..607] | instr=711 heap=23730 "
       "records=120 settled=23730/120 | gc_collections=34 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 static_property_reads=28 computed_property_reads=3 "
       "object_allocations=21 array_allocations=27",
       allocations_of(120)},
      {"destructuring at the instruction budget", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=901 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(900)},
      {"destructuring at the next budget", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=902 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(901)},
      {"destructuring at a budget two further", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=904 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(903)},
      {"destructuring under a heap that collects", kDestructuring,
       "2090:100:6:f1f2 | instr=3598 heap=30241 records=171 settled=7624/25 | gc_collections=18 "
       "gc_reclaimed_bytes=49029 gc_reclaimed_allocations=444 static_property_reads=127 "
       "computed_property_reads=60 object_allocations=41 array_allocations=87",
       heap_of(45'000)},
      {"destructuring at a budget in the loop", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2001 "
       "heap=49175 records=347 settled=28901/163 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'000)},
      {"destructuring at the budget after it", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2002 "
       "heap=49281 records=348 settled=29007/164 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'001)},
      {"destructuring at a budget two after it", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2003 "
       "heap=49281 records=348 settled=29007/164 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'002)},
      {"sorts and fills", kSortsAndFills,
       "|Apple|Zoo|apple|banana|fig|fig|pear|z|éclair:14:0,1,10,1e+21,2,1,3.5,9,[object "
       "Object],a,b,,true:akmr:00011110101011111112121313141414151515161616171718181919192222020"
       "20212121222233445556667778899:1154:1065:15:160abk0cv0abk1c | instr=25489 heap=35727 "
       "records=107 settled=7624/25 | gc_collections=3 gc_reclaimed_bytes=495016 "
       "gc_reclaimed_allocations=4914 static_property_reads=1071 computed_property_reads=34 "
       "object_allocations=122 array_allocations=109 regex_search_or_replacements=20 "
       "comparator_sort_invocations=2"},
      {"sorts and fills under a tight heap", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=2941 heap=12086 "
       "records=42 settled=12086/42 | gc_collections=16 gc_reclaimed_bytes=25634 "
       "gc_reclaimed_allocations=84 static_property_reads=181 object_allocations=41 "
       "array_allocations=45",
       heap_of(14'000)},
      {"sorts and fills under a heap that fits the keys", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=7354 heap=23928 "
       "records=70 settled=16134/44 | gc_collections=112 gc_reclaimed_bytes=217500 "
       "gc_reclaimed_allocations=2239 static_property_reads=185 object_allocations=60 "
       "array_allocations=47 comparator_sort_invocations=1",
       heap_of(24'000)},
      {"sorts and fills under a heap that nearly fits them", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=7706 heap=32952 "
       "records=102 settled=16134/44 | gc_collections=138 gc_reclaimed_bytes=234588 "
       "gc_reclaimed_allocations=2431 static_property_reads=185 object_allocations=92 "
       "array_allocations=47 comparator_sort_invocations=1",
       heap_of(33'000)},
      {"sorts and fills at the instruction budget", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=1502 "
       "heap=31727 records=111 settled=10239/43 | static_property_reads=101 "
       "object_allocations=35 array_allocations=37",
       instructions_of(1'500)},
      {"sorts and fills at a budget in the text sort", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=8001 "
       "heap=82550 records=636 settled=16134/44 | gc_collections=1 gc_reclaimed_bytes=198650 "
       "gc_reclaimed_allocations=2028 static_property_reads=208 object_allocations=101 "
       "array_allocations=47 comparator_sort_invocations=2",
       instructions_of(8'000)},
      {"sorts and fills at a budget in the comparator sorts", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=12001 "
       "heap=76275 records=567 settled=16134/44 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=930 object_allocations=101 "
       "array_allocations=47 comparator_sort_invocations=2",
       instructions_of(12'000)},
      {"sorts and fills at a budget in the fills", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=20070 "
       "heap=140441 records=866 settled=35814/109 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=1052 computed_property_reads=30 "
       "object_allocations=113 array_allocations=108 regex_search_or_replacements=11 "
       "comparator_sort_invocations=2",
       instructions_of(20'000)},
      {"sorts and fills at a budget in the replacements", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=24095 "
       "heap=150542 records=964 settled=35877/109 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=1059 computed_property_reads=30 "
       "object_allocations=120 array_allocations=108 regex_search_or_replacements=18 "
       "comparator_sort_invocations=2",
       instructions_of(24'000)},
      {"JSON parse trees", kJsonParseTrees,
       "441:alphabetak1k2k3k4k5midzeta00true;alphabetak1k2k3k4k5midzeta1:a,b,c,d{\"a\":[true,f"
       "alse,null],\"b\":\"é\\n\",\"c\":{\"x\":2,\"y\":1},\"d\":[{\"x\":2,\"y\":1},{\"x\":3,\""
       "y\":4},{\"x\":5},7]}41e+21{\"k0\":19,\"k1\":18,\"k10\":9,\"k11\":8,\"k12\":7,\"k2\":17"
       ",\"k3\":16,\"k4\":15,\"k5\":14,\"k6\":13,\"k7\":12,\"k8\":11,\"k9\":10} | instr=4650 h"
       "eap=46572 records=172 settled=8180/27 | gc_collections=1 gc_reclaimed_bytes=8948 gc_re"
       "claimed_allocations=49 static_property_reads=119 computed_property_reads=12 property_i"
       "c_hits=33 property_ic_misses=3 object_allocations=82 array_allocations=72"},
      {"JSON parse trees at the instruction budget while reading", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=1878 heap"
       "=27694 records=102 settled=26530/95 | static_property_reads=14 object_allocations=38 a"
       "rray_allocations=28",
       instructions_of(1'800)},
      {"JSON parse trees at the instruction budget while converting", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2901 heap"
       "=33391 records=127 settled=26932/96 | static_property_reads=14 object_allocations=52 a"
       "rray_allocations=38",
       instructions_of(2'900)},
      {"JSON parse trees at the instruction budget in the shared shapes", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2941 heap"
       "=37633 records=145 settled=26932/96 | static_property_reads=14 object_allocations=63 a"
       "rray_allocations=45",
       instructions_of(2'940)},
      {"JSON parse trees at the instruction budget at the last values", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2976 heap"
       "=41109 records=160 settled=26932/96 | static_property_reads=14 object_allocations=72 a"
       "rray_allocations=51",
       instructions_of(2'975)},
      {"JSON parse trees at the instruction budget in the second text", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=3096 heap"
       "=43473 records=169 settled=42309/162 | static_property_reads=15 object_allocations=76 "
       "array_allocations=56",
       instructions_of(3'060)},
      {"JSON parse trees at the instruction budget in the third text", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=3809 heap"
       "=46547 records=180 settled=45206/171 | static_property_reads=37 object_allocations=81 "
       "array_allocations=59",
       instructions_of(3'700)},
      {"JSON parse trees at a heap limit", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=2977 heap=39945 re"
       "cords=153 settled=26932/96 | gc_collections=6 gc_reclaimed_bytes=1164 gc_reclaimed_all"
       "ocations=7 static_property_reads=14 object_allocations=73 array_allocations=51",
       heap_of(40'000)},
      {"JSON parse trees at a larger heap limit", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=3387 heap=44993 re"
       "cords=173 settled=44993/173 | gc_collections=24 gc_reclaimed_bytes=1164 gc_reclaimed_a"
       "llocations=7 static_property_reads=26 object_allocations=81 array_allocations=59",
       heap_of(45'000)},
      {"JSON parse trees at a heap limit in the shared shapes", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=2983 heap=41965 re"
       "cords=161 settled=26932/96 | gc_collections=6 gc_reclaimed_bytes=1164 gc_reclaimed_all"
       "ocations=7 static_property_reads=14 object_allocations=76 array_allocations=56",
       heap_of(42'000)},
      {"JSON parse trees at the allocation budget", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2879 heap="
       "29912 records=110 settled=26932/96 | gc_collections=12 gc_reclaimed_bytes=1164 gc_recl"
       "aimed_allocations=7 static_property_reads=14 object_allocations=47 array_allocations=3"
       "4",
       allocations_of(110)},
      {"JSON parse trees at a larger allocation budget", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2934 heap="
       "35702 records=135 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=62 array_allocations=44",
       allocations_of(135)},
      {"JSON parse trees at the allocation budget near the end", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2983 heap="
       "41730 records=160 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=75 array_allocations=56",
       allocations_of(160)},
      {"JSON parse trees at the allocation budget in the shared shapes", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2967 heap="
       "39177 records=150 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=71 array_allocations=50",
       allocations_of(150)},
      {"JSON plain strings", kJsonPlainStrings,
       "40:23A5k\"q,name,note,tag3 | instr=4958 heap=31647 records=73 settled=7854/26 | gc_col"
       "lections=1 gc_reclaimed_bytes=423 gc_reclaimed_allocations=3 accounting_refreshes=1 st"
       "atic_property_reads=88 computed_property_reads=5 property_ic_misses=2 property_ic_deop"
       "ts=1 object_allocations=40 array_allocations=3"},
      {"JSON plain strings at the instruction budget of 2,000", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=2147 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(2'000)},
      {"JSON plain strings at the instruction budget of 2,600", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=2677 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(2'600)},
      {"JSON plain strings at the instruction budget of 3,300", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=3449 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(3'300)},
      {"JSON plain strings at the instruction budget of 4,100", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4233 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(4'100)},
      {"JSON plain strings at the instruction budget of 4,700", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4747 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(4'700)},
      {"JSON plain strings at the instruction budget of 4,900", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4901 heap"
       "=28597 records=69 settled=15885/32 | static_property_reads=82 object_allocations=35 ar"
       "ray_allocations=1",
       instructions_of(4'900)},
      {"JSON plain strings at the instruction budget of 4,940", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4944 heap"
       "=31746 records=75 settled=31569/73 | static_property_reads=87 computed_property_reads="
       "3 property_ic_misses=2 object_allocations=40 array_allocations=2",
       instructions_of(4'940)},
      {"JSON plain strings at a heap limit", kJsonPlainStrings,
       "Limit: heap limit exceeded [0..317]\n  at <script> [0..317] | instr=4919 heap=29828 re"
       "cords=71 settled=15885/32 | gc_collections=3 gc_reclaimed_bytes=177 gc_reclaimed_alloc"
       "ations=2 static_property_reads=82 object_allocations=40 array_allocations=1",
       heap_of(30'000)},
      {"JSON plain strings at the allocation budget", kJsonPlainStrings,
       "Limit: allocation budget exhausted [0..317]\n  at <script> [0..317] | instr=4875 heap="
       "25913 records=60 settled=15885/32 | gc_collections=2 gc_reclaimed_bytes=177 gc_reclaim"
       "ed_allocations=2 static_property_reads=82 object_allocations=29 array_allocations=1",
       allocations_of(60)},
      {"JSON numbers", kJsonNumbers,
       "11223013233112332:67:-inf:123456789012345:1234567890123456:-inf:-999999999999999 | ins"
       "tr=3918 heap=13535 records=34 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=35"
       "4 gc_reclaimed_allocations=4 static_property_reads=64 computed_property_reads=65 objec"
       "t_allocations=1 array_allocations=2"},
      {"JSON numbers at the instruction budget of 2,600", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2654 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'600)},
      {"JSON numbers at the instruction budget of 2,800", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2895 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'800)},
      {"JSON numbers at the instruction budget of 2,950", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2951 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'950)},
      {"JSON numbers at the instruction budget of 3,000", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=3001 heap"
       "=13889 records=38 settled=13712/36 | static_property_reads=62 computed_property_reads="
       "2 object_allocations=1 array_allocations=2",
       instructions_of(3'000)},
      {"JSON numbers at the instruction budget of 3,050", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=3051 heap"
       "=13889 records=38 settled=13712/36 | static_property_reads=62 computed_property_reads="
       "5 object_allocations=1 array_allocations=2",
       instructions_of(3'050)},
      {"member updates", kObjectUpdates,
       "300,-797,12,300.5,100650,200,5,string,6,,NaN,NaN,11,1,1,3,1,2,,2,2.141592653589793 | "
       "instr=33589 heap=13381 records=68 settled=13381/68 | gc_collections=3 "
       "gc_reclaimed_bytes=428101 gc_reclaimed_allocations=4303 static_property_reads=3525 "
       "object_allocations=7 array_allocations=2"},
      {"element updates", kElementUpdates,
       "4900,4950,5000,5050;134,0,0|0,134,0|0,0,132;{\"a\":160,\"b\":80,\"c\":80,\"d\":80};6;NaN;"
       "NaN;1;3;NaN;NaN;xz,y,,undefinedw;NaN;NaN | instr=28317 heap=13261 records=66 "
       "settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=281003 gc_reclaimed_allocations=2803 "
       "static_property_reads=7 computed_property_reads=2216 object_allocations=2 "
       "array_allocations=9"},
      {"update receivers that are not objects", kUpdateReceivers,
       "cannot read properties of nullish value|value is not an object|value is not an "
       "object|value is not an object|custom properties on Map values are not supported|cannot "
       "read properties of nullish value|value is not an object|cannot read properties of nullish "
       "value | instr=348 heap=10234 records=39 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=11725 gc_reclaimed_allocations=105 static_property_reads=23 "
       "computed_property_reads=3 object_allocations=8 array_allocations=2"},
      {"update of a member of undefined", kUpdateOfUndefined,
       "Runtime: TypeError: cannot read properties of nullish value [0..95]\n  at <script> [0..95] "
       "| instr=149 heap=10113 records=47 settled=8565/34 | static_property_reads=5 "
       "object_allocations=2"},
      {"updates in a loop", kUpdateLoop,
       "60,60,60,60,NaN,NaN,60,15,15|15,15,15,15 | instr=7388 heap=9641 records=37 settled=7624/25 "
       "| gc_collections=1 gc_reclaimed_bytes=78440 gc_reclaimed_allocations=783 "
       "static_property_reads=188 computed_property_reads=360 object_allocations=2 "
       "array_allocations=5"},
      {"updates in a loop under a small heap", kUpdateLoop,
       "60,60,60,60,NaN,NaN,60,15,15|15,15,15,15 | instr=7388 heap=9641 records=37 settled=7624/25 "
       "| gc_collections=60 gc_reclaimed_bytes=78440 gc_reclaimed_allocations=783 "
       "static_property_reads=188 computed_property_reads=360 object_allocations=2 "
       "array_allocations=5",
       heap_of(14'000)},
      {"updates in a loop at the heap limit", kUpdateLoop,
       "Limit: heap limit exceeded [0..337]\n  at <script> [0..337] | instr=386 heap=10946 "
       "records=52 settled=10946/52 | gc_collections=96 gc_reclaimed_bytes=2598 "
       "gc_reclaimed_allocations=26 static_property_reads=9 computed_property_reads=18 "
       "object_allocations=2 array_allocations=4",
       heap_of(11'000)},
      {"updates in a loop at a tighter heap limit", kUpdateLoop,
       "Limit: heap limit exceeded [0..337]\n  at <script> [0..337] | instr=138 heap=10764 "
       "records=52 settled=10764/52 | gc_collections=33 static_property_reads=3 "
       "computed_property_reads=6 object_allocations=2 array_allocations=4",
       heap_of(10'800)},
      {"updates in a loop at the allocation budget", kUpdateLoop,
       "Limit: allocation budget exhausted [0..337]\n  at <script> [0..337] | instr=34 heap=9558 "
       "records=40 settled=9558/40 | gc_collections=10 object_allocations=2 array_allocations=4",
       allocations_of(40)},
      {"updates in a loop at a larger allocation budget", kUpdateLoop,
       "Limit: allocation budget exhausted [0..337]\n  at <script> [0..337] | instr=69 heap=10045 "
       "records=45 settled=10045/45 | gc_collections=15 static_property_reads=1 "
       "computed_property_reads=2 object_allocations=2 array_allocations=4",
       allocations_of(45)},
      {"updates in a loop at a budget", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=601 "
       "heap=15950 records=101 settled=10754/49 | static_property_reads=15 "
       "computed_property_reads=28 object_allocations=2 array_allocations=4",
       instructions_of(600)},
      {"updates in a loop at a budget in another update", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=634 "
       "heap=16258 records=104 settled=11062/52 | static_property_reads=15 "
       "computed_property_reads=30 object_allocations=2 array_allocations=4",
       instructions_of(633)},
      {"updates in a loop at a budget in a third update", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=668 "
       "heap=16639 records=108 settled=10144/43 | static_property_reads=16 "
       "computed_property_reads=30 object_allocations=2 array_allocations=4",
       instructions_of(667)},
      {"text keys", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=1 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 sta"
       "tic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocatio"
       "ns=49"},
      {"text keys under a small heap", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=5 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 sta"
       "tic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocatio"
       "ns=49",
       heap_of(30'000)},
      {"text keys at the heap limit", kTextKeys,
       "Limit: heap limit exceeded [0..558]\n  at <script> [0..558] | instr=319 heap=10378 rec"
       "ords=44 settled=10378/44 | gc_collections=34 gc_reclaimed_bytes=1039 gc_reclaimed_allo"
       "cations=9 static_property_reads=4 computed_property_reads=26 object_allocations=2 arra"
       "y_allocations=9",
       heap_of(10'500)},
      {"text keys under an allocation budget", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=300 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 s"
       "tatic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocat"
       "ions=49",
       allocations_of(50)},
      {"text keys at the instruction budget", kTextKeys,
       "Limit: instruction budget exhausted [0..558]\n  at <script> [0..558] | instr=1501 heap"
       "=17936 records=102 settled=11523/47 | static_property_reads=19 computed_property_reads"
       "=133 object_allocations=2 array_allocations=27",
       instructions_of(1'500)},
      {"function members", kFunctionMembers,
       "1380addarrowundefinedfunctionfunction call()ber5falseadd21addarrowTnumber5falseadd21 |"
       " instr=3054 heap=10479 records=37 settled=10479/37 | gc_collections=1 gc_reclaimed_byt"
       "es=45093 gc_reclaimed_allocations=483 static_property_reads=393 computed_property_read"
       "s=90 object_allocations=2 array_allocations=30"},
      {"function members under a small heap", kFunctionMembers,
       "1380addarrowundefinedfunctionfunction call()ber5falseadd21addarrowTnumber5falseadd21 |"
       " instr=3054 heap=10479 records=37 settled=10479/37 | gc_collections=12 gc_reclaimed_by"
       "tes=45093 gc_reclaimed_allocations=483 static_property_reads=393 computed_property_rea"
       "ds=90 object_allocations=2 array_allocations=30",
       heap_of(20'000)},
      {"function members at the allocation budget", kFunctionMembers,
       "Limit: allocation budget exhausted [0..570]\n  at <script> [0..570] | instr=32 heap=94"
       "32 records=40 settled=9432/40 | gc_collections=12 object_allocations=2",
       allocations_of(40)},
      {"function members at the instruction budget", kFunctionMembers,
       "Limit: instruction budget exhausted [0..570]\n  at <script> [0..570] | instr=1201 heap"
       "=28186 records=232 settled=10420/42 | static_property_reads=152 computed_property_read"
       "s=33 object_allocations=2 array_allocations=12",
       instructions_of(1'200)},
  };
  // The table is a function-local static, built on the first call and kept until the program ends,
  // so both tests can hold this reference and share one set of rows. When a limit is loose enough
  // for the script to finish, its row repeats the value, instruction count and final heap of the
  // row without a limit, and differs just in `gc_collections`: the update loop reports 1
  // collection without a limit and 60 with a heap of 14,000, yet both reclaim 78440 bytes in 783
  // allocations. Keep such pairs in step when figures are recorded again.
  return cases;
}

// Runs the whole table under each row's own limit. Since the recorded text holds instruction
// counts, heap sizes, record counts and property reads beside the script's value, a change to how
// work is charged or how large a record is shows up here even when scripts still compute the same
// answers. The stopped rows are the most sensitive: the destructuring budgets 2,000 and 2,001 end
// one instruction apart, yet heap goes from 49175 to 49281 and records from 347 to 348, so a
// charge moved to the other side of an allocation is noticed.
TEST(FigureGuardMembers, FiguresStayAsRecorded) { expect_recorded_figures(members_cases()); }

// Uses the same table, so a row added above is covered by both tests without further work.
// Collecting at each allocation is the hardest case for values that a builtin, spread, sort or
// JSON conversion holds while it is still making others: if one of them isn't reachable by the
// collector at that moment, it is reclaimed early and the result or the figures change. The
// scripts lean on such moments, for instance `JSON.stringify({ k: [i, 'v' + i] })`, where the
// array and the text must outlive the making of the object and of the output text.
TEST(FigureGuardMembers, CollectingAtEveryAllocationKeepsTheFigures) {
  expect_figures_kept_when_collecting(members_cases());
}

}  // namespace
}  // namespace quindle::vm::testing
