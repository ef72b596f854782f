// Figure guard rows for async functions, awaits and promises: the operand stack across awaits,
// resumptions, reactions, executors and chains.
#include "figure_guard.hpp"

namespace quindle::vm::testing {
namespace {

constexpr const char* kStackAcrossAwaits =
    "async function twice(x) { return x * 2; }\n"
    "async function sum(n) { let s = 0; for (let i = 0; i < n; i++) { s = s + (i + (await "
    "twice(i)) * (1 + (await twice(1)))); } return s; }\n"
    "async function all() { const ps = []; for (let i = 0; i < 12; i++) ps.push(sum(i));\n"
    "  let t = 0; for (const v of await Promise.all(ps)) t = t + v; return t; }\n"
    "all()";

// Awaits of plain values, of promises settled already and of calls that suspend, resolved with
// numbers and objects, thrown through, awaited from a then handler and under a native callback
// run, beside reactions queued before the root call: the job order and every count they give.
constexpr const char* kAsyncResumptions =
    "async function twice(x) { return x * 2; }\n"
    "async function later(x) { await null; return x + 1; }\n"
    "async function record(x) { await null; return { x }; }\n"
    "async function failing(x) { await null; throw new Error('f' + x); }\n"
    "let log = '';\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 12; i++) {\n"
    "    s += await i;\n"
    "    s += await twice(i);\n"
    "    s += await later(i);\n"
    "    s += (await record(i)).x;\n"
    "    s += await Promise.resolve(i).then((v) => v * 3);\n"
    "    try { await failing(i); } catch (e) { s += e.message.length; }\n"
    "    if (i % 4 === 0) log += 'm' + i;\n"
    "  }\n"
    "  const inner = [1, 2, 3].map(async (v) => (await later(v)) + (await v));\n"
    "  for (const v of await Promise.all(inner)) s += v;\n"
    "  for (const v of await Promise.all(await viaBound)) s += v;\n"
    "  return s + ':' + log;\n"
    "}\n"
    "Promise.resolve(0).then((v) => { log += 'a'; return v + 1; }).then(() => { log += 'b'; });\n"
    "later(5).then(() => { log += 'c'; });\n"
    "const viaBound =\n"
    "  Promise.resolve(0).then([7, 8].map.bind([7, 8], async (v) => (await later(v)) + 1));\n"
    "main()";

// Reactions and awaits beside each other: then chains with plain and async closure handlers,
// catch and finally, thenables awaited and adopted, executors, rejections caught around an
// await, async closures from a map joined by Promise.all, and the other combinators, with a
// reaction queued before the root call.
constexpr const char* kAsyncReactions =
    "let log = '';\n"
    "async function leaf(x) { return x * 2; }\n"
    "async function mid(x) { const a = await leaf(x); return a + (await leaf(a)); }\n"
    "async function failing(x) { await null; if (x % 2) throw new Error('odd' + x); return x; }\n"
    "function thenable(v) { return { then(res) { log += 't'; res(v + 1); } }; }\n"
    "function chain(n) {\n"
    "  let p = Promise.resolve(1);\n"
    "  for (let i = 0; i < n; i++) p = p.then((x) => x + 1).then(async (x) => (await x) * 1);\n"
    "  return p.catch(() => -1).finally(() => { log += 'f'; });\n"
    "}\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 6; i++) {\n"
    "    s += await mid(i);\n"
    "    s += await thenable(i);\n"
    "    s += await new Promise((r) => r(i));\n"
    "    try { s += await failing(i); } catch (e) { s += e.message.length; }\n"
    "    s += await Promise.reject(i).then(null, (e) => e + 1);\n"
    "    s += await Promise.resolve({ then: 5 }).then((o) => o.then);\n"
    "  }\n"
    "  s += await chain(8);\n"
    "  const all = await Promise.all([1, 2, 3, 4].map(async (v) => (await mid(v)) + (await v)));\n"
    "  for (const v of all) s += v;\n"
    "  const settled = await Promise.allSettled([failing(1), failing(2), thenable(3)]);\n"
    "  for (const r of settled) log += r.status[0];\n"
    "  try { await Promise.any([failing(1), failing(3)]); } catch (e) { log += e.errors.length; }\n"
    "  s += await Promise.race([leaf(4), failing(5)]);\n"
    "  return s + ':' + log;\n"
    "}\n"
    "Promise.resolve(2).then((v) => { log += 'a'; throw v; }).catch((e) => { log += 'b' + e; });\n"
    "main()";

// Executors and an adopted thenable's then, entered from several depths: resolved, rejected and
// throwing, an executor whose frame meets the call depth limit, and the limits on the way.
constexpr const char* kExecutors =
    "let n = 0;\n"
    "function deep(d) { return d === 0 ? new Promise((res, rej) => { n++; res(n); }) : deep(d - "
    "1); }\n"
    "const thenable = { then(res, rej) { n += 2; res(n); } };\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 20; i++) {\n"
    "    s += await new Promise((r) => r(i));\n"
    "    s += await new Promise(function (r, j) { if (i % 3) r(this === undefined ? 1 : 2); else "
    "j(i); })\n"
    "      .catch((e) => e * 10);\n"
    "    s += await thenable;\n"
    "    s += await deep(i % 6);\n"
    "    try { await new Promise(() => { throw new Error('x' + i); }); } catch (e) { s += "
    "e.message.length; }\n"
    "  }\n"
    "  return s + ':' + n;\n"
    "}\n"
    "main()";

// A then chain settled link by link with nothing else queued: plain, throwing, rejection, async
// and destructuring handlers, an executor and finally at its end, under collections and budgets.
constexpr const char* kReactionChains =
    "let log = '';\n"
    "const kept = [];\n"
    "function link(p, i) {\n"
    "  if (i % 7 === 3) return p.then((v) => { throw v; }).catch((e) => e + 1);\n"
    "  if (i % 5 === 4) return p.then(async (v) => v + 2);\n"
    "  if (i % 6 === 5) return p.then((v) => [v], null).then(([v]) => v + 3, () => i);\n"
    "  return p.then((v) => { kept.push({ v }); return v + 1; });\n"
    "}\n"
    "let p = Promise.resolve(0);\n"
    "for (let i = 0; i < 40; i++) p = link(p, i);\n"
    "p.then((v) => { log += v; return new Promise((r) => r(v * 2)); })\n"
    "  .finally(() => { log += 'f'; })\n"
    "  .then((v) => v + ':' + log + ':' + kept.length)";

// The five scripts each run once with default limits, then under limits that end or squeeze the
// run at chosen points. An instruction budget of n stops with instr = n + 1, as 800 gives 801. A
// heap row stops below its limit (19915 of 20'000), because the refused allocation is not counted.
// The allocation budget caps live records, not all records ever made: the reaction chains finish
// under 400 although 580 reclaimed and 63 left make 643. The executors fail at call depth 7 and
// pass at 8, because `main`, six frames of `deep` and the executor itself make eight.
const std::vector<FigureCase>& async_cases() {
  // Zero counters are not printed, so a missing name means zero: the tight heap row has no
  // `executed_microtasks` because it stopped before a queued job ran. The adjacent literals are
  // joined into one string, often in the middle of a word, so a line break must neither add nor
  // drop a space. For a script that completes, a collecting row can be checked against the one
  // without limits: heap plus reclaimed bytes must give the same total. For the executors under a
  // small heap that is 11623 + 144658 = 156281 bytes, and 55 + 1221 = 1276 records.
  static const std::vector<FigureCase> cases = {
      {"operand stacks kept across awaits", kStackAcrossAwaits,
       "1540 | instr=3468 heap=101992 records=896 settled=9421/37 | static_property_reads=13 "
       "object_allocations=3 array_allocations=2 queued_microtasks=145 executed_microtasks=145 "
       "peak_microtask_queue_len=12 queued_resume_async_microtasks=133 "
       "executed_resume_async_microtasks=133 queued_promise_combinators=12 "
       "executed_promise_combinators=12"},
      {"operand stacks kept across awaits under a tight heap", kStackAcrossAwaits,
       "Limit: heap limit exceeded [42..177]\n  at sum [42..177]\n  at all [178..336]\n  at "
       "<script> [0..342] | instr=447 heap=19915 records=131 settled=19915/131 | gc_collections=37 "
       "gc_reclaimed_bytes=3471 gc_reclaimed_allocations=39 static_property_reads=10 "
       "object_allocations=3 array_allocations=1 queued_microtasks=8 peak_microtask_queue_len=8 "
       "queued_resume_async_microtasks=8",
       heap_of(20'000)},
      {"async resumptions", kAsyncResumptions,
       "600:abcm0m4m8 | instr=1810 heap=83182 records=618 settled=11334/49 | static_property_rea"
       "ds=71 object_allocations=30 array_allocations=7 queued_microtasks=146 executed_microtask"
       "s=146 peak_microtask_queue_len=5 queued_resume_async_microtasks=125 executed_resume_asyn"
       "c_microtasks=125 queued_promise_reactions=16 executed_promise_reactions=16 queued_promis"
       "e_combinators=5 executed_promise_combinators=5"},
      {"async resumptions under a small heap", kAsyncResumptions,
       "600:abcm0m4m8 | instr=1810 heap=13209 records=65 settled=11334/49 | gc_collections=18 gc"
       "_reclaimed_bytes=69973 gc_reclaimed_allocations=553 static_property_reads=71 object_allo"
       "cations=30 array_allocations=7 queued_microtasks=146 executed_microtasks=146 peak_microt"
       "ask_queue_len=5 queued_resume_async_microtasks=125 executed_resume_async_microtasks=125 "
       "queued_promise_reactions=16 executed_promise_reactions=16 queued_promise_combinators=5 e"
       "xecuted_promise_combinators=5",
       heap_of(30'000)},
      {"async resumptions at the heap limit in a job", kAsyncResumptions,
       "Limit: heap limit exceeded | instr=135 heap=15928 records=86 settled=13974/71 | gc_colle"
       "ctions=22 gc_reclaimed_bytes=1426 gc_reclaimed_allocations=12 static_property_reads=8 ob"
       "ject_allocations=6 array_allocations=3 queued_microtasks=7 executed_microtasks=3 peak_mi"
       "crotask_queue_len=4 queued_resume_async_microtasks=3 executed_resume_async_microtasks=1 "
       "queued_promise_reactions=4 executed_promise_reactions=2",
       heap_of(16'000)},
      {"async resumptions at the heap limit in the loop", kAsyncResumptions,
       "Limit: heap limit exceeded [233..775]\n  at main [233..775]\n  at <script> [0..1015] | i"
       "nstr=81 heap=13943 records=67 settled=13943/67 | gc_collections=15 gc_reclaimed_bytes=16"
       "8 gc_reclaimed_allocations=1 static_property_reads=8 object_allocations=6 array_allocati"
       "ons=2 queued_microtasks=3 peak_microtask_queue_len=3 queued_resume_async_microtasks=1 qu"
       "eued_promise_reactions=2",
       heap_of(14'000)},
      {"async resumptions at the heap limit early", kAsyncResumptions,
       "Limit: heap limit exceeded [42..95]\n  at later [42..95]\n  at <script> [0..1015] | inst"
       "r=53 heap=11901 records=54 settled=11901/54 | gc_collections=9 static_property_reads=3 o"
       "bject_allocations=5 queued_microtasks=1 peak_microtask_queue_len=1 queued_promise_reacti"
       "ons=1",
       heap_of(12'000)},
      {"async resumptions at the allocation budget", kAsyncResumptions,
       "Limit: allocation budget exhausted [0..1015]\n  at <script> [0..1015] | instr=72 heap=13"
       "045 records=60 settled=12717/58 | gc_collections=11 gc_reclaimed_bytes=168 gc_reclaimed_"
       "allocations=1 static_property_reads=8 object_allocations=6 array_allocations=2 queued_mi"
       "crotasks=2 peak_microtask_queue_len=2 queued_resume_async_microtasks=1 queued_promise_re"
       "actions=1",
       allocations_of(60)},
      {"async resumptions at the instruction budget", kAsyncResumptions,
       "Limit: instruction budget exhausted [233..775]\n  at main [233..775] | instr=801 heap=42"
       "762 records=298 settled=11938/56 | static_property_reads=33 object_allocations=16 array_"
       "allocations=3 queued_microtasks=61 executed_microtasks=61 peak_microtask_queue_len=5 que"
       "ued_resume_async_microtasks=52 executed_resume_async_microtasks=52 queued_promise_reacti"
       "ons=9 executed_promise_reactions=9",
       instructions_of(800)},
      {"async resumptions at a budget past the loop", kAsyncResumptions,
       "Limit: instruction budget exhausted [233..775]\n  at main [233..775] | instr=1651 heap=7"
       "7642 records=570 settled=11667/53 | static_property_reads=69 object_allocations=30 array"
       "_allocations=5 queued_microtasks=129 executed_microtasks=129 peak_microtask_queue_len=5 "
       "queued_resume_async_microtasks=113 executed_resume_async_microtasks=113 queued_promise_r"
       "eactions=16 executed_promise_reactions=16",
       instructions_of(1'650)},
      {"async reactions", kAsyncReactions,
       "282:ab2ttttttfrff2 | instr=1796 heap=97168 records=739 settled=10988/47 | static_propert"
       "y_reads=68 computed_property_reads=3 object_allocations=37 array_allocations=8 queued_mi"
       "crotasks=132 executed_microtasks=132 peak_microtask_queue_len=4 queued_resume_async_micr"
       "otasks=88 executed_resume_async_microtasks=88 queued_promise_reactions=33 executed_promi"
       "se_reactions=33 queued_promise_combinators=11 executed_promise_combinators=11"},
      {"async reactions under a small heap", kAsyncReactions,
       "282:ab2ttttttfrff2 | instr=1796 heap=15618 records=76 settled=10988/47 | gc_collections="
       "21 gc_reclaimed_bytes=81550 gc_reclaimed_allocations=663 static_property_reads=68 comput"
       "ed_property_reads=3 object_allocations=37 array_allocations=8 queued_microtasks=132 exec"
       "uted_microtasks=132 peak_microtask_queue_len=4 queued_resume_async_microtasks=88 execute"
       "d_resume_async_microtasks=88 queued_promise_reactions=33 executed_promise_reactions=33 q"
       "ueued_promise_combinators=11 executed_promise_combinators=11",
       heap_of(40'000)},
      {"async reactions at the heap limit in the chain", kAsyncReactions,
       "Limit: heap limit exceeded [300..499]\n  at chain [300..499]\n  at main [500..1305] | in"
       "str=1156 heap=16875 records=82 settled=16875/82 | gc_collections=31 gc_reclaimed_bytes=4"
       "7086 gc_reclaimed_allocations=381 static_property_reads=52 object_allocations=27 queued_"
       "microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_async_micr"
       "otasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 executed_promi"
       "se_reactions=14",
       heap_of(17'000)},
      {"async reactions at a tighter heap limit", kAsyncReactions,
       "Limit: heap limit exceeded [300..499]\n  at chain [300..499]\n  at main [500..1305] | in"
       "str=1103 heap=14443 records=71 settled=14283/70 | gc_collections=121 gc_reclaimed_bytes="
       "47086 gc_reclaimed_allocations=381 static_property_reads=46 object_allocations=27 queued"
       "_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_async_mic"
       "rotasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 executed_prom"
       "ise_reactions=14",
       heap_of(14'500)},
      {"async reactions at the allocation budget", kAsyncReactions,
       "Limit: allocation budget exhausted [300..499]\n  at chain [300..499]\n  at main [500..13"
       "05] | instr=1121 heap=15307 records=75 settled=15147/74 | gc_collections=115 gc_reclaime"
       "d_bytes=47086 gc_reclaimed_allocations=381 static_property_reads=48 object_allocations=2"
       "7 queued_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_a"
       "sync_microtasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 execu"
       "ted_promise_reactions=14",
       allocations_of(75)},
      {"async reactions at a later allocation budget", kAsyncReactions,
       "Limit: allocation budget exhausted [300..499]\n  at chain [300..499]\n  at main [500..13"
       "05] | instr=1212 heap=19627 records=95 settled=19467/94 | gc_collections=32 gc_reclaimed"
       "_bytes=47086 gc_reclaimed_allocations=381 static_property_reads=58 object_allocations=27"
       " queued_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_as"
       "ync_microtasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 execut"
       "ed_promise_reactions=14",
       allocations_of(95)},
      {"async reactions at the instruction budget", kAsyncReactions,
       "Limit: instruction budget exhausted [14..54]\n  at leaf [14..54]\n  at mid [55..133] | i"
       "nstr=901 heap=52406 records=386 settled=12790/65 | static_property_reads=32 object_alloc"
       "ations=23 queued_microtasks=58 executed_microtasks=58 peak_microtask_queue_len=2 queued_"
       "resume_async_microtasks=46 executed_resume_async_microtasks=46 queued_promise_reactions="
       "12 executed_promise_reactions=12",
       instructions_of(900)},
      {"async reactions at a budget past the loop", kAsyncReactions,
       "Limit: instruction budget exhausted [500..1305]\n  at main [500..1305] | instr=1351 heap"
       "=75014 records=561 settled=11629/53 | static_property_reads=60 object_allocations=27 arr"
       "ay_allocations=1 queued_microtasks=96 executed_microtasks=96 peak_microtask_queue_len=2 "
       "queued_resume_async_microtasks=63 executed_resume_async_microtasks=63 queued_promise_rea"
       "ctions=33 executed_promise_reactions=33",
       instructions_of(1'350)},
      {"async reactions at a budget in the combinators", kAsyncReactions,
       "Limit: instruction budget exhausted [134..224]\n  at failing [134..224]\n  at main [500."
       ".1305] | instr=1701 heap=92261 records=706 settled=14518/70 | static_property_reads=65 c"
       "omputed_property_reads=3 object_allocations=33 array_allocations=5 queued_microtasks=123"
       " executed_microtasks=123 peak_microtask_queue_len=4 queued_resume_async_microtasks=83 ex"
       "ecuted_resume_async_microtasks=83 queued_promise_reactions=33 executed_promise_reactions"
       "=33 queued_promise_combinators=7 executed_promise_combinators=7",
       instructions_of(1'700)},
      {"executors", kExecutors,
       "2123:60 | instr=3585 heap=156281 records=1276 settled=9684/39 | static_property_reads=60"
       " object_allocations=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queu"
       "e_len=1 queued_resume_async_microtasks=100 executed_resume_async_microtasks=100 queued_p"
       "romise_reactions=20 executed_promise_reactions=20"},
      {"executors at the call depth limit", kExecutors,
       "Limit: call depth limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  "
       "at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at m"
       "ain [165..591] | instr=1051 heap=52506 records=403 settled=12353/69 | static_property_re"
       "ads=16 object_allocations=15 queued_microtasks=34 executed_microtasks=34 peak_microtask_"
       "queue_len=1 queued_resume_async_microtasks=28 executed_resume_async_microtasks=28 queued"
       "_promise_reactions=6 executed_promise_reactions=6",
       calls_of_depth(7)},
      {"executors just inside the call depth limit", kExecutors,
       "2123:60 | instr=3585 heap=156281 records=1276 settled=9684/39 | static_property_reads=60"
       " object_allocations=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queu"
       "e_len=1 queued_resume_async_microtasks=100 executed_resume_async_microtasks=100 queued_p"
       "romise_reactions=20 executed_promise_reactions=20",
       calls_of_depth(8)},
      {"executors under a small heap", kExecutors,
       "2123:60 | instr=3585 heap=11623 records=55 settled=9684/39 | gc_collections=168 gc_recla"
       "imed_bytes=144658 gc_reclaimed_allocations=1221 static_property_reads=60 object_allocati"
       "ons=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queue_len=1 queued_r"
       "esume_async_microtasks=100 executed_resume_async_microtasks=100 queued_promise_reactions"
       "=20 executed_promise_reactions=20",
       heap_of(14'000)},
      {"executors at the heap limit", kExecutors,
       "Limit: heap limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at dee"
       "p [11..107]\n  at deep [11..107]\n  at main [165..591] | instr=637 heap=12459 records=67"
       " settled=11639/61 | gc_collections=109 gc_reclaimed_bytes=24294 gc_reclaimed_allocations"
       "=200 static_property_reads=10 object_allocations=11 queued_microtasks=22 executed_microt"
       "asks=22 peak_microtask_queue_len=1 queued_resume_async_microtasks=18 executed_resume_asy"
       "nc_microtasks=18 queued_promise_reactions=4 executed_promise_reactions=4",
       heap_of(12'500)},
      {"executors at a tighter heap limit", kExecutors,
       "Limit: heap limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at mai"
       "n [165..591] | instr=279 heap=11793 records=60 settled=10925/53 | gc_collections=73 gc_r"
       "eclaimed_bytes=10142 gc_reclaimed_allocations=82 static_property_reads=4 object_allocati"
       "ons=7 queued_microtasks=10 executed_microtasks=10 peak_microtask_queue_len=1 queued_resu"
       "me_async_microtasks=8 executed_resume_async_microtasks=8 queued_promise_reactions=2 exec"
       "uted_promise_reactions=2",
       heap_of(11'800)},
      {"executors at the allocation budget", kExecutors,
       "Limit: allocation budget exhausted [11..107]\n  at deep [11..107]\n  at deep [11..107]\n"
       "  at main [165..591] | instr=280 heap=11841 records=60 settled=10925/53 | gc_collections"
       "=46 gc_reclaimed_bytes=10142 gc_reclaimed_allocations=82 static_property_reads=4 object_"
       "allocations=7 queued_microtasks=10 executed_microtasks=10 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=8 executed_resume_async_microtasks=8 queued_promise_reaction"
       "s=2 executed_promise_reactions=2",
       allocations_of(60)},
      {"executors at a later allocation budget", kExecutors,
       "Limit: allocation budget exhausted [11..107]\n  at deep [11..107]\n  at deep [11..107]\n"
       "  at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at main [165..591] | in"
       "str=837 heap=12720 records=70 settled=11996/65 | gc_collections=47 gc_reclaimed_bytes=31"
       "725 gc_reclaimed_allocations=263 static_property_reads=13 object_allocations=13 queued_m"
       "icrotasks=28 executed_microtasks=28 peak_microtask_queue_len=1 queued_resume_async_micro"
       "tasks=23 executed_resume_async_microtasks=23 queued_promise_reactions=5 executed_promise"
       "_reactions=5",
       allocations_of(70)},
      {"executors at the instruction budget", kExecutors,
       "Limit: instruction budget exhausted [165..591]\n  at main [165..591] | instr=2001 heap=9"
       "2607 records=738 settled=10211/45 | static_property_reads=33 object_allocations=27 queue"
       "d_microtasks=67 executed_microtasks=67 peak_microtask_queue_len=1 queued_resume_async_mi"
       "crotasks=56 executed_resume_async_microtasks=56 queued_promise_reactions=11 executed_pro"
       "mise_reactions=11",
       instructions_of(2'000)},
      {"reaction chains", kReactionChains,
       "110:55f:23 | instr=2327 heap=77723 records=643 settled=14940/59 | static_property_reads="
       "78 object_allocations=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54"
       " peak_microtask_queue_len=1 queued_promise_reactions=54 executed_promise_reactions=54"},
      {"reaction chains under a small heap", kReactionChains,
       "110:55f:23 | instr=2327 heap=19067 records=94 settled=14940/59 | gc_collections=67 gc_re"
       "claimed_bytes=58656 gc_reclaimed_allocations=549 static_property_reads=78 object_allocat"
       "ions=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54 peak_microtask_q"
       "ueue_len=1 queued_promise_reactions=54 executed_promise_reactions=54",
       heap_of(56'000)},
      {"reaction chains under a heap that collects often", kReactionChains,
       "Limit: heap limit exceeded [280..322]\n  at <script> [280..322] | instr=1829 heap=53837 "
       "records=388 settled=53837/388 | gc_collections=53 gc_reclaimed_bytes=337 gc_reclaimed_al"
       "locations=3 static_property_reads=55 object_allocations=2 array_allocations=1 queued_mic"
       "rotasks=1 executed_microtasks=1 peak_microtask_queue_len=1 queued_promise_reactions=1 ex"
       "ecuted_promise_reactions=1",
       heap_of(54'000)},
      {"reaction chains at the heap limit", kReactionChains,
       "Limit: heap limit exceeded [31..326]\n  at link [31..326]\n  at <script> [0..549] | inst"
       "r=1777 heap=51975 records=378 settled=51975/378 | gc_collections=51 static_property_read"
       "s=50 object_allocations=1 array_allocations=1 queued_microtasks=1 peak_microtask_queue_l"
       "en=1 queued_promise_reactions=1",
       heap_of(52'000)},
      {"reaction chains under an allocation budget", kReactionChains,
       "110:55f:23 | instr=2327 heap=15298 records=63 settled=14940/59 | gc_collections=72 gc_re"
       "claimed_bytes=62425 gc_reclaimed_allocations=580 static_property_reads=78 object_allocat"
       "ions=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54 peak_microtask_q"
       "ueue_len=1 queued_promise_reactions=54 executed_promise_reactions=54",
       allocations_of(400)},
      {"reaction chains at the allocation budget", kReactionChains,
       "Limit: allocation budget exhausted [31..326]\n  at link [31..326]\n  at <script> [0..549"
       "] | instr=1799 heap=52249 records=380 settled=52089/379 | gc_collections=56 static_prope"
       "rty_reads=51 object_allocations=1 array_allocations=1 queued_microtasks=1 peak_microtask"
       "_queue_len=1 queued_promise_reactions=1",
       allocations_of(380)},
      {"reaction chains at the instruction budget", kReactionChains,
       "Limit: instruction budget exhausted [280..322]\n  at <script> [280..322] | instr=2001 he"
       "ap=62549 records=482 settled=39355/266 | static_property_reads=62 object_allocations=9 a"
       "rray_allocations=3 queued_microtasks=20 executed_microtasks=20 peak_microtask_queue_len="
       "1 queued_promise_reactions=20 executed_promise_reactions=20",
       instructions_of(2'000)},
      {"reaction chains at a budget near the end", kReactionChains,
       "Limit: instruction budget exhausted [280..322]\n  at <script> [280..322] | instr=2251 he"
       "ap=74148 records=606 settled=19930/99 | static_property_reads=76 object_allocations=22 a"
       "rray_allocations=5 queued_microtasks=46 executed_microtasks=46 peak_microtask_queue_len="
       "1 queued_promise_reactions=46 executed_promise_reactions=46",
       instructions_of(2'250)},
  };
  // The table is a function-local static, built at the first call and kept until the program ends,
  // so the reference stays valid and both tests walk the same rows. The order of the rows has no
  // effect on the figures, since `run_figures` compiles the script and instantiates a new runtime
  // for each run; a row can be added anywhere without touching the others.
  return cases;
}

// One ordinary run per row, compared as a whole string with the recorded text, so here the
// collector's own counters and the heap before the final collection are pinned too; only
// `gc_total_time_ns` is left out, as a time differs between runs. A row whose script ends in a
// limit error passes when the error, its spans and its traceback are the recorded ones. A mismatch
// does not stop the loop: every differing row is reported in one go, with its measured text
// printed as a literal that can be compared with the row or recorded in its place.
TEST(FigureGuardAsync, FiguresStayAsRecorded) { expect_recorded_figures(async_cases()); }

// Compares two fresh runs of each row with each other, not with the recorded text, so it can pass
// while the test above fails. Heap bytes and records at the end of the run are left out, because
// they include garbage not yet collected: the executors end at 156281 bytes but settle at 9684.
// The `gc_` counters are dropped on both sides, since the number of collections is what differs.
// Rows that end at a limit must still stop at the same instruction with the same error, so garbage
// waiting to be collected must not decide where a heap or allocation limit is hit.
TEST(FigureGuardAsync, CollectingAtEveryAllocationKeepsTheFigures) {
  // These scripts are a hard case for the collector because a value may be held only by a
  // suspended function, a queued job or a promise reaction when the next allocation collects. In
  // `s += (await record(i)).x`, for example, the object `{ x }` has no variable naming it between
  // the end of `record` and the resumption of `main`. If a change to the await or reaction paths
  // keeps such a value where the collector does not look, the ordinary run without limits may
  // still give the right figures, since it records no collection before its end; the run that
  // collects at every allocation is the one likely to show it.
  expect_figures_kept_when_collecting(async_cases());
}

}  // namespace
}  // namespace quindle::vm::testing
